// FreeType outlines built from vector geometry: the outline builder shared by the
// built-in vector engine and the anti-aliased shape masks, elliptic arcs as cubic
// Béziers, rounded boxes, stroking and rendering into 8-bit coverage masks.
//
// Coordinates are pixels as doubles (y pointing down); they reach FreeType in 26.6,
// multiplied by 64 and truncated toward zero.
//
// Threads: script thread only (the FreeType library of the TrueType engine is shared).
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_STROKER_H

#include <cstdint>
#include <vector>

// Contours of explicit segments: every point after a contour's first is an on-curve end
// point, a conic control followed by its end, or two cubic controls followed by the end.
class OutlineBuilder {
public:
    bool open() const { return start_ >= 0; }
    void begin(double x, double y);
    void line_to(double x, double y);
    void conic_to(double cx, double cy, double x, double y);
    void cubic_to(double c1x, double c1y, double c2x, double c2y, double x, double y);
    // Ends the open contour, if any, remembering whether it was closed.
    void end(bool closed);
    // Appends a FreeType outline's contours (closed) moved by (dx, dy) pixels after the
    // vertical flip of glyph outlines.
    void add_glyph(const FT_Outline& glyph, double dx, double dy);
    bool empty() const { return ends_.empty(); }
    bool last_open() const { return last_open_; }
    size_t point_count() const { return points_.size(); }
    // A view for FreeType's outline functions (valid while the builder is unchanged);
    // false when the outline is too large for FreeType.
    bool view(FT_Outline* out, bool even_odd);
    // Strokes every contour with its own open or closed state into `into`; false on a
    // FreeType failure.
    bool stroke(FT_Library library, double radius, int32_t cap, int32_t join, double miter_limit,
                OutlineBuilder* into) const;
    // Leaves out every contour that changes nothing of a w x h plane's pixels (rows of w
    // bytes) whose values are 255: the plane is 255 wherever the contour, moved by whole
    // pixels (dx, dy), could change the coverage of outline_render_mask (anti-aliased),
    // so the larger of each rendered pixel and the plane's stays the same without it.
    // The number left out.
    int32_t drop_hidden(int32_t dx, int32_t dy, const uint8_t* plane, int32_t w, int32_t h);
    void clear();

private:
    void add(FT_Pos x, FT_Pos y, char tag);
    std::vector<FT_Vector> points_;
    std::vector<char> tags_;
    std::vector<short> ends_;
    std::vector<uint8_t> closed_;
    long start_ = -1;
    bool last_open_ = false;
    friend bool stroke_export(FT_Stroker, OutlineBuilder*);
};

FT_Pos to_26_6(double v);

// Adds the cubics of an elliptic arc from angle `from` to `to` (radians; y down, so
// growing angles turn clockwise on the screen) to the open contour; every piece spans at
// most 90 degrees, and sweeps above 720 degrees are cut by whole turns. The end point
// is returned.
void arc_to_cubics(OutlineBuilder* b, double cx, double cy, double rx, double ry, double from, double to,
                   double* end_x, double* end_y);

// An elliptic arc in degrees (clockwise: end raised by whole turns to at least start;
// otherwise lowered to at most start). pie: start at the centre, out to the arc and back.
// begin: start a contour at the first point; force_line: draw a line to the arc's start
// even when it is the first point. The arc's start and end are returned.
void path_add_arc(OutlineBuilder* b, double cx, double cy, double rx, double ry, double start_deg,
                  double end_deg, bool pie, bool clockwise, bool begin, bool force_line, double* start_x,
                  double* start_y, double* end_x, double* end_y);

// A box from (x0, y0) to (x1, y1) with corners a (top left), b (bottom left), c (bottom
// right) and d (top right) rounded by their levels 0..100, as an open contour (the
// caller closes it). Its starting point is returned.
void path_add_rounded_box(OutlineBuilder* b, double x0, double y0, double x1, double y1, const int32_t corners[4],
                          double* start_x, double* start_y);

// The closed outline of such a box grown by `grow` on every side: the outer edge of its
// outline stroked `grow` wide on either side with mitred joins, so that with the box
// itself it covers what the stroke and the box cover together. false (nothing added)
// for a box less than a pixel wide or high, whose stroke turns back on itself, or for
// no growth.
bool path_add_grown_rounded_box(OutlineBuilder* b, double x0, double y0, double x1, double y1,
                                const int32_t corners[4], double grow);

// Whether a 2x2 matrix (m0, m1, m2, m3: x' = m0·x + m2·y, y' = m1·x + m3·y) is exactly
// the identity; FreeType's transform of an outline by it.
bool matrix_is_identity(const double* m);
void outline_transform(FT_Outline* outline, const double* m);

// Renders an outline (already placed in mask coordinates) into an 8-bit mask, row 0 at
// the smallest y: coverage levels, or only 0 and 255 without anti-aliasing. The mask is
// cleared first. false on failure.
bool outline_render_mask(FT_Library library, FT_Outline* outline, uint8_t* mask, int32_t bytes_per_row,
                         int32_t width, int32_t height, bool antialias);
