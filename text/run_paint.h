// Run painting: the pixel-level operations with which the line renderer paints the glyph
// runs of a text into the text's images, and the styled measure the format-code parser,
// the layout and the measuring commands share.
//
// How a run is painted (the line renderer's order):
//   1. font_render_run draws the run with pen -1 into a cleared line plane (RunImages).
//   2. run_plane_embolden / run_plane_italicize / run_plane_underline change that plane
//      (mono fonts get synthetic bold and italic; every font gets the underline).
//   3. With BORDER, run_border_plane_new makes the dilated shape of the plane.
//   4. run_paste paints, in this order: the shadow (the bordered shape when there is a
//      border) offset in the shadow direction, the border, then the text itself. The
//      effect passes set `effect`; depth-32 runs use soft_shadow_render and the soft
//      border of soft_border_render instead.
//
// Colours handed to the painters are 0xTTRRGGBB: the top byte is a transparency t and
// the painters draw at level 255 - t (255 = opaque). Pens are palette indexes used where
// the destination is a palette image.
//
// Clipping: every painter clips its source and destination rectangles against both
// bitmaps (their handle sizes) before touching a pixel, and does nothing when the
// clipped width or height is 0 or less; a bitmap that cannot be locked is skipped.
//
// Threads: script thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "text/font.h"
#include "text/text_records.h"

struct Bitmap;
struct Layer;
struct LayerFrameState;
struct VMState;

// ---- Styled measure --------------------------------------------------------------------

// The measure of a styled run: the font's extent, the width the run needs (its advance,
// or its ink right + 1 when the ink reaches further), and how far borders and shadows
// reach beyond it (top and left 0 or negative, bottom and right 0 or positive).
struct StyledExtent {
    RunExtent run;
    int32_t needed_width;
    int32_t top;
    int32_t bottom;
    int32_t left;
    int32_t right;
};

// Measures the run with the state's font and style: synthetic bold adds one pixel of ink
// (not for anti-aliased runs), synthetic italic leans the ink (neither for platform
// fonts, which draw them themselves), BORDER and SHADOW widen the margins (a depth-32
// font's shadow reaches 10 pixels further, for its blur). The caller zeroes *out.
// 0, or the font's measuring error.
int text_measure_styled(const uint8_t* text, size_t length, int32_t spacing, int encoding, StyledExtent* out,
                        const PrintState* state);

// The (dx, dy) step of a shadow of `size` in direction `direction` (SHDW*; any other
// value is south-east).
void shadow_offset(int32_t direction, int32_t size, int32_t* dx, int32_t* dy);

// The RGB mix of `over` into `under` at level 0..255 (255: over), rounded to nearest;
// top bytes are dropped.
uint32_t run_mix_rgb(uint32_t under, uint32_t over, uint32_t level);

// ---- Line images -----------------------------------------------------------------------

// The images of a whole text the runs are painted into. Any member may be null.
struct LineImages {
    Bitmap* image;          // RGB colour image
    Bitmap* mask;           // 1-bit mask of the colour image
    Bitmap* alpha;          // 8-bit alpha plane of the colour image
    Bitmap* palette_image;  // palette image (palette outputs, colour fonts); pens go here
    uint32_t* palette;      // the palette image's 256 entries
    int32_t x_origin;       // text coordinates of the images' top-left corner
    int32_t y_origin;
};

// One rendered run: the line plane the font drew into and what it holds.
struct RunImages {
    Bitmap* plane;            // 1-bit (mono fonts) or 8-bit line plane: coverage, or palette
                              // indexes when `palette` is set
    Bitmap* image;            // depth-32 fonts: the colour line image (plane is its coverage)
    const uint32_t* palette;  // colour fonts: the font's 256 colours; null otherwise
    int32_t depth;            // 1, 8 (coverage), 2..8 (with palette) or 32
};

// Paints w x h of the run from (sx, sy) into the line images at (dx, dy).
// Main pass (effect 0): the run's own pixels: mono and coverage runs in `colour`,
// palette runs through the run's palette (index 0 is empty), depth-32 runs with their
// colour image. Effect pass (effect 1): the run's shape in `colour` whatever the run
// holds (shadows and borders).
// What each destination gets: the RGB image the colour, blended by coverage and level
// over what an alpha plane already shows; the mask the run's shape; the alpha plane the
// coverage at the level composited over what is there (a transparent colour in the main
// pass first clears the run's coverage out of it, so a border does not show through
// the text); the palette image `pen` wherever the run is set (coverage of at least half),
// or in the main pass of a palette run its own indexes.
void run_paste(const LineImages& line, const RunImages& run, int32_t sx, int32_t sy, int32_t dx, int32_t dy,
               int32_t w, int32_t h, uint32_t colour, int32_t pen, int effect);

// ---- Line plane changes (mono and colour fonts; anti-aliased fonts get bold and italic
// from the font engine) ---------------------------------------------------------------------

// Bold: the plane combined with itself shifted right by one pixel.
void run_plane_embolden(Bitmap* plane);
// Italic: row i (0 at the top) shifted right by floor((baseline - i - 1) / 2) pixels (left
// when negative); what leaves the plane is lost, what enters is empty.
void run_plane_italicize(Bitmap* plane, int32_t baseline);
// The underline bar from x over width pixels: the set bit of a 1-bit plane; in an 8-bit
// plane `value` (a colour font's pen) or, for -1, full coverage 255. With baseline
// b and line height h, 1 pixel at row b when b = h, 1 pixel at row b + 1 when h - b = 1,
// else max(1, (h - b) / 3) rows from row b + that thickness. Rows outside the plane are
// left out.
void run_plane_underline(Bitmap* plane, int32_t x, int32_t width, int32_t height, int32_t baseline, int32_t value);
// The rows run_plane_underline fills: first row and count.
void underline_rows(int32_t height, int32_t baseline, int32_t* first, int32_t* count);

// The border shape of w x h of a run from (sx, sy): a new plane of (w + 2s + 1) x
// (h + 2s + 1) holding the run's shape stamped at every offset (i, j), 0 <= i, j <= 2s
// (1-bit for a 1-bit run; else 8-bit: the coverage sums divided by 2s + 1 and clipped at
// 255, the soft border). Paint it at (dx - s, dy - s). Null when it cannot be made.
Bitmap* run_border_plane_new(const RunImages& run, int32_t sx, int32_t sy, int32_t w, int32_t h, int32_t size);

// ---- The painters the operations above are made of ------------------------------------

// An 8-bit plane rectangle into another by a plane-copy mode (PLANECOPY_* of
// graphics/plane_kernels.h, with its operand); a 1-bit mask into another by a mask
// mode (MASK*).
void plane_copy_clipped(Bitmap* source, int32_t sx, int32_t sy, Bitmap* dest, int32_t dx, int32_t dy, int32_t w,
                        int32_t h, int32_t mode, uint32_t operand);
// The level into an 8-bit plane (or palette image) wherever the 1-bit mask is set.
void plane_stamp_clipped(Bitmap* mask, int32_t sx, int32_t sy, Bitmap* plane, int32_t dx, int32_t dy, int32_t w,
                         int32_t h, uint8_t level);
// The value wherever the source (1-bit mask, or 8-bit plane where non-zero) is set, into
// an 8-bit plane, a palette image (the value is a pen) or an RGB bitmap (0xRRGGBB).
void plane_blit_clipped(Bitmap* source, int32_t sx, int32_t sy, Bitmap* dest, int32_t dx, int32_t dy, int32_t w,
                        int32_t h, uint32_t value);
// Copies a rectangle between two image sets: RGB, mask (plain copy) and alpha.
void run_copy_clipped(Bitmap* source_image, Bitmap* source_mask, Bitmap* source_alpha, int32_t sx, int32_t sy,
                      Bitmap* dest_image, Bitmap* dest_mask, Bitmap* dest_alpha, int32_t dx, int32_t dy, int32_t w,
                      int32_t h);

// The accumulation buffer of soft borders: unsigned 16-bit sums, one per pixel of a
// width x height area, row by row.
struct AccumBuffer {
    uint16_t* sums;
    int32_t width;
    int32_t height;
};
// Adds w x h of the 8-bit plane (from sx, sy) into the buffer at (dx, dy), clipped to
// both; sums saturate at 65535.
void accum_add_plane(AccumBuffer& buffer, Bitmap* plane, int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w,
                     int32_t h);
// Writes the whole buffer into the 8-bit plane at (dx, dy): every non-zero sum (low byte)
// as it is, or with transparency t as (255 - t) x sum / 255. Zero sums leave the plane.
void accum_store_plane(const AccumBuffer& buffer, Bitmap* plane, int32_t dx, int32_t dy, int32_t transparency);
// The soft border of w x h of the source plane from (sx, sy) with size s into the
// destination plane at (x, y): the plane summed at every offset 0..2s both ways into
// the buffer (zeroed first when `clear`; it must hold (w + 2s + 1) x (h + 2s + 1)),
// each sum divided by 2s + 1 and clipped (values above 254 become 255), stored with the
// transparency. With a mask given, the source plane is also drawn through the mask
// into it at every offset with level 255.
void soft_border_render(Bitmap* dest, AccumBuffer& buffer, Bitmap* mask, Bitmap* source, int32_t sx, int32_t sy,
                        int32_t size, int32_t x, int32_t y, int32_t w, int32_t h, int32_t transparency, int clear);
// The soft shadow of a depth-32 run: the source plane's w x h shape blurred (radius 5,
// sigma 5/3) at level 255 - transparency into a plane 10 pixels larger each way, drawn
// in the colour through itself into the line's image and copied (non-zero values) into
// its alpha plane, at (x + dx - extra - 5, y + dy - extra - 5) in text coordinates (the
// line images' origin is taken off). Nothing is drawn when the blur cannot be made.
void soft_shadow_render(Bitmap* source, const LineImages& line, int32_t x, int32_t y, int32_t dx, int32_t dy,
                        int32_t w, int32_t h, uint32_t colour, int32_t transparency, int32_t extra);

// ---- The border of text layers ----------------------------------------------------------

// What render_border_effect hands back: the border image sits at (-x_offset, -y_offset)
// from the layer's images and is width x height; one of alpha / palette_image is set.
struct BorderEffect {
    int32_t x_offset;
    int32_t y_offset;
    int32_t width;
    int32_t height;
    Bitmap* alpha;          // coverage (8-bit), or null
    Bitmap* palette_image;  // pens, or null
    uint32_t* palette;      // 256 entries owned by the caller afterwards (new[]), or null
    int32_t pen_mode;       // 1 when the palette image is filled with 1 and the border is pen 0
};

// The border of a text layer whose border stays below 8 pixels: renders the layer's
// state (render_layer with `flags`), then stamps its shape at every offset 0..2s both
// ways. `colour` is 0xRRGGBB, `level` its opacity (255 - transparency), `pen` the pen on
// palette images. The caller owns what *out holds. 0, ERR_ALLOCALPHA, ERR_ALLOCCHUNKY,
// ERR_MEM or the layer renderer's error (nothing is handed out then).
int render_border_effect(VMState* vm, Layer* layer, LayerFrameState* state, uint32_t colour, int32_t pen,
                         int32_t level, int32_t size, uint32_t flags, BorderEffect* out);

// Fills the layer code's slot for the borders of text layers (display/layer_compose.h)
// with render_border_effect; start-up calls it once.
void run_paint_install_layer_hooks();
