// Brushes from image files and brushes into image files, and brushes made from pixel
// data a plugin hands over.
//
// Loading reads the file through the image loaders (or, while the applet's declared
// resources are being created, through the image cache: one decoded file serves every
// declared brush of it), takes a part of the image, and makes an RGB brush (with a mask
// from a transparent colour, or an alpha plane) or a palette brush.
//
// Threads: script thread only.
#pragma once

#include <cstdint>

#include "core/object_id.h"
#include "pictures/brush.h"
#include "graphics/image_source.h"

struct VMState;
struct UserTagList;
struct PluginObjectId;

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
    UserTagList* user_tags = nullptr; // handed to the loader (stays the caller's)
    // A hardware brush for this display (null: none); the caller has checked that the
    // adapter offers hardware brushes.
    void* hardware_display = nullptr;
    ObjectId display_id{};
    // The image cache: set while the declared resources are being created.
    int cache_mode = 0;
    const char* cache_name = nullptr;   // store the decoded image under this name
    const char* cached_load = nullptr;  // take the decoded image stored under this name
    int cache_alpha = 0;                // the stored image keeps its alpha channel
    // The five-argument form: a value and a flag handed to the loader as they are.
    int32_t loader_value = 0;
    int loader_flag = 0;
};

// Loads the file into a new brush under id (the caller has freed any brush of that
// number). Error code; nothing is left behind on failure.
int brush_load_file(VMState* vm, ObjectId* id, const char* path, const BrushLoadOptions& options, Brush** out);

// Writes the brush in an image format (0 BMP, 1 PNG, 2 JPEG, 3 GIF, 4 IFF ILBM, others
// the savers of plugins). A palette brush is written with its own depth and pen; depth
// is for the others. Error code.
int brush_save_file(Brush* brush, const char* path, int32_t format, uint32_t fill_colour, int32_t quality,
                    int32_t depth, int32_t dither, const char* adapter, UserTagList* user_tags);

// The picture a plugin hands to the brush maker (64-bit layout, fixed).
struct BrushPicture {
    const void* pixels;  // ARGB or 8-bit pixels; null: a blank image
    int32_t row_step;    // pixels a row for ARGB data, bytes for 8-bit data
    int32_t transparent; // transparent colour (RGB) or pen (palette image)
    int32_t flags;       // BRUSHPIC_*
    int32_t reserved0;
    // A vector image: its handle and the entries of a deferred image source.
    void* vector_data;
    ImgsrcGetPixelsFn get_pixels;
    ImgsrcFreeFn free_data;
    ImgsrcPrepareFn prepare;
    int32_t depth;  // palette image: 1..8
    int32_t reserved1;
    const uint32_t* palette;  // palette image: 256 ARGB entries (1024 bytes)
};
static_assert(sizeof(BrushPicture) == 72);

enum : int32_t {
    BRUSHPIC_ALPHA = 0x01,        // the alpha bytes of the ARGB data become an alpha plane
    BRUSHPIC_TRANSPARENT = 0x02,  // `transparent` is valid
    BRUSHPIC_VECTOR = 0x04,       // a vector image: the brush renders through the entries
    BRUSHPIC_PALETTE = 0x08,      // 8-bit pixels with a palette
};

// Makes a brush of width x height from the picture. A numeric id first frees the brush
// of that number silently; an id with a pointer asks for an automatic identifier, which
// is written back. Error code; nothing is left behind on failure. Never throws.
int brush_from_picture(VMState* vm, PluginObjectId* id, int32_t width, int32_t height, const BrushPicture* picture);

// Serves brush_from_picture to plugins through the plugin service table's graphics
// sub-table (the other entries of the installed table are kept).
void brush_files_install_plugin_services();
