// Which primitive calls reach the display adapter's BltBitMap, RectFill, WritePixel and
// Line, with which flags, colours and blit record fields; and that without the
// capability bit the work stays in software.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/memory.h"
#include "graphics/bitmap_prims.h"
#include "graphics/gfx_output.h"
#include "tests/graphics/common/fake_adapter.h"
#include "tests/graphics/prims/prims_fixture.h"

namespace {

// Software pictures for one primitive call.
struct Pictures {
    // The source words run from 0x100 upwards and dst holds 0 throughout, so a copy made in
    // software shows up as a changed word in dst.
    Bitmap* src = pattern_bitmap(8, 8, 0x100);
    Bitmap* dst = pattern_bitmap(8, 8, 0, false);
    Bitmap* mask = new_plane_for_bitmap(nullptr, 8, 8, 0, nullptr, 0);
    Bitmap* alpha = plane_new(8, 8, 1, nullptr, 0);
    Bitmap* pal = bitmap_new_palette(8, 8, 1);
    uint32_t palette[256] = {};
    ~Pictures()
    {
        bitmap_free_set(&src, &mask, &alpha, &pal, nullptr);
        bitmap_free(dst);
    }
};

// Ties one primitive to the single capability bit that lets it reach the adapter, and to the entry
// and flag word the fake must then have recorded.
struct DispatchCase {
    const char* what;
    uint32_t cap;
    const char* entry;
    // The blits expect 0x02, and the fill, pixel and line expect 0x01. The palette blit expects
    // 0x42, the 0x02 of the other blits plus 0x40.
    uint32_t flags;
    std::function<void(Pictures&)> call;
};

// Each case runs twice with fresh pictures: first with only its own bit set, then with that bit
// removed from 0x7F.
TEST(PrimDispatch, EachPrimitiveGoesToItsEntryWhenTheCapabilityBitIsSet)
{
    const DispatchCase cases[] = {
        {"blit", PRIM_CAP_BLIT, "BltBitMap", 0x02, [](Pictures& p) { bitmap_blit(p.src, 1, 2, p.dst, 3, 4, 5, 6); }},
        {"masked blit", PRIM_CAP_BLIT_MASKED, "BltBitMap", 0x02,
         [](Pictures& p) { bitmap_blit_masked(p.src, 1, 2, p.dst, 3, 4, 5, 6, p.mask); }},
        {"alpha blit", PRIM_CAP_BLIT_ALPHA, "BltBitMap", 0x02,
         [](Pictures& p) { blit_bitmap_to_bitmap(p.src, 1, 2, p.dst, 3, 4, 5, 6, p.alpha); }},
        {"palette blit", PRIM_CAP_PALETTE_BLIT, "BltBitMap", 0x42,
         [](Pictures& p) { blit_bitmap_masked(p.pal, 1, 2, p.dst, 3, 4, 5, 6, p.palette, 7, p.mask); }},
        {"fill", PRIM_CAP_FILL, "RectFill", 0x01, [](Pictures& p) { bitmap_fill_rect(p.dst, 1, 2, 3, 4, 0xFF123456); }},
        {"pixel", PRIM_CAP_PIXEL, "WritePixel", 0x01,
         [](Pictures& p) { bitmap_write_pixel(p.dst, 1, 2, 0xFF123456, 0); }},
        {"line", PRIM_CAP_LINE, "Line", 0x01, [](Pictures& p) { bitmap_draw_line(p.dst, 1, 2, 3, 4, 0xFF123456); }},
    };
    for (const DispatchCase& c : cases) {
        SCOPED_TRACE(c.what);
        {
            // ADAPTER_PALETTE_BLITS is given in every case because the palette blit needs it on
            // top of its capability bit.
            FakeAdapter adapter(ADAPTER_PALETTE_BLITS, c.cap);
            // Declared after the adapter, so it is destroyed first and its bitmaps are freed while
            // the fake still exists.
            Pictures p;
            // Pixel (3, 4) is where the blits start writing. It also lies in the filled rectangle,
            // x 1 to 3 and y 2 to 5, and is the end point of the line.
            uint32_t before = word_at(p.dst, 3, 4);
            c.call(p);
            // An ASSERT, because reading calls[0] below needs a recorded call.
            ASSERT_EQ(adapter.calls.size(), 1u);
            const FakeCall& call = adapter.calls[0];
            EXPECT_EQ(call.entry, c.entry);
            EXPECT_EQ(call.flags, c.flags);
            // A blit call carries the source store in handle and the destination in dest. The
            // other entries have only a destination, which is in handle.
            EXPECT_EQ(call.entry == "BltBitMap" ? call.dest : call.handle, p.dst->store);
            EXPECT_EQ(word_at(p.dst, 3, 4), before);  // the adapter drew, not the software
        }
        {
            // Every other capability bit: software, no call.
            FakeAdapter adapter(ADAPTER_PALETTE_BLITS, 0x7F & ~c.cap);
            Pictures p;
            c.call(p);
            // Shows that a primitive heeds only its own bit: a masked blit, for instance, must not
            // be sent off because the plain blit bit is set.
            EXPECT_TRUE(adapter.calls.empty());
        }
    }
}

// The calls are recorded in order, so the indices below mean 0 plain, 1 masked, 2 alpha, 3 palette
// with mask and pen, 4 palette without either. The coordinates 1 to 6 are all different, so two
// swapped fields cannot pass unnoticed.
TEST(PrimDispatch, BlitRecordFields)
{
    FakeAdapter adapter(ADAPTER_PALETTE_BLITS, 0x7F);
    Pictures p;
    bitmap_blit(p.src, 1, 2, p.dst, 3, 4, 5, 6);
    bitmap_blit_masked(p.src, 1, 2, p.dst, 3, 4, 5, 6, p.mask);
    blit_bitmap_to_bitmap(p.src, 1, 2, p.dst, 3, 4, 5, 6, p.alpha);
    blit_bitmap_masked(p.pal, 1, 2, p.dst, 3, 4, 5, 6, p.palette, 7, p.mask);
    blit_bitmap_masked(p.pal, 1, 2, p.dst, 3, 4, 5, 6, p.palette, -1, nullptr);
    auto calls = adapter.calls_of("BltBitMap");
    ASSERT_EQ(calls.size(), 5u);
    for (const FakeCall* c : calls) {
        EXPECT_EQ(c->params.source_x, 1);
        EXPECT_EQ(c->params.source_y, 2);
        EXPECT_EQ(c->params.dest_x, 3);
        EXPECT_EQ(c->params.dest_y, 4);
        EXPECT_EQ(c->params.width, 5);
        // The record carries the caller's rectangle unclipped: y 4 plus height 6 reaches row 10,
        // while dst has only 8 rows.
        EXPECT_EQ(c->params.height, 6);
        // These primitives take no target size, matrix or opacity, so the record must hold zero or
        // null there and not leftover values.
        EXPECT_EQ(c->params.target_width, 0);
        EXPECT_EQ(c->params.matrix, nullptr);
        EXPECT_EQ(c->params.opacity, 0);
    }
    EXPECT_EQ(calls[0]->handle, p.src->store);
    EXPECT_EQ(calls[0]->params.mask, nullptr);
    EXPECT_EQ(calls[0]->params.alpha, nullptr);
    EXPECT_EQ(calls[1]->params.mask, p.mask->store);
    EXPECT_EQ(calls[2]->params.alpha, p.alpha->store);
    EXPECT_EQ(calls[2]->params.mask, nullptr);
    EXPECT_EQ(calls[3]->handle, p.pal->store);
    EXPECT_EQ(calls[3]->params.mask, p.mask->store);
    // Compared by address: the adapter gets the caller's own palette array, not a copy of it.
    EXPECT_EQ(calls[3]->params.palette, p.palette);
    EXPECT_EQ(calls[3]->params.pen, 7);
    EXPECT_EQ(calls[4]->params.mask, nullptr);
    // A pen of -1, which leaves no index out, reaches the adapter unchanged.
    EXPECT_EQ(calls[4]->params.pen, -1);
}

TEST(PrimDispatch, PaletteSourcesNeedTheAdaptersPaletteFlag)
{
    FakeAdapter adapter(0, PRIM_CAP_PALETTE_BLIT);
    Pictures p;
    set_plane(p.pal, {{1, 1}});
    // White under index 1 makes a software copy visible, since it would turn the word at (0, 0)
    // from 0 into something else.
    p.palette[1] = 0xFFFFFFFF;
    blit_bitmap_masked(p.pal, 0, 0, p.dst, 0, 0, 2, 1, p.palette, -1, nullptr);
    EXPECT_TRUE(adapter.calls.empty());
    EXPECT_EQ(word_at(p.dst, 0, 0), 0u);  // and nothing drawn in software either
}

TEST(PrimDispatch, AdapterColourFormExceptForSelectedPlanes)
{
    // With this flag the adapter expects the complement of the top byte: 0x20 becomes 0xDF, 0x00
    // becomes 0xFF and 0xFF becomes 0x00, while the lower three bytes pass unchanged. The colour
    // is the last argument of all three entries.
    FakeAdapter adapter(ADAPTER_INVERTED_ALPHA, PRIM_CAP_FILL | PRIM_CAP_PIXEL | PRIM_CAP_LINE);
    Pictures p;
    bitmap_fill_rect(p.dst, 0, 0, 1, 1, 0x20123456);
    bitmap_write_pixel(p.dst, 0, 0, 0x00123456, 0);
    bitmap_draw_line(p.dst, 0, 0, 1, 1, 0xFF123456);
    ASSERT_EQ(adapter.calls.size(), 3u);
    EXPECT_EQ(adapter.calls[0].args.back(), 0xDF123456);
    EXPECT_EQ(adapter.calls[1].args.back(), 0xFF123456);
    EXPECT_EQ(adapter.calls[2].args.back(), 0x00123456);
}

// The current output as a test sets it.
GfxOutputTarget g_target{};
// The hook is a plain function and cannot capture the current case, so the test passes the case
// through g_target and must set that before it draws.
int target_hook(GfxOutputTarget* out)
{
    *out = g_target;
    return 1;
}

// A video bitmap of the fake adapter (the adapter's video-bitmap creation is not part of
// these tests).
Bitmap* video_bitmap(void* handle, int begun)
{
    auto* b = static_cast<Bitmap*>(sys_alloc(sizeof(Bitmap), 1));
    b->kind = BITMAP_RGB;
    // The handle is only an identity, in these tests the address of a local int. There are no
    // pixels behind it, so drawing into such a bitmap must never end up in the software path.
    b->store = handle;
    b->width = b->height = 8;
    b->video = 1;
    b->begun = begun;
    return b;
}

struct VideoCase {
    const char* what;
    int32_t kind;
    int32_t select_mode;
    int32_t double_buffered;
    // When false, the output target holds a null bitmap, so dst is not the current output and the
    // remaining selection fields must have no effect.
    bool is_target;
    // The base value is 0x05. A selected mask or alpha adds 0x10, double buffered or not, and a
    // combo selection adds 0x08 only when it is not double buffered.
    uint32_t blit_flags;  // bitmap_blit from a begun video source
    // The base value is 0x04, and 0x10 is added only for a selected mask or alpha without double
    // buffering. A combo selection changes nothing here.
    uint32_t masked_flags;
    // Shared by fill, pixel and line: 0x02, or 0x06 for a selected mask or alpha without double
    // buffering.
    uint32_t fill_flags;
};

TEST(PrimDispatch, VideoDestinationsAlwaysGoToTheAdapter)
{
    const VideoCase cases[] = {
        {"not the output", GFX_OUTPUT_MASK, SELMODE_NORMAL, 0, false, 0x05, 0x04, 0x02},
        {"selected mask", GFX_OUTPUT_MASK, SELMODE_NORMAL, 0, true, 0x15, 0x14, 0x06},
        {"selected alpha", GFX_OUTPUT_ALPHA, SELMODE_NORMAL, 0, true, 0x15, 0x14, 0x06},
        {"selected mask, double buffered", GFX_OUTPUT_MASK, SELMODE_NORMAL, 1, true, 0x15, 0x04, 0x02},
        {"selected brush", 3, SELMODE_NORMAL, 0, true, 0x05, 0x04, 0x02},
        {"combo selection", 3, SELMODE_COMBO, 0, true, 0x0D, 0x04, 0x02},
        {"combo selection, double buffered", 3, SELMODE_COMBO, 1, true, 0x05, 0x04, 0x02},
    };
    int src_token = 0, dst_token = 0;
    for (const VideoCase& c : cases) {
        SCOPED_TRACE(c.what);
        FakeAdapter adapter(ADAPTER_VIDEO_BITMAPS, 0);  // no capability bits at all
        Bitmap* src = video_bitmap(&src_token, 1);
        Bitmap* dst = video_bitmap(&dst_token, 1);
        Bitmap* mask = new_plane_for_bitmap(nullptr, 8, 8, 0, nullptr, 0);
        g_target = GfxOutputTarget{c.is_target ? dst : nullptr, c.kind, c.select_mode, c.double_buffered};
        g_gfx_output_hooks.output_target = target_hook;
        bitmap_blit(src, 0, 0, dst, 0, 0, 2, 2);
        bitmap_blit_masked(src, 0, 0, dst, 0, 0, 2, 2, mask);
        bitmap_fill_rect(dst, 0, 0, 2, 2, 0);
        bitmap_write_pixel(dst, 0, 0, 0, 0);
        bitmap_draw_line(dst, 0, 0, 1, 1, 0);
        // The hook is removed before the first ASSERT, because a failing ASSERT returns at once
        // and would leave later tests with a hook that names this case's bitmap.
        g_gfx_output_hooks = GfxOutputHooks{};
        ASSERT_EQ(adapter.calls.size(), 5u);
        EXPECT_EQ(adapter.calls[0].flags, c.blit_flags);
        EXPECT_EQ(adapter.calls[1].flags, c.masked_flags);
        for (int i = 2; i < 5; ++i) EXPECT_EQ(adapter.calls[i].flags, c.fill_flags) << adapter.calls[i].entry;
        plane_free(mask);
        bitmap_free(src);
        bitmap_free(dst);
    }
}

TEST(PrimDispatch, NotBegunVideoSourceAsksTheAdapterToSync)
{
    FakeAdapter adapter(ADAPTER_VIDEO_BITMAPS, PRIM_CAP_BLIT);
    int token = 0;
    // The source is not begun, so the recorded flags must contain BLTFLAG_SYNC. The destination is
    // an ordinary bitmap, which accounts for BLTFLAG_SOFTWARE_DEST.
    Bitmap* src = video_bitmap(&token, 0);
    Bitmap* dst = pattern_bitmap(4, 4, 0, false);
    bitmap_blit(src, 0, 0, dst, 0, 0, 2, 2);
    ASSERT_EQ(adapter.calls.size(), 1u);
    EXPECT_EQ(adapter.calls[0].flags, BLTFLAG_SOFTWARE_DEST | BLTFLAG_SOURCE_VIDEO | BLTFLAG_SYNC);
    bitmap_free(src);
    bitmap_free(dst);
}

// With an adapter that owns all bitmaps but offers no drawing entry, the software path
// draws into the adapter's memory between LockBitMap and UnLockBitMap.
TEST(PrimDispatch, OwningAdapterWithoutEntriesIsDrawnThroughLocks)
{
    FakeAdapter adapter(ADAPTER_OWNS_BITMAPS, 0);
    Bitmap* src = bitmap_new(4, 4, 0, nullptr);
    Bitmap* dst = bitmap_new(4, 4, 0, nullptr);
    ASSERT_TRUE(src && dst);
    bitmap_fill_rect(src, 0, 0, 4, 4, 0x00345678);
    bitmap_blit(src, 0, 0, dst, 1, 1, 2, 2);
    EXPECT_EQ(bitmap_read_pixel(dst, 1, 1, 0), 0x345678u);
    EXPECT_EQ(adapter.open_locks(), 0);
    EXPECT_EQ(adapter.count("LockBitMap"), adapter.count("UnLockBitMap"));
    EXPECT_EQ(adapter.count("RectFill") + adapter.count("BltBitMap"), 0u);
    auto locks = adapter.calls_of("LockBitMap");
    // The fill takes lock 0 and the blit takes 1 for its source and 2 for its destination. The
    // check is "at least" because the pixel read may lock once more.
    ASSERT_GE(locks.size(), 3u);
    EXPECT_EQ(locks[1]->handle, src->store);
    EXPECT_EQ(locks[1]->args[0], 1);  // the source read-only
    EXPECT_EQ(locks[2]->handle, dst->store);
    EXPECT_EQ(locks[2]->args[0], 0);
    bitmap_free(src);
    bitmap_free(dst);
    // Counted after both frees, so it proves that bitmap_free hands the memory back to the adapter
    // that supplied it.
    EXPECT_EQ(adapter.live_bitmaps(), 0);
}

}  // namespace
