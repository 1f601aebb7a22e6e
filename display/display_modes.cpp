// Monitors, screen modes and the choice of a full-screen mode (see display_modes.h).
#include "display/display_modes.h"

#include <algorithm>
#include <vector>

#include "base/error_codes.h"
#include "core/memory.h"
#include "screen/backend.h"
#include "display/display.h"
#include "display/display_scale.h"
#include "platform/os_display.h"
#include "screen/window_dispatch.h"
#include "runtime/errors.h"

namespace {

// Asks for the monitors afresh at each call, so an index is valid only for the list it was found
// in. The cast is there because the query takes a non-const display.
std::vector<MonitorBox> monitors_of(const Display* d) { return display_monitor_boxes(const_cast<Display*>(d)); }

// Looks at the declared mode as well, so a display can count as full screen without its
// full_screen flag.
bool full_screen_like(const Display* d) {
    return d->full_screen || d->decl.mode == DISPMODE_FULLSCREENSCALE || d->decl.mode == DISPMODE_FAKEFULLSCREEN;
}

}  // namespace

int display_count_monitors(const Display* d) {
    const int n = int(monitors_of(d).size());
    // An empty list still counts as one monitor.
    return n > 0 ? n : 1;
}

int display_monitor_info(const Display* d, int32_t* x, int32_t* y, int32_t* width, int32_t* height) {
    *x = *y = *width = *height = 0;
    const std::vector<MonitorBox> list = monitors_of(d);
    const int32_t index = d ? d->monitor : 0;
    // The four results are already zero here, so a caller sees zeros after an error. Without a
    // display, the first monitor is meant.
    if (index < 0 || size_t(index) >= list.size()) return ERR_GETMONITORINFO;
    const MonitorBox& m = list[size_t(index)];
    *x = m.x;
    *y = m.y;
    *width = m.width;
    *height = m.height;
    return 0;
}

int display_monitor_index_in(const MonitorBox* monitors, int count, int32_t x, int32_t y, int32_t width,
                             int32_t height) {
    // Both rectangles with inclusive edges: right = x + width - 1.
    const int64_t right = int64_t(x) + width - 1, bottom = int64_t(y) + height - 1;
    // The last monitor touched wins, and 0 also stands for none. With two monitors 1920 wide side
    // by side, a window at x 1900 and 100 wide ends at 1999 and gives 1; at x 1820 it ends at 1919
    // and gives 0.
    int found = 0;
    for (int i = 0; i < count; ++i) {
        const MonitorBox& m = monitors[i];
        const int64_t mr = int64_t(m.x) + m.width - 1, mb = int64_t(m.y) + m.height - 1;
        if (x <= mr && right >= m.x && y <= mb && bottom >= m.y) found = i;
    }
    return found;
}

std::vector<MonitorBox> display_monitor_boxes(DisplayPort* display) {
    std::vector<MonitorBox> out;
    MonitorRect* m = display_get_monitors(display);
    while (m) {
        out.push_back(MonitorBox{m->x, m->y, m->width, m->height});
        // The link is read before the node is freed; after the loop only the copies in the vector
        // remain.
        MonitorRect* next = m->next;
        sys_free(m);
        m = next;
    }
    return out;
}

int display_monitor_largest_in(const MonitorBox* monitors, int count, int32_t x, int32_t y, int32_t width,
                               int32_t height) {
    // Compares overlap areas, with right and bottom edges exclusive. On two monitors 1920 wide, a
    // window at x 1900 and 100 wide has 20 columns on the first and 80 on the second, so 1 is
    // chosen. Equal areas keep the earlier monitor, and no overlap gives 0.
    int best = 0;
    int64_t best_area = 0;
    for (int i = 0; i < count; ++i) {
        const MonitorBox& m = monitors[i];
        const int64_t x1 = std::max<int64_t>(m.x, x), y1 = std::max<int64_t>(m.y, y);
        const int64_t x2 = std::min<int64_t>(int64_t(m.x) + m.width, int64_t(x) + width);
        const int64_t y2 = std::min<int64_t>(int64_t(m.y) + m.height, int64_t(y) + height);
        if (x2 > x1 && y2 > y1 && (x2 - x1) * (y2 - y1) > best_area) {
            best_area = (x2 - x1) * (y2 - y1);
            best = i;
        }
    }
    return best;
}

int display_best_monitor(DisplayPort* d) {
    const std::vector<MonitorBox> boxes = display_monitor_boxes(d);
    if (!d) return 0;
    // Measures the display without its frame, whereas display_monitor_index adds the borders.
    return display_monitor_largest_in(boxes.data(), int(boxes.size()), d->x, d->y, d->width, d->height);
}

int display_monitor_index(const Display* d) {
    const std::vector<MonitorBox> list = monitors_of(d);
    return display_monitor_index_in(list.data(), int(list.size()), d->x, d->y, d->width + d->border_width,
                                     d->height + d->border_height);
}

int display_monitor_free(const Display* d) {
    if (d->backfill_display || d->monitor_display) return 0;
    if (d->full_screen) return 1;
    // The monitor the window actually lies on, which may differ from the one in its record; the
    // other displays are matched by their record.
    const int under = display_monitor_index(d);
    for (Display* o = display_list_head(); o; o = display_of(o->header.next))
        if (o != d && o->state == DISPSTATE_OPEN && o->full_screen && o->monitor == under) return 0;
    return 1;
}

int display_covers_monitor(const Display* d) {
    if (full_screen_like(d)) return 1;
    if (!(d->flags & DFLAG_BORDERLESS)) return 0;
    int32_t x, y, w, h;
    if (display_monitor_info(d, &x, &y, &w, &h)) return 0;
    // Only the size is compared, not the position, so a borderless display of exactly the
    // monitor's size counts wherever it stands.
    return d->width == w && d->height == h ? 1 : 0;
}

// A side of 0 on entry asks for one to be chosen. The call can also change the display: it may
// take the frame away to make the size fit.
int display_fullscreen_size(Display* d, int use_monitor, int32_t* screen_width, int32_t* screen_height) {
    display_border_sizes(d);
    int32_t mx, my, mw, mh;
    int32_t w = *screen_width, h = *screen_height;
    if (w == 0 || h == 0 || use_monitor) {
        if (display_monitor_info(d, &mx, &my, &mw, &mh)) return ERR_GETMONITORINFO;
        if (w == 0) w = mw;
        if (h == 0) h = mh;
    }
    bool inner = false;
    const int32_t outer_w = d->width + d->border_width, outer_h = d->height + d->border_height;
    if (w < outer_w || h < outer_h) {
        // Take a display of 800 x 600 with borders of 16 and 39, so 816 x 639 outside. A screen of
        // 800 x 600 holds it without the frame, which is then dropped; one of 640 x 480 does not,
        // so both sides are chosen again.
        const bool inner_fits = w >= d->width && h >= d->height;
        if ((d->flags & DFLAG_BORDERLESS) || !inner_fits) {
            // Only the side that is too small is given up: for the same display, 1024 x 480 keeps
            // its width and gets a new height.
            if (w < outer_w) w = 0;
            if (h < outer_h) h = 0;
        } else {
            // the frame does not fit: the display goes without it
            d->flags |= DFLAG_BORDERLESS;
            // Measured again because the borders changed with the flag.
            display_border_sizes(d);
            inner = true;
        }
    }
    if (w == 0 || h == 0) {
        // If the monitor is not wanted or cannot be read, the display's own size fills the open
        // sides.
        if (use_monitor && !display_monitor_info(d, &mx, &my, &mw, &mh)) {
            if (w == 0) w = mw;
            if (h == 0) h = mh;
        } else {
            if (w == 0) w = inner ? d->width : d->width + d->border_width;
            if (h == 0) h = inner ? d->height : d->height + d->border_height;
        }
    }
    *screen_width = w;
    *screen_height = h;
    return 0;
}

int32_t display_pick_fullscreen_mode(Display*, int32_t) {
    // This platform's presentation has no scaling full-screen mode of its own.
    return DISPMODE_FULLSCREEN;
}

namespace {

void add_option(ScaleSwitchOptions* out, const char* key, int32_t value) {
    // There is no bound check, so entries must have room for eight, the longest list
    // display_scale_switch_options makes.
    out->entries[out->count++] = ScaleSwitchOptions::Entry{key, value};
}

}  // namespace

int display_enter_fullscreen_scale(Display* d, bool layer_scaling) {
    int32_t mx, my, mw, mh;
    if (int rc = display_monitor_info(d, &mx, &my, &mw, &mh)) return rc;
    d->flags |= DFLAG_BORDERLESS | DFLAG_FIXED;
    d->full_screen_scaled = 1;
    // The mode stays windowed: this is a frameless window over the whole monitor, and only
    // full_screen_scaled tells it from others.
    d->decl.mode = DISPMODE_WINDOWED;
    d->x = mx;
    d->y = my;
    d->x_pending = d->y_pending = 0;
    if (layer_scaling) {
        d->flags = (d->flags & ~DFLAG_AUTOSCALE) | DFLAG_LAYERSCALE;
    } else if (!(d->flags & (DFLAG_AUTOSCALE | DFLAG_LAYERSCALE))) {
        d->flags |= DFLAG_AUTOSCALE;
    }
    d->auto_scale = (d->flags & DFLAG_AUTOSCALE) != 0;
    d->layer_scale = (d->flags & DFLAG_LAYERSCALE) != 0;
    display_scale_to_window(d, mw, mh);
    return 0;
}

// Builds the options for the way in or the way out, depending on full_screen_scaled. Some of the
// record is changed here directly, so a caller whose later step fails has to restore it.
int display_scale_switch_options(Display* d, bool layer_scaling, ScaleSwitchOptions* out) {
    out->count = 0;
    int32_t mx, my, mw, mh;
    if (int rc = display_monitor_info(d, &mx, &my, &mw, &mh)) return rc;
    Display::SavedPlacement& saved = d->saved_placement;
    if (!d->full_screen_scaled) {
        saved = Display::SavedPlacement{d->x, d->y, d->flags, d->flags2, 1};
        // the window's scaled outer size, to go back to
        d->restore_width = d->scale_width ? d->scale_width + d->border_l + d->border_r : 0;
        d->restore_height = d->scale_height ? d->scale_height + d->border_t + d->border_b : 0;
        add_option(out, "x", mx);
        add_option(out, "y", my);
        add_option(out, "scalewidth", mw);
        add_option(out, "scaleheight", mh);
        add_option(out, "borderless", 1);
        add_option(out, "fixed", 1);
        add_option(out, "__fullscreenscale", 1);
        if (layer_scaling)
            add_option(out, "scalemode", SCALEMODE_LAYER);
        else if (!d->auto_scale && !d->layer_scale)
            add_option(out, "scalemode", SCALEMODE_AUTO);
        return 0;
    }
    if (saved.valid) {
        // The way back can only switch the option off, if it was off before; it never switches it
        // on.
        if (!(saved.flags & DFLAG_KEEPPROPORTIONS)) {
            d->flags &= ~DFLAG_KEEPPROPORTIONS;
            d->flags2 &= ~DFLAG2_KEEPPROPORTIONS_GIVEN;
        }
        d->flags = (d->flags & ~DFLAG_BORDERLESS) | (saved.flags & DFLAG_BORDERLESS);
        saved.valid = 0;
        add_option(out, "x", saved.x);
        add_option(out, "y", saved.y);
        add_option(out, "borderless", (saved.flags & DFLAG_BORDERLESS) ? 1 : 0);
        add_option(out, "fixed", (saved.flags & DFLAG_FIXED) ? 1 : 0);
        add_option(out, "__fullscreenscale", 0);
        // Without a remembered scaled size the window was unscaled, so scaling is switched off
        // instead.
        if (d->restore_width > 0 && d->restore_height > 0) {
            add_option(out, "scalewidth", d->restore_width);
            add_option(out, "scaleheight", d->restore_height);
        } else {
            add_option(out, "scalemode", SCALEMODE_NONE);
        }
        return 0;
    }
    // No place is remembered, for instance because attributes were set in between: the window
    // comes back centred, framed and unscaled.
    d->flags &= ~DFLAG_BORDERLESS;
    add_option(out, "x", DISPLAY_CENTER);
    add_option(out, "y", DISPLAY_CENTER);
    add_option(out, "borderless", 0);
    add_option(out, "fixed", 0);
    add_option(out, "__fullscreenscale", 0);
    add_option(out, "scalemode", SCALEMODE_NONE);
    return 0;
}

int display_enter_screen_mode(Display* d) {
    if (!d->os) return ERR_WINDOW;
    const int rc = screen_set_mode(d->os, d->monitor, d->decl.screen_width, d->decl.screen_height,
                                       d->decl.screen_depth);
    // The error counts monitors from 1 as scripts do, so index 1 is reported as 2.
    if (rc == ERR_FINDMONITOR) set_error_arg_number(d->monitor + 1);
    return rc;
}

void display_leave_screen_mode(Display* d) {
    if (d->os) screen_restore_mode(d->os);
}
