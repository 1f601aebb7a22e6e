// Pixel formats: the bit layout of each format, reads of pixels as they lie in memory,
// the adapter colour form and the image savers' option table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/error_codes.h"
#include "graphics/bitmap.h"
#include "graphics/pixel_format.h"
#include "graphics/pixel_format_args.h"
#include "runtime/errors.h"
#include "tests/graphics/common/fake_adapter.h"
#include "vm/vm_api.h"
#include "vm/vm_error.h"
#include "vm/vm_state.h"

namespace {

// The 15-bit formats show why the two functions are tested apart: they occupy 2 bytes, while 15 /
// 8 would truncate to 1.
TEST(PixelFormats, BitsAndBytes)
{
    const int32_t bits[] = {0, 15, 15, 15, 15, 16, 16, 16, 16, 24, 24, 32, 32, 32, 32, 8, 0, 0};
    const int32_t bytes[] = {0, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 4, 4, 4, 4, 1, 0, 0};
    // The tables are shifted by one so that format -1 sits at index 0. It and the values past the
    // last format must report 0.
    for (int f = -1; f <= 16; ++f) {
        SCOPED_TRACE(f);
        EXPECT_EQ(gfx_format_bits(f), bits[f + 1]);
        EXPECT_EQ(gfx_format_bytes(f), bytes[f + 1]);
    }
}

// Expected encodings of one colour. The 2- and 4-byte pixels lie in memory with their low byte
// first, so 0xFF123456 is stored as 56 34 12 FF. The 3-byte formats are stored high byte first, so
// 0x123456 is 12 34 56. The BE formats hold the swapped 16-bit value: 0x08CA becomes 0xCA08.
struct FormatCase {
    PixelFormat format;
    uint32_t plain;       // 0xFF123456 without alpha
    uint32_t with_alpha;  // and with it
    uint32_t precision;   // the colour bits the format keeps
    uint8_t memory[4];    // the pixel of 0xFF123456 (with alpha) as it lies in memory
};

// r = 0x12, g = 0x34, b = 0x56: R5 = 0x02, G5 = 0x06, G6 = 0x0D, B5 = 0x0A.
const FormatCase kFormats[] = {
    {PIXFMT_RGB15, 0x08CA, 0x08CA, 0xF8F8F8, {0xCA, 0x08}},
    {PIXFMT_BGR15, 0x28C2, 0x28C2, 0xF8F8F8, {0xC2, 0x28}},
    {PIXFMT_RGB15BE, 0xCA08, 0xCA08, 0xF8F8F8, {0x08, 0xCA}},
    {PIXFMT_BGR15BE, 0xC228, 0xC228, 0xF8F8F8, {0x28, 0xC2}},
    {PIXFMT_RGB16, 0x11AA, 0x11AA, 0xF8FCF8, {0xAA, 0x11}},
    {PIXFMT_BGR16, 0x51A2, 0x51A2, 0xF8FCF8, {0xA2, 0x51}},
    {PIXFMT_RGB16BE, 0xAA11, 0xAA11, 0xF8FCF8, {0x11, 0xAA}},
    {PIXFMT_BGR16BE, 0xA251, 0xA251, 0xF8FCF8, {0x51, 0xA2}},
    {PIXFMT_RGB24, 0x123456, 0x123456, 0xFFFFFF, {0x12, 0x34, 0x56}},
    {PIXFMT_BGR24, 0x563412, 0x563412, 0xFFFFFF, {0x56, 0x34, 0x12}},
    {PIXFMT_ARGB32, 0x00123456, 0xFF123456, 0xFFFFFF, {0x56, 0x34, 0x12, 0xFF}},
    {PIXFMT_BGRA32, 0x56341200, 0x563412FF, 0xFFFFFF, {0xFF, 0x12, 0x34, 0x56}},
    {PIXFMT_RGBA32, 0x12345600, 0x123456FF, 0xFFFFFF, {0xFF, 0x56, 0x34, 0x12}},
    {PIXFMT_ABGR32, 0x00563412, 0xFF563412, 0xFFFFFF, {0x12, 0x34, 0x56, 0xFF}},
};

TEST(PixelFormats, ColourToPixelTakesTheTopBitsOfEachChannel)
{
    // The last argument decides whether alpha is carried. Without it the alpha byte of a 32-bit
    // pixel is 0; formats without alpha give the same pixel either way.
    for (const FormatCase& c : kFormats) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(gfx_color_to_pixel(0xFF123456, c.format, 0), c.plain);
        EXPECT_EQ(gfx_color_to_pixel(0xFF123456, c.format, 1), c.with_alpha);
    }
    // Formats without colour channels, and an invalid format number, have no pixel for a colour
    // and give 0.
    EXPECT_EQ(gfx_color_to_pixel(0xFF123456, PIXFMT_PLANE8, 1), 0u);
    EXPECT_EQ(gfx_color_to_pixel(0xFF123456, PIXFMT_MASK1, 1), 0u);
    EXPECT_EQ(gfx_color_to_pixel(0xFF123456, -1, 1), 0u);
}

TEST(PixelFormats, PixelToColourLeavesLowBitsZero)
{
    // All five bits of blue in format 5's top field.
    EXPECT_EQ(gfx_pixel_to_color(0xF800, PIXFMT_BGR16, 0), 0x0000F8u);
    // Channels are shifted up, not stretched to the full range: a field of 31 becomes 31 << 3 =
    // 0xF8, so white does not come back as 0xFF.
    EXPECT_EQ(gfx_pixel_to_color(0x7FFF, PIXFMT_RGB15, 0), 0xF8F8F8u);
    EXPECT_EQ(gfx_pixel_to_color(0xFFFF, PIXFMT_RGB16, 1), 0xF8FCF8u);  // no alpha in 16 bits
    EXPECT_EQ(gfx_pixel_to_color(0x80123456, PIXFMT_ARGB32, 0), 0x00123456u);
    EXPECT_EQ(gfx_pixel_to_color(0x80123456, PIXFMT_ARGB32, 1), 0x80123456u);
    EXPECT_EQ(gfx_pixel_to_color(0x123, PIXFMT_PLANE8, 1), 0u);
}

// Encoding and decoding may lose only the low bits that the format cannot hold. In a 16-bit format
// 0x123456 comes back as 0x103450: 0x12 & 0xF8, 0x34 & 0xFC, 0x56 & 0xF8.
TEST(PixelFormats, ConversionsRoundTripAtEachFormatsPrecision)
{
    const uint32_t colours[] = {0x00000000, 0xFFFFFFFF, 0x80FF0000, 0x4000FF00, 0x010000FF, 0xC0123456, 0x7F89ABCD};
    for (const FormatCase& c : kFormats) {
        // Only the 32-bit formats have room for alpha, so the others must return 0 there even when
        // alpha is asked for.
        const bool alpha = gfx_format_bits(c.format) == 32;
        for (uint32_t colour : colours) {
            SCOPED_TRACE(testing::Message() << c.format << " " << std::hex << colour);
            EXPECT_EQ(gfx_pixel_to_color(gfx_color_to_pixel(colour, c.format, 0), c.format, 0), colour & c.precision);
            EXPECT_EQ(gfx_pixel_to_color(gfx_color_to_pixel(colour, c.format, 1), c.format, 1),
                      colour & (c.precision | (alpha ? 0xFF000000u : 0)));
        }
    }
}

// Each format's pixel placed at (1, 1) of a 3-pixel-wide buffer as its memory layout says.
TEST(PixelFormats, LockReadPixelReadsTheMemoryLayout)
{
    for (const FormatCase& c : kFormats) {
        SCOPED_TRACE(c.format);
        const int32_t bpp = gfx_format_bytes(c.format);
        // Sized for 3 x 2 pixels of the widest format, 4 bytes each.
        uint8_t buffer[3 * 2 * 4] = {};
        // The filler makes a read from a wrong offset show up as a wrong colour, which zeros could
        // hide in part.
        std::memset(buffer, 0xEE, sizeof buffer);
        // Pixel (1, 1) is number 1 * 3 + 1 = 4, so it starts at byte 4 * bpp: byte 12 for a 3-byte
        // format.
        std::memcpy(buffer + (3 + 1) * bpp, c.memory, static_cast<size_t>(bpp));
        BitmapLock lock{};
        lock.pixels = buffer;
        lock.pixel_format = c.format;
        lock.bytes_per_pixel = bpp;
        // The row length is in pixels, not bytes.
        lock.row_length = 3;
        // The result carries no alpha, although the 32-bit samples in memory have an alpha byte of
        // 0xFF.
        EXPECT_EQ(lock_read_pixel(&lock, 1, 1), 0x123456u & c.precision);
    }
}

TEST(PixelFormats, AdapterColourForm)
{
    EXPECT_EQ(color_to_adapter(0x20123456, 0), 0x20123456u);
    // A second argument of 1 inverts the alpha byte and leaves the colour: 0xFF - 0x20 = 0xDF.
    EXPECT_EQ(color_to_adapter(0x20123456, 1), 0xDF123456u);
    EXPECT_EQ(color_to_adapter(0x00123456, 1), 0xFF123456u);
    {
        // Here the adapter's flag causes the inversion although the argument is 0. The inner scope
        // removes this adapter before the next one registers itself.
        FakeAdapter adapter(ADAPTER_INVERTED_ALPHA);
        EXPECT_EQ(color_to_adapter(0xFF000001, 0), 0x00000001u);
    }
    FakeAdapter adapter(ADAPTER_OWNS_BITMAPS);
    EXPECT_EQ(color_to_adapter(0xFF000001, 0), 0xFF000001u);
}

// Gives each test its own VM, whose stack plays the part of the argument list passed to an image
// saver.
class SaverTags : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The error state lives outside the VM, so it is cleared on both sides of a test. The
        // ASSERT keeps a test body from running without a VM.
        errors_reset();
        vm = vm_open();
        ASSERT_NE(vm, nullptr);
    }
    void TearDown() override
    {
        vm_close(vm);
        errors_reset();
    }
    // Pushes a table of string keys and number values.
    void push_table(std::initializer_list<std::pair<const char*, double>> fields)
    {
        // With the key and value pushed, the table is third from the top, hence -3. The finished
        // table stays on top, so a test can add more fields to it.
        vm_new_table(vm);
        for (const auto& [key, value] : fields) {
            vm_push_string(vm, key);
            vm_push_number(vm, value);
            vm_raw_set(vm, -3);
        }
    }
    // Starts with the defaults a saver would pass in, so a test can tell a value the parser wrote
    // from one it left alone. The extra byte in adapter is for the terminator.
    struct Out {
        int format = -1, quality = 90, depth = 8, dither = 0;
        uint32_t fill = 0;
        char adapter[GFX_ADAPTER_NAME_MAX + 1] = "default";
    };
    int parse(int index, Out& o)
    {
        return parse_image_saver_tags(vm, index, &o.format, &o.fill, &o.quality, &o.depth, &o.dither, o.adapter);
    }
    VMState* vm = nullptr;
};

TEST_F(SaverTags, NumberIsTheQualityAndOnlyTheLastArgumentIsRead)
{
    vm_push_number(vm, 1);
    vm_push_number(vm, 55);
    Out o;
    ASSERT_EQ(parse(2, o), 0);
    EXPECT_EQ(o.quality, 55);
    Out untouched;
    // Index 2 is on top of the stack, so the number at index 1 is not taken as options, and this
    // still counts as success.
    ASSERT_EQ(parse(1, untouched), 0);  // not the last argument
    EXPECT_EQ(untouched.quality, 90);
    ASSERT_EQ(parse(3, untouched), 0);  // missing: the caller's default stays
    EXPECT_EQ(untouched.quality, 90);
    vm_push_number(vm, 1e300);
    // The push above made index 3 the last argument. A number beyond the 32-bit range is held at
    // INT32_MAX; the parser sets no upper limit of its own on the quality.
    ASSERT_EQ(parse(3, o), 0);
    EXPECT_EQ(o.quality, INT32_MAX);
}

TEST_F(SaverTags, TableKeys)
{
    push_table({{"format", 3}, {"fillcolor", 0xFF8000}, {"quality", 70}, {"dither", 1}, {"depth", 5}});
    // Added by hand because push_table stores only numbers.
    vm_push_string(vm, "adapter");
    vm_push_string(vm, "zipadapter");
    vm_raw_set(vm, -3);
    Out o;
    ASSERT_EQ(parse(1, o), 0);
    EXPECT_EQ(o.format, 3);
    EXPECT_EQ(o.fill, 0xFF8000u);
    EXPECT_EQ(o.quality, 70);
    EXPECT_EQ(o.dither, 1);
    EXPECT_EQ(o.depth, 5);
    EXPECT_STREQ(o.adapter, "zipadapter");
    Out empty;
    // Emptying the stack puts the next table at index 1 and makes it the last argument.
    vm_set_top(vm, 0);
    push_table({});
    ASSERT_EQ(parse(1, empty), 0);
    EXPECT_EQ(empty.depth, 8);
    EXPECT_STREQ(empty.adapter, "default");
}

// A colour count becomes the smallest depth that can hold it: 4 fits in 2 bits, 5 needs 3, and 1
// still takes 1 bit. Counts outside 1 to 256 and depths outside 1 to 8 are refused, and the
// caller's depth of 8 stays.
TEST_F(SaverTags, ColoursGiveTheFewestBitsAndDepthIsRangeChecked)
{
    struct Case {
        const char* key;
        double value;
        int code;
        int depth;
    };
    const Case cases[] = {
        {"colors", 2, 0, 1},
        {"colors", 3, 0, 2},
        {"colors", 4, 0, 2},
        {"colors", 5, 0, 3},
        {"colors", 256, 0, 8},
        {"colors", 1, 0, 1},
        {"colors", 257, ERR_DEPTHRANGE, 8},
        {"colors", 0, ERR_DEPTHRANGE, 8},
        {"depth", 9, ERR_DEPTHRANGE, 8},
        {"depth", 0, ERR_DEPTHRANGE, 8},
        {"depth", 1, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.key << " " << c.value);
        vm_set_top(vm, 0);
        push_table({{c.key, c.value}});
        Out o;
        EXPECT_EQ(parse(1, o), c.code);
        EXPECT_EQ(o.depth, c.depth);
    }
}

TEST_F(SaverTags, LongAdapterNamesAreCutAndUserTagsChecked)
{
    vm_new_table(vm);
    std::string name(400, 'a');
    vm_push_string(vm, "adapter");
    vm_push_string(vm, name.c_str());
    vm_raw_set(vm, -3);
    Out o;
    ASSERT_EQ(parse(1, o), 0);
    // A name that is too long is shortened without an error, and the terminator still fits in the
    // buffer.
    EXPECT_EQ(std::strlen(o.adapter), static_cast<size_t>(GFX_ADAPTER_NAME_MAX));

    // A user tag whose value is neither text nor number is refused by the tag reader.
    vm_set_top(vm, 0);
    vm_new_table(vm);
    vm_push_string(vm, "usertags");
    vm_new_table(vm);
    vm_push_string(vm, "bad");
    vm_new_table(vm);
    // Works from the inside out: this call stores the empty table under "bad" in the inner table,
    // and the next stores the inner table under "usertags" in the outer one.
    vm_raw_set(vm, -3);
    vm_raw_set(vm, -3);
    EXPECT_EQ(parse(1, o), ERR_WRONGUSAGE);
}

}  // namespace
