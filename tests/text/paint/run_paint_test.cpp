// Run painting on small pictures: clipping on both sides, the destinations each kind of
// run reaches, bold, italic and underline on line planes, border shapes, soft borders
// and shadows, a whole styled line of the built-in font, the styled measure and the
// border of text layers.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "base/error_codes.h"
#include "display/layer.h"
#include "display/layer_compose.h"
#include "runtime/object_types.h"
#include "graphics/plane_kernels.h"
#include "tests/text/paint/paint_fixture.h"
#include "text/brush_font.h"
#include "text/run_paint.h"

namespace {

// Paints small runs into small images and compares the pixels read back with patterns written out
// as rows or computed by a plainer method. run_paste takes a run's planes, the destination line
// images, a colour, a pen and a flag that tells effect passes (border, shadow) from the main pass.
// The tests go from single pastes through bold, italic, underline, borders and blurred shadows to
// a whole line painted back to front, then to styled measuring and layer borders. Tests that swap
// a global hook table put the saved copy back. Pure red, green and blue show which pass painted a
// pixel.
constexpr uint32_t kText = 0xFF0000, kBorder = 0x00FF00, kShadow = 0x0000FF;

// ---- Clipping ----------------------------------------------------------------------------

struct ClipCase {
    const char* what;
    // Source origin, destination origin and size of the paste, for a 4 x 3 run and a 6 x 3 image.
    int32_t sx, sy, dx, dy, w, h;
    Rows expected;
};

// Cutting one side has to move the other along with it. From source x -1, destination 0 has no
// pixel and destination 1 gets source column 0, so "#..#" becomes ".#....", and its last column
// falls outside the width of 4. From source x 3 a single column is left.
TEST(RunPaste, ClipsAgainstBothSidesBeforeTouchingPixels)
{
    const Rows run = {"#..#", ".##.", "#..#"};
    const ClipCase cases[] = {
        {"left edge", 0, 0, -2, 0, 4, 3, {".#....", "#.....", ".#...."}},
        {"right edge", 0, 0, 4, 0, 4, 3, {"....#.", ".....#", "....#."}},
        {"top edge", 0, 0, 1, -1, 4, 3, {"..##..", ".#..#.", "......"}},
        {"bottom edge", 0, 0, 0, 2, 4, 3, {"......", "......", "#..#.."}},
        {"negative source origin", -1, 0, 0, 0, 4, 3, {".#....", "..##..", ".#...."}},
        {"larger than the source", 0, 0, 0, 0, 100, 100, {"#..#..", ".##...", "#..#.."}},
        {"source beyond its right", 3, 0, 0, 0, 4, 3, {"#.....", "......", "#....."}},
        {"far outside", 0, 0, -50, 60, 4, 3, {"......", "......", "......"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bitmap* plane = mask_of(run);
        Bitmap* image = rgb_of(6, 3, 0);
        Bitmap* mask = new_plane_for_bitmap(image, 6, 3, 1, nullptr, 0);
        Bitmap* alpha = plane_new(6, 3, 1, nullptr, 0);
        // The same run into a mask set and into an alpha set.
        run_paste(LineImages{image, mask, nullptr, nullptr, nullptr, 0, 0}, RunImages{plane, nullptr, nullptr, 1},
                  c.sx, c.sy, c.dx, c.dy, c.w, c.h, kText, 1, 0);
        EXPECT_EQ(mask_rows(mask), c.expected);
        EXPECT_EQ(rgb_rows(image, {{'#', kText}, {'.', 0}}), c.expected);
        // Black again, so that the second paste is judged by its own pixels.
        bitmap_fill_rect(image, 0, 0, 6, 3, 0);
        run_paste(LineImages{image, nullptr, alpha, nullptr, nullptr, 0, 0}, RunImages{plane, nullptr, nullptr, 1},
                  c.sx, c.sy, c.dx, c.dy, c.w, c.h, kText, 1, 0);
        EXPECT_EQ(plane_rows(alpha), c.expected);
        EXPECT_EQ(rgb_rows(image, {{'#', kText}, {'.', 0}}), c.expected);
        plane_free(mask);
        plane_free(alpha);
        bitmap_free(image);
        plane_free(plane);
    }
}

// Copying to (-1, -1) leaves source pixel (1, 1), the digit 4, in the corner as 4 * 25 = 100;
// copying to (2, 2) leaves pixel (0, 0) as 25. The third copy asks for source columns -5 and -4,
// which do not exist.
TEST(RunPaste, PlaneCopiesClipOnBothSides)
{
    Bitmap* source = plane_of({"12", "34"});
    Bitmap* dest = plane_new(3, 3, 1, nullptr, 0);
    plane_copy_clipped(source, 0, 0, dest, -1, -1, 2, 2, PLANECOPY_PLAIN, 0);
    plane_copy_clipped(source, 0, 0, dest, 2, 2, 2, 2, PLANECOPY_PLAIN, 0);
    plane_copy_clipped(source, -5, 0, dest, 0, 0, 2, 2, PLANECOPY_PLAIN, 0);  // nothing left
    EXPECT_EQ(plane_values(dest), (std::vector<std::vector<int>>{{100, 0, 0}, {0, 0, 0}, {0, 0, 25}}));
    plane_free(source);
    plane_free(dest);
}

// ---- What each kind of run paints ----------------------------------------------------------

TEST(RunPaste, PaletteImagesGetThePenOrTheRunsOwnIndexes)
{
    Bitmap* mono = mask_of({"#.", ".#"});
    Bitmap* coverage = plane_of({"9.", "3#"});  // 225, 0 / 75, 255: half coverage decides
    // One row high while the paste below asks for two, so the second row of the destination stays
    // 0.
    Bitmap* indexes = plane_new(2, 1, 1, nullptr, 0);
    fill_plane_rect(indexes, 0, 0, 1, 1, 7);  // index 7, then an empty pixel
    uint32_t palette[256] = {};
    palette[7] = 0x123456;
    struct Case {
        const char* what;
        RunImages run;
        // 0 is the main pass, in which palette runs keep their indexes; in an effect pass they
        // merely give the shape, painted with pen 5.
        int effect;
        std::vector<std::vector<int>> expected;
    } cases[] = {
        {"mono run", {mono, nullptr, nullptr, 1}, 0, {{5, 0}, {0, 5}}},
        {"coverage run", {coverage, nullptr, nullptr, 8}, 0, {{5, 0}, {0, 5}}},
        {"palette run", {indexes, nullptr, palette, 4}, 0, {{7, 0}, {0, 0}}},
        {"palette run, effect pass", {indexes, nullptr, palette, 4}, 1, {{5, 0}, {0, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bitmap* dest = bitmap_new_palette(2, 2, 1);
        run_paste(LineImages{nullptr, nullptr, nullptr, dest, nullptr, 0, 0}, c.run, 0, 0, 0, 0, 2, 2, kText, 5,
                  c.effect);
        EXPECT_EQ(plane_values(dest), c.expected);
        plane_free(dest);
    }
    // A palette run into a colour image: its own colours in the main pass, the run
    // colour in an effect pass.
    Bitmap* image = rgb_of(2, 1, 0);
    Bitmap* alpha = plane_new(2, 1, 1, nullptr, 0);
    const LineImages line{image, nullptr, alpha, nullptr, nullptr, 0, 0};
    // Index 7 looks up 0x123456, while index 0 paints neither colour nor alpha.
    run_paste(line, RunImages{indexes, nullptr, palette, 4}, 0, 0, 0, 0, 2, 1, kText, 5, 0);
    EXPECT_EQ(rgb_at(image, 0, 0), 0x123456u);
    EXPECT_EQ(rgb_at(image, 1, 0), 0u);
    run_paste(line, RunImages{indexes, nullptr, palette, 4}, 0, 0, 0, 0, 2, 1, kBorder, 5, 1);
    EXPECT_EQ(rgb_at(image, 0, 0), kBorder);
    EXPECT_EQ(plane_values(alpha), (std::vector<std::vector<int>>{{255, 0}}));
    bitmap_free(image);
    plane_free(alpha);
    plane_free(mono);
    plane_free(coverage);
    plane_free(indexes);
}

TEST(RunPaste, CoverageCompositesOverWhatLiesBelow)
{
    Bitmap* image = rgb_of(3, 1, 0);
    Bitmap* alpha = plane_new(3, 1, 1, nullptr, 0);
    const LineImages line{image, nullptr, alpha, nullptr, nullptr, 0, 0};
    // An opaque border under the first two pixels.
    Bitmap* border = plane_of({"##."});
    run_paste(line, RunImages{border, nullptr, nullptr, 8}, 0, 0, 0, 0, 3, 1, kBorder, 3, 1);
    // Half-covered opaque text over it and over nothing.
    Bitmap* text = plane_of({".##"});
    // Overwrites the two full pixels with 128, about half of 255.
    fill_plane_rect(text, 1, 0, 2, 1, 128);
    run_paste(line, RunImages{text, nullptr, nullptr, 8}, 0, 0, 0, 0, 3, 1, kText, 1, 0);
    const auto a = plane_values(alpha);
    EXPECT_EQ(a[0][0], 255);
    EXPECT_EQ(a[0][1], 255);  // over an opaque border the coverage stays opaque
    EXPECT_EQ(a[0][2], 128);  // over nothing it is the coverage
    EXPECT_EQ(rgb_at(image, 0, 0), kBorder);
    const uint32_t mixed = rgb_at(image, 1, 0);
    // Red is 255 * 128 / 255 = 128 and the green below keeps the remaining 127; the tolerance of 1
    // allows for rounding.
    EXPECT_NEAR(int((mixed >> 16) & 255), 128, 1);
    EXPECT_NEAR(int((mixed >> 8) & 255), 127, 1);
    // The colour is stored undiluted where nothing lay below; the weakening is left to the 128 in
    // the alpha plane.
    EXPECT_EQ(rgb_at(image, 2, 0), kText);

    // A transparent text replaces the border below it instead of letting it show through.
    Bitmap* full = plane_of({"#.."});
    // The top byte is transparency: 0x7F is 127, so the alpha becomes 255 - 127 = 128 although the
    // border had made it 255.
    run_paste(line, RunImages{full, nullptr, nullptr, 8}, 0, 0, 0, 0, 3, 1, 0x7F000000 | kText, 1, 0);
    EXPECT_EQ(plane_values(alpha)[0][0], 128);
    EXPECT_EQ(rgb_at(image, 0, 0), kText);
    plane_free(full);
    plane_free(text);
    plane_free(border);
    plane_free(alpha);
    bitmap_free(image);
}

// kText is passed in the main pass but must not appear, as the pixels bring 0x123456 with them.
// The second colour, 0x654321, sits under zero coverage and must not appear either.
TEST(RunPaste, TrueColourRunsBringTheirOwnColours)
{
    // A depth-32 run: colours in its line image, coverage in its plane.
    Bitmap* colours = rgb_of(2, 1, 0x123456);
    bitmap_write_pixel(colours, 1, 0, 0x654321, 0);
    Bitmap* coverage = plane_of({"#."});
    const RunImages run{coverage, colours, nullptr, 32};
    Bitmap* image = rgb_of(2, 1, 0);
    Bitmap* alpha = plane_new(2, 1, 1, nullptr, 0);
    const LineImages line{image, nullptr, alpha, nullptr, nullptr, 0, 0};
    run_paste(line, run, 0, 0, 0, 0, 2, 1, kText, 1, 0);
    EXPECT_EQ(rgb_at(image, 0, 0), 0x123456u);
    EXPECT_EQ(rgb_at(image, 1, 0), 0u);  // no coverage, no colour
    EXPECT_EQ(plane_values(alpha), (std::vector<std::vector<int>>{{255, 0}}));
    // The effect passes paint the shape in the effect's colour instead.
    run_paste(line, run, 0, 0, 1, 0, 2, 1, kShadow, 1, 1);
    // Moved right by one, the covered pixel lands at 1; the uncovered one would land outside the
    // image.
    EXPECT_EQ(rgb_at(image, 1, 0), kShadow);
    plane_free(alpha);
    bitmap_free(image);
    plane_free(coverage);
    bitmap_free(colours);
}

// 0x40 in the top byte is a transparency of 64, so the alpha plane gets 255 - 64 = 191. The colour
// goes in at full strength rather than mixed with the black below.
TEST(RunPaste, TransparentMonoTextStampsItsLevel)
{
    Bitmap* image = rgb_of(2, 1, 0);
    Bitmap* alpha = plane_new(2, 1, 1, nullptr, 0);
    Bitmap* glyph = mask_of({"#."});
    run_paste(LineImages{image, nullptr, alpha, nullptr, nullptr, 0, 0}, RunImages{glyph, nullptr, nullptr, 1}, 0, 0,
              0, 0, 2, 1, 0x40000000 | kText, 1, 0);
    EXPECT_EQ(plane_values(alpha), (std::vector<std::vector<int>>{{191, 0}}));
    EXPECT_EQ(rgb_at(image, 0, 0), kText);
    plane_free(glyph);
    plane_free(alpha);
    bitmap_free(image);
}

// ---- Line plane changes --------------------------------------------------------------------

TEST(LinePlane, BoldWidensEveryStrokeByOnePixelToTheRight)
{
    // A pixel in the last column has no room to widen: ".#..#" becomes ".##.#".
    Bitmap* mono = mask_of({"#..#.", ".#..#"});
    run_plane_embolden(mono);
    EXPECT_EQ(mask_rows(mono), (Rows{"##.##", ".##.#"}));
    // On a plane of values the new pixel takes the value of its left neighbour, so 75 spreads to
    // the right, while 125 in the last column stays single.
    Bitmap* indexes = plane_of({"3..5"});
    run_plane_embolden(indexes);
    EXPECT_EQ(plane_values(indexes), (std::vector<std::vector<int>>{{75, 75, 0, 125}}));
    plane_free(mono);
    plane_free(indexes);
}

TEST(LinePlane, ItalicShearsRowsAboutTheBaseline)
{
    // An 8-pixel font with baseline 6 on a 9-row line plane: the top row moves right by
    // 2, the bottom row (row 8) left by 2.
    Rows column(9, ".....#.....");
    Bitmap* mono = mask_of(column);
    // Two rows share a step: with baseline 6, rows 0 and 1 move by +2, rows 2 and 3 by +1, rows 4
    // and 5 stay, rows 6 and 7 move by -1 and row 8 by -2. The column at x = 5 thus runs from 7 at
    // the top to 3 at the bottom.
    run_plane_italicize(mono, 6);
    const Rows expected = {".......#...", ".......#...", "......#....", "......#....", ".....#.....",
                           ".....#.....", "....#......", "....#......", "...#......."};
    EXPECT_EQ(mask_rows(mono), expected);
    // Pixels pushed out of the plane are lost, none wrap round.
    Bitmap* edge = mask_of({"#..#", "#..#"});
    // The first '#' goes from column 0 to 2; the second would go to 5, outside the 4 columns.
    run_plane_italicize(edge, 6);  // rows 0, 1 move right by 2
    EXPECT_EQ(mask_rows(edge), (Rows{"..#.", "..#."}));
    plane_free(edge);
    plane_free(mono);
}

// The line grows with the room under the baseline: height 20 with baseline 11 leaves 9 rows and
// gets rows 14 to 16, height 16 with baseline 13 leaves 3 and gets row 14. With no room, 8 and 8,
// the line is in row 8, one past the font's last row 7, so a line plane needs a row more than the
// font height to show it.
TEST(LinePlane, UnderlineRowsFollowBaselineAndHeight)
{
    struct Case {
        int32_t height, baseline, first, count;
    } cases[] = {{8, 8, 8, 1}, {9, 8, 9, 1}, {16, 13, 14, 1}, {20, 11, 14, 3}, {8, 6, 7, 1}};
    for (const auto& c : cases) {
        // -1 is no valid row or count, so an output left unset fails the check.
        int32_t first = -1, count = -1;
        underline_rows(c.height, c.baseline, &first, &count);
        EXPECT_EQ(first, c.first) << c.height << "/" << c.baseline;
        EXPECT_EQ(count, c.count) << c.height << "/" << c.baseline;
    }
    Bitmap* mono = new_plane_for_bitmap(nullptr, 6, 9, 1, nullptr, 0);
    // Columns -2 to 2 are asked for and 0 to 2 remain; height 8 and baseline 6 put the line in row
    // 7, as in the last case above.
    run_plane_underline(mono, -2, 5, 8, 6, -1);  // cut at the left edge
    EXPECT_EQ(mask_rows(mono)[7], "###...");
    Bitmap* cover = plane_new(4, 3, 1, nullptr, 0);
    run_plane_underline(cover, 1, 10, 3, 1, -1);  // 2 below the baseline: thickness 1 at row 2
    EXPECT_EQ(plane_rows(cover), (Rows{"....", "....", ".###"}));
    plane_free(cover);
    plane_free(mono);
}

// ---- Borders -------------------------------------------------------------------------------

TEST(Border, MonoShapeIsStampedOverTheWholeSquare)
{
    // The result measures w + 2 * size + 1 by h + 2 * size + 1, and its last row and column stay
    // empty. A 3 x 3 source with size 2 gives 8 x 8, and the dot at (1, 1) spreads over 1 to 5
    // both ways. In the third case just the empty corner (2, 2) of the source is within reach, yet
    // a 6 x 6 plane is still created.
    struct Case {
        const char* what;
        int32_t sx, sy, w, h, size;
        Rows expected;
    } cases[] = {
        // One pixel with a border of 1 grows by 3 each way: painted one up and left of it.
        {"one pixel, size 1", 1, 1, 1, 1, 1, {"###.", "###.", "###.", "...."}},
        {"3 x 3 around a pixel, size 2", 0, 0, 3, 3, 2,
         {"........", ".#####..", ".#####..", ".#####..", ".#####..", ".#####..", "........", "........"}},
        {"source cut at its edge", 2, 2, 3, 3, 1, {"......", "......", "......", "......", "......", "......"}},
    };
    Bitmap* dot = mask_of({"...", ".#.", "..."});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bitmap* b = run_border_plane_new(RunImages{dot, nullptr, nullptr, 1}, c.sx, c.sy, c.w, c.h, c.size);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(mask_rows(b), c.expected);
        plane_free(b);
    }
    plane_free(dot);
}

// An output value is the sum of the source at nine shifts, divided by 2 * size + 1 = 3 and capped
// at 255. The corner meets one solid pixel, 255 / 3 = 85, its neighbour two, 170, and the next one
// three, 255. Pixel (1, 1) meets four, which makes 340, and is capped.
TEST(Border, SoftBorderSaturatesInsideTheDilatedShape)
{
    Bitmap* solid = plane_of({"###", "###", "###"});
    Bitmap* b = run_border_plane_new(RunImages{solid, nullptr, nullptr, 8}, 0, 0, 3, 3, 1);
    ASSERT_NE(b, nullptr);
    const std::vector<std::vector<int>> expected = {
        {85, 170, 255, 170, 85, 0},     {170, 255, 255, 255, 170, 0}, {255, 255, 255, 255, 255, 0},
        {170, 255, 255, 255, 170, 0},   {85, 170, 255, 170, 85, 0},   {0, 0, 0, 0, 0, 0},
    };
    EXPECT_EQ(plane_values(b), expected);
    plane_free(b);
    // Palette indexes count as full coverage.
    uint32_t palette[256] = {};
    Bitmap* indexes = plane_new(1, 1, 1, nullptr, 0);
    fill_plane_rect(indexes, 0, 0, 1, 1, 3);
    Bitmap* p = run_border_plane_new(RunImages{indexes, nullptr, palette, 4}, 0, 0, 1, 1, 1);
    ASSERT_NE(p, nullptr);
    // The one pixel reaches the nine outputs around it once each, hence 85 throughout; the index
    // value 3 leaves no trace in the result.
    EXPECT_EQ(plane_values(p)[1], (std::vector<int>{85, 85, 85, 0}));
    plane_free(p);
    plane_free(indexes);
    plane_free(solid);
}

TEST(Border, ShapesEqualTheStampAtEveryOffset)
{
    // The border shapes against the plain definition: the source stamped (or its values
    // summed) at every offset of the square, on a noisy source partly outside its plane.
    Bitmap* cover = plane_new(13, 7, 1, nullptr, 0);
    Bitmap* bits = new_plane_for_bitmap(nullptr, 13, 7, 1, nullptr, 0);
    {
        // Both locks end with this block, before the planes are read as sources.
        PlaneLock c(cover, true), b(bits, true);
        // The fixed seed gives the same noise on each run, so a failure can be repeated.
        uint32_t seed = 12345;
        for (int32_t y = 0; y < 7; ++y)
            for (int32_t x = 0; x < 13; ++x) {
                seed = seed * 1103515245u + 12345u;
                const uint8_t v = uint8_t(seed >> 16);
                // Even values become 0, so the plane has holes as well as levels; the mask takes a
                // different bit and with it a different pattern.
                c.pixels()[y * c.row() + x] = v & 1 ? v : 0;
                if (v & 2) b.pixels()[y * b.row() + x / 8] |= uint8_t(0x80 >> (x & 7));
            }
    }
    // Size 0 has a single offset: a plain copy with the one spare row and column.
    for (int32_t size : {0, 1, 3, 7}) {
        // The source is 13 wide and 10 columns are read: from -2 the first two are missing, from 5
        // the last two.
        for (int32_t sx : {0, -2, 5}) {
            SCOPED_TRACE(testing::Message() << "size " << size << " from " << sx);
            const int32_t w = 10, h = 6, ow = w + 2 * size + 1, oh = h + 2 * size + 1;
            // Sixteen bits hold the largest possible sum: size 7 has 15 * 15 = 225 offsets, and
            // 225 * 255 = 57375. Size 8 could reach 289 * 255 = 73695, which no longer fits, so
            // the list of sizes cannot simply grow.
            std::vector<uint16_t> sums(size_t(ow * oh), 0);
            AccumBuffer naive{sums.data(), ow, oh};
            Bitmap* mono = new_plane_for_bitmap(nullptr, ow, oh, 1, nullptr, 0);
            // Stamps all (2 * size + 1) * (2 * size + 1) offsets one by one; MASKOR keeps what
            // earlier stamps have set in the mask.
            for (int32_t j = 0; j <= 2 * size; ++j)
                for (int32_t i = 0; i <= 2 * size; ++i) {
                    accum_add_plane(naive, cover, sx, 1, i, j, w, h);
                    plane_copy_clipped(bits, sx, 1, mono, i, j, w, h, MASKOR, 0);
                }
            Bitmap* soft = run_border_plane_new(RunImages{cover, nullptr, nullptr, 8}, sx, 1, w, h, size);
            Bitmap* hard = run_border_plane_new(RunImages{bits, nullptr, nullptr, 1}, sx, 1, w, h, size);
            ASSERT_NE(soft, nullptr);
            ASSERT_NE(hard, nullptr);
            const auto got = plane_values(soft);
            for (int32_t y = 0; y < oh; ++y)
                for (int32_t x = 0; x < ow; ++x) {
                    // The divisor is the side of the square, not its area, so a solid shape
                    // reaches 255 long before all offsets overlap.
                    const uint32_t v = sums[size_t(y * ow + x)] / uint32_t(2 * size + 1);
                    ASSERT_EQ(got[size_t(y)][size_t(x)], int(v > 254 ? 255 : v)) << x << "," << y;
                }
            EXPECT_EQ(mask_rows(hard), mask_rows(mono));
            plane_free(soft);
            plane_free(hard);
            plane_free(mono);
        }
    }
    plane_free(bits);
    plane_free(cover);
}

// In the second store the sums start one column later: the 0 leaves the 100 in column 1 alone, the
// 100 scaled by (255 - 128) / 255 gives 49 in column 2, and the 255 falls outside the plane.
TEST(Border, AccumulatorStoresWithTransparency)
{
    uint16_t sums[3] = {0, 100, 255};
    AccumBuffer buffer{sums, 3, 1};
    Bitmap* plane = plane_of({"111"});
    accum_store_plane(buffer, plane, 0, 0, 0);
    EXPECT_EQ(plane_values(plane)[0], (std::vector<int>{25, 100, 255}));  // zero sums leave the plane
    accum_store_plane(buffer, plane, 1, 0, 128);                          // cut at the right edge
    EXPECT_EQ(plane_values(plane)[0], (std::vector<int>{25, 100, 49}));
    Bitmap* add = plane_of({"#"});
    accum_add_plane(buffer, add, 0, 0, 2, 0, 5, 5);  // clipped to the buffer
    // 255 + 255: a sum may pass 255 while adding, which is why the buffer is wider than a plane's
    // bytes.
    EXPECT_EQ(sums[2], 510);
    plane_free(add);
    plane_free(plane);
}

// ---- Soft shadows --------------------------------------------------------------------------

TEST(Shadow, SoftShadowIsBlurredAndPlacedBehindTheRun)
{
    Bitmap* image = rgb_of(30, 30, 0);
    Bitmap* alpha = plane_new(30, 30, 1, nullptr, 0);
    Bitmap* shape = plane_of({"####", "####", "####", "####"});
    // The images start at (2, 2) in line coordinates, and soft_shadow_render subtracts that
    // origin: the shape given at 12 and moved by 3 covers 13 to 16 in the image.
    const LineImages line{image, nullptr, alpha, nullptr, nullptr, 2, 2};
    soft_shadow_render(shape, line, 12, 12, 3, 3, 4, 4, kShadow, 0, 0);
    // The blurred plane is 14 x 14 at (12 + 3 - 5 - 2) = 8 in the images.
    const auto a = plane_values(alpha);
    // Begins as an inverted box that the first painted pixel replaces. An empty plane would pass
    // the four bounds checks below, so the strength at (15, 15) is tested as well.
    int32_t x0 = 99, y0 = 99, x1 = -1, y1 = -1;
    for (int32_t y = 0; y < 30; ++y)
        for (int32_t x = 0; x < 30; ++x)
            if (a[size_t(y)][size_t(x)]) x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    EXPECT_GE(x0, 8);
    EXPECT_GE(y0, 8);
    EXPECT_LE(x1, 21);
    EXPECT_LE(y1, 21);
    EXPECT_GT(a[15][15], 100);  // strongest in the middle of the shape
    // (9, 9) lies near the corner of the blurred plane, and column 20 below near its right edge.
    EXPECT_LT(a[9][9], a[15][15]);
    EXPECT_LT(a[15][20], a[15][15]);
    const uint32_t middle = rgb_at(image, 15, 15);
    // Red and green must stay zero, as the image was black and the shadow is pure blue.
    EXPECT_EQ(middle & 0xFFFF00, 0u);  // the shadow colour blended in by the blur
    EXPECT_GT(middle & 0xFF, 100u);
    // Far outside the images nothing is written (and nothing breaks).
    soft_shadow_render(shape, line, -200, 500, 0, 0, 4, 4, kShadow, 0, 0);
    plane_free(shape);
    plane_free(alpha);
    bitmap_free(image);
}

// ---- A whole line of the built-in font ------------------------------------------------------

class StyledLine : public FontsUp {};

// Shifts rows by (dx, dy), growing nothing: what leaves is lost.
Rows shifted(const Rows& in, int32_t dx, int32_t dy)
{
    Rows out(in.size(), std::string(in[0].size(), '.'));
    for (size_t y = 0; y < in.size(); ++y)
        for (size_t x = 0; x < in[0].size(); ++x) {
            // Signed 64-bit, as x and y are unsigned and a negative shift would otherwise wrap to
            // a huge index.
            const int64_t tx = int64_t(x) + dx, ty = int64_t(y) + dy;
            if (in[y][x] == '#' && tx >= 0 && ty >= 0 && tx < int64_t(in[0].size()) && ty < int64_t(in.size()))
                out[size_t(ty)][size_t(tx)] = '#';
        }
    return out;
}

// Paint order decides what stays visible: the border covers the shadow and the text covers both.
// The expected picture is built without the border and paste functions, from the glyph's bits, by
// shifting and merging rows.
TEST_F(StyledLine, ShadowBorderAndTextLieInOrder)
{
    // "H" of the 8 x 8 font rendered into a 1-bit line plane, then shadow (south-east 2,
    // of the bordered shape), border 1 and the text painted into an image whose origin
    // leaves room for both.
    Bitmap* plane = new_plane_for_bitmap(nullptr, 8, 9, 1, nullptr, 0);
    const FontTarget target{plane, nullptr, nullptr};
    const FontClip clip{0, 0, 8, 9};
    ASSERT_EQ(font_render_run(topaz, &target, 0, 0, u8("H"), 1, 0, 0, 0, &clip, -1), 0);
    const RunImages run{plane, nullptr, nullptr, 1};
    // 11 x 12, the 8 x 9 plane plus 3 each way. The glyph lies at (1, 1) inside it, so pasting
    // this plane one pixel up and left of the text lines the two up.
    Bitmap* border = run_border_plane_new(run, 0, 0, 8, 9, 1);
    ASSERT_NE(border, nullptr);
    const int32_t W = 13, H = 14;  // 8 + 1 + 1 + 2 + 1 wide, 9 + 1 + 1 + 2 + 1 high
    Bitmap* image = rgb_of(W, H, 0);
    Bitmap* mask = new_plane_for_bitmap(image, W, H, 1, nullptr, 0);
    // The origin of -1 does not move the pastes below: run_paste takes positions in the image
    // itself, and text passed at (1, 1) is expected at (1, 1).
    const LineImages line{image, mask, nullptr, nullptr, nullptr, -1, -1};
    const RunImages edge{border, nullptr, nullptr, 1};
    int32_t sdx = 0, sdy = 0;
    shadow_offset(SHDWSOUTHEAST, 2, &sdx, &sdy);
    const int32_t tx = 1, ty = 1;  // the text's place in the image
    run_paste(line, edge, 0, 0, tx - 1 + sdx, ty - 1 + sdy, border->width, border->height, kShadow, 2, 1);
    run_paste(line, edge, 0, 0, tx - 1, ty - 1, border->width, border->height, kBorder, 3, 1);
    run_paste(line, run, 0, 0, tx, ty, 8, 9, kText, 1, 0);

    // The expectation, from the glyph's own bits.
    Rows glyph(size_t(H), std::string(size_t(W), '.'));
    const Rows bits = mask_rows(plane);
    for (size_t y = 0; y < bits.size(); ++y)
        for (size_t x = 0; x < bits[0].size(); ++x)
            if (bits[y][x] == '#') glyph[y + ty][x + tx] = '#';
    // The nine shifts from -1 to 1 merged together are the shape with a border of size 1, the
    // glyph itself included.
    Rows dilated(glyph.size(), std::string(glyph[0].size(), '.'));
    for (int32_t dy = -1; dy <= 1; ++dy)
        for (int32_t dx = -1; dx <= 1; ++dx) {
            const Rows s = shifted(glyph, dx, dy);
            for (size_t y = 0; y < s.size(); ++y)
                for (size_t x = 0; x < s[0].size(); ++x)
                    if (s[y][x] == '#') dilated[y][x] = '#';
        }
    const Rows shadow = shifted(dilated, sdx, sdy);
    Rows expected = glyph;
    // The topmost layer wins: T before B before S, the reverse of the painting order.
    for (size_t y = 0; y < expected.size(); ++y)
        for (size_t x = 0; x < expected[0].size(); ++x)
            expected[y][x] = glyph[y][x] == '#' ? 'T' : dilated[y][x] == '#' ? 'B' : shadow[y][x] == '#' ? 'S' : '.';
    EXPECT_EQ(rgb_rows(image, {{'T', kText}, {'B', kBorder}, {'S', kShadow}, {'.', 0}}), expected);
    // The mask must hold as many pixels as the three layers cover together, so overlapping passes
    // may neither clear bits nor add stray ones.
    int set = 0;
    for (const auto& r : mask_rows(mask)) set += int(std::count(r.begin(), r.end(), '#'));
    int painted = 0;
    for (const auto& r : expected) painted += int(std::count_if(r.begin(), r.end(), [](char c) { return c != '.'; }));
    EXPECT_EQ(set, painted);
    // Guards against an empty glyph, with which both counts would agree at 0.
    EXPECT_GT(painted, 40);
    plane_free(mask);
    bitmap_free(image);
    plane_free(border);
    plane_free(plane);
}

// ---- Styled measure ------------------------------------------------------------------------

class StyledMeasure : public FontsUp {};

struct MeasureCase {
    uint32_t style;
    int32_t direction;
    int32_t d_ink_left, d_ink_right;  // against the plain measure
    // Margins around the text, negative upwards and to the left: a border of 2 gives top -2 and
    // bottom 2.
    int32_t top, bottom, left, right;
};

TEST_F(StyledMeasure, StylesWidenInkAndMargins)
{
    // The italic numbers in the table hold for these metrics: rows above the baseline lean right,
    // adding 3 on that side, and those below lean left, adding 1.
    ASSERT_EQ(topaz->baseline, 6);
    ASSERT_EQ(topaz->height, 8);
    RunExtent plain{};
    ASSERT_EQ(font_measure(topaz, u8("Hi"), 2, 0, 0, 0, &plain), 0);
    // Shadow margins appear on the sides the shadow falls to: directions go clockwise from 0,
    // straight up, to 7, up and left. In the last case the border's 2 applies all round and the
    // shadow's 4 is added at the top and left alone, giving -6, 2, -6, 2. Bold together with
    // antialiasing widens nothing.
    const MeasureCase cases[] = {
        {TEXTSTYLE_NORMAL, 3, 0, 0, 0, 0, 0, 0},
        {TEXTSTYLE_BOLD, 3, 0, 1, 0, 0, 0, 0},
        {TEXTSTYLE_BOLD | TEXTSTYLE_ANTIALIAS, 3, 0, 0, 0, 0, 0, 0},
        {TEXTSTYLE_ITALIC, 3, -1, 3, 0, 0, 0, 0},
        {TEXTSTYLE_BORDER, 3, 0, 0, -2, 2, -2, 2},
        {TEXTSTYLE_SHADOW, 0, 0, 0, -4, 0, 0, 0},
        {TEXTSTYLE_SHADOW, 1, 0, 0, -4, 0, 0, 4},
        {TEXTSTYLE_SHADOW, 2, 0, 0, 0, 0, 0, 4},
        {TEXTSTYLE_SHADOW, 3, 0, 0, 0, 4, 0, 4},
        {TEXTSTYLE_SHADOW, 4, 0, 0, 0, 4, 0, 0},
        {TEXTSTYLE_SHADOW, 5, 0, 0, 0, 4, -4, 0},
        {TEXTSTYLE_SHADOW, 6, 0, 0, 0, 0, -4, 0},
        {TEXTSTYLE_SHADOW, 7, 0, 0, -4, 0, -4, 0},
        {TEXTSTYLE_SHADOW, 9, 0, 0, 0, 4, 0, 4},  // any other direction is south-east
        {TEXTSTYLE_SHADOW | TEXTSTYLE_BORDER, 7, 0, 0, -6, 2, -6, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "style " << c.style << " direction " << c.direction);
        // A fresh state per case: border and shadow sizes keep their defaults, and the table's 2
        // for borders and 4 for shadows rest on these.
        PrintState state;
        state.font = topaz;
        state.style.style = c.style;
        state.style.shadow_direction = c.direction;
        StyledExtent e{};
        ASSERT_EQ(text_measure_styled(u8("Hi"), 2, 0, 0, &e, &state), 0);
        EXPECT_EQ(e.run.width, plain.width);
        EXPECT_EQ(e.run.height, 8);
        EXPECT_EQ(e.run.ink_left, plain.ink_left + c.d_ink_left);
        EXPECT_EQ(e.run.ink_right, plain.ink_right + c.d_ink_right);
        // Bold or slanted ink can pass the pen's advance, so the needed width is the larger of the
        // advance and the last ink column plus one.
        EXPECT_EQ(e.needed_width, std::max(plain.width, e.run.ink_right + 1));
        EXPECT_EQ(e.top, c.top);
        EXPECT_EQ(e.bottom, c.bottom);
        EXPECT_EQ(e.left, c.left);
        EXPECT_EQ(e.right, c.right);
    }
}

// The font is also measured directly with the same style, so that result already holds whatever
// its own bold adds; an extra pixel from the styled measure would make the two differ.
TEST_F(StyledMeasure, AntialiasedBoldComesFromTheFontNotFromUs)
{
    Font* sans = open(":::default_sans", 16);
    ASSERT_NE(sans, nullptr);
    PrintState state;
    state.font = sans;
    for (uint32_t style : {uint32_t(TEXTSTYLE_BOLD | TEXTSTYLE_ANTIALIAS), uint32_t(TEXTSTYLE_ANTIALIAS)}) {
        RunExtent raw{};
        ASSERT_EQ(font_measure(sans, u8("Wo"), 2, style, 0, 0, &raw), 0);
        state.style.style = style;
        StyledExtent e{};
        ASSERT_EQ(text_measure_styled(u8("Wo"), 2, 0, 0, &e, &state), 0);
        EXPECT_EQ(e.run.ink_right, raw.ink_right);
        EXPECT_EQ(e.run.height, sans->height);
    }
}

NativeFontHooks g_saved_native;
// Reports the same extent whatever the text or style: 20 wide, with ink from 0 to 19.
int fake_native_measure(Font*, const uint8_t*, size_t, uint32_t, int32_t, int, RunExtent* out)
{
    *out = RunExtent{20, 10, 0, -8, 19, 1};
    return 0;
}

TEST_F(StyledMeasure, PlatformFontsGetNoSyntheticBoldOrItalic)
{
    // The hook table is global, so it is saved here and put back before the extents are checked.
    g_saved_native = g_native_font_hooks;
    g_native_font_hooks.measure = fake_native_measure;
    // Built by hand on the stack rather than opened, so there is no handle to close.
    Font native{};
    native.type = FONT_NATIVE;
    native.height = 10;
    native.baseline = 8;
    PrintState state;
    state.font = &native;
    state.style.style = TEXTSTYLE_BOLD | TEXTSTYLE_ITALIC | TEXTSTYLE_UNDERLINED;
    StyledExtent e{};
    EXPECT_EQ(text_measure_styled(u8("ab"), 2, 0, 0, &e, &state), 0);
    g_native_font_hooks = g_saved_native;
    EXPECT_EQ(e.run.ink_left, 0);
    // Synthetic bold would have made this 20, and slanting would have moved both ends of the ink.
    EXPECT_EQ(e.run.ink_right, 19);
    EXPECT_EQ(e.needed_width, 20);
}

// South-west reaches left and down by the size 3 plus 10, hence -13 and 13.
TEST_F(StyledMeasure, TrueColourFontsShadowReachesTenFurther)
{
    // A brush font of a plain 32-bit brush draws true-colour glyphs.
    Bitmap* brush = rgb_of(4, 4, 0x808080);
    Font* font = nullptr;
    const BrushFontSource source{brush, nullptr, nullptr, nullptr, nullptr, -1, 4, 4, 32};
    const BrushFontGrid grid{4, 4, 1, 0, 0, "a", 1, 0, nullptr};
    ASSERT_EQ(brush_font_make(nullptr, -1, source, grid, &font), 0);
    ASSERT_EQ(font_depth(font), 32u);
    PrintState state;
    state.font = font;
    state.style.style = TEXTSTYLE_SHADOW;
    state.style.shadow_size = 3;
    state.style.shadow_direction = SHDWSOUTHWEST;
    StyledExtent e{};
    EXPECT_EQ(text_measure_styled(u8("a"), 1, 0, 0, &e, &state), 0);
    EXPECT_EQ(e.left, -13);
    EXPECT_EQ(e.bottom, 13);
    font_close_handle(font);
    bitmap_free(brush);
}

// ---- The border of text layers ----------------------------------------------------------

struct LayerFixture {
    // A text layer whose 3 x 2 image is already rendered; tests add the mask or the alpha plane
    // that gives its shape.
    LayerFixture()
    {
        layer.type = OBJTYPE_TEXTOUT;
        state.width = 3;
        state.height = 2;
        state.base_image = rgb_of(3, 2, kText);
    }
    // Also frees the mask or alpha plane a test has put into the state. Border results are not
    // among them, so tests free those themselves.
    ~LayerFixture()
    {
        bitmap_free(state.base_image);
        plane_free(state.base_mask);
        plane_free(state.base_alpha);
    }
    Layer layer{};
    LayerFrameState state{};
};

// What render_border_effect fills in belongs to the caller; the palette is an array, hence
// delete[].
void free_effect(BorderEffect& e)
{
    plane_free(e.alpha);
    plane_free(e.palette_image);
    delete[] e.palette;
}

// The 3 x 2 layer grows to 3 + 2 * 1 + 1 = 6 by 2 + 2 * 1 + 1 = 5. At level 255 the border becomes
// a palette image stamped with a pen: 1 in remap mode, although 9 was passed, and the passed pen
// in pen mode. At level 100 it is an alpha plane stamped with 100 instead.
TEST(BorderEffect, MaskedLayerGrowsByTwiceTheSizePlusOne)
{
    struct Case {
        const char* what;
        int32_t palettemode, pen, level;
        int expect_palette_image, stamp, pen_mode;
    } cases[] = {
        {"remap: pen 1 coloured", PALETTEMODE_REMAP, 9, 255, 1, 1, 0},
        {"pen mode", PALETTEMODE_PEN, 4, 255, 1, 4, 0},
        {"pen mode with pen 0", PALETTEMODE_PEN, 0, 255, 1, 0, 1},
        {"transparent colour", PALETTEMODE_REMAP, 9, 100, 0, 100, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LayerFixture f;
        f.layer.palettemode = c.palettemode;
        f.state.base_mask = mask_of({"#..", "..."});
        BorderEffect e{};
        ASSERT_EQ(render_border_effect(nullptr, &f.layer, &f.state, kBorder, c.pen, c.level, 1, 0, &e), 0);
        EXPECT_EQ(e.x_offset, 1);
        EXPECT_EQ(e.y_offset, 1);
        EXPECT_EQ(e.width, 6);
        EXPECT_EQ(e.height, 5);
        EXPECT_EQ(e.pen_mode, c.pen_mode);
        Bitmap* result = c.expect_palette_image ? e.palette_image : e.alpha;
        ASSERT_NE(result, nullptr);
        // Pen 0 as the border could not be told from an empty pixel of 0, so in that case pen_mode
        // is set and the background is 1.
        const int bg = c.pen_mode ? 1 : 0;
        const std::vector<int> on(3, c.stamp);
        const auto v = plane_values(result);
        // The single mask pixel at (0, 0) becomes a 3 x 3 square at the plane's origin; the
        // offsets of 1 tell how far the plane starts before the layer.
        for (size_t y = 0; y < 5; ++y)
            for (size_t x = 0; x < 6; ++x) EXPECT_EQ(v[y][x], x < 3 && y < 3 ? c.stamp : bg) << x << "," << y;
        if (c.palettemode == PALETTEMODE_REMAP && c.level == 255) {
            ASSERT_NE(e.palette, nullptr);
            // The stamped pen 1 gets its colour from this palette entry.
            EXPECT_EQ(e.palette[1], kBorder);
        }
        free_effect(e);
    }
}

TEST(BorderEffect, AlphaLayerGetsASoftBorder)
{
    LayerFixture f;
    f.state.base_alpha = plane_of({"###", "###"});
    BorderEffect e{};
    ASSERT_EQ(render_border_effect(nullptr, &f.layer, &f.state, kBorder, 1, 255, 1, 0, &e), 0);
    ASSERT_NE(e.alpha, nullptr);
    EXPECT_EQ(e.palette_image, nullptr);
    EXPECT_EQ(e.width, 6);
    EXPECT_EQ(e.height, 5);
    // Pixel (2, 1) meets three columns and two rows of the shape: 6 * 255 / 3 = 510, capped at
    // 255. (5, 4) lies in the spare column and row.
    const auto v = plane_values(e.alpha);
    EXPECT_EQ(v[1][2], 255);  // inside the dilated shape
    EXPECT_EQ(v[0][0], 85);   // a corner sees one shifted copy
    EXPECT_EQ(v[4][5], 0);
    free_effect(e);
}

TEST(BorderEffect, LayerCodeTakesItForSmallTextBorders)
{
    // Through the slot start-up fills: a text layer with a border of 2 gets the stamped
    // border (a hard square, no blur), a border of 8 the blurred one of other layers.
    const LayerBorderHooks saved = g_layer_border_hooks;
    // Fills the global hooks that layer_ensure_border goes through; the copy saved above is put
    // back at the end, so that later tests find them as before.
    run_paint_install_layer_hooks();
    for (int32_t size : {2, 8}) {
        SCOPED_TRACE(size);
        LayerFixture f;
        f.layer.border = 1;
        f.layer.bordersize = size;
        f.layer.bordercolor = kBorder;
        f.layer.palettemode = PALETTEMODE_REMAP;
        f.state.base_mask = mask_of({"#..", "..."});
        ASSERT_EQ(layer_ensure_border(nullptr, nullptr, &f.layer, &f.state, 0), 0);
        ASSERT_NE(f.state.border_alpha, nullptr);
        EXPECT_EQ(f.state.border_dx, size);
        EXPECT_EQ(f.state.border_color, int32_t(kBorder));
        const auto v = plane_values(f.state.border_alpha);
        if (size == 2) {
            // 3 + 2 * 2 + 1 = 8 by 2 + 2 * 2 + 1 = 7, and the one mask pixel becomes a 5 x 5
            // square.
            EXPECT_EQ(f.state.border_alpha->width, 8);
            EXPECT_EQ(f.state.border_alpha->height, 7);
            EXPECT_EQ(plane_rows(f.state.border_alpha),
                      (Rows{"#####...", "#####...", "#####...", "#####...", "#####...", "........", "........"}));
        } else {
            // Row 8 holds the mask pixel and column 0 is 8 pixels to its left, where a hard stamp
            // would still give 255.
            EXPECT_LT(v[size_t(size)][0], 255);  // soft at its edge
        }
        plane_free(f.state.border_alpha);
        f.state.border_alpha = nullptr;
    }
    g_layer_border_hooks = saved;
}

// A layer of type LAYER_NOOBJECT yields ERR_WRONGUSAGE, and both images stay null, so the caller
// has no plane to free after this failure.
TEST(BorderEffect, ErrorsOfTheLayerRendererComeBack)
{
    Layer layer{};
    layer.type = LAYER_NOOBJECT;
    LayerFrameState state{};
    BorderEffect e{};
    EXPECT_EQ(render_border_effect(nullptr, &layer, &state, kBorder, 1, 255, 1, 0, &e), ERR_WRONGUSAGE);
    EXPECT_EQ(e.alpha, nullptr);
    EXPECT_EQ(e.palette_image, nullptr);
}

}  // namespace
