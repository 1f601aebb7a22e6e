// Turning text into pixels around the layout: the direct renderer that draws plain text
// line by line straight into the current output (the fast path of Print and TextOut),
// the blit of finished text images into the output, the insertion of rendered text as a
// TEXTOUT or PRINT layer, the transformation of finished text images, and the hand-over
// of a style's shadow and border to the layer attributes.
//
// Threads: script thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "display/draw_options.h"
#include "text/text_records.h"

struct LayoutResult;
struct VMState;

// Draws `text` (length bytes) as plain text into the current output: kind
// TEXTKIND_TEXTOUT starts every line at x, TEXTKIND_PRINT at the display's left margin
// and moves the display's text cursor along. y may be a special coordinate (resolved
// against the height of all lines). Each line is moved by the transform's anchor. The
// value drawn is the pen when `uses_pens`, else the colour. 0 or an error code.
int text_print_direct(VMState* vm, int32_t kind, int32_t x, int32_t y, const char* text, size_t length,
                      uint32_t colour, int32_t pen, Font* font, int anti_alias, int32_t line_count,
                      int32_t line_spacing, int32_t char_spacing, int encoding, const TransformSpec* transform,
                      int uses_pens);

// The images of a laid-out text, as the output and layer code take them.
struct TextImageSet {
    Bitmap* image;
    Bitmap* mask;
    Bitmap* alpha;
    Bitmap* palette_image;
    uint32_t* palette;  // 256 entries (owned by whoever owns the images)
    int32_t transparent_pen;
    int32_t width, height;
};

// Blits the images with their top-left at x, y into the current output (the display's
// picture, a selected brush, mask or alpha channel), clipped to the active clip region.
// `colour` is what an alpha plane alone is drawn with.
void text_blit_images(VMState* vm, const TextImageSet& images, int32_t x, int32_t y, uint32_t colour);

// Inserts finished text images as a layer of `kind` (TEXTOUT or PRINT) with its drawn
// top-left at x, y; req_x, req_y is the position the script asked for. The layer keeps a
// copy of the text and of the params' wrap table and tab positions, and the description
// it is drawn from again (text/text_layer.h); literal as for text_output. The images belong to
// the layer afterwards (freed on failure). insert_pos: -1 top, else the position. 0 or
// an error code.
int text_add_layer(VMState* vm, int32_t kind, int32_t x, int32_t y, int32_t req_x, int32_t req_y,
                   int32_t insert_pos, uint32_t flags, const TransformSpec* transform, const DrawAttrs* attrs,
                   TextImageSet* images, const TextParams* params, size_t text_length, int literal);

// Transforms finished text images by the matrix about the transform's anchor (the
// images are replaced; the old ones freed). 0 or an error code; on failure the images
// are left as they were.
int text_transform_images(VMState* vm, TextImageSet* images, const TransformSpec* transform);

// Moves the style's BORDER and SHADOW into the layer attributes (border colour, pen and
// size; shadow colour, pen, size and direction). With a palette output of `palette_depth`
// bits (0: none) a border or shadow pen not below 2^depth is ERR_PENRANGE. Without a
// palette a transparency in the colour's top byte goes to the attrs and is cleared.
int text_style_to_layer_attrs(TextStyle* style, DrawAttrs* attrs, int32_t palette_depth, uint32_t* colour);

// Frees the direct renderer's scratch planes (shut-down).
void text_render_free();
