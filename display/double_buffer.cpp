// Double buffering and Flip (see double_buffer.h).
#include "display/double_buffer.h"

#include <algorithm>
#include <vector>

#include "base/error_codes.h"
#include "core/memory.h"
#include "core/tag_item.h"
#include "pictures/bgpic.h"
#include "display/dirty_rects.h"
#include "display/display.h"
#include "screen/display_blit.h"
#include "display/output_select.h"
#include "graphics/bitmap.h"
#include "graphics/bitmap_prims.h"
#include "plugins/plugin_adapter.h"
#include "platform/os_display.h"
#include "screen/window_dispatch.h"
#include "runtime/object_types.h"

namespace {

// The platform scales a presented picture itself (os_display_blit with a target size),
// so the drawing buffer of a scaled display is handed over unscaled.
constexpr bool kPlatformScales = true;

// Adapter flags and features asked here.
constexpr uint32_t kAdapterHwDoubleBuffer = 0x40;  // flags word
constexpr uint32_t kCapsHwDoubleBuffer = 0x100;
constexpr uint32_t kCapsHwBrushes = 0x08;

// The member pointer picks which adapter entry is called, so the begin, end and flip calls share
// this one path.
int call_adapter(GxpEntry PluginInfo::*member, void* handle, TagItem* tags) {
    return screen_adapter_handle_call(member, handle, tags);
}

bool display_scales(const Display* d) { return d->auto_scale && d->scale_width > 0 && d->scale_height > 0; }
// False as long as kPlatformScales is true. Buffer sizes that depend on it are then the picture's
// own size, not the scale size.
bool software_scaling(const Display* d) { return display_scales(d) && !g_active_display_adapter && !kPlatformScales; }

// The shown picture's working size (the display's picture size without a picture).
void dbuf_picture_size(const Display* d, int32_t* w, int32_t* h) {
    *w = d->picture ? d->picture->working_width : d->picture_width;
    *h = d->picture ? d->picture->working_height : d->picture_height;
}

// Decides whether buffers hold pens instead of colours: the picture needs both a palette and a
// depth of at most 8.
bool palette_mode(const Display* d) { return d->picture && d->picture->palette && d->picture->depth <= 8; }

// Takes the owner's pointers by address and clears them, so that no freed buffer stays reachable
// through the display's state.
void free_pair(Bitmap** rgb, Bitmap** palette) {
    bitmap_free(*rgb);
    plane_free(*palette);
    *rgb = *palette = nullptr;
}

// A buffer pair member cleared to black: RGB (ERR_BITMAP) or palette (ERR_ALLOCCHUNKY).
int new_buffer(bool palette, int32_t w, int32_t h, Bitmap** rgb, Bitmap** pal) {
    *rgb = *pal = nullptr;
    // On success exactly one of the two outputs is set, and on failure both are null. The rest of
    // the code tells an RGB buffer from a palette one by which pointer is set.
    if (palette) {
        *pal = bitmap_new_palette(w, h, 1);
        return *pal ? 0 : ERR_ALLOCCHUNKY;
    }
    *rgb = bitmap_new(w, h, 0, nullptr);
    if (!*rgb) return ERR_BITMAP;
    bitmap_fill_rect(*rgb, 0, 0, w, h, 0);
    return 0;
}

// Source and destination use the same position, and a copy takes place only between buffers of the
// same kind.
void copy_area(Bitmap* src_rgb, Bitmap* src_pal, Bitmap* dst_rgb, Bitmap* dst_pal, int32_t x, int32_t y, int32_t w,
               int32_t h) {
    if (src_rgb && dst_rgb)
        copy_rect_any(src_rgb, nullptr, x, y, dst_rgb, nullptr, x, y, w, h);
    else if (src_pal && dst_pal)
        copy_rect_any(nullptr, src_pal, x, y, nullptr, dst_pal, x, y, w, h);
}

const uint32_t* shown_palette(const Display* d) { return d->picture ? d->picture->palette : nullptr; }

// Hands one rectangle of a buffer pair to the window.
void present_from(Display* d, Bitmap* rgb, Bitmap* pal, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t flags) {
    // Callers may pass empty strips or a pair without buffers; both are dropped here.
    if (w <= 0 || h <= 0 || (!rgb && !pal)) return;
    // The palette buffer is handed over only when there is no RGB one.
    blit_to_display(rgb, x, y, d, x, y, w, h, rgb ? nullptr : pal, shown_palette(d), flags | TODISPLAY_IGNORE_BATCH);
}

// The merged pending rectangles as {x, y, width, height}, clipped to the area.
std::vector<OsRect> pending_areas(RectList* list, int32_t area_w, int32_t area_h) {
    std::vector<OsRect> out;
    rect_list_merge(list);
    for (int32_t i = 0; i < list->count; ++i) {
        const DirtyRect& r = list->rects[i];
        // Merging leaves absorbed entries in the list with a marker in x1, so they have to be
        // skipped instead of being read as coordinates.
        if (r.x1 == RECT_MERGED) continue;
        int32_t x = r.x1, y = r.y1;
        // Corners are inclusive, hence the added 1: x1 10 and x2 19 give a width of 10. The 64-bit
        // subtraction and the cap keep extreme corners from overflowing.
        int32_t w = int32_t(std::min<int64_t>(int64_t(r.x2) - r.x1 + 1, INT32_MAX));
        int32_t h = int32_t(std::min<int64_t>(int64_t(r.y2) - r.y1 + 1, INT32_MAX));
        clip_rect_to_bounds(0, 0, area_w, area_h, &x, &y, &w, &h);
        if (w > 0 && h > 0) out.push_back(OsRect{x, y, w, h});
    }
    return out;
}

// Shows the presentation buffer: everything, or the given rectangles.
void present(Display* d, bool force, uint32_t flags, const std::vector<OsRect>* areas) {
    DisplayTargetState& t = d->targets;
    // The adapter holds the buffers in this mode, so there is nothing here to show.
    if (d->hw_double_buffer) return;
    BGPic* rec = t.double_buffer_picture;
    int32_t pw = 0, ph = 0;
    dbuf_picture_size(d, &pw, &ph);
    const int32_t rw = rec ? rec->working_width : pw, rh = rec ? rec->working_height : ph;
    const bool scales = display_scales(d);
    // Unscaled, only the part that picture and double buffer have in common is shown, since the
    // two can differ in size.
    const int32_t aw = scales ? d->scale_width : std::min(pw, rw);
    const int32_t ah = scales ? d->scale_height : std::min(ph, rh);
    const bool full = d->pending_rects.whole != 0;
    // Single rectangles are used only for an unscaled display with a list and no whole mark.
    // Scaling always shows everything, because the rectangles are in unscaled coordinates.
    if (force || full || scales || !areas) {
        // A display scaled by the platform or adapter is shown from the drawing buffer, at its
        // unscaled size. double_buffer_flip skips the copy for scaled displays, so the
        // presentation buffer would be out of date.
        if (scales && !software_scaling(d))
            present_from(d, t.draw_rgb, t.draw_palette, 0, 0, rw, rh, flags | TODISPLAY_BUFFER);
        else
            present_from(d, t.present_rgb, t.present_palette, 0, 0, aw, ah, flags);
    } else {
        for (const OsRect& r : *areas) present_from(d, t.present_rgb, t.present_palette, r.x, r.y, r.width, r.height, flags);
    }
    // With an 800 x 600 picture and a 640 x 480 buffer, the right strip is 160 x 600 at x 640 and
    // the lower one 640 x 120 at y 480. The lower strip stops at the buffer's width, so the two do
    // not overlap.
    if (!scales && force && d->background) {
        // The parts of the display outside the double buffer's area.
        if (pw > rw) present_from(d, d->background, nullptr, rw, 0, pw - rw, ph, flags);
        if (ph > rh) present_from(d, d->background, nullptr, 0, rh, std::min(pw, rw), ph - rh, flags);
    }
    if (d->os) screen_flip(d->os);
}

}  // namespace

int double_buffer_active(const Display* d) { return d && (d->targets.double_buffered || d->targets.suspended); }

int adapter_begin_double_buffer(Display* d) {
    if (!g_active_display_adapter) return 0;
    return call_adapter(&PluginInfo::BeginDoubleBuffer, d->adapter_handle, nullptr);
}

int adapter_end_double_buffer(Display* d) {
    if (!g_active_display_adapter) return 0;
    return call_adapter(&PluginInfo::EndDoubleBuffer, d->adapter_handle, nullptr);
}

// The double-buffer record itself stays allocated, and the next double_buffer_begin uses it again.
// Code that goes on using the record must initialise it with new buffers, as double_buffer_resize
// does.
void double_buffer_free_bitmaps(Display* d) {
    DisplayTargetState& t = d->targets;
    free_pair(&t.present_rgb, &t.present_palette);
    free_pair(&t.draw_rgb, &t.draw_palette);
}

// The buffers must exist before this call, because the output's kind, bitmap and palette image are
// read from the drawing pair.
void double_buffer_set_output(Display* d, int hardware, int hardware_capable) {
    DisplayTargetState& t = d->targets;
    OutputTarget& o = d->output;
    // Resets every field first, so nothing of an earlier selection stays in the output.
    o = OutputTarget{};
    o.kind = t.draw_rgb ? OUTPUT_BRUSH : OUTPUT_ALPHA;
    o.bitmap = t.draw_rgb;
    o.palette_image = t.draw_palette;
    o.palette = shown_palette(d);
    o.depth = d->picture ? d->picture->depth : 24;
    t.double_buffered = 1;
    d->hw_double_buffer = hardware;
    t.hw_capable = hardware_capable;
}

int double_buffer_resize(Display* d, int32_t w, int32_t h) {
    DisplayTargetState& t = d->targets;
    // The second test covers hardware double buffering that a selection has suspended.
    if (d->hw_double_buffer || (t.suspended && t.suspended_hw)) return 0;
    if (!double_buffer_active(d) || w <= 0 || h <= 0) return 0;
    BGPic* rec = t.double_buffer_picture;
    const int32_t ow = rec ? rec->working_width : 0, oh = rec ? rec->working_height : 0;
    const int32_t pw = software_scaling(d) ? d->scale_width : w, ph = software_scaling(d) ? d->scale_height : h;
    const Bitmap* shown = t.present_rgb ? t.present_rgb : t.present_palette;
    // The size is unchanged only if the record and the presentation buffer both match. Returning
    // here keeps the pending rectangles as they are.
    if (ow == w && oh == h && shown && shown->width == pw && shown->height == ph) return 0;
    // New buffers of the size with what was drawn and presented kept at their place;
    // the old ones stay when one cannot be made.
    Bitmap *present_rgb = nullptr, *present_pal = nullptr, *draw_rgb = nullptr, *draw_pal = nullptr;
    // Each new buffer keeps the kind of the one it replaces. Both are made before anything is
    // freed, so a failure can return with the display's state untouched.
    if (int e = new_buffer(t.present_palette != nullptr, pw, ph, &present_rgb, &present_pal)) return e;
    if (int e = new_buffer(t.draw_palette != nullptr, w, h, &draw_rgb, &draw_pal)) {
        free_pair(&present_rgb, &present_pal);
        return e;
    }
    if (shown)
        copy_area(t.present_rgb, t.present_palette, present_rgb, present_pal, 0, 0, std::min(shown->width, pw),
                  std::min(shown->height, ph));
    // Only the common area is copied. Growing from 640 x 480 to 800 x 600 keeps 640 x 480 pixels
    // at the top left, and the added area of an RGB buffer stays black.
    copy_area(t.draw_rgb, t.draw_palette, draw_rgb, draw_pal, 0, 0, std::min(ow, w), std::min(oh, h));
    double_buffer_free_bitmaps(d);
    t.present_rgb = present_rgb, t.present_palette = present_pal;
    t.draw_rgb = draw_rgb, t.draw_palette = draw_pal;
    // The record still refers to the drawing buffer just freed, so it is set up again around the
    // new one.
    if (rec) {
        const ObjectId self{0, rec};
        bgpic_init_record(rec, OBJTYPE_BRUSH, nullptr, 0, &self, t.draw_rgb, nullptr, nullptr, t.draw_palette, w, h,
                          rec->depth, 0);
    }
    // A selection made meanwhile keeps the output; its end returns to the new buffers.
    if (t.double_buffered) double_buffer_set_output(d, d->hw_double_buffer, t.hw_capable);
    // The next Flip shows the whole drawing buffer, unflipped drawing included.
    rect_list_mark_whole(&d->pending_rects);
    return 0;
}

int double_buffer_begin(VMState*, Display* d, int hardware) {
    DisplayTargetState& t = d->targets;
    const OutputTarget& o = d->output;
    // Double buffering can start only from the normal output. Each other kind returns an error
    // that names what has to be ended first.
    switch (o.kind) {
    case OUTPUT_BGPIC: return ERR_SELECTBG;
    case OUTPUT_BRUSH:
        // An RGB drawing buffer uses the same output kind as a selected brush, so the flag has to
        // tell them apart.
        if (t.double_buffered) return ERR_ENDDOUBLEBUFFER;
        return t.selected_type == OBJTYPE_ANIM ? ERR_SELECTANIM : ERR_SELECTBRUSH;
    case OUTPUT_MASK: return ERR_SELECTMASK;
    case OUTPUT_ALPHA: return t.double_buffered ? ERR_ENDDOUBLEBUFFER : ERR_SELECTALPHACHANNEL;
    default: break;
    }
    // Layers, refresh batching, sprites and transparency are each refused before any state
    // changes.
    if (d->layers_on || (d->picture && d->picture->layers.first)) return ERR_LAYERSOFF;
    if (d->refresh_batching) return ERR_BEGINREFRESH;
    if (d->picture && d->picture->overlays) return ERR_NOSPRITES;
    if (d->picture && bgpic_has_transparency(d->picture)) return ERR_DBTRANSWIN;

    const bool palette = palette_mode(d);
    const PluginInfo* adapter = g_active_display_adapter;
    // If hardware was asked for but the adapter does not offer it, the call goes on with software
    // buffers instead of failing.
    const bool hw = hardware && adapter &&
                    ((adapter->display_flags & kAdapterHwDoubleBuffer) ||
                     (adapter_query_caps(kCapsHwDoubleBuffer) & kCapsHwDoubleBuffer));
    if (hw) {
        if (palette) return ERR_DBPALETTE;
        if (d->hooks) return ERR_SATELLITE;
        if (!d->adapter_handle) return ERR_CLOSEDDISPLAY;
        // The adapter is asked before the old buffers are freed, so its refusal leaves the display
        // as it was.
        if (int e = adapter_begin_double_buffer(d)) return e;
    }
    double_buffer_free_bitmaps(d);

    int32_t w = 0, h = 0;
    dbuf_picture_size(d, &w, &h);
    int hw_capable = 0;
    if (!hw) {
        const int32_t pw = software_scaling(d) ? d->scale_width : w, ph = software_scaling(d) ? d->scale_height : h;
        if (int e = new_buffer(palette, pw, ph, &t.present_rgb, &t.present_palette)) return e;
        const bool hw_brushes = hardware && adapter && (adapter_query_caps(kCapsHwBrushes) & kCapsHwBrushes);
        const bool recording = display_video_recording();
        // A palette display gets a palette drawing buffer unless hardware brushes are in use and
        // no video is being recorded; then the drawing buffer is RGB.
        if (int e = new_buffer(palette && !(hw_brushes && !recording), w, h, &t.draw_rgb, &t.draw_palette)) {
            double_buffer_free_bitmaps(d);
            return e;
        }
        hw_capable = hardware && hw_brushes && !recording && t.draw_rgb;
    }
    // Allocated once and kept for later calls, so its address stays the same from one double
    // buffering to the next.
    if (!t.double_buffer_picture) {
        t.double_buffer_picture = static_cast<BGPic*>(sys_alloc(sizeof(BGPic), 0));
        if (!t.double_buffer_picture) {
            double_buffer_free_bitmaps(d);
            return ERR_MEM;
        }
    }
    // Rectangles collected before the switch belong to the normal back buffer, so Flip starts with
    // a new list.
    rect_list_free(&d->pending_rects);
    if (int e = rect_list_init(&d->pending_rects, RECT_LIST_STEP)) {
        double_buffer_free_bitmaps(d);
        return e;
    }
    BGPic* rec = t.double_buffer_picture;
    const ObjectId self{0, rec};
    bgpic_init_record(rec, OBJTYPE_BRUSH, nullptr, 0, &self, t.draw_rgb, nullptr, nullptr, t.draw_palette, w, h,
                      d->picture ? d->picture->depth : 24, 1);
    // This is the shown picture's own palette, not a copy, so the picture has to outlive its use
    // here.
    rec->palette = d->picture ? d->picture->palette : nullptr;
    // From here on the record stands in for the picture as the current one; double_buffer_end puts
    // the picture back.
    g_current_bgpic = rec;
    t.double_buffer_option = hardware;
    double_buffer_set_output(d, hw ? 1 : 0, hw ? hardware : hw_capable);
    return 0;
}

int double_buffer_flip(VMState* vm, Display* d, int wait_vblank) {
    DisplayTargetState& t = d->targets;
    if (!t.double_buffered) return ERR_NODOUBLEBUFFER;
    // The adapter's Flip replaces all that follows, and the pending rectangles are neither read
    // nor cleared.
    if (d->hw_double_buffer) {
        if (!g_active_display_adapter) return 0;
        TagItem tags[2]{};
        tags[0].tag = 1;
        tags[0].value = wait_vblank;
        return call_adapter(&PluginInfo::Flip, d->adapter_handle, tags);
    }
    const BGPic* rec = t.double_buffer_picture;
    const int32_t rw = rec->working_width, rh = rec->working_height;
    std::vector<OsRect> areas;
    // The list of areas stays empty in this case, which does no harm because present() shows a
    // scaled display whole.
    if (display_scales(d)) {
        // The platform (or adapter) scales the drawing buffer itself when it is presented.
    } else if (d->pending_rects.whole) {
        copy_area(t.draw_rgb, t.draw_palette, t.present_rgb, t.present_palette, 0, 0, rw, rh);
    } else {
        areas = pending_areas(&d->pending_rects, rw, rh);
        for (const OsRect& r : areas)
            copy_area(t.draw_rgb, t.draw_palette, t.present_rgb, t.present_palette, r.x, r.y, r.width, r.height);
    }
    // Waiting after the copies and directly before presenting keeps the copying time out of the
    // gap between the blank and the new frame.
    if (wait_vblank) display_vwait(vm, d, 1);
    present(d, false, 0, &areas);
    // Cleared only after present(), which still reads the whole mark. The next Flip then starts
    // with what is drawn from now on.
    rect_list_clear(&d->pending_rects);
    return 0;
}

void display_present(Display* d, int force, uint32_t flags) {
    if (!d || !double_buffer_active(d)) return;
    // Without a list of areas present() shows the whole buffer, whatever force says. Force adds
    // the strips of the display outside a smaller buffer. The pending rectangles stay for the next
    // Flip.
    present(d, force != 0, flags, nullptr);
}

int double_buffer_end(VMState* vm, Display* d) {
    DisplayTargetState& t = d->targets;
    // The selection has to go first, as it holds the output that is reset below. If ending it
    // fails, double buffering is left in place.
    if (t.suspended)
        if (int e = output_end_select(vm, d, 0)) return e;
    if (!t.double_buffered) return ERR_NODOUBLEBUFFER;
    if (d->hw_double_buffer) {
        // An adapter error returns before any state changes, so the display still counts as double
        // buffered.
        if (int e = adapter_end_double_buffer(d)) return e;
    } else {
        const BGPic* rec = t.double_buffer_picture;
        const int32_t rw = rec->working_width, rh = rec->working_height;
        // The back buffer takes RGB, so a palette frame is converted through the shown picture's
        // palette on the way. The copy has to come before the buffers are freed.
        if (d->background) {
            if (t.draw_rgb)
                copy_rect_any(t.draw_rgb, nullptr, 0, 0, d->background, nullptr, 0, 0, rw, rh);
            else if (t.draw_palette)
                blit_bitmap_masked(t.draw_palette, 0, 0, d->background, 0, 0, rw, rh, shown_palette(d), -1, nullptr);
        }
        // A scaled display with a composition bitmap gets the frame there as well, so that both
        // bitmaps hold the same last picture.
        if (d->composition && t.draw_rgb && display_scales(d))
            copy_rect_any(t.draw_rgb, nullptr, 0, 0, d->composition, nullptr, 0, 0, rw, rh);
        double_buffer_free_bitmaps(d);
    }
    g_current_bgpic = d->picture;
    // Drawing returns to the back buffer, an RGB bitmap, hence the fixed depth of 24 whatever the
    // picture's depth is.
    d->output = OutputTarget{};
    d->output.bitmap = d->background;
    d->output.depth = 24;
    t.double_buffered = 0;
    t.hw_capable = 0;
    d->hw_double_buffer = 0;
    return 0;
}
