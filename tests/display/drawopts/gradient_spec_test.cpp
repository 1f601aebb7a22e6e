/*
 * Checks gradients and textures from script arguments to pixels. The first tests push positional
 * arguments and an option table onto a bare VM, read them into a gradient description, then write
 * that to a table under a prefix and read it back. The later ones need no VM: they fill bitmaps
 * from a description or tile a small texture, and compare the pixels with values worked out by
 * formula. Bitmaps, planes and the palette copy belong to the test, which frees each with the
 * function for its kind.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/memory.h"
#include "pictures/gradient_spec.h"
#include "graphics/bitmap.h"
#include "runtime/errors.h"
#include "tests/display/drawopts/options_table.h"
#include "tests/graphics/common/pixel_access.h"
#include "vm/vm_api.h"
#include "vm/vm_error.h"

namespace {

using namespace options_table;
using pixel_access::byte_at;
using pixel_access::word_at;

// A colours list of n stops: colour i, position i / (n - 1).
Value stops(int n) {
    std::vector<Value> items;
    for (int i = 0; i < n; ++i) {
        items.emplace_back(0x010101 * i);
        // The test on n keeps a single stop from dividing by 0. Positions run evenly from 0 to
        // exactly 1, so a list of 65 stops has no bad position and can fail only because of its
        // length.
        items.emplace_back(n > 1 ? static_cast<double>(i) / (n - 1) : 0.5);
    }
    return lst(items);
}

// Each test gets its own VM, opened without the program's libraries, and starts with the error
// state cleared.
class Gradients : public ::testing::Test {
protected:
    void SetUp() override {
        errors_reset();
        vm = vm_open();
        ASSERT_NE(vm, nullptr);
    }
    void TearDown() override { vm_close(vm); }
    // The positional form as CreateGradientBGPic(id, type, start, end, w, h, angle, options)
    // passes it; code is the returned or raised error.
    int read(int type, const std::vector<Value>& args, GradientObjectArgs* out) {
        // Index 1 is the id, followed by the type and two fixed colours, so args begin at index 5
        // with the width. A short args list leaves the trailing arguments absent, which is how the
        // rows without angle or options are made.
        vm_set_top(vm, 0);
        vm_push_number(vm, 1);
        vm_push_number(vm, type);
        vm_push_number(vm, 0xFF0000);
        vm_push_number(vm, 0x0000FF);
        for (const Value& v : args) push(vm, v);
        try {
            return gradient_object_read(vm, GradientArgPositions{2, 3, 4, 5, 6, 7}, 0, 0, out);
        } catch (const VMError& e) {
            // Raised errors are turned into the same kind of code as returned ones, so a row need
            // not say which way its error arrives.
            return e.code;
        }
    }
    VMState* vm = nullptr;
};

TEST_F(Gradients, PositionalReader) {
    // The last three columns matter only for rows that expect success; error rows fill them with
    // 0.
    struct Case {
        const char* what;
        int type;
        std::vector<Value> args;  // width, height, angle, options
        int code;
        int32_t stops, angle, type_out;
    } cases[] = {
        {"two colours, no options", 2, {8, 4, 30}, 0, 0, 30, GRADIENT_LINEAR},
        {"one colour and position", 2, {8, 4, 0, tab({{"colors", lst({0xFF, 0.5})}})}, ERR_WRONGUSAGE, 0, 0, 0},
        {"an empty colours list", 2, {8, 4, 0, tab({{"colors", lst({})}})}, 0, 0, 0, GRADIENT_LINEAR},
        {"64 stops", 2, {8, 4, 0, tab({{"colors", stops(64)}})}, 0, 64, 0, GRADIENT_LINEAR},
        {"65 stops", 2, {8, 4, 0, tab({{"colors", stops(65)}})}, ERR_INTERNAL, 0, 0, 0},
        {"positions 0 and 1", 2, {8, 4, 0, tab({{"colors", lst({1, 0.0, 2, 1.0})}})}, 0, 2, 0, GRADIENT_LINEAR},
        {"position 1.01", 2, {8, 4, 0, tab({{"colors", lst({1, 0.0, 2, 1.01})}})}, ERR_WRONGUSAGE, 0, 0, 0},
        {"position -0.01", 2, {8, 4, 0, tab({{"colors", lst({1, -0.01, 2, 1.0})}})}, ERR_WRONGUSAGE, 0, 0, 0},
        {"a position missing", 2, {8, 4, 0, tab({{"colors", lst({1, 0.0, 2})}})}, ERR_MISSINGPARAMTR, 0, 0, 0},
        {"a colour that is text", 2, {8, 4, 0, tab({{"colors", lst({"red", 0.0, 2, 1.0})}})}, ERR_NUMTABLEARG, 0, 0, 0},
        {"colours not a table", 2, {8, 4, 0, tab({{"colors", 5}})}, ERR_TABEXPECTED, 0, 0, 0},
        {"options not a table", 2, {8, 4, 0, 5}, ERR_TABEXPECTED, 0, 0, 0},
        {"centerx 1.5 is not read for a linear one", 2, {8, 4, 0, tab({{"centerx", 1.5}})}, 0, 0, 0, GRADIENT_LINEAR},
        {"centerx 1.5 for a radial one", 3, {8, 4, 0, tab({{"centerx", 1.5}})}, ERR_WRONGUSAGE, 0, 0, 0},
        {"type 1 ignores the angle: vertical", 1, {8, 4, 45}, 0, 0, 90, GRADIENT_LINEAR},
        {"type 0 is horizontal", 0, {8, 4, 45}, 0, 0, 0, GRADIENT_LINEAR},
        {"a radial one reads no angle", 3, {8, 4, 45}, 0, 0, 0, GRADIENT_RADIAL},
        {"a conical one takes the angle", 4, {8, 4, 45.9}, 0, 0, 45, GRADIENT_CONICAL},
        {"width 0", 2, {0, 4}, ERR_BADDIMENSIONS, 0, 0, 0},
        {"no size and no picture", 2, {}, ERR_BADDIMENSIONS, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // Cleared for each row, so no field can pass because of what an earlier row left there.
        GradientObjectArgs a{};
        const int code = read(c.type, c.args, &a);
        EXPECT_EQ(code, c.code) << c.what;
        // After an error on either side there are no fields to compare; a mismatch in the code has
        // been reported already.
        if (code || c.code) continue;
        // A count of 0 means that only the start and end colours apply. An empty colours list
        // gives the same count as no list.
        EXPECT_EQ(a.spec.stop_count, c.stops) << c.what;
        // Types 0 and 1 both become linear with a fixed angle of 0 or 90, whatever angle was
        // passed. Where the angle is read, its fraction is dropped: 45.9 gives 45.
        EXPECT_EQ(a.spec.angle, c.angle) << c.what;
        EXPECT_EQ(a.spec.type, c.type_out) << c.what;
        EXPECT_EQ(a.spec.start_color, 0xFF0000u) << c.what;
        EXPECT_EQ(a.width, 8) << c.what;
    }
}

TEST_F(Gradients, RadialOptionsAndPrefixedRoundTrip) {
    GradientObjectArgs a{};
    ASSERT_EQ(read(3, {8, 4, 0, tab({{"centerx", 0.25}, {"centery", 1.0}, {"border", 0.5},
                                      {"colors", lst({0x112233, 0.0, 0x445566, 0.7, 0x778899, 1.0})}})},
                   &a),
              0);
    EXPECT_EQ(a.spec.center_x, 0.25);
    EXPECT_EQ(a.spec.center_y, 1.0);
    // Only border was given, yet balance is expected to hold the same 0.5.
    EXPECT_EQ(a.spec.balance, 0.5);
    EXPECT_EQ(a.spec.border, 0.5);
    ASSERT_EQ(a.spec.stop_count, 3);
    EXPECT_EQ(a.spec.stops[1].color, 0x445566u);
    // Exact comparison works because the number is carried through as a double without arithmetic.
    EXPECT_EQ(a.spec.stops[1].position, 0.7);

    // Written with the "gradient" prefix, read back by the prefixed reader.
    vm_set_top(vm, 0);
    // The empty table is at index 1, where the writer fills it and the prefixed reader then looks
    // for it.
    vm_new_table(vm);
    gradient_spec_write(vm, "gradient", a.spec);
    GradientSpec back{};
    ASSERT_EQ(gradient_spec_read_prefixed(vm, 1, &back, 0, 1), 0);
    EXPECT_EQ(back.type, GRADIENT_RADIAL);
    EXPECT_EQ(back.start_color, 0xFF0000u);
    EXPECT_EQ(back.end_color, 0x0000FFu);
    EXPECT_EQ(back.center_x, 0.25);
    EXPECT_EQ(back.border, 0.5);
    ASSERT_EQ(back.stop_count, 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(back.stops[i].color, a.spec.stops[i].color);
        // Each stop must survive the trip unchanged, its position bit for bit as a double.
        EXPECT_EQ(back.stops[i].position, a.spec.stops[i].position);
    }
    // Without stops no colours field is written.
    vm_set_top(vm, 0);
    vm_new_table(vm);
    GradientSpec plain{};
    gradient_spec_default(&plain, 0);
    // With an empty prefix the fields carry their plain names, so they can be looked up below as
    // "colors" and "style".
    gradient_spec_write(vm, "", plain);
    vm_push_string(vm, "colors");
    // The value read ends up on top of the stack while the table stays at index 1, so the next
    // lookup can use the same index.
    vm_raw_get(vm, 1);
    EXPECT_TRUE(vm_is_nil(vm, -1));
    vm_push_string(vm, "style");
    vm_raw_get(vm, 1);
    EXPECT_EQ(vm_to_number(vm, -1), GRADIENT_LINEAR);
}

TEST(GradientFill, TwoColourRampAndStops) {
    GradientSpec spec{};
    gradient_spec_default(&spec, 0);
    spec.start_color = 0x000000;
    spec.end_color = 0xFFFFFF;
    Bitmap* b = nullptr;
    ASSERT_EQ(gradient_fill_new_bitmap(spec, 2, 16, &b), 0);
    // Angle 0 runs from the top row down: rows of one colour, rising to the bottom.
    uint32_t last = 0;
    for (int y = 0; y < 16; ++y) {
        // The ramp runs from black to white, so the lowest byte alone tells how bright a row is.
        const uint32_t v = word_at(b, 0, y) & 0xFF;
        EXPECT_EQ(word_at(b, 0, y), word_at(b, 1, y)) << y;
        EXPECT_GE(v, last) << y;
        last = v;
    }
    // The limits leave some room at both ends, so the first and last rows need not be exactly
    // black and white.
    EXPECT_LT(word_at(b, 0, 0) & 0xFF, 0x10u);
    EXPECT_GT(word_at(b, 0, 15) & 0xFF, 0xF0u);
    // Freed before b receives the second bitmap, since its pointer would be lost otherwise.
    bitmap_free(b);

    // Three stops hold their colour at their positions: red, green at the middle, blue.
    spec.stop_count = 3;
    spec.stops[0] = {0xFF0000, 0.0};
    spec.stops[1] = {0x00FF00, 0.5};
    spec.stops[2] = {0x0000FF, 1.0};
    // With 101 rows, row 50 lies at 50 / 100 = 0.5, exactly on the green stop. The start and end
    // colours are still black and white, so red and blue at the ends show that the stops replace
    // them.
    ASSERT_EQ(gradient_fill_new_bitmap(spec, 1, 101, &b), 0);
    const uint32_t middle = word_at(b, 0, 50) & 0xFFFFFF;
    EXPECT_GT((middle >> 8) & 0xFF, 0xF0u) << std::hex << middle;
    EXPECT_GT(word_at(b, 0, 0) >> 16 & 0xFF, 0xF0u);
    EXPECT_GT(word_at(b, 0, 100) & 0xFF, 0xF0u);
    bitmap_free(b);
}

TEST(TextureFill, TilesFromOffsetsBothKinds) {
    // A 3 x 2 texture whose pixel (x, y) is 10 y + x, tiled into 7 x 5 from offset (-1, 3).
    Bitmap* tex = bitmap_new(3, 2, 0, nullptr);
    Bitmap* tex_pal = bitmap_new_palette(3, 2, 0);
    ASSERT_TRUE(tex && tex_pal);
    {
        BitmapLock l{};
        ASSERT_TRUE(bitmap_lock(tex, 0, &l));
        // The pointer is cast to 32-bit words before indexing, so row_length counts pixels, not
        // bytes.
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x) reinterpret_cast<uint32_t*>(l.pixels)[y * l.row_length + x] = 10 * y + x;
        bitmap_unlock(&l);
    }
    ASSERT_TRUE(pixel_access::fill_bytes(tex_pal, 3, 2, [](int32_t x, int32_t y) { return uint8_t(10 * y + x); }));
    uint32_t palette[256];
    // Every entry is a different grey, so a wrong or shifted palette copy would show in the
    // comparison.
    for (uint32_t i = 0; i < 256; ++i) palette[i] = i * 0x010101;

    // The variable none takes the output for the kind of image that is not asked for, and must
    // stay null.
    Bitmap *rgb = nullptr, *pal_image = nullptr, *none = nullptr;
    uint32_t* pal = nullptr;
    ASSERT_EQ(texture_fill_new_image(TextureSource{tex, nullptr, nullptr, 3, 2}, 7, 5, -1, 3, &rgb, &none, &pal), 0);
    EXPECT_EQ(none, nullptr);
    ASSERT_EQ(texture_fill_new_image(TextureSource{nullptr, tex_pal, palette, 3, 2}, 7, 5, -1, 3, &none, &pal_image,
                                     &pal),
              0);
    ASSERT_NE(pal, nullptr);
    // The image gets its own palette: a different address with the same 256 entries, freed
    // separately at the end.
    EXPECT_NE(pal, palette);
    EXPECT_EQ(std::memcmp(pal, palette, sizeof palette), 0);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x) {
            // An offset of -1 means column (x - 1) mod 3, written as x + 2 to avoid a negative
            // remainder. At (0, 0) this gives row 3 % 2 = 1 and column 2, so the value is 12.
            const uint32_t want = 10 * ((y + 3) % 2) + (x + 2) % 3;
            EXPECT_EQ(word_at(rgb, x, y) & 0xFFFFFF, want) << x << "," << y;
            EXPECT_EQ(byte_at(pal_image, x, y), want) << x << "," << y;
        }
    bitmap_free(rgb);
    plane_free(pal_image);
    sys_free(pal);
    bitmap_free(tex);
    plane_free(tex_pal);
}

}  // namespace
