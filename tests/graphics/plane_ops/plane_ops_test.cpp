/*
 * Runs the plane operations on bitmaps a few pixels wide and compares the bytes they leave with
 * values worked out by hand or by a simple model. The clipping tests feed one table of rectangles
 * to both the plain copy and the coverage blit, and one pixel-by-pixel model supplies the wanted
 * result for both. The operation tests check the modes, the inputs that must change nothing and
 * the rounding of blends. The adapter tests create a FakeAdapter before their bitmaps, then look
 * at its call log, its open locks and its live bitmaps as well as at the pixels.
 */
#include <gtest/gtest.h>
#include <stdint.h>

#include <cstring>
#include <functional>
#include <vector>

#include "core/tag_item.h"
#include "graphics/bitmap.h"
#include "graphics/plane_kernels.h"
#include "graphics/plane_ops.h"
#include "plane_fixtures.h"
#include "tests/graphics/common/fake_adapter.h"

// ---- Clipping ---------------------------------------------------------------------

namespace {

// One rectangle for the clipping tests: source corner (sx, sy), target corner (tx, ty) and a size
// that may reach outside either plane. Cutting a left or top edge has to move both corners
// together. With tx -5 and width 7, for example, source columns 5 and 6 land in target columns 0
// and 1.
struct ClipCase {
    const char* name;
    int32_t sx, sy, tx, ty, w, h;
};

// Source 8 x 6, target 7 x 5. Each rectangle copies what lies inside both planes: the
// pixel (sx + j, sy + i) goes to (tx + j, ty + i) exactly when both are inside.
const ClipCase kClipCases[] = {
    {"inside", 1, 1, 2, 1, 3, 2},
    {"target x -5", 0, 0, -5, 0, 7, 3},
    {"target y -2", 2, 0, 0, -2, 4, 4},
    {"source x -3", -3, 1, 1, 0, 6, 2},
    {"source y -4", 0, -4, 0, 0, 3, 6},
    {"source and target negative", -2, -1, -3, -2, 9, 8},
    {"cut at the right and bottom", 5, 4, 4, 3, 10, 10},
    {"nothing left", -9, 0, 0, 0, 9, 3},
    {"past the target", 0, 0, 7, 0, 3, 3},
};

// What the clipped operations must leave in a 7 x 5 target that started as `fill`.
std::vector<uint8_t> expected_copy(const ClipCase& c, const std::function<uint8_t(int, int)>& source, uint8_t fill)
{
    // The model tests each pixel of the unclipped rectangle on its own instead of computing a
    // clipped one, so it can't share an arithmetic mistake with the code under test. Positions
    // that no pixel reaches keep `fill`, which is also the whole answer for a rectangle clipped to
    // nothing.
    std::vector<uint8_t> want(7 * 5, fill);
    for (int i = 0; i < c.h; ++i)
        for (int j = 0; j < c.w; ++j) {
            // For "source and target negative" the first pair inside both planes is j = 3, i = 2:
            // source (1, 1) goes to target (0, 0). The last is j = 8, i = 6: source (6, 5) goes to
            // target (5, 4).
            int x0 = c.sx + j, y0 = c.sy + i, x1 = c.tx + j, y1 = c.ty + i;
            if (x0 >= 0 && x0 < 8 && y0 >= 0 && y0 < 6 && x1 >= 0 && x1 < 7 && y1 >= 0 && y1 < 5)
                want[size_t(y1) * 7 + x1] = source(x0, y0);
        }
    return want;
}

// Gives each pixel of the 8 x 6 source its own value, from 1 at (0, 0) to 88 at (7, 5). A shift by
// one column or row therefore shows up, and no copied byte can be mistaken for the zero
// background.
uint8_t source_value(int x, int y) { return uint8_t(y * 16 + x + 1); }

}  // namespace

TEST(PlaneOpsClipping, CopyClipsTargetAndSourceEdges)
{
    // Both planes are made anew for each case, so bytes written by one rectangle can't hide a miss
    // in the next.
    for (const ClipCase& c : kClipCases) {
        Bitmap* src = alpha_plane(8, 6, source_value);
        Bitmap* dst = alpha_plane(7, 5, [](int, int) { return uint8_t(0); });
        // The four numbers after the rectangle are the plane sizes, source first (8 x 6) and
        // target second (7 x 5). They differ in both directions, so exchanging them would move the
        // clip edges and fail the cases that touch the right or bottom.
        copy_plane_rect_clipped(src, c.sx, c.sy, dst, c.tx, c.ty, c.w, c.h, 8, 6, 7, 5, PLANECOPY_PLAIN, 0);
        EXPECT_EQ(plane_bytes(dst), expected_copy(c, source_value, 0)) << c.name;
        plane_free(src);
        plane_free(dst);
    }
}

TEST(PlaneOpsClipping, CoverageBlitClipsTheSameWay)
{
    for (const ClipCase& c : kClipCases) {
        // Coverage is 255 everywhere, so each pixel that is reached takes the plain colour and the
        // test depends on geometry alone. Which source pixel was read can't be seen here; the copy
        // test checks that.
        Bitmap* cov = alpha_plane(8, 6, [](int, int) { return uint8_t(255); });
        Bitmap* dst = bitmap_new(7, 5, 0, nullptr);
        ASSERT_NE(dst, nullptr);
        fill_pixels(dst, 0x00000000);
        blit_plane_with_mask_clipped(cov, c.sx, c.sy, dst, c.tx, c.ty, c.w, c.h, 8, 6, 7, 5, 0x00123456, 1, nullptr, 0,
                                     nullptr, 0, nullptr);
        // With a source of constant 1 the model becomes a map of touched pixels: 1 where the
        // colour must be, 0 where the target must keep its cleared value.
        std::vector<uint8_t> want = expected_copy(
            c, [](int, int) { return uint8_t(1); }, 0);
        std::vector<uint32_t> got = pixel_words(dst);
        for (size_t i = 0; i < want.size(); ++i)
            EXPECT_EQ(got[i], want[i] ? 0x00123456u : 0u) << c.name << " pixel " << i % 7 << "," << i / 7;
        plane_free(cov);
        bitmap_free(dst);
    }
}

// ---- Operations -------------------------------------------------------------------

TEST(PlaneOps, CopyByModeAndStamp)
{
    // The zeros lie on the diagonal, giving rows 0 101 102 103 and 100 0 102 103. In the non-zero
    // copy mode these two positions must keep the target's 7.
    Bitmap* src = alpha_plane(4, 2, [](int x, int y) { return uint8_t(x == y ? 0 : 100 + x); });
    Bitmap* dst = alpha_plane(4, 2, [](int, int) { return uint8_t(7); });
    copy_plane_rect(src, 0, 0, dst, 0, 0, 4, 2, PLANECOPY_NONZERO, 0);
    EXPECT_EQ(plane_bytes(dst), (std::vector<uint8_t>{7, 101, 102, 103, 100, 7, 102, 103}));
    // Mode 12 needs a third plane, which this layer has none of: nothing happens.
    copy_plane_rect(src, 0, 0, dst, 0, 0, 4, 2, PLANECOPY_THIRD, 0);
    EXPECT_EQ(plane_bytes(dst)[0], 7);

    // Stamping from source x 3: the first target byte follows mask bit 0x10.
    const uint8_t raw[2] = {0x10, 0x80};
    // Six pixels from source x 3 cover mask bits 3 to 8 and so run into the second mask byte. Bit
    // 3 is 0x10 of the first byte and bit 8 is 0x80 of the second, hence target bytes 0 and 5.
    Bitmap* target = alpha_plane(6, 1, [](int, int) { return uint8_t(0); });
    plane_stamp_mask(nullptr, 3, 0, target, 0, 0, 6, 1, 200, raw, 2);
    EXPECT_EQ(plane_bytes(target), (std::vector<uint8_t>{200, 0, 0, 0, 0, 200}));
    // The same from a locked mask plane.
    Bitmap* mask = mask_plane(16, 1, "0001000010000000");
    Bitmap* target2 = alpha_plane(6, 1, [](int, int) { return uint8_t(0); });
    plane_stamp_mask(mask, 3, 0, target2, 0, 0, 6, 1, 200, nullptr, 0);
    EXPECT_EQ(plane_bytes(target2), plane_bytes(target));

    // The arguments after the corner are width and height, not a second corner: x 1 with width 3
    // fills bytes 1 to 3. The stamped 200 at both ends must survive, and so must byte 0 under the
    // zero-width fill that follows.
    fill_plane_rect(target2, 1, 0, 3, 1, 9);
    fill_plane_rect(target2, 0, 0, 0, 1, 1);  // empty
    EXPECT_EQ(plane_bytes(target2), (std::vector<uint8_t>{200, 9, 9, 9, 0, 200}));
    for (Bitmap* b : {src, dst, target, mask, target2}) plane_free(b);
}

// The byte-wise operations must refuse a 32-bit bitmap on either side. As a copy or fill target it
// stays unchanged, and as the source of a clone it yields null.
TEST(PlaneOps, RgbBitmapIsNotAPlane)
{
    Bitmap* rgb = bitmap_new(4, 2, 0, nullptr);
    fill_pixels(rgb, 0x11223344);
    Bitmap* src = alpha_plane(4, 2, [](int, int) { return uint8_t(5); });
    copy_plane_rect(src, 0, 0, rgb, 0, 0, 4, 2, PLANECOPY_PLAIN, 0);
    fill_plane_rect(rgb, 0, 0, 4, 2, 0);
    for (uint32_t w : pixel_words(rgb)) EXPECT_EQ(w, 0x11223344u);
    EXPECT_EQ(plane_clone(rgb, 4, 2), nullptr);
    bitmap_free(rgb);
    plane_free(src);
}

TEST(PlaneOps, CloneCopiesAndPadsASmallerSource)
{
    Bitmap* src = alpha_plane(3, 2, [](int x, int y) { return uint8_t(10 * y + x + 1); });
    Bitmap* same = plane_clone(src, 3, 2);
    ASSERT_NE(same, nullptr);
    EXPECT_EQ(same->kind, BITMAP_ALPHA);
    EXPECT_EQ(plane_bytes(same), plane_bytes(src));
    // The clone may be larger than its source. The 3 x 2 bytes keep their rows and columns, and
    // the extra column on the right and the extra row at the bottom read as zero.
    Bitmap* bigger = plane_clone(src, 4, 3);
    ASSERT_NE(bigger, nullptr);
    EXPECT_EQ(plane_bytes(bigger), (std::vector<uint8_t>{1, 2, 3, 0, 11, 12, 13, 0, 0, 0, 0, 0}));
    for (Bitmap* b : {src, same, bigger}) plane_free(b);
}

TEST(PlaneOps, PolygonIntoMask)
{
    Bitmap* mask = mask_plane(8, 8, "");
    const PolyPoint square[4] = {{1, 1}, {5, 1}, {5, 5}, {1, 5}};
    // The caller supplies the work array; this test gives it as many elements as the polygon has
    // points.
    int32_t work[4];
    mask_fill_polygon(mask, square, 4, work);
    int set = 0;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) set += mask_pixel(mask, x, y);
    // The bound leaves open which outline pixels belong to the polygon. Strictly inside the square
    // lie x and y 2 to 4, which is 9 pixels, so more than 9 means that at least part of the
    // outline is drawn too.
    EXPECT_GT(set, 9);
    EXPECT_EQ(mask_pixel(mask, 0, 0), 0);
    EXPECT_EQ(mask_pixel(mask, 7, 7), 0);
    EXPECT_EQ(mask_pixel(mask, 3, 3), 1);
    plane_free(mask);
}

TEST(PlaneOps, CoverageBlitModesAndTargets)
{
    // A palette image receives the pen wherever the coverage is non-zero.
    const uint8_t raw[4] = {0, 1, 128, 255};
    Bitmap* pal = bitmap_new_palette(4, 1, 1);
    ASSERT_NE(pal, nullptr);
    // Only the low byte of the colour, 7, reaches a palette image. Indexes can't be blended, so
    // coverage 1 writes the same pen as coverage 255.
    blit_plane_with_mask(nullptr, 0, 0, pal, 0, 0, 4, 1, 0xFFFFFF07, 1, nullptr, 0, nullptr, 0, nullptr, raw, 4);
    EXPECT_EQ(plane_bytes(pal), (std::vector<uint8_t>{0, 7, 7, 7}));
    plane_free(pal);

    // Mode 1 into ARGB: full coverage stores, partial blends, zero keeps.
    Bitmap* rgb = bitmap_new(4, 1, 0, nullptr);
    fill_pixels(rgb, 0x00000000);
    // The 0xFF in the top byte of the colour doesn't reach the target: the pixel with full
    // coverage ends as 0x0000FF00.
    blit_plane_with_mask(nullptr, 0, 0, rgb, 0, 0, 4, 1, 0xFF00FF00, 1, nullptr, 0, nullptr, 0, nullptr, raw, 4);
    std::vector<uint32_t> px = pixel_words(rgb);
    EXPECT_EQ(px[0], 0u);
    EXPECT_EQ(px[3], 0x0000FF00u);
    EXPECT_EQ(px[2], 0x00007F00u);  // 0 + (255 * 128 >> 8)

    // Modes 2 and 3 need the alpha plane (and mode 3 the 16-bit plane): without, nothing.
    fill_pixels(rgb, 0x00000000);
    // The first call lacks the alpha plane; the second has it but passes null for the 16-bit
    // plane. Coverage is non-zero in three of the four pixels, so a mode that ran regardless would
    // leave colour behind.
    blit_plane_with_mask(nullptr, 0, 0, rgb, 0, 0, 4, 1, 0xFF00FF00, 2, nullptr, 255, nullptr, 0, nullptr, raw, 4);
    Bitmap* alpha = alpha_plane(4, 1, [](int, int) { return uint8_t(0); });
    blit_plane_with_mask(nullptr, 0, 0, rgb, 0, 0, 4, 1, 0xFF00FF00, 3, alpha, 255, nullptr, 0, nullptr, raw, 4);
    for (uint32_t w : pixel_words(rgb)) EXPECT_EQ(w, 0u);
    // Mode 2 with it: empty alpha stores the colour and alpha B * c / 255.
    blit_plane_with_mask(nullptr, 0, 0, rgb, 0, 0, 4, 1, 0xFF00FF00, 2, alpha, 255, nullptr, 0, nullptr, raw, 4);
    EXPECT_EQ(plane_bytes(alpha), (std::vector<uint8_t>{0, 1, 128, 255}));
    // Coverage 1 still stores the undiluted green, where mode 1 would have scaled it to 255 * 1 >>
    // 8 = 0. In this mode the strength of the pixel is kept in the alpha plane instead of being
    // mixed into the colour.
    EXPECT_EQ(pixel_words(rgb)[1], 0x0000FF00u);

    // A colour-source bitmap replaces the colour pixel by pixel.
    Bitmap* colours = bitmap_new(4, 1, 0, nullptr);
    fill_pixels(colours, 0x00ABCDEF);
    blit_plane_with_mask(nullptr, 0, 0, rgb, 0, 0, 4, 1, 0xFF00FF00, 1, nullptr, 0, nullptr, 0, colours, raw, 4);
    // Pixel 3 has full coverage, so its result comes from the colour bitmap alone and doesn't
    // depend on the green that the mode 2 blit left there.
    EXPECT_EQ(pixel_words(rgb)[3], 0x00ABCDEFu);
    bitmap_free(colours);
    bitmap_free(rgb);
    plane_free(alpha);
}

// ---- Through the display adapter ----------------------------------------------------

TEST(PlaneOpsAdapter, LocksEveryPlaneAndReleasesIt)
{
    // The adapter has to exist before the planes so that their stores are its handles; the lock
    // checks below compare those handles. The planes are freed at the end while it is still alive.
    FakeAdapter adapter(ADAPTER_OWNS_BITMAPS);
    Bitmap* src = alpha_plane(5, 3, source_value);
    Bitmap* dst = alpha_plane(5, 3, [](int, int) { return uint8_t(0); });
    // Making the planes already locked them to fill them, so the log is emptied to leave just the
    // calls of the copy.
    adapter.calls.clear();
    // Source x starts at -1, so the first of the five columns falls away and source columns 0 to 3
    // go to target columns 1 to 4.
    copy_plane_rect_clipped(src, -1, 0, dst, 0, 0, 5, 3, 5, 3, 5, 3, PLANECOPY_PLAIN, 0);
    auto locks = adapter.calls_of("LockBitMap");
    ASSERT_EQ(locks.size(), 2u);
    EXPECT_EQ(locks[0]->handle, src->store);
    EXPECT_EQ(locks[0]->args[0], 1);  // source read-only
    EXPECT_EQ(locks[1]->handle, dst->store);
    EXPECT_EQ(locks[1]->args[0], 0);  // target for writing
    EXPECT_EQ(adapter.open_locks(), 0);
    std::vector<uint8_t> got = plane_bytes(dst);
    EXPECT_EQ(got[0], 0);                   // target x 0 stays: source x -1 is not there
    EXPECT_EQ(got[1], source_value(0, 0));  // source and target moved together
    EXPECT_EQ(got[4], source_value(3, 0));

    // A failing lock leaves everything as it was, with no lock held.
    adapter.fail_lock = true;
    fill_plane_rect(dst, 0, 0, 5, 3, 99);
    copy_plane_rect(src, 0, 0, dst, 0, 0, 5, 3, PLANECOPY_PLAIN, 0);
    // Locking has to work again before the check, because plane_bytes takes a lock of its own and
    // would otherwise return an empty vector.
    adapter.fail_lock = false;
    EXPECT_EQ(plane_bytes(dst), got);
    EXPECT_EQ(adapter.open_locks(), 0);

    // Clone through the adapter: AllocBitMap type 1, not cleared, no tags.
    adapter.calls.clear();
    Bitmap* copy = plane_clone(src, 5, 3);
    ASSERT_NE(copy, nullptr);
    auto allocs = adapter.calls_of("AllocBitMap");
    ASSERT_EQ(allocs.size(), 1u);
    EXPECT_EQ(allocs[0]->args, (std::vector<int64_t>{1, 5, 3, 0}));
    EXPECT_TRUE(allocs[0]->tags.empty());
    EXPECT_EQ(plane_bytes(copy), plane_bytes(src));
    // When a lock fails the new plane is freed again and none is returned.
    int live = adapter.live_bitmaps();
    adapter.fail_lock = true;
    EXPECT_EQ(plane_clone(src, 5, 3), nullptr);
    adapter.fail_lock = false;
    EXPECT_EQ(adapter.live_bitmaps(), live);
    EXPECT_EQ(adapter.open_locks(), 0);
    for (Bitmap* b : {src, dst, copy}) plane_free(b);
}

TEST(PlaneOpsAdapter, SixteenBitTargetIsLeftAlone)
{
    FakeAdapter adapter(ADAPTER_OWNS_BITMAPS, 0, PIXFMT_RGB16);
    Bitmap* rgb = bitmap_new(4, 1, 0, nullptr);
    ASSERT_NE(rgb, nullptr);
    FakeBitmap* fb = adapter.bitmap(rgb->store);
    ASSERT_NE(fb, nullptr);
    // The row is read straight from the fake's memory, because pixel_words would read the 16-bit
    // pixels as 32-bit words. The bitmap has one row, so bytes_per_row covers all of it.
    std::vector<uint8_t> before(fb->pixels, fb->pixels + fb->bytes_per_row);
    const uint8_t raw[4] = {255, 255, 255, 255};
    blit_plane_with_mask(nullptr, 0, 0, rgb, 0, 0, 4, 1, 0xFFFFFFFF, 1, nullptr, 0, nullptr, 0, nullptr, raw, 4);
    EXPECT_EQ(std::vector<uint8_t>(fb->pixels, fb->pixels + fb->bytes_per_row), before);
    EXPECT_EQ(adapter.open_locks(), 0);
    bitmap_free(rgb);
}

TEST(PlaneOpsAdapter, AdapterThatDrawsCoverageGetsNothingFromPlainMode1)
{
    // The same blit runs with both capability values. The run with 0 shows that the call does draw
    // white, so the untouched pixel under 0x02 comes from the capability and not from bad
    // arguments.
    for (uint32_t caps : {0u, 0x02u}) {
        FakeAdapter adapter(0, caps);
        Bitmap* rgb = bitmap_new(2, 1, 0, nullptr);
        fill_pixels(rgb, 0);
        const uint8_t raw[2] = {255, 255};
        blit_plane_with_mask(nullptr, 0, 0, rgb, 0, 0, 2, 1, 0x00FFFFFF, 1, nullptr, 0, nullptr, 0, nullptr, raw, 2);
        EXPECT_EQ(pixel_words(rgb)[0], caps ? 0u : 0x00FFFFFFu) << caps;
        bitmap_free(rgb);
    }
}
