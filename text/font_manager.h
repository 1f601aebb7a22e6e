// The font manager: opens fonts by name through the loader chain (the built-in TrueType
// engine "inbuilt", the platform's fonts with bitmap fonts "native", font plugins
// "plugin"), keeps every opened font in one shared list for the rest of the run, hands
// out the built-in 8-pixel bitmap font "topaz" as the default font, and gives the text
// code one set of operations over every kind of font.
//
// Ownership: listed fonts belong to the list and are freed only by font_list_free; the
// default font is never listed. Brush fonts are closed by their owner with
// font_close_handle.
//
// Threads: script thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "text/font.h"

// Creates the default font and the FreeType library. 0, ERR_MEM or ERR_FT2.
int font_list_init(Font** default_font);
// Closes every listed font, the default font and the FreeType library.
void font_list_free();
// The default font (null before font_list_init).
Font* font_default();
// The head of the shared list (tests and the font commands walk it).
FontListEntry* font_list_head();

// Opens (or shares) a font. 0 and *out, or ERR_OPENFONT (message already built),
// ERR_WRONGUSAGE, ERR_MEM, ERR_READFILE or ERR_READ.
int font_open(const char* name, int32_t size, int cache, int use_points, uint32_t charmap, int linked,
              const char* loaders, const char* adapter, const UserTagList* tags, Font** out);
void font_close(Font* font);
// As font_close, but leaves the default font alone.
void font_close_handle(Font* font);

int font_measure(Font* font, const uint8_t* text, size_t length, uint32_t style, int32_t spacing, int encoding,
                 RunExtent* out, void* render_info = nullptr);
// The number of text bytes font_measure has been asked to measure since start (the
// layout's tests check with it that wrapping measures each word a bounded number of times).
uint64_t font_measured_bytes();
// Renders one run with its left edge at x and the top of the line at y, clipped to
// `clip`. pen -1 writes the glyph bits or coverage as they are; another pen is the
// colour (0xRRGGBB into a colour bitmap), pen (palette bitmap) or level (plane).
int font_render_run(Font* font, const FontTarget* target, int32_t x, int32_t y, const uint8_t* text, size_t length,
                    uint32_t style, int32_t spacing, int encoding, const FontClip* clip, int32_t pen,
                    const double* transform = nullptr, void* render_info = nullptr);
int font_kerning(Font* font, const uint8_t* pair, size_t length, uint32_t style, int encoding);
void font_set_scale(Font* font, double scale_x, double scale_y);
bool font_is_native(const Font* font, uint32_t style_bit);
const uint32_t* font_palette(const Font* font);
int32_t font_transparent_pen(const Font* font);
uint32_t font_depth(const Font* font);
void font_free_glyph_cache(Font* font);

// What GetAttribute reports: FONTTYPE_* and FONTENGINE_*.
int font_attribute_type(const Font* font);
int font_attribute_engine(const Font* font);

// Decodes UTF-8 into code points. 0 with *codes (buffer or a new block, *allocated
// then set: release with delete[]) and *count, or 1003 when utf8 is 0, the text is not
// valid UTF-8 or no block could be made; then the bytes are ISO-8859-1 codes.
int text_utf8_to_codepoints(const uint8_t* text, size_t length, int utf8, uint32_t* buffer, size_t buffer_bytes,
                            uint32_t** codes, size_t* count, bool* allocated);

// Whether a font name ends with `ending` (lower case), compared without regard to case.
bool font_name_has_ending(std::string_view name, std::string_view ending);

// A pen position moved by step, held within +-2^30 so long runs of wide glyphs cannot
// overflow it.
inline int32_t font_pen_add(int32_t x, int64_t step)
{
    const int64_t v = int64_t{x} + step;
    constexpr int64_t limit = int64_t{1} << 30;
    return static_cast<int32_t>(v < -limit ? -limit : v > limit ? limit : v);
}

// The decoded codes of a run: UTF-8 when it decodes, else the bytes as ISO-8859-1.
// Runs up to 256 characters stay in the record.
class RunCodes {
public:
    RunCodes(const uint8_t* text, size_t length, int encoding);
    ~RunCodes();
    RunCodes(const RunCodes&) = delete;
    RunCodes& operator=(const RunCodes&) = delete;
    size_t size() const { return count_; }
    uint32_t operator[](size_t i) const { return codes_[i]; }

private:
    uint32_t local_[256];
    uint32_t* codes_ = local_;
    size_t count_ = 0;
    bool allocated_ = false;
};

// The font folders added by AddFontPath, in the order added; the bitmap-font file
// search and the folder scan read them.
void font_path_add(const char* folder);
const std::vector<std::string>& font_paths();
void font_paths_clear();

// Finds the contents file of a bitmap font: ".font" appended unless present, tried in
// every font folder, then as given, then under "Fonts/". False for an absolute name.
bool font_find_amiga_file(const char* name, char* path, size_t size);
