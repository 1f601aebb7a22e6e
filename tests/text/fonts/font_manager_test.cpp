// The font manager over the default font, bitmap font files and the built-in TrueType
// faces: opening and sharing, the special names, measuring and rendering runs, UTF-8
// decoding, and refusal of broken font files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "graphics/bitmap.h"
#include "runtime/errors.h"
#include "runtime/handler_helpers.h"
#include "tests/graphics/common/pixel_access.h"
#include "tests/test_support/scratch_dir.h"
#include "tests/text/fonts/fonts_fixture.h"
#include "text/bitmap_font.h"
#include "text/font_manager.h"
#include "text/truetype.h"

namespace {

using pixel_access::bit_at;
using pixel_access::byte_at;

// Whether the 8 x 8 cell at (x, 0) of a mask holds exactly the given topaz glyph.
::testing::AssertionResult mask_holds_glyph(Bitmap* mask, int32_t x, int glyph)
{
    // Each glyph row is one byte whose top bit is the leftmost column, so column 0 is tested with
    // 0x80 and column 7 with 0x01. The first differing pixel ends the comparison and is the one
    // reported.
    for (int row = 0; row < 8; ++row)
        for (int col = 0; col < 8; ++col) {
            const bool want = (g_topaz_glyphs[glyph][row] & (0x80 >> col)) != 0;
            if (bit_at(mask, x + col, row) != want)
                return ::testing::AssertionFailure() << "glyph " << glyph << " differs at " << col << "," << row;
        }
    return ::testing::AssertionSuccess();
}

// ---- The default font -----------------------------------------------------------------

TEST_F(Fonts, DefaultBitmapNameGivesTheDefaultFontWithoutAListEntry)
{
    ASSERT_NE(topaz, nullptr);
    EXPECT_STREQ(topaz->name, "topaz");
    EXPECT_STREQ(topaz->format_name, "Amiga bitmap");
    EXPECT_EQ(topaz->type, FONT_BITMAP);
    EXPECT_EQ(topaz->engine, FONT_ENGINE_NATIVE);
    EXPECT_EQ(font_attribute_type(topaz), FONTTYPE_BITMAP);
    EXPECT_EQ(font_attribute_engine(topaz), FONTENGINE_NATIVE);
    EXPECT_FALSE(font_is_native(topaz, TEXTSTYLE_BOLD));
    // "topaz" is matched without regard to case, while the ::: spelling has to be exact, as the
    // last open of this test shows.
    for (const char* name : {":::default_bitmap", "topaz", "TOPAZ"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(open(name, 8), topaz);
    }
    // Three successful opens have left the list empty: the default font is handed out directly and
    // never linked in.
    EXPECT_EQ(font_list_head(), nullptr);
    // Closing must leave the default font alive, because all callers share the one object; the
    // pointer and its name are read again afterwards to prove it.
    font_close_handle(topaz);
    EXPECT_EQ(font_default(), topaz);
    EXPECT_STREQ(topaz->name, "topaz");

    int rc = 0;
    // The final 1 asks for a size in points, which the default bitmap font refuses as wrong usage
    // rather than as a font that cannot be opened.
    EXPECT_EQ(open(":::default_bitmap", 8, &rc, 0, 0, nullptr, 1), nullptr);
    EXPECT_EQ(rc, ERR_WRONGUSAGE);
    // Special names are compared exactly: another spelling is an ordinary, unknown name.
    EXPECT_EQ(open(":::DEFAULT_BITMAP", 8, &rc), nullptr);
    EXPECT_EQ(rc, ERR_OPENFONT);
    char message[256];
    // Only the code is passed in, so the name and size in the text come from what the failed open
    // recorded. Another failing open in between would change the message.
    EXPECT_STREQ(error_message_for_code(ERR_OPENFONT, message, sizeof message),
                 "Cannot open font :::DEFAULT_BITMAP with size 8!");
}

TEST_F(Fonts, TopazMeasuresEightPixelsPerCharacter)
{
    // The advance is 8 plus the spacing, but not below 0. For "ab" with spacing 2 the width is 2 *
    // 10 = 20 and the second glyph covers columns 10 to 17, hence ink_right 17. For "abc" with -10
    // the advance of -2 becomes 0, so the width is 0 and the ink ends at column 7.
    struct Case {
        const char* text;
        int32_t spacing;
        int32_t width, ink_right;
    } cases[] = {
        {"abc", 0, 24, 23},
        {"ab", 2, 20, 17},
        {"", 0, 0, 0},
        {"abc", -10, 0, 7},  // a negative advance moves nothing: one glyph of ink
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        RunExtent e{};
        ASSERT_EQ(font_measure(topaz, u8(c.text), std::strlen(c.text), TEXTSTYLE_NORMAL, c.spacing,
                               TEXT_ENCODING_ISO8859_1, &e),
                  0);
        EXPECT_EQ(e.width, c.width);
        EXPECT_EQ(e.ink_left, 0);
        EXPECT_EQ(e.ink_right, c.ink_right);
        EXPECT_EQ(e.height, 8);
        // Vertical ink is counted from the baseline: with 8 rows and a baseline of 6, the top row
        // is 0 - 6 = -6 and the bottom row 7 - 6 = 1.
        EXPECT_EQ(e.ink_top, -6);
        EXPECT_EQ(e.ink_bottom, 1);
    }
    EXPECT_EQ(topaz->height, 8);
    EXPECT_EQ(topaz->baseline, 6);
    // Spacings at the ends of the range keep the pen within bounds.
    for (int32_t spacing : {INT32_MAX, INT32_MIN}) {
        RunExtent e{};
        ASSERT_EQ(font_measure(topaz, u8("abc"), 3, 0, spacing, 0, &e), 0);
        EXPECT_GE(e.width, 0);
        EXPECT_GE(e.ink_right, 0);
        Bitmap* mask = new_plane_for_bitmap(nullptr, 16, 8, 1, nullptr, 0);
        const FontTarget target{mask, nullptr, nullptr};
        const FontClip clip{0, 0, 16, 8};
        EXPECT_EQ(font_render_run(topaz, &target, 0, 0, u8("abc"), 3, 0, spacing, 0, &clip, -1), 0);
        plane_free(mask);
    }
}

// The strip starts at the blank, so a character's glyph index is its code minus 32: 'A' is 65 - 32
// = 33. Codes below 32 or above 255 take the last glyph of the strip. UTF-8 input is decoded
// first, so C3 BF becomes 255 and lands on the same glyph as the single byte FF.
TEST_F(Fonts, TopazDrawsEveryGlyphOfItsStripAndTheFallbackOutsideIt)
{
    // Character, encoding and the glyph expected: glyphs past the 188th byte of a row
    // come from the far end of the 225-byte strip.
    struct Case {
        const char* text;
        int encoding;
        int glyph;
    } cases[] = {
        {"A", TEXT_ENCODING_ISO8859_1, 'A' - 32},
        {"\xFF", TEXT_ENCODING_ISO8859_1, 255 - 32},
        {"\xE9", TEXT_ENCODING_ISO8859_1, 0xE9 - 32},
        {"\xC3\xBF", TEXT_ENCODING_UTF8, 255 - 32},
        {"\x01", TEXT_ENCODING_ISO8859_1, TOPAZ_GLYPHS - 1},
        {"\x1F", TEXT_ENCODING_ISO8859_1, TOPAZ_GLYPHS - 1},
        {"\xC4\x80", TEXT_ENCODING_UTF8, TOPAZ_GLYPHS - 1},      // U+0100
        {"\xE2\x82\xAC", TEXT_ENCODING_UTF8, TOPAZ_GLYPHS - 1},  // U+20AC
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.glyph);
        Bitmap* mask = new_plane_for_bitmap(nullptr, 16, 8, 1, nullptr, 0);
        ASSERT_NE(mask, nullptr);
        const FontTarget target{mask, nullptr, nullptr};
        const FontClip clip{0, 0, 16, 8};
        // A null font stands for the default font, which is why the result can be compared with
        // the topaz strip.
        ASSERT_EQ(font_render_run(nullptr, &target, 0, 0, u8(c.text), std::strlen(c.text), TEXTSTYLE_NORMAL, 0,
                                  c.encoding, &clip, -1),
                  0);
        EXPECT_TRUE(mask_holds_glyph(mask, 0, c.glyph));
        plane_free(mask);
    }
}

// The advance of 8 - 10 = -2 is held at 0, so both characters land in the first cell. Their bits
// are expected to be combined, not the second glyph replacing the first, and columns 8 to 15 must
// stay empty.
TEST_F(Fonts, TopazWithLargeNegativeSpacingDrawsEveryCharacterAtOneSpot)
{
    Bitmap* mask = new_plane_for_bitmap(nullptr, 32, 8, 1, nullptr, 0);
    const FontTarget target{mask, nullptr, nullptr};
    const FontClip clip{0, 0, 32, 8};
    ASSERT_EQ(font_render_run(topaz, &target, 0, 0, u8("|-"), 2, 0, -10, 0, &clip, -1), 0);
    for (int row = 0; row < 8; ++row)
        for (int col = 0; col < 16; ++col) {
            const uint8_t both = g_topaz_glyphs['|' - 32][row] | g_topaz_glyphs['-' - 32][row];
            const bool want = col < 8 && (both & (0x80 >> col));
            EXPECT_EQ(bit_at(mask, col, row), want) << col << "," << row;
        }
    plane_free(mask);
}

TEST_F(Fonts, PenWritesAColourIntoAColourBitmapOnlyInsideTheClip)
{
    Bitmap* rgb = bitmap_new(16, 8, 0, nullptr);
    ASSERT_NE(rgb, nullptr);
    BitmapLock lock{};
    ASSERT_TRUE(bitmap_lock(rgb, 0, &lock));
    // The pixels are set to 0 by hand so that everything the run leaves alone has a known value to
    // compare with. row_length counts 32-bit pixels here, since it indexes a uint32_t pointer.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) reinterpret_cast<uint32_t*>(lock.pixels)[y * lock.row_length + x] = 0;
    bitmap_unlock(&lock);
    const FontTarget target{rgb, nullptr, nullptr};
    const FontClip clip{0, 0, 12, 8};  // the second glyph is cut after 4 columns
    ASSERT_EQ(font_render_run(topaz, &target, 0, 0, u8("##"), 2, 0, 0, 0, &clip, 0x00FF00), 0);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) {
            // Without extra spacing the second glyph starts at x = 8, so x & 7 gives the column
            // inside either glyph: x = 9 is column 1 of the second one. From x = 12 on the clip
            // cuts it off.
            const bool set = x < 12 && (g_topaz_glyphs['#' - 32][y] & (0x80 >> (x & 7)));
            // Only the low 24 bits are compared; the top byte of a pixel is not part of what this
            // test promises.
            EXPECT_EQ(pixel_access::word_at(rgb, x, y) & 0xFFFFFF, set ? 0x00FF00u : 0u) << x << "," << y;
        }
    bitmap_free(rgb);
}

// ---- UTF-8 ----------------------------------------------------------------------------

TEST(CodePoints, DecodeValidUtf8AndRefuseBrokenSequences)
{
    // The codes are what the bytes decode to, for example E2 82 AC: (2 << 12) | (2 << 6) | 0x2C =
    // 0x20AC. The C3 A entry is written as two literals because a hex escape would otherwise take
    // the A as a further digit.
    struct Case {
        const char* text;
        int rc;
        std::vector<uint32_t> codes;
    } cases[] = {
        {"abc", 0, {'a', 'b', 'c'}},
        {"\xC3\xA9x", 0, {0xE9, 'x'}},
        {"\xE2\x82\xAC", 0, {0x20AC}},
        {"\xF0\x9F\x98\x80", 0, {0x1F600}},
        {"a\x80", 1003, {}},     // stray continuation byte at the end
        {"\xE2\x82", 1003, {}},  // runs past the end
        {"\xC3"
         "A",
         1003,
         {}},                                    // following byte without its top bit
        {"\xFE\x80\x80\x80\x80\x80", 1003, {}},  // six leading ones
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        uint32_t buffer[4];
        uint32_t* codes = nullptr;
        size_t count = 0;
        bool allocated = false;
        const size_t n = std::strlen(c.text);
        // The buffer size is given in bytes, 16 for the four codes here, not as a number of codes.
        EXPECT_EQ(text_utf8_to_codepoints(u8(c.text), n, 1, buffer, sizeof buffer, &codes, &count, &allocated), c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(std::vector<uint32_t>(codes, codes + count), c.codes);
            // codes points either into the caller's buffer or to a block of its own, and only the
            // allocated flag tells which; deleting it unconditionally would hit the stack array.
            if (allocated) delete[] codes;
        }
        // A broken run is read byte for byte.
        const RunCodes run(u8(c.text), n, TEXT_ENCODING_UTF8);
        // A valid run counts code points and a broken one counts bytes: E2 82 AC has size 1, while
        // the cut-off E2 82 has size 2.
        EXPECT_EQ(run.size(), c.rc == 0 ? c.codes.size() : n);
    }
    uint32_t* codes = nullptr;
    size_t count = 0;
    bool allocated = false;
    // With 0 as the third argument even plain ASCII is refused, although the same kind of text is
    // accepted with 1 further down.
    EXPECT_EQ(text_utf8_to_codepoints(u8("ab"), 2, 0, nullptr, 0, &codes, &count, &allocated), 1003);
    // Longer runs than the buffer holds get their own block.
    const std::string long_run(300, 'x');
    // A null buffer of size 0 can hold no code at all, so the result has to come in an allocated
    // block, which the caller must release with delete[].
    ASSERT_EQ(text_utf8_to_codepoints(u8(long_run.c_str()), long_run.size(), 1, nullptr, 0, &codes, &count, &allocated),
              0);
    EXPECT_TRUE(allocated);
    EXPECT_EQ(count, 300u);
    delete[] codes;
}

}  // namespace
