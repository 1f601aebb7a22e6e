// Brush fonts through the font manager: a tiny grid of coloured cells measured and
// rendered into colour bitmaps, planes and palette images, with widths, spacing,
// missing and repeated characters, UTF-8 text, clipping and the brush-size check.
#include <gtest/gtest.h>

#include <cstring>

#include "base/error_codes.h"
#include "tests/text/paint/paint_fixture.h"
#include "text/brush_font.h"

namespace {

// Builds brush fonts from small painted bitmaps and checks, pixel by pixel, what the font manager
// measures and renders from them. The fixture owns the brush, an optional mask and the font;
// make() turns them into a font over a fixed grid, and tests with another geometry fill
// BrushFontSource and BrushFontGrid themselves. Rendered runs are read back as rows of letters,
// where a colour outside the legend shows as '?', so the white gaps between cells reveal a wrong
// source offset. A test that makes a second font closes the first beforehand, as make() overwrites
// the pointer.
constexpr uint32_t kCell[4] = {0x110000, 0x220000, 0x330000, 0x440000};

// A 2 x 2 grid of 3 x 2 cells, 1 pixel apart both ways, each cell one colour.
class BrushFonts : public FontsUp {
protected:
    void SetUp() override
    {
        FontsUp::SetUp();
        brush = rgb_of(7, 5, 0xFFFFFF);
        // Cell n starts at ((n % 2) * 4, (n / 2) * 3), so cell 3 is at (4, 3). Two cells and one
        // gap make the 7 x 5 size: 3 + 1 + 3 by 2 + 1 + 2.
        for (int n = 0; n < 4; ++n) bitmap_fill_rect(brush, (n % 2) * 4, (n / 2) * 3, 3, 2, kCell[n]);
    }
    // The font goes before the brush it was built from and before the font manager ends. A test
    // that closes the font itself must reset the pointer, or this would close it a second time.
    void TearDown() override
    {
        if (font) font_close_handle(font);
        bitmap_free(brush);
        plane_free(mask);
        FontsUp::TearDown();
    }
    // An ascender of -1 asks for the default baseline, 1 for these 2-pixel cells, while 0 is taken
    // as given. The length passed on is in bytes, not characters.
    int make(const char* chars, const int32_t* widths = nullptr, int encoding = 0, int32_t ascender = -1)
    {
        const BrushFontSource source{brush, mask, nullptr, nullptr, nullptr, -1, 7, 5, 32};
        const BrushFontGrid grid{3, 2, 2, 1, 1, chars, std::strlen(chars), encoding, widths};
        return brush_font_make(nullptr, ascender, source, grid, &font);
    }
    Bitmap* brush = nullptr;
    Bitmap* mask = nullptr;
    Font* font = nullptr;
};

TEST_F(BrushFonts, FontRecordTakesTheGridGeometry)
{
    ASSERT_EQ(make("ABCA"), 0);
    EXPECT_EQ(font->type, uint32_t(FONT_BRUSH));
    // A null name falls back to this one.
    EXPECT_STREQ(font->name, "Font");
    EXPECT_EQ(font->size, 2);
    EXPECT_EQ(font->height, 2);
    EXPECT_EQ(font->base_height, 2);
    EXPECT_EQ(font->baseline, 1);
    EXPECT_EQ(font_attribute_type(font), FONTTYPE_BRUSH);
    EXPECT_EQ(font_depth(font), 32u);
    EXPECT_EQ(font_palette(font), nullptr);
    font_close_handle(font);
    font = nullptr;
    ASSERT_EQ(make("AB", nullptr, 0, 0), 0);
    EXPECT_EQ(font->baseline, 0);
}

// The pen advances by a character's width plus the spacing, and a missing character takes the cell
// width. With widths and spacing 1 the run is (3 + 1) + (2 + 1) + (3 + 1) + (3 + 1) = 15, and C,
// starting at 11, ends at 13. With spacing -1 the width is 4 * 2 = 8, but C starts at 6 and its
// ink ends at 8, past the width.
TEST_F(BrushFonts, MeasureAndRenderAgree)
{
    int32_t widths[BRUSHFONT_MAX_CHARS];
    for (int32_t& w : widths) w = 3;
    widths[1] = 2;  // B is 2 wide
    struct Case {
        const char* what;
        const int32_t* widths;
        int32_t spacing;
        int32_t width, ink_right;
        const char* row;  // row 0 of the rendering: cell letters, '.' untouched
    } cases[] = {
        // "A" is cell 0 (its repeat at index 3 is never used), "?" is missing: a gap.
        {"plain", nullptr, 0, 12, 11, "AAABBB...CCC..."},
        {"widths and spacing", widths, 1, 15, 13, "AAA.BB.....CCC."},
        {"negative spacing", nullptr, -1, 8, 8, "AABBB.CCC......"},
        // Terms below zero neither count nor move the pen: every cell lands at 0.
        {"spacing beyond the widths", nullptr, -4, 0, -1, "CCC............"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(make("ABCA", c.widths), 0);
        RunExtent e{};
        ASSERT_EQ(font_measure(font, u8("AB?C"), 4, 0, c.spacing, 0, &e), 0);
        EXPECT_EQ(e.width, c.width);
        EXPECT_EQ(e.ink_right, c.ink_right);
        EXPECT_EQ(e.ink_left, 0);
        // Ink rows count from the baseline: with baseline 1 the two cell rows are -1 and 0.
        EXPECT_EQ(e.ink_top, -1);
        EXPECT_EQ(e.ink_bottom, 0);
        EXPECT_EQ(e.height, 2);
        Bitmap* target = rgb_of(15, 2, 0);
        const FontTarget t{target, nullptr, nullptr};
        const FontClip clip{0, 0, 15, 2};
        ASSERT_EQ(font_render_run(font, &t, 0, 0, u8("AB?C"), 4, 0, c.spacing, 0, &clip, 0), 0);
        // D is in the legend although no case expects it: it would appear if the repeated A at
        // index 3 were taken instead of the first.
        const Rows rows = rgb_rows(target, {{'A', kCell[0]}, {'B', kCell[1]}, {'C', kCell[2]}, {'D', kCell[3]}, {'.', 0}});
        EXPECT_EQ(rows[0], c.row);
        EXPECT_EQ(rows[1], c.row);
        bitmap_free(target);
        font_close_handle(font);
        font = nullptr;
    }
}

// A starts at -1 and covers -1 to 1, B covers 2 to 4. The clip is x, y, width, height, so {1, 0,
// 3, 1} leaves columns 1 to 3 of row 0: one column of A and two of B.
TEST_F(BrushFonts, RenderingIsClippedToTheClipAndTheTarget)
{
    ASSERT_EQ(make("ABCA"), 0);
    Bitmap* target = rgb_of(6, 2, 0);
    const FontTarget t{target, nullptr, nullptr};
    const FontClip narrow{1, 0, 3, 1};
    ASSERT_EQ(font_render_run(font, &t, -1, 0, u8("AB"), 2, 0, 0, 0, &narrow, 0), 0);
    const Rows rows = rgb_rows(target, {{'A', kCell[0]}, {'B', kCell[1]}, {'.', 0}});
    EXPECT_EQ(rows, (Rows{".ABB..", "......"}));
    // Here the target is the limit: B starts at 4 and loses its third column, A would start at 7,
    // and the cells' second row falls below the target.
    const FontClip wide{-100, -100, 1000, 1000};
    ASSERT_EQ(font_render_run(font, &t, 4, 1, u8("BA"), 2, 0, 0, 0, &wide, 0), 0);
    EXPECT_EQ(rgb_rows(target, {{'A', kCell[0]}, {'B', kCell[1]}, {'.', 0}})[1], "....BB");
    bitmap_free(target);
}

// Index 23 is column 23 % 10 = 3 and row 23 / 10 = 2, so the cell starts at x = 3 * (16 + 2) = 54,
// y = 2 * (20 + 4) = 48 and ends at (69, 67).
TEST_F(BrushFonts, CellIndexTwentyThreeComesFromItsGridPosition)
{
    // 10 columns of 16 x 20 cells, 2 pixels between columns and 4 between rows.
    bitmap_free(brush);
    brush = bitmap_new(178, 68, 0, nullptr);
    // Pixels hold their own coordinates, x in the green byte and y in the blue, so a rendered
    // pixel tells where in the brush it came from.
    for (int32_t y = 0; y < 68; ++y)
        for (int32_t x = 0; x < 178; ++x) bitmap_write_pixel(brush, x, y, uint32_t(x) << 8 | uint32_t(y), 0);
    const char* chars = "abcdefghijklmnopqrstuvwx";
    const BrushFontSource source{brush, nullptr, nullptr, nullptr, nullptr, -1, 178, 68, 32};
    const BrushFontGrid grid{16, 20, 10, 2, 4, chars, 24, 0, nullptr};
    ASSERT_EQ(brush_font_make("Grid", -1, source, grid, &font), 0);
    EXPECT_STREQ(font->name, "Grid");
    Bitmap* target = rgb_of(16, 20, 0);
    const FontTarget t{target, nullptr, nullptr};
    const FontClip clip{0, 0, 16, 20};
    ASSERT_EQ(font_render_run(font, &t, 0, 0, u8("x"), 1, 0, 0, 0, &clip, 0), 0);
    EXPECT_EQ(rgb_at(target, 0, 0), uint32_t(54 << 8 | 48));
    EXPECT_EQ(rgb_at(target, 15, 19), uint32_t(69 << 8 | 67));
    bitmap_free(target);
}

TEST_F(BrushFonts, LineRendererTargetsGetTheShape)
{
    // A mask that shows only the top-left pixel of cell A and all of cell B.
    mask = new_plane_for_bitmap(brush, 7, 5, 1, nullptr, 0);
    bitmap_write_pixel(mask, 0, 0, MASKVISIBLE, 1);
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 4; x < 7; ++x) bitmap_write_pixel(mask, x, y, MASKVISIBLE, 1);
    ASSERT_EQ(make("AB"), 0);
    // The same 32-bit brush reports 32 without a mask; with one, the shape comes from the mask and
    // the depth drops to 24.
    EXPECT_EQ(font_depth(font), 24u);
    const FontClip clip{0, 0, 6, 2};
    Bitmap* plane = new_plane_for_bitmap(nullptr, 6, 2, 1, nullptr, 0);
    const FontTarget p{plane, nullptr, nullptr};
    ASSERT_EQ(font_render_run(font, &p, 0, 0, u8("AB"), 2, 0, 0, 0, &clip, -1), 0);
    // A one-bit plane as the sole target receives the shape without colours.
    EXPECT_EQ(mask_rows(plane), (Rows{"#..###", "...###"}));
    // A colour line image with its mask: colours over the whole cells, the shape in the mask.
    Bitmap* image = rgb_of(6, 2, 0);
    Bitmap* line_mask = new_plane_for_bitmap(image, 6, 2, 1, nullptr, 0);
    const FontTarget c{image, line_mask, nullptr};
    ASSERT_EQ(font_render_run(font, &c, 0, 0, u8("AB"), 2, 0, 0, 0, &clip, -1), 0);
    EXPECT_EQ(mask_rows(line_mask), (Rows{"#..###", "...###"}));
    EXPECT_EQ(rgb_rows(image, {{'A', kCell[0]}, {'B', kCell[1]}}), (Rows{"AAABBB", "AAABBB"}));
    // With an alpha plane instead, the shape is its coverage.
    Bitmap* alpha = plane_new(6, 2, 1, nullptr, 0);
    const FontTarget a{image, nullptr, alpha};
    ASSERT_EQ(font_render_run(font, &a, 0, 0, u8("AB"), 2, 0, 0, 0, &clip, -1), 0);
    EXPECT_EQ(plane_rows(alpha), (Rows{"#..###", "...###"}));
    plane_free(alpha);
    plane_free(line_mask);
    bitmap_free(image);
    plane_free(plane);
}

TEST_F(BrushFonts, PaletteBrushesDrawPensAndSkipTheTransparentOne)
{
    // Two 2 x 1 cells of pens: "ab" = {0, 5}, {6, 0}; pen 0 is transparent.
    Bitmap* pens = bitmap_new_palette(4, 1, 1);
    {
        // The block ends the lock before the plane is handed to the font.
        PlaneLock lock(pens, true);
        lock.pixels()[1] = 5;
        lock.pixels()[2] = 6;
    }
    uint32_t palette[256] = {};
    palette[5] = 0x050505;
    palette[6] = 0x060606;
    const BrushFontSource source{nullptr, nullptr, nullptr, pens, palette, 0, 4, 1, 4};
    const BrushFontGrid grid{2, 1, 2, 0, 0, "ab", 2, 0, nullptr};
    ASSERT_EQ(brush_font_make(nullptr, -1, source, grid, &font), 0);
    ASSERT_NE(font_palette(font), nullptr);
    EXPECT_NE(font_palette(font), palette);  // a private copy
    EXPECT_EQ(font_palette(font)[6], 0x060606u);
    EXPECT_EQ(font_transparent_pen(font), 0);
    EXPECT_EQ(font_depth(font), 4u);
    const FontClip clip{0, 0, 4, 1};
    Bitmap* target = bitmap_new_palette(4, 1, 1);
    // Pen 9 as background sets skipped pixels apart from pixels painted with pen 0.
    fill_plane_rect(target, 0, 0, 4, 1, 9);
    const FontTarget t{target, nullptr, nullptr};
    ASSERT_EQ(font_render_run(font, &t, 0, 0, u8("ab"), 2, 0, 0, 0, &clip, -1), 0);
    EXPECT_EQ(plane_values(target), (std::vector<std::vector<int>>{{9, 5, 6, 9}}));
    Bitmap* image = rgb_of(4, 1, 0xFFFFFF);
    const FontTarget c{image, nullptr, nullptr};
    // 0x123456 must not show up, as the pens of this brush take their palette colours. "ba" is the
    // pens 6, 0, 0, 5, so the middle two pixels stay white.
    ASSERT_EQ(font_render_run(font, &c, 0, 0, u8("ba"), 2, 0, 0, 0, &clip, 0x123456), 0);
    EXPECT_EQ(rgb_rows(image, {{'5', 0x050505}, {'6', 0x060606}, {'w', 0xFFFFFF}}), (Rows{"6ww5"}));
    bitmap_free(image);
    plane_free(target);
    plane_free(pens);
}

// Unlike the 4-bit brush above, this one does not paint with its palette: pen 1 is white there but
// comes out in the run's colour 0x00FF00, and pen 0 leaves the blue image alone.
TEST_F(BrushFonts, OneBitBrushesTakeThePenColour)
{
    Bitmap* pens = bitmap_new_palette(2, 1, 1);
    fill_plane_rect(pens, 1, 0, 1, 1, 1);
    uint32_t palette[256] = {};
    palette[1] = 0xFFFFFF;
    const BrushFontSource source{nullptr, nullptr, nullptr, pens, palette, -1, 2, 1, 1};
    const BrushFontGrid grid{2, 1, 1, 0, 0, "i", 1, 0, nullptr};
    ASSERT_EQ(brush_font_make(nullptr, -1, source, grid, &font), 0);
    EXPECT_EQ(font_transparent_pen(font), 0);  // pen 0 of a 1-bit brush is the background
    Bitmap* image = rgb_of(2, 1, 0x0000FF);
    const FontTarget c{image, nullptr, nullptr};
    const FontClip clip{0, 0, 2, 1};
    ASSERT_EQ(font_render_run(font, &c, 0, 0, u8("i"), 1, 0, 0, 0, &clip, 0x00FF00), 0);
    EXPECT_EQ(rgb_at(image, 0, 0), 0x0000FFu);
    EXPECT_EQ(rgb_at(image, 1, 0), 0x00FF00u);
    bitmap_free(image);
    plane_free(pens);
}

// The character list is three bytes but two characters, so é has index 1: cell B with width 1.
// Text in either encoding finds it, and the width also cuts the drawing to one of the cell's three
// columns.
TEST_F(BrushFonts, Utf8CharactersAndTextMeetAsIso8859_1)
{
    int32_t widths[BRUSHFONT_MAX_CHARS];
    for (int32_t& w : widths) w = 3;
    widths[1] = 1;  // the second character, é
    ASSERT_EQ(make("A\xC3\xA9", widths, TEXT_ENCODING_UTF8), 0);
    for (const auto& [text, encoding] : {std::pair<const char*, int>{"\xC3\xA9", 1}, {"\xE9", 0}}) {
        RunExtent e{};
        ASSERT_EQ(font_measure(font, u8(text), std::strlen(text), 0, 0, encoding, &e), 0);
        EXPECT_EQ(e.width, 1);
        Bitmap* target = rgb_of(3, 2, 0);
        const FontTarget t{target, nullptr, nullptr};
        const FontClip clip{0, 0, 3, 2};
        ASSERT_EQ(font_render_run(font, &t, 0, 0, u8(text), std::strlen(text), 0, 0, encoding, &clip, 0), 0);
        EXPECT_EQ(rgb_rows(target, {{'B', kCell[1]}, {'.', 0}})[0], "B..");
        bitmap_free(target);
    }
}

// The spaced cases need 4 * 8 + 3 * 2 = 38 by 3 * 8 + 2 * 2 = 28 pixels. An exact fit passes, one
// pixel less in either direction fails.
TEST(BrushFontSize, GridMustFitTheBrush)
{
    struct Case {
        uint32_t column_spacing, row_spacing;
        int32_t width, height;
        int expected;
    } cases[] = {
        {0, 0, 32, 24, 0},  // 10 characters in 4 columns need 3 rows
        {0, 0, 31, 24, ERR_BRUSHSIZE},
        {0, 0, 32, 23, ERR_BRUSHSIZE},
        {2, 2, 38, 28, 0},  // spacing only between cells
        {2, 2, 37, 28, ERR_BRUSHSIZE},
        {2, 2, 38, 27, ERR_BRUSHSIZE},
    };
    for (const auto& c : cases) {
        const BrushFontGrid grid{8, 8, 4, c.column_spacing, c.row_spacing, "0123456789", 10, 0, nullptr};
        EXPECT_EQ(brush_font_check_size(grid, brush_font_char_count(grid), c.width, c.height), c.expected)
            << c.width << "x" << c.height;
    }
    Bitmap* small = rgb_of(31, 24, 0);
    const BrushFontSource source{small, nullptr, nullptr, nullptr, nullptr, -1, 31, 24, 32};
    const BrushFontGrid grid{8, 8, 4, 0, 0, "0123456789", 10, 0, nullptr};
    // A non-null start value: the check below shows that a failed make clears the output instead
    // of leaving it.
    Font* font = reinterpret_cast<Font*>(1);
    EXPECT_EQ(brush_font_make(nullptr, -1, source, grid, &font), ERR_BRUSHSIZE);
    EXPECT_EQ(font, nullptr);
    bitmap_free(small);
}

}  // namespace
