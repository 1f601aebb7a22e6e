// Anti-aliased rendering of large outlines in strips of rows.
//
// FreeType's rasteriser keeps a fixed pool of cells; an outline whose edges need more
// cells than the pool holds is rendered in bands, and every band walks the whole
// outline again. Here the mask is cut into strips of rows and each strip is handed to
// FreeType with only the segments that reach it: a run of segments lying wholly above
// or wholly below the strip becomes one straight line between the run's ends, which
// stays on the same side and so adds nothing to the strip's rows. FreeType computes
// every row from the edges crossing it alone, so the mask is the one the whole outline
// gives, byte for byte.
//
// Threads: any; the scratch buffers are per thread.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <cstdint>

// Rows per strip.
constexpr int32_t kOutlineStripRows = 16;

// Renders an outline (already placed in mask coordinates: FreeType's row y is mask row
// y) into an 8-bit gray mask of width x height, clearing the mask first. Outlines that
// are low or not made of explicit segments (every contour starting on the curve, every
// conic control and pair of cubic controls followed by its end point) go to FreeType
// whole. false on a FreeType failure.
bool outline_render_gray(FT_Library library, const FT_Outline& outline, uint8_t* mask, int32_t bytes_per_row,
                         int32_t width, int32_t height);

// The same through one FreeType call on the whole outline (the reference the strips
// are tested against).
bool outline_render_gray_whole(FT_Library library, const FT_Outline& outline, uint8_t* mask, int32_t bytes_per_row,
                               int32_t width, int32_t height);
