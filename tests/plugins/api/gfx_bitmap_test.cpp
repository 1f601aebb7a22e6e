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
#include "graphics/adapter_video.h"
#include "plugins/plugin_adapter.h"
#include "plugins/plugin_api.h"
#include "plugins/plugin_api_services.h"
#include "plugins/plugin_info.h"

namespace {

const GfxApi* gfx() {
    static const bool installed = [] {
        plugin_gfx_install_services();
        return true;
    }();
    (void)installed;
    return plugin_api_table()->gfx;
}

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
    EXPECT_GE(lock.bytes_per_row, 20u);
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
    EXPECT_EQ(argb[4] >> 24, 0xFFu);
    gfx()->api_free(argb);
}

// A display adapter with video bitmaps of its own, as far as the bridge calls it: its
// bitmaps are ARGB copies of what it was given, and it reads them back in `g_format`.
struct FakeVideo {
    int32_t width, height;
    uint32_t flags;
    uint32_t pixels[16];
};
int g_format = 10;
int g_alpha_reported = 0;
int g_freed_pixels = 0;
void* fake_alloc(int32_t width, int32_t height, uint32_t flags, PluginTagItem* tags) {
    auto* v = new FakeVideo{width, height, flags, {}};
    for (PluginTagItem* t = tags; t && t->tag; ++t)
        if (t->tag == 1) std::memcpy(v->pixels, reinterpret_cast<const void*>(t->value), size_t(width * height) * 4);
    return v;
}
void fake_free(void* handle) { delete static_cast<FakeVideo*>(handle); }
void* fake_read(void* handle, PluginTagItem* tags) {
    for (PluginTagItem* t = tags; t && t->tag; ++t) {
        if (t->tag == 1) *reinterpret_cast<int*>(t->value) = g_alpha_reported;
        if (t->tag == 2) *reinterpret_cast<int*>(t->value) = g_format;
    }
    return static_cast<FakeVideo*>(handle)->pixels;
}
void fake_free_pixels(void*) { ++g_freed_pixels; }

struct AdapterGuard {
    PluginInfo info{};
    explicit AdapterGuard(uint32_t flags) {
        info.display_flags = flags;
        info.AllocVideoBitMap = reinterpret_cast<GxpEntry>(fake_alloc);
        info.FreeVideoBitMap = reinterpret_cast<GxpEntry>(fake_free);
        info.ReadVideoPixels = reinterpret_cast<GxpEntry>(fake_read);
        info.FreeVideoPixels = reinterpret_cast<GxpEntry>(fake_free_pixels);
        g_active_display_adapter = &info;
    }
    ~AdapterGuard() { g_active_display_adapter = nullptr; }
};

TEST(AdapterVideoBitmaps, WithoutVideoBitmapsTheAdapterDecidesOnTheFallback) {
    const uint32_t px = 0xFF102030;
    void* bitmap = &bitmap;
    void* alpha = nullptr;
    int fallback = -1;
    EXPECT_EQ(adapter_bitmap_from_argb(&px, -1, 1, 1, 1, 0, nullptr, &bitmap, &alpha, &fallback), 1522);
    EXPECT_EQ(bitmap, nullptr);
    {
        AdapterGuard a(0x04);  // software bitmaps instead
        EXPECT_EQ(adapter_bitmap_from_argb(&px, -1, 1, 1, 1, 0, nullptr, &bitmap, &alpha, &fallback), 0);
        EXPECT_EQ(fallback, 1);
        EXPECT_EQ(bitmap, nullptr);
    }
    int has_alpha = 1;
    EXPECT_EQ(adapter_bitmap_new(1, 1, 0, &has_alpha, &px), nullptr);
    EXPECT_EQ(has_alpha, 0);
}

TEST(AdapterVideoBitmaps, ArgbWithTransparencyBecomesAnAdapterBitmap) {
    AdapterGuard a(ADAPTER_VIDEO_BITMAPS);
    // Two rows of two pixels, three pixels apart; pure green is the transparent colour.
    const uint32_t px[6] = {0x1200FF00, 0xFF112233, 0, 0x00445566, 0x8800FF00, 0};
    void* made = nullptr;
    void* alpha = nullptr;
    int fallback = -1;
    ASSERT_EQ(adapter_bitmap_from_argb(px, 0x00FF00, 2, 2, 3, 0, nullptr, &made, &alpha, &fallback), 0);
    ASSERT_NE(made, nullptr);
    auto* b = static_cast<Bitmap*>(made);
    EXPECT_EQ(b->video, 1);
    const auto* v = static_cast<const FakeVideo*>(b->store);
    EXPECT_EQ(v->flags & 0x01u, 0x01u);  // the data carries alpha
    const uint32_t want[4] = {0x0000FF00, 0xFF112233, 0xFF445566, 0x0000FF00};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(v->pixels[i], want[i]) << i;

    // Read back into a software bitmap with the alpha the adapter reports.
    BitmapGuard dest(bitmap_new(2, 2, 0, nullptr));
    ASSERT_NE(dest.b, nullptr);
    g_alpha_reported = 1;
    g_format = 10;
    g_freed_pixels = 0;
    void* plane = nullptr;
    ASSERT_EQ(adapter_read_video_pixels(b->store, dest.b, 2, 2, &plane), 0);
    EXPECT_EQ(g_freed_pixels, 1);
    EXPECT_EQ(bitmap_read_pixel(dest.b, 1, 0, 0) & 0xFFFFFF, 0x112233u);
    EXPECT_EQ(bitmap_read_pixel(dest.b, 0, 1, 0) & 0xFFFFFF, 0x445566u);
    ASSERT_NE(plane, nullptr);
    uint8_t* rows = nullptr;
    int32_t row = 0;
    void* held = bitmap_lock_pixels(static_cast<Bitmap*>(plane), &rows, &row, 0);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(rows[0], 0);
    EXPECT_EQ(rows[1], 0xFF);
    bitmap_unlock_pixels(held);
    plane_free(static_cast<Bitmap*>(plane));

    // 24-bit data has no alpha byte: refused, and the adapter's data is still given back.
    g_format = 8;
    EXPECT_EQ(adapter_read_video_pixels(b->store, dest.b, 2, 2, &plane), 1055);
    EXPECT_EQ(plane, nullptr);
    EXPECT_EQ(g_freed_pixels, 2);
    g_alpha_reported = 0;
    g_format = 10;
    bitmap_free(b);
}

}  // namespace
