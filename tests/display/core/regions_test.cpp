// Drag and size regions are cut to the display before a window takes them: nothing
// may reach past the display or be empty.
#include <gtest/gtest.h>

#include "display/display.h"

namespace {

struct RegionCase {
    const char* name;
    DisplayRegion given;
    DisplayRegion want;
};

TEST(DisplayRegions, ClippedToTheDisplaySize) {
    const RegionCase cases[] = {
        {"inside stays", {14, 10, 20, 30, 40}, {14, 10, 20, 30, 40}},
        {"reaching past the right edge is cut", {14, 600, 0, 100, 10}, {14, 600, 0, 40, 10}},
        {"reaching past the bottom is cut", {14, 0, 470, 10, 50}, {14, 0, 470, 10, 10}},
        {"starting beyond the right edge keeps the last column", {14, 700, 0, 50, 10}, {14, 639, 0, 1, 10}},
        {"starting at the bottom edge keeps the last row", {14, 0, 480, 10, 10}, {14, 0, 479, 10, 1}},
        {"an empty width becomes 1", {14, 5, 5, 0, 5}, {14, 5, 5, 1, 5}},
        {"a huge width does not overflow", {14, 1, 1, 0x7FFFFFFF, 0x7FFFFFFF}, {14, 1, 1, 639, 479}},
    };
    Display* d = display_new_record();
    ASSERT_NE(d, nullptr);
    // The expected rectangles are worked out for a new record of 640 x 480, so the size is checked
    // before any row runs. A start at x 700 falls back to column 639 with width 1, and a huge
    // width starting at x 1 becomes 640 - 1 = 639.
    ASSERT_EQ(d->width, 640);
    ASSERT_EQ(d->height, 480);
    for (const RegionCase& c : cases) {
        // Clipping edits the region in place, so each row works on a copy of its input.
        DisplayRegion r = c.given;
        display_clip_regions_to_size(d, &r, 1);
        // The leading 14 of each row is not compared, only the rectangle.
        EXPECT_EQ(r.x, c.want.x) << c.name;
        EXPECT_EQ(r.y, c.want.y) << c.name;
        EXPECT_EQ(r.width, c.want.width) << c.name;
        EXPECT_EQ(r.height, c.want.height) << c.name;
    }
    display_delete_record(d);
}

}  // namespace
