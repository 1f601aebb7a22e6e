// Plane and palette-target primitives: the operations that write the two auxiliary
// planes of a picture (1-bit mask, 8-bit alpha channel) and those that draw into
// palette bitmaps and into the 8-bit planes of the selected output: combining masks by
// the script's mask modes, turning 8-bit planes into masks and masks into alpha planes,
// drawing a colour through a mask, remapping true-colour or palette pictures into a
// palette bitmap through the colour quantizer, and updating the output target's alpha
// channel or palette image after a blit.
//
// They lock their planes (through the display adapter when it owns all bitmaps, else
// the plane stores; an RGB bitmap given as a plane is skipped) and do not clip: callers
// keep rectangles inside the planes. A failed lock skips the operation and releases
// whatever was locked; nothing is reported except the quantizer's failure (ERR_MEM),
// which the palette-target operations return.
//
// Mask writes from a source follow the visibility table of mask_mode_by_visibility
// (graphics/plane_kernels.h): a source pixel is visible when its mask bit is set or,
// for an 8-bit source, when its byte differs from the key.
//
// Threads: script thread only.
#pragma once

#include <cstdint>

#include "graphics/bitmap.h"

// ---- Settings of the libraries above -----------------------------------------------

// The graphics library's alpha intensity (-1: none, use 255) and the palette library's
// dither mode, read by the palette-target primitives. The libraries' commands set them;
// until then they keep these defaults.
struct PlanePrimSettings {
    int32_t alpha_intensity = -1;
    int32_t dither_mode = 0;      // DITHERMODE_NONE
    int32_t alpha_threshold = 0;  // alpha at or below it is transparent when not blending
};
extern PlanePrimSettings g_plane_prim_settings;

constexpr int32_t DITHERMODE_NONE = 0;
constexpr int32_t DITHERMODE_FLOYDSTEINBERG = 1;
constexpr int32_t PALETTEMODE_PEN = 0;
constexpr int32_t PALETTEMODE_REMAP = 1;

// Flags of the palette jobs (the quantizer job runner's flag word).
constexpr uint32_t PALJOB_DITHER = 0x02;
constexpr uint32_t PALJOB_FIXED_PALETTE = 0x04;
constexpr uint32_t PALJOB_BLEND_ALPHA = 0x08;
constexpr uint32_t PALJOB_LEVEL = 0x10;
constexpr uint32_t PALJOB_RESTORE_PALETTE = 0x20;
constexpr uint32_t PALJOB_TINT = 0x40;

// Mode flags of blit_palette_bitmap.
constexpr uint32_t PALBLIT_PLANE = 0x01;     // the target is an 8-bit plane (alpha channel)
constexpr uint32_t PALBLIT_FULL = 0x02;      // plane mode writes 255, not the alpha intensity
constexpr uint32_t PALBLIT_NO_BLEND = 0x04;  // a remap does not blend alpha with the target

// ---- Plane operations ----------------------------------------------------------------

// 1-bit to 1-bit by the mask mode: source bit (sx + column) of row sy + row to
// destination bit (dx + column) of row dy + row. With raw source bits the source is not
// locked.
void bitmap_copy_plane(Bitmap* source, int32_t sx, int32_t sy, Bitmap* dest, int32_t dx, int32_t dy, int32_t width,
                       int32_t height, int32_t mode, const uint8_t* raw_bits, int32_t raw_bytes_per_row);

// Fills a mask rectangle by the mask mode with every pixel visible.
void bitmap_fill_plane(Bitmap* mask, int32_t x, int32_t y, int32_t width, int32_t height, int32_t mode);

// 8-bit plane to mask: a byte unequal to the key (as a byte) is visible. Key -1 fills
// the destination rectangle instead (bitmap_fill_plane).
void plane_copy_with_level(Bitmap* source, int32_t sx, int32_t sy, Bitmap* dest, int32_t dx, int32_t dy, int32_t width,
                           int32_t height, int32_t mode, int32_t key);

// 8-bit plane to mask by the condition table (px_plane_combine): the condition is
// byte == level when `kind` is non-zero, byte != level otherwise.
void plane_combine_rect(Bitmap* source, int32_t sx, int32_t sy, Bitmap* dest, int32_t dx, int32_t dy, int32_t width,
                        int32_t height, int32_t mode, int32_t kind, int32_t level);

// dest = level * source / 255 over `count` consecutive bytes (at most what both planes
// hold).
void plane_copy_scaled(Bitmap* source, Bitmap* dest, int32_t level, int32_t count);

// Writes the level where the mask bit (at the source position) is set and 0 where it
// is clear.
void mask_to_alpha_rect(Bitmap* mask, int32_t sx, int32_t sy, Bitmap* alpha, int32_t dx, int32_t dy, int32_t width,
                        int32_t height, uint8_t level);

// Draws the colour through a 1-bit mask: into a palette image as the byte value,
// otherwise into a 32-bit bitmap as the colour in its format (no alpha). Raw mask bits,
// when given, are used without locking the mask.
void blit_plane_or_bitmap(Bitmap* mask, int32_t sx, int32_t sy, Bitmap* dest, int32_t dx, int32_t dy, int32_t width,
                          int32_t height, uint32_t colour, const uint8_t* raw_bits, int32_t raw_bytes_per_row);

// ---- Palette targets -----------------------------------------------------------------

// Remaps a rectangle of the source (an 8-bit plane source as palette indexes with the
// source palette and pen, else the source bitmap in its own format; with its mask and
// alpha plane when given) into the palette target, mapped to the target palette (fixed,
// left unchanged), blending alpha with the target's colours unless no_blend is set and
// dithering when the dither mode (the palette library's for -1) is Floyd-Steinberg.
// 0, or ERR_MEM when the quantizer could not run; a failed lock draws nothing and
// returns 0. The transparent index of the job goes to *out_transparent (optional).
int blit_remap_to_palette(Bitmap* source, Bitmap* mask, Bitmap* alpha, Bitmap* plane_source, int32_t sx, int32_t sy,
                          Bitmap* target, int32_t dx, int32_t dy, int32_t width, int32_t height,
                          const uint32_t* source_palette, int32_t source_pen, const uint32_t* target_palette,
                          int32_t target_depth, int32_t dither_mode, int32_t no_blend, int32_t* out_transparent);

// Draws the colour through the 8-bit plane used as an intensity map into the palette
// target (tint mode, level 255). 0 or ERR_MEM.
int plane_blit_to_palette(Bitmap* plane, int32_t sx, int32_t sy, Bitmap* target, int32_t dx, int32_t dy, int32_t width,
                          int32_t height, const uint32_t* target_palette, int32_t target_depth, uint32_t colour);

// Copies a palette-bitmap rectangle into the target (PALBLIT_* mode flags, palette mode
// PALETTEMODE_PEN or PALETTEMODE_REMAP). With a mask the target keeps its old bytes
// where the mask bit (at the source position) is clear. *out_transparent (optional)
// receives the source pen. `draw_pen` is accepted for the callers' sake and not used.
// 0, or ERR_MEM (quantizer or the saved rectangle).
int blit_palette_bitmap(Bitmap* source, int32_t sx, int32_t sy, Bitmap* target, int32_t dx, int32_t dy, int32_t width,
                        int32_t height, const uint32_t* source_palette, const uint32_t* target_palette,
                        int32_t target_depth, int32_t source_pen, uint32_t mode_flags, int32_t palette_mode,
                        int32_t draw_pen, int32_t dither_mode, Bitmap* mask, int32_t* out_transparent);

// The 8-bit planes of the output target that a blit updates afterwards.
struct Target8 {
    Bitmap* alpha;            // the target's alpha channel, or null
    Bitmap* palette_image;    // the target's palette image, or null (takes precedence)
    const uint32_t* palette;  // the palette image's palette
    int32_t depth;            // the palette image's depth
    int32_t alpha_mode;       // the output target's alpha mode
};

// After a masked blit: a palette image gets the source remapped through the mask; an
// alpha channel gets the level where the source mask is set (the alpha intensity, or
// 255 when that is -1 or an RGB destination was drawn too).
int target8_put_masked_rect(const Target8& target, Bitmap* source, Bitmap* mask, int32_t sx, int32_t sy, int32_t dx,
                            int32_t dy, int32_t width, int32_t height, int32_t rgb_drawn);

// After a blit with an alpha plane: a palette image gets the source remapped with the
// alpha plane; an alpha channel gets the source alpha copied: every non-zero byte
// becomes the alpha intensity, or (intensity -1 or an RGB destination drawn too) a
// plain copy, the source alpha over the target's values, or the non-zero bytes only,
// for alpha mode 0, 2 or any other.
int target8_copy_rect(const Target8& target, Bitmap* source, Bitmap* source_alpha, int32_t sx, int32_t sy, int32_t dx,
                      int32_t dy, int32_t width, int32_t height, int32_t rgb_drawn);

// After a plain blit: a palette image gets the source remapped; an alpha channel gets
// the rectangle filled with the level.
int target8_put_rect(const Target8& target, Bitmap* source, int32_t sx, int32_t sy, int32_t dx, int32_t dy,
                     int32_t width, int32_t height, int32_t rgb_drawn);
