// The layer compositor: the pixels of one rectangle of a background picture with
// everything on it. The background first, then every visible layer from the bottom of
// the stack to the top, each with its shadow, its border and its own image blended with
// its transparency, then the overlays (on-screen sprites and video areas). It writes
// into the display's composition buffer or into a target the caller gives (off-screen
// rendering and merging).
//
// Shadow and border images are built once per frame state and cached in it; they are
// freed when style, transform or geometry change. Every layer, shadow, border and overlay
// is met with the asked rectangle before anything is rendered or blended, so the cost
// follows the area touched.
//
// Threads: script thread only.
#pragma once

#include <cstdint>

#include "graphics/blit_core.h"

struct BGPic;
struct Bitmap;
struct ClipRegion;
struct Display;
struct DisplayPort;
struct Layer;
struct LayerFrameState;
struct VMState;

// Compose flags (COMPOSE_NO_OVERLAYS and COMPOSE_OVERLAYS_ONLY are graphics/blit_core.h's).
constexpr uint32_t COMPOSE_BG_FROM_DISPLAY = 0x0004;  // background from the display's buffer
constexpr uint32_t COMPOSE_UNSCALED = 0x0008;         // unscaled picture and transformed states
constexpr uint32_t COMPOSE_MARKED_OVERLAYS = 0x0010;  // only marked overlays
constexpr uint32_t COMPOSE_BACKGROUND_ONLY = 0x0020;
constexpr uint32_t COMPOSE_TARGET_GEOMETRY = 0x0040;  // offset and size from the ComposeTarget
constexpr uint32_t COMPOSE_MARKED_LAYERS = 0x0080;    // only render_mark layers, no background
constexpr uint32_t COMPOSE_NO_SHADOWS = 0x0100;
constexpr uint32_t COMPOSE_NO_BORDERS = 0x0200;
constexpr uint32_t COMPOSE_NO_FILTERS = 0x0400;
constexpr uint32_t COMPOSE_OPAQUE = 0x0800;        // ignore transparency and effect levels
constexpr uint32_t COMPOSE_NO_TRANSFORM = 0x1000;  // layer images without their transform

// An off-screen target. x, y, width, height are read only with COMPOSE_TARGET_GEOMETRY.
struct ComposeTarget {
    Bitmap* image;
    Bitmap* alpha;          // or null
    Bitmap* palette_image;  // or null
    const uint32_t* palette;
    int32_t depth;
    int32_t x, y, width, height;
};

// Composes the rectangle (picture coordinates) into the target (null: the display's
// composition buffer). Returns the status of the last blit, which callers ignore.
int layer_compose_rect(Display* display, BGPic* picture, const ComposeTarget* target, int32_t x, int32_t y,
                       int32_t width, int32_t height, uint32_t flags);

// One prepared image (or, without a source image, a coverage plane filled with `pen` as
// colour) put into the target at (tx, ty): mixed at 255 - transparency when transparent,
// else blitted through the blit core (writing the target's alpha plane when it has one).
struct ComposeBlend {
    Bitmap* source;
    int32_t sx, sy;
    Bitmap* target;
    Bitmap* target_alpha;
    Bitmap* target_palette_image;
    const uint32_t* target_palette;
    int32_t target_depth;
    int32_t tx, ty, width, height;
    int32_t source_width, source_height;
    int32_t target_width, target_height;
    Bitmap* mask;
    Bitmap* alpha;
    Bitmap* palette_image;
    const uint32_t* palette;
    int32_t pen;  // transparent pen, or the colour of a coverage plane
    int32_t transparency;
    int32_t palette_mode, draw_pen, dither_mode;
    const ClipRegion* clip;
    int32_t clip_ox, clip_oy;  // picture position of the target's origin (the region is in picture coordinates)
};
int layer_compose_blend(VMState* vm, const ComposeBlend& blend);

// The shadow's rectangle of the layer in the state.
void layer_shadow_rect(Display* display, BGPic* picture, Layer* layer, LayerFrameState* state, uint32_t flags,
                       int32_t* x, int32_t* y, int32_t* width, int32_t* height);
// Builds the layer's border into the state's cache when it has none. 0 or an error.
int layer_ensure_border(Display* display, BGPic* picture, Layer* layer, LayerFrameState* state, uint32_t flags);

// The border of text layers (TEXTOUT, PRINT and text objects) whose border stays below
// 8 pixels: the text code fills the slot (startup/engine.cpp) with a border made of the
// layer's shape stamped over the square of the border size, handed back as a coverage
// plane reaching `size` pixels left of and above the layer. 0 with *alpha, or an error.
// An empty slot leaves text (and shape) layers the blurred border of the other layers.
struct LayerBorderHooks {
    int (*text_border)(VMState* vm, Layer* layer, LayerFrameState* state, int32_t size, int32_t level,
                       Bitmap** alpha) = nullptr;
    // The exact border of shape layers whose description the draw library kept (draw/
    // fills the slot): the shape grown by `size`, as a coverage plane of the layer's size
    // plus `size` on every side, at `level`. Used while the layer is not transformed.
    int (*shape_border)(VMState* vm, Layer* layer, LayerFrameState* state, int32_t size, int32_t level,
                        Bitmap** alpha) = nullptr;
};
extern LayerBorderHooks g_layer_border_hooks;
// The rectangle a layer covers in a state: its image, border and shadow.
void layer_state_bounds(Display* display, BGPic* picture, Layer* layer, LayerFrameState* state, int32_t* x,
                        int32_t* y, int32_t* width, int32_t* height);
// 1 for shape and vector-path layers and for text layers drawn in one colour.
int layer_is_single_color(const Layer* layer, int ask_text_object);

// Recomposes a rectangle of a display's shown picture from its layers (COMPOSE_ flags):
// the blit core's recomposition of a layered display.
void layer_compose_port_rect(DisplayPort* port, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t flags);
