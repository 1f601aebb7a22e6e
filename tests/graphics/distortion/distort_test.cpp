// The distortion engine: argument checks, identities, the sampling rules and a golden
// picture of the mappings.
#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "graphics/distort.h"

namespace {

// Runs the distortion engine on small generated pictures and checks error codes, colours, alpha
// and mask bits. A Picture is both the source of a job and its result, with x and y as the
// output's origin in source coordinates. The usual path is run(): distort_setup() reports the
// output's size and origin, then resample_into() provides the buffers and calls
// distort_resample(). shifted() skips the set-up and writes the coefficients itself, and two tests
// call distort_coefficients() or the samplers directly. The last test joins mapped pictures into a
// strip and compares it with a stored PNG.
struct Picture {
    int32_t w = 0, h = 0, x = 0, y = 0;
    std::vector<uint32_t> px;
    std::vector<uint8_t> alpha;
    std::vector<uint8_t> mask;  // (w + 7) / 8 bytes a row
    // The job's error after set-up or, once that has passed, after resampling. A set-up error
    // leaves the size and the buffers empty.
    int32_t error = 0;
    // Bits run from the top of the byte down: with w = 37 a row takes 5 bytes, so pixel (10, 1) is
    // byte 1 * 5 + 1 tested with 0x80 >> 2. There is no range check, and test_picture() leaves the
    // mask empty, so call this on resampled outputs.
    bool bit(int32_t i, int32_t j) const { return mask[size_t(j) * ((w + 7) / 8) + (i >> 3)] & (0x80 >> (i & 7)); }
};

// Soft sky and ground, a shaded disc, a checker patch and a hard diagonal: colours in
// smooth runs with sharp edges.
Picture test_picture(int32_t w, int32_t h)
{
    Picture p;
    p.w = w;
    p.h = h;
    p.px.resize(size_t(w) * h);
    p.alpha.resize(size_t(w) * h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            // Multiplying before dividing keeps the ramps smooth in whole numbers: with h = 48,
            // row 24 gives r = 60 + 120 * 24 / 48 = 120 and b = 220 - 40 = 180.
            int r = 60 + 120 * y / h, g = 120 + 100 * x / w, b = 220 - 80 * y / h;
            if (y > h * 3 / 5) r = 90 + 40 * x / w, g = 150 - 30 * y / h, b = 40;
            const double d = std::hypot(x - w * 0.35, y - h * 0.4);
            if (d < h * 0.25) {
                // 1.57 is about a quarter turn, so s falls from 1 at the disc's centre to about
                // 0.5 at its rim, and red from 250 to about 125.
                const double s = 0.5 + 0.5 * std::cos(d / (h * 0.25) * 1.57);
                r = int(250 * s), g = int(200 * s), b = int(40 * s);
            }
            if (x > w * 0.65 && x < w * 0.9 && y > h * 0.15 && y < h * 0.45) {
                // Cells are 3 x 3 pixels and take their shade from the parity of the cell indices:
                // (42, 9) lies in cell (14, 3), sum 17, so it is light.
                const bool on = ((x / 3) + (y / 3)) % 2;
                r = g = b = on ? 240 : 20;
            }
            // On whole numbers this holds just where x = y + w / 4, a line one pixel wide. It is
            // drawn last, so it cuts across the other shapes.
            if (std::abs(x - y - w / 4) < 1) r = 255, g = 0, b = 128;
            p.px[size_t(y) * w + x] = uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
            // The two half-transparent columns let the tests see whether alpha is carried over or
            // merely set to 255.
            p.alpha[size_t(y) * w + x] = uint8_t(x < 2 ? 128 : 255);
        }
    return p;
}

// Resamples a set-up job into an output of out.w x out.h at (out.x, out.y), its buffers
// filled with junk first so that every written byte shows.
void resample_into(DistortJob& job, Picture& out)
{
    out.px.assign(size_t(out.w) * out.h, 0xDEADBEEF);
    out.alpha.assign(size_t(out.w) * out.h, 0xEE);
    // 0x5A mixes set and clear bits, so an unwritten mask byte passes neither for visible nor for
    // hidden pixels.
    out.mask.assign(size_t((out.w + 7) / 8) * out.h, 0x5A);
    DistortImage d{out.w, out.h, out.x, out.y, out.px.data(), out.w};
    job.destination = &d;
    job.destination_alpha = out.alpha.data();
    job.destination_alpha_stride = out.w;
    job.destination_mask = out.mask.data();
    job.destination_mask_stride = (out.w + 7) / 8;
    distort_resample(job);
    out.error = job.error;
    // d lives on this stack frame while the job belongs to the caller, so the pointer must not
    // outlast the call.
    job.destination = nullptr;
}

// Runs a whole job, set-up and then resampling at the size and origin the set-up chose. When the
// set-up fails it returns early with nothing but the error filled in, so callers check error
// before they read pixels.
Picture run(const Picture& src, int32_t method, const std::vector<double>& args, bool ewa)
{
    // The same image record describes destinations, so its pixel pointer is not const and a const
    // source needs the cast.
    DistortImage s{src.w, src.h, 0, 0, const_cast<uint32_t*>(src.px.data()), src.w};
    DistortJob job{};
    job.method = method;
    job.argument_count = int32_t(args.size());
    job.arguments = args.data();
    job.source = &s;
    job.resample = ewa;
    // data() of an empty vector need not be null, so a source without alpha is passed as an
    // explicit null.
    job.source_alpha = src.alpha.empty() ? nullptr : src.alpha.data();
    job.source_alpha_stride = src.w;
    job.bytes_per_pixel = 4;
    job.pixel_format = PIXFMT_ARGB32;
    distort_setup(job);
    Picture out;
    out.error = job.error;
    if (job.error) return out;
    out.w = job.output_width;
    out.h = job.output_height;
    out.x = job.output_x;
    out.y = job.output_y;
    resample_into(job, out);
    return out;
}

// PerspectiveDistortBrush's arguments: the source corners go to the four given points.
std::vector<double> corners(const Picture& p, double x1, double y1, double x2, double y2, double x3, double y3,
                            double x4, double y4)
{
    // Four numbers a point, source x, y and then destination x, y, clockwise from the top left.
    // The far corners are the outer edges w and h, not the last pixel's indices: (37, 23) for a 37
    // x 23 picture.
    return {0, 0, x1, y1, double(p.w), 0, x2, y2, double(p.w), double(p.h), x3, y3, 0, double(p.h), x4, y4};
}

// Runs four argument lists that amount to the identity through both samplers. Colour, alpha and
// mask bit are compared exactly, so a small drift in the coefficients or the filter weights
// already fails.
TEST(Distort, IdentityMappingsKeepThePicture)
{
    // An even size puts a pixel centre exactly on the picture's centre, where the
    // radial mappings have no direction.
    for (const Picture& src : {test_picture(37, 23), test_picture(36, 22)}) {
        struct Case {
            const char* name;
            int32_t method;
            std::vector<double> args;
        } cases[] = {
            {"perspective at the corners", DISTORT_PERSPECTIVE, corners(src, 0, 0, src.w, 0, src.w, src.h, 0, src.h)},
            {"barrel 0 0 0 1", DISTORT_BARREL, {0, 0, 0, 1}},
            {"affine one point", DISTORT_AFFINE, {5, 5, 5, 5}},
            {"scale-rotate 0", DISTORT_SCALE_ROTATE_TRANSLATE, {0}},
        };
        for (const Case& k : cases)
            for (bool ewa : {false, true}) {
                const Picture out = run(src, k.method, k.args, ewa);
                ASSERT_EQ(out.error, 0) << k.name;
                // The mappings that fit their output around the mapped picture keep a
                // transparent pixel of margin on every side.
                const int32_t margin = k.method == DISTORT_BARREL ? 0 : 1;
                // Checked with ASSERT because the loops below index the source by the output's
                // size. A 37 x 23 picture with margin 1 comes out as 39 x 25 at (-1, -1).
                ASSERT_EQ(out.w, src.w + 2 * margin) << k.name;
                ASSERT_EQ(out.h, src.h + 2 * margin) << k.name;
                EXPECT_EQ(out.x, -margin);
                EXPECT_EQ(out.y, -margin);
                for (int32_t y = 0; y < out.h; ++y)
                    for (int32_t x = 0; x < out.w; ++x) {
                        const size_t at = size_t(y) * out.w + x;
                        // Moves an output pixel into source coordinates: with out.x = -1, column 0
                        // is source column -1, in the margin, and column 1 is source column 0.
                        const int32_t sx = x + out.x, sy = y + out.y;
                        if (sx < 0 || sy < 0 || sx >= src.w || sy >= src.h) {
                            // Nearest truncates toward zero, so a left or top margin pixel
                            // whose fitted source point lands a hair inside -1 shows row or
                            // column 0: only the far margins are certain.
                            if (!ewa && (sx < 0 || sy < 0)) continue;
                            ASSERT_EQ(out.alpha[at], 0) << k.name << " ewa " << ewa << " at " << x << "," << y;
                            ASSERT_FALSE(out.bit(x, y));
                            continue;
                        }
                        const size_t from = size_t(sy) * src.w + sx;
                        ASSERT_EQ(out.px[at], src.px[from]) << k.name << " ewa " << ewa << " at " << x << "," << y;
                        ASSERT_EQ(out.alpha[at], src.alpha[from]) << k.name << " ewa " << ewa << " at " << x << "," << y;
                        ASSERT_TRUE(out.bit(x, y));
                    }
            }
    }
}

// An expected error of 0 covers more than the set-up, since run() goes on to resample an accepted
// job and hands back the error left after that.
TEST(Distort, ArgumentChecks)
{
    const Picture src = test_picture(20, 10);
    struct Case {
        int32_t method;
        std::vector<double> args;
        int32_t error;
    } cases[] = {
        {DISTORT_BARREL, {0, 0, 0}, ERR_WRONGUSAGE},
        {DISTORT_BARREL, {0, 0, 0, 1, 0}, ERR_WRONGUSAGE},
        {DISTORT_BARREL, {0, 0, 0, 1, 10, 5}, 0},
        {DISTORT_BARREL_INVERSE, {0.1, 0, 0, 1, 0.1, 0, 0, 1}, 0},
        {DISTORT_ARC, {1e-7}, ERR_WRONGUSAGE},
        {DISTORT_ARC, {90, 0, 1e-7}, ERR_WRONGUSAGE},
        {DISTORT_ARC, {60}, 0},
        {DISTORT_ARC, {60, 0, 5, 1, 2}, ERR_WRONGUSAGE},
        {DISTORT_POLAR, {5, 1, 2}, ERR_WRONGUSAGE},
        {DISTORT_POLAR, {5, 1, 10, 5, 0, 90, 1}, ERR_WRONGUSAGE},
        {DISTORT_POLAR, {5, 6}, ERR_WRONGUSAGE},
        {DISTORT_DEPOLAR, {5, 1, 10, 5, 0, 90, 1}, 0},
        {DISTORT_AFFINE, {1, 2, 3}, ERR_WRONGUSAGE},
        {DISTORT_AFFINE_PROJECTION, {1, 0, 0, 1, 0}, ERR_WRONGUSAGE},
        {DISTORT_SCALE_ROTATE_TRANSLATE, {}, ERR_WRONGUSAGE},
        {DISTORT_SCALE_ROTATE_TRANSLATE, {0, 30}, ERR_WRONGUSAGE},
        {DISTORT_POLYNOMIAL, {2, 0, 0, 0, 0}, ERR_WRONGUSAGE},  // fewer points than terms
        {DISTORT_POLYNOMIAL, {7, 0, 0, 0, 0}, ERR_WRONGUSAGE},
        // Four points on one line cannot fix a perspective.
        {DISTORT_PERSPECTIVE, {0, 0, 0, 0, 1, 0, 1, 0, 2, 0, 2, 0, 3, 0, 3, 0}, ERR_WRONGUSAGE},
        {DISTORT_SHEPARDS, {1, 1, 2, 2}, 0},
        {99, {}, ERR_WRONGUSAGE},
    };
    // EXPECT lets the remaining rows run after a mismatch, and the message names the method and
    // the argument count to find the row by.
    for (const Case& k : cases) {
        const Picture out = run(src, k.method, k.args, false);
        EXPECT_EQ(out.error, k.error) << "method " << k.method << " with " << k.args.size();
    }
}

// The first coefficient of the polar mapping is its outer radius. Argument 0 asks for the nearest
// edge, -1 for the farthest corner, and the positive 12 is taken as it stands. From (5, 4) in 40 x
// 20 the edges are 5, 35, 4 and 16 away, hence 4 and hypot(35, 16).
TEST(Distort, PolarRadiusDefaults)
{
    // The radius depends on the picture's geometry alone, so no pixels are supplied.
    const DistortImage s{40, 20, 0, 0, nullptr, 40};
    struct Case {
        std::vector<double> args;
        double outer;
    } cases[] = {
        {{0}, 10.0},                                  // nearest edge from the centre (20, 10)
        {{-1}, std::hypot(20.0, 10.0)},               // farthest corner
        {{0, 0, 5, 4}, 4.0},                          // nearest edge from (5, 4)
        {{-1, 0, 5, 4}, std::hypot(35.0, 16.0)},
        {{12}, 12.0},
    };
    for (const Case& k : cases) {
        DistortJob job{};
        job.method = DISTORT_POLAR;
        int32_t error = 0;
        const std::vector<double> c = distort_coefficients(s, job, int32_t(k.args.size()), k.args.data(), 0, &error);
        ASSERT_EQ(error, 0);
        EXPECT_DOUBLE_EQ(c[0], k.outer) << k.args.size();
    }
}

// A translation of the destination by `shift` with the output at the origin: output pixel
// j samples source u = j + shift.
Picture shifted(const Picture& src, double shift, bool ewa)
{
    DistortImage s{src.w, src.h, 0, 0, const_cast<uint32_t*>(src.px.data()), src.w};
    DistortJob job{};
    job.method = DISTORT_AFFINE;
    job.source = &s;
    job.resample = ewa;
    job.bytes_per_pixel = 4;
    job.pixel_format = PIXFMT_ARGB32;
    // Two rows of three: u = 1 * x + 0 * y + shift and v = 0 * x + 1 * y + 0. As distort_setup()
    // is not called, the output size below has to be set by hand too.
    job.coefficients = {1, 0, shift, 0, 1, 0};
    job.output_width = src.w;
    job.output_height = src.h;
    Picture out;
    out.w = src.w;
    out.h = src.h;
    resample_into(job, out);
    return out;
}

// Truncation widens the left edge: u = -0.99 still takes column 0, and -1.0 is the first position
// outside. On the right, 5.5 takes the last column and 6.0, the width, takes nothing.
TEST(Distort, NearestTruncatesTowardZero)
{
    Picture src;
    src.w = 6;
    src.h = 2;
    // Each pixel gets a grey of its own, 10 to 21, so the colour tells which column was taken.
    // Alpha stays empty, and the hits below are expected to come out opaque.
    for (int i = 0; i < 12; ++i) src.px.push_back(0x010101u * uint32_t(10 + i));
    struct Case {
        double u;    // source position of output column 0
        int column;  // column it takes, -1 for nothing
    } cases[] = {{-0.4, 0}, {-0.99, 0}, {-1.0, -1}, {0.9, 0}, {1.0, 1}, {4.99, 4}, {5.5, 5}, {6.0, -1}};
    for (const Case& k : cases) {
        const Picture out = shifted(src, k.u, false);
        ASSERT_EQ(out.error, 0);
        if (k.column < 0) {
            EXPECT_EQ(out.px[0], 0u) << k.u;
            EXPECT_EQ(out.alpha[0], 0) << k.u;
            EXPECT_FALSE(out.bit(0, 0)) << k.u;
        } else {
            EXPECT_EQ(out.px[0], src.px[size_t(k.column)]) << k.u;
            EXPECT_EQ(out.alpha[0], 255) << k.u;
            EXPECT_TRUE(out.bit(0, 0)) << k.u;
        }
    }
}

// Samples one point with both filters. A narrow ellipse must give the bilinear result, and a wide
// one must not.
TEST(Distort, EwaFallsBackToBilinearBelowFourHits)
{
    Picture src = test_picture(16, 12);
    const DistortImage s{src.w, src.h, 0, 0, src.px.data(), src.w};
    const DistortPlanes planes{&s, nullptr, 0, src.alpha.data(), src.w, 4, PIXFMT_ARGB32};
    struct Case {
        double spread;  // ellipse coefficients of 1024 / spread: a larger spread takes more pixels
        bool bilinear;
    } cases[] = {{0.05, true}, {0.2, true}, {3.0, false}};
    for (const Case& k : cases) {
        DistortFilter f;
        distort_filter_init(f, &s);
        // The values from distort_filter_init() are overwritten to describe a circle: A equals C,
        // with B and slope 0. Spread 0.05 gives A = 20480 and spread 3.0 about 341.3, the wider of
        // the two.
        f.interpolate = f.too_big = false;
        f.row_reach = f.column_reach = f.row_width = 3;
        f.slope = 0;
        f.A = f.C = 1024 / k.spread;
        f.B = 0;
        DistortSample ewa{}, bil{};
        distort_sample_ewa(planes, f, 7.3, 5.2, &ewa);
        distort_sample_bilinear(planes, f, 7.3, 5.2, &bil);
        // Exact comparison of the channels is meant, as the fallback has to return the bilinear
        // sample itself, not something close to it.
        const bool same = ewa.r == bil.r && ewa.g == bil.g && ewa.b == bil.b && ewa.a == bil.a;
        EXPECT_EQ(same, k.bilinear) << k.spread << ": " << ewa.r << " " << bil.r;
        if (!k.bilinear) {
            EXPECT_EQ(ewa.r, std::floor(ewa.r)) << "EWA results are whole";
        }
    }
}

TEST(Distort, HorizonLeavesTheSkyTransparent)
{
    // The top edge pushed far apart: the destination rows above the vanishing line map to
    // no source point.
    const Picture src = test_picture(40, 30);
    // Source and destination points alternate: the 40-wide top edge is stretched to x = -200..240,
    // and the bottom edge shrinks to x = 10..30.
    const Picture out = run(src, DISTORT_PERSPECTIVE, {0, 0, -200, 0, 40, 0, 240, 0, 40, 30, 30, 30, 0, 30, 10, 30},
                            false);
    ASSERT_EQ(out.error, 0);
    int transparent = 0, shown = 0;
    for (int32_t j = 0; j < out.h; ++j)
        for (int32_t i = 0; i < out.w; ++i) {
            const size_t at = size_t(j) * out.w + i;
            // The source's alpha is 128 or 255, so under nearest sampling an alpha of 0 means that
            // no source pixel was found. Mask bit and colour must then agree.
            if (out.alpha[at] == 0) {
                ++transparent;
                EXPECT_FALSE(out.bit(i, j));
                EXPECT_EQ(out.px[at], 0u);
            } else {
                ++shown;
                EXPECT_TRUE(out.bit(i, j));
            }
        }
    // Without both kinds of pixel one branch above would have checked nothing.
    EXPECT_GT(transparent, 0);
    EXPECT_GT(shown, 0);
}

// ---- Golden picture ------------------------------------------------------------------

bool write_png(const std::string& path, int32_t w, int32_t h, const std::vector<uint8_t>& rgba)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back here, so a failure in the calls below ends in this
    // cleanup. The handles it uses were set before the jump point.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, uint32_t(w), uint32_t(h), 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int32_t y = 0; y < h; ++y) png_write_row(png, rgba.data() + size_t(y) * w * 4);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    fclose(f);
    return true;
}

bool read_png(const std::string& path, int32_t* w, int32_t* h, std::vector<uint8_t>* rgba)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    // The format has to be chosen before PNG_IMAGE_SIZE, which depends on it. libpng converts the
    // file to 8-bit RGBA, and the row stride of 0 below packs the rows tightly.
    image.format = PNG_FORMAT_RGBA;
    rgba->resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgba->data(), 0, nullptr)) return false;
    *w = int32_t(image.width);
    *h = int32_t(image.height);
    return true;
}

TEST(Distort, GoldenPictureOfTheMappings)
{
    const Picture src = test_picture(64, 48);
    struct Tile {
        int32_t method;
        std::vector<double> args;
        bool ewa;
    } tiles[] = {
        {0, {}, false},  // the source itself
        {DISTORT_PERSPECTIVE, corners(src, 10, 0, 54, 0, 64, 48, 0, 48), false},
        {DISTORT_PERSPECTIVE, corners(src, 10, 0, 54, 0, 64, 48, 0, 48), true},
        {DISTORT_ARC, {120}, true},
        {DISTORT_POLAR, {}, true},
        {DISTORT_DEPOLAR, {}, true},
        {DISTORT_BARREL, {0.2, 0, 0, 0.8}, true},
        {DISTORT_BARREL_INVERSE, {0.2, 0, 0, 0.8}, false},
        {DISTORT_SCALE_ROTATE_TRANSLATE, {0.7, 30}, true},
        {DISTORT_SHEPARDS, {20, 20, 26, 14, 44, 30, 44, 30}, false},
    };
    std::vector<Picture> outs;
    // Starts with the left gap of 2. A 64 x 48 tile then adds 66 to the width and asks for a
    // height of 52, which leaves 2 clear rows above and below it.
    int32_t width = 2, height = 0;
    for (const Tile& t : tiles) {
        Picture p = t.method ? run(src, t.method, t.args, t.ewa) : src;
        ASSERT_EQ(p.error, 0) << t.method;
        width += p.w + 2;
        height = std::max(height, p.h + 4);
        outs.push_back(std::move(p));
    }
    // Tiles side by side on a clear background, alpha kept.
    std::vector<uint8_t> rgba(size_t(width) * height * 4, 0);
    int32_t left = 2;
    for (const Picture& p : outs) {
        for (int32_t y = 0; y < p.h; ++y)
            for (int32_t x = 0; x < p.w; ++x) {
                const uint32_t c = p.px[size_t(y) * p.w + x];
                uint8_t* d = &rgba[(size_t(y + 2) * width + left + x) * 4];
                d[0] = uint8_t(c >> 16);
                d[1] = uint8_t(c >> 8);
                d[2] = uint8_t(c);
                d[3] = p.alpha[size_t(y) * p.w + x];
            }
        left += p.w + 2;
    }
    const std::string golden = std::string(GX_RASTER2_GOLDEN_DIR) + "/distortions.png";
    // An update run writes the strip and then falls through to the comparison, so it also checks
    // that the file reads back unchanged.
    if (getenv("GX_UPDATE_GOLDEN")) {
        ASSERT_TRUE(write_png(golden, width, height, rgba));
    }
    int32_t gw = 0, gh = 0;
    std::vector<uint8_t> ref;
    ASSERT_TRUE(read_png(golden, &gw, &gh, &ref)) << golden;
    // Equal sizes make both buffers equally long, which the shared index below relies on.
    ASSERT_EQ(gw, width);
    ASSERT_EQ(gh, height);
    for (size_t i = 0; i < ref.size(); i += 4) {
        // Transparent pixels compare by alpha alone.
        if (ref[i + 3] == 0 && rgba[i + 3] == 0) continue;
        ASSERT_EQ(0, memcmp(&ref[i], &rgba[i], 4)) << "pixel " << (i / 4) % size_t(width) << "," << (i / 4) / size_t(width);
    }
}

}  // namespace
