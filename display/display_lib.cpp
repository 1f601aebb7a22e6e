// The "display" library: its command table, its constants and the handlers of the
// commands that create, open, close, free and select displays.
#include "display/display_attr_get.h"
#include "core/number_conv.h"
#include "display/display_lib.h"

#include <cstring>

#include "base/error_codes.h"
#include "display/async_draw.h"
#include "core/memory.h"
#include "pictures/bgpic.h"
#include "display/display.h"
#include "display/display_args.h"
#include "display/display_attrs.h"
#include "display/display_decl.h"
#include "display/double_buffer.h"
#include "display/display_open.h"
#include "display/display_modes.h"
#include "display/output_select.h"
#include "platform/os_display.h"
#include "graphics/blit_core.h"
#include "runtime/errors.h"
#include "runtime/handler_helpers.h"
#include "runtime/library_registry.h"
#include "runtime/object_registry.h"
#include "runtime/object_types.h"
#include "runtime/tags.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"
#include "vm/vm_labels.h"

namespace {

// Each cmd_ handler below makes this check first, before it reads an argument or looks up a
// display. It returns nothing, so there is no code for the handler to pass on.
void display_lib_args(VMState* vm, int min, int max) { check_arg_count(vm, min, max, 0, 0); }

int find_arg(VMState* vm, int index, Display** out) {
    ObjectId id;
    get_object_id_arg(&id, vm, index);
    return display_find(id, out);
}

// The current display, or ERR_FINDDISPLAY naming display 1 when none is current.
int current(Display** out) {
    *out = display_current();
    if (*out) return 0;
    set_error_arg_number(1);
    return ERR_FINDDISPLAY;
}

// 1 while video recording is on (commands that change windows are refused then).
bool recording() { return display_video_recording() != 0; }

// Given as a width or height, this value asks for that side to be worked out from the other one.
// It is no real size, so it must be replaced before display_change_size is called.
constexpr int32_t kKeepAspectRatio = 100000;
constexpr int32_t kPositionNotGiven = 200000;  // what read_position_table leaves for an absent field

// A size argument: a number or a percentage of the picture's side; NATIVE takes the
// monitor's.
int size_arg(VMState* vm, int index, Display* d, int32_t reference, bool horizontal, int32_t* out) {
    *out = num_to_i32(get_number_or_percent_arg(vm, index, reference, 1, nullptr));
    // Other values, the keep-aspect marker among them, go back as converted; only DISPLAY_NATIVE
    // needs the monitor, so only it can fail with ERR_GETMONITORINFO.
    if (*out != DISPLAY_NATIVE) return 0;
    DisplayMonitor m;
    if (display_monitor(d->monitor, &m)) return ERR_GETMONITORINFO;
    *out = horizontal ? m.width : m.height;
    return 0;
}

// Reads both sides, works out a side left to the aspect ratio, takes position and smoothing from
// argument 3, and leaves the change itself to display_change_size. Percentages and the ratio refer
// to the picture's size, not to the window's present size.
int cmd_change_display_size(VMState* vm) {
    display_lib_args(vm, 2, 4);
    Display* d;
    if (int rc = current(&d)) return rc;
    // The borders are measured here only while they are unknown and the display has a window to
    // measure.
    if (!d->borders_known && d->os) display_border_sizes(d);
    int32_t width = 0, height = 0;
    if (int rc = size_arg(vm, 1, d, d->picture_width, true, &width)) return rc;
    if (int rc = size_arg(vm, 2, d, d->picture_height, false, &height)) return rc;
    // With both sides left open there is no number to start from.
    if (width == kKeepAspectRatio && height == kKeepAspectRatio) return ERR_WRONGUSAGE;
    // The open side follows the picture's ratio: for a 640 x 480 picture and a height of 240, the
    // width is 240 * 640 / 480 = 320. The product is taken in 64 bits because two 32-bit sides can
    // overflow 32 bits, and the division drops the fraction, so a height of 100 gives 133.
    if (width == kKeepAspectRatio)
        width = static_cast<int32_t>(int64_t(height) * d->picture_width / d->picture_height);
    else if (height == kKeepAspectRatio)
        height = static_cast<int32_t>(int64_t(width) * d->picture_height / d->picture_width);
    int32_t x = DISPLAY_CENTER, y = DISPLAY_CENTER, smooth = 0;
    if (vm_get_top(vm) >= 3 && vm_is_table(vm, 3)) {
        // The position is the window's: on a scaled display it is scaled as MoveDisplay's.
        read_position_table(vm, 3, &x, &y);
        display_scale_position(d, &x, &y);
        // The marker is compared after the scaling, so this relies on display_scale_position
        // leaving an absent field's 200000 as it is. An absent coordinate then means centred.
        if (x == kPositionNotGiven) x = DISPLAY_CENTER;
        if (y == kPositionNotGiven) y = DISPLAY_CENTER;
        get_field_int(vm, 3, "smooth", &smooth, nullptr);
    } else if (vm_get_top(vm) >= 3 && !vm_is_nil(vm, 3)) {
        // An argument 3 that is neither a table nor nil is the smoothing switch itself, and the
        // position stays centred.
        smooth = vm_check_number(vm, 3) != 0;
    }
    // The size is applied either through the scale factor or to the window, never both; a closed
    // display adds the bit that says there is no window.
    uint32_t options = d->scale_factor_on ? DSIZE_FACTOR : DSIZE_WINDOW;
    if (d->state == DISPSTATE_CLOSED) options |= DSIZE_NO_WINDOW;
    if (int rc = display_change_size(vm, d, x, y, width, height, smooth, options)) return rc;
    // Forgets the place kept for leaving full screen, since it belongs to the window before this
    // change. It is dropped only after success; a failed change returns above and keeps it.
    d->saved_placement.valid = 0;
    return 0;
}

// The title is kept in the record whatever the state, and handed to the window only when the
// display is not closed.
int cmd_set_title(VMState* vm) {
    display_lib_args(vm, 1, 1);
    size_t len = 0;
    const char* title = vm_check_string(vm, 1, &len);
    Display* d;
    if (int rc = current(&d)) return rc;
    // A longer title is cut to one byte less than the buffer, which leaves room for the closing
    // zero written below.
    size_t n = len < sizeof d->title_text - 1 ? len : sizeof d->title_text - 1;
    std::memcpy(d->title_text, title, n);
    d->title_text[n] = 0;
    if (d->state == DISPSTATE_CLOSED) return 0;
    return display_set_window_title(d);
}

int cmd_move_display(VMState* vm) {
    display_lib_args(vm, 2, 2);
    int32_t x = vm_check_int32(vm, 1);
    int32_t y = vm_check_int32(vm, 2);
    Display* d;
    if (int rc = current(&d)) return rc;
    display_scale_position(d, &x, &y);
    // The record's x and y are written only after this succeeds, so a refused position leaves the
    // display's place unchanged.
    if (int rc = display_resolve_position(d, &x, &y)) return rc;
    d->x = x;
    d->y = y;
    d->saved_placement.valid = 0;
    // The coordinates are already resolved here. The pending flags are for places still to be
    // worked out at opening, such as DISPLAY_CENTER.
    d->x_pending = d->y_pending = 0;
    // A closed or minimised display only has its new place recorded.
    if (d->state == DISPSTATE_OPEN) return display_move_window(d);
    return 0;
}

// HideDisplay minimises an open display, ShowDisplay restores a minimised one.
int show_current(bool show) {
    if (recording()) return ERR_WRONGCMDRECVIDEO;
    Display* d;
    if (int rc = current(&d)) return rc;
    // Each command accepts just the opposite state: hiding needs an open display and showing a
    // minimised one, so hiding twice is ERR_WRONGUSAGE, as is either command on a closed display.
    if (d->state != (show ? DISPSTATE_MINIMIZED : DISPSTATE_OPEN)) return ERR_WRONGUSAGE;
    if (int rc = display_show_window(d, show ? 1 : 0)) return rc;
    // The state follows the window: it changes only once display_show_window has succeeded.
    d->state = show ? DISPSTATE_OPEN : DISPSTATE_MINIMIZED;
    d->activate = show ? 1 : 0;
    return 0;
}

int cmd_hide_display(VMState* vm) {
    display_lib_args(vm, 0, 1);
    return show_current(false);
}

int cmd_show_display(VMState* vm) {
    display_lib_args(vm, 0, 0);
    return show_current(true);
}

int cmd_set_display_attributes(VMState* vm) {
    display_lib_args(vm, 1, 1);
    vm_check_table(vm, 1);
    Display* d;
    if (int rc = current(&d)) return rc;
    // Dropped before the attributes are read, so the place kept for leaving full screen is gone
    // even when setting them fails. cmd_change_display_mode calls display_set_attributes directly
    // and so keeps it.
    d->saved_placement.valid = 0;
    return display_set_attributes(vm, 1, d, 0);
}

int cmd_create_display(VMState* vm) {
    display_lib_args(vm, 1, 2);
    NewObjectId id = get_new_object_id_arg(vm, 1);
    // The stack index of the option table, with 0 standing for no options.
    int options = vm_get_top(vm) >= 2 && !vm_is_nil(vm, 2) ? 2 : 0;
    ObjectId made{};
    int32_t declared = 0;
    get_runtime_tags(vm, RTAG_LOADER_FLAG, &declared, 0);
    DisplaySpec spec;
    // The number, the nil mark and the declared flag are filled in before display_read_create_spec
    // gets the spec, which then adds to the same record.
    spec.number = id.number;
    spec.nil = id.nil != 0;
    spec.declared = declared != 0;
    if (int rc = display_read_create_spec(vm, options, &spec)) return rc;
    if (int rc = display_create(vm, spec, &made)) return rc;
    // A script that gave its own number gets no result; one that passed nil has no other way to
    // know the display, so the new id is returned to it.
    if (!id.nil) return 0;
    return push_object_id(vm, made);
}

int cmd_free_display(VMState* vm) {
    display_lib_args(vm, 1, 1);
    ObjectId id;
    get_object_id_arg(&id, vm, 1);
    return display_free_by_id(id, true);
}

// Options go straight into the display's record before display_open reads it, which is why a
// display that is not closed is refused before anything is parsed.
int cmd_open_display(VMState* vm) {
    display_lib_args(vm, 1, 2);
    Display* d;
    if (int rc = find_arg(vm, 1, &d)) return rc;
    if (d->state != DISPSTATE_CLOSED) return ERR_WRONGUSAGE;
    bool noselect = false;
    if (vm_get_top(vm) >= 2 && vm_is_table(vm, 2)) {
        int32_t v = 0;
        int found = 0;
        if (get_field_int(vm, 2, "noselect", &v, &found)) noselect = v != 0;
        found = 0;
        if (get_field_int(vm, 2, "monitor", &v, &found)) {
            // Scripts count monitors from 1 and the record from 0, so monitor 2 is stored as 1.
            if (v <= 0 || v > display_monitor_count()) return ERR_MONITORRANGE;
            // Naming the monitor the display is already on keeps its place; a real change centres
            // it, as the old coordinates belong to the other monitor.
            if (v - 1 != d->monitor) {
                d->monitor = v - 1;
                d->x = d->y = DISPLAY_CENTER;
                d->x_pending = d->y_pending = 1;
            }
        }
        if (int rc = display_read_mode_options(vm, 2, d)) return rc;
        found = 0;
        // Read after the monitor, so a position given in the table wins over the centring above.
        // Each coordinate stands alone: with only x given, y keeps its value.
        if (get_field_int(vm, 2, "x", &d->x, &found)) d->x_pending = 1;
        found = 0;
        if (get_field_int(vm, 2, "y", &d->y, &found)) d->y_pending = 1;
    } else if (vm_get_top(vm) >= 2 && !vm_is_nil(vm, 2)) {
        // A plain second argument is the noselect switch itself, any number but 0 turning it on.
        noselect = vm_check_number(vm, 2) != 0;
    }
    d->activate = (d->flags & DFLAG_ACTIVE) ? 1 : 0;
    if (int rc = display_open(vm, d, DISPLAY_OPEN_EXPLICIT)) return rc;
    // Opening also selects the display unless noselect was given; after a failed opening the
    // selection is not touched.
    if (!noselect) {
        display_set_current(d);
    }
    return 0;
}

int cmd_close_display(VMState* vm) {
    display_lib_args(vm, 1, 1);
    Display* d;
    if (int rc = find_arg(vm, 1, &d)) return rc;
    if (d->state == DISPSTATE_CLOSED) return ERR_WRONGUSAGE;
    // Attached videos must go first: the command refuses to close the display under them.
    if (display_has_videos(d)) return ERR_VIDATTACHED;
    display_close(d, DISPLAY_CLOSE_MENU_SNAPSHOT | DISPLAY_CLOSE_FREE_BACKFILL);
    return 0;
}

int cmd_select_display(VMState* vm) {
    display_lib_args(vm, 1, 2);
    if (recording()) return ERR_WRONGCMDRECVIDEO;
    Display* d;
    if (int rc = find_arg(vm, 1, &d)) return rc;
    bool no_activate = vm_get_top(vm) >= 2 && vm_check_number(vm, 2) != 0;
    display_select(d, no_activate);
    return 0;
}

int cmd_activate_display(VMState* vm) {
    display_lib_args(vm, 1, 2);
    Display* d;
    if (int rc = find_arg(vm, 1, &d)) return rc;
    int flag = vm_get_top(vm) >= 2 && vm_check_number(vm, 2) != 0 ? 1 : 0;
    // A minimised display is refused as well, with the same error as a closed one.
    if (d->state != DISPSTATE_OPEN) return ERR_CLOSEDDISPLAY;
    return display_activate_window(d, flag);
}

// The option table of ChangeDisplayMode: argument 2 of two, argument 4 of four.
int mode_options_index(VMState* vm) {
    // Three arguments never hold a table, being mode, width and height. 0 means there are no
    // options, which works as a test because stack indexes start at 1.
    const int top = vm_get_top(vm);
    if (top == 2 && vm_is_table(vm, 2)) return 2;
    if (top == 4 && vm_is_table(vm, 4)) return 4;
    return 0;
}

// What a mode change alters in the record, kept to put the display back when the new
// mode cannot be had.
struct ModeState {
    // Kept as a whole copy because both the backfill options and the new mode and screen size are
    // written into the display's own declaration.
    DisplayDecl decl;
    uint32_t flags, flags2;
    int32_t x, y, x_pending, y_pending, monitor;
    Display::SavedPlacement saved;

    explicit ModeState(const Display* d)
        : decl(d->decl), flags(d->flags), flags2(d->flags2), x(d->x), y(d->y), x_pending(d->x_pending),
          y_pending(d->y_pending), monitor(d->monitor), saved(d->saved_placement) {}
    // Restores the record only. Where the window has been closed, the caller must open it again
    // afterwards.
    void put_back(Display* d) const {
        d->decl = decl;
        d->flags = flags;
        d->flags2 = flags2;
        d->x = x;
        d->y = y;
        d->x_pending = x_pending;
        d->y_pending = y_pending;
        d->monitor = monitor;
        d->saved_placement = saved;
    }
};

// A switch of an option that ChangeDisplayMode's table may give.
void mode_switch(VMState* vm, int t, const char* key, Display* d, uint32_t flag, uint32_t given) {
    int32_t v = 0;
    int found = 0;
    // An absent key leaves the display's present setting alone.
    if (!get_field_int(vm, t, key, &v, &found)) return;
    d->flags = v ? d->flags | flag : d->flags & ~flag;
    // Set for a value of 0 too: it records that the script spoke about the option, not that it is
    // on. Options without such a bit pass 0.
    d->flags2 |= given;
}

// The window is made anew in the mode asked for; a window leaving full screen gets back
// the place and frame it had before, or is centred with a frame. When the new mode
// cannot be had, the display goes back to the mode, place and frame it had (its window
// was open there a moment ago), and the error is reported.
int reopen_in_mode(VMState* vm, Display* d, int32_t target, int32_t screen_w, int32_t screen_h,
                   const ModeState& before) {
    // Carried over the closing and put back before each opening, the one that returns to the old
    // mode included.
    const int32_t activate = d->activate;
    const bool entering = !d->full_screen && target != DISPMODE_WINDOWED;
    const bool leaving = d->full_screen && target == DISPMODE_WINDOWED;
    Display::SavedPlacement& saved = d->saved_placement;
    // Taken from the copy and not from the display, whose flags and position the caller may
    // already have changed for the new mode or monitor.
    if (entering) saved = Display::SavedPlacement{before.x, before.y, before.flags, before.flags2, 1};
    display_close(d, DISPLAY_CLOSE_SOFTWARE_BRUSHES | DISPLAY_CLOSE_MENU_SNAPSHOT);
    d->decl.mode = target;
    d->decl.screen_width = screen_w;
    d->decl.screen_height = screen_h;
    if (leaving && saved.valid) {
        // Only these two bits come from the saved flags. The others, such as a keepproportions
        // switch just read from the option table, must survive the change.
        const uint32_t window_bits = DFLAG_BORDERLESS | DFLAG_FIXED;
        d->flags = (d->flags & ~window_bits) | (saved.flags & window_bits);
        d->x = saved.x;
        d->y = saved.y;
        d->x_pending = d->y_pending = 0;
        // A saved place serves once; the next entry into full screen saves a new one.
        saved.valid = 0;
    } else if (leaving) {
        d->flags &= ~(DFLAG_BORDERLESS | DFLAG_FIXED);
        d->x = d->y = DISPLAY_CENTER;
        d->x_pending = d->y_pending = 1;
    }
    d->activate = activate;
    const int rc = display_open(vm, d, DISPLAY_OPEN_EXPLICIT);
    if (!rc) return 0;
    before.put_back(d);
    // The place put back is where the window stood a moment ago, so it is final, even if the
    // copied flags called it pending.
    d->x_pending = d->y_pending = 0;
    d->activate = activate;
    const int back = display_open(vm, d, DISPLAY_OPEN_EXPLICIT);
    (void)back;  // the first error is the one the script hears of
    return rc;
}

// Works out the target mode, reads the options into the record and checks them, then takes one of
// two roads: the full-screen scaled window is reached and left by attributes on the open window,
// other changes close and reopen it. From the first change to the record on, a refusal must put
// the copy back.
int cmd_change_display_mode(VMState* vm) {
    display_lib_args(vm, 1, 4);
    const int32_t mode = vm_check_int32(vm, 1);
    if (recording()) return ERR_WRONGCMDRECVIDEO;
    Display* d;
    if (int rc = current(&d)) return rc;
    if (d->state != DISPSTATE_OPEN) return ERR_CLOSEDDISPLAY;
    int32_t target = mode;
    // Without a size from the script, the screen is asked for at the display's own size. The
    // toggle keeps these values, since it reads neither the table nor the number arguments.
    int32_t screen_w = d->width, screen_h = d->height;
    // A full-screen scaled window counts as full screen here, so that a window or the
    // toggle brings the framed window back.
    const bool covering = d->full_screen || d->full_screen_scaled;
    if (mode == DISPMODE_MODESWITCH) {
        target = covering ? DISPMODE_WINDOWED : DISPMODE_FULLSCREEN;
    } else if (mode != DISPMODE_WINDOWED && mode != DISPMODE_FULLSCREEN && mode != DISPMODE_FULLSCREENSCALE) {
        return ERR_WRONGUSAGE;
    } else if ((mode == DISPMODE_WINDOWED && !covering) || (mode == DISPMODE_FULLSCREENSCALE && d->full_screen_scaled)) {
        // The display is already in the mode asked for, so its options are not read either.
        // DISPMODE_FULLSCREEN is not among these cases: a full-screen display is opened again,
        // possibly at another screen size.
        return 0;
    }
    // Must be made before the options are read, as they write into the record.
    const ModeState before(d);
    int32_t monitor = d->monitor;
    if (int t = mode_options_index(vm); t && mode != DISPMODE_MODESWITCH) {
        get_field_int(vm, t, "width", &screen_w, nullptr);
        get_field_int(vm, t, "height", &screen_h, nullptr);
        int32_t m = 0;
        int found = 0;
        if (get_field_int(vm, t, "monitor", &m, &found)) {
            // Only locals have been filled so far, so this return needs no put_back, unlike those
            // that follow.
            if (m <= 0 || m > display_monitor_count()) return ERR_MONITORRANGE;
            monitor = m - 1;
        }
        if (int rc = backfill_read_options(vm, t, &d->decl)) {
            before.put_back(d);
            return rc;
        }
        mode_switch(vm, t, "keepproportions", d, DFLAG_KEEPPROPORTIONS, DFLAG2_KEEPPROPORTIONS_GIVEN);
        mode_switch(vm, t, "smoothscale", d, DFLAG_SMOOTHSCALE, DFLAG2_SMOOTHSCALE_GIVEN);
        mode_switch(vm, t, "layerscale", d, DFLAG_LAYERSCALE, 0);
    }
    // Read after the table, so numbers given as arguments 2 and 3 win over its width and height
    // fields.
    if (mode == DISPMODE_FULLSCREEN && vm_get_top(vm) >= 3) {
        screen_w = vm_check_int32(vm, 2);
        screen_h = vm_check_int32(vm, 3);
    }
    if (screen_w == DISPLAY_NATIVE || screen_h == DISPLAY_NATIVE) {
        DisplayMonitor m;
        // Asks for the chosen monitor, which may differ from the one the display is still on. Each
        // native side is replaced by itself, so a fixed width can go with a native height.
        if (display_monitor(monitor, &m)) {
            before.put_back(d);
            return ERR_GETMONITORINFO;
        }
        if (screen_w == DISPLAY_NATIVE) screen_w = m.width;
        if (screen_h == DISPLAY_NATIVE) screen_h = m.height;
    }
    // The screen must hold the whole display: one of 800 x 600 accepts a screen of 800 x 600 but
    // not one of 1024 x 480.
    if (target == DISPMODE_FULLSCREEN && (screen_w <= 0 || screen_h <= 0 || screen_w < d->width || screen_h < d->height)) {
        before.put_back(d);
        return ERR_WRONGUSAGE;
    }
    if (monitor != d->monitor) {
        d->monitor = monitor;
        d->x = d->y = DISPLAY_CENTER;
        d->x_pending = d->y_pending = 1;
    }
    if (target == DISPMODE_FULLSCREENSCALE || d->full_screen_scaled) {
        // into or out of the full-screen scaled window: its options are applied to the
        // open window, which keeps its picture
        if (d->full_screen && target == DISPMODE_FULLSCREENSCALE) {
            // a full screen goes back to its window first
            if (int rc = reopen_in_mode(vm, d, DISPMODE_WINDOWED, d->width, d->height, before)) return rc;
        }
        const int top = vm_get_top(vm);
        ScaleSwitchOptions switched;
        // The layer scaling flag is read here, after mode_switch may have changed it, so a
        // layerscale option in the same call already counts.
        int rc = display_scale_switch_options(d, (d->flags & DFLAG_LAYERSCALE) != 0, &switched);
        if (!rc) {
            display_push_scale_switch(vm, switched);
            // The options were just pushed, so the table is at the top of the stack and the top
            // serves as its index.
            rc = display_set_attributes(vm, vm_get_top(vm), d, 0);
        }
        // Removes the pushed table on success and failure alike, leaving just the script's
        // arguments.
        vm_set_top(vm, top);
        if (rc) {
            before.put_back(d);
            return rc;
        }
        if (target == DISPMODE_FULLSCREEN) {
            // out of the scaled window straight into a full screen
            return cmd_change_display_mode(vm);
        }
        return 0;
    }
    return reopen_in_mode(vm, d, target, screen_w, screen_h, before);
}

int cmd_get_display_modes(VMState* vm) {
    display_lib_args(vm, 0, 1);
    int32_t monitor = vm_get_top(vm) >= 1 && !vm_is_nil(vm, 1) ? vm_check_int32(vm, 1) : 1;
    if (monitor <= 0 || monitor > display_monitor_count()) return ERR_MONITORRANGE;
    DisplayPort query;
    query.monitor = monitor - 1;
    DisplayModeRecord* modes = nullptr;
    int32_t count = 0;
    // After success the array belongs to this function, which frees it once the table is filled.
    if (int rc = display_get_modes(&query, &modes, &count)) return rc;
    vm_new_table(vm);
    for (int32_t i = 0; i < count; ++i) {
        vm_new_table(vm);
        set_field_int(vm, "width", modes[i].width);
        set_field_int(vm, "height", modes[i].height);
        // The new entry is on top of the stack and the list right under it, hence -2. The list is
        // keyed from 0, so three modes get the keys 0, 1 and 2.
        vm_raw_set_index(vm, -2, i);
    }
    sys_free(modes);
    return 1;
}

int cmd_get_monitors(VMState* vm) {
    display_lib_args(vm, 0, 0);
    MonitorRect* list = display_get_monitors(display_current());
    if (!list) return ERR_MEM;
    vm_new_table(vm);
    int32_t i = 0;
    for (MonitorRect* m = list; m; ++i) {
        vm_new_table(vm);
        set_field_int(vm, "x", m->x);
        set_field_int(vm, "y", m->y);
        set_field_int(vm, "width", m->width);
        set_field_int(vm, "height", m->height);
        vm_raw_set_index(vm, -2, i);
        // The link is read before its node is freed. The whole list belongs to this function, so
        // building the table and releasing the nodes share one pass.
        MonitorRect* next = m->next;
        sys_free(m);
        m = next;
    }
    return 1;
}

int cmd_refresh_display(VMState* vm) {
    display_lib_args(vm, 0, 1);
    Display* d;
    if (int rc = current(&d)) return rc;
    // The output must be the display itself.
    if (output_is_selected(d)) {
        // The error tells the script what it still has selected. Mask, alpha channel and double
        // buffer are tested before the plain object type, and ERR_SELECTBRUSH is what remains when
        // nothing else matched.
        const int32_t type = d->targets.selected_type;
        if (type == OBJTYPE_BGPIC) return ERR_SELECTBG;
        if (d->output.kind == OUTPUT_MASK) return ERR_SELECTMASK;
        if (d->output.kind == OUTPUT_ALPHA) return ERR_SELECTALPHACHANNEL;
        if (double_buffer_active(d)) return ERR_ENDDOUBLEBUFFER;
        return type == OBJTYPE_ANIM ? ERR_SELECTANIM : ERR_SELECTBRUSH;
    }
    uint32_t options = 0;
    if (vm_get_top(vm) >= 1 && !vm_is_nil(vm, 1)) {
        vm_check_table(vm, 1);
        bool force_refresh = false, force_video = false;
        int32_t v = 0;
        if (get_field_int(vm, 1, "forcerefresh", &v, nullptr)) force_refresh = v != 0;
        if (get_field_int(vm, 1, "forcevideo", &v, nullptr)) force_video = v != 0;
        if (force_video && force_refresh) options = DREFRESH_FORCE | DREFRESH_FORCE_VIDEO;
        else if (force_video) options = DREFRESH_FORCE_VIDEO;
        else if (force_refresh) options = DREFRESH_FORCE;
        // v is shared by all the fields and may still hold the previous one's number, so the
        // call's result has to be tested before v.
        if (get_field_int(vm, 1, "novideo", &v, nullptr) && v) options |= DREFRESH_NO_VIDEO;
        if (get_field_int(vm, 1, "skipclip", &v, nullptr) && v) options |= DREFRESH_SKIP_CLIP;
        if (get_field_int(vm, 1, "skipsats", &v, nullptr) && v) options |= DREFRESH_SKIP_HOOKS;
    }
    display_refresh(d, options);
    return 0;
}

// The closing null entry marks the end, as the registration gets no length. Names bound to
// noop_unsupported are registered like the rest, so a script can still call them.
const CommandEntry kDisplayCommands[] = {
    {"ChangeDisplaySize", cmd_change_display_size},
    {"SetTitle", cmd_set_title},
    {"MoveDisplay", cmd_move_display},
    {"HideDisplay", cmd_hide_display},
    {"ShowDisplay", cmd_show_display},
    {"SetDisplayAttributes", cmd_set_display_attributes},
    {"CreateDisplay", cmd_create_display},
    {"FreeDisplay", cmd_free_display},
    {"OpenDisplay", cmd_open_display},
    {"CloseDisplay", cmd_close_display},
    {"SelectDisplay", cmd_select_display},
    {"ActivateDisplay", cmd_activate_display},
    {"ChangeDisplayMode", cmd_change_display_mode},
    {"GetDisplayModes", cmd_get_display_modes},
    {"GetMonitors", cmd_get_monitors},
    {"GetPubScreens", noop_unsupported},
    {"ShowScreen", noop_unsupported},
    {"HideScreen", noop_unsupported},
    {"SetScreenTitle", noop_unsupported},
    {"GetFrontScreen", noop_unsupported},
    {"SetSubtitle", noop_unsupported},
    {"RefreshDisplay", cmd_refresh_display},
    {nullptr, nullptr},
};

// Ends with a null entry like the command table. The numbers written out here are what scripts
// see, so changing one changes the meaning of the constant for them.
const ConstantEntry kDisplayConstants[] = {
    {"DISPMODE_WINDOWED", nullptr, DISPMODE_WINDOWED},
    {"DISPMODE_FULLSCREEN", nullptr, DISPMODE_FULLSCREEN},
    {"DISPMODE_FULLSCREENSCALE", nullptr, DISPMODE_FULLSCREENSCALE},
    {"DISPMODE_ASK", nullptr, DISPMODE_ASK},
    {"DISPMODE_FAKEFULLSCREEN", nullptr, DISPMODE_FAKEFULLSCREEN},
    {"DISPMODE_MODEREQUESTER", nullptr, DISPMODE_MODEREQUESTER},
    {"DISPMODE_SYSTEMSCALE", nullptr, DISPMODE_SYSTEMSCALE},
    {"DISPMODE_MODESWITCH", nullptr, DISPMODE_MODESWITCH},
    {"DISPSTATE_CLOSED", nullptr, DISPSTATE_CLOSED},
    {"DISPSTATE_OPEN", nullptr, DISPSTATE_OPEN},
    {"DISPSTATE_MINIMIZED", nullptr, DISPSTATE_MINIMIZED},
    {"SCALEMODE_NONE", nullptr, SCALEMODE_NONE},
    {"SCALEMODE_AUTO", nullptr, SCALEMODE_AUTO},
    {"SCALEMODE_LAYER", nullptr, SCALEMODE_LAYER},
    {"KEEPPOSITION", nullptr, DISPLAY_KEEPPOSITION},
    {"ORIENTATION_NONE", nullptr, 0},
    {"ORIENTATION_PORTRAIT", nullptr, 1},
    {"ORIENTATION_PORTRAITREV", nullptr, 2},
    {"ORIENTATION_LANDSCAPE", nullptr, 3},
    {"ORIENTATION_LANDSCAPEREV", nullptr, 4},
    {"DENSITY_NONE", nullptr, 0},
    {"DENSITY_LOW", nullptr, 1},
    {"DENSITY_MEDIUM", nullptr, 2},
    {"DENSITY_HIGH", nullptr, 3},
    {"IMMERSIVE_NONE", nullptr, 0},
    {"IMMERSIVE_NORMAL", nullptr, 1},
    {"IMMERSIVE_LEANBACK", nullptr, 2},
    {"IMMERSIVE_STICKY", nullptr, 3},
    {nullptr, nullptr, 0},
};

}  // namespace

int display_lib_init(VMState* vm) {
    // The list is set up before any command that uses it is registered, and the first error ends
    // the whole set-up.
    if (int rc = display_list_init(vm)) return rc;
    if (int rc = register_library_commands(vm, kDisplayCommands, "display")) return rc;
    vm_register_static_constants(vm, kDisplayConstants);
    if (int rc = objreg_register_attr(OBJTYPE_DISPLAY, display_attribute)) return rc;
    return objreg_register_list_once(display_list_anchor());
}

void display_lib_free(VMState* vm) {
    // Asynchronous drawing ends before the displays it drew on go.
    gfx_async_free_all(vm);
    displays_free_all();
}
