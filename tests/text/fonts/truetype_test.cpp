// The built-in TrueType engine through the font manager: the Vera faces, sizing in
// pixels, sharing by key, character maps, the glyph cache, kerning, scaling, overlapping
// anti-aliased glyphs, and a golden picture of rendered runs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "codecs/png.h"
#include "core/memory.h"
#include "files/vfs_stream.h"
#include "graphics/bitmap.h"
#include "graphics/image_file.h"
#include "runtime/handler_helpers.h"
#include "tests/graphics/common/pixel_access.h"
#include "tests/text/fonts/fonts_fixture.h"
#include "text/truetype.h"

namespace {

using pixel_access::byte_at;

// An 8-bit drawing surface with the whole plane as its clip. It owns the bitmap and frees it in
// the destructor, so a Plane must not be copied.
struct Plane {
    Bitmap* bitmap;
    int32_t width, height;
    Plane(int32_t w, int32_t h) : bitmap(plane_new(w, h, 1, nullptr, 0)), width(w), height(h) {}
    ~Plane() { plane_free(bitmap); }
    // The length comes from strlen, so a text cannot contain a zero byte. The default pen of -1
    // stands for no particular pen value, and a failing run shows only in the returned code.
    int render(Font* f, int32_t x, int32_t y, const char* text, uint32_t style, int32_t spacing = 0, int32_t pen = -1,
               int encoding = TEXT_ENCODING_ISO8859_1)
    {
        const FontTarget target{bitmap, nullptr, nullptr};
        const FontClip clip{0, 0, width, height};
        return font_render_run(f, &target, x, y, u8(text), std::strlen(text), style, spacing, encoding, &clip, pen);
    }
    // Copies the pixels row by row without padding, so pixel (x, y) is at y * width + x. The tests
    // index by this rule, and the PNG job relies on it for its bytes per row.
    std::vector<uint8_t> bytes() const
    {
        std::vector<uint8_t> out;
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) out.push_back(byte_at(bitmap, x, y));
        return out;
    }
};

TEST_F(Fonts, DefaultSansAtTwentyPixelsFitsEveryGlyphIntoTwentyRows)
{
    Font* f = open(":::default_sans", 20);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->type, FONT_TRUETYPE);
    EXPECT_EQ(f->height, 20);
    EXPECT_GT(f->baseline, 10);
    EXPECT_LT(f->baseline, 20);
    EXPECT_STREQ(f->name, "Bitstream Vera Sans");
    EXPECT_STREQ(f->format_name, "TrueType");
    EXPECT_EQ(f->engine, nullptr);
    EXPECT_EQ(font_attribute_type(f), FONTTYPE_VECTOR);
    EXPECT_EQ(font_attribute_engine(f), FONTENGINE_INBUILT);
    EXPECT_EQ(font_depth(f), 8u);
    // Runs over the single-byte codes above the blank. The cast to char may turn codes from 128 on
    // negative, but u8() reads the same byte back as unsigned.
    for (int code = 33; code <= 255; ++code) {
        Plane p(60, 60);
        const char text[2] = {static_cast<char>(code), 0};
        // Drawing at (20, 20) in a 60 x 60 plane leaves 20 rows free above and below the cell, so
        // ink that leaves rows 20 to 39 is still on the plane and gets noticed. A pixel in row 45
        // is reported as row 25 of the glyph.
        ASSERT_EQ(p.render(f, 20, 20, text, TEXTSTYLE_ANTIALIAS), 0);
        const std::vector<uint8_t> px = p.bytes();
        for (int32_t y = 0; y < 60; ++y)
            for (int32_t x = 0; x < 60; ++x)
                if (px[static_cast<size_t>(y * 60 + x)] && (y < 20 || y >= 40))
                    ADD_FAILURE() << "glyph " << code << " has ink in row " << y - 20;
    }
}

TEST_F(Fonts, EachBuiltInFaceOpensByItsSpecialName)
{
    struct Case {
        const char* special;
        const char* name;
    } cases[] = {
        {":::default_truetype", "Bitstream Vera Sans"},
        {":::default_serif", "Bitstream Vera Serif"},
        {":::default_mono", "Bitstream Vera Sans Mono"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.special);
        Font* f = open(c.special, 16);
        ASSERT_NE(f, nullptr);
        EXPECT_STREQ(f->name, c.name);
        // The family name opens the same face; the list keeps both spellings' key.
        EXPECT_EQ(open(c.name, 16), f);
    }
    Font* mono = open(":::default_mono", 16);
    RunExtent a{}, b{};
    font_measure(mono, u8("iiii"), 4, TEXTSTYLE_ANTIALIAS, 0, 0, &a);
    font_measure(mono, u8("WWWW"), 4, TEXTSTYLE_ANTIALIAS, 0, 0, &b);
    // In a fixed-width face the narrow i and the wide W advance equally, so this also proves that
    // the special name did not open one of the proportional faces.
    EXPECT_EQ(a.width, b.width);
}

TEST_F(Fonts, EqualKeysShareOneFontAndEveryKeyPartCounts)
{
    Font* f = open(":::default_sans", 18);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(open(":::default_sans", 18), f);
    // The family name is compared without regard to case and leads to the entry that was opened by
    // its special name.
    EXPECT_EQ(open("bitstream vera sans", 18), f);
    EXPECT_NE(open(":::default_sans", 19), f);
    EXPECT_NE(open(":::default_sans", 18, nullptr, 1), f);  // cache flag
    // Tags are part of the key: the same list finds the tagged font again, but a font opened
    // without tags is never handed out for it.
    UserTagList tag{nullptr, const_cast<char*>("quality"), nullptr, 2, 8};
    Font* tagged = open(":::default_sans", 18, nullptr, 0, 0, &tag);
    EXPECT_NE(tagged, f);
    EXPECT_EQ(open(":::default_sans", 18, nullptr, 0, 0, &tag), tagged);
    Font* other = nullptr;
    ASSERT_EQ(font_open(":::default_sans", 18, 0, 0, 0, 0, nullptr, "someadapter", nullptr, &other), 0);
    EXPECT_NE(other, f);
    // Reopening resets the scale.
    font_set_scale(f, 2.0, 2.0);
    EXPECT_EQ(f->height, 36);
    // The font object is shared, so the reset reaches every holder of the pointer: f itself is
    // back at its unscaled height after this open.
    EXPECT_EQ(open(":::default_sans", 18), f);
    EXPECT_EQ(f->scale_x, 1.0);
    EXPECT_EQ(f->height, 18);
}

// The size is the height of a whole line, which in this face is more than one em. A height of 1
// would leave less than one pixel per em, so the engine has to keep its pixel size at 1 or above
// while the font still reports the requested height.
TEST_F(Fonts, TinyPixelSizesStillOpen)
{
    for (int32_t size : {1, 2, 3}) {
        SCOPED_TRACE(size);
        int rc = 0;
        Font* f = open(":::default_sans", size, &rc);
        ASSERT_NE(f, nullptr) << rc;
        EXPECT_EQ(f->height, size);
        // The cast holds only because the built-in engine opened this font; engine_data is read as
        // a TrueTypeFace for no other kind here.
        EXPECT_GE(static_cast<TrueTypeFace*>(f->engine_data)->pixel_size, 1);
        RunExtent e{};
        EXPECT_EQ(font_measure(f, u8("Hi"), 2, TEXTSTYLE_ANTIALIAS, 0, 0, &e), 0);
    }
}

// Asking for a map the face lacks fails the open instead of falling back to another map.
TEST_F(Fonts, CharacterMapsMustBeInTheFace)
{
    int rc = 0;
    EXPECT_EQ(open(":::default_serif", 12, &rc, 0, CHARMAP_BIG5), nullptr);
    EXPECT_EQ(rc, ERR_OPENFONT);
    EXPECT_EQ(open(":::default_serif", 12, &rc, 0, CHARMAP_ADOBECUSTOM), nullptr);
    Font* f = open(":::default_serif", 12, &rc, 0, CHARMAP_UNICODE);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->charmap, CHARMAP_UNICODE);
    ASSERT_GT(f->face_charmap_count, 0);
    bool unicode = false;
    for (int i = 0; i < f->face_charmap_count; ++i) unicode |= f->face_charmaps[i] == CHARMAP_UNICODE;
    EXPECT_TRUE(unicode);
}

// "Hello" has four different letters, so its repeated l is counted once. Anti-aliased and plain
// glyphs are counted apart, and bold or italic glyphs are not kept at all. In the UTF-8 row only
// code E9 lies within Latin-1, so the count is 1.
TEST_F(Fonts, GlyphCacheHoldsOnlyPlainLatin1Glyphs)
{
    struct Case {
        const char* text;
        uint32_t style;
        int encoding;
        int aa, mono;
    } cases[] = {
        {"Hello", TEXTSTYLE_ANTIALIAS, TEXT_ENCODING_ISO8859_1, 4, 0},
        {"Hello", TEXTSTYLE_NORMAL, TEXT_ENCODING_ISO8859_1, 0, 4},
        {"Hello", TEXTSTYLE_ANTIALIAS | TEXTSTYLE_BOLD, TEXT_ENCODING_ISO8859_1, 0, 0},
        {"Hello", TEXTSTYLE_ITALIC, TEXT_ENCODING_ISO8859_1, 0, 0},
        {"\xC3\xA9\xE2\x82\xAC", TEXTSTYLE_ANTIALIAS, TEXT_ENCODING_UTF8, 1, 0},  // é cached, € not
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The cache flag is part of the key, so the two rounds work on two different fonts.
        for (int cache : {1, 0}) {
            Font* f = open(":::default_sans", 14, nullptr, cache);
            ASSERT_NE(f, nullptr);
            // The same two fonts come back in every row of the table. Without emptying their
            // caches the second row would still count the four anti-aliased glyphs of the first.
            font_free_glyph_cache(nullptr);
            Plane p(100, 20);
            ASSERT_EQ(p.render(f, 0, 0, c.text, c.style, 0, -1, c.encoding), 0);
            int aa = 0, mono = 0;
            ttf_cache_counts(f, &aa, &mono);
            EXPECT_EQ(aa, cache ? c.aa : 0);
            EXPECT_EQ(mono, cache ? c.mono : 0);
        }
    }
    // A cached glyph draws what a fresh one draws.
    Font* cached = open(":::default_sans", 14, nullptr, 1);
    Font* fresh = open(":::default_sans", 14, nullptr, 0);
    Plane first(100, 20), second(100, 20), third(100, 20);
    first.render(cached, 0, 0, "Hello", TEXTSTYLE_ANTIALIAS);
    second.render(cached, 0, 0, "Hello", TEXTSTYLE_ANTIALIAS);
    third.render(fresh, 0, 0, "Hello", TEXTSTYLE_ANTIALIAS);
    EXPECT_EQ(first.bytes(), second.bytes());
    EXPECT_EQ(first.bytes(), third.bytes());
}

TEST_F(Fonts, KerningPullsPairsTogether)
{
    Font* f = open(":::default_sans", 40);
    ASSERT_NE(f, nullptr);
    // Kerning is defined for exactly two characters. One or three give 0 even if a kerned pair is
    // among them, and so does the default bitmap font.
    const int kern = font_kerning(f, u8("AV"), 2, 0, 0);
    EXPECT_LT(kern, 0);
    EXPECT_EQ(font_kerning(f, u8("A"), 1, 0, 0), 0);
    EXPECT_EQ(font_kerning(f, u8("AVA"), 3, 0, 0), 0);
    EXPECT_EQ(font_kerning(topaz, u8("AV"), 2, 0, 0), 0);
    RunExtent a{}, v{}, av{};
    font_measure(f, u8("A"), 1, TEXTSTYLE_ANTIALIAS, 0, 0, &a);
    font_measure(f, u8("V"), 1, TEXTSTYLE_ANTIALIAS, 0, 0, &v);
    font_measure(f, u8("AV"), 2, TEXTSTYLE_ANTIALIAS, 0, 0, &av);
    // Measuring applies the kerning too: the pair takes less room than its two characters measured
    // one by one.
    EXPECT_LT(av.width, a.width + v.width);
}

// The steps between characters a font remembers follow its scale and style: a font that
// measured other states first measures what a font meeting each state first measures.
TEST_F(Fonts, RememberedStepsFollowScaleAndStyle)
{
    // The different cache flags serve to get two separate font objects of the same face and size;
    // with equal keys both names would refer to one font and the comparison would prove nothing.
    Font* warm = open(":::default_sans", 30, nullptr, 1);
    Font* cold = open(":::default_sans", 30, nullptr, 0);
    ASSERT_NE(warm, nullptr);
    ASSERT_NE(cold, nullptr);
    ASSERT_NE(warm, cold);
    struct State {
        double scale;
        uint32_t style;
    };
    // Each state differs from the first in scale or style, and the plain scale returns after 1.5,
    // so a step kept from an earlier state would give a wrong width.
    const State states[] = {{1.0, TEXTSTYLE_ANTIALIAS}, {1.0, TEXTSTYLE_ANTIALIAS | TEXTSTYLE_BOLD},
                            {1.5, TEXTSTYLE_ANTIALIAS}, {1.0, TEXTSTYLE_NORMAL},
                            {1.0, TEXTSTYLE_ANTIALIAS | TEXTSTYLE_ITALIC}};
    // Sets the scale, measures, and puts the scale back to 1.0, so each call leaves the font as it
    // found it. It has to use EXPECT_EQ, because the ASSERT macros return without a value and
    // cannot stand in a function that returns one.
    auto width = [](Font* f, const State& s) {
        font_set_scale(f, s.scale, s.scale);
        RunExtent e{};
        EXPECT_EQ(font_measure(f, u8("AVAWAT To"), 9, s.style, 0, 0, &e), 0);
        font_set_scale(f, 1.0, 1.0);
        return e.width;
    };
    std::vector<int32_t> first;
    for (const State& s : states) first.push_back(width(warm, s));
    // The cold font meets the states the other way round.
    for (size_t i = std::size(states); i-- > 0;) {
        SCOPED_TRACE(i);
        EXPECT_EQ(width(cold, states[i]), first[i]);
        // By now the warm font has seen every state, so this checks that going back to an earlier
        // one gives its old width again.
        EXPECT_EQ(width(warm, states[i]), first[i]);
    }
    EXPECT_GT(first[1], first[0]);  // bold steps are wider
    EXPECT_GT(first[2], first[0]);
}

TEST_F(Fonts, MeasureCountsTheBlankInTheWidthButNotInTheInk)
{
    Font* f = open(":::default_sans", 20);
    RunExtent x{}, xb{}, bx{};
    font_measure(f, u8("x"), 1, TEXTSTYLE_ANTIALIAS, 0, 0, &x);
    font_measure(f, u8("x "), 2, TEXTSTYLE_ANTIALIAS, 0, 0, &xb);
    font_measure(f, u8(" x"), 2, TEXTSTYLE_ANTIALIAS, 0, 0, &bx);
    EXPECT_GT(xb.width, x.width);
    // A trailing blank moves the pen but leaves no ink, so the right edge stays where x ends. A
    // leading blank instead shifts the left edge of the ink.
    EXPECT_EQ(xb.ink_right, x.ink_right);
    EXPECT_EQ(xb.ink_left, x.ink_left);
    EXPECT_GT(bx.ink_left, x.ink_left);
    EXPECT_EQ(x.height, 20);
    // Vertical ink is relative to the baseline, so what stands above it is negative.
    EXPECT_LT(x.ink_top, 0);
}

TEST_F(Fonts, ScalingChangesTrueTypeFontsOnly)
{
    Font* f = open(":::default_sans", 20);
    RunExtent before{}, after{};
    font_measure(f, u8("Hello"), 5, TEXTSTYLE_ANTIALIAS, 0, 0, &before);
    font_set_scale(f, 1.5, 2.0);
    EXPECT_EQ(f->height, 40);
    font_measure(f, u8("Hello"), 5, TEXTSTYLE_ANTIALIAS, 0, 0, &after);
    // Extents are whole pixels, so rounding before and after scaling need not agree; the tolerance
    // of 3 covers that over the run. Width follows the horizontal factor of 1.5 and ink height the
    // vertical factor of 2.
    EXPECT_NEAR(after.width, before.width * 1.5, 3);
    EXPECT_NEAR(after.ink_bottom - after.ink_top, (before.ink_bottom - before.ink_top) * 2, 3);
    font_set_scale(topaz, 2.0, 2.0);
    EXPECT_EQ(topaz->height, 8);
    EXPECT_EQ(topaz->scale_x, 1.0);
}

TEST_F(Fonts, OverlappingAntialiasedGlyphsCombine)
{
    Font* f = open(":::default_sans", 30);
    ASSERT_NE(f, nullptr);
    const int32_t spacing = -6;
    RunExtent o{};
    // Measured with the tight spacing, so the width is the distance at which the second o of "oo"
    // starts. Drawing the single o there puts it exactly where the run does.
    font_measure(f, u8("o"), 1, TEXTSTYLE_ANTIALIAS, spacing, 0, &o);
    Plane first(80, 30), second(80, 30), both(80, 30);
    first.render(f, 0, 0, "o", TEXTSTYLE_ANTIALIAS);
    second.render(f, o.width, 0, "o", TEXTSTYLE_ANTIALIAS);
    both.render(f, 0, 0, "oo", TEXTSTYLE_ANTIALIAS, spacing);
    const auto a = first.bytes(), b = second.bytes(), ab = both.bytes();
    int overlapping = 0;
    for (size_t i = 0; i < ab.size(); ++i) {
        // The later glyph covers the earlier one, which fills part of what coverage is left. With
        // a = 100 and b = 200 this is 200 + 100 * 55 / 255 = 221, rounded down. The order of
        // division matters, because the comparison is exact.
        const int want = b[i] ? b[i] + a[i] * (255 - b[i]) / 255 : a[i];
        EXPECT_EQ(ab[i], want) << i;
        overlapping += a[i] && b[i];
    }
    // Without any shared pixel the loop above would pass without having tested the combining, so
    // some overlap is required.
    EXPECT_GT(overlapping, 0);
}

TEST_F(Fonts, RunsFarOutsideTheTargetDrawNothing)
{
    Font* sans = open(":::default_sans", 20);
    // At the ends of the 32-bit range, adding a glyph's offset to the position no longer fits into
    // 32 bits. The last position is an ordinary one: 20 rows starting at -30 end above the plane.
    const int32_t positions[][2] = {{INT32_MIN, 0}, {INT32_MAX, 0}, {0, INT32_MIN}, {0, INT32_MAX}, {-30, -30}};
    for (Font* f : {topaz, sans})
        for (const auto& at : positions) {
            SCOPED_TRACE(testing::Message() << f->name << " at " << at[0] << "," << at[1]);
            Plane p(40, 20);
            ASSERT_EQ(p.render(f, at[0], at[1], "Wide", TEXTSTYLE_ANTIALIAS), 0);
            for (uint8_t v : p.bytes()) ASSERT_EQ(v, 0);
        }
}

// ---- The golden picture ---------------------------------------------------------------

std::vector<uint8_t> read_golden(const std::string& path, int* w, int* h)
{
    // An empty result means failure. If the file cannot be opened, w and h keep the caller's
    // zeros, and the size check there fails before any pixel is compared.
    std::vector<uint8_t> out;
    VfsStream* s = vfs_open(path.c_str(), VFS_READ);
    if (!s) return out;
    int32_t depth = 0, key = -1, alpha = 0;
    void* pixels = nullptr;
    uint32_t* palette = nullptr;
    int error = 0;
    png_read(s, IMGLOAD_INDEXED, w, h, &depth, &pixels, &palette, &key, &alpha, &error);
    vfs_close(s);
    if (error || !pixels) return out;
    // Indexed pixels take one byte each without padding between rows. They are copied before the
    // decoder's buffers are released with sys_free.
    out.assign(static_cast<uint8_t*>(pixels), static_cast<uint8_t*>(pixels) + size_t(*w) * size_t(*h));
    sys_free(pixels);
    sys_free(palette);
    return out;
}

TEST_F(Fonts, RenderedRunsMatchTheGoldenPicture)
{
    // The rows leave room for all six runs: the last one starts at row 110 and is 20 pixels high,
    // so it ends at row 129.
    Plane p(360, 132);
    Font* sans = open(":::default_sans", 24);
    Font* serif = open(":::default_serif", 20);
    Font* mono = open(":::default_mono", 16);
    ASSERT_TRUE(sans && serif && mono);
    // The two final bytes bring in the last Latin-1 glyph and the fallback glyph of the strip.
    ASSERT_EQ(p.render(topaz, 4, 4, "topaz 8x8: The quick brown fox \xFF\x01", 0), 0);
    ASSERT_EQ(p.render(sans, 4, 16, "Vera Sans 24 AVAWAY \xC3\xA9\xE2\x82\xAC", TEXTSTYLE_ANTIALIAS, 0, -1,
                       TEXT_ENCODING_UTF8),
              0);
    ASSERT_EQ(p.render(serif, 4, 44, "Serif bold italic", TEXTSTYLE_ANTIALIAS | TEXTSTYLE_BOLD | TEXTSTYLE_ITALIC), 0);
    ASSERT_EQ(p.render(mono, 4, 68, "mono, no anti-aliasing", TEXTSTYLE_NORMAL), 0);
    ASSERT_EQ(p.render(sans, 4, 88, "tight -3 spacing", TEXTSTYLE_ANTIALIAS, -3), 0);
    // The only run with a pen value of its own, so the picture also covers drawing at a level
    // other than the default.
    ASSERT_EQ(p.render(serif, 4, 110, "pen level 128", TEXTSTYLE_ANTIALIAS, 0, 128), 0);
    const std::vector<uint8_t> got = p.bytes();

    const std::string golden = std::string(GX_TEXT_FONTS_DIR) + "/golden/runs.png";
    // With the variable set, the picture is rewritten from the current output and then compared
    // like any other. That run passes whatever was drawn, as long as the PNG survives writing and
    // reading, so a new picture has to be looked at before it is kept.
    if (std::getenv("GX_REGENERATE_GOLDEN")) {
        uint32_t palette[256];
        image_grey_palette(palette, 256);
        PngWriteJob job{};
        job.path = golden.c_str();
        // The job only points to the pixels, the path and the palette, so all three must stay
        // alive until png_write returns.
        job.index_pixels = got.data();
        job.index_bytes_per_row = p.width;
        job.palette = palette;
        job.transparent_pen = -1;
        job.width = p.width;
        job.height = p.height;
        job.depth = 8;
        png_write(&job);
        ASSERT_EQ(job.result, 0);
    }
    int w = 0, h = 0;
    const std::vector<uint8_t> want = read_golden(golden, &w, &h);
    // The sizes must be settled first: the loop below indexes want by the size of got and would
    // read past its end if the picture were smaller.
    ASSERT_EQ(w, p.width);
    ASSERT_EQ(h, p.height);
    // Differing pixels are counted, so a changed picture gives one failure with a number instead
    // of one for every pixel.
    int differing = 0;
    for (size_t i = 0; i < got.size(); ++i) differing += got[i] != want[i];
    EXPECT_EQ(differing, 0);
}

}  // namespace

namespace {

std::vector<uint8_t> vera_sans_bytes()
{
    std::vector<uint8_t> out;
    VfsStream* s = vfs_open("/usr/share/fonts/truetype/ttf-bitstream-vera/Vera.ttf", VFS_READ);
    if (!s) return out;
    out.resize(static_cast<size_t>(vfs_size(s)));
    // The buffer is first sized for the whole file and then cut to the number of bytes really
    // read, so a short read leaves no zero bytes at the end. An unreadable file gives an empty
    // vector, which the test refuses.
    out.resize(vfs_read(s, out.data(), out.size()));
    vfs_close(s);
    return out;
}

TEST_F(Fonts, LinkedTrueTypeFontOpensBehindItsHeader)
{
    ScratchDir dir;
    const std::vector<uint8_t> face = vera_sans_bytes();
    ASSERT_FALSE(face.empty());
    // Ten bytes of something else, the flags word (2: a font file, 4: a skipped block of
    // three bytes follows), the block, then the face.
    const uint8_t header[] = {0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0,
                              0,    0,    6,    0,    0,    0,    3,    'a',  'b',  'c'};
    std::vector<uint8_t> container(std::begin(header), std::end(header));
    container.insert(container.end(), face.begin(), face.end());
    const std::string path = dir.file("applet.bin");
    font_files::write(path, container);
    // The name holds the offset, the length, a file name after the star and the path after the
    // question mark. The window starts at byte 10, right at the flags word, and runs to the end of
    // the container, hence the size minus 10.
    const std::string name = ":::chunk10:" + std::to_string(container.size() - 10) + "*Vera.ttf?" + path;

    Font* f = nullptr;
    // The 1 before the engine name marks the font as linked, which makes the loader read the flags
    // word and skip the block before it looks for the face.
    ASSERT_EQ(font_open(name.c_str(), 20, 0, 0, 0, 1, "inbuilt", nullptr, nullptr, &f), 0);
    EXPECT_EQ(f->type, FONT_TRUETYPE);
    EXPECT_STREQ(f->name, "Bitstream Vera Sans");
    EXPECT_EQ(f->height, 20);
    // Not marked as linked, the window is read from its first byte, which is no face.
    EXPECT_EQ(font_open(name.c_str(), 20, 0, 0, 0, 0, "inbuilt", nullptr, nullptr, &f), ERR_OPENFONT);

    // The first case fails because the file does not exist. The second opens a window on the last
    // two bytes of the container, too short for the four-byte flags word, so reading fails
    // instead. The two have different error codes.
    struct Case {
        std::string name;
        int rc;
    } cases[] = {
        {":::chunk10:100*Vera.ttf?" + dir.file("missing.bin"), ERR_READFILE},
        {":::chunk" + std::to_string(container.size() - 2) + ":2*Vera.ttf?" + path, ERR_READ},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(font_open(c.name.c_str(), 20, 0, 0, 0, 1, "inbuilt", nullptr, nullptr, &f), c.rc);
    }
}

TEST_F(Fonts, SizesInPointsUseTheFaceLineHeight)
{
    Font* f = open(":::default_sans", 12, nullptr, 0, 0, nullptr, 1);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->use_points, 1u);
    // Vera Sans: line height 1.164 em, ascender 0.928 em at 12 pixels per em (72 dpi).
    EXPECT_EQ(f->height, 14);
    EXPECT_EQ(f->baseline, 11);
    // The unit belongs to the key as well: 12 points and 12 pixels are two fonts.
    EXPECT_NE(open(":::default_sans", 12), f);
}

}  // namespace
