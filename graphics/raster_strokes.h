// Lines of a width drawn into a rasterizer coverage buffer as filled shapes: each segment
// is a quadrilateral the width of the line and every segment end gets a round cap, a disc
// of the line's diameter, so that the joins of a polyline are round too. Lines of width 1
// or less are plain lines. There are no mitre or bevel joins, square caps or dashes.
//
// Aliased strokes (t below 16) set the pixels whose centres lie inside the band, a centre
// on its top or left edge inside and one on its bottom or right edge outside, so that a
// horizontal line w pixels wide covers exactly w rows: from (10, 10) to (30, 10) with
// width 4, rows 8 to 11. Their caps are discs inscribed in the w x w pixels around each
// end that the band's rows and columns take.
//
// Points carry `fraction_bits` (0 to 16) fraction bits and are shifted to 16.16 first.
// The sub-sample value t picks the drawing: 16 anti-aliased, 8 aliased and 8-connected.
// Failures are rasterizer statuses (rasterizer.h).
#pragma once

#include <stdint.h>

#include "graphics/rasterizer.h"

// Widths of 256 or more are refused.
constexpr int32_t RASTER_MAX_LINE_WIDTH = 255;

// One segment with caps at both ends, colour 255.
void raster_stroke_segment(RasterBuffer* raster, RasterPoint p1, RasterPoint p2, int32_t width, int32_t t,
                           int32_t fraction_bits);

// Outlines every path with raster_stroke_polyline (colour 255).
void raster_stroke_polygons(RasterBuffer* raster, const RasterPoint* const* paths, const int32_t* counts,
                            int32_t path_count, int32_t closed, int32_t width, int32_t t, int32_t fraction_bits);

// Every point of the path gets exactly one cap.
void raster_stroke_polyline(const RasterTarget& target, const RasterPoint* points, int32_t count, int32_t closed,
                            uint8_t colour, int32_t width, int32_t t, int32_t fraction_bits);

// Cap bits: 1 on p1, 2 on p2.
void raster_stroke(const RasterTarget& target, RasterPoint p1, RasterPoint p2, uint8_t colour, int32_t width,
                   int32_t t, int32_t cap_bits, int32_t fraction_bits);

// Outlines a convex polygon and fills its interior.
void raster_fill_convex(const RasterTarget& target, const RasterPoint* points, int32_t count, uint8_t colour,
                        int32_t t, int32_t fraction_bits);

// The points of an elliptic arc (angles in whole degrees; with rotation 0 it runs
// counter-clockwise on the page, 90 above the centre). Writes at most `capacity` points
// and returns how many it wrote, at least 2 when capacity allows.
int32_t raster_arc_points(RasterPoint centre, RasterPoint radii, int32_t rotation, int32_t start, int32_t end,
                          RasterPoint* out, int32_t capacity, int32_t step);

// A disc of whole pixels by the midpoint method; radius 0 sets one pixel. A zero fill flag
// draws only the outermost pixels of each span.
void raster_fill_circle(const RasterTarget& target, RasterPoint centre, int32_t radius, uint8_t colour,
                        int32_t fill);

// An aliased line between two 16.16 points.
void raster_line_subpixel(const RasterTarget& target, RasterPoint p1, RasterPoint p2, uint8_t colour);

// sin(d degrees) for d = 0 to 450 in single precision; cos(d) is entry 450 - d.
const float* raster_sine_table();
