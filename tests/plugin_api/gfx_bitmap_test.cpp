// The bitmap slots of the plugins' graphics table, called through the service table the
// program installs, on bitmaps made by the graphics engine (plugins get such handles
// from display adapters, which these tests do not need).
#include <gtest/gtest.h>

#include <cstring>

#include "core/memory.h"
#include "display/plugin_gfx.h"
#include "graphics/argb_convert.h"
#include "graphics/bitmap.h"
#include "graphics/bitmap_prims.h"
#include "plugins/plugin_api.h"
#include "plugins/plugin_api_services.h"

namespace {

// Calls the bitmap slots of the graphics table directly and checks pixels on both sides of each
// call. One test locks a bitmap, writes a pixel through the lock and reads it back from the
// bitmap; the other turns whole bitmaps, areas and masked bitmaps into ARGB buffers, which go back
// through api_free. The table comes from a helper whose static initialiser installs the services
// once, on the first call.
const GfxApi* gfx() {
    static const bool installed = [] {
        plugin_gfx_install_services();
        return true;
    }();
    (void)installed;
    return plugin_api_table()->gfx;
}

// Owns one bitmap and frees it when the test ends, also when a failed ASSERT returns early. It
// must not be copied, since both copies would free the same bitmap.
struct BitmapGuard {
    Bitmap* b;
    explicit BitmapGuard(Bitmap* bitmap) : b(bitmap) {}
    ~BitmapGuard() { bitmap_free(b); }
};

TEST(PluginGfxBitmaps, LockWritesReachTheBitmapAndUnlockGivesItBack) {
    BitmapGuard b(bitmap_new(5, 3, 0, nullptr));
    ASSERT_NE(b.b, nullptr);
    bitmap_fill_rect(b.b, 0, 0, 5, 3, 0x112233);
    PluginBitmapLock lock{};
    ASSERT_EQ(gfx()->api_lock_bitmap(b.b, nullptr, &lock, nullptr), 1);
    EXPECT_EQ(lock.width, 5u);
    EXPECT_EQ(lock.height, 3u);
    EXPECT_EQ(lock.bytes_per_pixel, 4u);
    // Five pixels of 4 bytes need 20 bytes; a row may be padded, so this is only a lower bound.
    EXPECT_GE(lock.bytes_per_row, 20u);
    // bytes_per_row counts bytes, so the offset is added before the cast to pixels. Pixel 4 of row
    // 2 is the last of the 5x3 bitmap, where a wrong row length would show.
    auto* row2 = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lock.pixels) + 2 * lock.bytes_per_row);
    EXPECT_EQ(row2[4] & 0xFFFFFF, 0x112233u);
    row2[4] = 0xFF445566;
    // The same record cannot hold two locks.
    EXPECT_EQ(gfx()->api_lock_bitmap(b.b, nullptr, &lock, nullptr), 0);
    gfx()->api_unlock_bitmap(&lock);
    gfx()->api_unlock_bitmap(&lock);  // a second unlock does nothing
    EXPECT_EQ(bitmap_read_pixel(b.b, 4, 2, 0) & 0xFFFFFF, 0x445566u);
    EXPECT_EQ(gfx()->api_bitmap_dimension(b.b, 0), 5);
    EXPECT_EQ(gfx()->api_bitmap_dimension(b.b, 1), 3);
}

TEST(PluginGfxBitmaps, AreasComeOutAsArgbWithMaskAndTransparentColour) {
    BitmapGuard b(bitmap_new(4, 2, 0, nullptr));
    ASSERT_NE(b.b, nullptr);
    bitmap_fill_rect(b.b, 0, 0, 4, 2, 0x00FF00);
    bitmap_fill_rect(b.b, 2, 0, 2, 2, 0x0000FF);
    struct Case {
        const char* what;
        // A value of -1 leaves the tag out; -2 in x is passed on as a real negative origin.
        int64_t x, y, w, h, transparent;
        int ok;
        uint32_t first, last;
    } cases[] = {
        {"whole", -1, -1, -1, -1, -1, 1, 0xFF00FF00, 0xFF0000FF},
        {"area", 1, 1, 2, 1, -1, 1, 0xFF00FF00, 0xFF0000FF},
        {"transparent green", -1, -1, -1, -1, 0x00FF00, 1, 0x0000FF00, 0xFF0000FF},
        {"area past the edge", 3, 0, 2, 1, -1, 0, 0, 0},
        {"negative origin", -2, 0, 1, 1, -1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // At most five entries are filled, so the zeroed sixth ends the list.
        PluginTagItem tags[6] = {};
        int n = 0;
        if (c.x >= 0 || c.x == -2) tags[n++] = {1, 0, c.x == -2 ? -2 : c.x};
        if (c.y >= 0) tags[n++] = {2, 0, c.y};
        if (c.w >= 0) tags[n++] = {3, 0, c.w};
        if (c.h >= 0) tags[n++] = {4, 0, c.h};
        if (c.transparent >= 0) tags[n++] = {7, 0, c.transparent};
        uint32_t* argb = gfx()->api_bitmap_to_argb(b.b, nullptr, nullptr, tags);
        ASSERT_EQ(argb != nullptr, c.ok != 0);
        if (!argb) continue;
        // Without a size the whole 4x2 bitmap is returned. The 2x1 area at (1, 1) gives two
        // pixels, green from column 1 and blue from column 2.
        const int64_t count = (c.w >= 0 ? c.w : 4) * (c.h >= 0 ? c.h : 2);
        EXPECT_EQ(argb[0], c.first);
        EXPECT_EQ(argb[count - 1], c.last);
        gfx()->api_free(argb);
    }
    // A mask hides its clear pixels: only the first column stays.
    BitmapGuard mask(new_plane_for_bitmap(b.b, 4, 2, 1, nullptr, 0));
    ASSERT_NE(mask.b, nullptr);
    uint8_t* bits = nullptr;
    int32_t row = 0;
    void* held = bitmap_lock_pixels(mask.b, &bits, &row, 1);
    ASSERT_NE(held, nullptr);
    bits[0] = bits[row] = 0x80;  // a set bit is visible; 0x80 is the first pixel
    bitmap_unlock_pixels(held);
    uint32_t* argb = gfx()->api_bitmap_to_argb(b.b, mask.b, nullptr, nullptr);
    ASSERT_NE(argb, nullptr);
    EXPECT_EQ(argb[0] >> 24, 0xFFu);
    EXPECT_EQ(argb[1] >> 24, 0u);
    // The result is four pixels wide, so index 4 is the first pixel of the second row.
    EXPECT_EQ(argb[4] >> 24, 0xFFu);
    gfx()->api_free(argb);
}

}  // namespace
