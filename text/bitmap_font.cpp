/*
 * Builds fonts from bitmap strikes, either out of a contents file that maps sizes to font files or
 * out of the built-in glyph table, then draws and measures text with them. Loading goes from
 * contents file to matching entry to font file, and the tables are checked there because the
 * drawing and measuring code indexes them unchecked. Both routes hang an AmigaFont on
 * font->engine_data, which the later calls read without a null test, so a successful load must
 * come first. Drawing and measuring walk a run the same way: kerning moves the pen, then advance
 * plus spacing does, unless that step is negative.
 */
#include "text/bitmap_font.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "base/error_codes.h"
#include "files/vfs_names.h"
#include "files/vfs_stream.h"
#include "runtime/chunk_name.h"
#include "text/font_manager.h"
#include "text/glyph_canvas.h"

namespace {

constexpr int64_t kMaxFontFile = 16 * 1024 * 1024;
constexpr int64_t kHunkBase = 32;  // offsets stored in a font file count from here
constexpr uint16_t kFontFileId = 0x0F80;
// With modulo at most 65535, this holds one plane to 1024 x 65535 bytes.
constexpr int32_t kMaxYSize = 1024;

// A whole file, read through the file layer (empty on failure or when too large).
bool read_whole(const char* path, std::vector<uint8_t>& out)
{
    VfsStream* s = vfs_open(path, VFS_READ);
    if (!s) return false;
    bool ok = false;
    const int64_t size = vfs_size(s);
    // An empty file counts as a failure, and the cap is tested before the resize so that a huge
    // file cannot cause a huge allocation.
    if (size > 0 && size <= kMaxFontFile) {
        out.resize(static_cast<size_t>(size));
        // Go by the returned bool and not by the vector: after a short read it still has its full
        // size.
        ok = vfs_read(s, out.data(), out.size()) == out.size();
    }
    vfs_close(s);
    return ok;
}

// Bounds-checked big-endian reads of a file image.
struct Bytes {
    const std::vector<uint8_t>& data;
    bool has(int64_t offset, int64_t count) const
    {
        // Subtracting the offset instead of adding the count avoids overflow. In 200 bytes, offset
        // 196 takes a count of 4 but not 5.
        return offset >= 0 && count >= 0 && offset <= static_cast<int64_t>(data.size()) &&
               count <= static_cast<int64_t>(data.size()) - offset;
    }
    // The three readers check nothing themselves; a has() call must cover their bytes first.
    uint32_t u8(int64_t o) const { return data[static_cast<size_t>(o)]; }
    uint32_t u16(int64_t o) const { return u8(o) << 8 | u8(o + 1); }
    uint32_t u32(int64_t o) const { return u16(o) << 16 | u16(o + 2); }
};

// Loads one font file into `font` (the fields of a bitmap font); false when the file is
// not a font file or any part of it lies outside the file.
bool load_font_file(const char* path, AmigaFont& f)
{
    std::vector<uint8_t> data;
    if (!read_whole(path, data)) return false;
    const Bytes b{data};
    // The 144 bytes reach exactly to the end of the last fixed field read below, the 32-bit value
    // at 140.
    if (!b.has(0, 144) || b.u16(50) != kFontFileId) return false;
    f.ysize = static_cast<int32_t>(b.u16(110));
    f.style = b.u8(112);
    f.flags = b.u8(113);
    f.xsize = b.u16(114);
    f.baseline = b.u16(116);
    f.boldsmear = b.u16(118);
    f.accessors = b.u16(120);
    f.lochar = static_cast<int32_t>(b.u8(122));
    f.hichar = static_cast<int32_t>(b.u8(123));
    f.modulo = static_cast<int32_t>(b.u16(128));
    // Both character limits come from single bytes, so after this test glyph_count lies between 2
    // and 257.
    if (f.ysize <= 0 || f.ysize > kMaxYSize || f.modulo <= 0 || f.hichar < f.lochar) return false;
    f.glyph_count = f.hichar - f.lochar + 2;
    const int64_t plane_bytes = int64_t{f.ysize} * f.modulo;
    // Widening to 64 bits first keeps a stored offset near the 32-bit limit from wrapping when the
    // base is added; has() then rejects it.
    const int64_t strike = int64_t{b.u32(124)} + kHunkBase;
    const int64_t charloc = int64_t{b.u32(132)} + kHunkBase;
    const uint32_t charspace = b.u32(136), charkern = b.u32(140);
    const int64_t n = f.glyph_count;

    if (!b.has(charloc, n * 4)) return false;
    f.charloc.resize(static_cast<size_t>(n));
    const int64_t strip_bits = int64_t{f.modulo} * 8;
    for (int64_t i = 0; i < n; ++i) {
        // The high half is the start bit, the low half the width. With a modulo of 10 a row has 80
        // bits, so start 72 with width 8 fits, while start 73 with width 8 rejects the font.
        const uint32_t loc = b.u32(charloc + i * 4);
        // Every glyph's bits must lie inside a row of the strike.
        if (int64_t{loc >> 16} + (loc & 0xFFFF) > strip_bits) return false;
        f.charloc[static_cast<size_t>(i)] = loc;
    }
    auto read_i16 = [&](uint32_t offset, std::vector<int16_t>& out) {
        // Offset 0 means the table is absent. The vector then stays empty, which advance_of and
        // kern_of answer with xsize and 0.
        if (offset == 0) return true;
        const int64_t at = int64_t{offset} + kHunkBase;
        if (!b.has(at, n * 2)) return false;
        out.resize(static_cast<size_t>(n));
        for (int64_t i = 0; i < n; ++i) out[static_cast<size_t>(i)] = static_cast<int16_t>(b.u16(at + i * 2));
        return true;
    };
    if (!read_i16(charspace, f.charspace) || !read_i16(charkern, f.charkern)) return false;

    // Only mono fonts fill the strike; colour fonts leave it empty and draw from colour_image.
    if (!(f.style & AMIGA_STYLE_COLOUR)) {
        if (!b.has(strike, plane_bytes)) return false;
        f.strike.assign(data.begin() + strike, data.begin() + strike + plane_bytes);
        return true;
    }
    // Colour font: the planes picked by the plane pick, taken from the start of the list.
    if (!b.has(0, 188)) return false;
    // The cap of 8 keeps the plane offsets inside the 188 bytes just checked (156 + 8 x 4 = 188)
    // and lets a pixel's index fit one byte.
    const uint32_t depth = std::min<uint32_t>(b.u8(146), 8);
    const uint32_t pick = b.u8(150);
    // Only the number of picked bits counts. Depth 3 with pick 5 gives two planes, read from list
    // places 0 and 1 and stored as index bits 0 and 1.
    int planes = 0;
    for (uint32_t i = 0; i < depth; ++i)
        if (pick & (1u << i)) ++planes;
    // Every plane that contributes lies in the file before the image is made; without
    // any, every pixel is 0 (nothing is drawn) and no image is kept.
    std::vector<int64_t> plane_at;
    for (int m = 0; m < planes; ++m) {
        const uint32_t offset = b.u32(156 + m * 4);
        const int64_t at = int64_t{offset} + kHunkBase;
        if (offset != 0 && !b.has(at, plane_bytes)) return false;
        // A missing plane keeps its place as -1, so the planes after it keep their bit numbers.
        plane_at.push_back(offset ? at : -1);
    }
    // The image takes one byte per pixel, eight times a plane. Since it is made only when some
    // plane was found inside the file, its size is at most eight times the file's.
    const int64_t width = int64_t{f.modulo} * 8;
    if (std::any_of(plane_at.begin(), plane_at.end(), [](int64_t at) { return at >= 0; }))
        f.colour_image.assign(static_cast<size_t>(width * f.ysize), 0);
    for (size_t m = 0; m < plane_at.size(); ++m) {
        if (plane_at[m] < 0) continue;
        const int64_t at = plane_at[m];
        // Column x sits in byte x >> 3 under mask 0x80 >> (x & 7): column 10 is byte 1, mask 0x20.
        for (int32_t y = 0; y < f.ysize; ++y)
            for (int64_t x = 0; x < width; ++x)
                if (b.u8(at + int64_t{y} * f.modulo + (x >> 3)) & (0x80 >> (x & 7)))
                    f.colour_image[static_cast<size_t>(int64_t{y} * width + x)] |= static_cast<uint8_t>(1u << m);
    }
    const int64_t record = int64_t{b.u32(152)} + kHunkBase;
    if (!b.has(record, 8)) return false;
    // The count is cut to 256 because palette has that many entries; entries past the count stay
    // 0.
    const uint32_t count = std::min<uint32_t>(b.u16(record + 2), 256);
    const int64_t table = int64_t{b.u32(record + 4)} + kHunkBase;
    if (!b.has(table, int64_t{count} * 2)) return false;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t rgb = b.u16(table + i * 2);
        // Multiplying by 17 repeats a 4-bit value in both halves of a byte, so 0xF80 becomes
        // 0xFF8800.
        f.palette[i] = ((rgb >> 8) & 15) * 17 << 16 | ((rgb >> 4) & 15) * 17 << 8 | (rgb & 15) * 17;
    }
    // Finds the smallest depth from 1 to 8 that can index the palette: 16 colours give 4, 17 give
    // 5.
    f.depth = 1;
    while (f.depth < 8 && (1u << f.depth) < count) ++f.depth;
    return true;
}

// The result is a valid index into the per-glyph tables for any code, since codes out of range
// take the last slot. With characters 32 to 255, code 65 gives 33 and code 10 gives 224.
int32_t glyph_index(const AmigaFont& f, uint32_t code)
{
    if (static_cast<int64_t>(code) >= f.lochar && static_cast<int64_t>(code) <= f.hichar)
        return static_cast<int32_t>(code) - f.lochar;
    return f.glyph_count - 1;
}

int32_t advance_of(const AmigaFont& f, int32_t g)
{
    return f.charspace.empty() ? static_cast<int32_t>(f.xsize) : f.charspace[static_cast<size_t>(g)];
}

int32_t kern_of(const AmigaFont& f, int32_t g) { return f.charkern.empty() ? 0 : f.charkern[static_cast<size_t>(g)]; }

// Sets only what follows from the font data; name and engine_data are left to the callers. The
// size is the one asked for, while the height comes from ysize, and the two may differ.
void fill_font_record(Font* font, const AmigaFont& f, int32_t size)
{
    font->type = (f.style & AMIGA_STYLE_COLOUR) ? FONT_COLOUR : FONT_BITMAP;
    font->size = size;
    font->height = font->base_height = f.ysize;
    font->baseline = font->base_baseline = static_cast<int32_t>(f.baseline);
    font->antialiased = 0;
    font->scalable = 0;
    std::snprintf(font->format_name, sizeof font->format_name, "%s", "Amiga bitmap");
}

// A contents-file entry naming font data linked into the same container as the contents
// file: the prefix, a decimal offset, one separator, a decimal size, and after the first
// "*" the name of the linked file (cut at its first "/" for ":::chunk").
bool linked_entry_path(const char* contents, const std::string& entry, std::string* out)
{
    const bool chunk = entry.rfind(":::chunk", 0) == 0;
    // These are the lengths of the two prefixes; the caller has already matched one of them.
    size_t at = chunk ? 8 : 12;
    auto number = [&](uint64_t* value) {
        const size_t start = at;
        *value = 0;
        // Stopping after 18 digits keeps the value below 10^18, so it cannot overflow and the
        // offset fits the int64_t cast below.
        while (at < entry.size() && std::isdigit(static_cast<unsigned char>(entry[at])) && at - start < 18)
            *value = *value * 10 + static_cast<uint64_t>(entry[at++] - '0');
        return at > start;
    };
    // For "::linkedfont100/200*abc" this yields offset 100, size 200 and file "abc". Any single
    // character passes as the separator, and without a "*" the file name stays empty.
    uint64_t offset = 0, size = 0;
    if (!number(&offset) || at >= entry.size()) return false;
    ++at;  // the separator
    if (!number(&size) || size > UINT32_MAX) return false;
    const size_t star = entry.find('*');
    std::string file = star == std::string::npos ? std::string() : entry.substr(star + 1);
    if (chunk) file = file.substr(0, file.find('/'));
    char container[1024];
    char rebuilt[2200];
    // The data shares the container of the contents file, so the contents name must itself be a
    // chunk name, and the container taken from it goes into the rebuilt name. The output is
    // written only when all of this succeeds.
    if (!is_chunk_name(contents) || vfs_is_vm_chunk_name(contents) ||
        !vfs_parse_chunk_name(contents, nullptr, nullptr, nullptr, 0, container, sizeof container, nullptr, 0,
                              nullptr) ||
        !vfs_make_chunk_name(file.c_str(), rebuilt, sizeof rebuilt, static_cast<int64_t>(offset),
                             static_cast<uint32_t>(size), 0, container))
        return false;
    *out = rebuilt;
    return true;
}

}  // namespace

// The first entry of the wanted size wins. The font record is not touched until the font file has
// loaded, so a result of 0 leaves it as it was.
int font_load_amiga(const char* file_name, int32_t size, Font* font, const char* name_asked)
{
    if (!file_name || !font) return 0;
    std::string contents = file_name;
    if (!is_chunk_name(file_name) && !font_name_has_ending(contents, ".font")) contents += ".font";
    std::vector<uint8_t> data;
    if (!read_whole(contents.c_str(), data)) return 0;
    const Bytes b{data};
    if (!b.has(0, 4) || (b.u16(0) != 0x0F00 && b.u16(0) != 0x0F02)) return 0;
    const uint32_t entries = b.u16(2);
    std::string entry_name;
    for (uint32_t i = 0; i < entries; ++i) {
        // Entries are 260 bytes after a 4-byte header: a name of up to 256 bytes, then the size. A
        // name may fill its field without a terminator, hence strnlen.
        const int64_t at = 4 + int64_t{i} * 260;
        if (!b.has(at, 260)) return 0;
        const char* raw = reinterpret_cast<const char*>(&data[static_cast<size_t>(at)]);
        const std::string name(raw, strnlen(raw, 256));
        // A matching entry with an empty name also ends the search, and the load then fails below.
        if (static_cast<int32_t>(b.u16(at + 256)) != size || name == "::incomplete") continue;
        entry_name = name;
        break;
    }
    if (entry_name.empty()) return 0;
    std::string path;
    if (entry_name.rfind(":::chunk", 0) == 0 || entry_name.rfind("::linkedfont", 0) == 0) {
        if (!linked_entry_path(contents.c_str(), entry_name, &path)) return 0;
    } else {
        // Entry names are relative to the directory or volume of the contents file:
        // "fonts/abc.font" with entry "abc/12" gives "fonts/abc/12".
        const size_t slash = contents.find_last_of("/:");
        path = slash == std::string::npos ? entry_name : contents.substr(0, slash + 1) + entry_name;
    }

    auto* f = new (std::nothrow) AmigaFont;
    if (!f) return 0;
    bool ok = false;
    // The vectors inside may throw while f is still a raw pointer; catching here lets the common
    // failure path delete it.
    try {
        ok = load_font_file(path.c_str(), *f);
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    if (!ok) {
        delete f;
        return 0;
    }
    fill_font_record(font, *f, size);
    std::snprintf(font->name, sizeof font->name, "%s", name_asked ? name_asked : file_name);
    // The font now holds the only pointer to f, which has to be released with amiga_font_free.
    font->engine_data = f;
    return 1;
}

int font_topaz_create(Font** out)
{
    *out = nullptr;
    auto* font = new (std::nothrow) Font{};
    auto* f = new (std::nothrow) AmigaFont;
    // Either allocation may have failed alone, so both pointers are deleted; deleting null does
    // nothing.
    if (!font || !f) {
        delete font;
        delete f;
        return ERR_MEM;
    }
    f->ysize = 8;
    f->xsize = 8;
    f->baseline = 6;
    f->boldsmear = 1;
    // The proportional bit is clear and no spacing or kerning table is made, so amiga_font_measure
    // takes its fixed-width path for this font.
    f->flags = 0x40;
    f->style = 0;
    f->lochar = 32;
    f->hichar = 255;
    f->glyph_count = TOPAZ_GLYPHS;
    f->modulo = TOPAZ_MODULO;
    try {
        f->strike.assign(static_cast<size_t>(f->ysize * f->modulo), 0);
        f->charloc.resize(TOPAZ_GLYPHS);
    } catch (const std::bad_alloc&) {
        delete font;
        delete f;
        return ERR_MEM;
    }
    // The table is stored glyph by glyph, the strike row by row. Glyph 33 starts at bit 264, and
    // its row 2 goes to byte 2 x 225 + 33 = 483.
    for (int g = 0; g < TOPAZ_GLYPHS; ++g) {
        f->charloc[static_cast<size_t>(g)] = static_cast<uint32_t>(8 * g) << 16 | 8;
        for (int row = 0; row < 8; ++row) f->strike[static_cast<size_t>(row * f->modulo + g)] = g_topaz_glyphs[g][row];
    }
    fill_font_record(font, *f, 8);
    std::snprintf(font->name, sizeof font->name, "%s", "topaz");
    font->engine = FONT_ENGINE_NATIVE;
    font->engine_data = f;
    font->scale_x = font->scale_y = 1.0;
    font->transparent_pen = -1;
    *out = font;
    return 0;
}

void font_topaz_free(Font* font)
{
    if (!font) return;
    // The glyph data must go before the font, which holds the pointer to it.
    amiga_font_free(static_cast<AmigaFont*>(font->engine_data));
    delete font;
}

void amiga_font_free(AmigaFont* data) { delete data; }

int amiga_font_render(Font* font, const FontTarget* target, int32_t x, int32_t y, const uint8_t* text, size_t length,
                      uint32_t, int32_t spacing, int encoding, const FontClip* clip, int32_t pen)
{
    const auto& f = *static_cast<const AmigaFont*>(font->engine_data);
    GlyphCanvas canvas(target, clip);
    if (!canvas.ok()) return ERR_LOCKBMAP;
    const RunCodes codes(text, length, encoding);
    const bool colour = font->type == FONT_COLOUR;
    // With one byte per pixel, a glyph's bit offset in a row is also its byte offset in the image
    // row, so charloc serves both kinds of font.
    const int32_t image_width = f.modulo * 8;
    for (size_t i = 0; i < codes.size(); ++i) {
        const int32_t g = glyph_index(f, codes[i]);
        x = font_pen_add(x, kern_of(f, g));
        const uint32_t loc = f.charloc[static_cast<size_t>(g)];
        const int32_t offset = static_cast<int32_t>(loc >> 16), width = static_cast<int32_t>(loc & 0xFFFF);
        // A colour font without planes has no image: its glyphs draw nothing.
        if (width > 0 && !(colour && f.colour_image.empty())) {
            if (colour)
                canvas.indexed(f.colour_image.data() + offset, image_width, width, f.ysize, x, y, f.palette);
            else
                canvas.mono(f.strike.data(), f.modulo, offset, width, f.ysize, x, y, pen);
        }
        // A negative step is dropped, not applied: advance 8 with spacing -10 leaves the pen where
        // it is. Kerning can still move it left.
        const int64_t step = int64_t{spacing} + advance_of(f, g);
        if (step >= 0) x = font_pen_add(x, step);
    }
    return 0;
}

int amiga_font_measure(Font* font, const uint8_t* text, size_t length, uint32_t, int32_t spacing, int encoding,
                       RunExtent* out)
{
    *out = RunExtent{};
    const auto& f = *static_cast<const AmigaFont*>(font->engine_data);
    const RunCodes codes(text, length, encoding);
    out->height = f.ysize;
    // Ink rows count from the baseline: ysize 8 and baseline 6 give -6 to 1.
    out->ink_top = -static_cast<int32_t>(f.baseline);
    out->ink_bottom = f.ysize - static_cast<int32_t>(f.baseline) - 1;
    const bool fixed = !(f.flags & AMIGA_FLAG_PROPORTIONAL) && f.charspace.empty() && f.charkern.empty();
    if (fixed) {
        // Equal steps allow a product instead of a loop. Three characters of xsize 8 with spacing
        // 2 give width 30, and ink_right is 30 - 2 - 1 = 27, without the trailing spacing.
        const int64_t step = int64_t{spacing} + static_cast<int32_t>(f.xsize);
        const int64_t width = static_cast<int64_t>(codes.size()) * step;
        out->width = static_cast<int32_t>(std::clamp<int64_t>(width, 0, int64_t{1} << 30));
        out->ink_left = 0;
        // With a negative step every character stays at 0, so the ink is one glyph wide.
        if (step < 0)
            out->ink_right = codes.size() ? static_cast<int32_t>(f.xsize) - 1 : 0;
        else
            out->ink_right = static_cast<int32_t>(std::clamp<int64_t>(int64_t{out->width} - spacing - 1, 0, INT32_MAX));
        return 0;
    }
    int32_t x = 0;
    bool first = true;
    for (size_t i = 0; i < codes.size(); ++i) {
        const int32_t g = glyph_index(f, codes[i]);
        x = font_pen_add(x, kern_of(f, g));
        const int32_t width = static_cast<int32_t>(f.charloc[static_cast<size_t>(g)] & 0xFFFF);
        // A glyph of width 0 has hi one below lo, so both ends enter both the minimum and the
        // maximum.
        const int32_t lo = x, hi = x + width - 1;
        out->ink_left = first ? std::min(lo, hi) : std::min({out->ink_left, lo, hi});
        out->ink_right = first ? std::max(lo, hi) : std::max({out->ink_right, lo, hi});
        first = false;
        const int64_t step = int64_t{spacing} + advance_of(f, g);
        if (step >= 0) x = font_pen_add(x, step);
    }
    out->width = x;
    return 0;
}

// Takes each byte as a character code, with no decoding, unlike amiga_font_measure.
int32_t amiga_text_width(const AmigaFont* data, const uint8_t* text, size_t length, int32_t spacing,
                         int32_t* right_trim)
{
    int32_t x = 0, ink = -1;
    for (size_t i = 0; i < length; ++i) {
        const int32_t g = glyph_index(*data, text[i]);
        x = font_pen_add(x, kern_of(*data, g));
        ink = std::max(ink, x + static_cast<int32_t>(data->charloc[static_cast<size_t>(g)] & 0xFFFF) - 1);
        const int64_t step = int64_t{spacing} + advance_of(*data, g);
        if (step >= 0) x = font_pen_add(x, step);
    }
    // A single glyph 5 wide with advance 8 ends at x = 8 with its last ink column at 4, so the
    // trim is 3. An empty run gives 0, because ink starts at -1.
    if (right_trim) *right_trim = std::max(0, x - 1 - ink);
    return x;
}

const uint32_t* amiga_font_palette(const Font* font)
{
    // The pointer leads into the engine data and is valid only as long as that lives.
    return font->type == FONT_COLOUR ? static_cast<const AmigaFont*>(font->engine_data)->palette : nullptr;
}

uint32_t amiga_font_depth(const Font* font)
{
    return font->type == FONT_COLOUR ? static_cast<const AmigaFont*>(font->engine_data)->depth : 1;
}
