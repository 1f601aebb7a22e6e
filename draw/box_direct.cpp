// Direct box drawing (see box_direct.h).
#include "draw/box_direct.h"

#include <algorithm>

#include "display/clip_region.h"
#include "display/display.h"
#include "display/draw_options.h"
#include "display/output_select.h"
#include "draw/shape_render.h"
#include "graphics/bitmap_prims.h"
#include "graphics/blit_core.h"
#include "graphics/image_effects.h"
#include "pictures/bgpic.h"
#include "pictures/overlay.h"

namespace {

uint64_t g_box_direct_drawn = 0;

struct BoxDirectRect {
    int64_t x0, y0, x1, y1;  // x1, y1 exclusive
    bool empty() const { return x1 <= x0 || y1 <= y0; }
};

// Whether the job is a box the direct path can draw at all (whatever the output).
bool box_direct_plain(const ShapeJob& j) {
    if (j.kind != 14) return false;
    if (j.corners[0] || j.corners[1] || j.corners[2] || j.corners[3]) return false;
    if (j.matrix[0] != 1.0 || j.matrix[1] != 0.0 || j.matrix[2] != 0.0 || j.matrix[3] != 1.0) return false;
    const DrawState& s = j.style;
    if ((s.form_style & FORM_SHADOW) && s.shadow_size > 0) return false;
    if ((s.form_style & FORM_BORDER) && s.border_size > 0 && s.fill_style != FILLNONE) return false;
    if (s.fill_style == FILLCOLOR) return true;
    return s.fill_style == FILLNONE && s.line_width <= 1;
}

// Fills one rectangle (already inside the bitmap) with the colour at the level.
void box_direct_fill(Bitmap* bitmap, const BoxDirectRect& r, uint32_t colour, int32_t level) {
    if (r.empty()) return;
    const int32_t x = int32_t(r.x0), y = int32_t(r.y0), w = int32_t(r.x1 - r.x0), h = int32_t(r.y1 - r.y0);
    if (level >= 255)
        bitmap_fill_rect(bitmap, x, y, w, h, colour & 0xFFFFFF);
    else
        image_fill_rect_blend(bitmap, x, y, w, h, colour & 0xFFFFFF, level);
}

BoxDirectRect box_direct_cut(const BoxDirectRect& a, const BoxDirectRect& area) {
    return {std::max(a.x0, area.x0), std::max(a.y0, area.y0), std::min(a.x1, area.x1), std::min(a.y1, area.y1)};
}

// Draws the box (filled, or its four one-pixel edges, each pixel once) into the bitmap,
// cut to the area.
void box_direct_draw(Bitmap* bitmap, const BoxDirectRect& box, const BoxDirectRect& area, bool filled,
                     uint32_t colour, int32_t level) {
    if (filled || box.x1 - box.x0 <= 2 || box.y1 - box.y0 <= 2) {
        box_direct_fill(bitmap, box_direct_cut(box, area), colour, level);
        return;
    }
    const BoxDirectRect edges[4] = {
        {box.x0, box.y0, box.x1, box.y0 + 1},          // top
        {box.x0, box.y1 - 1, box.x1, box.y1},          // bottom
        {box.x0, box.y0 + 1, box.x0 + 1, box.y1 - 1},  // left, between the two
        {box.x1 - 1, box.y0 + 1, box.x1, box.y1 - 1},  // right
    };
    for (const BoxDirectRect& e : edges) box_direct_fill(bitmap, box_direct_cut(e, area), colour, level);
}

}  // namespace

uint64_t draw_box_direct_count() { return g_box_direct_drawn; }

int draw_box_direct(VMState* vm, const ShapeJob& job, const DrawTarget& out, const DrawAttrs* attrs) {
    if (!box_direct_plain(job)) return BOX_DIRECT_DECLINED;
    if (attrs && (attrs->has_effects || attrs->transparency || attrs->name[0])) return BOX_DIRECT_DECLINED;
    if (out.hardware || out.palette_image || out.palette || out.mask || out.alpha) return BOX_DIRECT_DECLINED;
    // Palette pictures are drawn into with pens or remapped colours by the image route.
    if (out.picture && out.picture->palette) return BOX_DIRECT_DECLINED;
    Display* d = out.display;
    if (!d || d->layers_on || d->hw_double_buffer) return BOX_DIRECT_DECLINED;
    const ClipRegion* clip = clip_region_active();
    if (clip && clip->mask) return BOX_DIRECT_DECLINED;

    // Where the pixels go: the display's back buffer (then shown) or a selected image.
    Bitmap* bitmap = nullptr;
    bool to_window = false;
    int32_t area_w = out.width, area_h = out.height;
    if (out.kind == OUTPUT_DISPLAY && !out.double_buffered) {
        if (d->auto_scale || (d->layer_scale && (d->x_factor != 1.0 || d->y_factor != 1.0))) return BOX_DIRECT_DECLINED;
        bitmap = d->background;
        to_window = true;
        area_w = d->picture_width;
        area_h = d->picture_height;
    } else if (out.kind == OUTPUT_BRUSH && out.mode == 0) {
        bitmap = out.bitmap;
    }
    if (!bitmap) return BOX_DIRECT_DECLINED;
    area_w = std::min(area_w, bitmap->width);
    area_h = std::min(area_h, bitmap->height);

    BoxDirectRect area{0, 0, area_w, area_h};
    if (clip) area = box_direct_cut(area, {clip->x, clip->y, int64_t(clip->x) + clip->width, int64_t(clip->y) + clip->height});
    const BoxDirectRect box{job.x, job.y, int64_t(job.x) + job.width, int64_t(job.y) + job.height};
    const BoxDirectRect seen = box_direct_cut(box, area);
    if (seen.empty()) {
        ++g_box_direct_drawn;
        return BOX_DIRECT_DRAWN;
    }
    const int32_t sx = int32_t(seen.x0), sy = int32_t(seen.y0);
    const int32_t sw = int32_t(seen.x1 - seen.x0), sh = int32_t(seen.y1 - seen.y0);
    // Sprites and other overlays are kept above the picture by the image route.
    if (to_window && out.picture && bgpic_overlay_hit(out.picture, sx, sy, sw, sh)) return BOX_DIRECT_DECLINED;

    const int32_t level = 255 - int32_t(job.colour >> 24);
    if (level > 0)
        box_direct_draw(bitmap, box, area, job.style.fill_style != FILLNONE, job.colour, level);
    ++g_box_direct_drawn;
    if (to_window && g_blit_core_hooks.to_display)
        g_blit_core_hooks.to_display(bitmap, sx, sy, static_cast<DisplayPort*>(d), sx, sy, sw, sh, nullptr, nullptr,
                                     TODISPLAY_WHOLE_BUFFER);
    output_drawn_on(d, sx, sy, sw, sh);
    (void)vm;
    return BOX_DIRECT_DRAWN;
}
