// Text layout: aligns the lines of a parsed run list (text/text_format.h), works out the
// size of the text image and renders each run with its style effects (bold, italic,
// underline, shadow, border) into the image through the run painters
// (text/run_paint.h). Also the readers of the "tabs" and list options and the initial
// text parameters.
//
// Ownership: the images of a LayoutResult belong to the caller (text_layout_result_free
// frees them); on failure text_layout frees everything it made.
//
// Threads: script thread only.
#pragma once

#include <cstdint>
#include <functional>

#include "text/run_paint.h"
#include "text/text_format.h"
#include "text/text_records.h"

struct Bitmap;
struct DrawAttrs;

// What text_layout makes. The offsets say where the image's top-left lies relative to
// the text origin (zero or negative); indent is the first-line indent taken off the runs
// when the whole text lies on its first line.
struct LayoutResult {
    Bitmap* image;          // colour image
    Bitmap* mask;           // 1-bit plane
    Bitmap* alpha;          // 8-bit plane
    Bitmap* palette_image;  // 8-bit palette bitmap
    uint32_t palette[256];
    int32_t transparent_pen;
    int32_t x_offset;
    int32_t y_offset;
    int32_t width;
    int32_t height;
    int32_t indent;
    // With a LayoutView the images hold only the part shown: width and height are the
    // kept images' size, full_width and full_height the whole text image's, and the kept
    // part starts at column crop_x and row crop_y of it. Without one the two sizes are
    // equal and the crop 0.
    int32_t full_width;
    int32_t full_height;
    int32_t crop_x;
    int32_t crop_y;
};
void text_layout_result_free(LayoutResult* result);

// The part of the text image a caller shows (a drawing into an output that is freed
// afterwards): called with the result's whole size, offsets and indent, it gives the
// rectangle shown in image coordinates (left, top, right and bottom, the last two
// exclusive). Only that part is made; glyphs far outside it are not drawn.
struct LayoutView {
    std::function<void(const LayoutResult& whole, int32_t shown[4])> shown;
};

// Aligns the runs (moving their x), measures the text image and, unless measure_only,
// renders it. anti_alias: the text is drawn anti-aliased; uses_pens: the output works
// with pens; attrs may be null. 0, ERR_BITMAP, ERR_MEM or a rendering error.
int text_layout(TextParams* params, int32_t indent, int32_t wrap_width, int anti_alias, int32_t align,
                int measure_only, TextRun* runs, LayoutResult* out, int32_t blank_width, int uses_pens,
                const DrawAttrs* attrs, uint32_t flags, const LayoutView* view = nullptr);

// What one run is rendered with: the text's images and the line planes (one line high)
// the glyphs are drawn into first.
struct LineRender {
    LineImages images;   // the text's images
    Font* font;
    int uses_pens;
    Bitmap* line;        // the line plane (1-bit for mono fonts, 8-bit otherwise)
    Bitmap* line_colour; // colour line image of 32-bit fonts, or null
    int32_t depth;       // the font's depth (1, 8, 2..8 with a palette, 32)
    const uint32_t* font_palette;
    TextRun* next_on_line;  // the following run on the same line, or null
    // The columns of the images that are kept (a LayoutView's crop): a run draws only
    // what lies within reach of them. right 0: every column.
    int32_t shown_left;
    int32_t shown_right;
};

// Renders one run into the text's images at (x, y) (image coordinates of the run's
// top-left), its glyphs drawn at -ink_offset in the line plane and clipped to `clip`.
int text_render_line(LineRender* line, TextRun* run, int32_t x, int32_t y, int32_t ink_offset, const char* text,
                     int32_t length, const FontClip* clip, int32_t char_spacing, int encoding, int32_t align);

// A fresh parameter record: zeroed, the print state's style and font copied in, align
// LEFT, list line count 1, full frame mode and the given (default) encoding.
void text_params_init(TextParams* params, int32_t encoding);
