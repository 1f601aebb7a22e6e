// Geometric kernels and gradient fills against their peers in the same run: a memcpy of
// the output (the floor any kernel writing that many bytes pays) and pixman with
// NEAREST and BILINEAR filters and an affine transform, and pixman's own gradients.
//
// Cases, named "<case>/<size>/<implementation>" like the other graphics benchmarks:
//   scale_nearest, scale_bilinear   640x480 -> 1920x1080 and 1920x1080 -> 320x180
//   affine_bilinear_30deg           1024x1024 turned by 30 degrees
//   rotate90                        1920x1080, clockwise
//   gradient_linear / _radial / _conical   1920x1080
// Run: bench_graphics --benchmark_filter='scale|affine|rotate|gradient' (pin it to one CPU).
#include <benchmark/benchmark.h>
#include <math.h>
#include <pixman.h>
#include <stdint.h>
#include <string.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "graphics/gradient.h"
#include "graphics/scale_kernels.h"

namespace {

// Random picture with packed rows, so its stride is width pixels, or width * 4 bytes for pixman.
// The seed fixes the content: a case that builds its source with the same seed for our kernel and
// for pixman gives both the same pixels.
struct Picture {
    int width, height;
    std::vector<uint32_t> pixels;
    Picture(int w, int h, uint32_t seed) : width(w), height(h), pixels(static_cast<size_t>(w) * h)
    {
        std::mt19937 rng(seed);
        // Alpha is forced to 255. pixman's a8r8g8b8 is premultiplied, and a random colour is valid
        // there without further work when the pixel is opaque.
        for (auto& p : pixels) p = rng() | 0xFF000000u;
    }
};

// Holds one reference to a pixman image and drops it at the end of the scope. The pixels stay in
// the Picture, which must outlive this object; the cases get that by declaring the Picture first,
// as locals are destroyed in reverse order.
struct Pixman {
    pixman_image_t* image;
    explicit Pixman(Picture& p)
        : image(pixman_image_create_bits(PIXMAN_a8r8g8b8, p.width, p.height, p.pixels.data(), p.width * 4))
    {}
    // Takes over the reference of an image made elsewhere, such as a gradient, which has no
    // Picture behind it.
    explicit Pixman(pixman_image_t* made) : image(made) {}
    ~Pixman() { pixman_image_unref(image); }
    // A copy would release the same reference a second time.
    Pixman(const Pixman&) = delete;
    Pixman& operator=(const Pixman&) = delete;
};

// Times `step` alone: what the caller builds before this call stays outside the loop. Step is a
// template parameter, so the call does not pass through a std::function. `out_bytes` is what one
// step writes, the basis of the throughput figure.
template <class Step>
void run(benchmark::State& st, int64_t out_bytes, Step step)
{
    for (auto _ : st) {
        step();
        // Makes the compiler treat all memory as read and written here, so it cannot drop the
        // stores of a step whose output is not looked at.
        benchmark::ClobberMemory();
    }
    st.SetBytesProcessed(st.iterations() * out_bytes);
}

// Registers `body` under `name`, to be run later by the library. The body is captured by value
// because it is called after this function has returned. The library may call it more than once
// while it looks for an iteration count, so a body must build its own pictures and keep no state
// between calls.
void add(const std::string& name, std::function<void(benchmark::State&)> body)
{
    benchmark::RegisterBenchmark(name.c_str(), [body](benchmark::State& st) {
        body(st);
    })->Unit(benchmark::kMicrosecond);
}

// The floor for a case: copies as many bytes as the kernel writes. `w` and `h` are therefore the
// output's size, not the source's: the 1920x1080 to 320x180 case copies 320 * 180 * 4 = 230400
// bytes.
void add_memcpy(const std::string& name, int w, int h)
{
    add(name + "/memcpy", [w, h](benchmark::State& st) {
        Picture a(w, h, 1), b(w, h, 2);
        run(st, int64_t{w} * h * 4, [&] { memcpy(b.pixels.data(), a.pixels.data(), a.pixels.size() * 4); });
    });
}

// ---- Scaling ----------------------------------------------------------------------

struct ScaleSize {
    int sw, sh, dw, dh;
    const char* name;
};
// One enlargement, 3 times across and 2.25 times down, and one reduction by 6 both ways.
constexpr ScaleSize kScaleSizes[] = {{640, 480, 1920, 1080, "640x480-1920x1080"},
                                     {1920, 1080, 320, 180, "1920x1080-320x180"}};

// Registers ours, pixman and memcpy for both sizes. `interpolate` and `filter` name the same
// sampling to the two sides and must be changed together, or the rows of one case would compare
// different work.
void add_scale(const char* kind, int interpolate, pixman_filter_t filter)
{
    for (const ScaleSize& s : kScaleSizes) {
        std::string base = std::string(kind) + "/" + s.name;
        // `s` is captured by copy, and the pictures are made inside the body, so nothing here
        // depends on the loop still running.
        add(base + "/ours", [s, interpolate](benchmark::State& st) {
            Picture src(s.sw, s.sh, 3), dst(s.dw, s.dh, 4);
            // Work tables for the two axes, each one entry longer than the destination's side. The
            // job holds bare pointers to them, so they must live until run() returns; allocating
            // them here keeps that cost out of the timing.
            std::vector<int32_t> xt(s.dw + 1), yt(s.dh + 1);
            ScaleJob j{};
            j.src = src.pixels.data();
            j.dst = dst.pixels.data();
            j.src_width = s.sw, j.src_height = s.sh, j.dst_width = s.dw, j.dst_height = s.dh;
            j.src_stride = s.sw, j.dst_stride = s.dw;
            j.interpolate = interpolate;
            j.format = PIXFMT_ARGB32;
            j.bytes_per_pixel = 4;
            j.x_table = xt.data();
            j.y_table = yt.data();
            run(st, int64_t{s.dw} * s.dh * 4, [&] { px_scale_interpolated(j); });
        });
        add(base + "/pixman", [s, filter](benchmark::State& st) {
            Picture src(s.sw, s.sh, 3), dst(s.dw, s.dh, 4);
            Pixman ps(src), pd(dst);
            pixman_transform_t t;
            // pixman's transform leads from destination to source, so the factor is source over
            // destination: 640 / 1920 gives 1/3 when enlarging, 1920 / 320 gives 6 when reducing.
            // In 16.16 fixed point 1/3 becomes 21845 / 65536, which over 1920 columns falls short
            // by about 0.01 of a source pixel.
            pixman_transform_init_scale(&t, pixman_double_to_fixed(double(s.sw) / s.dw),
                                        pixman_double_to_fixed(double(s.sh) / s.dh));
            pixman_image_set_transform(ps.image, &t);
            pixman_image_set_filter(ps.image, filter, nullptr, 0);
            // Repeats the edge pixels outwards. Without it bilinear samples at the border would
            // blend with the transparent black that pixman reads outside a picture.
            pixman_image_set_repeat(ps.image, PIXMAN_REPEAT_PAD);
            run(st, int64_t{s.dw} * s.dh * 4, [&] {
                pixman_image_composite32(PIXMAN_OP_SRC, ps.image, nullptr, pd.image, 0, 0, 0, 0, 0, 0, s.dw, s.dh);
            });
        });
        add_memcpy(base, s.dw, s.dh);
    }
}

// ---- Affine -----------------------------------------------------------------------

// A 1024 x 1024 picture turned by 30 degrees into the box that holds it.
struct Turn {
    // The members are initialised in this order, and x0 and out are computed from c, s and side,
    // so those three must stay above them.
    double c = cos(M_PI / 6), s = sin(M_PI / 6);
    int side = 1024;
    // The corner (0, 1024) turns to x = -1024 * sin 30 = -512, hence the shift by 512. No corner
    // goes above y = 0, so y0 stays 0.
    double x0 = side * s, y0 = 0;  // brings the turned corners to x >= 0, y >= 0
    // The turned square is 1024 * (0.866 + 0.5) = 1398.8 pixels wide and high; one more pixel and
    // rounding up give 1400.
    int out = static_cast<int>(ceil(side * (c + s) + 1));
};

void add_affine()
{
    const std::string base = "affine_bilinear_30deg/1024x1024";
    add(base + "/ours", [](benchmark::State& st) {
        Turn t;
        Picture src(t.side, t.side, 5), dst(t.out, t.out, 6);
        AffineJob j{};
        j.dst = dst.pixels.data();
        j.src = src.pixels.data();
        j.src_width = j.src_height = t.side;
        j.dst_width = j.dst_height = t.out;
        j.src_stride = t.side, j.dst_stride = t.out;
        j.bytes_per_pixel = 4;
        j.format = PIXFMT_ARGB32;
        j.bilinear = 1;
        // The forward turn, source to destination: x' = c * x - s * y + x0 and y' = s * x + c * y
        // + y0. The pixman case below holds the inverse of this matrix, so a change of sign or
        // shift here has to be carried over there.
        j.xx = t.c, j.yx = t.s, j.xy = -t.s, j.yy = t.c, j.x0 = t.x0, j.y0 = t.y0;
        run(st, int64_t{t.out} * t.out * 4, [&] { px_affine_transform(j); });
    });
    add(base + "/pixman", [](benchmark::State& st) {
        Turn t;
        Picture src(t.side, t.side, 5), dst(t.out, t.out, 6);
        Pixman ps(src), pd(dst);
        // pixman maps destination to source: the inverse turn after removing the shift.
        pixman_f_transform_t f = {
            {{t.c, t.s, -(t.c * t.x0 + t.s * t.y0)}, {-t.s, t.c, t.s * t.x0 - t.c * t.y0}, {0, 0, 1}}};
        // The inverse is written in doubles and then turned into the 16.16 matrix that an image
        // takes. Check by one point: destination (512, 0) gives x = 0.866 * 512 - 443.4 = 0 and y
        // = -0.5 * 512 + 256 = 0, the source's first corner.
        pixman_transform_t fixed;
        pixman_transform_from_pixman_f_transform(&fixed, &f);
        pixman_image_set_transform(ps.image, &fixed);
        pixman_image_set_filter(ps.image, PIXMAN_FILTER_BILINEAR, nullptr, 0);
        // The byte count covers the whole 1400 x 1400 box, including the corners the turned
        // picture does not reach. No repeat is set, so pixman reads those as transparent and
        // writes them too.
        run(st, int64_t{t.out} * t.out * 4, [&] {
            pixman_image_composite32(PIXMAN_OP_SRC, ps.image, nullptr, pd.image, 0, 0, 0, 0, 0, 0, t.out, t.out);
        });
    });
    add_memcpy(base, Turn{}.out, Turn{}.out);
}

// ---- Quarter turn -----------------------------------------------------------------

void add_rotate()
{
    const std::string base = "rotate90/1920x1080";
    add(base + "/ours", [](benchmark::State& st) {
        // A quarter turn swaps the sides: the destination is 1080 wide and 1920 high, and its
        // stride is 1080.
        Picture src(1920, 1080, 7), dst(1080, 1920, 8);
        RotateJob j{};
        j.src = src.pixels.data();
        j.dst = dst.pixels.data();
        j.src_width = 1920, j.src_height = 1080, j.dst_width = 1080, j.dst_height = 1920;
        j.src_stride = 1920, j.dst_stride = 1080;
        j.bytes_per_pixel = 4;
        j.direction = ROTATE_CW;
        run(st, int64_t{1920} * 1080 * 4, [&] { px_rotate90(j); });
    });
    add(base + "/pixman", [](benchmark::State& st) {
        Picture src(1920, 1080, 7), dst(1080, 1920, 8);
        Pixman ps(src), pd(dst);
        // Destination (x, y) reads source (y, 1079 - x): a clockwise turn.
        pixman_transform_t t = {
            {{0, pixman_fixed_1, 0}, {-pixman_fixed_1, 0, pixman_int_to_fixed(1080)}, {0, 0, pixman_fixed_1}}};
        // The matrix holds 1080 and not 1079 because pixman samples at pixel centres: destination
        // column 0 lies at 0.5, and 1080 - 0.5 = 1079.5 is the centre of source row 1079.
        pixman_image_set_transform(ps.image, &t);
        pixman_image_set_filter(ps.image, PIXMAN_FILTER_NEAREST, nullptr, 0);
        run(st, int64_t{1920} * 1080 * 4, [&] {
            pixman_image_composite32(PIXMAN_OP_SRC, ps.image, nullptr, pd.image, 0, 0, 0, 0, 0, 0, 1080, 1920);
        });
    });
    add_memcpy(base, 1920, 1080);
}

// ---- Gradients --------------------------------------------------------------------

GradientSpec spec_of(int32_t type)
{
    // One spec serves the three gradient types. The four stops, the centre and the 30 degrees are
    // repeated by hand in pixman_gradient, so a change must be made in both. The colours have a
    // zero top byte here, while pixman's list spells out 0xFF.
    GradientSpec g{};
    g.type = type;
    g.start_color = 0x00FF8000;
    g.end_color = 0x002040FF;
    g.angle = 30;
    g.center_x = 0.4;
    g.center_y = 0.6;
    g.balance = 0.3;
    g.stop_count = 4;
    g.stops[0] = {0x00FF0000, 0.0};
    g.stops[1] = {0x0000FF00, 0.3};
    g.stops[2] = {0x000000FF, 0.7};
    g.stops[3] = {0x00FFFFFF, 1.0};
    return g;
}

// Builds pixman's counterpart of spec_of. The caller owns the returned reference and hands it to a
// Pixman object. A type that is neither linear nor radial gives a conical gradient.
pixman_image_t* pixman_gradient(int32_t type)
{
    pixman_gradient_stop_t stops[4];
    const uint32_t colours[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
    const double pos[4] = {0.0, 0.3, 0.7, 1.0};
    for (int k = 0; k < 4; k++) {
        uint32_t c = colours[k];
        stops[k].x = pixman_double_to_fixed(pos[k]);
        // Times 257 widens 8 bits to 16 exactly: 255 becomes 65535 and 0x80 becomes 0x8080.
        stops[k].color = {static_cast<uint16_t>(((c >> 16) & 255) * 257), static_cast<uint16_t>(((c >> 8) & 255) * 257),
                          static_cast<uint16_t>((c & 255) * 257), 0xFFFF};
    }
    // The spec's relative centre (0.4, 0.6) in pixels: (768, 648).
    pixman_point_fixed_t centre = {pixman_double_to_fixed(1920 * 0.4), pixman_double_to_fixed(1080 * 0.6)};
    if (type == GRADIENT_LINEAR) {
        // The slope 900 / 1600 is an angle of about 29.4 degrees, close to the spec's 30.
        pixman_point_fixed_t p1 = {0, 0}, p2 = {pixman_double_to_fixed(1600), pixman_double_to_fixed(900)};
        return pixman_image_create_linear_gradient(&p1, &p2, stops, 4);
    }
    if (type == GRADIENT_RADIAL) {
        // Both circles share the centre and the inner one has radius 0, so the colours run
        // outwards from a point to 1300 pixels.
        return pixman_image_create_radial_gradient(&centre, &centre, 0, pixman_double_to_fixed(1300), stops, 4);
    }
    return pixman_image_create_conical_gradient(&centre, pixman_double_to_fixed(30), stops, 4);
}

void add_gradients()
{
    const std::pair<int32_t, const char*> kinds[] = {{GRADIENT_LINEAR, "gradient_linear"},
                                                     {GRADIENT_RADIAL, "gradient_radial"},
                                                     {GRADIENT_CONICAL, "gradient_conical"}};
    for (auto [type, name] : kinds) {
        std::string base = std::string(name) + "/1920x1080";
        // `type` is a structured binding, which a lambda cannot capture by its plain name before
        // C++20; the init-capture makes an ordinary copy.
        add(base + "/ours", [type = type](benchmark::State& st) {
            Picture dst(1920, 1080, 9);
            GradientSpec g = spec_of(type);
            run(st, int64_t{1920} * 1080 * 4,
                [&] { px_fill_gradient(dst.pixels.data(), 4, PIXFMT_ARGB32, 0, 0, 1920, 1080, 1920, g); });
        });
        add(base + "/pixman", [type = type](benchmark::State& st) {
            Picture dst(1920, 1080, 9);
            Pixman grad(pixman_gradient(type)), pd(dst);
            run(st, int64_t{1920} * 1080 * 4, [&] {
                pixman_image_composite32(PIXMAN_OP_SRC, grad.image, nullptr, pd.image, 0, 0, 0, 0, 0, 0, 1920, 1080);
            });
        });
        add_memcpy(base, 1920, 1080);
    }
}

// The initialiser runs before main, so the cases are registered by the time the library looks for
// them. The object file must be linked in directly: from a static library the linker would leave
// it out if nothing refers to it.
const bool registered = [] {
    add_scale("scale_nearest", 0, PIXMAN_FILTER_NEAREST);
    add_scale("scale_bilinear", 1, PIXMAN_FILTER_BILINEAR);
    add_affine();
    add_rotate();
    add_gradients();
    return true;
}();

}  // namespace
