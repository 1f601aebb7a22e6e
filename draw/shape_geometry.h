// Shape geometry: the point lists of ellipses, arcs, rounded boxes and polygon borders
// in 16.16 fixed point held in doubles (a coordinate c is c·65536), snapped to whole
// pixels (halves to even) where a shape must cover the same pixels at any position,
// and the shadow and line helpers.
//
// Matrices are 2x2 (m1, m2, m3, m4): an offset (dx, dy) from the anchor goes to
// (m1·dx + m3·dy, m2·dx + m4·dy); null is the identity. Generators read the angle
// tables of draw_state.h, which draw_init_storage must have filled.
//
// Threads: script thread only.
#pragma once

#include <cstdint>

#include "draw/draw_state.h"

constexpr double kFixedOne = 65536.0;

double fixed_snap(double v);
int32_t fixed_pixel(double v);

// The step in degrees of an ellipse of these fixed-point radii: 90, 30, 18 or 5.
int32_t ellipse_step(double rx, double ry);

// An ellipse or arc outline (angles in degrees, 0 at three o'clock, growing
// counter-clockwise on the screen). in_pixels: the five coordinates are pixels. pie:
// the centre closes a partial arc. bounds: points 0 and 1 are the minimum and maximum of
// the full ellipse, the outline follows. Returns the count (room for 80 points).
int32_t ellipse_points(DrawPoint* out, double cx, double cy, double rx, double ry, int32_t angle1, int32_t angle2,
                       const double* matrix, double anchorx, double anchory, bool in_pixels, bool pie, bool bounds);
int32_t arc_points(DrawPoint* out, double cx, double cy, double rx, double ry, int32_t angle1, int32_t angle2,
                   const double* matrix, double anchorx, double anchory, bool in_pixels, bool pie, bool bounds,
                   int32_t step);

// The radius in pixels of a rounded corner of percent p (clamped to 1..100; 0 square).
double rounded_corner_radius(int32_t width, int32_t height, int32_t percent);
// A closed, counter-clockwise rounded box outline of width x height pixels.
int32_t rounded_box_points(DrawPoint* out, int32_t width, int32_t height, const int32_t corners[4],
                           const double* matrix, double anchorx, double anchory);

// The outline of a box, circle, ellipse, arc, polygon or line of the object at the given
// size (untransformed).
int32_t shape_outline(const DrawObject& object, int32_t width, int32_t height, DrawPoint* out);

void corner_percent_clamp(int32_t corners[4]);

// +1 when the shoelace sum over the closed list is positive, else -1.
int32_t polygon_orientation(const DrawPoint* points, int32_t count);
// Drops trailing copies of the first point and consecutive duplicates, and reduces runs
// of vertices with equal x or equal y to their end points.
int32_t polygon_simplify_runs(const DrawPoint* in, DrawPoint* out, int32_t count);
// Grows an unclosed polygon outward by `border` pixels (miter offsets); a polygon with a
// straight angle gets its bounding rectangle grown instead. Room for count points
// (at least 4).
int32_t polygon_border_points(DrawPoint* points, int32_t border, int32_t count);

void shadow_offsets(int32_t size, int32_t direction, int32_t* west, int32_t* north, int32_t* east, int32_t* south);
void shadow_offset_apply(int32_t direction, int32_t size, int32_t* width, int32_t* height);

void arrowhead_points(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t index, DrawPoint* points,
                      double head_angle, int32_t width);
void points_translate(DrawPoint* points, int32_t first, int32_t count, double dx, double dy);
int segment_intersect(const DrawPoint& a1, const DrawPoint& a2, const DrawPoint& b1, const DrawPoint& b2,
                      DrawPoint* out);
