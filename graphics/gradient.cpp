// Gradient fills: the stop walker, the three row kernels and the rectangle fill. Only
// the per-pixel position is floating point; colours come from the walker in integers.
// The radial row has an SSE2/AVX2 form for concentric circles (the only kind the fill
// makes), whose positions are the scalar form's doubles; linear positions accumulate
// pixel by pixel and conical ones need atan2, so both stay scalar.
#include "graphics/gradient.h"

#include <immintrin.h>
#include <math.h>

#include <algorithm>

#include "graphics/px_kernels.h"
#include "graphics/scale_kernels.h"
#include "graphics/scale_kernels_internal.h"

using geom_detail::trunc_i32;

// ---- Walker -----------------------------------------------------------------------

void gradient_walker_init(GradientWalker* w, const GradientStop* stops, int32_t count, int32_t spread)
{
    *w = GradientWalker{};
    w->stops = stops;
    w->count = count;
    w->spread = spread;
    w->need_reset = 1;
}

// Interval ends in reflect mode can pass the 32-bit limits when p lies near them; clamping keeps
// them from wrapping.
static int32_t saturate_i32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// Keeps the high bytes of red and blue 16 bits apart in one word, so the walker blends both
// channels with the same multiplication.
static inline uint32_t stop_rb(const GradientStop& s)
{
    return static_cast<uint32_t>(s.red >> 8) << 16 | static_cast<uint32_t>(s.blue >> 8);
}

// Finds the stops around p and stores their interval in p's own coordinates, so later positions
// inside it need no search. The count must be at least 1, as s[0] or s[count - 1] is read at the
// ends. With padded stops at 0 and 0x10000 and p 0x8000, n is 1 and the interval is [0, 0x10000).
void gradient_color_at(GradientWalker* w, int32_t p)
{
    const GradientStop* s = w->stops;
    const int32_t count = w->count;
    int32_t x = p;
    bool odd = false;
    if (w->spread == GRADIENT_SPREAD_REFLECT) {
        // Positions repeat every 0x20000; bit 16 marks the mirrored half, where the offset runs
        // backwards. For p 0x14000 the offset 0x4000 becomes x 0xC000.
        x = p & 0xFFFF;
        odd = (p & 0x10000) != 0;
        if (odd) x = 0x10000 - x;
    }
    // Stops sharing a position are all passed, so the last of them becomes the left colour; this
    // is how two stops at one place make a hard edge.
    int32_t n = 0;
    while (n < count && s[n].position <= x) n++;
    const GradientStop& lc = s[n == 0 ? 0 : n - 1];
    const GradientStop& rc = s[n == count ? count - 1 : n];
    int64_t lpos, rpos;
    if (w->spread == GRADIENT_SPREAD_REFLECT) {
        // Before the first or after the last stop the neighbour is that stop's own mirror image,
        // so lc and rc are the same stop and the colour stays flat across the fold.
        lpos = n == 0 ? -int64_t{s[0].position} : lc.position;
        rpos = n == count ? 0x20000 - int64_t{s[count - 1].position} : rc.position;
        // The period's start: p less its offset in the (unreflected) period.
        int64_t base = static_cast<int64_t>(p) - (p & 0xFFFF);
        // Mirroring swaps the ends too: p 0x14000 with stops at 0 and 0x10000 gives [0x10000,
        // 0x20000), running from the last stop's colour back to the first's.
        if (odd) {
            w->left_pos = saturate_i32(base + 0x10000 - rpos);
            w->right_pos = saturate_i32(base + 0x10000 - lpos);
        } else {
            w->left_pos = saturate_i32(base + lpos);
            w->right_pos = saturate_i32(base + rpos);
        }
    } else {
        lpos = n == 0 ? INT32_MIN : lc.position;
        rpos = n == count ? INT32_MAX : rc.position;
        w->left_pos = static_cast<int32_t>(lpos);
        w->right_pos = static_cast<int32_t>(rpos);
    }
    const GradientStop& left = odd ? rc : lc;
    const GradientStop& right = odd ? lc : rc;
    w->left_g = left.green >> 8;
    w->right_g = right.green >> 8;
    w->left_rb = stop_rb(left);
    w->right_rb = stop_rb(right);
    int64_t range = int64_t{w->right_pos} - w->left_pos;
    // Also guards the division: in reflect mode p 0x10000 with the last stop at 0x10000 makes both
    // ends 0x10000.
    if (range == 0 || (w->left_g == w->right_g && w->left_rb == w->right_rb)) {
        w->step = 0;
    } else {
        // Rounded 2^24 / range, the blend weight (0 to 256) gained per position unit, in 16.16. A
        // range of 0x10000 gives 0x1008000 / 0x10000 = 256.
        w->step = static_cast<int32_t>((range / 2 + 0x1000000) / range);
    }
    w->need_reset = 0;
}

// Reuses the stored interval while p stays inside it, so neighbouring pixels seldom need a search.
// The walker may be carried from row to row, but its stops must outlive it.
uint32_t gradient_walker_color(GradientWalker* w, int32_t p)
{
    if (w->need_reset || p < w->left_pos || p >= w->right_pos) gradient_color_at(w, p);
    // The 64-bit product is needed because left_pos can be INT32_MIN. With left_pos 0, step 256
    // and p 0x8000 the weight is 128.
    uint32_t dist = static_cast<uint32_t>(((int64_t{p} - w->left_pos) * w->step) >> 16);
    // The two weights add up to 256, so blue's sum stays below bit 16 and cannot carry into red,
    // and red's still fits in 32 bits. Green needs no shift, since its product already lands in
    // bits 8 to 15.
    uint32_t rb = ((w->left_rb * (256 - dist) + w->right_rb * dist) >> 8) & 0x00FF00FFu;
    uint32_t g = (w->left_g * (256 - dist) + w->right_g * dist) & 0xFF00u;
    return rb | g;
}

// ---- Rows -------------------------------------------------------------------------

void px_gradient_linear_row(GradientWalker* w, const GradientLinear& g, int32_t row, int32_t width, uint32_t* out)
{
    double dx = (g.p2x - g.p1x) / 65536.0, dy = (g.p2y - g.p1y) / 65536.0;
    double len2 = dx * dx + dy * dy;
    // An axis of no length has no direction to project on, and dividing by len2 would fail; the
    // row takes the colour of position 0.
    if (len2 == 0) {
        uint32_t c = gradient_walker_color(w, 0);
        std::fill(out, out + width, c);
        return;
    }
    int64_t X = 0x8000, Y = int64_t{row} * 65536 + 0x8000;
    // Projects the pixel centre onto the axis: dx and dy are in pixels and the offsets in 16.16,
    // so t is a 16.16 fraction of the axis. For an axis from (0, 0) to (100, 0), pixel 0 gets
    // 327.68 and each step adds 655.36.
    double t = (dx * static_cast<double>(X - g.p1x) + dy * static_cast<double>(Y - g.p1y)) / len2;
    double inc = dx / len2 * 65536;
    if (inc == 0) {
        // A horizontal axis leaves the position unchanged along the row.
        std::fill(out, out + width, gradient_walker_color(w, trunc_i32(t)));
        return;
    }
    // The running sum defines the result; computing t + i * inc instead could round differently
    // and shift a colour.
    for (int32_t i = 0; i < width; i++, t += inc) out[i] = gradient_walker_color(w, trunc_i32(t));
}

// The per-row constants of the two-circle solution.
struct RadialRow {
    double cdx, A, r1f, dr, pdx, pdy, B;
};
// Sets up A t^2 + B t + C = 0, whose root t is the fraction between the circles at which the
// interpolated circle passes through the pixel centre. A is the same for every pixel; B changes
// along the row only if cdx is not 0.
static RadialRow radial_row_setup(const GradientRadial& g, int32_t row)
{
    RadialRow r;
    r.cdx = (g.c2x - g.c1x) / 65536.0;
    double cdy = (g.c2y - g.c1y) / 65536.0;
    r.dr = (g.r2 - g.r1) / 65536.0;
    r.A = r.cdx * r.cdx + cdy * cdy - r.dr * r.dr;
    r.r1f = g.r1 / 65536.0;
    r.pdx = 0.5 - g.c1x / 65536.0;
    r.pdy = row + 0.5 - g.c1y / 65536.0;
    r.B = -2 * (r.pdx * r.cdx + r.pdy * cdy + r.r1f * r.dr);
    return r;
}

// For concentric circles with r1 0 the root reduces to distance / r2: with r2 50 and offset (30,
// 40), A is -2500, C is 2500, the root of det is 5000 and the result is 65536, the last position.
static inline double radial_position(const RadialRow& r, double pdx, double B)
{
    double C = pdx * pdx + r.pdy * r.pdy - r.r1f * r.r1f;
    double det = B * B - 4 * r.A * C;
    if (det <= 0) return -B / (2 * r.A) * 65536;
    // Picks the larger root when dr is positive: dividing by a negative A reverses the order, so
    // the minus sign is then the one to take.
    if (r.dr * r.A < 0) return (-B - sqrt(det)) / (2 * r.A) * 65536;
    return (-B + sqrt(det)) / (2 * r.A) * 65536;
}

static void radial_row_scalar(GradientWalker* w, const GradientRadial& g, int32_t row, int32_t width, uint32_t* out)
{
    RadialRow r = radial_row_setup(g, row);
    double pdx = r.pdx, B = r.B;
    for (int32_t i = 0; i < width; i++) {
        out[i] = gradient_walker_color(w, trunc_i32(radial_position(r, pdx, B)));
        // B contains -2 * pdx * cdx, so moving one pixel right changes it by -2 * cdx.
        B += -2 * r.cdx;
        pdx += 1;
    }
}

// Positions of four pixels; with B constant along the row (no horizontal centre
// offset) and pdx a sum of whole steps, these are the scalar form's doubles.
__attribute__((target("avx2"))) static void radial_positions_avx2(const RadialRow& r, double pdx0, int32_t* pos)
{
    const __m256d pdx = _mm256_add_pd(_mm256_set1_pd(pdx0), _mm256_setr_pd(0, 1, 2, 3));
    const __m256d B = _mm256_set1_pd(r.B), A = _mm256_set1_pd(r.A), two_a = _mm256_set1_pd(2 * r.A);
    const __m256d scale = _mm256_set1_pd(65536), zero = _mm256_setzero_pd();
    // Keeps the operand order of radial_position and separate multiplies and adds; regrouping or
    // fusing them would round differently and break equality with the scalar row.
    __m256d C = _mm256_sub_pd(_mm256_add_pd(_mm256_mul_pd(pdx, pdx), _mm256_set1_pd(r.pdy * r.pdy)),
                              _mm256_set1_pd(r.r1f * r.r1f));
    __m256d det = _mm256_sub_pd(_mm256_mul_pd(B, B), _mm256_mul_pd(_mm256_mul_pd(_mm256_set1_pd(4), A), C));
    // Clamping avoids the NaN that the root of a negative det would give; those lanes are replaced
    // by -B below, matching the scalar det <= 0 case.
    __m256d root = _mm256_sqrt_pd(_mm256_max_pd(det, zero));
    __m256d negb = _mm256_sub_pd(zero, B);
    __m256d num = (r.dr * r.A < 0) ? _mm256_sub_pd(negb, root) : _mm256_add_pd(negb, root);
    __m256d flat = _mm256_cmp_pd(det, zero, _CMP_LE_OQ);
    num = _mm256_blendv_pd(num, negb, flat);
    __m256d v = _mm256_mul_pd(_mm256_div_pd(num, two_a), scale);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pos), _mm256_cvttpd_epi32(v));
}

// The two-pixel form of the same calculation; it fills only pos[0] and pos[1]. The and/andnot pair
// selects lanes because SSE2 has no blend instruction.
static void radial_positions_sse2(const RadialRow& r, double pdx0, int32_t* pos)
{
    const __m128d pdx = _mm_add_pd(_mm_set1_pd(pdx0), _mm_setr_pd(0, 1));
    const __m128d B = _mm_set1_pd(r.B), A = _mm_set1_pd(r.A), two_a = _mm_set1_pd(2 * r.A);
    const __m128d scale = _mm_set1_pd(65536), zero = _mm_setzero_pd();
    __m128d C = _mm_sub_pd(_mm_add_pd(_mm_mul_pd(pdx, pdx), _mm_set1_pd(r.pdy * r.pdy)), _mm_set1_pd(r.r1f * r.r1f));
    __m128d det = _mm_sub_pd(_mm_mul_pd(B, B), _mm_mul_pd(_mm_mul_pd(_mm_set1_pd(4), A), C));
    __m128d root = _mm_sqrt_pd(_mm_max_pd(det, zero));
    __m128d negb = _mm_sub_pd(zero, B);
    __m128d num = (r.dr * r.A < 0) ? _mm_sub_pd(negb, root) : _mm_add_pd(negb, root);
    __m128d flat = _mm_cmple_pd(det, zero);
    num = _mm_or_pd(_mm_and_pd(flat, negb), _mm_andnot_pd(flat, num));
    __m128d v = _mm_mul_pd(_mm_div_pd(num, two_a), scale);
    __m128i q = _mm_cvttpd_epi32(v);
    pos[0] = _mm_cvtsi128_si32(q);
    pos[1] = _mm_cvtsi128_si32(_mm_srli_si128(q, 4));
}

void px_gradient_radial_row(GradientWalker* w, const GradientRadial& g, int32_t row, int32_t width, uint32_t* out,
                            GeomPath path)
{
    RadialRow r = radial_row_setup(g, row);
    // The vector forms hold B constant, which is true only without a horizontal centre offset.
    if (r.cdx != 0 || path == GeomPath::Scalar) {
        radial_row_scalar(w, g, row, width, out);
        return;
    }
    const int32_t n = path == GeomPath::Avx2 ? 4 : 2;
    int32_t pos[4];
    int32_t i = 0;
    // Only positions are computed in batches; colours still pass through the walker left to right.
    // With width 10 and n 4, two batches cover pixels 0 to 7 and the loop below does 8 and 9.
    for (; i + n <= width; i += n) {
        if (n == 4) {
            radial_positions_avx2(r, r.pdx + i, pos);
        } else {
            radial_positions_sse2(r, r.pdx + i, pos);
        }
        for (int k = 0; k < n; k++) out[i + k] = gradient_walker_color(w, pos[k]);
    }
    for (; i < width; i++) out[i] = gradient_walker_color(w, trunc_i32(radial_position(r, r.pdx + i, r.B)));
}

void px_gradient_radial_row(GradientWalker* w, const GradientRadial& g, int32_t row, int32_t width, uint32_t* out)
{
    px_gradient_radial_row(w, g, row, width, out, geom_best_path());
}

void px_gradient_conical_row(GradientWalker* w, const GradientConical& g, int32_t row, int32_t width, uint32_t* out)
{
    const double two_pi = 2 * M_PI;
    double Y = row + 0.5 - g.cy / 65536.0;
    double turn = g.angle * M_PI / 180;
    for (int32_t i = 0; i < width; i++) {
        double X = i + 0.5 - g.cx / 65536.0;
        // atan2 gives -pi to pi, so adding a full turn keeps the fmod argument from going negative
        // for turns down to -180 degrees. At angle 0 a pixel directly below the centre has c = pi
        // / 2 and position 49152, while one directly to the right has 65536, which the reflecting
        // walker accepts.
        double c = fmod(atan2(Y, X) + two_pi + turn, two_pi);
        out[i] = gradient_walker_color(w, trunc_i32((1 - c / two_pi) * 65536));
    }
}

// ---- Fill -------------------------------------------------------------------------

// A 16.16 coordinate from a double, truncated; coordinates past 2^46 (far beyond any
// buffer) give 0.
static int64_t fix16(double v)
{
    double f = v * 65536;
    // The range test must come before the cast, which is undefined for values an int64_t cannot
    // hold; NaN fails both comparisons and also gives 0.
    return (f > -4.6e18 && f < 4.6e18) ? static_cast<int64_t>(f) : 0;
}

// Multiplying by 257 spreads a byte over 16 bits (0x80 becomes 0x8080), and the walker's shift by
// 8 returns exactly that byte.
static GradientStop make_stop(uint32_t argb, int32_t position)
{
    auto ch = [argb](int shift) { return static_cast<uint16_t>(((argb >> shift) & 255) * 257); };
    return GradientStop{position, ch(16), ch(8), ch(0), 0};
}

static int32_t build_stops(const GradientSpec& spec, GradientStop* out)
{
    // Explicit stops take precedence over the two colours and balance for every type. The cap
    // matches the caller's array, and at least one stop is returned, as gradient_color_at
    // requires.
    if (spec.stop_count > 0) {
        int32_t n = std::min<int32_t>(spec.stop_count, GRADIENT_MAX_STOPS);
        for (int32_t k = 0; k < n; k++) {
            out[k] = make_stop(spec.stops[k].color, trunc_i32(spec.stops[k].position * 65536));
        }
        return n;
    }
    if (spec.type == GRADIENT_CONICAL) {
        // The end colour stands at both 0 and 0x10000, so the sweep closes without a seam where
        // the full turn meets its start.
        out[0] = make_stop(spec.end_color, 0);
        out[1] = make_stop(spec.start_color, trunc_i32(spec.balance * 0x10000));
        out[2] = make_stop(spec.end_color, 0x10000);
        return 3;
    }
    out[0] = make_stop(spec.start_color, 0);
    out[1] = make_stop(spec.end_color, 0x10000);
    return 2;
}

// The axis of a linear gradient in a W x H rectangle for an angle in degrees.
static GradientLinear linear_axis(int32_t angle, int32_t width, int32_t height)
{
    int32_t a = angle % 360;
    if (a < 0) a += 360;
    double W = width, H = height;
    double p1x = 0, p1y = 0, p2x = 0, p2y = 0;
    // The right angles are set directly because tan or its reciprocal is unusable there; 0 runs
    // top to bottom and 90 left to right.
    switch (a) {
    case 0: p2y = H; break;
    case 90: p2x = W; break;
    case 180: p1y = H; break;
    case 270: p1x = W; break;
    default: {
        double t = tan(a * M_PI / 180);
        double Wx = a > 180 ? -W : W;
        double Hy = (a < 90 || a > 270) ? -H : H;
        // Works with y upwards. (w, y) is the foot of the perpendicular from the origin to the
        // line of slope t through the corner (Wx, Hy), so the far corner lands exactly on position
        // 1. For 45 degrees in 200 x 100, v is -300, w 150 and y -150: the axis runs from (0, 0)
        // to (150, 150), and corner (200, 100) projects to 1.
        double v = Hy - t * Wx;
        double w = v / (-1 / t - t);
        double y = t * w + v;
        // The signs of w and y tell which way the axis points, and each branch flips y back to
        // downwards.
        if (w > 0 && y > 0) {
            p1y = H, p2x = w, p2y = H - y;
        } else if (w >= 0 && y <= 0) {
            p2x = w, p2y = -y;
        } else if (w <= 0 && y >= 0) {
            p1x = -w, p1y = y;
        } else {
            p1x = W, p2x = W + w, p2y = -y;
        }
    }
    }
    return GradientLinear{fix16(p1x), fix16(p1y), fix16(p2x), fix16(p2y)};
}

static void centre_of(const GradientSpec& spec, int32_t width, int32_t height, int64_t* cx, int64_t* cy)
{
    *cx = fix16(width * spec.center_x);
    *cy = fix16(height * spec.center_y);
}

void px_fill_gradient(uint32_t* pixels, int32_t bytes_per_pixel, int32_t format, int32_t x, int32_t y, int32_t width,
                      int32_t height, int32_t stride, const GradientSpec& spec)
{
    if (bytes_per_pixel != 4 || !pixels || width <= 0 || height <= 0) return;
    if (spec.type != GRADIENT_LINEAR && spec.type != GRADIENT_RADIAL && spec.type != GRADIENT_CONICAL) return;
    GradientStop stops[GRADIENT_MAX_STOPS];
    int32_t count = build_stops(spec, stops);
    GradientWalker w;
    gradient_walker_init(&w, stops, count,
                         spec.type == GRADIENT_CONICAL ? GRADIENT_SPREAD_REFLECT : GRADIENT_SPREAD_PAD);
    GradientLinear lin{};
    GradientRadial rad{};
    GradientConical con{};
    if (spec.type == GRADIENT_LINEAR) {
        lin = linear_axis(spec.angle, width, height);
    } else if (spec.type == GRADIENT_RADIAL) {
        // A border of exactly 1 would make the radius, and with it A, zero, and radial_position
        // divides by A.
        double b = spec.border == 1.0 ? 0.99 : spec.border;
        centre_of(spec, width, height, &rad.c1x, &rad.c1y);
        rad.c2x = rad.c1x;
        rad.c2y = rad.c1y;
        // Half the diagonal for a centred gradient, more as the centre moves outwards: 300 x 400
        // centred with border 0 gives 500 * 0.5 = 250, just reaching the corners. r1 stays 0 and
        // the centres coincide, which permits the vector rows.
        double reach = std::max(fabs(0.5 - spec.center_x), fabs(0.5 - spec.center_y)) + 0.5;
        int64_t diag2 = int64_t{width} * width + int64_t{height} * height;
        rad.r2 = fix16(sqrt(static_cast<double>(diag2)) * reach * (1 - b));
    } else {
        centre_of(spec, width, height, &con.cx, &con.cy);
        con.angle = spec.angle;
    }
    GeomPath path = geom_best_path();
    for (int32_t j = 0; j < height; j++) {
        // The 64-bit row offset avoids overflow in large buffers. x and y move only the
        // destination; the kernels sample relative to the rectangle.
        uint32_t* out = pixels + (int64_t{y} + j) * stride + x;
        switch (spec.type) {
        case GRADIENT_LINEAR: px_gradient_linear_row(&w, lin, j, width, out); break;
        case GRADIENT_RADIAL: px_gradient_radial_row(&w, rad, j, width, out, path); break;
        default: px_gradient_conical_row(&w, con, j, width, out); break;
        }
        // The kernels write 0x00RRGGBB straight into the target row, which is then converted in
        // place.
        if (format != PIXFMT_ARGB32) {
            for (int32_t i = 0; i < width; i++) out[i] = px_from_argb(format, out[i]);
        }
    }
}
