// The arithmetic of scaled displays (kept proportions, borders, region scaling), the
// order of screen modes, the monitor a window belongs to, and the screen-mode switch of
// the platform layer over a made-up mode list (SDL's dummy driver).
#include <gtest/gtest.h>

#include <vector>

#include "base/error_codes.h"
#include "screen/backend.h"
#include "display/display.h"
#include "display/display_modes.h"
#include "display/display_scale.h"
#include "platform/os_display.h"

namespace {

struct Record {
    Display* d = display_new_record();
    ~Record() { display_delete_record(d); }
};

TEST(DisplayScale, KeptProportionsGiveTheLargestAreaAndSplitTheRest) {
    struct Case {
        int32_t pw, ph, ww, wh;             // picture, window
        int32_t sw, sh, l, t, r, b;          // picture area and borders
    };
    const Case cases[] = {
        {640, 480, 1024, 768, 1024, 768, 0, 0, 0, 0},
        {640, 480, 1024, 600, 800, 600, 112, 0, 112, 0},
        {640, 480, 1025, 600, 800, 600, 112, 0, 113, 0},  // the odd pixel goes right
        {640, 480, 640, 1001, 640, 480, 0, 260, 0, 261},  // and to the bottom
        {320, 200, 333, 333, 333, 208, 0, 62, 0, 63},      // truncation, not rounding
        {100, 300, 90, 90, 30, 90, 30, 0, 30, 0},
    };
    for (const Case& c : cases) {
        Record r;
        r.d->flags |= DFLAG_KEEPPROPORTIONS;
        r.d->picture_width = c.pw;
        r.d->picture_height = c.ph;
        display_keep_proportions(r.d, nullptr, c.ww, c.wh);
        SCOPED_TRACE(testing::Message() << c.pw << "x" << c.ph << " in " << c.ww << "x" << c.wh);
        EXPECT_EQ(r.d->scale_width, c.sw);
        EXPECT_EQ(r.d->scale_height, c.sh);
        EXPECT_EQ(r.d->border_l, c.l);
        EXPECT_EQ(r.d->border_t, c.t);
        EXPECT_EQ(r.d->border_r, c.r);
        EXPECT_EQ(r.d->border_b, c.b);
        EXPECT_EQ(r.d->border_l + r.d->scale_width + r.d->border_r, c.ww);
        EXPECT_EQ(r.d->border_t + r.d->scale_height + r.d->border_b, c.wh);
    }
    // Without the option the window is the picture area and there are no borders.
    Record plain;
    plain.d->border_l = 5;
    display_keep_proportions(plain.d, nullptr, 1024, 600);
    EXPECT_EQ(plain.d->scale_width, 1024);
    EXPECT_EQ(plain.d->scale_height, 600);
    EXPECT_EQ(display_has_borders(plain.d), 0);
}

TEST(DisplayScale, FitAspectTruncates) {
    int32_t w = 0, h = 0;
    display_fit_aspect(1024, 600, 640, 480, &w, &h);
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 600);
    display_fit_aspect(1000, 1000, 3, 7, &w, &h);  // 1000 * 7 / 3 is too high
    EXPECT_EQ(w, 428);
    EXPECT_EQ(h, 1000);
}

TEST(DisplayScale, RegionsScaleByTheirEdges) {
    struct Case {
        double fx, fy;
        DisplayRegion in, out;
    };
    const Case cases[] = {
        {1.5, 1.5, {14, 10, 10, 5, 5}, {14, 15, 15, 7, 7}},
        {1.0, 1.0, {14, 3, 4, 5, 6}, {14, 3, 4, 5, 6}},
        {0.5, 2.0, {14, 3, 1, 4, 1}, {14, 2, 2, 2, 1}},  // x 1.5 rounds to even 2, right edge 3
        {2.0, 0.5, {14, 0, 5, 1, 2}, {14, 0, 2, 1, 2}},  // y 2.5 rounds to even 2, bottom edge 3
    };
    for (const Case& c : cases) {
        DisplayRegion got{};
        display_scale_region(c.fx, c.fy, c.in, &got);
        SCOPED_TRACE(testing::Message() << c.in.x << "," << c.in.y << "," << c.in.width << "," << c.in.height);
        EXPECT_EQ(got.type, c.out.type);
        EXPECT_EQ(got.x, c.out.x);
        EXPECT_EQ(got.y, c.out.y);
        EXPECT_EQ(got.width, c.out.width);
        EXPECT_EQ(got.height, c.out.height);
    }
    Record r;
    r.d->x_factor = r.d->y_factor = 1.5;
    DisplayRegion in[2] = {{14, 10, 10, 5, 5}, {14, 0, 0, 2, 2}}, out[2] = {};
    display_scale_regions(r.d, in, out, 2);
    EXPECT_EQ(out[0].x, 15);
    EXPECT_EQ(out[0].width, 7);
    EXPECT_EQ(out[1].x, 0);
    EXPECT_EQ(out[1].width, 3);  // the right edge 1 * 1.5 rounds to 2
}

TEST(DisplayModes, SortByWidthThenHeightKeepingEqualOrder) {
    std::vector<DisplayModeRecord> modes = {
        {800, 600, {1}}, {640, 480, {2}}, {800, 480, {3}}, {320, 240, {4}}, {640, 480, {5}}, {640, 400, {6}},
    };
    display_modes_sort(modes.data(), int32_t(modes.size()));
    const int32_t want[][3] = {{320, 240, 4}, {640, 400, 6}, {640, 480, 2}, {640, 480, 5}, {800, 480, 3}, {800, 600, 1}};
    ASSERT_EQ(modes.size(), std::size(want));
    for (size_t i = 0; i < modes.size(); ++i) {
        EXPECT_EQ(modes[i].width, want[i][0]) << i;
        EXPECT_EQ(modes[i].height, want[i][1]) << i;
        EXPECT_EQ(modes[i].extra[0], want[i][2]) << i;
    }
    display_modes_sort(modes.data(), 0);  // nothing to do, nothing touched
}

TEST(DisplayModes, AWindowBelongsToTheLastMonitorItOverlaps) {
    const MonitorBox two[] = {{0, 0, 1024, 768}, {1024, 0, 800, 600}};
    struct Case {
        int32_t x, y, w, h;
        int want;
    };
    const Case cases[] = {
        {10, 10, 200, 100, 0},      // inside the first
        {1100, 10, 200, 100, 1},    // inside the second
        {900, 10, 300, 100, 1},     // across both: the later one
        {824, 10, 200, 100, 0},     // ends on the first's last column
        {825, 10, 200, 100, 1},     // reaches the second's first column
        {5000, 5000, 10, 10, 0},    // on none
        {1100, 700, 50, 50, 0},     // below the second, beside the first: none overlaps
    };
    for (const Case& c : cases)
        EXPECT_EQ(display_monitor_index_in(two, 2, c.x, c.y, c.w, c.h), c.want)
            << c.x << "," << c.y << " " << c.w << "x" << c.h;
}

// The MONITOR attribute's rule: the monitor sharing the largest area, the first on a tie.
TEST(DisplayModes, TheMonitorAttributeTakesTheLargestSharedArea) {
    const MonitorBox two[] = {{0, 0, 1024, 768}, {1024, 0, 1024, 768}};
    struct Case {
        int32_t x, y, w, h;
        int want;
    };
    const Case cases[] = {
        {900, 10, 300, 100, 1},    // more of it on the second
        {1000, 10, 100, 100, 1},   // 24 columns on the first, 76 on the second
        {974, 10, 100, 100, 0},    // an equal share: the first
        {824, 10, 200, 100, 0},    // ends on the first's last column: none on the second
        {5000, 5000, 10, 10, 0},   // on none
    };
    for (const Case& c : cases)
        EXPECT_EQ(display_monitor_largest_in(two, 2, c.x, c.y, c.w, c.h), c.want)
            << c.x << "," << c.y << " " << c.w << "x" << c.h;
}

// The platform's switch over a made-up mode list: the smallest fitting mode is taken; a
// switch that fails or finds nothing leaves the monitor in its mode; leaving full screen
// and closing the window give the desktop's mode back.
TEST(DisplayModes, PlatformSwitchTakesTheSmallestFittingModeAndRestores) {
    ASSERT_EQ(os_display_init(), 0);
    const OsFakeMode modes[] = {{1024, 768, 0}, {640, 480, 0}, {800, 600, 1}, {640, 400, 0}, {640, 480, 0}};
    os_display_set_fake_modes(modes, 5);
    OsMode listed[8]{};
    ASSERT_EQ(os_monitor_modes(0, listed, 8), 4);  // the repeated 640 x 480 once
    OsMode desktop{};
    ASSERT_EQ(os_monitor_current_mode(0, &desktop), 0);

    OsDisplaySpec spec{};
    spec.title = "modes";
    spec.x = spec.y = OS_DISPLAY_CENTERED;
    spec.width = 320;
    spec.height = 200;
    OsDisplay* w = nullptr;
    ASSERT_EQ(os_display_open(&spec, &w), 0);
    OsMode now{};
    struct Step {
        int32_t w, h;
        int rc;
        int32_t mode_w, mode_h;  // the monitor's mode afterwards (0: the desktop's)
    };
    const Step steps[] = {
        {320, 200, 0, 640, 400},
        {640, 401, 0, 640, 480},
        {700, 500, ERR_SCREEN, 640, 480},   // 800 x 600 fails: the mode stays
        {2000, 100, ERR_SCREEN, 640, 480},  // nothing fits
        {1000, 700, 0, 1024, 768},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(os_display_set_mode(w, 0, s.w, s.h, 0), s.rc) << s.w << "x" << s.h;
        ASSERT_EQ(os_monitor_current_mode(0, &now), 0);
        EXPECT_EQ(now.width, s.mode_w) << s.w << "x" << s.h;
        EXPECT_EQ(now.height, s.mode_h) << s.w << "x" << s.h;
    }
    EXPECT_EQ(os_display_set_mode(w, 7, 320, 200, 0), ERR_FINDMONITOR);
    EXPECT_EQ(os_display_restore_mode(w), 0);
    ASSERT_EQ(os_monitor_current_mode(0, &now), 0);
    EXPECT_EQ(now.width, desktop.width);
    EXPECT_EQ(now.height, desktop.height);
    // Closing a window that holds a mode gives the desktop's back too.
    ASSERT_EQ(os_display_set_mode(w, 0, 320, 200, 0), 0);
    os_display_close(w);
    ASSERT_EQ(os_monitor_current_mode(0, &now), 0);
    EXPECT_EQ(now.width, desktop.width);
    os_display_set_fake_modes(nullptr, 0);
    os_display_quit();
}

}  // namespace
