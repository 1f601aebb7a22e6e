// Shape rendering through FreeType outlines (see shape_render.h).
#include "draw/shape_render.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "base/error_codes.h"
#include "draw/shape_geometry.h"
#include "draw/vector_outline.h"
#include "graphics/bitmap.h"
#include "graphics/bitmap_prims.h"
#include "core/memory.h"
#include "text/truetype.h"

#include FT_BBOX_H

namespace {

// The largest image one shape makes (a layer keeps its whole shape).
constexpr int64_t kMaxImagePixels = int64_t{1} << 24;

// The pixel rectangle an outline covers (x0, y0 inclusive; x1, y1 exclusive).
struct PixelBox {
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

void add_polygon(OutlineBuilder* b, const std::vector<DrawPoint>& points, double offset) {
    b->begin(points[0].x + offset, points[0].y + offset);
    for (size_t i = 1; i < points.size(); ++i) b->line_to(points[i].x + offset, points[i].y + offset);
    b->end(true);
}

void add_ellipse(OutlineBuilder* b, const ShapeJob& j, double inset, bool arc) {
    const double cx = j.rx + 0.5, cy = j.ry + 0.5;
    const double rx = std::max(cx - inset, 0.0), ry = std::max(cy - inset, 0.0);
    double sx, sy, ex, ey;
    int32_t start = 0, end = 360;
    bool clockwise = true;
    if (arc) {
        // Script angles grow counter-clockwise on the screen; the outline's grow clockwise.
        start = -j.end;
        end = -j.start;
        clockwise = j.clockwise != 0;
        if (!clockwise) std::swap(start, end);
        if (end <= start) end += 360 * ((start - end) / 360 + 1);
        if (end - start > 360) end = start + 360;
    }
    const bool pie = arc && end - start < 360;
    path_add_arc(b, cx, cy, rx, ry, start, end, pie, true, true, false, &sx, &sy, &ex, &ey);
    b->end(true);
}

// The shape's own outline; inset moves box and ellipse edges inwards (for strokes that
// must stay inside the box).
void shape_outline_build(const ShapeJob& j, double inset, OutlineBuilder* b) {
    switch (j.kind) {
        case 14: {
            double sx, sy;
            path_add_rounded_box(b, inset, inset, j.width - inset, j.height - inset, j.corners, &sx, &sy);
            b->end(true);
            break;
        }
        case 15:
        case 16: add_ellipse(b, j, inset, false); break;
        case 31: add_ellipse(b, j, inset, true); break;
        case 17: {
            // An even thickness is centred between two pixels, an odd one on a pixel.
            const double c = (std::clamp(j.thickness, 1, 64) & 1) ? 0.5 : 0.0;
            b->begin(j.line[0] + c, j.line[1] + c);
            b->line_to(j.line[2] + c, j.line[3] + c);
            b->end(false);
            break;
        }
        default: add_polygon(b, j.points, 0.0); break;
    }
}

// Applies the job's matrix about the anchor.
void transform(OutlineBuilder* b, const ShapeJob& j) {
    if (matrix_is_identity(j.matrix)) return;
    FT_Outline view;
    if (!b->view(&view, false)) return;
    const FT_Pos ax = to_26_6(j.anchor_x * j.width), ay = to_26_6(j.anchor_y * j.height);
    FT_Outline_Translate(&view, -ax, -ay);
    outline_transform(&view, j.matrix);
    FT_Outline_Translate(&view, ax, ay);
}

bool pixel_box(OutlineBuilder* b, PixelBox* out) {
    FT_Outline view;
    FT_BBox box;
    if (b->empty() || !b->view(&view, false) || FT_Outline_Get_BBox(&view, &box)) return false;
    out->x0 = int32_t(std::floor(box.xMin / 64.0));
    out->y0 = int32_t(std::floor(box.yMin / 64.0));
    out->x1 = int32_t(std::ceil(box.xMax / 64.0));
    out->y1 = int32_t(std::ceil(box.yMax / 64.0));
    return true;
}

// Rasterises the outline moved by (dx, dy) pixels into a w x h coverage plane, keeping
// the larger coverage of what the plane holds (fresh: the plane holds only zeros, so
// the outline is rendered straight into it).
void render_into(OutlineBuilder& b, double dx, double dy, int32_t w, int32_t h, bool antialias,
                 std::vector<uint8_t>* plane, bool fresh = false) {
    FT_Outline view;
    if (b.empty() || !b.view(&view, false)) return;
    // The outline is moved in place and moved back after: whole 26.6 steps are exact.
    const FT_Pos ox = to_26_6(dx), oy = to_26_6(dy);
    FT_Outline_Translate(&view, ox, oy);
    thread_local std::vector<uint8_t> scratch;
    if (scratch.capacity() > (size_t{1} << 20)) std::vector<uint8_t>().swap(scratch);
    uint8_t* into = plane->data();
    if (!fresh) {
        scratch.resize(size_t(w) * size_t(h));
        into = scratch.data();
    }
    // Without anti-aliasing a pixel is set when the outline covers at least half of it
    // (the coverage rasteriser fills by the non-zero rule whatever the contours' turn).
    const bool ok = outline_render_mask(ttf_library(), &view, into, w, w, h, true);
    FT_Outline_Translate(&view, -ox, -oy);
    if (!ok) return;
    const size_t n = size_t(w) * size_t(h);
    if (fresh) {
        if (!antialias)
            for (size_t i = 0; i < n; ++i) into[i] = into[i] > 128 ? 255 : 0;
        return;
    }
    uint8_t* dst = plane->data();
    for (size_t i = 0; i < n; ++i) {
        const uint8_t v = antialias ? into[i] : into[i] > 128 ? 255 : 0;
        dst[i] = std::max(dst[i], v);
    }
}

// A one-pixel line without anti-aliasing: every step of the longer axis sets one pixel.
void thin_line(const ShapeJob& j, double dx, double dy, int32_t w, int32_t h, std::vector<uint8_t>* plane) {
    const double ax = j.anchor_x * j.width, ay = j.anchor_y * j.height;
    auto map = [&](int32_t px, int32_t py, double* ox, double* oy) {
        const double rx = px + 0.5 - ax, ry = py + 0.5 - ay;
        *ox = j.matrix[0] * rx + j.matrix[2] * ry + ax + dx;
        *oy = j.matrix[1] * rx + j.matrix[3] * ry + ay + dy;
    };
    double x1, y1, x2, y2;
    map(j.line[0], j.line[1], &x1, &y1);
    map(j.line[2], j.line[3], &x2, &y2);
    const double steps = std::ceil(std::max(std::fabs(x2 - x1), std::fabs(y2 - y1)));
    const int64_t count = int64_t(std::min(steps, 1e6));
    for (int64_t i = 0; i <= count; ++i) {
        const double t = count ? double(i) / double(count) : 0.0;
        const int64_t px = int64_t(std::floor(x1 + (x2 - x1) * t)), py = int64_t(std::floor(y1 + (y2 - y1) * t));
        if (px >= 0 && py >= 0 && px < w && py < h) (*plane)[size_t(py) * size_t(w) + size_t(px)] = 255;
    }
}

// dst = src moved by (dx, dy) pixels within a w x h plane; what comes from outside is 0.
void shifted_copy(const std::vector<uint8_t>& src, int32_t w, int32_t h, int32_t dx, int32_t dy,
                  std::vector<uint8_t>* dst) {
    uint8_t* d = dst->data();
    std::fill(d, d + size_t(w) * size_t(h), uint8_t(0));
    const int32_t x0 = std::max(0, dx), x1 = std::min(w, w + dx);
    if (x1 <= x0) return;
    for (int32_t y = std::max(0, dy); y < std::min(h, h + dy); ++y)
        std::copy_n(&src[size_t(y - dy) * size_t(w) + size_t(x0 - dx)], size_t(x1 - x0), d + size_t(y) * size_t(w) + size_t(x0));
}

// Source of the shape's colours: the gradient or the texture over the shape's box.
struct FillSource {
    std::vector<uint32_t> pixels;
    int32_t width = 0, height = 0;
    int32_t x = 0, y = 0;  // window position of the source's top-left
    bool tiled = false;
    int32_t tile_x = 0, tile_y = 0;
    const uint32_t* texture = nullptr;

    uint32_t at(int32_t px, int32_t py, uint32_t fallback) const {
        if (texture) {
            int64_t tx = (int64_t(px) - x - tile_x) % width, ty = (int64_t(py) - y - tile_y) % height;
            if (tx < 0) tx += width;
            if (ty < 0) ty += height;
            return texture[size_t(ty) * size_t(width) + size_t(tx)];
        }
        if (pixels.empty()) return fallback;
        const int32_t sx = std::clamp(px - x, 0, width - 1), sy = std::clamp(py - y, 0, height - 1);
        return pixels[size_t(sy) * size_t(width) + size_t(sx)];
    }
};

void gradient_source(const ShapeJob& j, int32_t x, int32_t y, int32_t width, int32_t height, FillSource* src) {
    const int32_t w = std::max(1, width), h = std::max(1, height);
    src->x = x;
    src->y = y;
    if (int64_t(w) * h > (int64_t{1} << 26)) return;
    Bitmap* bitmap = bitmap_new(w, h, 0, nullptr);
    if (!bitmap) return;
    bitmap_fill_gradient(bitmap, 0, 0, w, h, j.style.gradient);
    if (uint32_t* argb = bitmap_read_argb(bitmap, 0, 0, w, h, 0)) {
        src->pixels.assign(argb, argb + size_t(w) * size_t(h));
        sys_free(argb);
        src->width = w;
        src->height = h;
    }
    bitmap_free(bitmap);
}

// Paints colour c at level a (0..255) over a pixel of colour rgb and alpha al.
inline void over_pixel(uint32_t* rgb, uint32_t* al, uint32_t c, uint32_t a) {
    if (!a) return;
    const uint32_t da = *al;
    if (a == 255 || !da) {
        *rgb = c & 0xFFFFFF;
        *al = a;
        return;
    }
    const uint32_t oa = a * 255 + da * (255 - a);  // x 255
    const uint32_t d = *rgb;
    uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const uint32_t sc = (c >> shift) & 0xFF, dc = (d >> shift) & 0xFF;
        const uint32_t v = (sc * a * 255 + dc * da * (255 - a) + oa / 2) / oa;
        out |= std::min(v, 255u) << shift;
    }
    *rgb = out;
    *al = (oa + 127) / 255;
}

// Paints colour c at level a over the image pixel i.
void over(ShapeImage* im, size_t i, uint32_t c, uint32_t a) {
    if (!a) return;
    uint32_t rgb = im->argb[i], al = im->alpha[i];
    over_pixel(&rgb, &al, c, a);
    im->argb[i] = rgb;
    im->alpha[i] = uint8_t(al);
}

uint32_t level_of(uint32_t colour) { return 255 - (colour >> 24); }

uint64_t eight_at(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

}  // namespace

int shape_image_cut(int64_t ix0, int64_t iy0, int64_t ix1, int64_t iy1, int32_t wx0, int32_t wy0, int32_t ww,
                    int32_t wh, ShapeImage* out) {
    out->x = out->y = out->width = out->height = 0;
    const int64_t vx0 = std::max<int64_t>(ix0, wx0), vy0 = std::max<int64_t>(iy0, wy0);
    const int64_t vx1 = std::min<int64_t>(ix1, int64_t(wx0) + ww), vy1 = std::min<int64_t>(iy1, int64_t(wy0) + wh);
    if (vx1 <= vx0 || vy1 <= vy0) return 0;
    const int32_t w = int32_t(vx1 - vx0), h = int32_t(vy1 - vy0);
    if (int64_t(w) * h > kMaxImagePixels) return ERR_MEM;
    out->x = int32_t(vx0);
    out->y = int32_t(vy0);
    out->width = w;
    out->height = h;
    const size_t n = size_t(w) * size_t(h);
    // The planes keep their storage from an earlier shape: shape_compose writes every pixel.
    out->argb.resize(n);
    out->alpha.resize(n);
    return 0;
}

namespace {

// shape_render but for the planes of an image that ends empty (they are left as they were).
int render_image(const ShapeJob& j, int32_t wx0, int32_t wy0, int32_t ww, int32_t wh, ShapeImage* out) {
    out->x = out->y = out->width = out->height = 0;
    if (!ttf_library()) return ERR_FT2;
    const DrawState& s = j.style;
    const bool antialias = (s.form_style & FORM_ANTIALIAS) != 0;
    const bool line = j.kind == 17;
    const bool filled = !line && s.fill_style != FILLNONE;
    FT_Library library = ttf_library();

    // The shape: filled, or stroked with the line width (boxes and ellipses inside their box).
    // A filled shape under the identity matrix is its base outline itself.
    OutlineBuilder base, stroked, border;
    const int32_t stroke = line ? std::clamp(j.thickness, 1, 64) : std::max(1, s.line_width);
    const bool inset = j.kind == 14 || j.kind == 15 || j.kind == 16 || j.kind == 31;
    const double stroke_inset = j.stroke_centred ? 0.5 : stroke / 2.0;
    shape_outline_build(j, filled || !inset ? 0.0 : stroke_inset, &base);
    const bool identity = matrix_is_identity(j.matrix);
    if (filled) {
        if (!identity) stroked = base;
    } else if (!base.stroke(library, stroke / 2.0, 0, 0, 10.0, &stroked)) {
        return ERR_MEM;
    }
    OutlineBuilder& shape = filled && identity ? base : stroked;
    transform(&shape, j);
    OutlineBuilder heads;  // arrowheads (lines), filled
    if (line && j.arrowhead > 0) {
        const bool thin = stroke < 2;
        DrawPoint p[3];
        for (int end = 0; end < j.arrowhead; ++end) {
            const int32_t* l = j.line;
            if (end == 0)
                arrowhead_points(l[0], l[1], l[2], l[3], 0, p, thin ? 0.5 : 0.6, thin ? 1 : stroke);
            else
                arrowhead_points(l[2], l[3], l[0], l[1], 0, p, thin ? 0.5 : 0.6, thin ? 1 : stroke);
            add_polygon(&heads, std::vector<DrawPoint>(p, p + 3), 0.5);
        }
        transform(&heads, j);
    }
    const bool border_on = filled && (s.form_style & FORM_BORDER) && s.border_size > 0;
    const bool shadow_on = (s.form_style & FORM_SHADOW) && s.shadow_size > 0;
    if (border_on) {
        OutlineBuilder grown;
        if (!base.stroke(library, s.border_size, 0, 0, 10.0, &grown)) return ERR_MEM;
        transform(&grown, j);
        border = std::move(grown);
    }
    PixelBox sbox, fbox;
    if (!pixel_box(&shape, &sbox)) return 0;
    fbox = sbox;
    PixelBox extra;
    if (border_on && pixel_box(&border, &extra)) {
        fbox = {std::min(fbox.x0, extra.x0), std::min(fbox.y0, extra.y0), std::max(fbox.x1, extra.x1),
                std::max(fbox.y1, extra.y1)};
    }
    if (!heads.empty() && pixel_box(&heads, &extra)) {
        fbox = {std::min(fbox.x0, extra.x0), std::min(fbox.y0, extra.y0), std::max(fbox.x1, extra.x1),
                std::max(fbox.y1, extra.y1)};
    }
    int32_t west = 0, north = 0, east = 0, south = 0;
    if (shadow_on) shadow_offsets(s.shadow_size, s.shadow_dir, &west, &north, &east, &south);
    // The image in output coordinates, cut to the window.
    const int64_t ix0 = int64_t(j.x) + fbox.x0 - west, iy0 = int64_t(j.y) + fbox.y0 - north;
    const int64_t ix1 = ix0 + (fbox.x1 - fbox.x0) + west + east, iy1 = iy0 + (fbox.y1 - fbox.y0) + north + south;
    if (int e = shape_image_cut(ix0, iy0, ix1, iy1, wx0, wy0, ww, wh, out)) return e;
    if (out->width < 1) return 0;
    const int32_t w = out->width, h = out->height;
    const int64_t vx0 = out->x, vy0 = out->y;
    const size_t n = size_t(w) * size_t(h);
    // Box coordinates to window coordinates: where the shape sits, and its shadow.
    const double sdx = double(j.x - vx0), sdy = double(j.y - vy0);
    const double hdx = sdx + east - west, hdy = sdy + south - north;
    OutlineBuilder& silhouette = border_on ? border : shape;
    // Coverage planes, kept from shape to shape.
    thread_local std::vector<uint8_t> shadow_cov, border_cov, cov;
    const bool thin = line && stroke == 1 && !antialias;
    if (thin) {
        cov.assign(n, 0);
        thin_line(j, sdx, sdy, w, h, &cov);
    } else {
        cov.resize(n);
        render_into(shape, sdx, sdy, w, h, antialias, &cov, true);
    }
    if (!heads.empty()) render_into(heads, sdx, sdy, w, h, antialias, &cov);
    if (border_on) {
        // The border's coverage is the larger of the stroked outline's and the shape's.
        border_cov.resize(n);
        render_into(border, sdx, sdy, w, h, antialias, &border_cov, true);
        uint8_t* b = border_cov.data();
        const uint8_t* c = cov.data();
        for (size_t i = 0; i < n; ++i) b[i] = std::max(b[i], c[i]);
    }
    if (shadow_on) {
        shadow_cov.resize(n);
        // The shadow is the silhouette (border or shape, and the arrowheads) moved by whole
        // pixels, whose coverage is the same wherever it lies: when the image holds all of
        // the silhouette it is a copy of the plane drawn already (not of a thin line, whose
        // shadow is the rasterised stroke).
        const bool whole = ix0 >= wx0 && iy0 >= wy0 && ix1 <= int64_t(wx0) + ww && iy1 <= int64_t(wy0) + wh;
        if (whole && !thin) {
            shifted_copy(border_on ? border_cov : cov, w, h, east - west, south - north, &shadow_cov);
        } else {
            render_into(silhouette, hdx, hdy, w, h, antialias, &shadow_cov, true);
            if (border_on) render_into(shape, hdx, hdy, w, h, antialias, &shadow_cov);
            if (!heads.empty()) render_into(heads, hdx, hdy, w, h, antialias, &shadow_cov);
        }
    }
    ComposePlanes planes;
    planes.shadow = shadow_on ? &shadow_cov : nullptr;
    planes.border = border_on ? &border_cov : nullptr;
    planes.shape = &cov;
    planes.fill_x = int32_t(sbox.x0 + sdx);
    planes.fill_y = int32_t(sbox.y0 + sdy);
    planes.fill_width = sbox.x1 - sbox.x0;
    planes.fill_height = sbox.y1 - sbox.y0;
    shape_compose(j, filled, planes, out);
    if (n > (size_t{1} << 20)) {
        // Large planes are not kept.
        std::vector<uint8_t>().swap(shadow_cov);
        std::vector<uint8_t>().swap(border_cov);
        std::vector<uint8_t>().swap(cov);
    }
    return 0;
}

}  // namespace

int shape_render(const ShapeJob& j, int32_t wx0, int32_t wy0, int32_t ww, int32_t wh, ShapeImage* out) {
    const int e = render_image(j, wx0, wy0, ww, wh, out);
    if (out->width == 0) {
        out->argb.clear();
        out->alpha.clear();
    }
    return e;
}

void shape_compose(const ShapeJob& j, bool filled, const ComposePlanes& p, ShapeImage* out) {
    const DrawState& s = j.style;
    const int32_t w = out->width, h = out->height;
    const size_t n = size_t(w) * size_t(h);
    FillSource src;
    if (filled && s.fill_style == FILLGRADIENT) {
        gradient_source(j, p.fill_x, p.fill_y, p.fill_width, p.fill_height, &src);
    } else if (filled && s.fill_style == FILLTEXTURE && j.texture && j.texture_width > 0 && j.texture_height > 0) {
        src.texture = j.texture;
        src.width = j.texture_width;
        src.height = j.texture_height;
        src.x = p.fill_x;
        src.y = p.fill_y;
        src.tile_x = s.texture_x;
        src.tile_y = s.texture_y;
    }
    const uint32_t level = level_of(j.colour);
    const uint8_t* cov = p.shape->data();
    uint32_t* argb = out->argb.data();
    uint8_t* alpha = out->alpha.data();
    if (!p.shadow && !p.border && !src.texture && src.pixels.empty()) {
        // A plain colour over nothing: every covered pixel takes the colour at its level.
        const uint32_t c = j.colour & 0xFFFFFF;
        if (level == 255) {
            for (size_t i = 0; i < n; ++i) {
                alpha[i] = cov[i];
                argb[i] = cov[i] ? c : 0;
            }
        } else {
            for (size_t i = 0; i < n; ++i) {
                const uint32_t a = cov[i] * level / 255;
                alpha[i] = uint8_t(a);
                argb[i] = a ? c : 0;
            }
        }
        return;
    }
    // Per pixel: the shadow colour, the border colour, then the fill, each painted over
    // what lies below; a wholly opaque fill hides the rest.
    const uint8_t* shadow = p.shadow ? p.shadow->data() : nullptr;
    const uint8_t* border = p.border ? p.border->data() : nullptr;
    const uint32_t shadow_level = level_of(s.shadow_color), border_level = level_of(s.border_color);
    // Runs of eight wholly covered pixels of an opaque plain colour are stored at once.
    const bool plain = !src.texture && src.pixels.empty() && level == 255;
    const uint32_t plain_colour = j.colour & 0xFFFFFF;
    auto paint = [&](auto colour_at) {
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const size_t i = size_t(y) * size_t(w) + size_t(x);
                if (x + 8 <= w) {
                    const uint64_t eight = eight_at(cov + i);
                    uint32_t colour = 0, level_out = 0;
                    bool run = false;
                    if (eight == ~uint64_t{0}) {
                        run = plain;
                        colour = plain_colour, level_out = 255;
                    } else if (eight == 0) {
                        // Uncovered by the shape: the border alone, or the shadow alone.
                        const uint64_t b = border ? eight_at(border + i) : 0;
                        const uint64_t sh = shadow ? eight_at(shadow + i) : 0;
                        if (b == ~uint64_t{0} && border_level == 255) {
                            run = true;
                            colour = s.border_color & 0xFFFFFF, level_out = 255;
                        } else if (b == 0 && (sh == 0 || sh == ~uint64_t{0})) {
                            run = true;
                            if (sh && shadow_level) colour = s.shadow_color & 0xFFFFFF, level_out = shadow_level;
                        }
                    }
                    if (run) {
                        std::fill_n(argb + i, 8, colour);
                        std::memset(alpha + i, int(level_out), 8);
                        x += 7;
                        continue;
                    }
                }
                const uint32_t a = cov[i] * level / 255;
                if (a == 255) {
                    argb[i] = colour_at(x, y) & 0xFFFFFF;
                    alpha[i] = 255;
                    continue;
                }
                uint32_t rgb = 0, al = 0;
                if (shadow && shadow[i]) over_pixel(&rgb, &al, s.shadow_color, shadow[i] * shadow_level / 255);
                if (border && border[i]) over_pixel(&rgb, &al, s.border_color, border[i] * border_level / 255);
                if (a) over_pixel(&rgb, &al, colour_at(x, y), a);
                argb[i] = rgb;
                alpha[i] = uint8_t(al);
            }
    };
    if (!src.texture && src.pixels.empty())
        paint([c = j.colour](int32_t, int32_t) { return c; });
    else
        paint([&](int32_t x, int32_t y) { return src.at(x, y, j.colour); });
}

void image_over(ShapeImage* dst, const ShapeImage& src) {
    for (int32_t y = 0; y < src.height; ++y) {
        const int32_t dy = src.y + y - dst->y;
        if (dy < 0 || dy >= dst->height) continue;
        for (int32_t x = 0; x < src.width; ++x) {
            const int32_t dx = src.x + x - dst->x;
            if (dx < 0 || dx >= dst->width) continue;
            const size_t s = size_t(y) * size_t(src.width) + size_t(x);
            over(dst, size_t(dy) * size_t(dst->width) + size_t(dx), src.argb[s], src.alpha[s]);
        }
    }
}
