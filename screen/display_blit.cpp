// Showing display buffers in their windows, the frame-rate limit wait, and the blit
// core's view of the displays (see display_blit.h).
#include "screen/display_blit.h"

#include <algorithm>

#include "graphics/bitmap.h"
#include "graphics/blit_core.h"
#include "platform/os.h"
#include "platform/os_display.h"

DisplayBlitHooks g_display_blit_hooks;
DisplayRecordHooks g_display_record_hooks;
int32_t g_display_fps_limit = 60;
int32_t g_display_scale_refresh = 2;

namespace {

uint64_t now_us()
{
    TimeValue t{};
    os_get_time(&t);
    // The seconds are widened before the multiplication, since the product passes 32 bits after
    // about 4294 seconds.
    return uint64_t(t.seconds) * 1000000 + t.microseconds;
}

int core_current(BlitDisplayView* out)
{
    DisplayPort* d = g_display_blit_hooks.current ? g_display_blit_hooks.current() : nullptr;
    // Returning 0 leaves the view unfilled, which also covers the time before the display layer
    // has set its hooks.
    if (!d || !g_display_blit_hooks.view) return 0;
    return g_display_blit_hooks.view(d, out);
}

void core_compose(void* display, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t flags)
{
    // The cast adjusts nothing, so the untyped pointer must have been made from a DisplayPort
    // pointer.
    if (g_display_blit_hooks.compose_rect)
        g_display_blit_hooks.compose_rect(static_cast<DisplayPort*>(display), x, y, w, h, flags);
}

void core_to_display(Bitmap* source, int32_t sx, int32_t sy, void* display, int32_t dx, int32_t dy, int32_t w,
                     int32_t h, Bitmap* palette_source, const uint32_t* palette, uint32_t flags)
{
    blit_to_display(source, sx, sy, static_cast<DisplayPort*>(display), dx, dy, w, h, palette_source, palette, flags);
}

// Under hardware double buffering the whole blit goes to the backend; with no clipping
// the mask argument carries the draw options.
int core_backend_blit(void* display, const BlitRequest& r)
{
    DisplayBlitArgs a;
    a.bitmap = r.source;
    a.sx = r.sx;
    a.sy = r.sy;
    a.dx = r.dx;
    a.dy = r.dy;
    a.width = r.width;
    a.height = r.height;
    a.mask = (r.flags & BLIT_NO_CLIPPING) ? nullptr : r.mask;
    a.alpha = r.alpha;
    a.palette_bitmap = r.source_palette_bitmap;
    a.palette = r.source_palette;
    a.pen = r.source_pen;
    a.options = (r.flags & BLIT_NO_CLIPPING) ? static_cast<const HwDrawOptions*>(r.draw_options) : nullptr;
    // The request's flags are not carried over: a.flags and the target size stay 0, so the blit
    // goes unscaled and with no DBLIT_ option.
    return display_blit_bitmap(static_cast<DisplayPort*>(display), a);
}

void notify_recorder(DisplayPort* display, uint32_t flags)
{
    // Either of the two bits alone keeps the recorder from hearing of the blit.
    if (g_display_record_hooks.presented && !(flags & (TODISPLAY_NO_RECORDING | TODISPLAY_NO_RECORDING2)))
        g_display_record_hooks.presented(display);
}

}  // namespace

void blit_to_display(Bitmap* source, int32_t sx, int32_t sy, DisplayPort* display, int32_t dx, int32_t dy,
                     int32_t width, int32_t height, Bitmap* palette_source, const uint32_t* palette, uint32_t flags)
{
    if (!display) return;
    // A blit made during a batch is dropped, not queued; its pixels reach the window only when the
    // buffer is shown again.
    if (!(flags & TODISPLAY_IGNORE_BATCH) && display->refresh_batching) return;
    DisplayBlitArgs a;
    a.bitmap = source;
    a.palette_bitmap = source ? nullptr : palette_source;
    a.palette = palette;
    const Bitmap* whole = source ? source : palette_source;
    // A buffer at another size than the scale size is stretched to it; one at the scale
    // size in a window with borders around it (kept proportions) is placed between them.
    const bool scaled = whole && display->scale_width && display->scale_height &&
                        (display->scale_width != whole->width || display->scale_height != whole->height ||
                         display->scale_width != display->width || display->scale_height != display->height);
    // A 640 x 480 buffer with scale size 1280 x 960 is stretched. A 1280 x 960 buffer at that
    // scale size takes this path only if the window differs, say 1920 x 960. A source not marked
    // as a whole buffer is never stretched, because its size says nothing about the display's
    // scale.
    if ((flags & TODISPLAY_BUFFER) && scaled) {
        a.target_width = display->scale_width;
        a.target_height = display->scale_height;
        // The TODISPLAY_ bits travel in the same word as the DBLIT_ bits; their values do not
        // overlap, and a new flag of either set must keep it so.
        a.flags = flags | DBLIT_SCALED_BORDERS;
        if (g_display_scale_refresh) {
            a.sx = sx, a.sy = sy, a.dx = dx, a.dy = dy, a.width = width, a.height = height;
        } else {
            // The source and target positions stay 0, so the full buffer is redrawn whatever
            // rectangle was given.
            a.width = whole->width;
            a.height = whole->height;
        }
        display_blit_bitmap(display, a);
        notify_recorder(display, flags);
        return;
    }
    a.sx = sx, a.sy = sy, a.dx = dx, a.dy = dy, a.width = width, a.height = height;
    a.flags = flags;
    display_blit_bitmap(display, a);
    notify_recorder(display, flags);
}

void refresh_rect(VMState*, int32_t sx, int32_t sy, DisplayPort* display, int32_t dx, int32_t dy, int32_t width,
                  int32_t height)
{
    BlitDisplayView view;
    if (!display || !g_display_blit_hooks.view || !g_display_blit_hooks.view(display, &view)) return;
    // Cutting the left edge moves the source along: dx -10, sx 5, width 100 become dx 0, sx 15,
    // width 90.
    if (dx < 0) sx -= dx, width += dx, dx = 0;
    if (dy < 0) sy -= dy, height += dy, dy = 0;
    // The subtraction is done in 64 bits so that it cannot overflow. With a picture 640 wide and
    // dx 600, a width of 100 becomes 40; a dx beyond the picture gives a negative width, which the
    // test below rejects.
    width = std::min<int64_t>(width, int64_t(view.picture_width) - dx);
    height = std::min<int64_t>(height, int64_t(view.picture_height) - dy);
    if (width <= 0 || height <= 0 || sx < 0 || sy < 0) return;
    // Where sprites or video areas stand the rectangle is composed with them on top and
    // the composition buffer is shown; elsewhere the background buffer is what the
    // window shows.
    Bitmap* rgb = view.background_rgb;
    Bitmap* pal = view.background_palette;
    if (g_blit_core_hooks.overlay_hit && g_display_blit_hooks.compose_rect &&
        g_blit_core_hooks.overlay_hit(display, sx, sy, width, height)) {
        // Overlays are tested and composed at the source position, since the buffers are addressed
        // by sx, sy and not by the place in the window.
        g_display_blit_hooks.compose_rect(display, sx, sy, width, height, 0);
        // The composition buffer may only now exist.
        if (!g_display_blit_hooks.view(display, &view)) return;
        // With no composition buffer even now, the background buffer picked above is shown.
        if (view.composition_rgb || view.composition_palette) {
            rgb = view.composition_rgb;
            pal = view.composition_palette;
        }
    }
    blit_to_display(rgb, sx, sy, display, dx, dy, width, height, rgb ? nullptr : pal, view.picture_palette,
                    TODISPLAY_BUFFER);
}

void display_fps_limit_wait(VMState*, DisplayPort* display)
{
    if (!display) return;
    // A limit of zero or less counts as 60, which also keeps the division below from dividing by
    // zero.
    const int32_t limit = g_display_fps_limit > 0 ? g_display_fps_limit : 60;
    const uint64_t frame = 1000000 / uint64_t(limit);
    const uint64_t now = now_us();
    // If the clock was set back, the unsigned difference would wrap, so that call does not wait.
    if (now >= display->last_refresh_us) {
        const uint64_t passed = now - display->last_refresh_us;
        // At 60 frames a second a frame is 16666 microseconds; with 10000 passed, the remaining
        // 6666 become a sleep of 6 ms, the fraction being dropped.
        if (passed < 1000000 && passed < frame) os_sleep(uint32_t((frame - passed) / 1000));
    }
    // The clock is read again after the sleep, so the next frame is measured from the end of this
    // wait.
    display->last_refresh_us = now_us();
}

int64_t display_bitmap_query(void* object, int attribute)
{
    auto* display = static_cast<DisplayPort*>(object);
    int32_t x = 0, y = 0;
    switch (attribute) {
    case 1: return screen_depth();
    case 2:
    case 3:
        // A display without a platform window answers 0. Only these two attributes use the object,
        // so it may be null for the others.
        if (!display || !display->os || !os_pointer_position(display->os, &x, &y)) return 0;
        return attribute == 2 ? x : y;
    case 7:
    case 8:
        os_pointer_system_size(&x, &y);
        return attribute == 7 ? x : y;
    default: return 0;
    }
}

void display_blit_install()
{
    // The functions set here look up g_display_blit_hooks at each call, so this may run before the
    // display layer fills it. The overlay_hit hook is not set here, which is why refresh_rect
    // tests it first.
    g_blit_core_hooks.current_display = core_current;
    g_blit_core_hooks.compose_rect = core_compose;
    g_blit_core_hooks.to_display = core_to_display;
    g_blit_core_hooks.backend_blit = core_backend_blit;
}
