// The display backend dispatch (see backend.h).
#include "screen/backend.h"

#include <algorithm>
#include <cstdlib>

#include "base/error_codes.h"
#include "core/memory.h"
#include "core/tag_item.h"
#include "screen/display_blit.h"
#include "screen/window_dispatch.h"
#include "graphics/bitmap_adapter.h"
#include "graphics/adapter_entry.h"
#include "graphics/argb_convert.h"
#include "graphics/bitmap.h"
#include "graphics/color_reduce.h"
#include "graphics/image_ops.h"
#include "graphics/pixel_format.h"
#include "platform/os.h"
#include "platform/os_display.h"
#include "plugins/plugin_adapter.h"
#include "plugins/plugin_info.h"

// Carries window, pointer, monitor and drawing requests to the active display adapter or, without
// one, to the platform's window calls. Drawing calls first send out what the display still has
// pending, then draw, then tell the display's hooks; a blit also decides who gets a
// software-scaled picture. Hook passes share the done marks in the display's hook list, and scaled
// blits share one cached bitmap. Coordinates here are those of the picture, so platform calls add
// the height of the window's menu bar while adapters and hooks get them unshifted. The cache lasts
// until display_backend_free, which also shuts down the platform display.
BackendHooks g_backend_hooks;

namespace {

// Entry signatures of the adapter's window and screen operations.
using ForceEventLoopFn = int (*)(void* reserved);
using SleepFn = int (*)(VMState* vm, int32_t milliseconds);
using VWaitFn = int (*)(void* handle, TagItem* tags);
using BorderSizesFn = int (*)(uint32_t flags, int32_t* left, int32_t* right, int32_t* top, int32_t* bottom);
using ShowHidePointerFn = void (*)(void* handle, int show);
using MovePointerFn = void (*)(void* handle, int32_t x, int32_t y);
using CreatePointerFn = void* (*)(const uint32_t* pixels, int32_t hot_x, int32_t hot_y, int32_t* width,
                                  int32_t* height, TagItem* tags);
using FreePointerFn = void (*)(void* image);
using SetPointerFn = void (*)(void* handle, int32_t type, void* image);
using SetTitleFn = int (*)(void* handle, const char* title);
using ShowHideFn = int (*)(void* handle, int show, TagItem* tags);
using ActivateFn = int (*)(void* handle, int activate, int flag);
using SizeMoveFn = int (*)(void* handle, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t flags,
                           TagItem* tags);
using GetMousePosFn = void (*)(void* handle, int32_t* x, int32_t* y);
using GetQualifiersFn = uint32_t (*)(void* handle);
using ClsFn = int (*)(void* handle, uint32_t colour, TagItem* tags);
using GetMonitorInfoFn = int (*)(int kind, int32_t monitor, void** array, TagItem* tags);
using FreeMonitorInfoFn = void (*)(int kind, void* array);
using GrabPixelsFn = uint32_t* (*)(void* handle, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t flags,
                                   TagItem* tags);
using FreeGrabPixelsFn = void (*)(uint32_t* pixels);

// The hook is optional; while it is unset, wait_with_events merely sleeps its time away.
void pump_pass(VMState* vm)
{
    if (g_backend_hooks.pump_pass) g_backend_hooks.pump_pass(vm);
}

// Fn fixes the entry's signature while Args are deduced from the call, which is why callers cast
// null arguments to their pointer type: a bare nullptr would be deduced as std::nullptr_t.
template <typename Fn, typename... Args>
auto call(GxpEntry PluginInfo::*member, Args... args)
{
    return adapter_entry_call<Fn>(g_active_display_adapter, member, args...);
}

const PluginInfo* adapter() { return g_active_display_adapter; }
// Yields 0 without an adapter, so testing a DADAPTER_ flag also proves that an adapter is active.
uint32_t aflags() { return adapter() ? adapter()->display_flags : 0; }

// The blit scaling cache: one RGB or one palette bitmap, kept between scaled blits.
struct ScaleCache {
    // At most one of the two is set after cache_for returns, because asking for one kind releases
    // the other.
    Bitmap* rgb = nullptr;
    Bitmap* palette = nullptr;
} g_cache;

// The bitmap stays owned by the cache and callers must not free it. It is reused while kind and
// size match: after a 640x480 request, one for 800x600 frees it and allocates anew. Null means
// that the allocation failed, and the next call tries again.
Bitmap* cache_for(bool palette, int32_t width, int32_t height)
{
    // References, so that the assignments below change the cache itself and not local copies.
    Bitmap*& keep = palette ? g_cache.palette : g_cache.rgb;
    Bitmap*& other = palette ? g_cache.rgb : g_cache.palette;
    if (other) {
        // The other slot holds the opposite kind, so the two free functions stand the other way
        // round than in the block for keep.
        if (palette)
            bitmap_free(other);
        else
            plane_free(other);
        other = nullptr;
    }
    if (keep && (keep->width != width || keep->height != height)) {
        if (palette)
            plane_free(keep);
        else
            bitmap_free(keep);
        keep = nullptr;
    }
    if (!keep) keep = palette ? bitmap_new_palette(width, height, 0) : bitmap_new(width, height, 0, nullptr);
    return keep;
}

// The next hook of a notification pass, marking it done; null when the pass is over.
DisplayHook* next_hook(DisplayPort* d)
{
    // Each call starts again at the head and relies on the done marks instead of a saved position.
    // A callback may therefore take hooks out of the list, itself included, without leaving the
    // pass on a stale pointer.
    for (DisplayHook* h = d->hooks; h; h = h->next) {
        if (h->done) continue;
        // While one hook is being refreshed the others are passed over without being marked.
        if (d->hook_refreshing && h != d->hook_refreshing) continue;
        h->done = 1;
        return h;
    }
    return nullptr;
}

// Must run before the first next_hook of a pass; marks left from the previous pass would otherwise
// end the new one at once.
void begin_pass(DisplayPort* d)
{
    for (DisplayHook* h = d->hooks; h; h = h->next) h->done = 0;
}

int call_hook(DisplayHook* h, int message, void* data)
{
    // A hook without a callback still counts as done in the pass.
    if (!h->callback) return 0;
    if (h->foreign) return call_foreign(reinterpret_cast<void*>(h->callback), 4);
    return h->callback(h, message, data, h->user_data);
}

// The colour the hooks of a drawing message hear.
uint32_t hook_colour(const DisplayPort* d, uint32_t colour)
{
    if (adapter()) return color_to_adapter(colour, 0);
    return d->hw_double_buffer ? color_to_adapter(colour, 1) : colour;
}

// Needs an open display, or a handle that outlives the open state together with an adapter that
// accepts drawing while closed. display_blit_bitmap, display_rect_fill, display_write_pixel and
// display_draw_line ask this before they call a drawing entry.
bool adapter_draws(const DisplayPort* d)
{
    return adapter() && (d->state == DISPLAY_OPEN || ((aflags() & DADAPTER_WHILE_CLOSED) && d->adapter_handle));
}

// One rectangle of a locked source into the window.
struct PlatformSource {
    const void* pixels;
    int32_t stride, width, height;
    // Null for four-byte pixels; for a palette bitmap, the colours its pixels index.
    const uint32_t* palette;
};

void platform_blit_rect(DisplayPort* d, const PlatformSource& s, int32_t sx, int32_t sy, int32_t dx, int32_t dy,
                        int32_t w, int32_t h, int32_t tw, int32_t th, uint32_t flags)
{
    // The window's menu bar, when it has one, lies above the picture.
    os_display_blit(d->os, s.pixels, s.stride, s.width, s.height, sx, sy, dx, dy + screen_bar_height(d->os), w, h,
                    tw, th, s.palette, flags);
}

// The window pixels under the mask's set bits keep what they show: rows the mask leaves
// free go out together, the others in runs between its set bits.
void platform_blit_masked(DisplayPort* d, const PlatformSource& s, Bitmap* mask, int32_t sx, int32_t sy, int32_t dx,
                          int32_t dy, int32_t w, int32_t h, int32_t tw, int32_t th, uint32_t flags)
{
    uint8_t* bits = nullptr;
    int32_t bpr = 0;
    // A mask that can't be locked means nothing is drawn, so no covered pixel is overwritten by
    // mistake.
    void* lock = bitmap_lock_pixels(mask, &bits, &bpr, 0);
    if (!lock) return;
    const int32_t mw = mask->width, mh = mask->height;
    // Positions outside the mask count as free. Bits run from the high end of each byte: x = 10
    // looks at byte 1 with 0x80 >> 2 = 0x20. The sums are made in 64 bits so that a large offset
    // plus the column can't overflow.
    auto covered = [&](int64_t x, int64_t y) {
        return x >= 0 && y >= 0 && x < mw && y < mh && (bits[size_t(y) * bpr + size_t(x >> 3)] & (0x80 >> (x & 7)));
    };
    // One covered pixel is enough to send the row to the run-by-run path.
    auto row_free = [&](int32_t j) {
        const int64_t y = int64_t(dy) + j;
        if (y < 0 || y >= mh) return true;
        for (int32_t i = 0; i < w; ++i)
            if (covered(int64_t(dx) + i, y)) return false;
        return true;
    };
    int32_t band = -1;  // first row of a run of free rows
    // Runs one step past the last row so that a band reaching the bottom is sent too. With h = 5
    // and only row 2 partly covered, rows 0 and 1 go out at j = 2, row 2 goes out in runs, and
    // rows 3 and 4 go out at j = 5.
    for (int32_t j = 0; j <= h; ++j) {
        const bool free_row = j < h && row_free(j);
        if (free_row) {
            if (band < 0) band = j;
            continue;
        }
        if (band >= 0) {
            platform_blit_rect(d, s, sx, sy + band, dx, dy + band, w, j - band, tw, th, flags);
            band = -1;
        }
        // The extra step exists for the band above; there is no row h to split.
        if (j == h) break;
        const int64_t y = int64_t(dy) + j;
        // Sends the free stretches of this row as rectangles one pixel high. With w = 8 and
        // columns 3 and 4 covered, that gives one run at 0 of width 3 and one at 5 of width 3.
        for (int32_t i = 0; i < w;) {
            if (covered(int64_t(dx) + i, y)) {
                ++i;
                continue;
            }
            int32_t end = i + 1;
            while (end < w && !covered(int64_t(dx) + end, y)) ++end;
            platform_blit_rect(d, s, sx + i, sy + j, dx + i, dy + j, end - i, 1, tw, th, flags);
            i = end;
        }
    }
    bitmap_unlock_pixels(lock);
}

// The platform blit: the source locked for its pixels, handed on with its geometry, and
// kept off the window areas that videos cover unless the blit asks otherwise.
void platform_blit(DisplayPort* d, Bitmap* bitmap, Bitmap* palette_bitmap, const uint32_t* palette, int32_t sx,
                   int32_t sy, int32_t dx, int32_t dy, int32_t w, int32_t h, int32_t tw, int32_t th, uint32_t flags)
{
    if (!d->os) return;
    // Shared by both kinds of source and called while the source is locked, since it passes the
    // raw pixel pointer on.
    auto send = [&](const PlatformSource& s) {
        Bitmap* mask = nullptr;
        if (!(flags & DBLIT_NO_OVERLAY_MASK) && g_display_blit_hooks.overlay_mask) {
            // With a target size the mask is requested in the size of the source, because the runs
            // are cut in unscaled coordinates; otherwise it takes the size of the window's buffer.
            int32_t bw = s.width, bh = s.height;
            if (!(tw > 0 && th > 0)) os_display_buffer_size(d->os, &bw, &bh);
            mask = g_display_blit_hooks.overlay_mask(d, bw, bh);
        }
        if (mask) {
            platform_blit_masked(d, s, mask, sx, sy, dx, dy, w, h, tw, th, flags);
            // The mask is handed over for this one blit and is released here.
            plane_free(mask);
        } else {
            platform_blit_rect(d, s, sx, sy, dx, dy, w, h, tw, th, flags);
        }
    };
    if (bitmap) {
        BitmapLock lock{};
        if (!bitmap_lock(bitmap, LOCK_READ_ONLY, &lock)) return;
        // Sources of another pixel size are unlocked again without drawing.
        if (lock.bytes_per_pixel == 4) send(PlatformSource{lock.pixels, lock.row_length, lock.width, lock.height, nullptr});
        bitmap_unlock(&lock);
    } else if (palette_bitmap && palette) {
        uint8_t* pixels = nullptr;
        int32_t bpr = 0;
        void* lock = bitmap_lock_pixels(palette_bitmap, &pixels, &bpr, 0);
        if (!lock) return;
        send(PlatformSource{pixels, bpr, palette_bitmap->width, palette_bitmap->height, palette});
        bitmap_unlock_pixels(lock);
    }
}

}  // namespace

// ---- Hooks ------------------------------------------------------------------------------

void display_hook_add(DisplayPort* display, DisplayHook* hook)
{
    // Hooks are appended, so a pass calls them in the order they were added. The hook must not be
    // in a list already, since its next link is overwritten here. The list keeps the pointer, so
    // the hook has to stay alive until display_hook_remove.
    if (!display || !hook) return;
    hook->next = nullptr;
    DisplayHook** at = &display->hooks;
    while (*at) at = &(*at)->next;
    *at = hook;
}

void display_hook_remove(DisplayPort* display, DisplayHook* hook)
{
    if (!display || !hook) return;
    for (DisplayHook** at = &display->hooks; *at; at = &(*at)->next)
        if (*at == hook) {
            *at = hook->next;
            hook->next = nullptr;
            break;
        }
    // Without this, next_hook would go on looking for a hook that is no longer listed and the
    // remaining ones would hear nothing.
    if (display->hook_refreshing == hook) display->hook_refreshing = nullptr;
}

void display_hooks_notify(DisplayPort* display, int message, void* data, int32_t DisplayHook::*only)
{
    // The member pointer picks one of the wants_ fields, and hooks where it is zero are skipped
    // though still marked done. A null pointer lets every hook of the pass hear the message.
    if (!display || !display->hooks) return;
    begin_pass(display);
    while (DisplayHook* h = next_hook(display))
        if (!only || h->*only) call_hook(h, message, data);
}

// ---- Operations -------------------------------------------------------------------------

int display_adapter_active() { return adapter() ? 1 : 0; }

int display_adapter_wake()
{
    // The result says whether an adapter is there to be woken, not what its entry returned.
    if (!adapter()) return 0;
    call<ForceEventLoopFn>(&PluginInfo::ForceEventLoopIteration, static_cast<void*>(nullptr));
    return 1;
}

int wait_with_events(VMState* vm, int32_t milliseconds)
{
    // An adapter with its own sleep takes over the whole wait, and its result is returned as it
    // is.
    if (aflags() & DADAPTER_SLEEP) return call<SleepFn>(&PluginInfo::Sleep, vm, milliseconds);
    // Windows stay answered and presented while the script waits.
    TimeValue start{};
    os_get_time(&start);
    const uint64_t begin = uint64_t(start.seconds) * 1000000 + start.microseconds;
    // A negative time counts as 0. The loop pumps before it looks at the clock, so even then the
    // windows get one pass.
    const uint64_t end = begin + uint64_t(std::max(milliseconds, 0)) * 1000;
    for (;;) {
        pump_pass(vm);
        TimeValue now{};
        os_get_time(&now);
        const uint64_t t = uint64_t(now.seconds) * 1000000 + now.microseconds;
        if (t >= end) return 0;
        // The rest is rounded up to whole milliseconds and capped at 10: 2500 microseconds sleep 3
        // ms, 50000 sleep 10 ms before the next pass. Rounding down would turn the last fraction
        // of a millisecond into a busy loop. The test above guarantees that end - t does not wrap.
        os_sleep(uint32_t(std::min<uint64_t>((end - t + 999) / 1000, 10)));
    }
}

void display_vwait(VMState* vm, DisplayPort* display, int64_t value)
{
    if (!display) return;
    // An adapter that lacks the flag, or a display without a handle, falls back to an event pass
    // and the frame limiter. Hooks hear of the wait after it is over, whichever way was taken.
    if ((aflags() & DADAPTER_VWAIT) && display->adapter_handle) {
        // The second item stays zeroed, and its tag 0 ends the list.
        TagItem tags[2]{};
        tags[0].tag = 1;
        tags[0].value = value;
        call<VWaitFn>(&PluginInfo::VWait, display->adapter_handle, tags);
    } else {
        pump_pass(vm);
        display_fps_limit_wait(vm, display);
    }
    display_hooks_notify(display, HOOKMSG_VWAIT, nullptr, &DisplayHook::wants_vwait);
}

int display_border_sizes(DisplayPort* display)
{
    if (!display) return 0;
    // The border width and height are sums of both sides: left 4, right 4, top 24 and bottom 4 are
    // stored as width 8 and height 28, with left and top also kept on their own. The entry's
    // result is ignored on this path.
    if (adapter()) {
        display->border_left = display->border_top = 0;
        int32_t right = 0, bottom = 0;
        call<BorderSizesFn>(&PluginInfo::DetermineBorderSizes, display->flags, &display->border_left, &right,
                            &display->border_top, &bottom);
        display->border_width = display->border_left + right;
        display->border_height = display->border_top + bottom;
        display->borders_known = 1;
        return 0;
    }
    int32_t l = 0, t = 0, r = 0, b = 0;
    // Without a window the sizes all become 0 and the call reports success.
    const int rc = display->os ? os_display_frame_size(display->os, &l, &t, &r, &b) : 0;
    display->border_left = l;
    display->border_top = t;
    display->border_width = l + r;
    display->border_height = t + b;
    return rc;
}

void display_show_pointer(DisplayPort* display, int show)
{
    if (!display) return;
    // A closed display has no window to change, but the hooks below are still told.
    if (display->state != DISPLAY_CLOSED) {
        if (adapter())
            call<ShowHidePointerFn>(&PluginInfo::ShowHidePointer, display->adapter_handle, show);
        else
            os_pointer_show(display->os, show);
    }
    int32_t data[1] = {show ? 1 : 0};
    display_hooks_notify(display, HOOKMSG_SHOWPOINTER, data, &DisplayHook::wants_pointer);
}

void display_move_pointer(DisplayPort* display, int32_t x, int32_t y)
{
    if (!display) return;
    if (display->state != DISPLAY_CLOSED) {
        // The platform window counts y from above the menu bar, so the bar is added there; the
        // adapter and the hooks get the caller's y.
        if (adapter())
            call<MovePointerFn>(&PluginInfo::MovePointer, display->adapter_handle, x, y);
        else
            os_pointer_move(display->os, x, y + screen_bar_height(display->os));
    }
    int32_t data[2] = {x, y};
    display_hooks_notify(display, HOOKMSG_MOVEPOINTER, data, &DisplayHook::wants_pointer);
}

int display_create_pointer(const uint32_t* pixels, int32_t width, int32_t height, int32_t hot_x, int32_t hot_y,
                           void** out_image, int32_t* out_width, int32_t* out_height)
{
    *out_image = nullptr;
    if (adapter()) {
        // Passed by address so that the adapter can report a size of its own; the caller receives
        // whatever they hold after the call.
        int32_t w = width, h = height;
        void* image = call<CreatePointerFn>(&PluginInfo::CreatePointer, pixels, hot_x, hot_y, &w, &h,
                                            static_cast<TagItem*>(nullptr));
        if (!image) return ERR_POINTERIMG;
        *out_image = image;
        *out_width = w;
        *out_height = h;
        return 0;
    }
    // A platform error is returned unchanged, with the output image still null.
    OsPointerImage* image = nullptr;
    if (int e = os_pointer_create(pixels, width, height, hot_x, hot_y, &image, out_width, out_height)) return e;
    *out_image = image;
    return 0;
}

void display_free_pointer_image(void* image)
{
    // The image carries no mark of its maker, and the choice below rests on the adapter active
    // now. It must therefore be freed under the same backend that created it.
    if (!image) return;
    if (adapter())
        call<FreePointerFn>(&PluginInfo::FreePointer, image);
    else
        os_pointer_free(static_cast<OsPointerImage*>(image));
}

void display_set_pointer(DisplayPort* display, void* image, int32_t type)
{
    if (!display) return;
    if (display->state != DISPLAY_CLOSED) {
        if (adapter()) {
            call<SetPointerFn>(&PluginInfo::SetPointer, display->adapter_handle, type, image);
            // Setting an image also makes the pointer visible on an adapter. Hooks that want
            // pointer messages thus hear HOOKMSG_SHOWPOINTER before HOOKMSG_SETPOINTER.
            display_show_pointer(display, 1);
        } else {
            os_pointer_set(display->os, static_cast<OsPointerImage*>(image), type);
        }
    }
    // The explicit padding keeps the image at offset 8 whether pointers are four or eight bytes
    // wide, and leaves no unset bytes in between.
    struct {
        int32_t type;
        int32_t padding;
        void* image;
    } data{type, 0, image};
    display_hooks_notify(display, HOOKMSG_SETPOINTER, &data, &DisplayHook::wants_pointer);
}

int display_set_window_title(DisplayPort* display)
{
    if (!display) return 0;
    if (adapter()) return call<SetTitleFn>(&PluginInfo::SetDisplayTitle, display->adapter_handle, display->title);
    return display->os ? os_display_set_title(display->os, display->title) : 0;
}

int display_set_program_icon(const uint32_t* argb, int32_t width, int32_t height)
{
    return os_display_set_program_icon(argb, width, height);
}

int display_show_window(DisplayPort* display, int show)
{
    if (!display) return 0;
    if (adapter())
        return call<ShowHideFn>(&PluginInfo::ShowHideDisplay, display->adapter_handle, show,
                                static_cast<TagItem*>(nullptr));
    // The platform call takes the opposite sense: show 1 becomes minimize 0.
    return display->os ? os_display_minimize(display->os, show ? 0 : 1) : 0;
}

int display_activate_window(DisplayPort* display, int flag)
{
    if (!display) return 0;
    // A flag of 0 asks for activation, so the adapter gets 1 - 0 = 1 next to the raw flag. The
    // platform path acts on flag 0 alone and answers 0 for other values.
    if (adapter()) return call<ActivateFn>(&PluginInfo::ActivateDisplay, display->adapter_handle, 1 - flag, flag);
    return display->os && flag == 0 ? os_display_activate(display->os) : 0;
}

int display_move_window(DisplayPort* display)
{
    if (!display) return 0;
    // Uses the same adapter entry as display_resize_window, but with zero for width and height.
    if (adapter())
        return call<SizeMoveFn>(&PluginInfo::SizeMoveDisplay, display->adapter_handle, display->x, display->y, 0, 0,
                                0u, static_cast<TagItem*>(nullptr));
    if (display->os) os_display_move(display->os, display->x, display->y);
    return 0;
}

int display_resize_window(DisplayPort* display)
{
    if (!display) return 0;
    if (adapter())
        return call<SizeMoveFn>(&PluginInfo::SizeMoveDisplay, display->adapter_handle, display->x, display->y,
                                display->width, display->height, 0u, static_cast<TagItem*>(nullptr));
    if (display->os) {
        // The display's height covers just the picture. With height 480 and a bar of 20 the window
        // content becomes 500 high, and the bar is drawn again once the new size is in place.
        const int32_t bar = screen_bar_height(display->os);
        os_display_resize(display->os, display->width, display->height + bar);
        if (bar && g_backend_hooks.menu_bar_draw) g_backend_hooks.menu_bar_draw(display);
    }
    return 0;
}

void display_get_mouse_pos(DisplayPort* display, int32_t* x, int32_t* y)
{
    *x = display ? display->adapter_pointer_x : 0;
    *y = display ? display->adapter_pointer_y : 0;
    // The stored adapter position set above remains the answer when the display isn't open or the
    // platform can't tell. The bar is subtracted only from a position the platform really
    // delivered.
    if (!display || display->state != DISPLAY_OPEN) return;
    if (adapter())
        call<GetMousePosFn>(&PluginInfo::GetMousePos, display->adapter_handle, x, y);
    else if (display->os)
        if (os_pointer_position(display->os, x, y)) *y -= screen_bar_height(display->os);
}

uint32_t display_get_qualifiers(DisplayPort* display)
{
    if (!display) return 0;
    // The adapter is asked only for an open display; otherwise the last stored qualifiers are
    // returned.
    if (display->state != DISPLAY_OPEN || !adapter()) return display->adapter_qualifiers;
    return call<GetQualifiersFn>(&PluginInfo::GetQualifiers, display->adapter_handle);
}

namespace {

// What the display collected for its window goes out before anything else reaches it.
void backend_show_pending(DisplayPort* d)
{
    if (d->show_pending && g_display_blit_hooks.show_pending) g_display_blit_hooks.show_pending(d);
}

}  // namespace

// Works in three stages: choose between the caller's view and a software-scaled one, draw through
// the adapter or the platform, then run a hook pass in which each hook gets the view it asked for.
// Returns 0 or the error of the palette conversion made for the adapter; failed scaling ends the
// call early with 0.
int display_blit_bitmap(DisplayPort* d, const DisplayBlitArgs& a)
{
    if (!d) return 0;
    backend_show_pending(d);
    // This route skips scaling, adapter and hooks, and draws even on a display with a hardware
    // double buffer.
    if (a.flags & DBLIT_PLATFORM_ONLY) {
        platform_blit(d, a.bitmap, a.palette_bitmap, a.palette, a.sx, a.sy, a.dx, a.dy, a.width, a.height,
                      a.target_width, a.target_height, a.flags);
        return 0;
    }
    // Who hears the blit.
    bool hooks = false, scaled_hook = false;
    // A single hook without wants_unscaled is enough to require a scaled picture.
    if (!(a.flags & DBLIT_NO_HOOKS))
        for (DisplayHook* h = d->hooks; h; h = h->next) {
            hooks = true;
            if (!h->wants_unscaled) scaled_hook = true;
        }

    // Software scaling: who gets the scaled picture.
    const bool target = a.target_width > 0 && a.target_height > 0 && !(a.flags & DBLIT_AT_DISPLAY_SIZE);
    // An adapter that can't scale gets the software-scaled picture. One that can scale keeps the
    // original, and scaling happens here just for hooks that need it. Without an adapter, such a
    // hook or a shaped window forces software scaling; otherwise the platform receives the target
    // size and scales itself.
    bool software = false, adapter_unscaled = false;
    if (target) {
        if (adapter() && !(aflags() & DADAPTER_SCALES)) {
            software = true;
        } else if (adapter()) {
            software = hooks && scaled_hook;
            adapter_unscaled = software;
        } else {
            software = scaled_hook || d->has_shape;
        }
    }
    // The view the adapter (or platform) and the scaled-picture hooks get.
    struct View {
        Bitmap* bitmap;
        Bitmap* palette_bitmap;
        int32_t sx, sy, dx, dy, w, h, tw, th;
        uint32_t flags;
    };
    View caller{a.bitmap, a.palette_bitmap, a.sx, a.sy, a.dx, a.dy, a.width, a.height, a.target_width, a.target_height,
                a.flags};
    // Without software scaling both views stay equal, so the hook pass can choose between them
    // without a further test.
    View scaled = caller;
    if (software) {
        Bitmap* source = a.bitmap ? a.bitmap : a.palette_bitmap;
        if (!source) return 0;
        Bitmap* into = cache_for(!a.bitmap, a.target_width, a.target_height);
        if (!into) return 0;
        // The whole source is scaled, not the blit rectangle. A 320x200 source with target 640x400
        // fills the cached bitmap, and the new view is 640x400 at 0, 0. Its target size is 0 so
        // that nobody scales it a second time.
        const int rc = a.bitmap ? image_scale(a.bitmap, nullptr, nullptr, nullptr, 0, 0, into, nullptr, source->width,
                                              source->height, a.target_width, a.target_height, d->smooth_scale, d,
                                              nullptr, nullptr, nullptr, nullptr)
                                : image_scale(nullptr, nullptr, nullptr, a.palette_bitmap, 0, 0, nullptr, into,
                                              source->width, source->height, a.target_width, a.target_height,
                                              d->smooth_scale, d, nullptr, nullptr, nullptr, nullptr);
        if (rc != 0) return 0;
        scaled = View{a.bitmap ? into : nullptr, a.bitmap ? nullptr : into, 0, 0, 0, 0, a.target_width,
                      a.target_height, 0, 0, a.flags | DBLIT_AT_DISPLAY_SIZE};
        if (adapter_unscaled) caller.flags |= DBLIT_AT_DISPLAY_SIZE;
    }
    const View& backend_view = (software && !adapter_unscaled) ? scaled : caller;

    int result = 0;
    if (adapter_draws(d)) {
        Bitmap* src = backend_view.bitmap;
        Bitmap* pal = backend_view.palette_bitmap;
        Bitmap* temp_rgb = nullptr;
        Bitmap* temp_mask = nullptr;
        View v = backend_view;
        // For an adapter without palette support the rectangle is converted to RGB, with a mask
        // alongside. The temporary bitmap holds just that rectangle, so the source offset returns
        // to 0. A failure leaves before any hook is told.
        if (pal && !(aflags() & DADAPTER_PALETTE_BLITS)) {
            result = image_remap(pal, v.sx, v.sy, v.w, v.h, a.pen, 1, a.palette, &temp_rgb, &temp_mask, nullptr);
            if (result != 0) return result;
            src = temp_rgb;
            pal = nullptr;
            v.sx = v.sy = 0;
        }
        BlitParams p{};
        p.source_x = v.sx;
        p.source_y = v.sy;
        p.dest_x = v.dx;
        p.dest_y = v.dy;
        p.width = v.w;
        p.height = v.h;
        p.target_width = v.tw;
        p.target_height = v.th;
        p.smooth_scale = d->smooth_scale;
        // The mask made by the conversion takes precedence over the caller's.
        p.mask = temp_mask ? temp_mask->store : a.mask ? a.mask->store : nullptr;
        p.alpha = a.alpha ? a.alpha->store : nullptr;
        // Lives outside the block below because p.matrix points at it until the adapter call; the
        // pointer is set only when a transform is given.
        double matrix[4]{};
        p.opacity = -1;
        if (a.options) {
            if (a.options->transform) {
                std::copy(a.options->transform, a.options->transform + 4, matrix);
                p.matrix = matrix;
                p.anchor_x = a.options->anchor_x;
                p.anchor_y = a.options->anchor_y;
            }
            p.opacity = a.options->opacity;
        }
        if (aflags() & DADAPTER_PALETTE_BLITS) {
            p.palette = pal ? a.palette : nullptr;
            p.pen = pal ? a.pen : 0;
        }
        uint32_t bf = 0;
        Bitmap* from = src ? src : pal;
        // Bit 0x01 marks a video bitmap, 0x20 a blit at display size and 0x40 a palette source.
        if (from && bitmap_get_attr(from, BMATTR_VIDEO)) bf |= 0x01;
        if (v.flags & DBLIT_AT_DISPLAY_SIZE) bf |= 0x20;
        if (pal) bf |= 0x40;
        call<AdapterBltBitMapFn>(&PluginInfo::BltBitMap, from ? from->store : nullptr, d->adapter_handle, &p, bf,
                          static_cast<void*>(nullptr));
        // Both are null unless the conversion above made them; the source and the cached bitmap
        // are not freed here.
        bitmap_free(temp_rgb);
        plane_free(temp_mask);
    } else if (!adapter() && !d->hw_double_buffer) {
        // The platform gets neither mask, alpha nor options, just the view and the palette. A
        // display with a hardware double buffer skips this drawing too, yet its hooks are still
        // told.
        const View& v = backend_view;
        platform_blit(d, v.bitmap, v.palette_bitmap, a.palette, v.sx, v.sy, v.dx, v.dy, v.w, v.h, v.tw, v.th, v.flags);
    }

    if (!hooks) return result;
    begin_pass(d);
    while (DisplayHook* h = next_hook(d)) {
        const View& v = h->wants_unscaled ? caller : scaled;
        Bitmap* src = v.bitmap;
        Bitmap* pal = v.palette_bitmap;
        Bitmap* temp = nullptr;
        int32_t sx = v.sx, sy = v.sy;
        // Hooks without no_remap get an RGB copy of the rectangle, made anew for each of them. If
        // that fails the pass ends, and later hooks don't hear this blit.
        if (pal && !h->no_remap) {
            if (image_remap(pal, sx, sy, v.w, v.h, -1, 0, a.palette, &temp, nullptr, nullptr) != 0) break;
            src = temp;
            pal = nullptr;
            sx = sy = 0;
        }
        // Filled on the stack, with pixels that stay locked only during the callback; a hook that
        // needs them later has to copy them.
        HookBlitInfo info{};
        BitmapLock lock{};
        void* plock = nullptr;
        Bitmap* from = src ? src : pal;
        if (!from) {
            bitmap_free(temp);
            continue;
        }
        bool ok = true;
        // The kind tells a hook how to read pixels: 1 locked RGB data, 2 the same from a video
        // bitmap that isn't lost, 3 the adapter's own bitmap object, 4 palette indices. For kind 3
        // nothing is locked, and row length and pixel format stay 0.
        if (aflags() & DADAPTER_OWNS_BITMAPS) {
            info.pixels = from->store;
            info.kind = 3;
        } else if (pal) {
            uint8_t* px = nullptr;
            int32_t bpr = 0;
            plock = bitmap_lock_pixels(pal, &px, &bpr, 0);
            ok = plock != nullptr;
            info.pixels = px;
            info.row_length = bpr;
            info.kind = 4;
            info.pixel_format = 14;
        } else {
            ok = bitmap_lock(src, LOCK_READ_ONLY, &lock) != 0;
            info.pixels = lock.pixels;
            info.kind = 1;
            info.row_length = lock.row_length;
            info.pixel_format = int32_t(lock.pixel_format);
            if (bitmap_get_attr(src, BMATTR_VIDEO) && !bitmap_get_attr(src, BMATTR_LOST_VIDEO)) info.kind = 2;
        }
        if (!ok) {
            bitmap_free(temp);
            break;
        }
        info.width = from->width;
        info.height = from->height;
        info.source_x = sx;
        info.source_y = sy;
        info.dest_x = v.dx;
        info.dest_y = v.dy;
        info.blit_width = v.w;
        info.blit_height = v.h;
        info.palette = a.palette;
        call_hook(h, HOOKMSG_BLIT, &info);
        // The locked bitmap may be the temporary copy, so unlocking has to come before the free.
        // The RGB lock stays zeroed on the other two paths, hence the test of its handle.
        if (plock) bitmap_unlock_pixels(plock);
        if (lock.handle) bitmap_unlock(&lock);
        bitmap_free(temp);
    }
    return result;
}

void display_rect_fill(DisplayPort* d, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour,
                       uint32_t flags)
{
    if (!d) return;
    backend_show_pending(d);
    if (adapter()) {
        // With an adapter that may not draw now, the fill reaches no window, but the hooks below
        // still hear it.
        if (adapter_draws(d))
            call<AdapterRectFillFn>(&PluginInfo::RectFill, d->adapter_handle, x, y, width, height, color_to_adapter(colour, 0),
                             0u, static_cast<TagItem*>(nullptr));
    } else if (!d->hw_double_buffer && d->os) {
        (void)flags;
        os_display_fill_rect(d->os, x, y + screen_bar_height(d->os), width, height, colour);
    }
    // Order of the data: position, size, converted colour. The array lives only until the
    // notification returns.
    int32_t data[5] = {x, y, width, height, int32_t(hook_colour(d, colour))};
    display_hooks_notify(d, HOOKMSG_RECTFILL, data);
}

void display_write_pixel(DisplayPort* d, int32_t x, int32_t y, uint32_t colour)
{
    if (!d) return;
    backend_show_pending(d);
    if (adapter()) {
        if (adapter_draws(d))
            call<AdapterWritePixelFn>(&PluginInfo::WritePixel, d->adapter_handle, x, y, color_to_adapter(colour, 0), 0u,
                               static_cast<TagItem*>(nullptr));
    } else if (!d->hw_double_buffer && d->os) {
        os_display_plot(d->os, x, y + screen_bar_height(d->os), colour);
    }
    // Hooks get y without the menu bar, though the platform pixel was set below it.
    int32_t data[3] = {x, y, int32_t(hook_colour(d, colour))};
    display_hooks_notify(d, HOOKMSG_PIXEL, data);
}

void display_draw_line(DisplayPort* d, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour)
{
    if (!d) return;
    backend_show_pending(d);
    if (adapter()) {
        if (adapter_draws(d))
            call<AdapterLineFn>(&PluginInfo::Line, d->adapter_handle, x1, y1, x2, y2, color_to_adapter(colour, 0), 0u,
                         static_cast<TagItem*>(nullptr));
    } else if (!d->hw_double_buffer && d->os) {
        // Both ends move down by the same bar height, read once, so the line keeps its slope.
        const int32_t bar = screen_bar_height(d->os);
        os_display_line(d->os, x1, y1 + bar, x2, y2 + bar, colour);
    }
    int32_t data[5] = {x1, y1, x2, y2, int32_t(hook_colour(d, colour))};
    display_hooks_notify(d, HOOKMSG_LINE, data);
}

int display_cls(DisplayPort* d, uint32_t colour)
{
    if (!d || !adapter()) return 0;
    // Drops the top byte for hardware double buffers: 0xFF102030 becomes 0x102030. Unlike the
    // drawing calls, a clear sends no hook message and does nothing without an adapter.
    if (d->hw_double_buffer) colour &= 0xFFFFFF;
    return call<ClsFn>(&PluginInfo::Cls, d->adapter_handle, colour, static_cast<TagItem*>(nullptr));
}

MonitorRect* display_get_monitors(DisplayPort* d)
{
    // The nodes come from sys_alloc and belong to the caller. A null result covers both an error
    // and an empty list.
    MonitorRect* head = nullptr;
    // Points at the link the next node goes into, first head and then the last node's next, so
    // monitors keep their reported order.
    MonitorRect** tail = &head;
    auto append = [&](int32_t x, int32_t y, int32_t w, int32_t h) {
        auto* m = static_cast<MonitorRect*>(sys_alloc(sizeof(MonitorRect), 1));
        if (!m) return false;
        *m = MonitorRect{nullptr, x, y, w, h};
        *tail = m;
        tail = &m->next;
        return true;
    };
    // Leaves head null, which makes the adapter path return null after a failed allocation.
    auto free_all = [&] {
        while (head) {
            MonitorRect* n = head->next;
            sys_free(head);
            head = n;
        }
    };
    if (aflags() & DADAPTER_MONITORS) {
        void* array = nullptr;
        const int rc = call<GetMonitorInfoFn>(&PluginInfo::GetMonitorInfo, 0, d ? d->monitor : 0, &array,
                                              static_cast<TagItem*>(nullptr));
        if (rc != 0 || !array) return nullptr;
        // Four values per monitor, ended by an entry with zero width or height: 0, 0, 1920, 1080,
        // 1920, 0, 1280, 1024, 0, 0, 0, 0 yields two nodes.
        for (const int32_t* e = static_cast<const int32_t*>(array); e[2] != 0 && e[3] != 0; e += 4)
            if (!append(e[0], e[1], e[2], e[3])) {
                free_all();
                break;
            }
        // Reached after a failed append as well, since the array belongs to the adapter and has to
        // go back to it.
        call<FreeMonitorInfoFn>(&PluginInfo::FreeMonitorInfo, 0, array);
        return head;
    }
    OsRect rects[16];
    // The limit keeps the loop inside the array even if the platform reports more than 16
    // monitors.
    const int n = std::min(os_monitors(rects, 16), 16);
    for (int i = 0; i < n; ++i)
        if (!append(rects[i].x, rects[i].y, rects[i].width, rects[i].height)) {
            free_all();
            return nullptr;
        }
    return head;
}

// Sorts by width, then height. From 800x600, 640x480, 640x400 the first round moves 800x600 to the
// end, and the second swaps the other two into 640x400, 640x480, 800x600. Counts of 0 and 1 leave
// the array untouched.
void display_modes_sort(DisplayModeRecord* modes, int32_t count) {
    // a bubble sort: equal entries keep their order
    for (int32_t end = count - 1; end > 0; --end) {
        bool swapped = false;
        for (int32_t i = 0; i < end; ++i) {
            const DisplayModeRecord& a = modes[i];
            const DisplayModeRecord& b = modes[i + 1];
            if (a.width > b.width || (a.width == b.width && a.height > b.height)) {
                const DisplayModeRecord t = modes[i];
                modes[i] = modes[i + 1];
                modes[i + 1] = t;
                swapped = true;
            }
        }
        // A round without a swap proves the order, so a sorted list costs one round.
        if (!swapped) break;
    }
}

int display_get_modes(DisplayPort* d, DisplayModeRecord** modes, int32_t* count)
{
    *modes = nullptr;
    *count = 0;
    DisplayModeRecord* out = nullptr;
    int32_t n = 0;
    if (aflags() & DADAPTER_MONITORS) {
        void* array = nullptr;
        const int rc = call<GetMonitorInfoFn>(&PluginInfo::GetMonitorInfo, 1, d ? d->monitor : 0, &array,
                                              static_cast<TagItem*>(nullptr));
        if (rc != 0) return rc;
        if (!array) return ERR_NODISPMODES;
        // Entries have three values, of which the first two are width and height; a zero in either
        // ends the list. For 640, 480, p, 800, 600, q, 0, 0 the count is 2.
        const int32_t* e = static_cast<const int32_t*>(array);
        while (e[3 * n] != 0 && e[3 * n + 1] != 0) ++n;
        // An empty list and a failed allocation both leave out null, and both are reported as
        // ERR_NODISPMODES once the adapter has its array back.
        if (n) out = static_cast<DisplayModeRecord*>(sys_alloc(sizeof(DisplayModeRecord) * size_t(n), 1));
        if (out)
            for (int32_t i = 0; i < n; ++i) out[i].width = e[3 * i], out[i].height = e[3 * i + 1];
        call<FreeMonitorInfoFn>(&PluginInfo::FreeMonitorInfo, 1, array);
        if (!out) return ERR_NODISPMODES;
    } else {
        const int monitor = d ? (d->os ? os_display_monitor(d->os) : d->monitor) : 0;
        // The first call only asks for the number of modes; the second fills the list and may
        // lower the count. On success the resulting array belongs to the caller.
        const int total = os_monitor_modes(monitor, nullptr, 0);
        if (total <= 0) return ERR_NODISPMODES;
        OsMode* list = static_cast<OsMode*>(sys_alloc(sizeof(OsMode) * size_t(total), 0));
        out = static_cast<DisplayModeRecord*>(sys_alloc(sizeof(DisplayModeRecord) * size_t(total), 1));
        if (!list || !out) {
            sys_free(list);
            sys_free(out);
            return ERR_MEM;
        }
        n = os_monitor_modes(monitor, list, total);
        for (int32_t i = 0; i < n; ++i) out[i].width = list[i].width, out[i].height = list[i].height;
        sys_free(list);
    }
    display_modes_sort(out, n);
    *modes = out;
    *count = n;
    return 0;
}

int display_grab_bitmap(DisplayPort* d, int32_t x, int32_t y, int32_t width, int32_t height, int from_screen,
                        void* reserved, Bitmap** out)
{
    (void)reserved;
    *out = nullptr;
    // The product is formed in 64 bits so that it can't overflow before the test. The limit is
    // 268435456 pixels, which 16384x16384 just meets.
    if (!d || width <= 0 || height <= 0 || int64_t(width) * height > (int64_t(1) << 28)) return ERR_GRABSCREEN;
    // An adapter that can grab serves both cases, so from_screen has no effect on this path.
    if (aflags() & DADAPTER_GRAB) {
        uint32_t* px = call<GrabPixelsFn>(&PluginInfo::GrabScreenPixels, d->adapter_handle, x, y, width, height, 0u,
                                         static_cast<TagItem*>(nullptr));
        if (!px) return ERR_GRABSCREEN;
        Bitmap* no_alpha = nullptr;  // the builder always hands an alpha plane back (none here)
        const int rc = create_bitmap_from_argb(px, -1, width, height, width, 0, 0, nullptr, out, nullptr, &no_alpha);
        // The pixels go back to the adapter whether or not the bitmap could be built.
        call<FreeGrabPixelsFn>(&PluginInfo::FreeGrabScreenPixels, px);
        return rc;
    }
    // The screen only where the window system lets it be read; else the window's own pixels.
    if (!from_screen && !d->os) return ERR_GRABSCREEN;
    // Sent first so that the grabbed pixels include what the display had still collected.
    backend_show_pending(d);
    // The grabbed pixels become the bitmap's store.
    uint32_t* px = bitmap_pixels_alloc(width, height, 0);
    if (!px) return ERR_MEM;
    int rc = from_screen ? os_desktop_grab(x, y, width, height, px) : screen_read_pixels(d->os, x, y, width, height, px);
    Bitmap* no_alpha = nullptr;
    // The builder takes over the pixel buffer, so it is freed here only when reading failed and
    // the builder never saw it.
    if (rc == 0) rc = create_bitmap_taking_argb(px, -1, width, height, 0, out, nullptr, &no_alpha);
    else sys_free(px);
    // Success without a bitmap would leave the caller with a null result, so it is turned into an
    // error.
    if (rc == 0 && !*out) rc = ERR_GRABSCREEN;
    return rc;
}

void display_backend_free()
{
    bitmap_free(g_cache.rgb);
    plane_free(g_cache.palette);
    // Clearing the slots lets a second call free nothing twice and a later scaled blit allocate
    // afresh.
    g_cache = ScaleCache{};
    os_display_quit();
}
