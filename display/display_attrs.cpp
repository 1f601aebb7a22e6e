// Changing an existing display: option tables applied through a working record, size
// changes, window adjustment and the whole-display refresh (see display_attrs.h).
#include "display/display_attrs.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "base/error_codes.h"
#include "pictures/bgpic.h"
#include "display/display.h"
#include "display/display_adapter.h"
#include "display/display_layer_scale.h"
#include "screen/display_blit.h"
#include "display/display_decl.h"
#include "display/display_args.h"
#include "display/display_open.h"
#include "display/display_scale.h"
#include "display/double_buffer.h"
#include "display/frame_queue.h"
#include "display/output_select.h"
#include "display/layer_compose.h"
#include "display/layer_lookup.h"
#include "graphics/bitmap.h"
#include "graphics/bitmap_prims.h"
#include "graphics/blit_core.h"
#include "graphics/coords.h"
#include "platform/os_display.h"
#include "runtime/errors.h"

namespace {

// A flag rather than a nesting count: when a BusyScope ends it goes back to 0, whatever it was
// before.
int g_busy = 0;

// Marks a position the option table did not give. display_apply_attributes swaps it for the saved
// position or for DISPLAY_CENTER before the window is touched.
constexpr int32_t kNoPosition = 200000;
constexpr int32_t kMaxSize = DISPLAY_PLACEMENT_MAX_SIZE;

// Flags whose change needs a new window: the window system fixes them when it makes one.
constexpr uint32_t kReopenFlags = DFLAG_BORDERLESS | DFLAG_SIZEABLE | DFLAG_FIXED | DFLAG_NOHIDE | DFLAG_USEQUARTZ |
                                  DFLAG_NOCLOSE | DFLAG_KEEPPROPORTIONS | DFLAG_FITSCALE | DFLAG_KEEPSCREENON |
                                  DFLAG_HIDEFROMTASKBAR | DFLAG_HIDEOPTIONSMENU | DFLAG_NOHARDWARESCALE |
                                  DFLAG_MAXIMIZED;

// The destructor clears the flag on the early error returns of display_apply_attributes as well,
// so a failed change cannot leave it set.
struct BusyScope {
    BusyScope() { g_busy = 1; }
    ~BusyScope() { g_busy = 0; }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;
};

// Working records hold copied fields only; of what a record owns they have just the
// frame queue every new record gets, freed with them.
struct WorkRecordDelete {
    // The queue is reached through the record, so it has to go first.
    void operator()(Display* d) const {
        display_frame_queue_free(d);
        delete d;
    }
};
using WorkRecord = std::unique_ptr<Display, WorkRecordDelete>;

// A scale mode alone is not enough. Until both scale dimensions are positive the display counts as
// unscaled, which also keeps the factor calculations away from an unset size.
bool scaled(const Display* d) { return (d->auto_scale || d->layer_scale) && d->scale_width > 0 && d->scale_height > 0; }


// Null gives false, so callers can pass the picture of a display that has none.
bool made_by_fill(const BGPic* p) {
    return p && p->fill.generated && p->fill.kind >= FILLCOLOR && p->fill.kind <= FILLTEXTURE;
}

// The fill fields of the options the picture was made with.
void take_picture_fill(Display* to, const BGPic* p) {
    if (!made_by_fill(p)) return;
    to->fill_style = p->fill.kind;
    to->fill_color = p->fill.color;
    to->gradient = p->fill.gradient;
    to->texture_brush = p->fill.texture_brush.number;
    to->texture_x = p->fill.texture_x;
    to->texture_y = p->fill.texture_y;
}

// The back buffer anew from the picture, and with layers on a composition buffer of the
// picture's size (the next refresh composes the layers into it).
int rebuild_buffers(Display* d) {
    // Composition comes last because it draws from buffers made anew here. If the back buffer
    // fails, the old composition buffer is left alone.
    if (int rc = display_make_back_buffer(d)) return rc;
    // A composition buffer that still fits is reused. One of another size is freed and its pointer
    // cleared, so that nothing draws into the freed bitmap.
    if (d->composition && (d->composition->width != d->picture_width || d->composition->height != d->picture_height)) {
        bitmap_free(d->composition);
        d->composition = nullptr;
    }
    if (d->layers_on && d->picture)
        layer_compose_rect(d, d->picture, nullptr, 0, 0, d->picture->current_width, d->picture->current_height,
                           COMPOSE_NO_OVERLAYS);
    return 0;
}

// Renders the display's fill into the picture's bitmaps (every distinct set) and then
// rebuilds the back buffer from it.
int apply_fill(Display* d) {
    BGPic* p = d->picture;
    if (!p) return 0;
    // The picture's own fill record is updated too, so a later display_take_picture_fill reports
    // the fill now shown and not the one the picture was made with.
    p->fill.kind = d->fill_style;
    p->fill.color = d->fill_color;
    p->fill.gradient = d->gradient;
    // The three sets may share bitmaps. If base and current are the same bitmap and working is
    // another, the loop fills base, then working, and skips current. Comparing with the first two
    // entries is enough, since the third bitmap has at most two before it.
    Bitmap* done[3] = {nullptr, nullptr, nullptr};
    int n = 0;
    for (Bitmap* b : {p->base.bitmap, p->working.bitmap, p->current.bitmap}) {
        if (!b || b == done[0] || b == done[1]) continue;
        done[n++] = b;
        if (d->fill_style == 2)
            bitmap_fill_gradient(b, 0, 0, b->width, b->height, d->gradient);
        else
            bitmap_fill_rect(b, 0, 0, b->width, b->height, d->fill_color & 0xFFFFFFu);
    }
    return rebuild_buffers(d);
}

// Compares just the fields the style uses: a new fill_color under style 2 is no difference, so the
// picture is not filled again and its drawing survives.
bool fill_differs(const Display* a, const Display* b) {
    if (a->fill_style != b->fill_style) return true;
    if (a->fill_style == 1) return a->fill_color != b->fill_color;
    if (a->fill_style == 2) return std::memcmp(&a->gradient, &b->gradient, sizeof a->gradient) != 0;
    return a->texture_brush != b->texture_brush || a->texture_x != b->texture_x || a->texture_y != b->texture_y;
}

// The output goes back to the display's own picture (an active selection ends).
void reset_output(Display* d) {
    // Margins are inclusive columns, so a picture 640 wide gets a right margin of 639. A display
    // that is not the current one gets its fields reset but is not made current.
    d->cursor_x = d->cursor_y = 0;
    d->left_margin = 0;
    d->right_margin = d->picture_width - 1;
    if (d == display_current()) display_set_current(d);
}

// Double buffering (on, or suspended by a selection) goes on at the picture's new size.
int follow_double_buffer(Display* d) {
    // Takes the working size where there is a picture, since under layer scaling that can differ
    // from the logical picture_width.
    if (!double_buffer_active(d)) return 0;
    const int32_t w = d->picture ? d->picture->working_width : d->picture_width;
    const int32_t h = d->picture ? d->picture->working_height : d->picture_height;
    return double_buffer_resize(d, w, h);
}

// Stores the refused size as the error's argument, such as "0x480", and returns the code so that
// callers can return the call directly. Two 32-bit numbers, the x and the terminator need at most
// 24 bytes.
int size_error(int32_t width, int32_t height) {
    char text[48];
    std::snprintf(text, sizeof text, "%dx%d", width, height);
    set_error_arg_string(text);
    return ERR_DISPLAYSIZE;
}

}  // namespace

int display_attributes_busy() { return g_busy; }

int display_picture_made_by_fill(const BGPic* picture) { return made_by_fill(picture) ? 1 : 0; }

void display_take_picture_fill(Display* to, const BGPic* picture) { take_picture_fill(to, picture); }

// display_apply_attributes uses this three ways: to snapshot the display, to fill the working
// record, and to move the result back. A new option field must be added here, or its value is lost
// on the way back. The picture size is copied along, so a caller whose bitmaps have not changed
// yet must put the old one back.
void display_copy_attributes(Display* to, const Display* from) {
    to->x = from->x;
    to->y = from->y;
    to->width = from->width;
    to->height = from->height;
    to->flags = from->flags;
    to->flags2 = from->flags2;
    to->monitor = from->monitor;
    to->smooth_scale = from->smooth_scale;
    to->scale_width = from->scale_width;
    to->scale_height = from->scale_height;
    to->x_pending = from->x_pending;
    to->y_pending = from->y_pending;
    std::memcpy(to->title_text, from->title_text, sizeof to->title_text);
    std::memcpy(to->drag_regions, from->drag_regions, sizeof to->drag_regions);
    std::memcpy(to->drag_regions_given, from->drag_regions_given, sizeof to->drag_regions_given);
    std::memcpy(to->size_regions, from->size_regions, sizeof to->size_regions);
    std::memcpy(to->size_regions_given, from->size_regions_given, sizeof to->size_regions_given);
    to->drag_count = from->drag_count;
    to->size_count = from->size_count;
    to->drag_given = from->drag_given;
    to->size_given = from->size_given;
    to->fill_style = from->fill_style;
    to->fill_color = from->fill_color;
    to->gradient = from->gradient;
    to->texture_brush = from->texture_brush;
    to->texture_x = from->texture_x;
    to->texture_y = from->texture_y;
    to->palette = from->palette;
    to->auto_scale = from->auto_scale;
    to->layer_scale = from->layer_scale;
    to->border_l = from->border_l;
    to->border_t = from->border_t;
    to->border_r = from->border_r;
    to->border_b = from->border_b;
    to->x_factor = from->x_factor;
    to->y_factor = from->y_factor;
    to->orientation = from->orientation;
    to->immersive_mode = from->immersive_mode;
    to->decl = from->decl;
    to->scale_factor_on = from->scale_factor_on;
    to->scale_factor = from->scale_factor;
    to->given_scale_factor = from->given_scale_factor;
    to->picture_width = from->picture_width;
    to->picture_height = from->picture_height;
    to->border_left = from->border_left;
    to->border_top = from->border_top;
    to->border_width = from->border_width;
    to->border_height = from->border_height;
    to->borders_known = from->borders_known;
    to->full_screen_scaled = from->full_screen_scaled;
}

// The markers must pass through unscaled: with a factor of 2, the keep marker 100000 would turn
// into 200000, which means not given. An ordinary 101 at a factor of 1.5 becomes 151.
void display_scale_position(const Display* d, int32_t* x, int32_t* y) {
    if (!d->scale_factor_on) return;
    for (int32_t* v : {x, y})
        if (*v > 0 && *v != DISPLAY_KEEPPOSITION && *v != kNoPosition) *v = static_cast<int32_t>(*v * d->scale_factor);
}

// Uses the width and height in the record, so a new size must be stored before a centred position
// is resolved. On an error both coordinates keep their values.
int display_resolve_position(Display* d, int32_t* x, int32_t* y) {
    DisplayMonitor m;
    if (display_monitor(d->monitor, &m)) return ERR_GETMONITORINFO;
    *x = m.x + gfx_resolve_x(*x, d->border_width + d->width, m.width, 0);
    *y = m.y + gfx_resolve_y(*y, d->border_height + d->height, m.height, 0);
    return 0;
}

// Works out a logical size for the picture and a window size, checks both, then either stretches
// the window only or rebuilds the picture and its buffers. Position, regions, the open window and
// the hooks follow in that order, each relying on the size settled before it. An error after the
// size check can leave the record partly changed.
int display_change_size(VMState* vm, Display* d, int32_t x, int32_t y, int32_t width, int32_t height, int smooth,
                        uint32_t options) {
    // Window pixels are turned into a logical size, and DSIZE_FACTOR then multiplies it back. At a
    // factor of 2, 1280 becomes 640 and again 1280. Truncation can lose a pixel: at 1.5, 100
    // becomes 66 and the window gets 99.
    if ((options & DSIZE_PIXELS) && d->scale_factor_on && d->scale_factor != 1.0) {
        options |= DSIZE_FACTOR;
        width = static_cast<int32_t>(width / d->scale_factor);
        height = static_cast<int32_t>(height / d->scale_factor);
    }
    int32_t logical_w = width, logical_h = height, window_w = width, window_h = height;
    bool reposition = false;
    if ((options & DSIZE_FACTOR) && d->scale_factor_on && d->scale_factor != 1.0) {
        window_w = static_cast<int32_t>(width * d->scale_factor);
        window_h = static_cast<int32_t>(height * d->scale_factor);
        // A factor resize moves the window only if at least one coordinate was really given.
        reposition = !(x == DISPLAY_KEEPPOSITION && y == DISPLAY_KEEPPOSITION);
    }
    int32_t min_w = 1, min_h = 1;
    display_minimum_size(&min_w, &min_h);
    // So far only locals have changed, so a refused size leaves the display as it was. The system
    // minimum applies to the window size; the logical size just has to be at least 1.
    if (logical_w < 1 || logical_h < 1 || window_w < min_w || window_h < min_h || logical_w > kMaxSize ||
        logical_h > kMaxSize || window_w > kMaxSize || window_h > kMaxSize)
        return size_error(window_w, window_h);
    const int32_t old_w = d->width, old_h = d->height;
    // A pixel size with a factor other than 1 has gained DSIZE_FACTOR above, so it takes the other
    // branch and resizes the picture as well.
    if ((options & DSIZE_WINDOW) && scaled(d) && !(options & DSIZE_FACTOR)) {
        // the picture keeps its size; the window shows it stretched to the new size, or
        // with layer scaling the picture and its layers are built at it
        display_scale_to_window(d, window_w, window_h);
        if (int rc = display_apply_layer_scale(vm, d)) return rc;
        if (int rc = follow_double_buffer(d)) return rc;
    } else {
        // A scaled display resized without DSIZE_WINDOW changes only its picture here; its window
        // keeps size and place, so no move is needed.
        if (!scaled(d) || (options & DSIZE_WINDOW)) reposition = true;
        // The back buffer holds what was drawn: it is made anew only when the picture's
        // size changes, so that leaving a scale mode keeps the drawing.
        const bool same = d->background && d->background->width == logical_w && d->background->height == logical_h &&
                          logical_w == d->picture_width && logical_h == d->picture_height;
        if (d->picture && (logical_w != d->picture_width || logical_h != d->picture_height)) {
            if (int rc = bgpic_resize(vm, d->picture, logical_w, logical_h, smooth)) return rc;
            // The size is read back from the picture, and the buffers, factors and margins below
            // use that result.
            bgpic_get_size(d->picture, &d->picture_width, &d->picture_height);
        } else {
            d->picture_width = logical_w;
            d->picture_height = logical_h;
        }
        // The test was made before the resize, because picture_width has been overwritten by now.
        if (!same)
            if (int rc = rebuild_buffers(d)) return rc;
        if (scaled(d) && (options & DSIZE_FACTOR)) {
            // the window is the logical size times the factor
            display_scale_to_window(d, window_w, window_h);
        }
        if (scaled(d)) {
            // Window pixels per picture pixel: a picture 640 wide shown at 1280 gives 2.0. The
            // size check above keeps the requested divisor from being 0.
            d->x_factor = double(d->scale_width) / d->picture_width;
            d->y_factor = double(d->scale_height) / d->picture_height;
        } else {
            d->width = window_w;
            d->height = window_h;
            d->x_factor = d->y_factor = 1.0;
        }
        if (int rc = display_apply_layer_scale(vm, d)) return rc;
        if (int rc = follow_double_buffer(d)) return rc;
        // Cursor and margins belonged to the old picture size.
        reset_output(d);
    }
    if (reposition) {
        // Both coordinates go through the resolver, but only a given one is stored. With x kept
        // and y at 50, the resolved nx is dropped and d->x stays, since resolving a stored
        // position again would add the monitor's origin twice.
        int32_t nx = x == DISPLAY_KEEPPOSITION ? d->x : x, ny = y == DISPLAY_KEEPPOSITION ? d->y : y;
        if (x != DISPLAY_KEEPPOSITION || y != DISPLAY_KEEPPOSITION) {
            if (int rc = display_resolve_position(d, &nx, &ny)) return rc;
            if (x != DISPLAY_KEEPPOSITION) d->x = nx;
            if (y != DISPLAY_KEEPPOSITION) d->y = ny;
        }
        d->x_pending = d->y_pending = 0;
    }
    display_default_regions(d);
    if (!(options & DSIZE_NO_WINDOW) && d->state != DISPSTATE_CLOSED) {
        // The window is resized before it is moved, because the position was resolved against the
        // new size.
        if (d->width != old_w || d->height != old_h)
            if (int rc = display_resize_window(d)) return rc;
        if (reposition)
            if (int rc = display_move_window(d)) return rc;
        display_send_regions(d);
        display_refresh(d, DREFRESH_FORCE);
    }
    // DSIZE_NO_WINDOW does not silence the hooks; they hear of a changed size even when the window
    // itself is left for display_switch_mode.
    if (!(options & DSIZE_NO_HOOKS) && (d->width != old_w || d->height != old_h))
        display_hooks_notify_size(d, d->width, d->height);
    return 0;
}

// Compares the record with its former fields and picks one of three ways: a closed display only
// notes pending positions, a changed window style or shape closes and reopens the window, and the
// rest is changed in place. Callers must have stored the new fields and border sizes first.
int display_switch_mode(VMState* vm, Display* d, const Display* old, bool picture_changed, int no_refresh) {
    const bool moved = d->x != old->x || d->y != old->y;
    const bool resized = d->width != old->width || d->height != old->height;
    if (d->state == DISPSTATE_CLOSED || !d->os) {
        // With no window to move, the changed coordinates are marked as pending on the record.
        // Displays on monitor 0 get no mark.
        if (d->monitor != 0) {
            if (d->x != old->x) d->x_pending = 1;
            if (d->y != old->y) d->y_pending = 1;
        }
        if (d->hooks && !no_refresh) display_refresh(d);
        return 0;
    }
    const uint32_t changed = d->flags ^ old->flags;
    // With a left border of 8, a window at x 100 that loses its frame goes to 108. The shift comes
    // after moved was computed, yet takes effect because DFLAG_BORDERLESS is among the reopen
    // flags.
    if ((changed & DFLAG_BORDERLESS) && !moved) {
        // the inner area stays where it was
        if (d->flags & DFLAG_BORDERLESS) {
            d->x += old->border_left;
            d->y += old->border_top;
        } else {
            // Reads the new border sizes, which display_apply_attributes has refreshed with
            // display_border_sizes before calling.
            d->x -= d->border_left;
            d->y -= d->border_top;
        }
    }
    // a picture with a mask, alpha channel or transparent pen shapes the window itself
    const bool shaped = (d->picture && bgpic_has_transparency(d->picture)) ||
                        (old->picture && bgpic_has_transparency(old->picture));
    if ((changed & kReopenFlags) || ((picture_changed || resized) && shaped)) {
        // Saved across the close and put back, so the reopening sees the value the record had
        // before.
        const int32_t activate = d->activate;
        if (d->monitor != 0) {
            if (d->x != old->x) d->x_pending = 1;
            if (d->y != old->y) d->y_pending = 1;
        }
        display_close(d, DISPLAY_CLOSE_SOFTWARE_BRUSHES | DISPLAY_CLOSE_KEEP_MODE | DISPLAY_CLOSE_MENU_SNAPSHOT);
        d->activate = activate;
        int rc = display_open(vm, d, DISPLAY_OPEN_EXPLICIT);
        // Cleared even when opening failed, so stale marks do not affect a later opening.
        d->x_pending = d->y_pending = 0;
        return rc;
    }
    // Regions that were given before and no longer are get emptied before display_default_regions
    // runs, so the old ones are not sent to the window again.
    if (old->drag_given && !d->drag_given) d->drag_count = 0;
    if (old->size_given && !d->size_given) d->size_count = 0;
    if (moved) {
        int32_t x = d->x, y = d->y;
        if (int rc = display_resolve_position(d, &x, &y)) return rc;
        // An unchanged coordinate is already resolved and must not be replaced by a second
        // resolving.
        if (d->x != old->x) d->x = x;
        if (d->y != old->y) d->y = y;
    }
    int rc = 0;
    if (resized) {
        rc = display_resize_window(d);
        // A failed resize skips the move, the title and the refresh, while the regions are still
        // set and sent.
        if (!rc && moved) rc = display_move_window(d);
    } else if (moved) {
        rc = display_move_window(d);
    }
    display_default_regions(d);
    display_send_regions(d);
    if (!rc && std::strcmp(d->title_text, old->title_text) != 0) rc = display_set_window_title(d);
    if (!rc && !no_refresh) display_refresh(d, DREFRESH_FORCE);
    d->x_pending = d->y_pending = 0;
    return rc;
}

// Reads the options into a working record, settles logical and window sizes there, and copies the
// fields into the display. Then the picture or fill, the size, the position and the layer scaling
// are brought up to date, and display_switch_mode changes the window last, comparing against the
// snapshot taken at the start.
int display_apply_attributes(VMState* vm, Display* d, const DisplayAttributeReader& reader, int no_refresh) {
    BusyScope busy;
    WorkRecord work(display_new_record()), saved(display_new_record());
    if (!work || !saved) return ERR_MEM;
    // Taken before the first pass, so the window comparison at the end still sees the original
    // size even if a scale mode is switched off in between.
    display_copy_attributes(saved.get(), d);
    saved->picture = d->picture;  // not owned by the copy

    DisplayOptionsSeen seen;
    BGPic* new_picture = nullptr;
    // Runs twice at most: only pass 0 can take the branch that continues.
    for (int pass = 0;; ++pass) {
        // The working copy starts as the display at its picture's size.
        display_copy_attributes(work.get(), d);
        // Until the sizes are settled, width and height here are logical. A 640x480 picture in a
        // 1280x960 window starts as 640x480, so a difference from picture_width means that the
        // options asked for another size.
        work->width = d->picture_width;
        work->height = d->picture_height;
        seen = DisplayOptionsSeen{};
        if (int rc = reader.read(reader.context, d, work.get(), &seen, &new_picture)) return rc;
        // Turning a scale mode off: the display first goes back to its picture size.
        const bool had = scaled(d);
        const bool keeps = work->auto_scale || work->layer_scale;
        // What was read against the scaled display is dropped, and the options are read again from
        // the unscaled one.
        if (pass == 0 && had && !keeps) {
            // The scale fields must be cleared before display_change_size, which would otherwise
            // still see a scaled display and leave its window size alone.
            d->scale_factor = d->given_scale_factor = 1.0;
            d->scale_factor_on = 0;
            d->scale_width = d->scale_height = 0;
            d->border_l = d->border_t = d->border_r = d->border_b = 0;
            d->auto_scale = d->layer_scale = 0;
            d->flags &= ~(DFLAG_AUTOSCALE | DFLAG_LAYERSCALE);
            // the window follows when the record reaches it (display_switch_mode)
            int rc = display_change_size(vm, d, DISPLAY_KEEPPOSITION, DISPLAY_KEEPPOSITION, d->picture_width,
                                         d->picture_height, d->smooth_scale, DSIZE_NO_WINDOW);
            if (rc) return rc;
            continue;
        }
        break;
    }
    Display* w = work.get();
    // Without a scale mode there is no scale size.
    if (!w->auto_scale && !w->layer_scale) {
        w->scale_width = w->scale_height = 0;
        w->border_l = w->border_t = w->border_r = w->border_b = 0;
    }
    const bool has_scale_size = w->scale_width > 0 && w->scale_height > 0;
    bool new_scale = has_scale_size && (w->scale_width != d->scale_width || w->scale_height != d->scale_height);
    bool picture_changed = false, size_changed = false;
    // Naming the picture already shown does not count as a change, so its drawing and any
    // selection are kept.
    if (new_picture && new_picture != d->picture) {
        picture_changed = true;
        if (w->scale_factor_on) {
            // A fixed factor carries over to the new picture: a width of 640 at 1.5 gives a scale
            // width of 960.
            w->scale_width = static_cast<int32_t>(w->width * w->scale_factor);
            w->scale_height = static_cast<int32_t>(w->height * w->scale_factor);
            new_scale = w->scale_width != d->scale_width || w->scale_height != d->scale_height;
        }
    } else {
        size_changed = w->width != d->picture_width || w->height != d->picture_height;
    }
    // Kept aside because width and height are about to become the window's size.
    const int32_t logical_w = w->width, logical_h = w->height;
    if ((w->auto_scale || w->layer_scale) && w->scale_width > 0 && w->scale_height > 0) {
        // Without a new scale size the window stays as large as it is, and only the picture inside
        // it may change.
        w->width = new_scale ? w->scale_width : d->width;
        w->height = new_scale ? w->scale_height : d->height;
    }
    if (logical_w > kMaxSize || logical_h > kMaxSize || w->width > kMaxSize || w->height > kMaxSize)
        return size_error(w->width, w->height);

    // Only option and geometry fields move into the display; what it owns stays.
    const int32_t picture_w = d->picture_width, picture_h = d->picture_height;
    // The copy below overwrites these with the target values. display_change_size needs the old
    // ones back to notice the change and tell the hooks.
    const int32_t display_w = d->width, display_h = d->height;
    display_copy_attributes(d, w);
    // The bitmaps still have the old size, and display_change_size compares against it to decide
    // whether the picture must be resized.
    d->picture_width = picture_w;
    d->picture_height = picture_h;
    // layer scaling renders through the layers, which must be possible now
    if (d->layer_scale && !d->layers_on)
        if (int rc = layers_enable_check(vm, d)) return rc;
    // Must precede display_switch_mode, which shifts the position by the new borders.
    if ((d->flags ^ saved->flags) & DFLAG_BORDERLESS) display_border_sizes(d);

    if (picture_changed) {
        // the former picture's sprite moves are shown before it goes
        display_show_pending(d);
        // drawing into the former picture ends: double buffering and a selection
        if (double_buffer_active(d))
            if (int rc = double_buffer_end(vm, d)) return rc;
        if (output_is_selected(d))
            if (int rc = output_end_select(vm, d, 1)) return rc;
        // the display no longer owns its former picture: it stays in the picture list
        d->picture = new_picture;
        d->owns_picture = 0;
        bgpic_get_size(new_picture, &d->picture_width, &d->picture_height);
        // Unscaled, the window takes the size of the new picture; scaled, it keeps the scale size
        // already copied in.
        if (!scaled(d)) {
            d->width = d->picture_width;
            d->height = d->picture_height;
        }
        if (int rc = rebuild_buffers(d)) return rc;
        reset_output(d);
    } else if (made_by_fill(d->picture) && fill_differs(d, saved.get())) {
        if (int rc = apply_fill(d)) return rc;
    }

    if (!picture_changed) {
        if (size_changed) {
            // a position the table leaves alone centres the resized window
            if (!seen.x_given && d->x == saved->x) d->x = DISPLAY_CENTER;
            if (!seen.y_given && d->y == saved->y) d->y = DISPLAY_CENTER;
            d->width = display_w;
            d->height = display_h;
            if (int rc = display_change_size(vm, d, DISPLAY_KEEPPOSITION, DISPLAY_KEEPPOSITION, logical_w, logical_h,
                                             d->smooth_scale, DSIZE_NO_WINDOW | (new_scale ? uint32_t(DSIZE_CURRENT) : 0u)))
                return rc;
        }
        // The copy has already put the new scale size into the record; this call applies it after
        // any picture resize.
        if (new_scale) display_scale_to_window(d, d->scale_width, d->scale_height);
    }
    // Same width, same place: a window still 640 wide returns to its saved x, while one that
    // changed width is centred.
    if (d->x == kNoPosition) d->x = d->width == saved->width ? saved->x : DISPLAY_CENTER;
    if (d->y == kNoPosition) d->y = d->height == saved->height ? saved->y : DISPLAY_CENTER;
    d->right_margin = d->picture_width - 1;
    // the layer scaling engine follows a new scale, picture or scale mode
    if (d->layer_scale || saved->layer_scale)
        if (int rc = display_apply_layer_scale(vm, d)) return rc;
    int rc = display_switch_mode(vm, d, saved.get(), picture_changed, no_refresh);
    // Has to wait until here, because display_switch_mode still asks the former picture about its
    // transparency.
    if (picture_changed) bgpics_free_temporary(vm);
    return rc;
}

// Does nothing for null, for a display without a back buffer, or when no window, hook or adapter
// would receive the image. Double buffering presents its own frame instead; otherwise the back
// buffer or the composed image is copied whole.
void display_refresh(Display* d, uint32_t options) {
    if (!d || !d->background || (!d->os && !d->hooks && !d->adapter_handle)) return;
    if (double_buffer_active(d)) {
        display_present(d, 1, options);
        return;
    }
    Bitmap* source = d->background;
    if (d->picture && (d->layers_on || d->picture->overlays)) {
        // composed at the picture's display-sized size (the scale size under layer
        // scaling), with the sprites and video areas on top
        layer_compose_rect(d, d->picture, nullptr, 0, 0, d->picture->current_width, d->picture->current_height, 0);
        // If there is no composition buffer, the plain back buffer is shown.
        if (d->composition) source = d->composition;
    }
    uint32_t flags = TODISPLAY_BUFFER | TODISPLAY_IGNORE_BATCH;
    if (options & DREFRESH_SKIP_CLIP) flags |= DBLIT_NO_OVERLAY_MASK;
    if (options & DREFRESH_SKIP_HOOKS) flags |= DBLIT_NO_HOOKS;
    blit_to_display(source, 0, 0, d, 0, 0, source->width, source->height, nullptr, nullptr, flags);
    // paused and ended videos show their frame again
    if (!(options & DREFRESH_NO_VIDEO) && g_display_video_hooks.redraw) g_display_video_hooks.redraw(d);
}
