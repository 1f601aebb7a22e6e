// Script coordinates and geometry shared by every drawing path: the special position
// constants and how they resolve against the output, keep-aspect sizing, the 2 x 2
// transform with its bounding-box and point transforms, and the two rectangle clippers
// that every blit runs before it touches a buffer.
//
// All functions are pure or read only the current output through g_gfx_output_hooks
// (graphics/gfx_output.h); script thread only.
#pragma once

#include <cstdint>

// Special positions. Each covers the band constant - 4999 .. constant + 4999; the
// distance from the constant is an offset added to the resolved position.
constexpr int32_t CENTER = -100000;
constexpr int32_t LEFT = -90000;
constexpr int32_t RIGHT = -80000;
constexpr int32_t TOP = -70000;
constexpr int32_t BOTTOM = -60000;
constexpr int32_t LEFTOUT = -50000;
constexpr int32_t RIGHTOUT = -40000;
constexpr int32_t TOPOUT = -30000;
constexpr int32_t BOTTOMOUT = -20000;
// A width or height computed from the other side and the source's aspect ratio.
constexpr int32_t KEEPASPRAT = 100000;
// Half the width of a special position's band.
constexpr int32_t GFX_SPECIAL_BAND = 4999;

// An integer rectangle {x, y, width, height}.
struct GfxRect {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
};

// An integer point of a polygon or corner list.
struct GfxPoint {
    int32_t x;
    int32_t y;
};

// A point offset (dx, dy) maps to (sx * dx + ry * dy, rx * dx + sy * dy).
struct Matrix2x2 {
    double sx;
    double rx;
    double ry;
    double sy;
};
static_assert(sizeof(Matrix2x2) == 32);

// Resolves a special x (y) coordinate for an object of `size` pixels aligned in
// `reference` pixels (0: the current output picture, or its active clip region) with
// its anchor at `anchor` (a fraction of size). Any other value comes back unchanged.
int32_t gfx_resolve_x(int32_t x, int32_t size, int32_t reference, double anchor);
int32_t gfx_resolve_y(int32_t y, int32_t size, int32_t reference, double anchor);

// Replaces a KEEPASPRAT width or height from the other side and the source aspect.
// 0, ERR_BADDIMENSIONS when a side is 0 or negative, ERR_WRONGUSAGE when both keep aspect.
int gfx_keep_aspect(int32_t source_width, int32_t source_height, int32_t* width, int32_t* height);

void gfx_identity_matrix(Matrix2x2* m);
// A scale to the new size (when one is given and differs) or by scale_x/scale_y, then
// a rotation by `angle` degrees (counter-clockwise on screen).
void gfx_make_transform(Matrix2x2* m, int32_t new_width, int32_t new_height, int32_t width, int32_t height,
                        double scale_x, double scale_y, double angle);
// Integer bounding box of the rectangle (x, y, width, height) transformed about the pivot
// (anchor_width * anchor_x, anchor_height * anchor_y), placed at (x0, y0). Outputs optional.
void gfx_transform_bounds(double x0, double y0, double x, double y, double width, double height, double anchor_width,
                          double anchor_height, double anchor_x, double anchor_y, const Matrix2x2* m, int32_t* left,
                          int32_t* top, int32_t* out_width, int32_t* out_height);
// Transforms `count` points in place about (width * anchor_x, height * anchor_y); with
// `normalise` the minimum x and y are moved to 0. Outputs optional.
void gfx_transform_points(const Matrix2x2* m, double anchor_x, double anchor_y, int32_t width, int32_t height,
                          GfxPoint* points, int32_t count, int normalise, int32_t* left, int32_t* top,
                          int32_t* out_width, int32_t* out_height);

// Clips a blit of w x h from (sx, sy) to (dx, dy) against the source and destination
// (and, with use_region, against `region` in destination coordinates). A negative
// source or destination origin moves both origins together and shortens the blit, so
// nothing is read or written outside either picture. The caller skips the blit when w
// or h ends at 0 or below.
void gfx_clip_blit_rect(const GfxRect* region, int32_t* sx, int32_t* sy, int32_t* dx, int32_t* dy, int32_t* w,
                        int32_t* h, int32_t source_width, int32_t source_height, int32_t dest_width,
                        int32_t dest_height, int use_region);
// The same origin rule against a destination rectangle, then cuts w and h at its right
// and bottom edges.
void gfx_clip_to_rect(int32_t* sx, int32_t* sy, int32_t* dx, int32_t* dy, int32_t* w, int32_t* h, const GfxRect* rect);
