// Brushes from image files and brushes into image files.
#pragma once

#include <cstdint>

#include "display/brush.h"

struct VMState;

struct BrushLoadOptions {
    int load_alpha = 0;         // an alpha plane from the file's alpha channel
    int load_transparency = 0;  // a mask from the file's transparency
    int load_palette = 0;       // keep the file's palette: a palette brush
    int32_t global_alpha = -1;  // 0..255: the alpha plane is multiplied by it (made when absent)
    int32_t x = 0, y = 0, width = 0, height = 0;  // the part; 0 width or height: the whole
    int32_t scale_width = 0, scale_height = 0;    // load size; -p: p percent
    int smoothscale = 0;
    int32_t transparent_colour = -1;  // RGB: pixels of this colour become invisible
    int32_t transparent_pen = -1;     // palette brushes
    const char* loader = nullptr;     // loader list, null: the default
    const char* adapter = nullptr;    // file adapter, null: the default
};

// Loads the file into a new brush under id (the caller has freed any brush of that
// number). Error code; nothing is left behind on failure.
int brush_load_file(VMState* vm, ObjectId* id, const char* path, const BrushLoadOptions& options, Brush** out);

// Writes the brush in an image format (0 BMP, 1 PNG, 2 JPEG, 3 GIF, 4 IFF ILBM, others
// the savers of plugins). Error code.
int brush_save_file(Brush* brush, const char* path, int32_t format, uint32_t fill_colour, int32_t quality,
                    int32_t depth, int32_t dither, const char* adapter);
