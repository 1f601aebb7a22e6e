// The "graphics" library's own commands (colours, vertical-blank waits and the frame-rate
// limit, refresh batching, rectangles and matrices for scripts, picture probing, screen
// snapshots, the draw-option defaults) and the few functions other parts of the system
// call: the vertical-blank wait of the current display, the RGB mix, polygon clipping
// against one edge, elliptic arc point lists, the plane-copy packer, the icon image
// writer and the library's run-time setting hooks.
//
// Threads: script thread only; the library state has no lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "graphics/coords.h"

struct BGPic;
struct Bitmap;
struct Display;
struct VfsStream;
struct VMState;

// ---- Library state --------------------------------------------------------------------

// Set by DisableVWait: VWait and gfx_vwait_current return at once.
extern int32_t g_gfx_vwait_disabled;

// Run-time setting numbers the library answers in the setting chains.
enum : uint32_t { GFX_SETTING_MASK_MODE = 4, GFX_SETTING_ALPHA_INTENSITY = 6 };

// ---- Functions other parts call ---------------------------------------------------------

// The current display's vertical-blank wait with the value (unless VWait is disabled):
// the adapter's wait or the frame-rate limiter, then the display hooks are told.
void gfx_vwait_current(VMState* vm, int64_t value);

// Per channel a + floor(ratio * (b - a) / 256); alpha bytes ignored; 0xRRGGBB.
uint32_t gfx_mix_rgb(uint32_t a, uint32_t b, int32_t ratio);

// Edge kinds of the clip functions and their inside test: 0 x >= a, 1 y >= a,
// 2 x <= a, 3 y <= a.
enum : int32_t { CLIPEDGE_LEFT = 0, CLIPEDGE_TOP = 1, CLIPEDGE_RIGHT = 2, CLIPEDGE_BOTTOM = 3 };

// 1 with the crossing point when exactly one end of p1-p2 is inside the edge, else 0.
int segment_clip_edge(GfxPoint p1, GfxPoint p2, int32_t a, int32_t kind, GfxPoint* out);
// One clipping step of a polygon against an edge. input must have room for count + 1
// points (the first is copied behind the last); output for 2 * count. Returns the
// number of output points.
int32_t polygon_clip_edge(int32_t count, GfxPoint* input, GfxPoint* output, int32_t a, int32_t kind);

// The whole-degree cosine and sine tables: 1024 * value with the fraction dropped
// toward zero (so sin 30 is 512 and cos 120 is -512); any degree, taken modulo 360.
int32_t gfx_cos_deg(int32_t degree);
int32_t gfx_sin_deg(int32_t degree);

// Points at every whole degree after start up to end, on the ellipse of diameters w, h
// about (cx, cy), written from index on. Returns the new index.
int32_t gfx_arc_points(GfxPoint* points, int32_t index, int32_t cx, int32_t cy, int32_t w, int32_t h, int32_t start,
                       int32_t end);
// The ellipse (or, unless start 0 and end 360, pie slice closed through the centre) in
// the box 0..2rx x 0..2ry. points needs room for (end - start) + 3 entries. Returns the
// number written.
int32_t gfx_ellipse_points(GfxPoint* points, int32_t rx, int32_t ry, int32_t start, int32_t end);

// Packs the arguments into the plane-copy kernel's record and runs it.
void gfx_plane_copy(const uint8_t* source, int32_t sx, int32_t source_stride, uint8_t* dest, int32_t dx,
                    int32_t dest_stride, int32_t width, int32_t height, int32_t mode, uint32_t param, int32_t sy,
                    int32_t dy, const uint8_t* data, int32_t extra);

// Writes the image part of an icon resource (bottom-up 32-bit colour rows, then the
// bottom-up 1-bit AND mask, set bits for pixels of alpha 0) from ARGB pixels (stride in
// pixels). With memory the colour rows start 40 bytes in (room for the caller's header)
// and the mask follows at 40 + width * height * 4; else both go to stream.
// 0, ERR_MEM, or ERR_WRITE when a row is not written whole.
int icon_dib_from_argb(const uint32_t* pixels, int32_t width, int32_t height, int32_t stride, uint8_t* memory,
                       VfsStream* stream);
// Bytes of one mask row of icon_dib_from_argb: whole 32-bit words.
inline int32_t icon_mask_row_bytes(int32_t width) { return ((width + 31) >> 3) & 0xFFFC; }

// The library's handlers in the run-time setting chains: mask mode (4) and alpha
// intensity (6) answer 1 (handled), anything else 0.
int graphics_attr_get_hook(VMState* vm, uint32_t setting, void* out_value);
int graphics_attr_set_hook(VMState* vm, uint32_t setting, int64_t value);

// Renders the rectangle of the picture with its layers (when the display shows it with
// layers on) into a new 32-bit image of width x height. 0 or an error code.
int bgpic_render_area(Display* display, BGPic* picture, int32_t x, int32_t y, int32_t width, int32_t height,
                      Bitmap** out);

// The error of drawing while the display's output is redirected away from the display
// (and, with refuse_picture, away from a selected background picture too): a selected
// brush, anim, mask or alpha channel, or double buffering. 0 when the output is free or
// no display is given.
int gfx_output_redirect_error(const Display* display, int refuse_picture);

// Resets the library state to its start values (registration calls it).
void graphics_cmds_init();

// ---- What the library's commands do --------------------------------------------------------

// The colour as the current screen depth shows it (15 and 16 bits drop the low bits).
uint32_t gfx_real_color(uint32_t c);
// One of the library's fixed list of colours at random, 0xRRGGBB.
uint32_t gfx_random_color();
// The frame-rate limit; 0 or less restores the default of 60.
void gfx_set_fps_limit(int32_t limit);
// Starts the current display's refresh batch (only when it auto-scales, or with force).
// 0, ERR_WRONGUSAGE when a batch is already open, or the output redirection's error.
int gfx_begin_refresh(int force);
// Ends the current display's refresh batch and refreshes the display.
void gfx_end_refresh();
// The intersection of the boxes x1, y1, w1, h1 and x2, y2, w2, h2 as x, y, w, h; all 0
// when they do not meet.
void gfx_intersection(const int64_t box[8], int64_t out[4]);

struct GfxBox {
    double x, y, width, height;
};
// The bounds of the box transformed by the matrix about the anchor (fractions of the
// size); relative: the box is transformed about its own position, else about 0, 0.
GfxBox gfx_transform_box(const GfxBox& box, const Matrix2x2& m, int relative, double anchor_x, double anchor_y);
// The matrix that scales, then rotates by angle degrees (counter-clockwise on screen).
Matrix2x2 gfx_matrix_2d(double scale_x, double scale_y, double angle);

struct UserTagList;
// What SaveSnapshot saves: mode 0 the window, 1 the background picture, 2 the monitor.
struct SnapshotSpec {
    const char* path = nullptr;
    int32_t mode = 0;
    int format = 0;
    int quality = 90, depth = 8, dither = 0;
    const char* adapter = nullptr;  // empty or null: the format's own saver
    UserTagList* tags = nullptr;
};
// Grabs the current display's image and saves it. 0 or an error code.
int gfx_save_snapshot(const SnapshotSpec& spec);
