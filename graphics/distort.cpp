// The distortion engine: coefficients of the fourteen mappings, the output rectangle,
// nearest and EWA resampling.
#include "graphics/distort.h"

#include <math.h>
#include <string.h>

#include <algorithm>
#include <cmath>

#include "base/error_codes.h"

namespace {

// The mapping angles are worked out in radians; arguments come in degrees and pass through
// radians() first.
constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2.0 * kPi;
// One tolerance serves several jobs: telling order 1.5 apart, rejecting scales and radii that are
// nearly zero, treating two polar angles as equal, and spotting a pixel too close to a centre to
// divide by its radius.
constexpr double kEps = 1e-6;

double radians(double degrees)
{
    return degrees * kPi / 180.0;
}

// Gives n rows of m zeros. The zeros matter because distort_least_squares_add only adds to what is
// already there.
DistortMatrix matrix_new(int32_t n, int32_t m)
{
    return DistortMatrix(size_t(n), std::vector<double>(size_t(m), 0.0));
}

// Least-squares fit of `vectors` results over `n` terms for every control point. Each
// point gives (terms of tx, ty) -> (rx, ry) where the offsets pick which two of its four
// numbers are the term coordinates and which the results.
bool fit(const double* args, int32_t points, int32_t n, int term_at, int result_at,
         double (*term)(int32_t, double, double), DistortMatrix& solution)
{
    // The n x n matrix gathers the products of terms, while the solution is laid out as
    // [result][term], so row 0 ends up holding the coefficients of rx and row 1 those of ry.
    DistortMatrix matrix = matrix_new(n, n);
    solution = matrix_new(2, n);
    // 21 is the largest term count a caller can ask for: distort_poly_terms gives 6 * 7 / 2 = 21
    // for order 5. A higher order would need a larger array here.
    double terms[21];
    for (int32_t p = 0; p < points; ++p) {
        const double* cp = args + 4 * p;
        // With term_at 2 and result_at 0 the terms come from the destination pair and the results
        // from the source pair, which yields a destination-to-source mapping. Swapping the two
        // offsets fits the opposite direction.
        for (int32_t k = 0; k < n; ++k) terms[k] = term(k, cp[term_at], cp[term_at + 1]);
        const double results[2] = {cp[result_at], cp[result_at + 1]};
        distort_least_squares_add(matrix, solution, terms, results, n, 2);
    }
    // The solver replaces the accumulated sums in solution with the coefficients. It returns false
    // when the points do not determine them, for example when an affine fit gets three identical
    // points.
    return distort_gauss_jordan(matrix, solution, n, 2);
}

// Terms of the bilinear fits: x, y, xy, 1.
double bilinear_term(int32_t k, double x, double y)
{
    switch (k) {
    case 0: return x;
    case 1: return y;
    case 2: return x * y;
    default: return 1.0;
    }
}

// Terms of the affine fit: x, y, 1.
double affine_term(int32_t k, double x, double y)
{
    return k == 0 ? x : k == 1 ? y : 1.0;
}

// Builds the six destination-to-source coefficients used as u = c0 * x + c1 * y + c2 and v = c3 *
// x + c4 * y + c5. Points are groups of four numbers, source x and y and then destination x and y.
// One point gives a shift, two give a turn with one common scale and a shift, and three or more go
// to the least-squares fit. On failure the vector is empty and *error is set.
std::vector<double> affine_from_points(const double* args, int32_t count, int32_t* error)
{
    std::vector<double> c(6, 0.0);
    if (count < 4 || count % 4) {
        *error = ERR_WRONGUSAGE;
        return {};
    }
    if (count == 4) {
        c[0] = c[4] = 1.0;
        // The shift runs from destination back to source. The point {10, 20, 15, 50} gives c[2] =
        // -5 and c[5] = -30, so destination (15, 50) reads source (10, 20).
        c[2] = args[0] - args[2];
        c[5] = args[1] - args[3];
        return c;
    }
    std::vector<double> pts(args, args + count);
    if (count == 8) {
        // A third point: the second turned a quarter about the first, on both sides.
        const double u0 = args[0], v0 = args[1], x0 = args[2], y0 = args[3];
        const double u1 = args[4], v1 = args[5], x1 = args[6], y1 = args[7];
        // For source points (0, 0) and (10, 0) the added source point is (0, 10); for destinations
        // (5, 5) and (5, 25) the added one is (-15, 5). Both sides turn the same way, so the fit
        // can hold no shear and no separate x and y scales.
        pts.insert(pts.end(), {u0 - (v1 - v0), v0 + (u1 - u0), x0 - (y1 - y0), y0 + (x1 - x0)});
    }
    DistortMatrix s;
    if (!fit(pts.data(), int32_t(pts.size() / 4), 3, 2, 0, affine_term, s)) {
        *error = ERR_WRONGUSAGE;
        return {};
    }
    // The fit's terms run x, y, 1, so each row is already in the order x factor, y factor, shift.
    c = {s[0][0], s[0][1], s[0][2], s[1][0], s[1][1], s[1][2]};
    return c;
}

// Reads pixel (x, y) of the source as 0x00RRGGBB.
uint32_t read_colour(const DistortPlanes& p, int32_t x, int32_t y)
{
    // The caller must have checked that x and y lie inside the picture. row_length counts pixels,
    // not bytes, so it is multiplied by bytes_per_pixel together with x.
    const DistortImage& s = *p.source;
    const uint8_t* base = static_cast<const uint8_t*>(s.pixels) +
                          (int64_t(y) * s.row_length + x) * p.bytes_per_pixel;
    // Pixels of two or three bytes fill only part of the word, so the rest has to be zero
    // beforehand. Copying bytes also avoids an unaligned 32-bit read with three-byte pixels.
    uint32_t word = 0;
    memcpy(&word, base, size_t(p.bytes_per_pixel));
    if (p.format == PIXFMT_ARGB32) return word & 0xFFFFFF;
    return gfx_pixel_to_color(word, p.format, 0) & 0xFFFFFF;
}

// A source pixel with its alpha (outside: all 0).
DistortSample source_pixel(const DistortPlanes& p, int32_t x, int32_t y)
{
    const DistortImage& s = *p.source;
    // This test lets the samplers ask for neighbours beyond the edges. Such pixels count as
    // transparent black, which fades the picture's border instead of repeating its last row or
    // column.
    if (x < 0 || y < 0 || x >= s.width || y >= s.height) return {0, 0, 0, 0};
    double a = 255;
    // An alpha plane takes precedence and the mask is then not looked at. With neither, the pixel
    // is fully opaque at 255.
    if (p.alpha) {
        a = p.alpha[int64_t(y) * p.alpha_stride + x];
    } else if (p.mask && !(p.mask[int64_t(y) * p.mask_stride + (x >> 3)] & (0x80 >> (x & 7)))) {
        return {0, 0, 0, 0};
    }
    const uint32_t c = read_colour(p, x, y);
    return {double((c >> 16) & 255), double((c >> 8) & 255), double(c & 255), a};
}

// A source position within a hair of a whole pixel is taken as on it: fitted coefficients
// carry rounding noise, and truncating 0.9999999999999998 would take the wrong pixel of an
// exact mapping (a perspective onto its own corners would move by one pixel).
double snap(double v)
{
    const double r = std::nearbyint(v);
    return fabs(v - r) < 1e-9 ? r : v;
}

// The leftmost pixel is the highest bit of its byte: x = 10 is byte 1, bit 0x20. The other seven
// bits belong to neighbouring pixels and are left as they were.
void set_mask_bit(uint8_t* row, int32_t x, bool on)
{
    if (on)
        row[x >> 3] |= uint8_t(0x80 >> (x & 7));
    else
        row[x >> 3] &= uint8_t(~(0x80 >> (x & 7)));
}

}  // namespace

// Halves go away from zero: 2.5 becomes 3 and -2.5 becomes -3. The angle code subtracts this from
// a number of turns to bring the angle within half a turn of zero.
double distort_round(double x)
{
    return x >= 0 ? std::trunc(x + 0.5) : std::trunc(x - 0.5);
}

// Adds one equation to the normal equations of a least-squares fit: the products of its terms go
// into the matrix and the result times each term into the vectors. Call it once per equation on
// zeroed storage, then solve with distort_gauss_jordan. Equations can be added in any sequence,
// and more of them than unknowns simply average the error.
void distort_least_squares_add(DistortMatrix& matrix, DistortMatrix& vectors, const double* terms,
                               const double* results, int32_t n, int32_t m)
{
    for (int32_t i = 0; i < n; ++i) {
        for (int32_t j = 0; j < n; ++j) matrix[size_t(i)][size_t(j)] += terms[i] * terms[j];
        for (int32_t k = 0; k < m; ++k) vectors[size_t(k)][size_t(i)] += results[k] * terms[i];
    }
}

// Solves the system in place by Gauss-Jordan elimination with full pivoting. On success a holds
// its own inverse and each b[k] holds the solution for result k. On false both are left half
// reduced and must not be used. Note that b is indexed [result][row], the other way round from a.
bool distort_gauss_jordan(DistortMatrix& a, DistortMatrix& b, int32_t n, int32_t m)
{
    std::vector<int32_t> used(size_t(n), 0), rows(size_t(n), 0), cols(size_t(n), 0);
    for (int32_t i = 0; i < n; ++i) {
        double big = 0.0;
        int32_t irow = 0, icol = 0;
        for (int32_t j = 0; j < n; ++j) {
            // Rows and columns that already served as a pivot are left out; the largest remaining
            // value becomes the next pivot, which keeps rounding errors small.
            if (used[size_t(j)]) continue;
            for (int32_t k = 0; k < n; ++k) {
                if (used[size_t(k)]) continue;
                const double v = fabs(a[size_t(j)][size_t(k)]);
                // Accepting equality with the starting 0 means that a remainder of zeros still
                // yields an unused pivot position, which the zero test further down then rejects.
                if (v >= big) {
                    big = v;
                    irow = j;
                    icol = k;
                }
            }
        }
        // Comparisons with NaN are false, so a remainder made only of NaN leaves icol at 0. Once
        // column 0 has been used, the system is refused here.
        if (used[size_t(icol)]) return false;
        used[size_t(icol)] = 1;
        // Exchanging the rows puts the pivot on the diagonal. The right-hand sides must follow, or
        // their results would belong to other equations.
        if (irow != icol) {
            std::swap(a[size_t(irow)], a[size_t(icol)]);
            for (int32_t k = 0; k < m; ++k) std::swap(b[size_t(k)][size_t(irow)], b[size_t(k)][size_t(icol)]);
        }
        // The positions are remembered because each row exchange leaves the columns of the inverse
        // out of order; the loop at the end undoes that in reverse.
        rows[size_t(i)] = irow;
        cols[size_t(i)] = icol;
        if (a[size_t(icol)][size_t(icol)] == 0.0) return false;
        const double inv = 1.0 / a[size_t(icol)][size_t(icol)];
        // Writing 1 before the row is scaled builds the inverse in the same storage: a pivot of 4
        // ends up as 0.25, the entry the inverse needs, not as 1.
        a[size_t(icol)][size_t(icol)] = 1.0;
        for (int32_t l = 0; l < n; ++l) a[size_t(icol)][size_t(l)] *= inv;
        for (int32_t k = 0; k < m; ++k) b[size_t(k)][size_t(icol)] *= inv;
        for (int32_t ll = 0; ll < n; ++ll) {
            if (ll == icol) continue;
            const double d = a[size_t(ll)][size_t(icol)];
            // The same trick as for the pivot: the entry is cleared first, so the subtraction
            // leaves the inverse's value here. d has to be saved beforehand.
            a[size_t(ll)][size_t(icol)] = 0.0;
            for (int32_t l = 0; l < n; ++l) a[size_t(ll)][size_t(l)] -= a[size_t(icol)][size_t(l)] * d;
            for (int32_t k = 0; k < m; ++k) b[size_t(k)][size_t(ll)] -= b[size_t(k)][size_t(icol)] * d;
        }
    }
    // Undo the column exchanges in the matrix (it now holds the inverse).
    for (int32_t l = n - 1; l >= 0; --l)
        if (rows[size_t(l)] != cols[size_t(l)])
            for (int32_t k = 0; k < n; ++k)
                std::swap(a[size_t(k)][size_t(rows[size_t(l)])], a[size_t(k)][size_t(cols[size_t(l)])]);
    return true;
}

// Treats the eight numbers as a 3 x 3 matrix whose ninth entry is 1 and inverts it, again scaled
// to a ninth entry of 1. It works in either direction: distort_coefficients turns a forward
// projection into destination-to-source form, and distort_setup goes back to find where the
// corners land. inv must not be the same array as c, since c is still read after inv is first
// written.
void distort_invert_perspective(const double* c, double* inv)
{
    // This is the ninth entry of the adjugate, not the full determinant; dividing by it is what
    // makes the result's ninth entry 1. When it is 0 the outputs become 0 and no error is raised.
    const double det = c[0] * c[4] - c[1] * c[3];
    const double d = det != 0.0 ? 1.0 / det : 0.0;
    inv[0] = (c[4] - c[5] * c[7]) * d;
    inv[1] = (c[2] * c[7] - c[1]) * d;
    inv[2] = (c[1] * c[5] - c[2] * c[4]) * d;
    inv[3] = (c[6] * c[5] - c[3]) * d;
    inv[4] = (c[0] - c[6] * c[2]) * d;
    inv[5] = (c[2] * c[3] - c[5] * c[0]) * d;
    inv[6] = (c[3] * c[7] - c[6] * c[4]) * d;
    inv[7] = (c[6] * c[1] - c[0] * c[7]) * d;
}

// Order 1.5 stands for 1, x, y and xy. Whole orders 1 to 5 give 3, 6, 10, 15 and 21 terms, for
// example 3 * 4 / 2 = 6 for order 2. Anything else, NaN included, gives 0, which the caller treats
// as a usage error.
int32_t distort_poly_terms(double order)
{
    if (fabs(order - 1.5) < kEps) return 4;
    if (order < 1 || order > 5 || order != floor(order)) return 0;
    return int32_t(floor((order + 1) * (order + 2) / 2));
}

// Terms are sorted by rising degree, so the first n of them form the complete polynomial of an
// order. xy stands before the squares so that order 1.5 can take just the first four.
double distort_poly_term(int32_t k, double x, double y)
{
    switch (k) {
    case 0: return 1;
    case 1: return x;
    case 2: return y;
    case 3: return x * y;
    case 4: return x * x;
    case 5: return y * y;
    case 6: return x * x * x;
    case 7: return x * x * y;
    case 8: return x * y * y;
    case 9: return y * y * y;
    case 10: return x * x * x * x;
    case 11: return x * x * x * y;
    case 12: return x * x * y * y;
    case 13: return x * y * y * y;
    case 14: return y * y * y * y;
    case 15: return x * x * x * x * x;
    case 16: return x * x * x * x * y;
    case 17: return x * x * x * y * y;
    case 18: return x * x * y * y * y;
    case 19: return x * y * y * y * y;
    case 20: return y * y * y * y * y;
    default: return 0;
    }
}

double distort_poly_dterm(int32_t k, double x, double y)
{
    switch (k) {
    case 1: return 1;
    case 3: return y;
    case 4: return x;
    case 6: return x * x;
    case 7: return x * y;
    case 8: return y * y;
    case 10: return x * x * x;
    case 11: return x * x * y;
    case 12: return x * y * y;
    case 13: return y * y * y;
    case 15: return x * x * x * x;
    case 16: return x * x * x * y;
    case 17: return x * x * y * y;
    case 18: return x * y * y * y;
    case 19: return y * y * y * y;
    default: return 0;
    }
}

double distort_poly_dterm_y(int32_t k, double x, double y)
{
    switch (k) {
    case 2: return 1;
    case 3: return x;
    case 5: return y;
    // From degree 3 on, terms within a degree trade one x for one y at each step, so taking a y
    // off term k leaves what taking an x off term k - 1 leaves. Term 7 is x * x * y and term 6 is
    // x * x * x; both give x * x. Reordering the terms would break this.
    default: return k > 5 ? distort_poly_dterm(k - 1, x, y) : 0;
    }
}

// Checks the arguments and turns them into the numbers the pixel loop needs. Most methods yield a
// destination-to-source mapping; the forward bilinear one stays source to destination and is
// inverted for each pixel. job.method may be rewritten, because several methods reduce to affine
// or perspective, so callers must read it again afterwards. An empty vector comes with *error set.
std::vector<double> distort_coefficients(const DistortImage& src, DistortJob& job, int32_t count, const double* a,
                                         int32_t /*values*/, int32_t* error)
{
    *error = 0;
    auto fail = [&]() {
        *error = ERR_WRONGUSAGE;
        return std::vector<double>{};
    };
    // A null argument pointer is fine with a count of 0, which arc and the two polar methods
    // accept by using their defaults.
    if (count < 0 || (count > 0 && !a)) return fail();
    const double cx = src.width / 2.0 + src.x_origin, cy = src.height / 2.0 + src.y_origin;
    switch (job.method) {
    case DISTORT_PERSPECTIVE:
    case DISTORT_BILINEAR_FORWARD:
    case DISTORT_BILINEAR_REVERSE:
        // These methods need four points, or 16 numbers. With fewer the job becomes affine, so 12
        // numbers give the mapping fixed by three points.
        if (count < 16) {
            job.method = DISTORT_AFFINE;
            return affine_from_points(a, count, error);
        }
        if (count % 4) return fail();
        break;
    default: break;
    }
    switch (job.method) {
    case DISTORT_AFFINE: return affine_from_points(a, count, error);
    case DISTORT_AFFINE_PROJECTION: {
        if (count != 6) return fail();
        // The arguments describe the forward mapping x = a0 * u + a2 * v + a4, y = a1 * u + a3 * v
        // + a5, which is inverted here. {2, 0, 0, 2, 10, 0} has det 4 and gives u = 0.5 * x - 5,
        // so destination x = 10 reads source 0. A determinant of 0 would flatten the picture and
        // has no inverse.
        const double det = a[0] * a[3] - a[1] * a[2];
        if (det == 0.0) return fail();
        job.method = DISTORT_AFFINE;
        return {a[3] / det, -a[2] / det, (a[5] * a[2] - a[4] * a[3]) / det, -a[1] / det, a[0] / det,
                (a[4] * a[1] - a[5] * a[0]) / det};
    }
    case DISTORT_SCALE_ROTATE_TRANSLATE: {
        // (x, y) is the pivot in the source and (nx, ny) the place it moves to. Both start at the
        // picture's centre, and only the six- and seven-number forms set them apart.
        double x = cx, y = cy, nx = cx, ny = cy, sx = 1, sy = 1, angle = 0;
        switch (count) {
        case 1: angle = a[0]; break;
        case 2: sx = sy = a[0], angle = a[1]; break;
        case 3: x = nx = a[0], y = ny = a[1], angle = a[2]; break;
        case 4: x = nx = a[0], y = ny = a[1], sx = sy = a[2], angle = a[3]; break;
        case 5: x = nx = a[0], y = ny = a[1], sx = a[2], sy = a[3], angle = a[4]; break;
        case 6: x = a[0], y = a[1], sx = sy = a[2], angle = a[3], nx = a[4], ny = a[5]; break;
        case 7: x = a[0], y = a[1], sx = a[2], sy = a[3], angle = a[4], nx = a[5], ny = a[6]; break;
        default: return fail();
        }
        if (fabs(sx) < kEps || fabs(sy) < kEps) return fail();
        const double r = radians(angle), s = sin(r), c = cos(r);
        std::vector<double> k(6);
        // This is the inverse of scaling and then rotating, so the scales divide. With 90 degrees,
        // scale 1 and pivot (50, 50) the result is u = y and v = 100 - x: the pivot stays put and
        // source (100, 50) lands on (50, 100).
        k[0] = c / sx;
        k[1] = s / sx;
        k[2] = x - nx * k[0] - ny * k[1];
        k[3] = -s / sy;
        k[4] = c / sy;
        k[5] = y - nx * k[3] - ny * k[4];
        job.method = DISTORT_AFFINE;
        return k;
    }
    case DISTORT_PERSPECTIVE: {
        DistortMatrix matrix = matrix_new(8, 8), vec = matrix_new(1, 8);
        for (int32_t p = 0; p < count / 4; ++p) {
            const double u = a[4 * p], v = a[4 * p + 1], x = a[4 * p + 2], y = a[4 * p + 3];
            // u = (c0 * x + c1 * y + c2) / (c6 * x + c7 * y + 1) becomes linear once multiplied
            // out, which moves -u * x and -u * y to the term side. Each point gives two such
            // equations, so four points determine the eight unknowns and further ones are
            // averaged.
            const double t1[8] = {x, y, 1, 0, 0, 0, -u * x, -u * y};
            const double t2[8] = {0, 0, 0, x, y, 1, -v * x, -v * y};
            distort_least_squares_add(matrix, vec, t1, &u, 8, 1);
            distort_least_squares_add(matrix, vec, t2, &v, 8, 1);
        }
        if (!distort_gauss_jordan(matrix, vec, 8, 1)) return fail();
        std::vector<double> c(vec[0].begin(), vec[0].end());
        // The ninth value is the sign of the denominator at the first control point's destination.
        // It tells distort_resample which side of the horizon, where the denominator is 0, holds
        // the picture.
        c.push_back(c[6] * a[2] + c[7] * a[3] + 1.0 < 0 ? -1.0 : 1.0);
        return c;
    }
    case DISTORT_PERSPECTIVE_PROJECTION: {
        if (count != 8) return fail();
        std::vector<double> c(9);
        distort_invert_perspective(a, c.data());
        // Source (0, 0) lands on (a[2], a[5]) under the forward projection, so that destination
        // point serves as the reference for the sign.
        c[8] = c[6] * a[2] + c[7] * a[5] + 1.0 < 0 ? -1.0 : 1.0;
        job.method = DISTORT_PERSPECTIVE;
        return c;
    }
    case DISTORT_BILINEAR_FORWARD:
    case DISTORT_BILINEAR_REVERSE: {
        DistortMatrix s;
        const bool forward = job.method == DISTORT_BILINEAR_FORWARD;
        // The forward fit maps source to destination, the reverse one destination to
        // source.
        if (!fit(a, count / 4, 4, forward ? 0 : 2, forward ? 2 : 0, bilinear_term, s)) return fail();
        std::vector<double> c = {s[0][0], s[0][1], s[0][2], s[0][3], s[1][0], s[1][1], s[1][2], s[1][3]};
        if (forward) {
            // Solving the forward equations for v gives a quadratic whose leading factor is q. The
            // values that do not depend on the pixel are prepared here: the constant part of the
            // linear factor, 4q for the discriminant and 1 / (2q) for the root. A stored 0 in the
            // last one marks that there is no quadratic to solve.
            const double q = c[2] * c[5] - c[1] * c[6];
            c.push_back(c[0] * c[5] - c[1] * c[4]);
            c.push_back(4 * q);
            c.push_back(q != 0.0 ? 1.0 / (2 * q) : 0.0);
        }
        return c;
    }
    case DISTORT_POLYNOMIAL: {
        if (count < 1) return fail();
        const int32_t n = distort_poly_terms(a[0]);
        // The order comes first and whole points follow, at least as many as there are terms.
        // Order 2 has 6 terms and so needs 1 + 6 * 4 = 25 numbers.
        if (n == 0 || (count - 1) % 4 || (count - 1) / 4 < n) return fail();
        DistortMatrix s;
        if (!fit(a + 1, (count - 1) / 4, n, 2, 0, distort_poly_term, s)) return fail();
        // Layout: order, n, then n factors for u and n for v. With n = 6 the u factors sit at 2 to
        // 7 and the v factors at 8 to 13.
        std::vector<double> c = {a[0], double(n)};
        c.insert(c.end(), s[0].begin(), s[0].end());
        c.insert(c.end(), s[1].begin(), s[1].end());
        return c;
    }
    case DISTORT_ARC: {
        if (count > 4) return fail();
        if (count >= 1 && a[0] < kEps) return fail();
        if (count >= 3 && a[2] < kEps) return fail();
        std::vector<double> c(5);
        // The arc's middle points to -90 degrees, towards negative y, plus the optional rotation.
        // The next line brings it back within half a turn.
        c[0] = -kPi / 2 + (count >= 2 ? radians(a[1]) : 0.0);
        c[0] -= kTwoPi * distort_round(c[0] / kTwoPi);
        c[1] = count >= 1 ? radians(a[0]) : kPi / 2;
        c[3] = src.height - 1;
        // c[2] is the outer radius and c[3] the thickness. The radius is chosen so that the middle
        // line keeps the source's width: 157 pixels over 90 degrees need a middle radius of about
        // 100, and a height of 21 adds 10 for the outer edge.
        c[2] = src.width / c[1] + c[3] / 2;
        if (count == 3) {
            // The thickness grows in proportion to the requested radius. This must run before c[2]
            // is overwritten, since it divides by the old value.
            c[3] = c[3] * a[2] / c[2];
            c[2] = a[2];
        } else if (count == 4) {
            c[3] = a[2] - a[3];
            c[2] = a[2];
        }
        c[4] = (src.width - 1) / 2.0;
        return c;
    }
    case DISTORT_POLAR:
    case DISTORT_DEPOLAR: {
        // Three numbers would give only half of a centre, so that count is refused.
        if (count == 3 || (job.method == DISTORT_POLAR && count > 6) || count > 8) return fail();
        std::vector<double> c(8);
        c[0] = count >= 1 ? a[0] : 0.0;
        c[1] = count >= 2 ? a[1] : 0.0;
        c[2] = count >= 4 ? a[2] : cx;
        c[3] = count >= 4 ? a[3] : cy;
        c[4] = count >= 5 ? radians(a[4]) : -kPi;
        c[5] = count >= 6 ? radians(a[5]) : c[4];
        // Equal start and end angles mean a full turn; with no angles given the range is therefore
        // -180 to 180 degrees.
        if (fabs(c[4] - c[5]) < kEps) c[5] += kTwoPi;
        const double x0 = src.x_origin, y0 = src.y_origin;
        if (fabs(c[0]) < kEps) {
            // An outer radius of 0 asks for the distance from the centre to the closest edge line,
            // and -1 for the distance to the farthest corner. For a centred 100 x 60 picture these
            // are 30 and about 58.3.
            c[0] = std::min({fabs(c[2] - x0), fabs(c[3] - y0), fabs(c[2] - x0 - src.width),
                             fabs(c[3] - y0 - src.height)});
        } else if (fabs(c[0] + 1.0) < kEps) {
            const double dx = std::max(fabs(c[2] - x0), fabs(c[2] - x0 - src.width));
            const double dy = std::max(fabs(c[3] - y0), fabs(c[3] - y0 - src.height));
            c[0] = sqrt(dx * dx + dy * dy);
        }
        // The inner radius may not be negative and has to stay below the outer one, because their
        // difference is a divisor in both mappings.
        if (c[0] < kEps || c[1] < -kEps || c[0] - c[1] < kEps) return fail();
        if (job.method == DISTORT_POLAR) {
            c[6] = src.width / (c[5] - c[4]);
            c[7] = src.height / (c[0] - c[1]);
        } else {
            c[6] = (c[5] - c[4]) / src.width;
            c[7] = (c[0] - c[1]) / src.height;
        }
        return c;
    }
    case DISTORT_BARREL:
    case DISTORT_BARREL_INVERSE: {
        if (count != 4 && count != 6 && count != 8 && count != 10) return fail();
        // The arguments expect a radius of 1 at half the shorter side. Scaling each factor by the
        // matching power of r lets the pixel loop use radii in pixels: with a shorter side of 200,
        // r is 0.01, and 100 pixels count as 1.
        const double r = 2.0 / std::min(src.width, src.height);
        std::vector<double> c(10);
        c[0] = a[0] * pow(r, 3);
        c[1] = a[1] * r * r;
        c[2] = a[2] * r;
        c[3] = a[3];
        if (count >= 8) {
            c[4] = a[4] * pow(r, 3);
            c[5] = a[5] * r * r;
            c[6] = a[6] * r;
            c[7] = a[7];
        } else {
            // Without a second set of four, y uses the same factors as x, so the distortion is
            // equal in both directions.
            std::copy(c.begin(), c.begin() + 4, c.begin() + 4);
        }
        c[8] = (src.width - 1) / 2.0 + src.x_origin;
        c[9] = (src.height - 1) / 2.0 + src.y_origin;
        if (count == 6 || count == 10) {
            // With 6 or 10 numbers the last two are the centre, whichever number of factors comes
            // before them.
            c[8] = a[count - 2];
            c[9] = a[count - 1];
        }
        return c;
    }
    case DISTORT_SHEPARDS:
        if (count < 4 || count % 4) return fail();
        // The mapping works straight from the control points, so this single 0 only keeps the
        // vector from being empty, which distort_resample would refuse. job.arguments must
        // therefore stay valid until the resampling is done.
        return std::vector<double>(1, 0.0);
    default: return fail();
    }
}

// First of two steps: it computes the coefficients and the output rectangle, so that the caller
// knows the destination's size and position before calling distort_resample. Coefficients are
// stored only when the whole setup succeeds, and a failed job is left with none.
void distort_setup(DistortJob& job)
{
    job.error = 0;
    job.coefficients.clear();
    if (!job.source || job.source->width <= 0 || job.source->height <= 0) {
        job.error = ERR_WRONGUSAGE;
        return;
    }
    const DistortImage& s = *job.source;
    int32_t error = 0;
    std::vector<double> c = distort_coefficients(s, job, job.argument_count, job.arguments, 0, &error);
    if (error) {
        job.error = error;
        return;
    }
    const double x0 = s.x_origin, y0 = s.y_origin;
    double min_x = 0, min_y = 0, max_x = 0, max_y = 0;
    bool box = true;
    bool first = true;
    auto add = [&](double x, double y) {
        if (first) {
            min_x = max_x = x;
            min_y = max_y = y;
            first = false;
        }
        min_x = std::min(min_x, x);
        max_x = std::max(max_x, x);
        min_y = std::min(min_y, y);
        max_y = std::max(max_y, y);
    };
    const double corners[4][2] = {{x0, y0}, {x0 + s.width, y0}, {x0, y0 + s.height}, {x0 + s.width, y0 + s.height}};
    switch (job.method) {
    case DISTORT_AFFINE: {
        // The coefficients lead from destination to source, so they are inverted to push the four
        // source corners forward and see how far they reach.
        const double det = c[4] * c[0] - c[3] * c[1];
        const double d = det != 0.0 ? 1.0 / det : 0.0;
        for (const auto& p : corners)
            add(c[4] * d * p[0] - c[1] * d * p[1] + (c[5] * c[1] - c[2] * c[4]) * d,
                -c[3] * d * p[0] + c[0] * d * p[1] + (c[3] * c[2] - c[5] * c[0]) * d);
        break;
    }
    case DISTORT_PERSPECTIVE: {
        double f[8];
        distort_invert_perspective(c.data(), f);
        for (const auto& p : corners) {
            double w = f[6] * p[0] + f[7] * p[1] + 1.0;
            // A corner on the horizon would be divided by zero. Using 1 keeps the box finite.
            if (fabs(w) <= kEps) w = 1.0;
            add((f[0] * p[0] + f[1] * p[1] + f[2]) / w, (f[3] * p[0] + f[4] * p[1] + f[5]) / w);
        }
        break;
    }
    case DISTORT_ARC: {
        const double a0 = c[0] - c[1] / 2, a1 = c[0] + c[1] / 2;
        for (double radius : {c[2], c[2] - c[3]}) {
            add(radius * cos(a0), radius * sin(a0));
            add(radius * cos(a1), radius * sin(a1));
        }
        // The arc can bulge past its end points where it crosses an axis, so the outer radius is
        // added at each quarter turn inside the range. From -135 to -45 degrees that is -90, which
        // supplies the top edge.
        for (double t = ceil(a0 / (kPi / 2)) * (kPi / 2); t < a1; t += kPi / 2) add(c[2] * cos(t), c[2] * sin(t));
        // The box needed an angle and a thickness; the pixel loop needs ratios. From here on c[1]
        // is source pixels per full turn and c[3] source rows per unit of radius, so these two
        // lines must stay after the box.
        c[1] = s.width * kTwoPi / c[1];
        c[3] = s.height / c[3];
        break;
    }
    case DISTORT_POLAR:
        // The box is centred on the mapping's centre, wherever that comes from.
        add(c[2] - c[0], c[3] - c[0]);
        add(c[2] + c[0], c[3] + c[0]);
        c[7] = s.height / (c[0] - c[1]);
        break;
    case DISTORT_DEPOLAR:
        box = false;
        job.output_height = int32_t(ceil(c[0] - c[1]));
        // Height is the radius range, and width is that range times half the angle range. Radii 0
        // to 30 over a full turn give 30 rows and 95 columns, as 94.2 is rounded up.
        job.output_width = int32_t(ceil((c[0] - c[1]) * (c[5] - c[4]) / 2));
        job.output_x = job.output_y = 0;
        if (job.output_width < 1 || job.output_height < 1) {
            job.error = ERR_WRONGUSAGE;
            return;
        }
        // The steps are redone from the rounded output size, so that the columns span exactly the
        // angle range and the rows exactly the radius range.
        c[6] = (c[5] - c[4]) / job.output_width;
        c[7] = (c[0] - c[1]) / job.output_height;
        break;
    // The remaining methods keep the source's size and place the output at 0, 0; parts pushed
    // beyond that are cut off.
    default:
        box = false;
        job.output_width = s.width;
        job.output_height = s.height;
        job.output_x = job.output_y = 0;
        break;
    }
    if (box) {
        // Half a pixel is added on each side before rounding outwards, which leaves a margin for
        // soft edges. An identity over 0 to 100 starts at -1 and is 102 wide.
        const double ox = floor(min_x - 0.5), oy = floor(min_y - 0.5);
        const double w = ceil(max_x - ox + 0.5), h = ceil(max_y - oy + 0.5);
        // A mapping that throws the picture out of any sensible range is refused.
        if (!(w >= 1 && h >= 1 && w < 65536 && h < 65536 && fabs(ox) < 1e9 && fabs(oy) < 1e9)) {
            // The test is written as a negated list of conditions so that NaN, which fails each
            // comparison, ends up here as well and never reaches the integer conversions.
            job.error = ERR_WRONGUSAGE;
            return;
        }
        job.output_x = int32_t(ox);
        job.output_y = int32_t(oy);
        job.output_width = int32_t(w);
        job.output_height = int32_t(h);
    }
    job.coefficients = std::move(c);
}

void distort_filter_init(DistortFilter& f, const DistortImage* source)
{
    f.source = source;
    f.pixel_count = double(source->width) * source->height;
    // The table is indexed by squared distance scaled to 1024 at the ellipse's edge, so the
    // sampler needs no square root. Weights fall from 1 at the centre to about 0.06 at the last
    // entry.
    for (int i = 0; i < 1024; ++i) f.weights[i] = exp(-i * 0.0027076061740622863);
    // Unit derivatives select plain interpolation. Methods that supply no derivatives keep this
    // setting for the whole picture.
    distort_filter_scale(f, 1, 0, 0, 1);
}

// Turns the derivatives of u and v by destination x and y into an ellipse of source pixels to
// average. The 1 added to A and C keeps it at least about a pixel wide. Identity gives A = C = 2
// and F = 4, while halving the picture gives A = C = 5 and F = 25. The reaches, slope and factors
// are set only when neither flag ends up true, so the flags have to be tested first.
void distort_filter_scale(DistortFilter& f, double dux, double duy, double dvx, double dvy)
{
    f.interpolate = f.too_big = false;
    const double A = dux * dux + duy * duy + 1;
    const double C = dvx * dvx + dvy * dvy + 1;
    const double B = -2 * (dux * dvx + duy * dvy);
    const double F = A * C - B * B / 4;
    // An area-preserving mapping (F of 4) interpolates; the margin keeps the rounding
    // noise of fitted coefficients from blurring a rotation or an identity.
    if (!(F > 4 + 1e-9)) {
        f.interpolate = true;
        return;
    }
    if (F > 1000000) {
        f.too_big = true;
        return;
    }
    // The reaches are half the height and width of the ellipse's box, row_width is half its extent
    // along a single row, and slope shifts that row's middle sideways for a tilted ellipse. The
    // added 1 covers rounding to whole pixels.
    f.row_reach = sqrt(C) + 1;
    f.column_reach = sqrt(A) + 1;
    f.row_width = sqrt(F / C) + 1;
    f.slope = -B / (2 * C);
    // Caps the work per pixel: an ellipse whose scan area exceeds 20 times the source's pixel
    // count falls back to interpolation.
    if (4 * f.row_reach * f.row_width > 20 * f.pixel_count) {
        f.too_big = true;
        return;
    }
    // Scaled so that the quadratic form reaches 1024 on the ellipse's edge, the length of the
    // weight table. When halving, C is 204.8: a pixel 2 columns away scores 819 and counts, one 3
    // columns away scores 1843 and does not.
    f.A = 1024 * A / F;
    f.B = 1024 * B / F;
    f.C = 1024 * C / F;
}

void distort_sample_bilinear(const DistortPlanes& p, const DistortFilter&, double u, double v, DistortSample* out)
{
    const double fx = floor(u), fy = floor(v);
    const double fu = u - fx, fv = v - fy;
    // The limits are applied before the conversion, which would be undefined for values outside
    // int32_t. At -2 both columns or rows still fall outside the picture, so the result stays
    // transparent.
    const int32_t x = int32_t(std::clamp(fx, -2.0, 1e9)), y = int32_t(std::clamp(fy, -2.0, 1e9));
    const DistortSample s[4] = {source_pixel(p, x, y), source_pixel(p, x + 1, y), source_pixel(p, x, y + 1),
                                source_pixel(p, x + 1, y + 1)};
    // The four weights are the overlap areas and add up to 1. Fractions of 0.25 and 0.5 give
    // 0.375, 0.125, 0.375 and 0.125.
    const double w[4] = {(1 - fu) * (1 - fv), fu * (1 - fv), (1 - fu) * fv, fu * fv};
    DistortSample r{0, 0, 0, 0};
    double total = 0;
    for (int i = 0; i < 4; ++i) {
        r.r += w[i] * s[i].r;
        r.g += w[i] * s[i].g;
        r.b += w[i] * s[i].b;
        r.a += w[i] * s[i].a;
        total += w[i];
    }
    if (fabs(total) > kEps && total != 1.0) {
        r.r /= total;
        r.g /= total;
        r.b /= total;
    }
    *out = r;
}

// Averages the source pixels inside the ellipse prepared by distort_filter_scale, weighted by
// their distance from (u, v). It may be called only when that left both interpolate and too_big
// false.
void distort_sample_ewa(const DistortPlanes& p, const DistortFilter& f, double u, double v, DistortSample* out)
{
    const int32_t row0 = int32_t(v - f.row_reach), row1 = int32_t(v + f.row_reach + 1);
    const int32_t columns = 1 + int32_t(2 * f.row_width);
    // Along a row the form is quadratic in U, so it is stepped by differences: q grows by dq and
    // dq by the constant 2C. This saves evaluating the whole form for each pixel.
    const double ddq = 2 * f.C;
    double sr = 0, sg = 0, sb = 0, sa = 0, ws = 0;
    int32_t hits = 0;
    for (int32_t row = row0; row < row1; ++row) {
        const double V = row - v;
        const int32_t col0 = int32_t(V * f.slope + u - f.row_width);
        double U = col0 - u;
        double q = (f.C * U + f.B * V) * U + f.A * V * V;
        double dq = f.C * (2 * U + 1) + f.B * V;
        for (int32_t i = 0; i < columns; ++i) {
            // The lower bound matters as much as the upper: rounding can push q slightly below 0,
            // and q is used as a table index.
            if (q < 1024 && q >= 0) {
                const double w = f.weights[int32_t(q)];
                const DistortSample s = source_pixel(p, col0 + i, row);
                // Pixels outside the source or masked out add their weight but no colour or alpha,
                // which is what softens the picture's border.
                ws += w;
                ++hits;
                sr += w * s.r;
                sg += w * s.g;
                sb += w * s.b;
                sa += w * s.a;
            }
            q += dq;
            dq += ddq;
        }
    }
    // Too few pixels or too little weight make a poor average, so a thin ellipse that slips
    // between pixel centres is interpolated instead.
    if (hits > 3 && ws >= 1) {
        auto finish = [&](double sum) { return std::clamp(floor(sum / ws + 0.5), 0.0, 255.0); };
        *out = {finish(sr), finish(sg), finish(sb), finish(sa)};
        return;
    }
    distort_sample_bilinear(p, f, u, v, out);
}

// Second step, after distort_setup: for each destination pixel it computes the source position (u,
// v), then copies the pixel there or, with job.resample, blends several. Colour, alpha and mask
// are written together, and the planes for alpha and mask are optional.
void distort_resample(DistortJob& job)
{
    job.error = 0;
    if (!job.source || !job.destination || job.coefficients.empty()) {
        job.error = ERR_WRONGUSAGE;
        return;
    }
    // The coefficients are taken out of the job, so one setup serves one call; a second call
    // without a new setup is refused as a usage error.
    const std::vector<double> c = std::move(job.coefficients);
    job.coefficients.clear();
    const DistortImage& s = *job.source;
    DistortImage& d = *job.destination;
    const int32_t bpp = job.bytes_per_pixel;
    if (bpp < 2 || bpp > 4) {
        job.error = ERR_WRONGUSAGE;
        return;
    }
    const DistortPlanes planes{&s, job.source_mask, job.source_mask_stride, job.source_alpha, job.source_alpha_stride,
                               bpp, job.pixel_format};
    DistortFilter filter_store;
    DistortFilter* filter = nullptr;
    if (job.resample) {
        filter = &filter_store;
        distort_filter_init(*filter, &s);
    }
    const double x0 = s.x_origin, y0 = s.y_origin;
    const int32_t method = job.method;
    const int32_t n_terms = method == DISTORT_POLYNOMIAL ? int32_t(c[1]) : 0;
    for (int32_t i = 0; i < job.output_height && i < d.height; ++i) {
        uint8_t* drow = static_cast<uint8_t*>(d.pixels) + int64_t(i) * d.row_length * bpp;
        uint8_t* mrow = job.destination_mask ? job.destination_mask + int64_t(i) * job.destination_mask_stride : nullptr;
        uint8_t* arow = job.destination_alpha ? job.destination_alpha + int64_t(i) * job.destination_alpha_stride : nullptr;
        // An affine mapping has the same derivatives everywhere, so the ellipse is set here and
        // not again for each pixel.
        if (filter && method == DISTORT_AFFINE) distort_filter_scale(*filter, c[0], c[1], c[3], c[4]);
        for (int32_t j = 0; j < job.output_width && j < d.width; ++j) {
            // Mapping starts from the pixel's centre, in the coordinates of the output rectangle
            // found by the setup.
            double x = j + job.output_x + 0.5, y = i + job.output_y + 0.5;
            double u = x, v = y;
            bool valid = true;
            double scale[4];
            bool scaled = false;
            switch (method) {
            case DISTORT_AFFINE:
                u = c[0] * x + c[1] * y + c[2];
                v = c[3] * x + c[4] * y + c[5];
                break;
            case DISTORT_PERSPECTIVE: {
                const double w = c[6] * x + c[7] * y + 1;
                // A denominator whose sign differs from the reference lies beyond the horizon.
                // Within half a pixel of the horizon the value is replaced by a fraction between 0
                // and 1, so those pixels are kept on either side; afterwards only whether it is
                // positive matters.
                double validity = w * c[8] < 0 ? 0.0 : 1.0;
                if (fabs(c[6]) > fabs(c[7])) {
                    if (fabs(c[6]) > 2 * fabs(w)) validity = 0.5 - w * c[8] / c[6];
                } else if (fabs(c[7]) >= fabs(c[6]) && c[7] != 0.0 && fabs(c[7]) > 2 * fabs(w)) {
                    validity = 0.5 - w * c[8] / c[7];
                }
                if (validity > 0 && w != 0.0) {
                    const double pn = c[0] * x + c[1] * y + c[2], qn = c[3] * x + c[4] * y + c[5];
                    u = pn / w;
                    v = qn / w;
                    if (filter) {
                        const double w2 = w * w;
                        // Derivatives of a quotient by x and y, in the order du/dx, du/dy, dv/dx,
                        // dv/dy that distort_filter_scale expects. The other methods fill scale in
                        // the same order.
                        scale[0] = (c[0] * w - pn * c[6]) / w2;
                        scale[1] = (c[1] * w - pn * c[7]) / w2;
                        scale[2] = (c[3] * w - qn * c[6]) / w2;
                        scale[3] = (c[4] * w - qn * c[7]) / w2;
                        scaled = true;
                    }
                } else {
                    valid = false;
                }
                break;
            }
            case DISTORT_BILINEAR_FORWARD: {
                const double ip = x - c[3], jp = y - c[7];
                if (c[10] == 0.0) {
                    // No xy terms: the forward mapping is affine and inverts directly.
                    if (c[8] == 0.0) {
                        valid = false;
                        break;
                    }
                    u = (c[5] * ip - c[1] * jp) / c[8];
                    v = (c[0] * jp - c[4] * ip) / c[8];
                    break;
                }
                // For x = u + u * v and y = v the prepared values are 1, 4 and 0.5. Destination
                // (8, 3) gives b = -2 and r = 16, so v = (4 + 2) * 0.5 = 3 and then u = 8 / 4 = 2.
                // A negative r means that no source point lands here.
                const double b = c[6] * ip - c[2] * jp + c[8];
                const double r = b * b - (c[4] * ip - c[0] * jp) * c[9];
                if (r < 0) {
                    valid = false;
                    break;
                }
                v = (sqrt(r) - b) * c[10];
                const double den = c[2] * v + c[0];
                if (den == 0.0) {
                    valid = false;
                    break;
                }
                u = (ip - c[1] * v) / den;
                break;
            }
            case DISTORT_BILINEAR_REVERSE:
                u = c[0] * x + c[1] * y + c[2] * x * y + c[3];
                v = c[4] * x + c[5] * y + c[6] * x * y + c[7];
                scale[0] = c[2] * y + c[0];
                scale[1] = c[2] * x + c[1];
                scale[2] = c[6] * y + c[4];
                scale[3] = c[6] * x + c[5];
                scaled = true;
                break;
            case DISTORT_POLYNOMIAL: {
                u = v = 0;
                scale[0] = scale[1] = scale[2] = scale[3] = 0;
                for (int32_t k = 0; k < n_terms; ++k) {
                    const double t = distort_poly_term(k, x, y);
                    const double tx = distort_poly_dterm(k, x, y), ty = distort_poly_dterm_y(k, x, y);
                    const double cu = c[size_t(2 + k)], cv = c[size_t(2 + n_terms + k)];
                    u += cu * t;
                    v += cv * t;
                    scale[0] += cu * tx;
                    scale[1] += cu * ty;
                    scale[2] += cv * tx;
                    scale[3] += cv * ty;
                }
                scaled = true;
                break;
            }
            case DISTORT_ARC: {
                // The angle is measured in turns from the arc's middle and wrapped to half a turn
                // either way. On a 90-degree arc c[1] is four times the source width, so 0.125
                // turns from the middle reach its side edge.
                double angle = (atan2(y, x) - c[0]) / kTwoPi;
                angle -= distort_round(angle);
                const double radius = hypot(x, y);
                scale[0] = radius > kEps ? c[1] / (kTwoPi * radius) : 2.0 * job.output_width;
                scale[1] = scale[2] = 0;
                scale[3] = c[3];
                scaled = true;
                u = angle * c[1] + c[4] + x0 + 0.5;
                v = (c[2] - radius) * c[3] + y0;
                break;
            }
            case DISTORT_POLAR: {
                x -= c[2];
                y -= c[3];
                // With x passed first, angle 0 points along positive y. Measuring from the middle
                // of the angle range puts that middle on the source's centre column.
                double angle = atan2(x, y) - (c[4] + c[5]) / 2;
                angle -= kTwoPi * distort_round(angle / kTwoPi);
                const double radius = hypot(x, y);
                scale[0] = radius > kEps ? c[6] / (kTwoPi * radius) : 2.0 * job.output_width;
                scale[1] = scale[2] = 0;
                scale[3] = c[7];
                scaled = true;
                u = angle * c[6] + s.width / 2.0 + x0;
                v = (radius - c[1]) * c[7] + y0;
                break;
            }
            case DISTORT_DEPOLAR: {
                // The column and row numbers are used directly, since the steps were fitted to the
                // output size during setup.
                const double angle = (j + 0.5) * c[6] - c[4];
                const double radius = (i + 0.5) * c[7] + c[1];
                u = radius * sin(angle) + c[2];
                v = radius * cos(angle) + c[3];
                break;
            }
            case DISTORT_BARREL:
            case DISTORT_BARREL_INVERSE: {
                x -= c[8];
                y -= c[9];
                const double r = sqrt(x * x + y * y);
                if (r > kEps) {
                    // The source lies at the centre plus the offset times this factor. With a
                    // shorter side of 200 and arguments 0, 0, 0.5, 0.5, radius 100 has factor 1
                    // and stays, while radius 50 has factor 0.75 and reads from 37.5.
                    double fx = ((c[0] * r + c[1]) * r + c[2]) * r + c[3];
                    double fy = ((c[4] * r + c[5]) * r + c[6]) * r + c[7];
                    // The factor's derivative by r, divided by r once more, so that multiplying by
                    // x * x or x * y below gives the derivatives without another division.
                    double gx = ((3 * c[0] * r + 2 * c[1]) * r + c[2]) / r;
                    double gy = ((3 * c[4] * r + 2 * c[5]) * r + c[6]) / r;
                    if (method == DISTORT_BARREL_INVERSE) {
                        if (fx == 0.0 || fy == 0.0) {
                            valid = false;
                            break;
                        }
                        fx = 1 / fx;
                        fy = 1 / fy;
                        // The derivative of 1 / f is -f' / (f * f). fx has already been replaced
                        // by its reciprocal, so it is multiplied here.
                        gx = -gx * fx * fx;
                        gy = -gy * fy * fy;
                    }
                    u = x * fx + c[8];
                    v = y * fy + c[9];
                    scale[0] = gx * x * x + fx;
                    scale[1] = gx * x * y;
                    scale[2] = gy * x * y;
                    scale[3] = gy * y * y + fy;
                } else {
                    // The centre itself maps onto the centre.
                    u = c[8];
                    v = c[9];
                    const bool inverse = method == DISTORT_BARREL_INVERSE;
                    scale[0] = inverse ? (c[3] != 0.0 ? 1 / c[3] : 0.0) : c[3];
                    scale[1] = scale[2] = 0;
                    scale[3] = inverse ? (c[7] != 0.0 ? 1 / c[7] : 0.0) : c[7];
                }
                scaled = true;
                break;
            }
            case DISTORT_SHEPARDS: {
                double su = 0, sv = 0, sw = 0;
                const double* a = job.arguments;
                for (int32_t k = 0; k + 3 < job.argument_count; k += 4) {
                    const double dist = (y - a[k + 3]) * (y - a[k + 3]) + (x - a[k + 2]) * (x - a[k + 2]);
                    // Each point pulls with the inverse square of its distance: points 10 and 20
                    // pixels away weigh 0.01 and 0.0025, so the nearer one has 80 percent of the
                    // say. On the point itself the weight is 1, which avoids a division by zero.
                    const double w = dist == 0.0 ? 1.0 : 1.0 / dist;
                    su += (a[k] - a[k + 2]) * w;
                    sv += (a[k + 1] - a[k + 3]) * w;
                    sw += w;
                }
                u = x + su / sw;
                v = y + sv / sw;
                break;
            }
            default: break;
            }
            if (method != DISTORT_ARC) {
                u -= x0;
                v -= y0;
            }
            uint8_t* dp = drow + int64_t(j) * bpp;
            // Pixels with no source position become zero and transparent in each plane present.
            // Testing for finite values here keeps NaN and infinity away from the integer
            // conversions below.
            if (!valid || !std::isfinite(u) || !std::isfinite(v)) {
                memset(dp, 0, size_t(bpp));
                if (arow) arow[j] = 0;
                if (mrow) set_mask_bit(mrow, j, false);
                continue;
            }
            // Moves from edge-based positions to pixel numbers: the centre of pixel 3 lies at 3.5
            // and becomes 3.
            u = snap(u - 0.5);
            v = snap(v - 0.5);
            bool nearest = !job.resample;
            if (filter) {
                if (scaled) distort_filter_scale(*filter, scale[0], scale[1], scale[2], scale[3]);
                // When the ellipse cannot touch the source, the averaging is skipped. The position
                // itself is then outside too, so the nearest path writes a transparent pixel.
                if (!filter->interpolate && !filter->too_big &&
                    (u + filter->column_reach < 0 || u - filter->column_reach > s.width ||
                     v + filter->row_reach < 0 || v - filter->row_reach > s.height))
                    nearest = true;
            }
            if (nearest) {
                const double tu = std::trunc(u), tv = std::trunc(v);
                // Compared as double before the conversion, so a position far outside cannot
                // overflow int32_t.
                if (tu < 0 || tv < 0 || tu >= s.width || tv >= s.height) {
                    memset(dp, 0, size_t(bpp));
                    if (arow) arow[j] = 0;
                    if (mrow) set_mask_bit(mrow, j, false);
                    continue;
                }
                const int32_t su = int32_t(tu), sv = int32_t(tv);
                // The stored bytes are copied as they are, without a trip through RGB, so the
                // nearest path keeps pixel values exact in each format.
                memcpy(dp, static_cast<const uint8_t*>(s.pixels) + (int64_t(sv) * s.row_length + su) * bpp, size_t(bpp));
                if (arow) arow[j] = job.source_alpha ? job.source_alpha[int64_t(sv) * job.source_alpha_stride + su] : 255;
                if (mrow)
                    set_mask_bit(mrow, j,
                                 !job.source_mask ||
                                     (job.source_mask[int64_t(sv) * job.source_mask_stride + (su >> 3)] & (0x80 >> (su & 7))));
                continue;
            }
            DistortSample r;
            if (filter->interpolate || filter->too_big)
                distort_sample_bilinear(planes, *filter, u, v, &r);
            else
                distort_sample_ewa(planes, *filter, u, v, &r);
            // The fractional part is dropped here; the averaging sampler has already rounded its
            // values, the interpolating one has not.
            const uint32_t colour = uint32_t(r.r) << 16 | uint32_t(r.g) << 8 | uint32_t(r.b);
            const uint32_t pixel = job.pixel_format == PIXFMT_ARGB32 ? colour : gfx_color_to_pixel(colour, job.pixel_format, 0);
            memcpy(dp, &pixel, size_t(bpp));
            const uint8_t alpha = uint8_t(r.a);
            if (arow) arow[j] = alpha;
            // The mask holds one bit, so partly covered pixels count as visible from alpha 1
            // upwards.
            if (mrow) set_mask_bit(mrow, j, alpha != 0);
        }
    }
}
