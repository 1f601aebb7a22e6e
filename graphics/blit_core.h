// The blit core: blit_bitmap is the one operation through which drawing puts a
// rectangle of a picture onto a destination (an RGB bitmap, a palette bitmap, or the
// current display). It clips the rectangle (the source and destination sizes, the
// active clip region and its mask), keeps on-screen overlays on top, picks the
// primitive for the source and destination kinds, updates the output target's mask,
// alpha channel or palette image, mirrors the background buffer of an auto-scaled
// display into its composition buffer and refreshes the window.
//
// The displays live above the graphics engine: what blit_bitmap needs to know of the
// current display and what it asks the display layer to do (recompose a rectangle from
// the layers, show a rectangle in the window, hand a blit to the display backend) goes
// through g_blit_core_hooks, which start-up fills once (startup/engine.cpp). With no
// hooks there is never a current display: blits go to the given bitmaps only.
//
// Whatever a caller hands in (a script's negative positions, sizes past the bitmap) is
// clipped against the real bitmaps before any pixel is read: source width and height
// larger than the source bitmap are cut to it, and likewise for the destination.
//
// Threads: script thread only. The combine scratch buffer is shared and not reentrant.
#pragma once

#include <cstddef>
#include <cstdint>

#include "graphics/bitmap.h"
#include "graphics/coords.h"

struct VMState;

// Output kinds.
constexpr int32_t OUTPUT_BGPIC = 1;
constexpr int32_t OUTPUT_BRUSH = 3;  // a brush, anim frame or layer
constexpr int32_t OUTPUT_DISPLAY = 21;
constexpr int32_t OUTPUT_MASK = 28;
constexpr int32_t OUTPUT_ALPHA = 30;

// Where drawing commands draw; kept in the current display and written only by the
// Select commands, EndSelect and double buffering.
struct OutputTarget {
    int32_t kind = OUTPUT_DISPLAY;  // OUTPUT_
    int32_t hardware = 0;           // the target is a bitmap of the display adapter
    int32_t depth = 32;             // colour depth of the target
    int32_t select_mode = 0;        // SELMODE_NORMAL, SELMODE_COMBO, SELMODE_LAYERS (gfx_output.h)
    int32_t alpha_mode = 0;         // of a combo selection: 0, 1 or 2
    Bitmap* bitmap = nullptr;         // target bitmap
    Bitmap* mask = nullptr;           // target mask plane
    Bitmap* alpha = nullptr;          // target alpha plane
    Bitmap* palette_image = nullptr;  // target palette image (the target "has a palette image")
    const uint32_t* palette = nullptr;  // 256 colours
};

// blit_bitmap flags.
constexpr uint32_t BLIT_NO_CLIP_REGION = 0x01;  // ignore the clip region (rectangle and mask)
constexpr uint32_t BLIT_NO_OVERLAYS = 0x02;     // do not look at the overlays
constexpr uint32_t BLIT_BACKGROUND = 0x04;      // draw into the background buffer, refresh from it
constexpr uint32_t BLIT_RECOMPOSE = 0x08;       // layers on: recompose from the layers instead
constexpr uint32_t BLIT_GIVEN_TARGET = 0x10;    // use BlitRequest::target, no mirroring
constexpr uint32_t BLIT_NO_REFRESH = 0x20;      // do not refresh the window
constexpr uint32_t BLIT_FORCE_BACKGROUND = 0x40;  // background buffer whether or not layers are on
constexpr uint32_t BLIT_HW_DOUBLE_BUFFER = 0x80;  // in hardware double buffering: to the backend
constexpr uint32_t BLIT_NO_CLIPPING = 0x100;      // no clipping; `mask` carries draw options

// The graphics library's mask mode (SetMaskMode) and the palette library's palette mode
// (SetPaletteMode) and draw pen (SetDrawPen); their commands set them, and every drawing
// library reads the palette mode from here. The dither mode is g_plane_prim_settings'.
struct BlitCoreSettings {
    int32_t mask_mode = 0;     // MASKVISIBLE
    int32_t palette_mode = 1;  // PALETTEMODE_REMAP
    int32_t draw_pen = 1;
};
extern BlitCoreSettings g_blit_settings;

struct BlitDisplayView;

// One blit. Defaults: nothing given, palette settings from the libraries (-1).
struct BlitRequest {
    Bitmap* source = nullptr;  // RGB source, or null for a palette source / coverage plane
    int32_t sx = 0, sy = 0;
    Bitmap* dest = nullptr;          // RGB destination; with dest_palette_bitmap null: the output
    Bitmap* dest_palette_bitmap = nullptr;
    const uint32_t* dest_palette = nullptr;
    int32_t dest_depth = 8;
    int32_t dx = 0, dy = 0;
    int32_t width = 0, height = 0;
    int32_t source_width = 0, source_height = 0;  // bound the clipping
    int32_t dest_width = 0, dest_height = 0;
    uint32_t flags = 0;                        // BLIT_
    Bitmap* mask = nullptr;                    // 1-bit mask of the source
    const void* draw_options = nullptr;        // with BLIT_NO_CLIPPING: the hardware draw options
    Bitmap* alpha = nullptr;                   // 8-bit alpha plane (a coverage plane without source)
    Bitmap* source_palette_bitmap = nullptr;   // 8-bit palette source
    Bitmap* source_palette_mask = nullptr;     // the palette source's own mask
    const uint32_t* source_palette = nullptr;  // 256 colours
    int32_t source_pen = -1;                   // transparent pen; the colour with a coverage plane
    int32_t palette_mode = -1;
    int32_t draw_pen = -1;
    int32_t dither_mode = -1;
    const GfxRect* clip_region = nullptr;  // the active clip region's rectangle
    Bitmap* clip_mask = nullptr;           // and its mask (region-sized), or null
    OutputTarget* target = nullptr;        // with BLIT_GIVEN_TARGET
    // The current display's view when the caller has it already (its display null: no
    // display is current); null: the blit core asks for it (current_display).
    const BlitDisplayView* view = nullptr;
};

// What blit_bitmap reads of the current display.
struct BlitDisplayView {
    void* display = nullptr;        // the display record, handed back to the hooks
    OutputTarget* target = nullptr;  // its output target
    int32_t layers_on = 0;
    int32_t hw_double_buffer = 0;
    int32_t auto_scaled = 0;  // auto scale on with a scale width and height
    Bitmap* background_rgb = nullptr;  // the background buffer pair
    Bitmap* background_palette = nullptr;
    Bitmap* composition_rgb = nullptr;  // the composition buffer pair
    Bitmap* composition_palette = nullptr;
    // The shown picture.
    int32_t picture_width = 0;  // display-sized
    int32_t picture_height = 0;
    const uint32_t* picture_palette = nullptr;
    int32_t picture_depth = 32;
};

// layer_compose_rect flags.
constexpr uint32_t COMPOSE_NO_OVERLAYS = 0x0001;
constexpr uint32_t COMPOSE_OVERLAYS_ONLY = 0x0002;

// blit_to_display flags (screen/display_blit.h shows them in full).
constexpr uint32_t TODISPLAY_WHOLE_BUFFER = 0x01;

struct BlitCoreHooks {
    // 1 with the current display, 0 when none is current.
    int (*current_display)(BlitDisplayView* out) = nullptr;
    // 1 when an overlay of the display's shown picture overlaps the rectangle (corners
    // inclusive).
    int (*overlay_hit)(void* display, int32_t x, int32_t y, int32_t width, int32_t height) = nullptr;
    // Recomposes a rectangle of the shown picture from its layers (COMPOSE_ flags).
    void (*compose_rect)(void* display, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t flags) = nullptr;
    // Shows a rectangle of a buffer in the display's window (blit_to_display).
    void (*to_display)(Bitmap* source, int32_t sx, int32_t sy, void* display, int32_t dx, int32_t dy, int32_t width,
                       int32_t height, Bitmap* palette_source, const uint32_t* palette, uint32_t flags) = nullptr;
    // The whole blit handed to the display backend under hardware double buffering;
    // its result is blit_bitmap's.
    int (*backend_blit)(void* display, const BlitRequest& request) = nullptr;
    // 1 when a palette source can be copied into the picture's palette image unchanged.
    int (*pal_compatible)(const uint32_t* picture_palette, const uint32_t* source_palette, int32_t pen) = nullptr;
    // A rectangle was drawn into the current display's output (the display, or the
    // target's bitmap or planes), so that the display layer can note it for presenting.
    void (*output_drawn)(void* display, int32_t x, int32_t y, int32_t width, int32_t height) = nullptr;
    // The palette a palette source is shown with (null: its own).
    const uint32_t* (*pal_effective)(const uint32_t* palette) = nullptr;
};
extern BlitCoreHooks g_blit_core_hooks;

// The blit. Its result means nothing except on the hardware double-buffer path, where
// it is the display backend's result; 0 otherwise.
int blit_bitmap(VMState* vm, const BlitRequest& request);

// The combine scratch buffer: made with `bytes` when smaller (CreateClipRegion makes it
// with 240000 when the first region with a mask appears); freed by blit_core_free.
int blit_core_reserve(size_t bytes);
void blit_core_free();
