// Direct box drawing (see box_direct.h).
#include "draw/box_direct.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/error_codes.h"
#include "display/clip_region.h"
#include "display/display.h"
#include "display/draw_options.h"
#include "display/output_select.h"
#include "draw/shape_geometry.h"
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

bool draw_box_direct_allowed(const DrawTarget& out, const DrawAttrs* attrs) {
    // A name or a transparency asks for the image route.
    if (attrs && (attrs->transparency || attrs->name[0])) return false;
    if (out.hardware || !out.display || out.display->hw_double_buffer) return false;
    const ClipRegion* clip = clip_region_active();
    return !(clip && clip->mask);
}

int draw_box_direct(VMState* vm, const ShapeJob& job, const DrawTarget& out, const DrawAttrs* attrs) {
    if (!box_direct_plain(job) || !draw_box_direct_allowed(out, attrs)) return BOX_DIRECT_DECLINED;
    if ((attrs && attrs->has_effects) || out.palette_image || out.palette || out.mask || out.alpha)
        return BOX_DIRECT_DECLINED;
    // Palette pictures are drawn into with pens or remapped colours by the image route.
    if (out.picture && out.picture->palette) return BOX_DIRECT_DECLINED;
    Display* d = out.display;
    if (d->layers_on) return BOX_DIRECT_DECLINED;
    const ClipRegion* clip = clip_region_active();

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

namespace {

// The box's planes as rectangles in image coordinates, one byte a pixel.
void box_rects_fill(std::vector<uint8_t>* plane, int32_t w, int32_t h, int64_t x0, int64_t y0, int64_t x1,
                    int64_t y1) {
    x0 = std::max<int64_t>(x0, 0), y0 = std::max<int64_t>(y0, 0);
    x1 = std::min<int64_t>(x1, w), y1 = std::min<int64_t>(y1, h);
    if (x1 <= x0 || y1 <= y0) return;
    for (int64_t y = y0; y < y1; ++y)
        std::memset(plane->data() + size_t(y) * size_t(w) + size_t(x0), 255, size_t(x1 - x0));
}

// How far an outline of the stroke's width reaches out of its box on the top and left
// side (before) and on the bottom and right side (after): the stroke covers the stroke's
// width of pixels from stroke div 2 before each pixel of the one-pixel outline on.
int32_t box_rects_before(bool filled, int32_t stroke) { return filled ? 0 : stroke / 2; }
int32_t box_rects_after(bool filled, int32_t stroke) { return filled ? 0 : stroke - 1 - stroke / 2; }

// The shape of the box at (ox, oy) of the image: the whole box, or its outline of the
// stroke's width centred on the box's edge pixels.
void box_rects_shape(std::vector<uint8_t>* plane, int32_t w, int32_t h, int64_t ox, int64_t oy, const ShapeJob& j,
                     bool filled, int32_t stroke) {
    const int64_t before = box_rects_before(filled, stroke), after = box_rects_after(filled, stroke);
    const int64_t x0 = ox - before, y0 = oy - before, x1 = ox + j.width + after, y1 = oy + j.height + after;
    if (filled || x1 - x0 <= 2 * int64_t(stroke) || y1 - y0 <= 2 * int64_t(stroke)) {
        box_rects_fill(plane, w, h, x0, y0, x1, y1);
        return;
    }
    box_rects_fill(plane, w, h, x0, y0, x1, y0 + stroke);
    box_rects_fill(plane, w, h, x0, y1 - stroke, x1, y1);
    box_rects_fill(plane, w, h, x0, y0 + stroke, x0 + stroke, y1 - stroke);
    box_rects_fill(plane, w, h, x1 - stroke, y0 + stroke, x1, y1 - stroke);
}

}  // namespace

bool box_rects_fit(const ShapeJob& j) {
    if (j.kind != 14) return false;
    if (j.corners[0] || j.corners[1] || j.corners[2] || j.corners[3]) return false;
    if (j.matrix[0] != 1.0 || j.matrix[1] != 0.0 || j.matrix[2] != 0.0 || j.matrix[3] != 1.0) return false;
    const DrawState& s = j.style;
    return !(s.fill_style == FILLTEXTURE && (!j.texture || j.texture_width < 1 || j.texture_height < 1));
}

int box_rects_render(const ShapeJob& j, int32_t wx0, int32_t wy0, int32_t ww, int32_t wh, ShapeImage* out) {
    const DrawState& s = j.style;
    const bool filled = s.fill_style != FILLNONE;
    const int32_t stroke = std::max(1, s.line_width);
    const bool border_on = filled && (s.form_style & FORM_BORDER) && s.border_size > 0;
    const bool shadow_on = (s.form_style & FORM_SHADOW) && s.shadow_size > 0;
    const int32_t b = border_on ? s.border_size : 0;
    int32_t west = 0, north = 0, east = 0, south = 0;
    if (shadow_on) shadow_offsets(s.shadow_size, s.shadow_dir, &west, &north, &east, &south);
    // The image in output coordinates (border box or outline plus the shadow's reach), cut
    // to the window.
    const int64_t out0 = b + box_rects_before(filled, stroke), out1 = b + box_rects_after(filled, stroke);
    const int64_t ix0 = int64_t(j.x) - out0 - west, iy0 = int64_t(j.y) - out0 - north;
    const int64_t ix1 = int64_t(j.x) + j.width + out1 + east, iy1 = int64_t(j.y) + j.height + out1 + south;
    out->argb.clear();
    out->alpha.clear();
    if (int e = shape_image_cut(ix0, iy0, ix1, iy1, wx0, wy0, ww, wh, out)) return e;
    if (out->width < 1) return 0;
    const int32_t w = out->width, h = out->height;
    const int64_t vx0 = out->x, vy0 = out->y;
    const size_t n = size_t(w) * size_t(h);
    // The box's top-left in image coordinates, and its shadow's.
    const int64_t bx = int64_t(j.x) - vx0, by = int64_t(j.y) - vy0;
    const int64_t hx = bx + east - west, hy = by + south - north;
    std::vector<uint8_t> shadow, border, shape(n, 0);
    if (shadow_on) {
        shadow.assign(n, 0);
        if (border_on)
            box_rects_fill(&shadow, w, h, hx - b, hy - b, hx + j.width + b, hy + j.height + b);
        else
            box_rects_shape(&shadow, w, h, hx, hy, j, filled, stroke);
    }
    if (border_on) {
        border.assign(n, 0);
        box_rects_fill(&border, w, h, bx - b, by - b, bx + j.width + b, by + j.height + b);
    }
    box_rects_shape(&shape, w, h, bx, by, j, filled, stroke);
    ComposePlanes planes;
    planes.shadow = shadow_on ? &shadow : nullptr;
    planes.border = border_on ? &border : nullptr;
    planes.shape = &shape;
    planes.fill_x = int32_t(bx);
    planes.fill_y = int32_t(by);
    planes.fill_width = j.width;
    planes.fill_height = j.height;
    shape_compose(j, filled, planes, out);
    return 0;
}
