// Bitmaps through a display adapter: with flag 0x20 every allocation, lock and free goes
// to the adapter's entries; without it none does. Video bitmaps (flag 0x10) are
// announced and freed through the adapter.
#include <gtest/gtest.h>

#include <vector>

#include "core/memory.h"
#include "graphics/bitmap.h"
#include "graphics/bitmap_adapter.h"
#include "tests/graphics/common/fake_adapter.h"

namespace {

// Returns the value of the first tag with this number, or -1 when the call carries no such tag. A
// result of -1 is how the tests check that a tag was left out.
int64_t tag_value(const FakeCall* call, uint32_t tag)
{
    for (const TagItem& t : call->tags)
        if (t.tag == tag) return t.value;
    return -1;
}

TEST(AdapterBitmaps, OwningAdapterMakesLocksAndFreesEveryBitmap)
{
    FakeAdapter adapter(ADAPTER_OWNS_BITMAPS);
    // The order of these five allocations matters: allocs[i] is compared with expected[i] below,
    // and allocs[4] has to be the mask.
    Bitmap* rgb = bitmap_new(10, 6, 0, nullptr);
    Bitmap* video = bitmap_new(3, 3, BITMAP_VIDEO, nullptr);  // no video bitmaps: still the adapter's
    Bitmap* pal = bitmap_new_palette(8, 2, 1);
    Bitmap* alpha = plane_new(8, 2, 0, nullptr, 0);
    Bitmap* mask = new_plane_for_bitmap(rgb, 10, 6, 1, nullptr, 0);
    ASSERT_TRUE(rgb && video && pal && alpha && mask);
    EXPECT_EQ(adapter.live_bitmaps(), 5);

    auto allocs = adapter.calls_of("AllocBitMap");
    ASSERT_EQ(allocs.size(), 5u);
    struct Expect {
        std::vector<int64_t> args;
        size_t tags;
    };
    // Each args list holds the kind of store asked for (0 for RGB, 1 for an 8-bit plane, 2 for a
    // mask), the width, the height and the clear flag. The video request looks like a plain RGB
    // one, and only the mask carries a tag, the one for its friend.
    const Expect expected[] = {
        {{0, 10, 6, 0}, 0}, {{0, 3, 3, 0}, 0}, {{1, 8, 2, 1}, 0}, {{1, 8, 2, 0}, 0}, {{2, 10, 6, 1}, 1}};
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(allocs[i]->args, expected[i].args);
        EXPECT_EQ(allocs[i]->tags.size(), expected[i].tags);
    }
    // The friend is named by the adapter's own handle in rgb->store, not by the address of the
    // Bitmap around it.
    EXPECT_EQ(tag_value(allocs[4], ALLOCTAG_FRIEND), reinterpret_cast<intptr_t>(rgb->store));

    // Locks go to LockBitMap with the read-only flag; the info fills the lock.
    BitmapLock lock{};
    // Success is tested as nonzero here, while the software locks elsewhere are expected to return
    // exactly 1.
    ASSERT_NE(bitmap_lock(rgb, LOCK_READ_ONLY, &lock), 0);
    EXPECT_EQ(adapter.calls.back().entry, "LockBitMap");
    EXPECT_EQ(adapter.calls.back().handle, rgb->store);
    EXPECT_EQ(adapter.calls.back().args, std::vector<int64_t>{1});
    EXPECT_EQ(lock.pixels, adapter.bitmap(rgb->store)->pixels);
    // The row length comes from the adapter as it is. A software store of this width would round
    // 10 up to 12 pixels.
    EXPECT_EQ(lock.row_length, 10);
    EXPECT_EQ(lock.width, 10);
    EXPECT_EQ(lock.bytes_per_pixel, 4);
    EXPECT_EQ(adapter.open_locks(), 1);
    bitmap_unlock(&lock);
    EXPECT_EQ(adapter.calls.back().entry, "UnLockBitMap");
    EXPECT_EQ(adapter.open_locks(), 0);

    // Planes too, also through the short lock.
    uint8_t* pixels = nullptr;
    int32_t row = 0;
    // The last argument asks for write access, whereas the adapter's flag means read-only, so the
    // 1 given here arrives as 0. A mask row of 10 pixels at one bit each takes 2 bytes.
    void* r = bitmap_lock_pixels(mask, &pixels, &row, 1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(adapter.calls.back().args, std::vector<int64_t>{0});  // for writing
    EXPECT_EQ(row, 2);
    bitmap_unlock_pixels(r);
    // With LOCK_STORE the store handle itself is locked instead of the Bitmap, and the lock then
    // also reports the pixel format.
    ASSERT_NE(bitmap_lock(alpha->store, LOCK_STORE, &lock), 0);
    EXPECT_EQ(lock.pixel_format, PIXFMT_PLANE8);
    bitmap_unlock(&lock);
    EXPECT_EQ(adapter.open_locks(), 0);

    // Attributes and dimensions are the adapter's.
    EXPECT_EQ(bitmap_get_attr(rgb, BMATTR_ROW_PIXELS), 10);
    EXPECT_EQ(adapter.calls.back().entry, "GetBitMapAttr");
    EXPECT_EQ(adapter.calls.back().args, std::vector<int64_t>{2});
    EXPECT_EQ(bitmap_get_dimension(pal->store, 1), 2);
    EXPECT_EQ(bitmap_get_attr(rgb, BMATTR_FORMAT), PIXFMT_ARGB32);
    // An adapter's bitmap has no pixel address outside a lock, so the attribute is 0.
    EXPECT_EQ(bitmap_get_attr(rgb, BMATTR_PIXELS), 0);

    // Four handles go through the set and the video one is freed alone, which makes the five
    // FreeBitMap calls counted below.
    bitmap_free_set(&rgb, &pal, &alpha, &mask, nullptr);
    bitmap_free(video);
    EXPECT_EQ(adapter.count("FreeBitMap"), 5u);
    EXPECT_EQ(adapter.live_bitmaps(), 0);
}

TEST(AdapterBitmaps, PaletteBitmapsAreTheAdaptersOwnOnlyWithFlag0x4000)
{
    for (uint32_t extra : {0u, ADAPTER_PALETTE_BITMAPS}) {
        FakeAdapter adapter(ADAPTER_OWNS_BITMAPS | extra);
        Bitmap* pal = bitmap_new_palette(4, 4, 0);
        ASSERT_NE(pal, nullptr);
        EXPECT_EQ(pal->kind, BITMAP_PALETTE);
        // The flag changes only the kind asked of the adapter, 3 instead of 1. The handle's own
        // kind is BITMAP_PALETTE in both rounds.
        EXPECT_EQ(adapter.calls_of("AllocBitMap")[0]->args[0], extra ? 3 : 1);
        plane_free(pal);
    }
}

TEST(AdapterBitmaps, CallerMemoryIsHandedOnAsTags)
{
    FakeAdapter adapter(ADAPTER_OWNS_BITMAPS);
    std::vector<uint8_t> memory(64);
    // The caller's row length wins over the width: 8 pixels with rows of 16 bytes, and 4 such rows
    // fill the 64 bytes exactly.
    Bitmap* alpha = plane_new(8, 4, 0, memory.data(), 16);
    Bitmap* mask = new_plane_for_bitmap(nullptr, 8, 4, 0, memory.data(), 2);
    Bitmap* empty = plane_new(8, 4, 0, nullptr, 0);
    ASSERT_TRUE(alpha && mask && empty);
    auto allocs = adapter.calls_of("AllocBitMap");
    EXPECT_EQ(tag_value(allocs[0], ALLOCTAG_MEMORY), reinterpret_cast<intptr_t>(memory.data()));
    EXPECT_EQ(tag_value(allocs[0], ALLOCTAG_BYTES_PER_ROW), 16);
    EXPECT_EQ(tag_value(allocs[1], ALLOCTAG_BYTES_PER_ROW), 2);
    // Without a friend the tag is left out altogether, not sent with a null value.
    EXPECT_EQ(tag_value(allocs[1], ALLOCTAG_FRIEND), -1);
    // Null memory sends neither the memory tag nor the row tag.
    EXPECT_TRUE(allocs[2]->tags.empty());
    uint8_t* pixels = nullptr;
    void* r = bitmap_lock_pixels(alpha, &pixels, nullptr, 1);
    EXPECT_EQ(pixels, memory.data());
    bitmap_unlock_pixels(r);
    // The vector still owns the memory, so freeing these bitmaps must not release it as well.
    bitmap_free_set(nullptr, &alpha, &mask, &empty, nullptr);
    EXPECT_EQ(adapter.live_bitmaps(), 0);
}

TEST(AdapterBitmaps, FailuresLeaveNothingBehind)
{
    FakeAdapter adapter(ADAPTER_OWNS_BITMAPS);
    // With every allocation refused, each constructor must return null. The live count at the end
    // of the test shows that the adapter holds no bitmap afterwards.
    adapter.fail_alloc = true;
    EXPECT_EQ(bitmap_new(4, 4, 0, nullptr), nullptr);
    EXPECT_EQ(bitmap_new_palette(4, 4, 0), nullptr);
    EXPECT_EQ(plane_new(4, 4, 0, nullptr, 0), nullptr);
    EXPECT_EQ(new_plane_for_bitmap(nullptr, 4, 4, 0, nullptr, 0), nullptr);
    adapter.fail_alloc = false;

    // A failed lock is never unlocked.
    Bitmap* b = bitmap_new(4, 4, 0, nullptr);
    ASSERT_NE(b, nullptr);
    adapter.fail_lock = true;
    BitmapLock lock{};
    EXPECT_EQ(bitmap_lock(b, 0, &lock), 0);
    // Unlocking after the failed lock must do nothing, so a caller may unlock without looking at
    // the result first. The count of UnLockBitMap calls below proves it.
    bitmap_unlock(&lock);
    EXPECT_EQ(bitmap_lock_pixels(b, nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(adapter.count("UnLockBitMap"), 0u);
    bitmap_free(b);
    EXPECT_EQ(adapter.live_bitmaps(), 0);
}

TEST(AdapterBitmaps, BorrowedHandlesNeverReachTheAdapter)
{
    FakeAdapter adapter(ADAPTER_OWNS_BITMAPS);
    std::vector<uint32_t> memory(16);
    // The adapter owns bitmaps here, yet BITMAP_BORROWED takes precedence: lock, attributes and
    // free are all answered without a single adapter call.
    Bitmap* b = bitmap_new(4, 4, BITMAP_BORROWED, memory.data());
    BitmapLock lock{};
    ASSERT_EQ(bitmap_lock(b, 0, &lock), 1);
    bitmap_unlock(&lock);
    EXPECT_EQ(bitmap_get_attr(b, BMATTR_FORMAT), PIXFMT_ARGB32);
    EXPECT_EQ(bitmap_get_attr(b, BMATTR_ROW_PIXELS), 4);
    bitmap_free(b);
    EXPECT_TRUE(adapter.calls.empty());
}

// An adapter without flag 0x20 sees none of the software bitmaps' life.
TEST(AdapterBitmaps, AdapterWithoutOwnershipSeesNoSoftwareBitmap)
{
    // The second round sets other adapter flags together, to show that none of them stands in for
    // ADAPTER_OWNS_BITMAPS.
    for (uint32_t flags : {0u, ADAPTER_VIDEO_BITMAPS | ADAPTER_PALETTE_BITMAPS | ADAPTER_INVERTED_ALPHA}) {
        FakeAdapter adapter(flags);
        Bitmap* rgb = bitmap_new(9, 9, BITMAP_BEGUN, nullptr);
        Bitmap* pal = bitmap_new_palette(9, 9, 1);
        Bitmap* alpha = plane_new(9, 9, 1, nullptr, 0);
        Bitmap* mask = new_plane_for_bitmap(rgb, 9, 9, 1, nullptr, 0);
        ASSERT_TRUE(rgb && pal && alpha && mask);
        BitmapLock lock{};
        ASSERT_EQ(bitmap_lock(rgb, 0, &lock), 1);
        bitmap_unlock(&lock);
        void* r = bitmap_lock_pixels(mask, nullptr, nullptr, 1);
        bitmap_unlock_pixels(r);
        // The software rounding applies here: 9 pixels become a row of 12.
        EXPECT_EQ(bitmap_get_attr(rgb, BMATTR_ROW_PIXELS), 12);
        bitmap_free_set(&rgb, &pal, &alpha, &mask, nullptr);
        // The message is evaluated only when the check fails, so front() is never called on an
        // empty list.
        EXPECT_TRUE(adapter.calls.empty()) << adapter.calls.front().entry;
    }
}

// A video bitmap as the adapter's video-bitmap creation hands it out.
Bitmap* video_handle(void* adapter_handle)
{
    // The handle comes from sys_alloc because the tests pass it to bitmap_free, while its store
    // stays the adapter's.
    auto* b = static_cast<Bitmap*>(sys_alloc(sizeof(Bitmap), 1));
    b->kind = BITMAP_RGB;
    b->store = adapter_handle;
    b->width = b->height = 4;
    b->video = 1;
    return b;
}

TEST(VideoBitmaps, FirstDrawingIsAnnouncedOnce)
{
    // Only the address of token matters. It serves as an opaque adapter handle that is compared
    // but must never be read as a store or freed.
    int token = 0;
    {
        FakeAdapter adapter(ADAPTER_VIDEO_BITMAPS);
        Bitmap* b = video_handle(&token);
        video_bitmap_begin_draw(b);
        // The first call sets begun, and that keeps this second one from reaching the adapter
        // again.
        video_bitmap_begin_draw(b);
        EXPECT_EQ(b->begun, 1);
        auto calls = adapter.calls_of("DoVideoBitMapMethod");
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0]->handle, &token);
        EXPECT_EQ(calls[0]->args, (std::vector<int64_t>{1, 1}));
        // Its store is the adapter's: no software lock of it.
        BitmapLock lock{};
        EXPECT_EQ(bitmap_lock(b, 0, &lock), 0);
        // The same handle counts as lost only when the adapter has no video bitmaps: 0 here, 1 in
        // the block below.
        EXPECT_EQ(bitmap_get_attr(b, BMATTR_LOST_VIDEO), 0);
        EXPECT_EQ(adapter_query_caps(0x08), 0x08u);
        bitmap_free(b);
        auto frees = adapter.calls_of("FreeVideoBitMap");
        ASSERT_EQ(frees.size(), 1u);
        EXPECT_EQ(frees[0]->handle, &token);
    }
    {
        // Without adapter video bitmaps the flag is still set, nothing is called, and the
        // adapter's store is not handed to the allocator.
        FakeAdapter adapter(0);
        Bitmap* b = video_handle(&token);
        EXPECT_EQ(bitmap_get_attr(b, BMATTR_LOST_VIDEO), 1);
        video_bitmap_begin_draw(b);
        EXPECT_EQ(b->begun, 1);
        EXPECT_EQ(adapter_query_caps(0xFFFF), 0u);
        bitmap_free(b);
        EXPECT_TRUE(adapter.calls.empty());
    }
}

TEST(AdapterBitmaps, ForeignConventionGoesThroughTheForeignCaller)
{
    FakeAdapter adapter(ADAPTER_OWNS_BITMAPS);
    // The ownership flag stays set, so the request still goes the adapter's way. Its failure must
    // give null and not fall back to a software store.
    adapter.info.call_kind = GXP_CALL_FOREIGN;
    // The foreign caller of this platform calls nothing and answers 0: no bitmap.
    EXPECT_EQ(bitmap_new(4, 4, 0, nullptr), nullptr);
    EXPECT_TRUE(adapter.calls.empty());
}

}  // namespace
