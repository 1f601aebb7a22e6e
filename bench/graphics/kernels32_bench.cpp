// The 32-bit pixel kernels against memcpy of the same rows (the ceiling of a copy) and
// pixman: plain blit, fill, masked blit (half the mask bits set), alpha blit through a
// random alpha plane, alpha over onto an image with its own alpha plane, mixing with a
// level, tint, and the conversion of a 4:2:0 video frame.
#include <string.h>

#include <memory>

#include "bench/graphics/bench_images.h"
#include "graphics/px_kernels.h"
#include "graphics/yuv_kernels.h"

namespace {

using Step = std::function<void()>;

// Source and destination pictures of one size, packed rows.
struct Pictures {
    // The pixels are random in all four bytes, the top one included, so the pixman cases read the
    // source as x8r8g8b8, which ignores that byte. Different seeds keep source and destination
    // distinct, and fixed ones give each implementation the same start.
    int width, height;
    std::vector<uint32_t> src, dst;
    explicit Pictures(const BenchSize& s)
        : width(s.width),
          height(s.height),
          src(bench_pixels((size_t)s.width * s.height, 1)),
          dst(bench_pixels((size_t)s.width * s.height, 2))
    {}
    // pixman images take their stride in bytes. Our kernels, pixman_blt and pixman_fill take it in
    // 32-bit pixels and get `width` instead.
    int stride_bytes() const { return width * 4; }
};

// pixman OVER of an opaque source through a mask of `mask_format` onto a picture.
Step pixman_over_masked(const BenchSize& size, pixman_format_code_t mask_format, pixman_format_code_t dst_format)
{
    // The returned step outlives this function and is kept in a std::function, which needs a
    // copyable callable. PixmanImage cannot be copied, so buffers and images are held through
    // shared_ptr.
    auto pics = std::make_shared<Pictures>(size);
    // pixman wants mask rows in multiples of 4 bytes. A row 100 pixels wide takes 16 bytes at 1
    // bit per pixel and 100 at 8 bits; 1920 pixels take 240 and 1920.
    int mask_stride = mask_format == PIXMAN_a1 ? ((size.width + 31) / 32) * 4 : ((size.width + 3) / 4) * 4;
    // Seed 3 is also used for the mask or plane of our kernels. At widths 1920 and 64 the strides
    // on both sides are equal too, so both read the same mask bytes.
    auto mask = std::make_shared<std::vector<uint8_t>>(bench_bytes((size_t)mask_stride * size.height, 3));
    auto src =
        std::make_shared<PixmanImage>(PIXMAN_x8r8g8b8, size.width, size.height, pics->src.data(), pics->stride_bytes());
    auto msk = std::make_shared<PixmanImage>(mask_format, size.width, size.height, mask->data(), mask_stride);
    // The destination format decides what happens to the top byte: x8r8g8b8 has no alpha to keep,
    // a8r8g8b8 has it computed along with the colours.
    auto dst =
        std::make_shared<PixmanImage>(dst_format, size.width, size.height, pics->dst.data(), pics->stride_bytes());
    // `pics` and `mask` are not named in the body but must be captured: the pixman images just
    // point into their buffers, which would otherwise be freed when this function returns.
    return [pics, mask, src, msk, dst, size] {
        pixman_image_composite32(PIXMAN_OP_OVER, src->image, msk->image, dst->image, 0, 0, 0, 0, 0, 0, size.width,
                                 size.height);
    };
}

// The opaque copies: blit, fill and masked blit. Each lambda given to bench_register makes its own
// pictures, so no case sees what another one has written.
void register_copies()
{
    bench_register("blit", "ours", [](const BenchSize& size) -> Step {
        auto pics = std::make_shared<Pictures>(size);
        return [pics] {
            // Both strides count pixels. The last two values are where the masked blit below
            // passes its mask and the mask's stride; the plain copy passes none.
            px_blit32({pics->src.data(), pics->dst.data(), 0, 0, 0, 0, pics->width, pics->height, pics->width,
                       pics->width, nullptr, 0});
        };
    });
    bench_register("blit", "memcpy", [](const BenchSize& size) -> Step {
        auto pics = std::make_shared<Pictures>(size);
        return [pics] {
            // Goes row by row, as a copy between pictures with strides has to, instead of one
            // memcpy over the packed buffer. At width 1920 a row is 7680 bytes.
            for (int y = 0; y < pics->height; ++y) {
                memcpy(pics->dst.data() + (size_t)y * pics->width, pics->src.data() + (size_t)y * pics->width,
                       (size_t)pics->width * 4);
            }
        };
    });
    bench_register("blit", "pixman", [](const BenchSize& size) -> Step {
        auto pics = std::make_shared<Pictures>(size);
        return [pics] {
            // The two 32s are the bits per pixel of source and destination, and the strides before
            // them count 32-bit words, not bytes.
            pixman_blt(pics->src.data(), pics->dst.data(), pics->width, pics->width, 32, 32, 0, 0, 0, 0, pics->width,
                       pics->height);
        };
    });

    bench_register("fill", "ours", [](const BenchSize& size) -> Step {
        auto pics = std::make_shared<Pictures>(size);
        return [pics] { px_fill_rect32(pics->dst.data(), pics->width, 0, 0, pics->width, pics->height, 0xFF336699); };
    });
    bench_register("fill", "pixman", [](const BenchSize& size) -> Step {
        auto pics = std::make_shared<Pictures>(size);
        // The same colour as in our case, given as a raw pixel value: pixman_fill stores the word
        // without converting it.
        return [pics] { pixman_fill(pics->dst.data(), pics->width, 32, 0, 0, pics->width, pics->height, 0xFF336699); };
    });

    bench_register("masked_blit", "ours", [](const BenchSize& size) -> Step {
        auto pics = std::make_shared<Pictures>(size);
        // One bit per pixel, rounded up to whole bytes: 240 bytes for 1920 pixels, 8 for 64.
        // Unlike the pixman helper this does not round to 4 bytes, so a new width such as 100
        // would give 13 here and 16 there, and the two masks would no longer match.
        int mask_stride = (size.width + 7) / 8;
        auto mask = std::make_shared<std::vector<uint8_t>>(bench_bytes((size_t)mask_stride * size.height, 3));
        return [pics, mask, mask_stride] {
            px_blit_masked32({pics->src.data(), pics->dst.data(), 0, 0, 0, 0, pics->width, pics->height, pics->width,
                              pics->width, mask->data(), mask_stride});
        };
    });
    // OVER with an opaque source and a 1-bit mask is a masked copy: a set bit takes the source, a
    // clear one leaves the destination.
    bench_register("masked_blit", "pixman",
                   [](const BenchSize& size) { return pixman_over_masked(size, PIXMAN_a1, PIXMAN_x8r8g8b8); });
}

void register_plane_blits()
{
    bench_register("alpha_blit", "ours", [](const BenchSize& size) -> Step {
        auto pics = std::make_shared<Pictures>(size);
        // One byte per pixel with rows as long as the picture is wide, so the plane's stride
        // equals `width`.
        auto plane = std::make_shared<std::vector<uint8_t>>(bench_bytes((size_t)size.width * size.height, 3));
        return [pics, plane] {
            // The final null and 0 stand where the next case passes the destination's alpha plane
            // and its stride.
            px_blit_alpha32({pics->src.data(), 0, 0, pics->width, pics->dst.data(), 0, 0, pics->width, plane->data(),
                             pics->width, pics->width, pics->height, PIXFMT_ARGB32, 0, nullptr, 0});
        };
    });
    bench_register("alpha_blit", "pixman",
                   [](const BenchSize& size) { return pixman_over_masked(size, PIXMAN_a8, PIXMAN_x8r8g8b8); });

    // Alpha over keeps the destination's alpha in its own plane; pixman's peer keeps it in
    // the top byte of an a8r8g8b8 picture.
    bench_register("alpha_over", "ours", [](const BenchSize& size) -> Step {
        auto pics = std::make_shared<Pictures>(size);
        auto plane = std::make_shared<std::vector<uint8_t>>(bench_bytes((size_t)size.width * size.height, 3));
        // The destination's own alpha has another seed than the source's plane, so that the two
        // differ from pixel to pixel.
        auto alpha = std::make_shared<std::vector<uint8_t>>(bench_bytes((size_t)size.width * size.height, 4));
        return [pics, plane, alpha] {
            px_blit_alpha_over32({pics->src.data(), 0, 0, pics->width, pics->dst.data(), 0, 0, pics->width,
                                  plane->data(), pics->width, pics->width, pics->height, PIXFMT_ARGB32, 0,
                                  alpha->data(), pics->width});
        };
    });
    bench_register("alpha_over", "pixman",
                   [](const BenchSize& size) { return pixman_over_masked(size, PIXMAN_a8, PIXMAN_a8r8g8b8); });

    // One picture drawn onto another at level 100 of 255; pixman's peer draws the opaque
    // source through a solid mask of that opacity.
    bench_register("mix", "ours", [](const BenchSize& size) -> Step {
        auto pics = std::make_shared<Pictures>(size);
        return [pics] {
            // The parameters are built inside the timed step. That is a handful of stores beside
            // at least 64 * 64 = 4096 pixels of work. The braces zero the fields that are not set
            // here.
            PxMixParams p{};
            p.src = pics->src.data(), p.dst = pics->dst.data(), p.width = pics->width, p.height = pics->height;
            p.src_stride = p.dst_stride = pics->width, p.format = PIXFMT_ARGB32, p.src_bytes = 4, p.level = 100;
            px_mix(p);
        };
    });
    bench_register("mix", "pixman", [](const BenchSize& size) -> Step {
        auto pics = std::make_shared<Pictures>(size);
        // 100 * 257 = 25700 of 65535 is exactly 100 / 255. The colour channels may stay 0, since
        // pixman uses just the alpha of a mask like this one.
        pixman_color_t level{0, 0, 0, (uint16_t)(100 * 257)};
        auto mask = std::make_shared<PixmanImage>(pixman_image_create_solid_fill(&level));
        // x8r8g8b8 makes the source opaque whatever its random top byte holds, so the mask alone
        // sets the level.
        auto src = std::make_shared<PixmanImage>(PIXMAN_x8r8g8b8, size.width, size.height, pics->src.data(),
                                                 pics->stride_bytes());
        auto dst = std::make_shared<PixmanImage>(PIXMAN_x8r8g8b8, size.width, size.height, pics->dst.data(),
                                                 pics->stride_bytes());
        return [pics, mask, src, dst, size] {
            pixman_image_composite32(PIXMAN_OP_OVER, src->image, mask->image, dst->image, 0, 0, 0, 0, 0, 0, size.width,
                                     size.height);
        };
    });

    // Tint at level 100 of 255; pixman's peer draws a solid colour of that opacity over.
    bench_register("tint", "ours", [](const BenchSize& size) -> Step {
        auto pics = std::make_shared<Pictures>(size);
        return [pics] {
            // Colour and level are passed apart, the colour not multiplied by the level; the
            // pixman case has to do that multiplication itself.
            px_tint({pics->dst.data(), 0, 0, pics->width, pics->height, 0x00336699, 100, pics->width, PIXFMT_ARGB32});
        };
    });
    bench_register("tint", "pixman", [](const BenchSize& size) -> Step {
        auto pics = std::make_shared<Pictures>(size);
        // 100/255 of opacity, premultiplied, in pixman's 16-bit channels.
        pixman_color_t color{(uint16_t)(0x33 * 100 * 257 / 255), (uint16_t)(0x66 * 100 * 257 / 255),
                             (uint16_t)(0x99 * 100 * 257 / 255), (uint16_t)(100 * 257)};
        // Worked for red: 0x33 is 51, and 51 * 100 * 257 / 255 = 5140, which is 51 / 255 * 100 /
        // 255 of 65535. Multiplying before dividing keeps the precision, and the largest product,
        // 153 * 100 * 257 = 3932100, fits an int.
        auto solid = std::make_shared<PixmanImage>(pixman_image_create_solid_fill(&color));
        auto dst = std::make_shared<PixmanImage>(PIXMAN_x8r8g8b8, size.width, size.height, pics->dst.data(),
                                                 pics->stride_bytes());
        // No mask is needed, as the opacity is already in the colour. The destination is not
        // restored between steps: each keeps 155 / 255 of what it finds, so after ten steps less
        // than one percent of the first picture is left.
        return [pics, solid, dst, size] {
            pixman_image_composite32(PIXMAN_OP_OVER, solid->image, nullptr, dst->image, 0, 0, 0, 0, 0, 0, size.width,
                                     size.height);
        };
    });
}

// A 4:2:0 frame -> ARGB at 1080p (the plane kernels' conversion), beside pixman's YV12
// source drawn with SRC. One buffer holds Y, then V, then U, as YV12 lays them out.
struct YuvFrame {
    // Sizes must be even. At 1920 x 1080 the buffer holds 2073600 bytes of Y and 518400 each of V
    // and U, 3110400 in all, which is width * height * 3 / 2.
    int width, height;
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> out;
    explicit YuvFrame(const BenchSize& s)
        : width(s.width),
          height(s.height),
          bytes(bench_bytes((size_t)s.width * s.height * 3 / 2, 5)),
          out((size_t)s.width * s.height)
    {}
    const uint8_t* y() const { return bytes.data(); }
    // The chroma planes follow without gaps: V starts at byte 2073600 and U at 2592000 for 1080p.
    // Both offsets assume packed rows.
    const uint8_t* v() const { return y() + (size_t)width * height; }
    const uint8_t* u() const { return v() + (size_t)(width / 2) * (height / 2); }
};

void register_yuv()
{
    // Relies on the 1080p entry being the first of kBenchSizes.
    const std::vector<BenchSize> hd = {kBenchSizes[0]};
    bench_register(
        "yuv420_to_argb", "ours",
        [](const BenchSize& size) -> Step {
            auto f = std::make_shared<YuvFrame>(size);
            return [f] {
                // The planes are passed as Y, U, V although V comes before U in memory. Exchanging
                // the two pointers would still run but swap the colour differences. The chroma
                // strides are half the luma stride, 960 bytes for 1920.
                YuvPlanes planes{f->y(), f->u(), f->v(), f->width, f->width / 2, f->width / 2};
                px_yuv_to_rgb(planes, f->out.data(), f->width, f->height, f->width, PIXFMT_ARGB32, 4);
            };
        },
        hd);
    bench_register(
        "yuv420_to_argb", "pixman",
        [](const BenchSize& size) -> Step {
            auto f = std::make_shared<YuvFrame>(size);
            // pixman gets one pointer and the luma stride, and finds the chroma planes itself from
            // the YV12 layout. The order of planes in YuvFrame is therefore fixed by this case.
            auto src = std::make_shared<PixmanImage>(PIXMAN_yv12, size.width, size.height, f->bytes.data(), size.width);
            auto dst =
                std::make_shared<PixmanImage>(PIXMAN_a8r8g8b8, size.width, size.height, f->out.data(), size.width * 4);
            // `f` owns the bytes behind both images and is captured to keep them alive as long as
            // the step.
            return [f, src, dst, size] {
                pixman_image_composite32(PIXMAN_OP_SRC, src->image, nullptr, dst->image, 0, 0, 0, 0, 0, 0, size.width,
                                         size.height);
            };
        },
        hd);
}

// Runs the three functions before main, through comma operators, and yields true just to have a
// value to store. A new group of cases has to be called from here to appear in the benchmark.
[[maybe_unused]] const bool registered = (register_copies(), register_plane_blits(), register_yuv(), true);

}  // namespace
