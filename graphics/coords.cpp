// Special coordinates, keep-aspect sizing, the 2 x 2 transform and the blit clippers.
#include "graphics/coords.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/error_codes.h"
#include "graphics/gfx_output.h"

namespace {

// Kept as 64-bit values so that 64-bit sums can be compared with them directly.
constexpr int64_t kInt32Min = std::numeric_limits<int32_t>::min();
constexpr int64_t kCoordInt32Max = std::numeric_limits<int32_t>::max();

// Holds a 64-bit result at the nearest int32 limit, where a plain cast would wrap a far right
// position to a far left one.
int32_t saturate(int64_t v) { return static_cast<int32_t>(std::clamp(v, kInt32Min, kCoordInt32Max)); }

// A double to int32, truncated toward zero and held in range (NaN gives 0).
int32_t to_int(double v)
{
    // Only NaN differs from itself. It has to be caught first, because clamping would let it
    // through to the cast.
    if (!(v == v)) return 0;
    // Clamping comes before the cast, as converting a double outside the int32 range is undefined.
    return static_cast<int32_t>(
        std::clamp(std::trunc(v), static_cast<double>(kInt32Min), static_cast<double>(kCoordInt32Max)));
}

int32_t ceil_int(double v) { return to_int(std::ceil(v)); }

// For size 20 in a reference of 100: Center gives 40, Start 0, End 80, Before -20 and After 100.
// The last two place the object just outside the reference.
enum class Align { Center, Start, End, Before, After };

struct Special {
    int32_t value;
    Align align;
};

// The two tables differ only in their constants, which lets one resolve function serve both axes.
constexpr Special kXConstants[] = {
    {CENTER, Align::Center},  {LEFT, Align::Start},     {RIGHT, Align::End},
    {LEFTOUT, Align::Before}, {RIGHTOUT, Align::After},
};
constexpr Special kYConstants[] = {
    {CENTER, Align::Center}, {TOP, Align::Start},       {BOTTOM, Align::End},
    {TOPOUT, Align::Before}, {BOTTOMOUT, Align::After},
};

// Turns a special constant, or a value within GFX_SPECIAL_BAND of one, into a real position. The
// distance from the constant is kept as an offset: CENTER + 5 with size 20 in a reference of 100
// gives 40 + 5 = 45. Other values come back unchanged.
template <size_t N>
int32_t resolve(int32_t v, int32_t size, int32_t reference, double anchor, const Special (&constants)[N], bool x_axis)
{
    const Special* match = nullptr;
    for (const Special& c : constants)
        if (v >= c.value - GFX_SPECIAL_BAND && v <= c.value + GFX_SPECIAL_BAND) match = &c;
    if (!match) return v;
    const int64_t off = int64_t{v} - match->value;
    int64_t origin = 0, extent = reference;
    // A reference of 0 means the current output: its clip region if there is one, whose origin
    // then counts too, else its full size. With neither, the extent stays 0.
    if (reference == 0) {
        GfxRect clip;
        int32_t w = 0, h = 0;
        if (gfx_output_clip_region(&clip)) {
            origin = x_axis ? clip.x : clip.y;
            extent = x_axis ? clip.width : clip.height;
        } else if (gfx_output_size(&w, &h)) {
            extent = x_axis ? w : h;
        }
    }
    // Moves the result from the object's left or top edge to its anchor point: size 20 with anchor
    // 0.5 adds 10.
    const int64_t shift = origin + to_int(size * anchor);
    switch (match->align) {
    // The halving truncates toward zero, so an object of 15 in an extent of 10 starts at -2.
    case Align::Center: return saturate((extent - size) / 2 + shift + off);
    case Align::Start: return saturate(shift + off);
    case Align::End: return saturate(extent - size + shift + off);
    case Align::Before: return saturate(shift - size + off);
    case Align::After: return saturate(extent + shift + off);
    }
    return v;
}

// Moves both origins by `d` and shortens the length by it (the left/top clip rule).
void shift_origin(int64_t d, int64_t& s, int64_t& dst, int64_t& len)
{
    s += d;
    dst += d;
    len -= d;
}

// Clips one axis: the destination against [lo, hi), the source against [0, source_end).
void clip_axis(int64_t& s, int64_t& d, int64_t& len, int64_t lo, int64_t hi, int64_t source_end)
{
    // Both corrections only move the origins up, so fixing the source can't push the destination
    // below its limit again. With lo 0, d = -3, s = 1 and len = 10 become d = 0, s = 4 and len =
    // 7.
    if (d < lo) shift_origin(lo - d, s, d, len);
    if (s < 0) shift_origin(-s, s, d, len);
    // Comes last because it measures from the corrected origins. The length may end at zero or
    // below, which means that nothing is left to draw.
    len = std::min({len, source_end - s, hi - d});
}

}  // namespace

int32_t gfx_resolve_x(int32_t x, int32_t size, int32_t reference, double anchor)
{
    return resolve(x, size, reference, anchor, kXConstants, true);
}

int32_t gfx_resolve_y(int32_t y, int32_t size, int32_t reference, double anchor)
{
    return resolve(y, size, reference, anchor, kYConstants, false);
}

int gfx_keep_aspect(int32_t source_width, int32_t source_height, int32_t* width, int32_t* height)
{
    // This test runs before KEEPASPRAT is looked for, so that constant has to be positive to get
    // past it.
    if (*width <= 0 || *height <= 0) return ERR_BADDIMENSIONS;
    if (*width == KEEPASPRAT && *height == KEEPASPRAT) return ERR_WRONGUSAGE;
    if (*width != KEEPASPRAT && *height != KEEPASPRAT) return 0;
    // An empty source has no aspect ratio to keep.
    if (source_width <= 0 || source_height <= 0) return ERR_BADDIMENSIONS;
    // A 640 x 480 source asked for width 320 gets height 240; asked for height 100 it gets width
    // 133.
    const double ratio = static_cast<double>(source_width) / source_height;
    const double exact =
        *width == KEEPASPRAT ? *height * static_cast<double>(source_width) / source_height : *width / ratio;
    double whole = std::floor(exact);
    // Rounds halves up. The float cast makes a fraction just short of 0.5 through double rounding
    // count as 0.5.
    if (static_cast<float>(exact - whole) >= 0.5f) whole += 1;
    // Very flat or narrow sources still get one pixel: 1000 x 1 at width 10 would otherwise have
    // height 0.
    const int32_t side = std::max(to_int(whole), 1);
    (*width == KEEPASPRAT ? *width : *height) = side;
    return 0;
}

void gfx_identity_matrix(Matrix2x2* m) { *m = Matrix2x2{1, 0, 0, 1}; }

void gfx_make_transform(Matrix2x2* m, int32_t new_width, int32_t new_height, int32_t width, int32_t height,
                        double scale_x, double scale_y, double angle)
{
    double sx = scale_x, sy = scale_y, rx = 0, ry = 0;
    // A new size that differs from the current one overrides both scale factors, and 0 keeps that
    // side. From 100 x 50, new width 200 with new height 0 gives scales 2 and 1, whatever scale_x
    // and scale_y say.
    if ((new_width && new_width != width) || (new_height && new_height != height)) {
        // An empty current size cannot be scaled from; it keeps scale 1.
        sx = width > 0 ? static_cast<double>(new_width ? new_width : width) / width : 1;
        sy = height > 0 ? static_cast<double>(new_height ? new_height : height) / height : 1;
    }
    if (angle != 0) {
        // Degrees become radians with the direction reversed: at angle 90 and scale 1, the point
        // (1, 0) goes to (0, -1), which is up where y grows downward.
        const double r = (360 - std::fmod(angle, 360)) * 0.017453292519943295;
        const double c = std::cos(r), s = std::sin(r);
        // The rotation is applied after the scaling. All four results go to new variables first,
        // since each formula still needs the old values.
        const double sx2 = sx * c - rx * s, rx2 = sx * s + rx * c;
        const double ry2 = ry * c - sy * s, sy2 = ry * s + sy * c;
        sx = sx2;
        rx = rx2;
        ry = ry2;
        sy = sy2;
    }
    *m = Matrix2x2{sx, rx, ry, sy};
}

void gfx_transform_bounds(double x0, double y0, double x, double y, double width, double height, double anchor_width,
                          double anchor_height, double anchor_x, double anchor_y, const Matrix2x2* m, int32_t* left,
                          int32_t* top, int32_t* out_width, int32_t* out_height)
{
    // The transform turns about this point, so it is subtracted from each corner before the matrix
    // and added back afterwards.
    const double px = anchor_width * anchor_x, py = anchor_height * anchor_y;
    const double cx[4] = {x, x + width, x + width, x};
    const double cy[4] = {y, y, y + height, y + height};
    double min_x = 0, max_x = 0, min_y = 0, max_y = 0;
    for (int i = 0; i < 4; ++i) {
        const double dx = cx[i] - px, dy = cy[i] - py;
        const double tx = m->sx * dx + m->ry * dy + px, ty = m->rx * dx + m->sy * dy + py;
        // The first corner seeds the limits; otherwise the initial zeros would count as a point of
        // the box.
        if (i == 0 || tx < min_x) min_x = tx;
        if (i == 0 || tx > max_x) max_x = tx;
        if (i == 0 || ty < min_y) min_y = ty;
        if (i == 0 || ty > max_y) max_y = ty;
    }
    if (left) *left = ceil_int(x0 + min_x);
    if (top) *top = ceil_int(y0 + min_y);
    // The added 1 counts both end pixels: a span from 0 to 9 is 10 wide.
    if (out_width) *out_width = ceil_int(max_x - min_x + 1);
    if (out_height) *out_height = ceil_int(max_y - min_y + 1);
}

void gfx_transform_points(const Matrix2x2* m, double anchor_x, double anchor_y, int32_t width, int32_t height,
                          GfxPoint* points, int32_t count, int normalise, int32_t* left, int32_t* top,
                          int32_t* out_width, int32_t* out_height)
{
    const double px = width * anchor_x, py = height * anchor_y;
    int32_t min_x = 0, max_x = 0, min_y = 0, max_y = 0;
    for (int32_t i = 0; i < count; ++i) {
        const double dx = points[i].x - px, dy = points[i].y - py;
        // Rewrites the points in place. The offset is truncated before the anchor is added and the
        // sum truncated again: offset 2.7 with anchor 1.5 gives 2 + 1.5 = 3.5, so 3, where a
        // single truncation would give 4.
        points[i].x = to_int(std::trunc(m->sx * dx + m->ry * dy) + px);
        points[i].y = to_int(std::trunc(m->rx * dx + m->sy * dy) + py);
        if (i == 0 || points[i].x < min_x) min_x = points[i].x;
        if (i == 0 || points[i].x > max_x) max_x = points[i].x;
        if (i == 0 || points[i].y < min_y) min_y = points[i].y;
        if (i == 0 || points[i].y > max_y) max_y = points[i].y;
    }
    // Shifts the points so that the smallest x and y become 0. The left and top outputs still
    // report the position before the shift.
    if (normalise) {
        for (int32_t i = 0; i < count; ++i) {
            points[i].x -= min_x;
            points[i].y -= min_y;
        }
    }
    if (left) *left = min_x;
    if (top) *top = min_y;
    // With no points the limits stay 0 and the size comes out as 1 x 1.
    if (out_width) *out_width = saturate(int64_t{max_x} - min_x + 1);
    if (out_height) *out_height = saturate(int64_t{max_y} - min_y + 1);
}

void gfx_clip_blit_rect(const GfxRect* region, int32_t* sx, int32_t* sy, int32_t* dx, int32_t* dy, int32_t* w,
                        int32_t* h, int32_t source_width, int32_t source_height, int32_t dest_width,
                        int32_t dest_height, int use_region)
{
    // Works on 64-bit copies, so adding extreme positions and lengths can't overflow before the
    // clipping.
    int64_t s_x = *sx, s_y = *sy, d_x = *dx, d_y = *dy, len_x = *w, len_y = *h;
    int64_t lo_x = 0, lo_y = 0, hi_x = dest_width, hi_y = dest_height;
    if (region && use_region) {
        // The region bounds the destination; it never widens it past the picture.
        lo_x = std::max<int64_t>(0, region->x);
        lo_y = std::max<int64_t>(0, region->y);
        // A region at x = -5 with width 20 limits the destination to 0 up to 15, because its right
        // edge is computed from the unclipped x.
        hi_x = std::min<int64_t>(hi_x, int64_t{region->x} + region->width);
        hi_y = std::min<int64_t>(hi_y, int64_t{region->y} + region->height);
    }
    clip_axis(s_x, d_x, len_x, lo_x, hi_x, source_width);
    clip_axis(s_y, d_y, len_y, lo_y, hi_y, source_height);
    *sx = saturate(s_x);
    *sy = saturate(s_y);
    *dx = saturate(d_x);
    *dy = saturate(d_y);
    *w = saturate(len_x);
    *h = saturate(len_y);
}

void gfx_clip_to_rect(int32_t* sx, int32_t* sy, int32_t* dx, int32_t* dy, int32_t* w, int32_t* h, const GfxRect* rect)
{
    int64_t s_x = *sx, s_y = *sy, d_x = *dx, d_y = *dy, len_x = *w, len_y = *h;
    const int64_t hi_x = int64_t{rect->x} + rect->width, hi_y = int64_t{rect->y} + rect->height;
    // Same order as in clip_axis, destination first and then source. There is no source size here,
    // so the caller has to make sure that the rectangle doesn't run past the source's right or
    // bottom edge.
    if (d_x < rect->x) shift_origin(rect->x - d_x, s_x, d_x, len_x);
    if (d_y < rect->y) shift_origin(rect->y - d_y, s_y, d_y, len_y);
    if (s_x < 0) shift_origin(-s_x, s_x, d_x, len_x);
    if (s_y < 0) shift_origin(-s_y, s_y, d_y, len_y);
    // The right and bottom cut is skipped once either length is used up. Callers must treat a
    // width or height of zero or less as nothing to draw.
    if (len_x > 0 && len_y > 0) {
        len_x = std::min(len_x, hi_x - d_x);
        len_y = std::min(len_y, hi_y - d_y);
    }
    *sx = saturate(s_x);
    *sy = saturate(s_y);
    *dx = saturate(d_x);
    *dy = saturate(d_y);
    *w = saturate(len_x);
    *h = saturate(len_y);
}
