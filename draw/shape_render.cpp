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
#include "graphics/raster_strokes.h"
#include "graphics/rasterizer.h"
#include "core/memory.h"
#include "text/truetype.h"

#include FT_BBOX_H

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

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
        // Script angles grow clockwise on the screen from three o'clock, as the outline's
        // do (y points down). Counter-clockwise from start to end covers what clockwise
        // from end to start covers.
        start = j.start;
        end = j.end;
        clockwise = j.clockwise != 0;
        if (!clockwise) std::swap(start, end);
        if (end <= start) end += 360 * ((start - end) / 360 + 1);
        if (end - start > 360) end = start + 360;
    }
    const bool pie = arc && end - start < 360;
    path_add_arc(b, cx, cy, rx, ry, start, end, pie, true, true, false, &sx, &sy, &ex, &ey);
    b->end(true);
}

// The shape's own outline; inset moves box and ellipse edges inwards (by half a pixel for
// a stroke centred on the pixels of the one-pixel outline).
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
        case 17:
            // Through the centres of the end pixels (an even thickness moves it half a
            // pixel up and left once the end points are transformed).
            b->begin(j.line[0] + 0.5, j.line[1] + 0.5);
            b->line_to(j.line[2] + 0.5, j.line[3] + 0.5);
            b->end(false);
            break;
        default: add_polygon(b, j.points, 0.0); break;
    }
}

// A line's thickness under the job's matrix: scaled by its horizontal scale, 1 to 64.
int32_t line_stroke(const ShapeJob& j) {
    if (matrix_is_identity(j.matrix)) return std::clamp(j.thickness, 1, 64);
    const double t = std::round(std::fabs(j.matrix[0]) * std::clamp(j.thickness, 1, 64));
    return int32_t(std::clamp(t, 1.0, 64.0));
}

// The line's arrowheads in its box's coordinates (the job's matrix moves them with the
// line), at the end point and, for arrowhead 2, at the start point: how many.
int32_t line_heads(const ShapeJob& j, DrawPoint heads[2][3]) {
    const int32_t thickness = std::clamp(j.thickness, 1, 64);
    const bool thin = thickness < 2;
    const int32_t* l = j.line;
    const int32_t n = std::clamp(j.arrowhead, 0, 2);
    for (int32_t end = 0; end < n; ++end) {
        if (end == 0)
            arrowhead_points(l[0], l[1], l[2], l[3], 0, heads[end], thin ? 0.5 : 0.6, thin ? 1 : thickness);
        else
            arrowhead_points(l[2], l[3], l[0], l[1], 0, heads[end], thin ? 0.5 : 0.6, thin ? 1 : thickness);
    }
    return n;
}

// Moves the outline half a pixel up and left.
void half_pixel_up_left(OutlineBuilder* b) {
    FT_Outline view;
    if (b->view(&view, false)) FT_Outline_Translate(&view, -32, -32);
}

// A line's centre line (transformed) before it is stroked `stroke` wide: where the
// stroke's edges would fall on pixel centres, it moves half a pixel up, resp. left, so
// that the stroke covers the pixels whose centres lie on its top or left edge, as the
// scanline rasteriser's strokes do.
void line_to_pixel_edges(OutlineBuilder* b, int32_t stroke) {
    FT_Outline view;
    if (!b->view(&view, false) || view.n_points < 1) return;
    const FT_Pos half = FT_Pos(stroke) * 32;
    const auto tie = [half](FT_Pos c) { return FT_Pos(((c - half) & 63) == 32 ? -32 : 0); };
    FT_Outline_Translate(&view, tie(view.points[0].x), tie(view.points[0].y));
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

// dst = src moved by (dx, dy) pixels within a w x h plane; what comes from outside is 0.
void shifted_copy(const std::vector<uint8_t>& src, int32_t w, int32_t h, int32_t dx, int32_t dy,
                  std::vector<uint8_t>* dst) {
    uint8_t* d = dst->data();
    const int32_t x0 = std::max(0, dx), x1 = std::min(w, w + dx);
    const int32_t y0 = std::clamp(dy, 0, h), y1 = std::clamp(h + dy, y0, h);
    if (x1 <= x0) {
        std::fill(d, d + size_t(w) * size_t(h), uint8_t(0));
        return;
    }
    // Only the rows and columns that nothing is copied into are cleared.
    std::fill(d, d + size_t(y0) * size_t(w), uint8_t(0));
    std::fill(d + size_t(y1) * size_t(w), d + size_t(w) * size_t(h), uint8_t(0));
    for (int32_t y = y0; y < y1; ++y) {
        uint8_t* row = d + size_t(y) * size_t(w);
        std::fill(row, row + x0, uint8_t(0));
        std::copy_n(&src[size_t(y - dy) * size_t(w) + size_t(x0 - dx)], size_t(x1 - x0), row + x0);
        std::fill(row + x1, row + w, uint8_t(0));
    }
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
    const uint32_t d = *rgb;
    uint32_t out = 0;
    if (da == 255) {
        // Over an opaque pixel the sum of the levels is 255 x 255 whatever a is: the
        // same quotients by a constant.
        constexpr uint32_t kOpaque = 255 * 255;
        for (int shift = 0; shift <= 16; shift += 8) {
            const uint32_t sc = (c >> shift) & 0xFF, dc = (d >> shift) & 0xFF;
            const uint32_t v = (sc * a * 255 + dc * 255 * (255 - a) + kOpaque / 2) / kOpaque;
            out |= std::min(v, 255u) << shift;
        }
        *rgb = out;
        *al = 255;
        return;
    }
    const uint32_t oa = a * 255 + da * (255 - a);  // x 255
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

// Sixteen coverage bytes: all 255, all 0, or mixed.
constexpr int kRunEmpty = 0, kRunFull = 1, kRunMixed = 2;
inline int run_bits(const uint8_t* p) {
    uint64_t v[2];
    std::memcpy(v, p, 16);
    if ((v[0] & v[1]) == ~uint64_t{0}) return kRunFull;
    if ((v[0] | v[1]) == 0) return kRunEmpty;
    return kRunMixed;
}

// Eight coverage bytes each 0 or 255 (an empty plane counts as eight zeros).
inline bool two_level8(const uint8_t* p) {
    if (!p) return true;
    uint64_t v;
    std::memcpy(&v, p, 8);
    return ((v ^ v >> 1) & 0x7F7F7F7F7F7F7F7Full) == 0;
}
inline bool zero8(const uint8_t* p) {
    if (!p) return true;
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v == 0;
}

// The colours and levels of eight pixels whose shape, border and shadow coverage are
// each 0 or 255 (null planes: 0): the shape's colour where it covers, else the border's,
// else the shadow's (colour 0 under a shadow of level 0), else nothing. What painting
// the three over each other gives when the shape and the border, where they cover, are
// opaque plain colours.
struct SelectColours {
    uint32_t shape, border, shadow;  // top bytes 0
    uint8_t shadow_level;
};
inline void select8(const uint8_t* c, const uint8_t* b, const uint8_t* s, const SelectColours& k, uint32_t* argb,
                    uint8_t* alpha) {
    uint64_t cv = 0, bv = 0, sv = 0;
    if (c) std::memcpy(&cv, c, 8);
    if (b) std::memcpy(&bv, b, 8);
    if (s) std::memcpy(&sv, s, 8);
#if defined(__x86_64__)
    const __m128i mc = _mm_cvtsi64_si128(int64_t(cv)), mb = _mm_cvtsi64_si128(int64_t(bv));
    const __m128i ms = _mm_cvtsi64_si128(int64_t(sv));
    // Bytes: the border only where the shape is not, the shadow where neither is.
    const __m128i top = _mm_or_si128(mc, mb);
    const __m128i only_b = _mm_andnot_si128(mc, mb), only_s = _mm_andnot_si128(top, ms);
    const __m128i level = _mm_or_si128(top, _mm_and_si128(only_s, _mm_set1_epi8(char(k.shadow_level))));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(alpha), level);
    const __m128i cc = _mm_set1_epi32(int(k.shape)), bc = _mm_set1_epi32(int(k.border));
    const __m128i sc = _mm_set1_epi32(int(k.shadow));
    const __m128i c16 = _mm_unpacklo_epi8(mc, mc), b16 = _mm_unpacklo_epi8(only_b, only_b);
    const __m128i s16 = _mm_unpacklo_epi8(only_s, only_s);
    auto quad = [&](__m128i c32, __m128i b32, __m128i s32) {
        return _mm_or_si128(_mm_or_si128(_mm_and_si128(c32, cc), _mm_and_si128(b32, bc)), _mm_and_si128(s32, sc));
    };
    __m128i* out = reinterpret_cast<__m128i*>(argb);
    _mm_storeu_si128(out, quad(_mm_unpacklo_epi16(c16, c16), _mm_unpacklo_epi16(b16, b16), _mm_unpacklo_epi16(s16, s16)));
    _mm_storeu_si128(out + 1,
                     quad(_mm_unpackhi_epi16(c16, c16), _mm_unpackhi_epi16(b16, b16), _mm_unpackhi_epi16(s16, s16)));
#else
    for (int i = 0; i < 8; ++i) {
        const int sh = 8 * i;
        if (cv >> sh & 0xFF) {
            argb[i] = k.shape, alpha[i] = 255;
        } else if (bv >> sh & 0xFF) {
            argb[i] = k.border, alpha[i] = 255;
        } else if (sv >> sh & 0xFF) {
            argb[i] = k.shadow, alpha[i] = k.shadow_level;
        } else {
            argb[i] = 0, alpha[i] = 0;
        }
    }
#endif
}

// Eight pixels of plain colours at any coverage and levels whose painting blends at most
// the shape over an opaque border: each pixel takes the colour and level of its topmost
// layer of a non-zero level (the shape's, the border's, the shadow's; 0 and level 0 under
// none), which is what painting them over each other gives when no layer of a level
// below 255 lies over another of a non-zero level; a shape of level a over an opaque
// border gives each channel (255 (s a + d (255 - a)) + 255 x 255 / 2) / (255 x 255),
// which is (s a + d (255 - a) + 127) / 255, at level 255. false (nothing stored) when
// one of the eight pixels needs another blend.
struct LayerColours {
    uint32_t shape, border, shadow;  // top bytes 0
    uint16_t shape_level, border_level, shadow_level;
};
// Kept out of line: the loop of runs that calls it keeps its registers.
__attribute__((noinline)) bool layers8(const uint8_t* c, const uint8_t* b, const uint8_t* s, const LayerColours& k,
                                       uint32_t* argb, uint8_t* alpha) {
#if defined(__x86_64__)
    uint64_t cv = 0, bv = 0, sv = 0;
    if (c) std::memcpy(&cv, c, 8);
    if (b) std::memcpy(&bv, b, 8);
    if (s) std::memcpy(&sv, s, 8);
    const __m128i zero = _mm_setzero_si128(), full = _mm_set1_epi16(255);
    // Coverage x level / 255 in 16-bit lanes: (v + 1 + (v >> 8)) >> 8 is v / 255 for
    // every product of two bytes.
    auto level_of8 = [&](uint64_t v, uint16_t level) {
        const __m128i p =
            _mm_mullo_epi16(_mm_unpacklo_epi8(_mm_cvtsi64_si128(int64_t(v)), zero), _mm_set1_epi16(short(level)));
        return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(p, _mm_set1_epi16(1)), _mm_srli_epi16(p, 8)), 8);
    };
    const __m128i lc = level_of8(cv, k.shape_level), lb = level_of8(bv, k.border_level);
    const __m128i ls = level_of8(sv, k.shadow_level);
    const __m128i c_on = _mm_cmpgt_epi16(lc, zero), b_on = _mm_cmpgt_epi16(lb, zero), s_on = _mm_cmpgt_epi16(ls, zero);
    const __m128i c_part = _mm_andnot_si128(_mm_cmpeq_epi16(lc, full), c_on);
    const __m128i b_full = _mm_cmpeq_epi16(lb, full);
    const __m128i b_part = _mm_andnot_si128(b_full, b_on);
    const __m128i over_b = _mm_and_si128(c_part, b_full);
    const __m128i blend = _mm_or_si128(_mm_and_si128(b_part, s_on),
                                       _mm_andnot_si128(over_b, _mm_and_si128(c_part, _mm_or_si128(b_on, s_on))));
    if (_mm_movemask_epi8(blend)) return false;
    const __m128i take_c = _mm_andnot_si128(over_b, c_on), take_b = _mm_andnot_si128(c_on, b_on);
    const __m128i take_s = _mm_andnot_si128(_mm_or_si128(c_on, b_on), s_on);
    const __m128i level = _mm_or_si128(_mm_or_si128(_mm_and_si128(lc, take_c), _mm_and_si128(lb, take_b)),
                                       _mm_or_si128(_mm_and_si128(ls, take_s), _mm_and_si128(full, over_b)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(alpha), _mm_packus_epi16(level, level));
    // The channels of the shape over the border, in 16-bit lanes.
    const __m128i rest = _mm_sub_epi16(full, lc);
    auto mixed = [&](int shift) {
        const __m128i t = _mm_add_epi16(_mm_mullo_epi16(lc, _mm_set1_epi16(short(k.shape >> shift & 0xFF))),
                                        _mm_mullo_epi16(rest, _mm_set1_epi16(short(k.border >> shift & 0xFF))));
        const __m128i v = _mm_add_epi16(t, _mm_set1_epi16(127));
        return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(v, _mm_set1_epi16(1)), _mm_srli_epi16(v, 8)), 8);
    };
    const __m128i mb = mixed(0), mg = mixed(8), mr = mixed(16);
    const __m128i cc = _mm_set1_epi32(int(k.shape)), bc = _mm_set1_epi32(int(k.border));
    const __m128i sc = _mm_set1_epi32(int(k.shadow));
    auto quad = [&](__m128i m_c, __m128i m_b, __m128i m_s, __m128i m_o, __m128i o) {
        return _mm_or_si128(_mm_or_si128(_mm_and_si128(m_c, cc), _mm_and_si128(m_b, bc)),
                            _mm_or_si128(_mm_and_si128(m_s, sc), _mm_and_si128(m_o, o)));
    };
    const __m128i o_lo = _mm_or_si128(_mm_unpacklo_epi16(mb, mr), _mm_slli_epi32(_mm_unpacklo_epi16(mg, zero), 8));
    const __m128i o_hi = _mm_or_si128(_mm_unpackhi_epi16(mb, mr), _mm_slli_epi32(_mm_unpackhi_epi16(mg, zero), 8));
    __m128i* out = reinterpret_cast<__m128i*>(argb);
    _mm_storeu_si128(out, quad(_mm_unpacklo_epi16(take_c, take_c), _mm_unpacklo_epi16(take_b, take_b),
                               _mm_unpacklo_epi16(take_s, take_s), _mm_unpacklo_epi16(over_b, over_b), o_lo));
    _mm_storeu_si128(out + 1, quad(_mm_unpackhi_epi16(take_c, take_c), _mm_unpackhi_epi16(take_b, take_b),
                                   _mm_unpackhi_epi16(take_s, take_s), _mm_unpackhi_epi16(over_b, over_b), o_hi));
    return true;
#else
    (void)c, (void)b, (void)s, (void)k, (void)argb, (void)alpha;
    return false;
#endif
}

// ---- Shapes without anti-aliasing: the scanline rasteriser -----------------------------
//
// Point lists in 16.16 fixed point in pixel-index coordinates: a vertex (i, j) lies on
// the centre of pixel (i, j), so a box outline (0, 0)-(w - 1, h - 1) covers exactly its
// w x h pixels. Filled lists are filled by the even-odd rule with their aliased outline
// drawn on top; stroked lists become quadrilaterals with round caps (graphics/
// raster_strokes.h). Every covered pixel is 255.

// Coordinates (in pixels) the fixed-point lists take relative to an image.
constexpr double kRasterLimit = 8192.0;

struct RasterPart {
    std::vector<RasterPoint> points;
    int32_t width = 0;    // 0: filled; else stroked that many pixels wide
    bool closed = true;   // strokes
};
using RasterShape = std::vector<RasterPart>;

// Pixel-index point (x, y) of the box to the shape's place under the job's matrix: the
// matrix acts about the anchor on pixel centres, as on the outline of the shape renderer.
struct PointMap {
    const ShapeJob& j;
    bool identity;
    double ax, ay;
    explicit PointMap(const ShapeJob& job)
        : j(job), identity(matrix_is_identity(job.matrix)), ax(job.anchor_x * job.width),
          ay(job.anchor_y * job.height) {}
    DrawPoint operator()(double x, double y) const {
        if (identity) return {x, y};
        const double rx = x + 0.5 - ax, ry = y + 0.5 - ay;
        return {j.matrix[0] * rx + j.matrix[2] * ry + ax - 0.5, j.matrix[1] * rx + j.matrix[3] * ry + ay - 0.5};
    }
};

// Appends a list of pixel points (fixed point when `fixed`), moved by (dx, dy) pixels and
// mapped; false when a coordinate leaves the range the rasteriser takes.
bool raster_part_add(RasterShape* shape, const PointMap& map, const DrawPoint* p, int32_t n, bool fixed, double dx,
                     double dy, int32_t width, bool closed) {
    if (n < 1) return true;
    RasterPart part;
    part.width = width;
    part.closed = closed;
    part.points.reserve(size_t(n));
    const double unit = fixed ? 1.0 / kFixedOne : 1.0;
    for (int32_t i = 0; i < n; ++i) {
        const DrawPoint q = map(p[i].x * unit + dx, p[i].y * unit + dy);
        if (!(std::fabs(q.x) < kRasterLimit && std::fabs(q.y) < kRasterLimit)) return false;
        part.points.push_back({int32_t(q.x * kFixedOne), int32_t(q.y * kFixedOne)});
    }
    shape->push_back(std::move(part));
    return true;
}

// The outline of a box, ellipse, circle or arc of w x h pixels (fixed point, closed). An
// arc runs clockwise on the screen from its start to its end angle (clockwise 0: from its
// end to its start), a pie slice unless it spans a full turn.
int32_t raster_outline(const ShapeJob& j, int32_t w, int32_t h, DrawPoint* out) {
    w = std::max(1, w);
    h = std::max(1, h);
    if (j.kind != 31) {
        DrawObject o{};
        o.kind = j.kind;
        std::copy(j.corners, j.corners + 4, o.corners);
        return shape_outline(o, w, h, out);
    }
    int64_t a = j.clockwise ? j.start : j.end, b = j.clockwise ? j.end : j.start;
    if (a >= b) a -= 360 * ((a - b) / 360 + 1);
    if (b - a > 360) a = b - 360;
    const bool pie = b - a < 360;
    // The ellipse's angles grow counter-clockwise on the screen: the script's negated.
    int32_t n = ellipse_points(out, w / 2, h / 2, w / 2, h / 2, int32_t(-b), int32_t(-a), nullptr, 0.5, 0.5, true, pie,
                               false);
    if (out[n - 1].x != out[0].x || out[n - 1].y != out[0].y) out[n++] = out[0];
    return n;
}

// The shape, its border (filled shapes with a border) and its arrowheads as point lists
// in the box's pixel-index coordinates. false when the shape is too large for the
// rasteriser's coordinates (the outline route draws it then).
bool raster_geometry(const ShapeJob& j, bool filled, int32_t stroke, RasterShape* shape, RasterShape* border,
                     RasterShape* heads) {
    const DrawState& s = j.style;
    const PointMap map(j);
    if (j.width > kRasterLimit || j.height > kRasterLimit) return false;
    thread_local std::vector<DrawPoint> buffer(DRAW_POINT_BUFFER_POINTS + 8);
    DrawPoint* pts = buffer.data();
    const bool inset_kind = j.kind == 14 || j.kind == 15 || j.kind == 16 || j.kind == 31;
    if (j.kind == 17) {
        const DrawPoint ends[2] = {{double(j.line[0]), double(j.line[1])}, {double(j.line[2]), double(j.line[3])}};
        if (!raster_part_add(shape, map, ends, 2, false, 0, 0, stroke, false)) return false;
        DrawPoint p[2][3];
        for (int32_t end = 0, n = line_heads(j, p); end < n; ++end)
            if (!raster_part_add(heads, map, p[end], 3, false, 0, 0, 0, true)) return false;
        return true;
    }
    if (j.kind == 27) {
        const int32_t n = int32_t(std::min<size_t>(j.points.size(), DRAW_POINT_BUFFER_POINTS));
        // Polygon outlines keep the outline route's joins (as their layers' borders do).
        if (!filled) return false;
        if (!raster_part_add(shape, map, j.points.data(), n, false, 0, 0, 0, true)) return false;
        if (filled && (s.form_style & FORM_BORDER) && s.border_size > 0) {
            // The polygon grown outward by the border size (mitred corners).
            int32_t m = 0;
            for (int32_t i = 0; i < n; ++i) pts[m++] = {j.points[size_t(i)].x * kFixedOne, j.points[size_t(i)].y * kFixedOne};
            if (m > 1 && pts[m - 1].x == pts[0].x && pts[m - 1].y == pts[0].y) --m;
            m = polygon_border_points(pts, s.border_size, std::max(m, 1));
            return raster_part_add(border, map, pts, m, true, 0, 0, 0, true);
        }
        return true;
    }
    if (!inset_kind) return false;
    // Outlines wider than a pixel keep the outline route's joins and width (the layer
    // code's border images and the box rectangles draw them the same way).
    if (!filled && stroke > 1) return false;
    const int32_t b = s.border_size;
    if (filled) {
        const int32_t n = raster_outline(j, j.width, j.height, pts);
        if (!raster_part_add(shape, map, pts, n, true, 0, 0, 0, true)) return false;
        if (!(s.form_style & FORM_BORDER) || b <= 0) return true;
        // The border: the same outline b pixels larger on every side.
        const int32_t m = raster_outline(j, j.width + 2 * b, j.height + 2 * b, pts);
        return raster_part_add(border, map, pts, m, true, -b, -b, 0, true);
    }
    // A one-pixel outline.
    const int32_t n = raster_outline(j, j.width, j.height, pts);
    return raster_part_add(shape, map, pts, n, true, 0, 0, 1, true);
}

PixelBox box_union(const PixelBox& a, const PixelBox& b) {
    return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

// The pixels the lists touch (x1, y1 exclusive): the rounded vertices of fills and thin
// strokes, and the pixel centres within half the width of the vertices of wider strokes
// (the band rule of graphics/raster_strokes.h); false when empty.
bool raster_bounds(const RasterShape& shape, PixelBox* box) {
    bool any = false;
    for (const RasterPart& part : shape) {
        if (part.points.empty()) continue;
        int32_t x0 = part.points[0].x, y0 = part.points[0].y, x1 = x0, y1 = y0;
        for (const RasterPoint& p : part.points) {
            x0 = std::min(x0, p.x), y0 = std::min(y0, p.y);
            x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
        }
        PixelBox b;
        if (part.width > 1) {
            // A stroke takes exactly its width in rows and columns around its vertices.
            const int64_t margin = int64_t(part.width) << 15;
            const auto ceil_pixel = [](int64_t v) { return int32_t((v + 65535) >> 16); };
            b = {ceil_pixel(x0 - margin), ceil_pixel(y0 - margin), ceil_pixel(x1 + margin), ceil_pixel(y1 + margin)};
        } else {
            const auto pixel = [](int64_t v) { return int32_t((v + 32768) >> 16); };
            b = {pixel(x0), pixel(y0), pixel(x1) + 1, pixel(y1) + 1};
        }
        *box = any ? box_union(*box, b) : b;
        any = true;
    }
    return any;
}

// Sets the pixels the lists cover, moved by (dx, dy) whole pixels, in a w x h plane.
void raster_paint(const RasterShape& shape, int32_t dx, int32_t dy, int32_t w, int32_t h, uint8_t* plane) {
    RasterBuffer buffer{};
    buffer.tag = RASTER_BUFFER_TAG;
    buffer.channels = 1;
    buffer.bits = 8;
    buffer.width = w;
    buffer.height = h;
    buffer.bytes_per_row = w;
    buffer.buffer_size = w * h;
    buffer.pixels = plane;
    RasterTarget target{};
    if (!raster_target_of(&buffer, &target)) return;
    thread_local std::vector<RasterPoint> moved;
    const int32_t ox = int32_t(uint32_t(dx) << 16), oy = int32_t(uint32_t(dy) << 16);
    for (const RasterPart& part : shape) {
        moved.resize(part.points.size());
        for (size_t i = 0; i < moved.size(); ++i) moved[i] = {part.points[i].x + ox, part.points[i].y + oy};
        const RasterPoint* path = moved.data();
        const int32_t count = int32_t(moved.size());
        raster_set_status(RASTER_OK);
        if (part.width == 0)
            raster_fill_polygons(&buffer, &path, &count, 1, 8, 16);
        else
            raster_stroke_polyline(target, path, count, part.closed ? 1 : 0, 255, part.width, 8, 16);
    }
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

// Coverage planes of one image, kept from shape to shape.
struct CoveragePlanes {
    std::vector<uint8_t> shadow, border, shape;
};
CoveragePlanes& coverage_planes() {
    thread_local CoveragePlanes planes;
    return planes;
}
// Large planes are not kept.
void coverage_planes_trim(size_t n) {
    if (n <= (size_t{1} << 20)) return;
    CoveragePlanes& p = coverage_planes();
    std::vector<uint8_t>().swap(p.shadow);
    std::vector<uint8_t>().swap(p.border);
    std::vector<uint8_t>().swap(p.shape);
}

// The image's rectangle in output coordinates from the silhouette's pixel box and the
// shadow, cut to the window (see shape_image_cut).
struct ImagePlace {
    int32_t west = 0, north = 0, east = 0, south = 0;
    int64_t ix0 = 0, iy0 = 0, ix1 = 0, iy1 = 0;
    bool whole = false;  // the window holds the whole image
};
int image_place(const ShapeJob& j, const PixelBox& fbox, bool shadow_on, int32_t wx0, int32_t wy0, int32_t ww,
                int32_t wh, ImagePlace* at, ShapeImage* out) {
    const DrawState& s = j.style;
    if (shadow_on) shadow_offsets(s.shadow_size, s.shadow_dir, &at->west, &at->north, &at->east, &at->south);
    at->ix0 = int64_t(j.x) + fbox.x0 - at->west;
    at->iy0 = int64_t(j.y) + fbox.y0 - at->north;
    at->ix1 = at->ix0 + (fbox.x1 - fbox.x0) + at->west + at->east;
    at->iy1 = at->iy0 + (fbox.y1 - fbox.y0) + at->north + at->south;
    at->whole = at->ix0 >= wx0 && at->iy0 >= wy0 && at->ix1 <= int64_t(wx0) + ww && at->iy1 <= int64_t(wy0) + wh;
    return shape_image_cut(at->ix0, at->iy0, at->ix1, at->iy1, wx0, wy0, ww, wh, out);
}

// render_image for shapes without anti-aliasing, through the scanline rasteriser. Sets
// *declined (and draws nothing) when the shape is too large for its coordinates.
int render_image_raster(const ShapeJob& j, int32_t wx0, int32_t wy0, int32_t ww, int32_t wh, ShapeImage* out,
                        bool* declined) {
    *declined = false;
    const DrawState& s = j.style;
    const bool line = j.kind == 17;
    const bool filled = !line && s.fill_style != FILLNONE;
    const int32_t stroke = line ? line_stroke(j) : std::max(1, s.line_width);
    thread_local RasterShape shape, border, heads;
    shape.clear();
    border.clear();
    heads.clear();
    if (!raster_geometry(j, filled, stroke, &shape, &border, &heads)) {
        *declined = true;
        return 0;
    }
    const bool border_on = !border.empty();
    const bool shadow_on = (s.form_style & FORM_SHADOW) && s.shadow_size > 0;
    PixelBox sbox, extra;
    if (!raster_bounds(shape, &sbox)) return 0;
    PixelBox fbox = sbox;
    if (border_on && raster_bounds(border, &extra)) fbox = box_union(fbox, extra);
    if (raster_bounds(heads, &extra)) fbox = box_union(fbox, extra);
    ImagePlace at;
    if (int e = image_place(j, fbox, shadow_on, wx0, wy0, ww, wh, &at, out)) return e;
    if (out->width < 1) return 0;
    const int32_t w = out->width, h = out->height;
    const size_t n = size_t(w) * size_t(h);
    // Box coordinates to image coordinates: where the shape sits, and its shadow.
    const int32_t sdx = int32_t(int64_t(j.x) - out->x), sdy = int32_t(int64_t(j.y) - out->y);
    const int32_t hdx = sdx + at.east - at.west, hdy = sdy + at.south - at.north;
    CoveragePlanes& planes_store = coverage_planes();
    std::vector<uint8_t>& cov = planes_store.shape;
    cov.assign(n, 0);
    raster_paint(shape, sdx, sdy, w, h, cov.data());
    raster_paint(heads, sdx, sdy, w, h, cov.data());
    if (border_on) {
        // The border covers the shape too.
        planes_store.border = cov;
        raster_paint(border, sdx, sdy, w, h, planes_store.border.data());
    }
    if (shadow_on) {
        std::vector<uint8_t>& shadow = planes_store.shadow;
        shadow.resize(n);
        // The silhouette moved by whole pixels covers the same pixels wherever it lies.
        if (at.whole) {
            shifted_copy(border_on ? planes_store.border : cov, w, h, at.east - at.west, at.south - at.north, &shadow);
        } else {
            std::fill(shadow.begin(), shadow.end(), uint8_t(0));
            raster_paint(shape, hdx, hdy, w, h, shadow.data());
            raster_paint(heads, hdx, hdy, w, h, shadow.data());
            raster_paint(border, hdx, hdy, w, h, shadow.data());
        }
    }
    ComposePlanes planes;
    planes.shadow = shadow_on ? &planes_store.shadow : nullptr;
    planes.border = border_on ? &planes_store.border : nullptr;
    planes.shape = &cov;
    planes.fill_x = sbox.x0 + sdx;
    planes.fill_y = sbox.y0 + sdy;
    planes.fill_width = sbox.x1 - sbox.x0;
    planes.fill_height = sbox.y1 - sbox.y0;
    shape_compose(j, filled, planes, out);
    coverage_planes_trim(n);
    return 0;
}

// shape_render but for the planes of an image that ends empty (they are left as they were).
int render_image(const ShapeJob& j, int32_t wx0, int32_t wy0, int32_t ww, int32_t wh, ShapeImage* out) {
    out->x = out->y = out->width = out->height = 0;
    if (!ttf_library()) return ERR_FT2;
    const DrawState& s = j.style;
    const bool antialias = (s.form_style & FORM_ANTIALIAS) != 0;
    if (!antialias) {
        bool declined = false;
        const int e = render_image_raster(j, wx0, wy0, ww, wh, out, &declined);
        if (!declined) return e;
    }
    const bool line = j.kind == 17;
    const bool filled = !line && s.fill_style != FILLNONE;
    FT_Library library = ttf_library();

    // The shape: filled, or stroked with the line width. Box and ellipse strokes are
    // centred on the one-pixel outline: a stroke w pixels wide covers the w pixels from
    // w div 2 before each outline pixel on, as the scanline rasteriser's strokes do (an
    // even width runs along the pixels' top-left corners).
    // A filled shape under the identity matrix is its base outline itself.
    // A line's end points are transformed and the line is then drawn its (scaled)
    // thickness wide.
    OutlineBuilder base, stroked, border;
    const int32_t stroke = line ? line_stroke(j) : std::max(1, s.line_width);
    const bool inset = j.kind == 14 || j.kind == 15 || j.kind == 16 || j.kind == 31;
    shape_outline_build(j, filled || !inset ? 0.0 : 0.5, &base);
    if (line) {
        transform(&base, j);
        line_to_pixel_edges(&base, stroke);
    } else if (!filled && inset && stroke % 2 == 0) {
        half_pixel_up_left(&base);
    }
    const bool identity = matrix_is_identity(j.matrix);
    if (filled) {
        if (!identity) stroked = base;
    } else if (!base.stroke(library, stroke / 2.0, 0, 0, 10.0, &stroked)) {
        return ERR_MEM;
    }
    OutlineBuilder& shape = filled && identity ? base : stroked;
    if (!line) transform(&shape, j);
    OutlineBuilder heads;  // arrowheads (lines), filled
    if (line && j.arrowhead > 0) {
        DrawPoint p[2][3];
        for (int32_t end = 0, n = line_heads(j, p); end < n; ++end)
            add_polygon(&heads, std::vector<DrawPoint>(p[end], p[end] + 3), 0.5);
        transform(&heads, j);
    }
    const bool border_on = filled && (s.form_style & FORM_BORDER) && s.border_size > 0;
    const bool shadow_on = (s.form_style & FORM_SHADOW) && s.shadow_size > 0;
    // The border's silhouette is the shape with its outline stroked twice the border size
    // wide. A box's is the box grown by the border size, which is built directly.
    bool border_grown = false;
    if (border_on) {
        OutlineBuilder grown;
        border_grown = j.kind == 14 && path_add_grown_rounded_box(&grown, 0, 0, j.width, j.height, j.corners, s.border_size);
        if (!border_grown && !base.stroke(library, s.border_size, 0, 0, 10.0, &grown)) return ERR_MEM;
        transform(&grown, j);
        border = std::move(grown);
    }
    PixelBox sbox, extra;
    if (!pixel_box(&shape, &sbox)) return 0;
    PixelBox fbox = sbox;
    if (border_on && pixel_box(&border, &extra)) fbox = box_union(fbox, extra);
    if (!heads.empty() && pixel_box(&heads, &extra)) fbox = box_union(fbox, extra);
    ImagePlace at;
    if (int e = image_place(j, fbox, shadow_on, wx0, wy0, ww, wh, &at, out)) return e;
    if (out->width < 1) return 0;
    const int32_t w = out->width, h = out->height;
    const int64_t vx0 = out->x, vy0 = out->y;
    const size_t n = size_t(w) * size_t(h);
    const int32_t west = at.west, north = at.north, east = at.east, south = at.south;
    // Box coordinates to window coordinates: where the shape sits, and its shadow.
    const double sdx = double(j.x - vx0), sdy = double(j.y - vy0);
    const double hdx = sdx + east - west, hdy = sdy + south - north;
    OutlineBuilder& silhouette = border_on ? border : shape;
    CoveragePlanes& store = coverage_planes();
    std::vector<uint8_t>&shadow_cov = store.shadow, &border_cov = store.border, &cov = store.shape;
    cov.resize(n);
    render_into(shape, sdx, sdy, w, h, antialias, &cov, true);
    if (!heads.empty()) render_into(heads, sdx, sdy, w, h, antialias, &cov);
    if (border_on) {
        // The border's coverage is the larger of the stroked outline's and the shape's:
        // the contours of the stroke that the shape hides wholly (its inner side) are not
        // drawn (when the whole silhouette is in the image, as the shadow's copy needs).
        if (at.whole && !border_grown) border.drop_hidden(int32_t(sdx), int32_t(sdy), cov.data(), w, h);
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
        // the silhouette it is a copy of the plane drawn already.
        if (at.whole) {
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
    coverage_planes_trim(n);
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

namespace {
void shape_render_compose(const ShapeJob& j, bool filled, const ComposePlanes& p, ShapeImage* out, bool groups);
}  // namespace

void shape_compose(const ShapeJob& j, bool filled, const ComposePlanes& p, ShapeImage* out) {
    shape_render_compose(j, filled, p, out, true);
}

void shape_compose_pixelwise(const ShapeJob& j, bool filled, const ComposePlanes& p, ShapeImage* out) {
    shape_render_compose(j, filled, p, out, false);
}

namespace {
void shape_render_compose(const ShapeJob& j, bool filled, const ComposePlanes& p, ShapeImage* out, bool groups) {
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
    if (groups && !p.shadow && !p.border && !src.texture && src.pixels.empty()) {
        // A plain colour over nothing: every covered pixel takes the colour at its level.
        const uint32_t c = j.colour & 0xFFFFFF;
        if (level == 255) {
            std::memcpy(alpha, cov, n);
            for (size_t i = 0; i < n; ++i) argb[i] = c & (0u - uint32_t(cov[i] != 0));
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
    // Runs of 16 pixels that one plane decides alone: wholly covered by an opaque plain
    // shape, or uncovered by the shape and wholly bordered, or bordered nowhere with the
    // shadow all or nothing.
    const uint32_t border_plain = s.border_color & 0xFFFFFF, shadow_plain = s.shadow_color & 0xFFFFFF;
    const SelectColours chosen{plain_colour, border_plain, shadow_level ? shadow_plain : 0u, uint8_t(shadow_level)};
    // Eight pixels of a plain fill that blend nothing, or only the shape over an opaque
    // border, are computed at once too (layers8).
    const bool flat = !src.texture && src.pixels.empty();
    const LayerColours layers{plain_colour,    border_plain,           shadow_plain,
                              uint16_t(level), uint16_t(border_level), uint16_t(shadow_level)};
    auto paint = [&](auto colour_at) {
        for (int32_t y = 0; y < h; ++y) {
            const size_t row = size_t(y) * size_t(w);
            const uint8_t* c_row = cov + row;
            const uint8_t* b_row = border ? border + row : nullptr;
            const uint8_t* s_row = shadow ? shadow + row : nullptr;
            uint32_t* a_row = argb + row;
            uint8_t* l_row = alpha + row;
            auto pixel = [&](int32_t x) {
                const uint32_t a = c_row[x] * level / 255;
                if (a == 255) {
                    a_row[x] = colour_at(x, y) & 0xFFFFFF;
                    l_row[x] = 255;
                    return;
                }
                uint32_t rgb = 0, al = 0;
                if (s_row && s_row[x]) over_pixel(&rgb, &al, s.shadow_color, s_row[x] * shadow_level / 255);
                if (b_row && b_row[x]) over_pixel(&rgb, &al, s.border_color, b_row[x] * border_level / 255);
                if (a) over_pixel(&rgb, &al, colour_at(x, y), a);
                a_row[x] = rgb;
                l_row[x] = uint8_t(al);
            };
            int32_t x = 0;
            if (!groups) {
                while (x < w) pixel(x++);
                continue;
            }
            while (x < w) {
                if (x + 16 <= w) {
                    const int c_bits = run_bits(c_row + x);
                    uint32_t colour = 0, level_out = 0;
                    bool run = false;
                    if (c_bits == kRunFull) {
                        run = plain;
                        colour = plain_colour, level_out = 255;
                    } else if (c_bits == kRunEmpty) {
                        const int b_bits = b_row ? run_bits(b_row + x) : kRunEmpty;
                        const int s_bits = s_row ? run_bits(s_row + x) : kRunEmpty;
                        if (b_bits == kRunFull && border_level == 255) {
                            run = true;
                            colour = border_plain, level_out = 255;
                        } else if (b_bits == kRunEmpty && s_bits != kRunMixed) {
                            run = true;
                            if (s_bits == kRunFull && shadow_level) colour = shadow_plain, level_out = shadow_level;
                        }
                    }
                    if (run) {
                        std::fill_n(a_row + x, 16, colour);
                        std::memset(l_row + x, int(level_out), 16);
                        x += 16;
                        continue;
                    }
                }
                if (x + 8 <= w) {
                    // Eight pixels of edges without anti-aliasing (every plane 0 or 255)
                    // over opaque plain colours are chosen, not blended.
                    const uint8_t *c8 = c_row + x, *b8 = b_row ? b_row + x : nullptr, *s8 = s_row ? s_row + x : nullptr;
                    if (two_level8(c8) && two_level8(b8) && two_level8(s8) && (plain || zero8(c8)) &&
                        (border_level == 255 || zero8(b8))) {
                        select8(c8, b8, s8, chosen, a_row + x, l_row + x);
                    } else if (!flat || !layers8(c8, b8, s8, layers, a_row + x, l_row + x)) {
                        for (int32_t k = 0; k < 8; ++k) pixel(x + k);
                    }
                    x += 8;
                    continue;
                }
                pixel(x++);
            }
        }
    };
    if (!src.texture && src.pixels.empty())
        paint([c = j.colour](int32_t, int32_t) { return c; });
    else
        paint([&](int32_t x, int32_t y) { return src.at(x, y, j.colour); });
}
}  // namespace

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
