// The masked drawing of the renderers: the mask and alpha builders bit by bit, and the
// masked draw showing the old picture where the new one is transparent.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "fx/fx_masked.h"
#include "graphics/bitmap.h"
#include "graphics/bitmap_prims.h"
#include "graphics/blit_core.h"
#include "tests/graphics/common/pixel_access.h"

using pixel_access::bit_at;
using pixel_access::byte_at;
using pixel_access::fill_bytes;
using pixel_access::word_at;

namespace {

constexpr int32_t W = 21, H = 5;  // an odd width: the last mask byte is partly used

// The leftmost pixel is the highest bit of its byte: x = 20 lands in byte 2 as 0x80 >> 4 = 0x08.
// Bits are only ever set here, so invisible pixels rely on the new plane starting out clear.
Bitmap* mask_of(bool (*visible)(int32_t, int32_t)) {
    Bitmap* m = new_plane_for_bitmap(nullptr, W, H, 1, nullptr, 0);
    uint8_t* px = nullptr;
    int32_t row = 0;
    void* lock = bitmap_lock_pixels(m, &px, &row, 1);
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x)
            if (visible(x, y)) px[y * row + (x >> 3)] |= uint8_t(0x80 >> (x & 7));
    bitmap_unlock_pixels(lock);
    return m;
}

bool checker(int32_t x, int32_t y) { return (x + y) % 2 == 0; }
bool none(int32_t, int32_t) { return false; }

// Pixels are addressed as 32-bit words, so row_length counts pixels here, while row in mask_of
// counts bytes.
Bitmap* rgb(uint32_t (*f)(int32_t, int32_t)) {
    Bitmap* b = bitmap_new(W, H, 0, nullptr);
    BitmapLock l{};
    bitmap_lock(b, 0, &l);
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) reinterpret_cast<uint32_t*>(l.pixels)[y * l.row_length + x] = f(x, y);
    bitmap_unlock(&l);
    return b;
}

// The two pictures differ only in red; the low bytes hold x and y, so a pixel fetched from the
// wrong place fails as surely as one from the wrong picture.
uint32_t old_colour(int32_t x, int32_t y) { return 0xFF000000u | uint32_t(x) << 8 | uint32_t(y); }
uint32_t new_colour(int32_t x, int32_t y) { return 0xFFFF0000u | uint32_t(x) << 8 | uint32_t(y); }

// The mask wins when both inputs are given: the result is 255 or 0 and the alpha values do not
// show through. Alpha alone is carried over unchanged, and with neither the plane is fully opaque.
// The largest test value, 20 * 10 + 4 = 204, still fits a byte.
TEST(TransitionMasks, PlaneFromMaskAlphaOrNothing) {
    Bitmap* m = mask_of(checker);
    Bitmap* a = plane_new(W, H, 1, nullptr, 0);
    fill_bytes(a, W, H, [](int32_t x, int32_t y) { return uint8_t(x * 10 + y); });
    Bitmap* from_mask = fx_plane_from_mask(m, a, W, H);
    Bitmap* from_alpha = fx_plane_from_mask(nullptr, a, W, H);
    Bitmap* plain = fx_plane_from_mask(nullptr, nullptr, W, H);
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
            EXPECT_EQ(byte_at(from_mask, x, y), checker(x, y) ? 255 : 0) << x << "," << y;
            EXPECT_EQ(byte_at(from_alpha, x, y), x * 10 + y) << x << "," << y;
            EXPECT_EQ(byte_at(plain, x, y), 255) << x << "," << y;
        }
    // A zero width must give no plane at all.
    EXPECT_EQ(fx_plane_from_mask(nullptr, nullptr, 0, H), nullptr);
    // Both a and from_alpha are freed, so the builder has to return a plane of its own and not the
    // alpha it was given.
    for (Bitmap* p : {a, from_mask, from_alpha, plain}) plane_free(p);
    plane_free(m);
}

TEST(TransitionMasks, MaskFromPenSetsOrClearsOnly) {
    Bitmap* pal = bitmap_new_palette(W, H, 1);
    fill_bytes(pal, W, H, [](int32_t x, int32_t y) { return uint8_t((x * 7 + y * 3) % 4); });
    for (int mode : {0, 1}) {
        // The call changes the mask in place, so each mode starts from a fresh checker.
        Bitmap* m = mask_of(checker);
        fx_mask_from_pen(pal, 2, m, W, H, mode);
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x) {
                const bool is_pen = byte_at(pal, x, y) == 2;
                // Mode 1 only adds the pixels that are not the pen, mode 0 only removes those that
                // are. At (1, 0) the pen is 7 % 4 = 3 and the checker is clear: mode 1 sets the
                // bit, mode 0 leaves it clear. At (2, 0) the pen is 14 % 4 = 2 and the checker is
                // set: mode 0 clears it, mode 1 keeps it.
                const bool want = mode == 1 ? (checker(x, y) || !is_pen) : (checker(x, y) && !is_pen);
                EXPECT_EQ(bit_at(m, x, y), want) << "mode " << mode << " at " << x << "," << y;
            }
        plane_free(m);
    }
    bitmap_free(pal);
}

TEST(TransitionMasks, MaskToAlphaBothWays) {
    Bitmap* a = plane_new(W, H, 1, nullptr, 0);
    // The added 1 keeps every alpha above 0, so a hidden pixel cannot be mistaken for a shown one.
    fill_bytes(a, W, H, [](int32_t x, int32_t y) { return uint8_t(1 + x * 10 + y); });
    Bitmap* out = plane_new(W, H, 1, nullptr, 0);
    struct Case {
        bool (*mask)(int32_t, int32_t);
        int invert;
    } cases[] = {{checker, 0}, {checker, 1}, {none, 1}, {none, 0}};
    // All cases write to the same out plane, so hidden pixels must really be written as 0: the
    // second case hides exactly what the first one showed.
    for (const Case& c : cases) {
        Bitmap* m = mask_of(c.mask);
        fx_mask_to_alpha(m, out, a, W, H, c.invert);
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x) {
                const bool shown = c.mask(x, y) != (c.invert != 0);
                EXPECT_EQ(byte_at(out, x, y), shown ? 1 + x * 10 + y : 0) << x << "," << y;
            }
        plane_free(m);
    }
    plane_free(a);
    plane_free(out);
}

// Without a mask the rectangle shows the picture; with one, the old picture where the
// mask is clear, at the destination position.
TEST(TransitionMasks, DrawMaskedShowsTheOldPictureWhereMasked) {
    for (bool with_mask : {false, true}) {
        Bitmap* old_picture = rgb(old_colour);
        Bitmap* picture = rgb(new_colour);
        Bitmap* dest = bitmap_new(W + 10, H + 10, 0, nullptr);
        // Neither picture has 0x12 in red, so a pixel drawn outside the rectangle, or one missed
        // inside it, is noticed.
        bitmap_fill_rect(dest, 0, 0, W + 10, H + 10, 0xFF123456u);
        Bitmap* work = bitmap_new(W, H, 0, nullptr);
        Bitmap* m = with_mask ? mask_of(checker) : nullptr;
        FxRequest r;
        r.old_image = old_picture;
        FxMaskedDraw d;
        d.picture = picture;
        d.sx = 2, d.sy = 1;
        d.dest = dest;
        d.dx = 5, d.dy = 6;
        d.width = 10, d.height = 3;
        d.picture_width = W, d.picture_height = H;
        d.display_width = W + 10, d.display_height = H + 10;
        d.blit_flags = BLIT_GIVEN_TARGET;
        d.mask = m;
        d.work = work;
        fx_draw_masked(r, d);
        for (int32_t y = 0; y < H + 10; ++y)
            for (int32_t x = 0; x < W + 10; ++x) {
                // Maps a destination pixel back to the picture. The mask and the old picture are
                // looked up at that same place: (5, 6) comes from (2, 1), where the checker is
                // clear, so it shows the old colour; (6, 6) comes from (3, 1) and shows the new
                // one.
                const int32_t px = x - 5 + 2, py = y - 6 + 1;
                const bool inside = x >= 5 && x < 15 && y >= 6 && y < 9;
                uint32_t want = 0xFF123456u;
                if (inside) want = (!with_mask || checker(px, py)) ? new_colour(px, py) : old_colour(px, py);
                // Alpha is forced on before comparing, so only the colour counts.
                ASSERT_EQ(word_at(dest, x, y) | 0xFF000000u, want) << with_mask << " at " << x << "," << y;
            }
        plane_free(m);
        for (Bitmap* b : {old_picture, picture, dest, work}) bitmap_free(b);
    }
}

}  // namespace
