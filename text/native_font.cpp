/*
 * Finds an installed font for a name and lets the TrueType engine do the work. native_font_load
 * goes through the readings of the name that tries_for makes, asks the system for a match and
 * opens the first one that works. The op_ functions adapt the engine to the hooks; those that
 * measure, render or kern first call face_of, which brings the engine's scale into line with the
 * font record. A loaded font owns its engine record until native_font_close.
 */
#include "text/native_font.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os.h"
#include "platform/os_fonts.h"
#include "runtime/chunk_name.h"
#include "text/font_folders.h"
#include "text/font_manager.h"
#include "text/truetype.h"

namespace {

// The defaults stand for a regular upright face; a style word replaces one of them.
struct Try {
    std::string family;
    int32_t weight = 80;
    int32_t slant = 0;
};

std::string join(const std::vector<std::string_view>& words, size_t count)
{
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        if (i) out += ' ';
        out += words[i];
    }
    return out;
}

// The families to try for a name: the whole name as a regular face; then without a last
// style word; then without the two last ones when both are style words.
std::vector<Try> tries_for(const char* name)
{
    std::vector<Try> tries{{name, 80, 0}};
    // These are views into name, so they hold only while name does; join copies them into the
    // strings that leave the function.
    std::vector<std::string_view> words;
    for (std::string_view rest = name; !rest.empty();) {
        const size_t space = rest.find(' ');
        const std::string_view word = rest.substr(0, space);
        // Skips the empty pieces that repeated, leading or trailing spaces produce, so they do not
        // count as words.
        if (!word.empty()) words.push_back(word);
        rest = space == std::string_view::npos ? std::string_view{} : rest.substr(space + 1);
    }
    const size_t n = words.size();
    if (n < 2) return tries;
    const FontStyleName* last = font_style_name_lookup(words[n - 1]);
    if (!last) return tries;
    Try one{join(words, n - 1), 80, 0};
    (last->kind == FONT_STYLE_WEIGHT ? one.weight : one.slant) = last->value;
    tries.push_back(one);
    if (n >= 3) {
        if (const FontStyleName* second = font_style_name_lookup(words[n - 2])) {
            Try two{join(words, n - 2), 80, 0};
            // The word before the last wins when both set a slant, because it comes second in this
            // loop; the weight below follows the same order. "DejaVu Sans Bold Italic" gives the
            // family "DejaVu Sans" with the weight of Bold and the slant of Italic.
            for (const FontStyleName* row : {last, second})
                if (row->kind == FONT_STYLE_SLANT && row->value) two.slant = row->value;
            if (second->kind == FONT_STYLE_WEIGHT)
                two.weight = second->value;
            else if (last->kind == FONT_STYLE_WEIGHT)
                two.weight = last->value;
            tries.push_back(two);
        }
    }
    return tries;
}

// Opens the file of a matched face with the TrueType engine. Faces inside collections
// are written out first; the engine deletes that file when the font closes.
bool open_match(const OsFontMatch& match, int32_t size, Font* font)
{
    const bool single = font_name_has_ending(match.path, ".ttf") || font_name_has_ending(match.path, ".otf");
    const bool collection = font_name_has_ending(match.path, ".ttc") || font_name_has_ending(match.path, ".otc");
    // Only face 0 of a single-font file is opened in place. Another face index in such a file
    // fails the collection test below, and the caller goes on to its next try.
    if (single && match.face_index == 0) return ttf_open(match.path, size, 1, CHARMAP_DEFAULT, font) != 0;
    int64_t offset = 0;
    std::string temp;
    if (!collection || !font_collection_face_offset(match.path, match.face_index, &offset) ||
        !font_collection_extract(match.path, offset, &temp))
        return false;
    if (!ttf_open(temp.c_str(), size, 1, CHARMAP_DEFAULT, font)) {
        // The extracted file has no owner until delete_temp is set on the engine's record, so a
        // failed open has to remove it here.
        os_remove_file(temp.c_str());
        return false;
    }
    auto* t = static_cast<TrueTypeFace*>(font->engine_data);
    t->temp_path = temp;
    t->delete_temp = true;
    return true;
}

// The TrueType engine keeps the glyph transform of the font's scale; the font manager
// changes only the record's factors for native fonts, so they are applied here.
TrueTypeFace* face_of(Font* font)
{
    auto* t = static_cast<TrueTypeFace*>(font->engine_data);
    FT_Matrix m{};
    FT_Get_Transform(t->face, &m, nullptr);
    // FreeType keeps the transform in 16.16 fixed point, so a factor of 1.5 becomes 98304.
    // Comparing in that form avoids a new ttf_set_scale on each call while the factors stay the
    // same.
    const auto xx = static_cast<FT_Fixed>(std::lround(font->scale_x * 65536.0));
    const auto yy = static_cast<FT_Fixed>(std::lround(font->scale_y * 65536.0));
    if (m.xx != xx || m.yy != yy) ttf_set_scale(font, font->scale_x, font->scale_y);
    return t;
}

int op_load(const char* name, int32_t size, int use_points, Font* font)
{
    return native_font_load(name, size, use_points, font);
}

void op_close(Font* font) { native_font_close(font); }

int op_measure(Font* font, const uint8_t* text, size_t length, uint32_t style, int32_t spacing, int encoding,
               RunExtent* out)
{
    face_of(font);
    return ttf_measure(font, text, length, style, spacing, encoding, out);
}

int op_render(Font* font, const FontTarget* target, int32_t x, int32_t y, const uint8_t* text, size_t length,
              uint32_t style, int32_t spacing, int encoding, const FontClip* clip, int32_t pen)
{
    face_of(font);
    return ttf_render(font, target, x, y, text, length, style, spacing, encoding, clip, pen);
}

int op_kerning(Font* font, const uint8_t* text, uint32_t, int encoding)
{
    face_of(font);
    // Two characters take at most 8 bytes of UTF-8; the pair text ends with a zero.
    return ttf_kerning(font, text, strnlen(reinterpret_cast<const char*>(text), 9), encoding);
}

}  // namespace

int native_font_load(const char* name, int32_t size, int use_points, Font* font)
{
    if (!name || !*name || !font || size <= 0) return 0;
    font->use_points = use_points ? 1 : 0;
    bool opened = false;
    if (is_chunk_name(name)) {
        opened = ttf_open(name, size, 1, CHARMAP_DEFAULT, font) != 0;
    } else {
        for (const Try& t : tries_for(name)) {
            OsFontMatch match{};
            // Neither a family without a match nor a file that fails to open ends the search; the
            // next reading of the name gets its turn.
            if (!os_font_match(t.family.c_str(), t.weight, t.slant, &match)) continue;
            opened = open_match(match, size, font);
            if (opened) break;
        }
    }
    if (!opened) return 0;
    font->type = FONT_NATIVE;
    return 1;
}

void native_font_close(Font* font)
{
    // The pointer is cleared after closing, so a second close of the same font does nothing.
    if (!font || !font->engine_data) return;
    ttf_close(static_cast<TrueTypeFace*>(font->engine_data));
    font->engine_data = nullptr;
}

void native_fonts_install()
{
    g_native_font_hooks.load = op_load;
    g_native_font_hooks.close = op_close;
    g_native_font_hooks.measure = op_measure;
    g_native_font_hooks.render = op_render;
    g_native_font_hooks.kerning = op_kerning;
}
