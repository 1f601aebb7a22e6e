// Software bitmaps: store layouts, size limits, locks and attributes without a display
// adapter. Buffers are written up to their last byte, so a store made too short shows
// up under the address sanitizer.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "base/error_codes.h"
#include "core/memory.h"
#include "graphics/bitmap.h"
#include "graphics/bitmap_prims.h"
#include "graphics/gfx_output.h"

namespace {

// Writes the last byte of a locked RGB store's spare row (height + 1 rows in all).
void touch_spare_row(const BitmapLock& lock)
{
    // row_length counts pixels, so the offset is scaled by the pixel size. For width 5 and height
    // 3 in 32-bit pixels that is 4 rows * 8 pixels * 4 bytes - 1 = byte 127.
    uint8_t* last = lock.pixels + (int64_t{lock.height + 1} * lock.row_length) * lock.bytes_per_pixel - 1;
    *last = 0xAB;
}

struct RgbRowCase {
    int32_t width;
    int32_t row_pixels;
};

TEST(BitmapStore, RgbRowsAreRoundedToFourPixelsWithASpareRow)
{
    // Widths on both sides of a multiple of four: 4 and 8 stay as they are, 1 goes up to 4, 5 to 8
    // and 13 to 16.
    const RgbRowCase cases[] = {{1, 4}, {4, 4}, {5, 8}, {8, 8}, {13, 16}};
    for (const RgbRowCase& c : cases) {
        SCOPED_TRACE(c.width);
        Bitmap* b = bitmap_new(c.width, 3, 0, nullptr);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->kind, BITMAP_RGB);
        BitmapLock lock{};
        ASSERT_EQ(bitmap_lock(b, 0, &lock), 1);
        EXPECT_EQ(lock.row_length, c.row_pixels);
        EXPECT_EQ(lock.bytes_per_pixel, 4);
        EXPECT_EQ(lock.pixel_format, PIXFMT_ARGB32);
        EXPECT_EQ(lock.width, c.width);
        EXPECT_EQ(lock.height, 3);
        // The attribute must agree with the lock, since callers may size their loops from either.
        EXPECT_EQ(bitmap_get_attr(b, BMATTR_ROW_PIXELS), c.row_pixels);
        touch_spare_row(lock);
        bitmap_unlock(&lock);
        bitmap_free(b);
    }
}

// Every pixel of an RGB bitmap, row by row, through a lock.
std::vector<uint32_t> rgb_pixels(Bitmap* b)
{
    // A failed lock gives an empty vector, so callers have to check the size before they compare
    // contents. The pixels are read as 32-bit values, which fits only 4-byte formats.
    BitmapLock lock{};
    if (bitmap_lock(b, LOCK_READ_ONLY, &lock) != 1) return {};
    std::vector<uint32_t> out;
    // Rows are stepped by row_length and not by width, so the padding at the end of each row is
    // left out of the result.
    for (int32_t y = 0; y < lock.height; ++y)
        for (int32_t x = 0; x < lock.width; ++x)
            out.push_back(reinterpret_cast<const uint32_t*>(lock.pixels)[int64_t{y} * lock.row_length + x]);
    bitmap_unlock(&lock);
    return out;
}

// One drawing sequence on two 13 by 7 pictures. It runs once on an untouched pair and once on a
// pair locked beforehand, so it must depend on nothing but its arguments.
struct LazyFillCase {
    const char* what;
    std::function<void(Bitmap* a, Bitmap* b)> draw;
};

// A picture nobody has locked yet keeps a fill of all of it as a note; whatever is drawn,
// it must then read back exactly as a picture that was locked before the drawing.
TEST(BitmapStore, UntouchedPicturesReadBackAsIfDrawnAtOnce)
{
    // The cases cover what can happen to a noted fill: it is replaced, clipped, partly overdrawn,
    // copied to another picture or copied within its own. The fill from -4 with size 40 reaches 36
    // and so still covers the whole picture.
    const LazyFillCase cases[] = {
        {"never drawn", [](Bitmap*, Bitmap*) {}},
        {"one fill", [](Bitmap* a, Bitmap*) { bitmap_fill_rect(a, 0, 0, 13, 7, 0x123456); }},
        {"fill past the edges", [](Bitmap* a, Bitmap*) { bitmap_fill_rect(a, -4, -4, 40, 40, 0xFF00FF); }},
        {"two fills", [](Bitmap* a, Bitmap*) {
             bitmap_fill_rect(a, 0, 0, 13, 7, 0x123456);
             // The second fill covers everything, so nothing of the first colour may remain.
             bitmap_fill_rect(a, 0, 0, 13, 7, 0xABCDEF);
         }},
        {"a fill, then part of it", [](Bitmap* a, Bitmap*) {
             bitmap_fill_rect(a, 0, 0, 13, 7, 0x123456);
             // This covers only columns 2 to 6 of rows 3 and 4. The noted colour has to reach the
             // buffer first, or the pixels around the rectangle would be lost.
             bitmap_fill_rect(a, 2, 3, 5, 2, 0x00FF00);
         }},
        {"part only", [](Bitmap* a, Bitmap*) { bitmap_fill_rect(a, 1, 1, 3, 3, 0x00FF00); }},
        {"a filled picture copied over all of another", [](Bitmap* a, Bitmap* b) {
             bitmap_fill_rect(a, 0, 0, 13, 7, 0x123456);
             bitmap_fill_rect(b, 0, 0, 13, 7, 0x654321);
             bitmap_blit(a, 0, 0, b, 0, 0, 13, 7);
             // Refilling a after the copy shows that the two pictures share no state: b must not
             // change along with it.
             bitmap_fill_rect(a, 0, 0, 13, 7, 0x111111);
         }},
        {"a copy over part of another colour", [](Bitmap* a, Bitmap* b) {
             bitmap_fill_rect(a, 0, 0, 13, 7, 0x123456);
             bitmap_fill_rect(b, 0, 0, 13, 7, 0x654321);
             // Only a 4 by 4 piece is copied, so one colour no longer describes the whole picture
             // that receives it.
             bitmap_blit(a, 0, 0, b, 3, 2, 4, 4);
         }},
        {"a copy over part of the same colour", [](Bitmap* a, Bitmap* b) {
             bitmap_fill_rect(a, 0, 0, 13, 7, 0x123456);
             bitmap_fill_rect(b, 0, 0, 13, 7, 0x123456);
             bitmap_blit(a, 0, 0, b, 3, 2, 4, 4);
             // The copy leaves b in a single colour. Writing the last pixel, column 12 of row 6,
             // then checks that the other 90 still hold that colour.
             bitmap_write_pixel(b, 12, 6, 0xFFFFFF, 0);
         }},
        {"a copy into itself", [](Bitmap* a, Bitmap*) {
             bitmap_fill_rect(a, 0, 0, 13, 7, 0x123456);
             // The rectangle runs past both edges (5 + 13 = 18 columns of 13, 1 + 7 = 8 rows of
             // 7), so clipping and overlap are tested together.
             bitmap_blit(a, 0, 0, a, 5, 1, 13, 7);
         }},
    };
    for (const LazyFillCase& c : cases) {
        SCOPED_TRACE(c.what);
        Bitmap* lazy[2] = {bitmap_new(13, 7, 0, nullptr), bitmap_new(13, 7, 0, nullptr)};
        Bitmap* eager[2] = {bitmap_new(13, 7, 0, nullptr), bitmap_new(13, 7, 0, nullptr)};
        ASSERT_TRUE(lazy[0] && lazy[1] && eager[0] && eager[1]);
        // The lock takes the eager pair out of the untouched state before anything is drawn. The
        // zeros give it the same start as a picture that was never drawn.
        for (Bitmap* e : eager) {
            BitmapLock lock{};
            ASSERT_EQ(bitmap_lock(e, 0, &lock), 1);
            std::memset(lock.pixels, 0, size_t(lock.row_length) * 4 * size_t(lock.height));
            bitmap_unlock(&lock);
        }
        c.draw(lazy[0], lazy[1]);
        c.draw(eager[0], eager[1]);
        for (int i = 0; i < 2; ++i) {
            const std::vector<uint32_t> got = rgb_pixels(lazy[i]), want = rgb_pixels(eager[i]);
            // Two failed locks would give two empty vectors that compare equal, so the count of 91
            // pixels is checked first.
            ASSERT_EQ(got.size(), size_t{13 * 7});
            EXPECT_EQ(got, want) << "bitmap " << i;
        }
        bitmap_free(lazy[0]), bitmap_free(lazy[1]), bitmap_free(eager[0]), bitmap_free(eager[1]);
    }
    // The pixel address handed out without a lock shows the fill too.
    Bitmap* b = bitmap_new(5, 2, 0, nullptr);
    ASSERT_NE(b, nullptr);
    bitmap_fill_rect(b, 0, 0, 5, 2, 0x0000FF);
    // No lock is taken before this, so the attribute itself must put the noted fill into the
    // buffer before it returns the address.
    const auto* px = reinterpret_cast<const uint32_t*>(bitmap_get_attr(b, BMATTR_PIXELS));
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(px[0], gfx_color_to_pixel(0x0000FF, PIXFMT_ARGB32, 0));
    // Rows of 5 pixels are 8 long in memory, so index 12 is column 4 of row 1, the last visible
    // pixel.
    EXPECT_EQ(px[8 + 4], px[0]);
    bitmap_free(b);
}

// A new picture's buffer comes from the allocator uncleared: the first lock must show
// every byte of it as 0 (row padding and spare row too), outside a pending fill, even
// where the memory held another picture's pixels just before.
TEST(BitmapStore, FirstLockShowsAClearedBufferOnReusedMemory)
{
    const uint32_t fills[] = {0, 0x123456};  // never drawn; filled all over while untouched
    for (const uint32_t fill : fills) {
        SCOPED_TRACE(fill);
        // Whether the allocator hands back the block just freed is up to it. Several rounds of the
        // same size make it likely that a dirtied block is used again.
        for (int round = 0; round < 4; ++round) {
            Bitmap* b = bitmap_new(13, 7, 0, nullptr);
            ASSERT_NE(b, nullptr);
            if (fill) bitmap_fill_rect(b, 0, 0, 13, 7, fill);
            BitmapLock lock{};
            ASSERT_EQ(bitmap_lock(b, 0, &lock), 1);
            const uint32_t want = fill ? gfx_color_to_pixel(fill, lock.pixel_format, 0) : 0;
            const auto* px = reinterpret_cast<const uint32_t*>(lock.pixels);
            // Both bounds go past the picture on purpose: y reaches the spare row and x the
            // padding. For 13 by 7 that makes 8 rows of 16, 128 pixels, of which 91 are visible.
            for (int32_t y = 0; y <= lock.height; ++y)
                for (int32_t x = 0; x < lock.row_length; ++x) {
                    const bool drawn = y < lock.height && x < lock.width;
                    // ASSERT stops at the first wrong pixel, so one bad buffer does not print a
                    // failure for each of its pixels.
                    ASSERT_EQ(px[int64_t{y} * lock.row_length + x], drawn ? want : 0u)
                        << "round " << round << " x " << x << " y " << y;
                }
            // leave the whole buffer dirty for the next picture of the same size
            std::memset(lock.pixels, 0xAB, size_t(lock.row_length) * 4 * size_t(lock.height + 1));
            bitmap_unlock(&lock);
            bitmap_free(b);
        }
    }
}

// One mask and the friend it is made for. bytes_per_row is the expected row in bytes, at one bit a
// pixel.
struct MaskRowCase {
    const char* what;
    int32_t friend_width;  // 0: no friend
    bool friend_borrowed;
    int32_t mask_width;
    int32_t bytes_per_row;
};

TEST(BitmapStore, MaskRowsFollowTheFriendsRowLengthInWholeWords)
{
    // The row takes the larger of the mask's width and the friend's row length, and its bits are
    // rounded up to 16. A 33-pixel friend has rows of 36, which need 5 bytes and get 6. A mask of
    // 40 beside a friend with rows of 8 also needs 5 and gets 6.
    const MaskRowCase cases[] = {
        {"5-pixel friend: 8-pixel rows", 5, false, 5, 2},
        {"no friend, 17 wide", 0, false, 17, 4},
        {"no friend, 16 wide", 0, false, 16, 2},
        {"33-pixel friend: 36-pixel rows", 33, false, 33, 6},
        {"borrowed friend uses its width", 40, true, 40, 6},
        {"mask wider than its friend keeps its own width", 5, false, 40, 6},
    };
    // The borrowed friend needs 40 * 4 = 160 pixels, and these 256 cover it.
    std::vector<uint32_t> memory(64 * 4);
    for (const MaskRowCase& c : cases) {
        SCOPED_TRACE(c.what);
        Bitmap* f = nullptr;
        if (c.friend_width)
            f = bitmap_new(c.friend_width, 4, c.friend_borrowed ? BITMAP_BORROWED : 0,
                           c.friend_borrowed ? memory.data() : nullptr);
        Bitmap* m = new_plane_for_bitmap(f, c.mask_width, 4, 1, nullptr, 0);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->kind, BITMAP_MASK);
        uint8_t* pixels = nullptr;
        int32_t row = 0;
        void* r = bitmap_lock_pixels(m, &pixels, &row, 1);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(row, c.bytes_per_row);
        EXPECT_EQ(pixels[0], 0);  // cleared when asked
        // The last byte of the fourth row. The test counts on no spare row for masks, unlike RGB
        // stores.
        pixels[row * 4 - 1] = 0xFF;
        bitmap_unlock_pixels(r);
        plane_free(m);
        // In the cases without a friend f is null here, so bitmap_free has to accept null.
        bitmap_free(f);
    }
}

TEST(BitmapStore, EightBitPlanesHaveRowsOfWholeWords)
{
    Bitmap* alpha = plane_new(5, 2, 1, nullptr, 0);
    // Only the alpha plane asks to be cleared, which is why only its first byte is checked for 0
    // below.
    Bitmap* pal = bitmap_new_palette(9, 2, 0);
    ASSERT_NE(alpha, nullptr);
    ASSERT_NE(pal, nullptr);
    EXPECT_EQ(alpha->kind, BITMAP_ALPHA);
    EXPECT_EQ(bitmap_is_palette(pal), 1);
    EXPECT_EQ(bitmap_is_palette(alpha), 0);
    BitmapLock a{}, p{};
    ASSERT_EQ(bitmap_lock(alpha->store, LOCK_STORE, &a), 1);
    ASSERT_EQ(bitmap_lock(pal->store, LOCK_STORE, &p), 1);
    // A word is four bytes here, where the mask rows use two: 5 goes up to 8 and 9 to 12.
    EXPECT_EQ(a.row_length, 8);
    EXPECT_EQ(p.row_length, 12);
    EXPECT_EQ(a.pixels[0], 0);
    a.pixels[8 * 2 - 1] = 1;
    p.pixels[12 * 2 - 1] = 1;
    plane_free(alpha);
    plane_free(pal);
}

// Sizes whose buffers cannot exist: every one gives null, never a short buffer.
TEST(BitmapStore, OversizedOrEmptyBitmapsAreRefused)
{
    struct Size {
        int32_t width, height;
    };
    // Past 2^28 pixels (100000 x 100000, one more column than 16384 x 16384, a row of
    // 2^28 + 1) a size is refused before anything is allocated.
    const Size sizes[] = {{0, 10},         {10, 0},         {-1, 10},         {INT32_MAX, 1},
                          {100000, 100000000}, {INT32_MAX, INT32_MAX}, {100000, 100000},
                          {16385, 16384},      {(1 << 28) + 1, 1}};
    // The products need 64-bit arithmetic: 100000 * 100000 does not fit in 32 bits, and a wrapped
    // value could pass for a smaller size. 16385 * 16384 is 268451840, just over the limit of
    // 268435456.
    for (const Size& s : sizes) {
        SCOPED_TRACE(testing::Message() << s.width << " x " << s.height);
        EXPECT_EQ(bitmap_new(s.width, s.height, 0, nullptr), nullptr);
        EXPECT_EQ(plane_new(s.width, s.height, 0, nullptr, 0), nullptr);
        EXPECT_EQ(bitmap_new_palette(s.width, s.height, 1), nullptr);
        EXPECT_EQ(new_plane_for_bitmap(nullptr, s.width, s.height, 0, nullptr, 0), nullptr);
        // The outputs start as invalid non-null pointers, so finding null afterwards proves that
        // the failing call cleared them.
        Bitmap* rgb = reinterpret_cast<Bitmap*>(1);
        Bitmap* pal = reinterpret_cast<Bitmap*>(1);
        EXPECT_EQ(bitmap_new_rgb_or_palette(s.width, s.height, 0, &rgb, &pal), ERR_BITMAP);
        EXPECT_EQ(rgb, nullptr);
        EXPECT_EQ(pal, nullptr);
        // The third argument picks the palette kind, and its failure has an error code of its own.
        EXPECT_EQ(bitmap_new_rgb_or_palette(s.width, s.height, 1, &rgb, &pal), ERR_ALLOCCHUNKY);
    }
    // An RGB row of 2^31 bytes does not fit its 32-bit row length.
    EXPECT_EQ(bitmap_new(1 << 29, 1, 0, nullptr), nullptr);
    // A mask row is a 16-bit byte count: a mask too wide for it is refused.
    EXPECT_EQ(new_plane_for_bitmap(nullptr, 600000, 1, 0, nullptr, 0), nullptr);
    // This width is 524257 pixels, one more than 32766 words of 16 bits hold. It rounds up to
    // 32767 words, or 65534 bytes, the largest even row length that still fits.
    Bitmap* widest = new_plane_for_bitmap(nullptr, 0xFFFE * 8 - 15, 1, 0, nullptr, 0);
    ASSERT_NE(widest, nullptr);
    plane_free(widest);
}

TEST(BitmapStore, RgbOrPaletteFillsOneOutput)
{
    Bitmap* rgb = nullptr;
    Bitmap* pal = nullptr;
    ASSERT_EQ(bitmap_new_rgb_or_palette(7, 7, 1, &rgb, &pal), 0);
    EXPECT_EQ(rgb, nullptr);
    ASSERT_NE(pal, nullptr);
    EXPECT_EQ(pal->kind, BITMAP_PALETTE);
    void* buffer = sys_alloc(16, 0);
    // The set takes the addresses of the handles and sets each one to null after freeing it. It
    // accepts a null address as well as the address of a null handle, as rgb is here.
    bitmap_free_set(&rgb, &pal, nullptr, nullptr, &buffer);
    EXPECT_EQ(pal, nullptr);
    EXPECT_EQ(buffer, nullptr);
    ASSERT_EQ(bitmap_new_rgb_or_palette(7, 7, 0, &rgb, &pal), 0);
    ASSERT_NE(rgb, nullptr);
    EXPECT_EQ(pal, nullptr);
    bitmap_free_set(&rgb, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(rgb, nullptr);
}

TEST(BitmapStore, ScreenFormatDecidesSoftwareStores)
{
    // With no screen format set, the depth falls back to 32.
    EXPECT_EQ(screen_depth(), 32);
    g_screen_pixel_format = PIXFMT_RGB16;
    Bitmap* b = bitmap_new(5, 2, 0, nullptr);
    // The format is a global that the other tests share. It is put back before the ASSERT, because
    // a failing ASSERT leaves the test at once.
    g_screen_pixel_format = PIXFMT_NONE;
    ASSERT_NE(b, nullptr);
    BitmapLock lock{};
    ASSERT_EQ(bitmap_lock(b, LOCK_READ_ONLY, &lock), 1);
    EXPECT_EQ(lock.bytes_per_pixel, 2);
    EXPECT_EQ(lock.row_length, 8);
    // The store keeps the format it was made with, although the global has been reset since.
    EXPECT_EQ(lock.pixel_format, PIXFMT_RGB16);
    EXPECT_EQ(bitmap_get_attr(b, BMATTR_FORMAT), PIXFMT_RGB16);
    touch_spare_row(lock);
    bitmap_free(b);
    g_screen_pixel_format = PIXFMT_BGR24;
    EXPECT_EQ(screen_depth(), 24);
    g_screen_pixel_format = PIXFMT_NONE;
}

TEST(BitmapStore, BegunFlagAndVideoRequestWithoutAdapter)
{
    Bitmap* b = bitmap_new(4, 4, BITMAP_BEGUN | BITMAP_VIDEO, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->begun, 1);
    EXPECT_EQ(b->video, 0);  // no adapter video bitmaps: an ordinary software bitmap
    EXPECT_EQ(bitmap_get_attr(b, BMATTR_LOST_VIDEO), 0);
    bitmap_free(b);
}

TEST(BitmapLocks, BorrowedMemoryIsLockedAs32BitPixels)
{
    std::vector<uint32_t> palette(256, 0x11223344);
    // The caller's palette of 256 colours is treated as a picture one row high, so the bitmap code
    // can work on it in place.
    Bitmap* b = bitmap_new(256, 1, BITMAP_BORROWED, palette.data());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->borrowed, 1);
    BitmapLock lock{};
    ASSERT_EQ(bitmap_lock(b, 0, &lock), 1);
    EXPECT_EQ(lock.pixels, reinterpret_cast<uint8_t*>(palette.data()));
    EXPECT_EQ(lock.pixel_format, PIXFMT_ARGB32);
    EXPECT_EQ(lock.bytes_per_pixel, 4);
    EXPECT_EQ(lock.row_length, 256);
    EXPECT_EQ(lock.borrowed, 1);
    bitmap_unlock(&lock);
    EXPECT_EQ(bitmap_get_attr(b, BMATTR_FORMAT), PIXFMT_ARGB32);
    EXPECT_EQ(bitmap_get_attr(b, BMATTR_ROW_PIXELS), 256);
    // Borrowed memory is reached only through a lock. The attribute does not give its address.
    EXPECT_EQ(bitmap_get_attr(b, BMATTR_PIXELS), 0);

    std::vector<uint32_t> other(256);
    // The handle is pointed at other memory without being made anew, and the next lock must
    // follow. The size is unchanged, so the new array needs 256 pixels too.
    bitmap_set_store(b, other.data());
    ASSERT_EQ(bitmap_lock(b, 0, &lock), 1);
    EXPECT_EQ(lock.pixels, reinterpret_cast<uint8_t*>(other.data()));
    // Without memory the handle exists but nothing can be locked.
    bitmap_set_store(b, nullptr);
    EXPECT_EQ(bitmap_lock(b, 0, &lock), 0);
    bitmap_free(b);  // the memory stays the caller's
    // Reading the palette after the free shows that the caller's memory was neither released nor
    // changed.
    EXPECT_EQ(palette[255], 0x11223344u);
}

TEST(BitmapLocks, PlaneHandleGivesPixelsAndRowOnlyStoreGivesAll)
{
    Bitmap* m = new_plane_for_bitmap(nullptr, 20, 3, 1, nullptr, 0);
    Bitmap* a = plane_new(20, 3, 1, nullptr, 0);
    ASSERT_NE(m, nullptr);
    ASSERT_NE(a, nullptr);
    for (Bitmap* p : {m, a}) {
        BitmapLock lock{};
        // The -7 marks the fields that locking a plane handle leaves alone. Code that needs the
        // size or format of a plane must lock its store instead.
        lock.width = lock.height = lock.pixel_format = lock.bytes_per_pixel = -7;
        ASSERT_EQ(bitmap_lock(p, 0, &lock), 1);
        EXPECT_NE(lock.pixels, nullptr);
        EXPECT_EQ(lock.software_plane, 1);
        EXPECT_EQ(lock.width, -7);
        EXPECT_EQ(lock.pixel_format, -7);
        BitmapLock s{};
        ASSERT_EQ(bitmap_lock(p->store, LOCK_STORE, &s), 1);
        EXPECT_EQ(s.pixels, lock.pixels);
        // For these planes row_length counts bytes, so a mask 20 pixels wide has rows of 4 and the
        // alpha plane rows of 20.
        EXPECT_EQ(s.row_length, lock.row_length);
        EXPECT_EQ(s.bytes_per_pixel, 1);
        EXPECT_EQ(s.width, 20);
        EXPECT_EQ(s.height, 3);
        EXPECT_EQ(s.pixel_format, p == m ? PIXFMT_MASK1 : PIXFMT_PLANE8);
        bitmap_unlock(&s);
    }
    BitmapLock none{};
    EXPECT_EQ(bitmap_lock(nullptr, 0, &none), 0);
    plane_free(m);
    plane_free(a);
}

TEST(BitmapLocks, ShortPlaneLocks)
{
    Bitmap* a = plane_new(6, 2, 1, nullptr, 0);
    Bitmap* b = plane_new(10, 2, 1, nullptr, 0);
    Bitmap* rgb = bitmap_new(4, 4, 0, nullptr);
    ASSERT_TRUE(a && b && rgb);
    // All outputs start with values the call would not give, so the checks can tell a cleared
    // output from one that was never written.
    uint8_t* pa = reinterpret_cast<uint8_t*>(1);
    uint8_t* pb = reinterpret_cast<uint8_t*>(1);
    int32_t ra = -1, rb = -1;
    void* result = reinterpret_cast<void*>(1);

    // Plane a comes first: b is locked only when a is null. The result names the handle that was
    // locked.
    ASSERT_EQ(bitmap_lock_plane(a, b, &pa, &ra, &pb, &rb, 1, &result), 1);
    EXPECT_EQ(result, a);
    EXPECT_EQ(ra, 8);
    EXPECT_NE(pa, nullptr);
    EXPECT_EQ(pb, nullptr);  // cleared, only plane a is locked
    EXPECT_EQ(rb, 0);

    ASSERT_EQ(bitmap_lock_plane(nullptr, b, &pa, &ra, &pb, &rb, 0, &result), 1);
    EXPECT_EQ(result, b);
    EXPECT_EQ(rb, 12);
    EXPECT_EQ(pa, nullptr);

    // Having no plane at all counts as success. The caller tells it from a real lock by the null
    // result.
    EXPECT_EQ(bitmap_lock_plane(nullptr, nullptr, &pa, &ra, &pb, &rb, 0, &result), 1);
    EXPECT_EQ(result, nullptr);

    // An RGB handle has no short lock.
    EXPECT_EQ(bitmap_lock_pixels(rgb, &pa, &ra, 0), nullptr);
    // An RGB handle as plane a makes the call fail with 0, unlike the case of no plane above.
    EXPECT_EQ(bitmap_lock_plane(rgb, nullptr, &pa, &ra, &pb, &rb, 0, &result), 0);
    bitmap_free_set(&rgb, &a, &b, nullptr, nullptr);
}

TEST(BitmapAttributes, BitmapAttributesAndDisplayQuery)
{
    EXPECT_EQ(bitmap_get_attr(nullptr, BMATTR_WIDTH), 0);
    EXPECT_EQ(bitmap_get_attr(nullptr, BMATTR_PIXELS), 0);
    Bitmap* b = bitmap_new(5, 7, BITMAP_BEGUN, nullptr);
    ASSERT_NE(b, nullptr);
    BitmapLock lock{};
    // The lock supplies the address that BMATTR_PIXELS is compared with further down.
    ASSERT_EQ(bitmap_lock(b, 0, &lock), 1);
    EXPECT_EQ(bitmap_get_attr(b, BMATTR_WIDTH), 5);
    EXPECT_EQ(bitmap_get_attr(b, BMATTR_HEIGHT), 7);
    EXPECT_EQ(bitmap_get_attr(b, BMATTR_ROW_PIXELS), 8);
    EXPECT_EQ(bitmap_get_attr(b, BMATTR_VIDEO), 0);
    EXPECT_EQ(bitmap_get_attr(b, BMATTR_BEGUN), 1);
    EXPECT_EQ(bitmap_get_attr(b, BMATTR_STORE), reinterpret_cast<intptr_t>(b->store));
    EXPECT_EQ(bitmap_get_attr(b, BMATTR_FORMAT), PIXFMT_ARGB32);
    EXPECT_EQ(bitmap_get_attr(b, BMATTR_PIXELS), reinterpret_cast<intptr_t>(lock.pixels));
    // Dimensions are asked of the store, not of the handle: 0 is the width, 1 the height, and the
    // index 2 gives 0.
    EXPECT_EQ(bitmap_get_dimension(b->store, 0), 5);
    EXPECT_EQ(bitmap_get_dimension(b->store, 1), 7);
    EXPECT_EQ(bitmap_get_dimension(b->store, 2), 0);

    // Other attributes would be the display layer's, which answers none of them yet:
    // they are 0, and a bitmap attribute stays the bitmap's.
    EXPECT_EQ(bitmap_get_attr(b, 1), 0);
    EXPECT_EQ(bitmap_get_attr(b, 7), 0);
    EXPECT_EQ(bitmap_get_attr(b, BMATTR_HEIGHT), 7);
    bitmap_free(b);
}

}  // namespace
