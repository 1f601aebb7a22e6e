/*
 * Checks the mask, alpha and palette primitives on planes a few pixels wide, with each expected
 * row written out as bits or bytes. The mask tests chain several operations on one mask, so a
 * later expectation depends on the steps before it. The palette tests share a palette of well
 * separated colours, which makes the nearest index predictable. Tests that change the global
 * primitive settings hold a guard that restores them, and the last test uses a FakeAdapter to
 * force lock failures and count locks.
 */
#include <gtest/gtest.h>
#include <stdint.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/tag_item.h"
#include "graphics/bitmap.h"
#include "graphics/plane_kernels.h"
#include "graphics/plane_ops.h"
#include "graphics/plane_prims.h"
#include "plane_fixtures.h"
#include "tests/graphics/common/fake_adapter.h"

namespace {

// Turns the first n mask pixels of a row into a string such as "1011", which can be compared with
// a literal and is readable in a failure message. It goes through mask_pixel, so it needs working
// locks.
std::string mask_row(Bitmap* mask, int y, int n)
{
    std::string s;
    for (int x = 0; x < n; ++x) s += char('0' + mask_pixel(mask, x, y));
    return s;
}

// Settings changed by a test are put back afterwards.
struct SettingsGuard {
    // The copy is taken when the guard is constructed, so the guard must be declared before the
    // first change to the settings. The destructor also runs when a failed ASSERT returns from the
    // test early.
    PlanePrimSettings saved = g_plane_prim_settings;
    ~SettingsGuard() { g_plane_prim_settings = saved; }
};

// 256 colours far apart (8 reds x 8 greens x 4 blues), so that the quantizer's
// nearest-colour search finds every entry's own colour exactly.
void ramp_palette(uint32_t* p)
{
    // The low three bits of the index choose red, the next three green and the top two blue. Index
    // 77 is red 5, green 1, blue 1, which gives 180, 36, 80 or 0x00B42450. The array must have
    // room for 256 entries.
    for (int i = 0; i < 256; ++i)
        p[i] = uint32_t((i & 7) * 36) << 16 | uint32_t(((i >> 3) & 7) * 36) << 8 | uint32_t((i >> 6) * 80);
}

}  // namespace

TEST(PlanePrims, FillAndCopyMasksByMode)
{
    // Fill: every pixel visible, so 0, 2 and 5 set, 1 clears, 3 toggles, 4 keeps.
    const struct {
        int32_t mode;
        const char* after;
    } fills[] = {{MASKVISIBLE, "1111"},
                 {MASKINVISIBLE, "0000"},
                 {MASKVANILLACOPY, "1111"},
                 {MASKXOR, "1010"},
                 {MASKAND, "0101"},
                 {MASKOR, "1111"},
                 {6, "0101"}};
    // The start row 0101 contains both states, so setting, clearing, toggling and keeping each
    // leave a different row. Mode 6 stands for a value outside the named modes and must keep the
    // mask.
    for (auto& f : fills) {
        Bitmap* m = mask_plane(4, 1, "0101");
        bitmap_fill_plane(m, 0, 0, 4, 1, f.mode);
        EXPECT_EQ(mask_row(m, 0, 4), f.after) << f.mode;
        bitmap_fill_plane(m, 0, 0, 4, 1, f.mode);
        // The second fill is there for XOR, the one mode in the table whose repetition undoes it:
        // 0101 becomes 1010 and then 0101 again.
        if (f.mode == MASKXOR) {
            EXPECT_EQ(mask_row(m, 0, 4), "0101") << "xor twice restores";
        }
        plane_free(m);
    }
    // Copy from an all-clear source: VANILLACOPY clears the rectangle, VISIBLE keeps it.
    Bitmap* empty = mask_plane(6, 1, "");
    Bitmap* a = mask_plane(6, 1, "111111");
    Bitmap* b = mask_plane(6, 1, "111111");
    // The rectangle covers x 1 to 4 of a six-pixel row, so the outer pixels also show that nothing
    // is written beside it.
    bitmap_copy_plane(empty, 0, 0, a, 1, 0, 4, 1, MASKVANILLACOPY, nullptr, 0);
    bitmap_copy_plane(empty, 0, 0, b, 1, 0, 4, 1, MASKVISIBLE, nullptr, 0);
    EXPECT_EQ(mask_row(a, 0, 6), "100001");
    EXPECT_EQ(mask_row(b, 0, 6), "111111");
    // Raw source bits from bit 2.
    const uint8_t raw[1] = {0x30};  // bits 2 and 3
    // Source bits 2 to 4 are 1, 1, 0 and meet 1, 0, 0 at the start of the row. OR gives 1, 1, 0,
    // so a clear source bit changes nothing and the row reads 110001.
    bitmap_copy_plane(nullptr, 2, 0, a, 0, 0, 3, 1, MASKOR, raw, 1);
    EXPECT_EQ(mask_row(a, 0, 6), "110001");
    for (Bitmap* p : {empty, a, b}) plane_free(p);
}

TEST(PlanePrims, LevelCopyCombineAndMaskToAlpha)
{
    Bitmap* plane = alpha_plane(4, 1, [](int x, int) { return uint8_t(x * 80); });  // 0 80 160 240
    Bitmap* m = mask_plane(4, 1, "");
    // The level acts as a key: the mask bit is cleared where the byte equals 160, here at x 2, and
    // set elsewhere. It is not a threshold, since 80 and 240 both give a set bit.
    plane_copy_with_level(plane, 0, 0, m, 0, 0, 4, 1, MASKVANILLACOPY, 160);
    EXPECT_EQ(mask_row(m, 0, 4), "1101");
    // Key -1 fills the destination and never reads the source.
    plane_copy_with_level(nullptr, 0, 0, m, 0, 0, 4, 1, MASKVISIBLE, -1);
    EXPECT_EQ(mask_row(m, 0, 4), "1111");
    // Combine by the condition table: byte == 80 (kind 1) clears under MASKINVISIBLE.
    plane_combine_rect(plane, 0, 0, m, 0, 0, 4, 1, MASKINVISIBLE, 1, 80);
    EXPECT_EQ(mask_row(m, 0, 4), "1011");
    plane_combine_rect(plane, 0, 0, m, 0, 0, 4, 1, MASKAND, 0, 80);
    EXPECT_EQ(mask_row(m, 0, 4), "1011") << "MASKAND keeps the mask";

    Bitmap* alpha = alpha_plane(5, 1, [](int, int) { return uint8_t(9); });
    // Clear mask bits write 0 instead of leaving the old byte: mask 1011 placed at x 1 gives 200,
    // 0, 200, 200. The first byte lies outside the rectangle and keeps its 9.
    mask_to_alpha_rect(m, 0, 0, alpha, 1, 0, 4, 1, 200);
    EXPECT_EQ(plane_bytes(alpha), (std::vector<uint8_t>{9, 200, 0, 200, 200}));

    Bitmap* scaled = alpha_plane(4, 1, [](int, int) { return uint8_t(1); });
    // A scale of 128 halves the bytes, so 80, 160 and 240 become 40, 80 and 120. The old value 1
    // doesn't enter the result.
    plane_copy_scaled(plane, scaled, 128, 4);
    EXPECT_EQ(plane_bytes(scaled), (std::vector<uint8_t>{0, 40, 80, 120}));
    for (Bitmap* p : {plane, m, alpha, scaled}) plane_free(p);
}

TEST(PlanePrims, ColourThroughAMask)
{
    const uint8_t raw[1] = {0xA0};  // pixels 0 and 2
    Bitmap* pal = bitmap_new_palette(3, 1, 1);
    // Bits that are set write the low byte of the colour, 0x42, as the pen; the middle pixel has a
    // clear bit and keeps its 0.
    blit_plane_or_bitmap(nullptr, 0, 0, pal, 0, 0, 3, 1, 0xFF000042, raw, 1);
    EXPECT_EQ(plane_bytes(pal), (std::vector<uint8_t>{0x42, 0, 0x42}));
    Bitmap* rgb = bitmap_new(3, 1, 0, nullptr);
    // The background is 1 and not 0, so the pixel under the clear mask bit can be told from one
    // that was overwritten with black.
    fill_pixels(rgb, 1);
    Bitmap* m = mask_plane(3, 1, "011");
    blit_plane_or_bitmap(m, 0, 0, rgb, 0, 0, 3, 1, 0xFF123456, nullptr, 0);
    EXPECT_EQ(pixel_words(rgb), (std::vector<uint32_t>{1, 0x00123456, 0x00123456}));  // no alpha
    plane_free(pal);
    plane_free(m);
    bitmap_free(rgb);
}

TEST(PaletteTargets, PaletteBitmapCopyPenMaskAndRemap)
{
    uint32_t ramp[256], reversed[256];
    ramp_palette(ramp);
    // The reversed palette has the same colours at mirrored indexes, so a remap has an exact
    // answer: the colour at index 10 of the ramp is at 245 here.
    for (int i = 0; i < 256; ++i) reversed[i] = ramp[255 - i];
    Bitmap* src = alpha_plane(4, 1, [](int x, int) { return uint8_t(10 + x); });  // 10 11 12 13
    // Each case gets a new target full of 99, a value that is neither in the source nor among the
    // remapped indexes. A 99 in the result therefore means the pixel was skipped.
    auto fresh_target = [] {
        Bitmap* t = bitmap_new_palette(4, 1, 0);
        fill_plane_rect(t, 0, 0, 4, 1, 99);
        return t;
    };
    // A pen of -1 means that no index is skipped. With a pen, source bytes equal to it leave the
    // target alone, and this holds in the remap mode as well as in the pen mode.
    struct Case {
        const char* name;
        int32_t pen, palette_mode;
        bool reversed_target, masked;
        std::vector<uint8_t> want;
    };
    const Case cases[] = {
        {"pen mode, no pen", -1, PALETTEMODE_PEN, false, false, {10, 11, 12, 13}},
        {"pen mode skips the pen", 11, PALETTEMODE_PEN, false, false, {10, 99, 12, 13}},
        {"remap, equal palettes copies", 12, PALETTEMODE_REMAP, false, false, {10, 11, 99, 13}},
        {"remap, other palette", -1, PALETTEMODE_REMAP, true, false, {245, 244, 243, 242}},
        {"mask keeps the old bytes", -1, PALETTEMODE_PEN, false, true, {10, 99, 99, 13}},
        {"other palette mode copies nothing", -1, 7, false, false, {99, 99, 99, 99}},
    };
    for (const Case& c : cases) {
        Bitmap* t = fresh_target();
        Bitmap* m = c.masked ? mask_plane(4, 1, "1001") : nullptr;
        // The start value 1234 is no pen of the table, so the later comparison also proves that
        // the blit wrote the output. It must do so even in the case that copies nothing.
        int32_t out = 1234;
        int r = blit_palette_bitmap(src, 0, 0, t, 0, 0, 4, 1, ramp, c.reversed_target ? reversed : ramp, 8, c.pen, 0,
                                    c.palette_mode, 0, DITHERMODE_NONE, m, &out);
        EXPECT_EQ(r, 0) << c.name;
        EXPECT_EQ(out, c.pen) << c.name;
        EXPECT_EQ(plane_bytes(t), c.want) << c.name;
        plane_free(t);
        plane_free(m);
    }
    plane_free(src);
}

TEST(PaletteTargets, PlaneModeWritesTheLevel)
{
    SettingsGuard guard;
    Bitmap* src = alpha_plane(3, 1, [](int x, int) { return uint8_t(x); });  // 0 1 2
    Bitmap* alpha = alpha_plane(3, 1, [](int, int) { return uint8_t(5); });
    g_plane_prim_settings.alpha_intensity = 100;
    // In plane mode the source bytes just decide which pixels are written; the value comes from
    // the intensity setting. Both palettes can be null because no colour is looked up.
    blit_palette_bitmap(src, 0, 0, alpha, 0, 0, 3, 1, nullptr, nullptr, 8, 1, PALBLIT_PLANE, PALETTEMODE_PEN, 0, 0,
                        nullptr, nullptr);
    EXPECT_EQ(plane_bytes(alpha), (std::vector<uint8_t>{100, 5, 100}));  // pen 1 skipped
    // The setting is still 100 here, so the 255 shows that the full flag overrides it. Without a
    // pen the middle pixel is written too.
    blit_palette_bitmap(src, 0, 0, alpha, 0, 0, 3, 1, nullptr, nullptr, 8, -1, PALBLIT_PLANE | PALBLIT_FULL,
                        PALETTEMODE_PEN, 0, 0, nullptr, nullptr);
    EXPECT_EQ(plane_bytes(alpha), (std::vector<uint8_t>{255, 255, 255}));
    plane_free(src);
    plane_free(alpha);
}

TEST(PaletteTargets, RemapAndTintIntoAPalette)
{
    uint32_t ramp[256];
    ramp_palette(ramp);
    // An RGB source whose colours are palette entries 3, 200, 77 maps to those indexes.
    Bitmap* rgb = bitmap_new(3, 1, 0, nullptr);
    {
        // The block ends with the unlock, so the source is no longer locked when the blit below
        // takes its own locks.
        BitmapLock l{};
        ASSERT_NE(bitmap_lock(rgb, 0, &l), 0);
        auto* px = reinterpret_cast<uint32_t*>(l.pixels);
        px[0] = ramp[3], px[1] = ramp[200], px[2] = ramp[77];
        bitmap_unlock(&l);
    }
    Bitmap* pal = bitmap_new_palette(3, 1, 1);
    // This target has a palette image and no alpha plane, so the put only has to find palette
    // indexes for the source's colours.
    Target8 t{nullptr, pal, ramp, 8, 0};
    EXPECT_EQ(target8_put_rect(t, rgb, 0, 0, 0, 0, 3, 1, 0), 0);
    EXPECT_EQ(plane_bytes(pal), (std::vector<uint8_t>{3, 200, 77}));

    // A full-intensity plane tinted with entry 50's colour gives index 50.
    Bitmap* plane = alpha_plane(3, 1, [](int, int) { return uint8_t(255); });
    // Full intensity leaves the tint colour unmixed, so the search finds entry 50 exactly. The
    // palette image still holds 3, 200, 77 from the step before, and all three are replaced.
    EXPECT_EQ(plane_blit_to_palette(plane, 0, 0, pal, 0, 0, 3, 1, ramp, 8, 0xFF000000 | ramp[50]), 0);
    EXPECT_EQ(plane_bytes(pal), (std::vector<uint8_t>{50, 50, 50}));
    plane_free(plane);
    plane_free(pal);
    bitmap_free(rgb);
}

TEST(PaletteTargets, AlphaChannelUpdatesAfterABlit)
{
    SettingsGuard guard;
    Bitmap* src_alpha = alpha_plane(4, 1, [](int x, int) { return uint8_t(x * 64); });  // 0 64 128 192
    Bitmap* mask = mask_plane(4, 1, "0110");
    auto target_alpha = [] { return alpha_plane(4, 1, [](int, int) { return uint8_t(128); }); };
    // Each case lists the alpha row wanted after a copy, a put and a masked put. The alpha plane
    // starts at 128 each time, so 128 in a result can mean an untouched byte.
    struct Case {
        const char* name;
        int32_t intensity, alpha_mode, rgb_drawn;
        std::vector<uint8_t> copy, put, masked;
    };
    // An intensity replaces the alpha unless rgb_drawn is set; then alpha_mode decides and the 90
    // is ignored. In mode 2 the source values 64, 128 and 192 raise 128 by half of their value, to
    // 160, 192 and 224. In mode 1 they replace it, while source 0 keeps the 128. Without an
    // intensity and with mode 0, source 0 is copied as well.
    const Case cases[] = {
        {"intensity 90", 90, 0, 0, {128, 90, 90, 90}, {90, 90, 90, 90}, {128, 90, 90, 128}},
        {"no intensity, alpha mode 0", -1, 0, 0, {0, 64, 128, 192}, {255, 255, 255, 255}, {128, 255, 255, 128}},
        {"rgb drawn, alpha mode 2", 90, 2, 1, {128, 160, 192, 224}, {255, 255, 255, 255}, {128, 255, 255, 128}},
        {"rgb drawn, alpha mode 1", 90, 1, 1, {128, 64, 128, 192}, {255, 255, 255, 255}, {128, 255, 255, 128}},
    };
    for (const Case& c : cases) {
        g_plane_prim_settings.alpha_intensity = c.intensity;
        Bitmap* a = target_alpha();
        Target8 t{a, nullptr, nullptr, 0, c.alpha_mode};
        target8_copy_rect(t, nullptr, src_alpha, 0, 0, 0, 0, 4, 1, c.rgb_drawn);
        EXPECT_EQ(plane_bytes(a), c.copy) << c.name;
        plane_free(a);
        a = target_alpha();
        // The plane that t pointed to has just been freed, so the target must be given the new one
        // before it is used again.
        t.alpha = a;
        target8_put_rect(t, nullptr, 0, 0, 0, 0, 4, 1, c.rgb_drawn);
        EXPECT_EQ(plane_bytes(a), c.put) << c.name;
        plane_free(a);
        a = target_alpha();
        t.alpha = a;
        // The mask is 0110, so the two outer pixels keep 128 and the inner ones take the value
        // that the unmasked put writes.
        target8_put_masked_rect(t, nullptr, mask, 0, 0, 0, 0, 4, 1, c.rgb_drawn);
        EXPECT_EQ(plane_bytes(a), c.masked) << c.name;
        plane_free(a);
    }
    plane_free(src_alpha);
    plane_free(mask);
}

TEST(PaletteTargets, FailedLocksDrawNothingAndReleaseEverything)
{
    FakeAdapter adapter(ADAPTER_OWNS_BITMAPS);
    uint32_t ramp[256];
    ramp_palette(ramp);
    Bitmap* src = alpha_plane(4, 2, [](int x, int) { return uint8_t(x); });
    Bitmap* target = alpha_plane(4, 2, [](int, int) { return uint8_t(7); });
    Bitmap* mask = mask_plane(4, 2, "1111");
    // With every lock failing nothing is drawn and no lock is left open.
    adapter.fail_lock = true;
    // The result is 0 here and also in the successful call further down, so the return value
    // doesn't tell whether anything was drawn. The test has to look at the pixels and the locks.
    EXPECT_EQ(
        blit_remap_to_palette(nullptr, mask, nullptr, src, 0, 0, target, 0, 0, 4, 2, ramp, -1, ramp, 8, 0, 0, nullptr),
        0);
    // The mask is source and destination at once. Toggling it by its own set bits would clear it,
    // so the ones read back below show that the call stopped before writing.
    bitmap_copy_plane(mask, 0, 0, mask, 0, 0, 4, 2, MASKXOR, nullptr, 0);
    mask_to_alpha_rect(mask, 0, 0, target, 0, 0, 4, 2, 1);
    adapter.fail_lock = false;
    EXPECT_EQ(adapter.open_locks(), 0);
    EXPECT_EQ(plane_bytes(target), std::vector<uint8_t>(8, 7));
    EXPECT_EQ(mask_row(mask, 1, 4), "1111");
    // Through the adapter the remap works and releases its three locks.
    adapter.calls.clear();
    EXPECT_EQ(
        blit_remap_to_palette(nullptr, mask, nullptr, src, 0, 0, target, 0, 0, 4, 2, ramp, -1, ramp, 8, 0, 0, nullptr),
        0);
    // The three locks belong to the mask, the source and the target; the planes passed as null
    // take none. Source and target use the same palette, so the indexes come through unchanged.
    EXPECT_EQ(adapter.count("LockBitMap"), 3u);
    EXPECT_EQ(adapter.count("UnLockBitMap"), 3u);
    EXPECT_EQ(plane_bytes(target), (std::vector<uint8_t>{0, 1, 2, 3, 0, 1, 2, 3}));
    for (Bitmap* p : {src, target, mask}) plane_free(p);
}
