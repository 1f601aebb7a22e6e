/*
 * Opens TrueType and OpenType faces through FreeType 2 and draws and measures runs of text with
 * them. ttf_open finds the bytes (built-in table, named file or font folder), sizes the face,
 * selects a charmap and hangs a TrueTypeFace on the font as engine_data, which the other calls
 * take back from there. ttf_render and ttf_measure walk a run the same way: character code to
 * glyph index, glyph from the cache or rendered, then a pixel step to the next origin. The cache
 * tables and the step memo belong to the face, and a change of scale empties them. All faces hang
 * on one shared FreeType library, so they have to be closed before ttf_library_free.
 */
#include "text/truetype.h"

#include FT_FONT_FORMATS_H
#include FT_OUTLINE_H
#include FT_SYNTHESIS_H

#include <algorithm>
#include <atomic>
#include <climits>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string_view>
#include <utility>

#include "base/error_codes.h"
#include "core/util.h"
#include "files/vfs_stream.h"
#include "platform/os.h"
#include "plugins/font_data.h"
#include "runtime/chunk_name.h"
#include "text/font_manager.h"
#include "text/glyph_canvas.h"

namespace {

// Made on first use (the first font opened or shape drawn), so that a run without either
// never loads FreeType; any thread may be the first.
std::atomic<FT_Library> g_library{nullptr};
// Serialises making and freeing the library; plain reads of g_library go through the atomic
// without it.
std::mutex g_library_lock;

// The size is held by pointer, so it is read when a face is opened and not while this table is
// being initialised.
struct BuiltinFace {
    const char* family;
    const uint8_t* data;
    const uint32_t* size;
};

const BuiltinFace kBuiltinFaces[] = {
    {"Bitstream Vera Sans", g_font_vera_sans, &g_font_vera_sans_size},
    {"Bitstream Vera Serif", g_font_vera_serif, &g_font_vera_serif_size},
    {"Bitstream Vera Sans Mono", g_font_vera_sans_mono, &g_font_vera_sans_mono_size},
};

// Pairs a charmap constant with its FreeType encoding. select_charmap reads the table in both
// directions and stores the constant in a uint8_t, so a new constant must fit into 8 bits.
struct CharmapRow {
    uint32_t constant;
    FT_Encoding encoding;
};

const CharmapRow kCharmaps[] = {
    {CHARMAP_MSSYMBOL, FT_ENCODING_MS_SYMBOL},
    {CHARMAP_UNICODE, FT_ENCODING_UNICODE},
    {CHARMAP_SJIS, FT_ENCODING_SJIS},
    {CHARMAP_BIG5, FT_ENCODING_BIG5},
    {CHARMAP_WANSUNG, FT_ENCODING_WANSUNG},
    {CHARMAP_JOHAB, FT_ENCODING_JOHAB},
    {CHARMAP_ADOBESTANDARD, FT_ENCODING_ADOBE_STANDARD},
    {CHARMAP_ADOBEEXPERT, FT_ENCODING_ADOBE_EXPERT},
    {CHARMAP_ADOBELATIN1, FT_ENCODING_ADOBE_LATIN_1},
    {CHARMAP_OLDLATIN2, FT_ENCODING_OLD_LATIN_2},
    {CHARMAP_APPLEROMAN, FT_ENCODING_APPLE_ROMAN},
};

// Decides whether the style is left out of the font's display name. The hook, when set, has the
// final word; otherwise a missing or empty style counts as regular too.
bool style_is_regular(const char* style)
{
    if (g_font_folder_hooks.style_is_regular) return g_font_folder_hooks.style_is_regular(style) != 0;
    return !style || !*style || ascii_casecmp(style, "Regular") == 0 || ascii_casecmp(style, "Normal") == 0 ||
           ascii_casecmp(style, "Book") == 0 || ascii_casecmp(style, "Roman") == 0;
}

// FreeType's read callback. Positions are relative to the face's own bytes, so `start` is added to
// reach the place in the file.
unsigned long stream_read(FT_Stream stream, unsigned long position, unsigned char* buffer, unsigned long count)
{
    auto* t = static_cast<TrueTypeFace*>(stream->descriptor.pointer);
    // FreeType calls with a count of 0 just to seek and then takes a nonzero result as the error;
    // with a real count, 0 bytes read is the failure.
    if (vfs_seek(t->file, t->start + static_cast<int64_t>(position), VFS_SEEK_SET) < 0) return count ? 0 : 1;
    if (count == 0) return 0;
    return static_cast<unsigned long>(vfs_read(t->file, buffer, count));
}

// Frees the rows of steps but keeps index_plus_one: glyph indexes depend on the charmap and not on
// the scale.
void clear_steps(TtfStepMemo& m)
{
    for (auto& row : m.steps) row.reset();
}

// Releases the cached glyphs and resets their entries, so a second call finds nothing to free. The
// steps go too, as they were taken from the same glyph metrics.
void clear_cache(TrueTypeFace* t)
{
    for (auto* table : {t->aa_cache, t->mono_cache})
        for (int i = 0; i < 256; ++i) {
            if (table[i].glyph) FT_Done_Glyph(reinterpret_cast<FT_Glyph>(table[i].glyph));
            table[i] = TtfCachedGlyph{};
        }
    clear_steps(t->steps);
}

// The glyph index of a character code (remembered for the codes 0 to 255).
FT_UInt char_index(TrueTypeFace* t, uint32_t code)
{
    if (code >= 256) return FT_Get_Char_Index(t->face, code);
    // Stored plus one, so that 0 can mean "not yet asked" while index 0, a character the font
    // lacks, is remembered as 1. The memo is never reset, which holds because the charmap is
    // selected in ttf_open before the first lookup.
    uint32_t& memo = t->steps.index_plus_one[code];
    if (!memo) memo = FT_Get_Char_Index(t->face, code) + 1;
    return memo - 1;
}

// The baseline that centres the tallest capitals and descenders in a line of `size`.
int32_t baseline_for_size(FT_Face face, int32_t size)
{
    // A, A with grave, A with diaeresis and q: the accented capitals give the height, the q the
    // depth.
    static const FT_ULong probes[] = {'A', 0xC0, 0xC4, 'q'};
    bool any = false;
    int32_t c = 0, b = 0;
    for (FT_ULong code : probes) {
        const FT_UInt index = FT_Get_Char_Index(face, code);
        // Characters the font lacks are skipped, since index 0 would measure the missing-glyph
        // shape instead.
        if (!index || FT_Load_Glyph(face, index, FT_LOAD_NO_AUTOHINT | FT_LOAD_RENDER)) continue;
        const FT_GlyphSlot s = face->glyph;
        c = any ? std::max(c, s->bitmap_top) : s->bitmap_top;
        b = any ? std::max<int32_t>(b, static_cast<int32_t>(s->bitmap.rows) - s->bitmap_top)
                : static_cast<int32_t>(s->bitmap.rows) - s->bitmap_top;
        any = true;
    }
    // Splits the spare room evenly above and below. With size 20, c = 14 and b = 4 the result is
    // 31 / 2 = 15: one pixel free above the capitals and one below the q. With no probe rendered,
    // three quarters of the size stand in.
    return any ? (size + c - b + 1) / 2 : size * 3 / 4;
}

// A fetched glyph; `owned` must be released when it did not come from the cache.
struct Glyph {
    FT_BitmapGlyph glyph = nullptr;
    int64_t advance = 0;  // 26.6
    bool owned = false;
    Glyph() = default;
    Glyph(const Glyph&) = delete;
    Glyph& operator=(const Glyph&) = delete;
    ~Glyph()
    {
        if (owned && glyph) FT_Done_Glyph(reinterpret_cast<FT_Glyph>(glyph));
    }
};

// Fetches the rendered glyph from the cache or makes it, and sets `owned` when the caller's Glyph
// has to release it. On false, `out` stays empty. An index of 0 is not refused: it loads the
// font's missing-glyph shape.
bool get_glyph(TrueTypeFace* t, uint32_t code, FT_UInt index, uint32_t style, Glyph& out)
{
    const bool aa = (style & TEXTSTYLE_ANTIALIAS) != 0;
    // The tables are keyed by code alone, so a bold or italic glyph stored here would come back
    // for plain text.
    const bool cacheable = t->cache && !(style & (TEXTSTYLE_BOLD | TEXTSTYLE_ITALIC)) && code < 256;
    TtfCachedGlyph* slot_cache = cacheable ? &(aa ? t->aa_cache : t->mono_cache)[code] : nullptr;
    if (slot_cache && slot_cache->glyph) {
        out.glyph = slot_cache->glyph;
        out.advance = slot_cache->advance;
        return true;
    }
    FT_Face face = t->face;
    if (FT_Load_Glyph(face, index, FT_LOAD_NO_AUTOHINT)) return false;
    FT_GlyphSlot slot = face->glyph;
    // Bold and italic change the outline, so they have to come before the rendering below.
    if (style & TEXTSTYLE_BOLD) FT_GlyphSlot_Embolden(slot);
    if ((style & TEXTSTYLE_ITALIC) && slot->format == FT_GLYPH_FORMAT_OUTLINE) {
        // A 16.16 shear of 0x6000 / 0x10000 = 0.375: a point 16 pixels above the baseline moves 6
        // pixels to the right. Bitmap glyphs have no outline to shear and stay upright.
        FT_Matrix shear{0x10000, 0x6000, 0, 0x10000};
        FT_Outline_Transform(&slot->outline, &shear);
    }
    // Strikes embedded in the font arrive as bitmaps already and keep their own pixel mode,
    // whatever `aa` asks for.
    if (slot->format != FT_GLYPH_FORMAT_BITMAP &&
        FT_Render_Glyph(slot, aa ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO))
        return false;
    // Taken out of the slot, because the next FT_Load_Glyph on this face overwrites it.
    FT_Glyph glyph = nullptr;
    if (FT_Get_Glyph(slot, &glyph) || glyph->format != FT_GLYPH_FORMAT_BITMAP) {
        if (glyph) FT_Done_Glyph(glyph);
        return false;
    }
    out.glyph = reinterpret_cast<FT_BitmapGlyph>(glyph);
    // The untransformed advance: the font's scale is applied once, by the caller.
    out.advance = slot->metrics.horiAdvance;
    // A cached glyph belongs to the table until clear_cache; otherwise it belongs to `out`.
    if (slot_cache) {
        slot_cache->glyph = out.glyph;
        slot_cache->advance = out.advance;
    } else {
        out.owned = true;
    }
    return true;
}

// Pixels between this character's origin and the next one's, kerning included.
int32_t advance_pixels(const Font* font, const TrueTypeFace* t, int64_t advance, FT_UInt index, FT_UInt next)
{
    FT_Face face = t->face;
    // At least 1, as is `upem` below, since both are divisors and a bitmap-only face can report 0
    // units per em.
    const int64_t ppem = std::max<int64_t>(face->size->metrics.x_ppem, 1);
    int64_t kern = 0;
    if (FT_HAS_KERNING(face) && index && next) {
        FT_Vector delta{};
        if (!FT_Get_Kerning(face, index, next, FT_KERNING_UNSCALED, &delta)) kern = delta.x;
    }
    const int64_t upem = std::max<int64_t>(face->units_per_EM, 1);
    const int64_t per_em = advance * 1024 / ppem + kern * 65536 / upem;
    // pixel_size * hres / 72 turns points into pixels: 12 points at 96 dpi are 16. Both divisions
    // drop the fraction.
    const int64_t pixels = per_em * (int64_t{t->pixel_size} * t->hres / 72) / 65536;
    return static_cast<int32_t>(static_cast<double>(pixels) * font->scale_x);
}

// The code after a run's last character.
constexpr uint32_t kRunEnd = UINT32_MAX;

// advance_pixels of a character of the run: `code` with its glyph index and advance,
// followed by next_code (kRunEnd after the last one) with its index `next`. Taken from
// the memo where it holds the pair.
int32_t step_pixels(const Font* font, TrueTypeFace* t, uint32_t code, FT_UInt index, int64_t advance,
                    uint32_t next_code, FT_UInt next, uint32_t style)
{
    // Bold changes the advance, and codes from 256 up have no row or column, so these are worked
    // out each time.
    const bool memo = code < 256 && (next_code < 256 || next_code == kRunEnd) &&
                      !(style & (TEXTSTYLE_BOLD | TEXTSTYLE_ITALIC));
    if (!memo) return advance_pixels(font, t, advance, index, next);
    TtfStepMemo& m = t->steps;
    // The steps include scale_x, so those taken at another scale are dropped before the first use
    // at the new one.
    if (m.scale_x != font->scale_x) {
        clear_steps(m);
        m.scale_x = font->scale_x;
    }
    std::unique_ptr<int32_t[]>& row = m.steps[code];
    // A row of 257 steps is made when its first character is met. If memory runs out the step is
    // still worked out, just not remembered.
    if (!row) {
        row.reset(new (std::nothrow) int32_t[TtfStepMemo::kNoNext + 1]);
        if (!row) return advance_pixels(font, t, advance, index, next);
        std::fill(row.get(), row.get() + TtfStepMemo::kNoNext + 1, INT32_MIN);
    }
    int32_t& step = row[next_code == kRunEnd ? TtfStepMemo::kNoNext : next_code];
    if (step == INT32_MIN) step = advance_pixels(font, t, advance, index, next);
    return step;
}

// Makes t->face from built-in bytes or from a file. A failure can leave t->file open; ttf_open
// then calls ttf_close, which cleans up whatever was reached.
bool open_face(TrueTypeFace* t, const char* name, const FontFileMatch* match)
{
    for (const BuiltinFace& b : kBuiltinFaces) {
        if (!match && !is_chunk_name(name) && ascii_casecmp(name, b.family) == 0) {
            t->data = b.data;
            t->data_size = *b.size;
            // FreeType reads from this memory as long as the face lives and does not copy it; the
            // built-in arrays outlast every face.
            return FT_New_Memory_Face(g_library, t->data, static_cast<FT_Long>(t->data_size), 0, &t->face) == 0;
        }
    }
    const char* path = match ? match->path : name;
    t->file = vfs_open(path, VFS_READ);
    if (!t->file) return false;
    t->path = path;
    t->start = match ? match->offset : 0;
    const int64_t file_size = vfs_size(t->file);
    // A match without a size runs to the end of the file: offset 4096 in a file of 10000 bytes
    // leaves 5904.
    t->size = match && match->size > 0 ? match->size : file_size - t->start;
    if (t->size <= 0 || t->start < 0 || t->start + t->size > file_size) return false;
    t->stream.size = static_cast<unsigned long>(t->size);
    // FreeType keeps the address of t->stream and stream_read gets `t` back from it, so the
    // TrueTypeFace must not move while the face is open.
    t->stream.descriptor.pointer = t;
    t->stream.read = stream_read;
    FT_Open_Args args{};
    args.flags = FT_OPEN_STREAM;
    args.stream = &t->stream;
    return FT_Open_Face(g_library, &args, 0, &t->face) == 0;
}

// Sizes the face and fills the font's heights. False when FreeType refuses a size.
bool size_face(TrueTypeFace* t, int32_t size, Font* font)
{
    FT_Face face = t->face;
    auto by_points = [&](int32_t hres, int32_t vres) {
        t->hres = hres;
        t->vres = vres;
        t->pixel_size = size;
        // A width of 0 means "same as the height", and sizes are in 26.6, hence the 64.
        if (FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(size) * 64, static_cast<FT_UInt>(hres),
                             static_cast<FT_UInt>(vres)))
            return false;
        // y_scale turns font units into 26.6 pixels, and + 32 rounds. For a height of 2400 units
        // at 2048 per em and 16 pixels: 1200, then 1232 / 64 = 19.
        const FT_Fixed ys = face->size->metrics.y_scale;
        font->height = font->base_height = static_cast<int32_t>((FT_MulFix(face->height, ys) + 32) / 64);
        font->baseline = font->base_baseline = static_cast<int32_t>((FT_MulFix(face->ascender, ys) + 32) / 64);
        return true;
    };
    if (font->use_points) {
        int32_t hres = 72, vres = 72;
        if (g_native_font_hooks.screen_resolution) g_native_font_hooks.screen_resolution(&hres, &vres);
        return by_points(hres > 0 ? hres : 72, vres > 0 ? vres : 72);
    }
    // 6400 is 100 points in 26.6, which at 72 dpi makes 100 pixels: large enough for the ratio
    // below to be fine-grained.
    if (FT_Set_Char_Size(face, 0, 6400, 72, 72)) return false;
    int32_t ascent = 0, descent = 0;
    // ttf_open selects the charmap afterwards, so these codes are looked up in the charmap
    // FreeType chose on opening.
    for (FT_ULong code = 33; code <= 255; ++code) {
        const FT_UInt index = FT_Get_Char_Index(face, code);
        if (!index || FT_Load_Glyph(face, index, FT_LOAD_NO_AUTOHINT | FT_LOAD_RENDER)) continue;
        const FT_GlyphSlot s = face->glyph;
        ascent = std::max(ascent, s->bitmap_top);
        descent = std::max<int32_t>(descent, static_cast<int32_t>(s->bitmap.rows) - s->bitmap_top);
    }
    // No character left any ink, as in a font that maps none of these codes, so there is nothing
    // to divide by and the font's own metrics set the height.
    if (ascent + descent <= 0) return by_points(72, 72);
    // The tallest glyph, 100 pixels high at this setting, shrinks into the size; one pixel
    // less leaves room for hinting, but never below one pixel.
    const int64_t m = int64_t{size} * 100 / (ascent + descent);
    t->pixel_size = static_cast<int32_t>(std::clamp<int64_t>(m - 1, 1, 0xFFFF));
    t->hres = t->vres = 72;
    if (FT_Set_Pixel_Sizes(face, static_cast<FT_UInt>(t->pixel_size), 0)) return false;
    font->height = font->base_height = size;
    // Has to follow FT_Set_Pixel_Sizes, because it measures glyphs rendered at the current size.
    font->baseline = font->base_baseline = baseline_for_size(face, size);
    return true;
}

bool select_charmap(TrueTypeFace* t, uint32_t charmap, Font* font)
{
    FT_Face face = t->face;
    // This is the face's full count and can exceed the number of entries filled below, which stops
    // at FONT_MAX_CHARMAPS. An encoding missing from kCharmaps is listed as 0.
    font->face_charmap_count = face->num_charmaps;
    for (int i = 0; i < face->num_charmaps && i < FONT_MAX_CHARMAPS; ++i) {
        font->face_charmaps[i] = 0;
        for (const CharmapRow& row : kCharmaps)
            if (face->charmaps[i]->encoding == row.encoding)
                font->face_charmaps[i] = static_cast<uint8_t>(row.constant);
    }
    // The default keeps the charmap FreeType chose on opening. Any other request must be met by
    // the face, or the whole open fails.
    if (charmap == CHARMAP_DEFAULT) return true;
    for (const CharmapRow& row : kCharmaps) {
        if (row.constant != charmap) continue;
        for (int i = 0; i < face->num_charmaps; ++i)
            if (face->charmaps[i]->encoding == row.encoding) return FT_Set_Charmap(face, face->charmaps[i]) == 0;
    }
    return false;
}

}  // namespace

int ttf_library_init()
{
    // Checked again under the lock, so that two first callers do not make two libraries. After a
    // failure g_library stays null and the next call tries again.
    if (g_library) return 0;
    std::lock_guard<std::mutex> hold(g_library_lock);
    if (g_library) return 0;
    FT_Library made = nullptr;
    if (FT_Init_FreeType(&made)) return ERR_FT2;
    g_library = made;
    return 0;
}

FT_Library ttf_library()
{
    if (!g_library) ttf_library_init();
    return g_library;
}

void ttf_library_free()
{
    std::lock_guard<std::mutex> hold(g_library_lock);
    // FT_Done_FreeType also destroys the faces still open, so closing a font after this would
    // touch freed memory. The exchange makes a second call do nothing.
    if (FT_Library lib = g_library.exchange(nullptr)) FT_Done_FreeType(lib);
}

// Fills the font on success. When it fails late, the heights and the charmap list may already be
// written, but engine_data is not set.
int ttf_open(const char* name, int32_t size, int cache, uint32_t charmap, Font* font)
{
    if (!name || !font || size <= 0 || (!g_library && ttf_library_init() != 0)) return 0;
    FontFileMatch match{};
    const FontFileMatch* found = nullptr;
    bool builtin = false;
    for (const BuiltinFace& b : kBuiltinFaces)
        if (!is_chunk_name(name) && ascii_casecmp(name, b.family) == 0) builtin = true;
    // Chunk names and names ending in .ttf or .otf go straight to open_face as files; anything
    // else is a family name for the font folders.
    if (!builtin && !is_chunk_name(name) && !font_name_has_ending(name, ".ttf") &&
        !font_name_has_ending(name, ".otf")) {
        if (!g_font_folder_hooks.find || !g_font_folder_hooks.find(name, &match)) return 0;
        found = &match;
    }
    auto* t = new (std::nothrow) TrueTypeFace;
    if (!t) return 0;
    // Noted before the face is opened, so that ttf_close also removes the temporary file when a
    // later step fails.
    if (found && found->temporary) {
        t->temp_path = found->path;
        t->delete_temp = true;
    }
    t->cache = cache != 0;
    if (!open_face(t, name, found) || !size_face(t, size, font) || !select_charmap(t, charmap, font)) {
        ttf_close(t);
        return 0;
    }
    font->type = FONT_TRUETYPE;
    font->size = size;
    font->antialiased = 1;
    font->scalable = 1;
    font->charmap = charmap;
    const char* format = FT_Get_Font_Format(t->face);
    std::snprintf(font->format_name, sizeof font->format_name, "%s", format ? format : "");
    const char* family = t->face->family_name ? t->face->family_name : name;
    const char* style = t->face->style_name;
    // A family "Vera" with the style "Bold" becomes "Vera Bold", with "Book" just "Vera".
    if (style_is_regular(style))
        std::snprintf(font->name, sizeof font->name, "%s", family);
    else
        std::snprintf(font->name, sizeof font->name, "%s %s", family, style);
    font->engine = nullptr;
    font->engine_data = t;
    return 1;
}

// Also takes a half-opened face. The order matters: FreeType may use the stream until FT_Done_Face
// returns, and the file is closed before it is deleted.
void ttf_close(TrueTypeFace* t)
{
    if (!t) return;
    clear_cache(t);
    if (t->face) FT_Done_Face(t->face);
    if (t->file) vfs_close(t->file);
    if (t->delete_temp && !t->temp_path.empty()) os_remove_file(t->temp_path.c_str());
    delete t;
}

// Draws the run with (x, y) as the top left of the line; glyphs are placed from the baseline below
// it.
int ttf_render(Font* font, const FontTarget* target, int32_t x, int32_t y, const uint8_t* text, size_t length,
               uint32_t style, int32_t spacing, int encoding, const FontClip* clip, int32_t pen)
{
    auto* t = static_cast<TrueTypeFace*>(font->engine_data);
    GlyphCanvas canvas(target, clip);
    if (!canvas.ok()) return ERR_LOCKBMAP;
    const RunCodes codes(text, length, encoding);
    const bool combine = spacing < 0;
    FT_UInt index = codes.size() ? char_index(t, codes[0]) : 0;
    for (size_t i = 0; i < codes.size(); ++i) {
        const uint32_t next_code = i + 1 < codes.size() ? codes[i + 1] : kRunEnd;
        const FT_UInt next = i + 1 < codes.size() ? char_index(t, next_code) : 0;
        const uint32_t code = codes[i];
        // Moves the looked-up index along, so each character is looked up once. This happens
        // before the `continue` below, which skips a glyph that fails without moving the pen but
        // keeps index and code in step.
        const FT_UInt this_index = std::exchange(index, next);
        Glyph g;
        if (!get_glyph(t, code, this_index, style, g)) continue;
        const FT_Bitmap& bm = g.glyph->bitmap;
        const int32_t gx = font_pen_add(x, g.glyph->left), gy = font_pen_add(y, int64_t{font->baseline} - g.glyph->top);
        if (bm.pitch > 0 && bm.buffer) {
            // Goes by the bitmap's own mode and not by `style`, since an embedded strike can be
            // mono in an anti-aliased run. Other modes are not drawn but still advance the pen.
            if (bm.pixel_mode == FT_PIXEL_MODE_GRAY)
                canvas.coverage(bm.buffer, bm.pitch, static_cast<int32_t>(bm.width), static_cast<int32_t>(bm.rows), gx,
                                gy, pen, combine);
            else if (bm.pixel_mode == FT_PIXEL_MODE_MONO)
                canvas.mono(bm.buffer, bm.pitch, 0, static_cast<int32_t>(bm.width), static_cast<int32_t>(bm.rows), gx,
                            gy, pen);
        }
        const int64_t step = int64_t{spacing} + step_pixels(font, t, code, this_index, g.advance, next_code, next, style);
        // The pen never moves backwards: a step of 3 with a spacing of -5 leaves it where it is.
        if (step >= 0) x = font_pen_add(x, step);
    }
    return 0;
}

// Mirrors the loop of ttf_render without drawing; a change to the stepping in one has to be made
// in the other, or measured and drawn widths differ.
int ttf_measure(Font* font, const uint8_t* text, size_t length, uint32_t style, int32_t spacing, int encoding,
                RunExtent* out)
{
    *out = RunExtent{};
    auto* t = static_cast<TrueTypeFace*>(font->engine_data);
    out->height = font->height;
    const RunCodes codes(text, length, encoding);
    bool first = true;
    int32_t width = 0;
    FT_UInt index = codes.size() ? char_index(t, codes[0]) : 0;
    for (size_t i = 0; i < codes.size(); ++i) {
        const uint32_t next_code = i + 1 < codes.size() ? codes[i + 1] : kRunEnd;
        const FT_UInt next = i + 1 < codes.size() ? char_index(t, next_code) : 0;
        const uint32_t code = codes[i];
        const FT_UInt this_index = std::exchange(index, next);
        Glyph g;
        if (!get_glyph(t, code, this_index, style, g)) continue;
        // A space adds to the width but not to the ink box.
        if (code != 32) {
            // Ink is relative to the run's origin on the baseline with y downwards: top 12 and 15
            // rows give -12 to 3.
            const int32_t left = width + g.glyph->left, top = -g.glyph->top;
            const int32_t right = left + static_cast<int32_t>(g.glyph->bitmap.width);
            const int32_t bottom = top + static_cast<int32_t>(g.glyph->bitmap.rows);
            if (first) {
                out->ink_left = left;
                out->ink_top = top;
                out->ink_right = right;
                out->ink_bottom = bottom;
                first = false;
            } else {
                out->ink_left = std::min(out->ink_left, left);
                out->ink_top = std::min(out->ink_top, top);
                out->ink_right = std::max(out->ink_right, right);
                out->ink_bottom = std::max(out->ink_bottom, bottom);
            }
        }
        const int64_t step = int64_t{spacing} + step_pixels(font, t, code, this_index, g.advance, next_code, next, style);
        if (step >= 0) width = font_pen_add(width, step);
    }
    // Includes the spacing after the last character: steps of 8 and 7 with a spacing of 1 make 17.
    out->width = width;
    return 0;
}

// The kerning in pixels of exactly two characters, 0 for any other number or a pair without
// kerning. scale_x is not applied.
int ttf_kerning(Font* font, const uint8_t* text, size_t length, int encoding)
{
    auto* t = static_cast<TrueTypeFace*>(font->engine_data);
    if (!FT_HAS_KERNING(t->face)) return 0;
    const RunCodes codes(text, length, encoding);
    if (codes.size() != 2) return 0;
    const FT_UInt a = char_index(t, codes[0]), b = char_index(t, codes[1]);
    FT_Vector delta{};
    if (!a || !b || FT_Get_Kerning(t->face, a, b, FT_KERNING_UNSCALED, &delta)) return 0;
    const int64_t upem = std::max<int64_t>(t->face->units_per_EM, 1);
    // A delta of -205 in 2048 units at 20 pixels: -6560 * 20 / 65536 = -2, the fraction dropped
    // towards zero.
    return static_cast<int>((int64_t{t->pixel_size} * t->hres / 72) * (int64_t{delta.x} * 65536 / upem) / 65536);
}

void ttf_set_scale(Font* font, double scale_x, double scale_y)
{
    auto* t = static_cast<TrueTypeFace*>(font->engine_data);
    // FreeType applies the transform while loading a glyph, so the cached ones still have the old
    // scale.
    clear_cache(t);
    // 16.16 factors: a scale of 1.5 becomes 98304.
    FT_Matrix m{static_cast<FT_Fixed>(std::lround(scale_x * 65536.0)), 0, 0,
                static_cast<FT_Fixed>(std::lround(scale_y * 65536.0))};
    FT_Set_Transform(t->face, &m, nullptr);
    // Measured after the transform is set, so that the probes are scaled, and against font->height
    // as it stands at the call.
    font->baseline = baseline_for_size(t->face, font->height);
}

// Fonts of another type are left alone, because their engine_data is not a TrueTypeFace.
void ttf_flush_glyph_cache(Font* font)
{
    if (font && font->type == FONT_TRUETYPE) clear_cache(static_cast<TrueTypeFace*>(font->engine_data));
}

FT_Face ttf_face(Font* font)
{
    return font && font->type == FONT_TRUETYPE ? static_cast<TrueTypeFace*>(font->engine_data)->face : nullptr;
}

// Exactly one of path and data is set. Both point into memory the face holds or refers to, so the
// path is gone after ttf_close.
void ttf_face_source(Font* font, const char** path, const uint8_t** data, size_t* size)
{
    const auto* t = static_cast<const TrueTypeFace*>(font->engine_data);
    *path = t->data ? nullptr : t->path.c_str();
    *data = t->data;
    *size = t->data ? t->data_size : 0;
}

void ttf_cache_counts(const Font* font, int* aa, int* mono)
{
    const auto* t = static_cast<const TrueTypeFace*>(font->engine_data);
    *aa = *mono = 0;
    for (int i = 0; i < 256; ++i) {
        *aa += t->aa_cache[i].glyph != nullptr;
        *mono += t->mono_cache[i].glyph != nullptr;
    }
}
