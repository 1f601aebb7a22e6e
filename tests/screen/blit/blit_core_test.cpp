// The blit core on real bitmaps: where a clipped blit lands, which source columns it
// reads, and that whatever a caller hands in never reaches outside the bitmaps.
#include <gtest/gtest.h>

#include <vector>

#include "graphics/bitmap.h"
#include "graphics/bitmap_prims.h"
#include "graphics/plane_prims.h"
#include "graphics/blit_core.h"
#include "tests/graphics/common/pixel_access.h"

using pixel_access::word_at;

namespace {

// A source whose pixel (x, y) is 0xFF000000 | x << 8 | y, so a drawn pixel tells which
// source column and row it came from.
Bitmap* numbered(int32_t w, int32_t h)
{
    Bitmap* b = bitmap_new(w, h, 0, nullptr);
    BitmapLock l{};
    if (!b || !bitmap_lock(b, 0, &l)) return b;
    auto* px = reinterpret_cast<uint32_t*>(l.pixels);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) px[int64_t(y) * l.row_length + x] = 0xFF000000u | uint32_t(x) << 8 | uint32_t(y);
    bitmap_unlock(&l);
    return b;
}

Bitmap* blank(int32_t w, int32_t h)
{
    Bitmap* b = bitmap_new(w, h, 0, nullptr);
    if (b) bitmap_fill_rect(b, 0, 0, w, h, 0);
    return b;
}

// The columns of row `y` that were drawn, as their source columns (-1 where untouched).
std::vector<int> drawn_columns(Bitmap* dest, int32_t y)
{
    std::vector<int> cols;
    for (int32_t x = 0; x < dest->width; ++x) {
        const uint32_t v = word_at(dest, x, y) & 0xFFFFFF;
        cols.push_back(word_at(dest, x, y) ? int((v >> 8) & 0xFFFF) : -1);
    }
    return cols;
}

struct Drawn {
    int first = -1;         // first destination column drawn
    int count = 0;          // columns drawn
    int first_source = -1;  // the source column at `first`
};

Drawn summary(Bitmap* dest, int32_t y)
{
    Drawn d;
    const std::vector<int> cols = drawn_columns(dest, y);
    for (size_t x = 0; x < cols.size(); ++x)
        if (cols[x] >= 0) {
            if (d.first < 0) d.first = int(x), d.first_source = cols[x];
            ++d.count;
        }
    return d;
}

struct ClipCase {
    const char* name;
    int32_t sx, sy, dx, dy, width, height;
    int32_t source_width, dest_width;  // 0: the bitmap's own
    bool region;                       // a clip region at x 100, width 50
    uint32_t flags;
    Drawn expect;  // in row max(dy, 0)
};

class BlitClip : public ::testing::TestWithParam<ClipCase> {};

TEST_P(BlitClip, LandsWhereTheClipSays)
{
    const ClipCase& c = GetParam();
    Bitmap* src = numbered(200, 8);
    Bitmap* dst = blank(300, 8);
    ASSERT_TRUE(src && dst);
    const GfxRect region{100, 0, 50, 8};
    BlitRequest r;
    r.source = src;
    r.sx = c.sx;
    r.sy = c.sy;
    r.dest = dst;
    r.dx = c.dx;
    r.dy = c.dy;
    r.width = c.width;
    r.height = c.height;
    r.source_width = c.source_width;
    r.source_height = 8;
    r.dest_width = c.dest_width;
    r.dest_height = 8;
    r.flags = c.flags | BLIT_GIVEN_TARGET;
    r.clip_region = c.region ? &region : nullptr;
    EXPECT_EQ(blit_bitmap(nullptr, r), 0);
    const Drawn d = summary(dst, c.dy > 0 ? c.dy : 0);
    EXPECT_EQ(d.first, c.expect.first);
    EXPECT_EQ(d.count, c.expect.count);
    EXPECT_EQ(d.first_source, c.expect.first_source);
    bitmap_free(src);
    bitmap_free(dst);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BlitClip,
    ::testing::Values(
        ClipCase{"left_edge", 3, 0, -5, 0, 20, 4, 0, 0, false, 0, {0, 15, 8}},
        ClipCase{"region_left_and_right", 7, 0, 90, 0, 200, 4, 0, 0, true, 0, {100, 50, 17}},
        ClipCase{"region_ignored_by_flag", 7, 0, 90, 0, 100, 4, 0, 0, true, BLIT_NO_CLIP_REGION, {90, 100, 7}},
        ClipCase{"negative_source_x", -1, 0, 10, 0, 20, 4, 0, 0, false, 0, {-1, 0, -1}},
        ClipCase{"negative_source_y", 0, -3, 10, 0, 20, 4, 0, 0, false, 0, {-1, 0, -1}},
        ClipCase{"negative_width", 0, 0, 10, 0, -20, 4, 0, 0, false, 0, {-1, 0, -1}},
        // Sizes a script claims past the real bitmaps are cut to them.
        ClipCase{"source_size_past_bitmap", 150, 0, 0, 0, 1000, 4, 100000, 0, false, 0, {0, 50, 150}},
        ClipCase{"dest_size_past_bitmap", 0, 0, 280, 0, 100, 4, 0, 100000, false, 0, {280, 20, 0}},
        ClipCase{"wholly_right_of_dest", 0, 0, 400, 0, 10, 4, 0, 0, false, 0, {-1, 0, -1}},
        ClipCase{"above_dest", 0, 0, 0, -9, 10, 4, 0, 0, false, 0, {-1, 0, -1}}),
    [](const ::testing::TestParamInfo<ClipCase>& info) { return info.param.name; });

TEST(BlitCore, WithoutDisplayOnlyAGivenTargetDraws)
{
    Bitmap* src = numbered(16, 4);
    Bitmap* dst = blank(16, 4);
    BlitRequest r;
    r.source = src;
    r.dest = dst;
    r.width = 16;
    r.height = 4;
    EXPECT_EQ(blit_bitmap(nullptr, r), 0);
    EXPECT_EQ(summary(dst, 0).count, 0) << "no display is current and flag 0x10 is clear";
    r.flags = BLIT_GIVEN_TARGET;
    blit_bitmap(nullptr, r);
    EXPECT_EQ(summary(dst, 0).count, 16);
    bitmap_free(src);
    bitmap_free(dst);
}

// A clip region's mask lets through only its set bits, at the region's position.
TEST(BlitCore, ClipMaskCombinesWithTheSourceMask)
{
    Bitmap* src = numbered(32, 4);
    Bitmap* dst = blank(64, 4);
    Bitmap* clip = new_plane_for_bitmap(nullptr, 16, 4, 1, nullptr, 0);
    Bitmap* own = new_plane_for_bitmap(src, 32, 4, 1, nullptr, 0);
    ASSERT_TRUE(src && dst && clip && own);
    bitmap_fill_plane(clip, 0, 0, 8, 4, 0);   // region columns 0..7 visible
    bitmap_fill_plane(own, 0, 0, 32, 4, 0);   // the whole source visible ...
    bitmap_write_pixel(own, 2, 0, 1, 1);      // ... but source column 2 of row 0
    const GfxRect region{20, 0, 16, 4};
    BlitRequest r;
    r.source = src;
    r.mask = own;
    r.dest = dst;
    r.dx = 20;
    r.width = 32;
    r.height = 4;
    r.flags = BLIT_GIVEN_TARGET;
    r.clip_region = &region;
    r.clip_mask = clip;
    blit_bitmap(nullptr, r);
    const std::vector<int> cols = drawn_columns(dst, 0);
    for (int x = 0; x < 64; ++x) {
        const bool want = x >= 20 && x < 28 && x != 22;
        EXPECT_EQ(cols[x] >= 0, want) << "column " << x;
        if (want) {
            EXPECT_EQ(cols[x], x - 20);
        }
    }
    EXPECT_EQ(drawn_columns(dst, 1)[22], 2) << "the source mask hides row 0 only";
    plane_free(clip);
    plane_free(own);
    bitmap_free(src);
    bitmap_free(dst);
    blit_core_free();
}

// A display whose hardware double buffer takes whole blits: what reaches the backend.
struct HwDisplay {
    OutputTarget target;
    int calls = 0;
    BlitRequest seen;
    static HwDisplay* current;
    HwDisplay()
    {
        current = this;
        g_blit_core_hooks.current_display = [](BlitDisplayView* v) {
            v->display = current;
            v->target = &current->target;
            v->hw_double_buffer = 1;
            v->picture_width = 640;
            v->picture_height = 480;
            return 1;
        };
        g_blit_core_hooks.backend_blit = [](void*, const BlitRequest& r) {
            ++current->calls;
            current->seen = r;
            return 77;
        };
    }
    ~HwDisplay() { g_blit_core_hooks = BlitCoreHooks{}; }
};
HwDisplay* HwDisplay::current = nullptr;

TEST(BlitCore, NoClippingFlagPassesTheRectangleUntouched)
{
    HwDisplay hw;
    Bitmap* src = numbered(32, 32);
    BlitRequest r;
    r.source = src;
    r.sx = 2;
    r.dx = -5;
    r.dy = -7;
    r.width = 20;
    r.height = 10;
    r.flags = BLIT_HW_DOUBLE_BUFFER | BLIT_NO_CLIPPING;
    EXPECT_EQ(blit_bitmap(nullptr, r), 77) << "the backend's result is the blit's";
    ASSERT_EQ(hw.calls, 1);
    EXPECT_EQ(hw.seen.dx, -5);
    EXPECT_EQ(hw.seen.dy, -7);
    EXPECT_EQ(hw.seen.sx, 2);
    EXPECT_EQ(hw.seen.width, 20);

    r.flags = BLIT_HW_DOUBLE_BUFFER;
    blit_bitmap(nullptr, r);
    ASSERT_EQ(hw.calls, 2);
    EXPECT_EQ(hw.seen.dx, 0);
    EXPECT_EQ(hw.seen.sx, 7);
    EXPECT_EQ(hw.seen.width, 15);
    EXPECT_EQ(hw.seen.sy, 7);
    EXPECT_EQ(hw.seen.height, 3);
    bitmap_free(src);
}

}  // namespace
