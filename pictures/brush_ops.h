// What the brush commands do to a brush once their arguments are read: single pixels,
// the mask and alpha planes, geometry, fills, colour replacement and colour reduction.
// Each takes the brush the command found and plain values; coordinates are resolved
// already. Every function returns 0 or an error code and leaves the brush as it was on
// failure unless it says otherwise.
//
// Threads: script thread only.
#pragma once

#include <cstdint>

#include "core/object_id.h"
#include "graphics/coords.h"

struct Bitmap;
struct Brush;
struct GradientSpec;
struct PxColorPair;
struct TexturedPictureSpec;
struct VMState;

// The display a hardware brush is made on (the display library's hook); without a
// display library, ERR_FINDDISPLAY (ERR_FINDARRAY for a pointer identifier).
int brush_find_display(VMState* vm, const ObjectId& id, void** display);

// CopyBrush: a copy of the source under *id. A hardware source stays hardware (asking
// for a software copy of it is ERR_WRONGUSAGE); a hardware copy is made on the given
// display, else the source's.
struct BrushCopyRequest {
    int hardware = 0, hardware_given = 0, smoothscale = 0;
    ObjectId display_id{};
    int display_given = 0;
};
int brush_copy_as(VMState* vm, Brush* source, ObjectId* id, const BrushCopyRequest& request);

// LoadBrush once its options are read: while the declared resources are made the image
// cache is used; a hardware brush is made where the adapter offers them and the
// displays are not being recorded (on the given display, else the current one).
struct BrushLoadRequest {
    int hardware = 0;
    ObjectId display_id{};
    int display_given = 0;
};
struct BrushLoadOptions;
int brush_load_as(VMState* vm, ObjectId* id, const char* path, BrushLoadOptions& o, const BrushLoadRequest& request);
// The whole of a software LoadBrush of a file name (a linked file's name resolved),
// with its catalog messages ("Loading brush ...", done or failed).
int brush_load_reported(VMState* vm, ObjectId* id, const char* name, BrushLoadOptions& o);

// ReadBrushPixel at (x, y): the pen and 1 when it is the transparent pen (palette
// brushes), else the colour and the alpha level, mask bit or -1. Outside: -1 and -1.
int brush_read_pixel(const Brush* brush, int32_t x, int32_t y, int32_t* first, int32_t* second);
// WritePixel: the colour (a pen for palette brushes) and, unless level is -1, the alpha
// level (clamped) or mask bit. Nothing outside the brush. ERR_PENRANGE, ERR_LOCKBMAP.
int brush_write_pixel(Brush* brush, int32_t x, int32_t y, uint32_t colour, int64_t level);
// 1 in *empty when every pixel is transparent (no transparency plane: 0).
int brush_is_empty(const Brush* brush, int* empty);

// Plane kinds of ChangeBrushTransparency (-1 removes both).
enum : int32_t { BRUSH_PLANE_NONE = -1 };
int brush_change_transparency(Brush* brush, int64_t kind);
int brush_invert_mask(Brush* brush);
int brush_invert_alpha(Brush* brush);
// Every alpha level times level / 255 (level 0..255; an alpha plane needed).
int brush_reduce_alpha(Brush* brush, int32_t level);

// Scales to width x height (a vector brush is rendered anew); the size is adjusted by
// gfx_keep_aspect first.
int brush_scale(VMState* vm, Brush* brush, int32_t width, int32_t height, int smooth);
// Transforms by the matrix (a vector brush is rendered anew from its natural size).
int brush_transform(VMState* vm, Brush* brush, const Matrix2x2& m, int smooth);

// ExtendBrush: borders around the picture, filled with the pen or colour (planes
// cleared with clear).
struct BrushExtension {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    int32_t clear = 0, pen = 0, colour = 0;
};
int brush_extend(Brush* brush, const BrushExtension& e);

// FloodFill from (x, y) inside the brush: border -1 fills the seed's region.
struct BrushFloodFill {
    int32_t x = 0, y = 0;
    int64_t border = 0;
    uint32_t fill = 0;
    int alpha_target = 0, colour_source = 0;
};
int brush_flood_fill(Brush* brush, const BrushFloodFill& f);
// Replaces the colours (pens) of the pairs, ended by PX_PAIRS_END; the pairs are
// rewritten to pixel values on the way.
int brush_replace_colors(Brush* brush, PxColorPair* pairs, int count);

// QuantizeBrush's reduction: to colours (1..256) with dithering; palette_mode makes a
// palette brush (transparent pen pen), else the RGB picture keeps its form.
struct BrushQuantize {
    int32_t colours = 256, dither = 1, palette_mode = 0, pen = 0, transparent = -1;
};
int brush_quantize(Brush* brush, BrushQuantize q);
// RemapBrush: a palette brush on the given palette (256 entries) of depth 1..8.
int brush_remap(Brush* brush, const uint32_t* entries, int32_t depth, int32_t transparent_pen, int32_t dither);

// CreateShadowBrush and CreateBorderBrush: a new brush under *id of the source's size
// grown by size on every side, filled with the colour, whose alpha channel is the
// source's blurred outline (the colour's top byte its transparency).
int brush_make_outline(const Brush* source, ObjectId* id, bool shadow, uint32_t colour, int32_t size, double softness);

// The palette of a palette brush as a 256 x 1 bitmap over the palette's own memory
// (an all-black palette is made when there is none); null without memory.
Bitmap* brush_palette_bitmap(Brush* brush);
// MixBrush: the other brush mixed into this one at level 0..255 over their common area.
int brush_mix(Brush* brush, const Brush* other, int32_t level);

// CreateGradientBrush and CreateTexturedBrush: a new brush under *id filled with the
// gradient, or covered with copies of the texture brush from the offsets (a palette
// brush for a palette texture; ERR_BRUSHTYPE for a brush without pixels).
int brush_create_gradient(ObjectId* id, const GradientSpec& spec, int32_t width, int32_t height);
int brush_create_textured(VMState* vm, ObjectId* id, const TexturedPictureSpec& spec);

// SetBrushTransparency: a mask hiding the colour (-1: no mask nor alpha channel).
int brush_set_transparent_colour(Brush* brush, int32_t colour);
int brush_delete_mask(Brush* brush);
int brush_delete_alpha(Brush* brush);
// The brush becomes its area (x, y, w, h), which lies inside it.
int brush_crop(Brush* brush, int32_t x, int32_t y, int32_t w, int32_t h);
// TrimBrush: cut to the visible pixels' bounds, whose top-left corner is handed back
// (ERR_TRANSBRUSH when nothing is visible; a brush without transparency stays).
int brush_trim(Brush* brush, int32_t* left, int32_t* top);
// A vector brush keeps its pixels and loses its source (ERR_WRONGUSAGE otherwise).
int brush_rasterize(Brush* brush);
// RemoveBrushPalette: a palette brush becomes an RGB brush with a mask (kind
// OBJTYPE_MASK) or an alpha channel for its transparent pen.
int brush_remove_palette(Brush* brush, int64_t kind);
