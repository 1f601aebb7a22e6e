// Image files into image sources and images back into files. Loading walks the image
// loader chain of the request ("plugin|inbuilt|native" unless the caller names another):
// the built-in readers and the platform's decoder for raster files, image plugins for
// the rest. Saving picks the writer by format number: BMP, PNG, JPEG, GIF and IFF ILBM
// are built in; other numbers belong to saver plugins.
//
// The readers and writers live in codecs/, above this layer: they are reached through
// g_image_load_hooks, which the start-up fills (install_upward_calls). With an empty
// table no built-in loader recognises anything and built-in saves fail with
// ERR_WRITEFILE.
//
// Threads: script thread only; plugins are called synchronously.
#pragma once

#include <cstdint>

#include "graphics/image_file.h"

struct Bitmap;
struct PluginInfo;
struct UserTagList;
struct VfsStream;
struct ImageSource;

// The codec entries the loader and the savers call.
struct ImageLoadHooks {
    // The probe and readers: 0, ERR_LOADPICTURE2 (not recognised) or another error.
    int (*probe_and_load)(VfsStream* stream, int loader, ImageLoadRequest* request, ImageFile** out_file,
                          int* out_width, int* out_height) = nullptr;
    void (*file_free)(ImageFile* file) = nullptr;
    void* (*file_pixels)(const ImageFile* file) = nullptr;
    // Writers of ARGB pixels (4 x width bytes a row) or, with indices, of a palette
    // picture; 0 or an error code with the path recorded.
    int (*bmp_write)(const char* path, const char* adapter, UserTagList* tags, const uint32_t* pixels, int width,
                     int height, const uint8_t* indices, int index_bytes_per_row, const uint32_t* palette, int depth,
                     int transparent_pen) = nullptr;
    int (*ilbm_write)(const char* path, const char* adapter, UserTagList* tags, const uint32_t* pixels, int32_t width,
                      int32_t height, const uint8_t* indices, int32_t index_bytes_per_row, const uint32_t* palette,
                      int32_t depth, int32_t transparent_pen) = nullptr;
    // One-frame GIF of the indices.
    int (*gif_write)(const char* path, const char* adapter, UserTagList* tags, int32_t width, int32_t height,
                     uint8_t* indices, int32_t bytes_per_row, const uint32_t* palette, int32_t depth,
                     int32_t transparent_pen) = nullptr;
    // Encodes ARGB pixels as JPEG in memory: 0 or an error; *out_data (freed with
    // jpeg_free) and *out_size on success.
    int (*jpeg_encode)(const uint32_t* pixels, int32_t bytes_per_row, int32_t width, int32_t height, int32_t quality,
                       void** out_handle, const uint8_t** out_data, uint32_t* out_size) = nullptr;
    void (*jpeg_free)(void* handle) = nullptr;
};
extern ImageLoadHooks g_image_load_hooks;

// Flags of ImageLoadOptions acted on by the loader (the readers read the others).
enum : int32_t {
    IMGOPT_ALPHA = 0x01,           // make an alpha plane from the pixels' alpha
    IMGOPT_PEN = 0x02,             // a transparent pen is required
    IMGOPT_PALETTE = 0x04,         // palette image: 8-bit pixels, palette to the caller
    IMGOPT_HEADERONLY = 0x80,      // readers: size and depth only
    IMGOPT_ALPHA_OPTIONAL = 0x10,  // with 0x01: a file without alpha is accepted
    IMGOPT_KEEP_ALPHA = 0x20,      // hand the alpha plane to the caller
    IMGOPT_NO_PLUGINS = 0x200,     // do not ask plugins
    IMGOPT_PALETTE_ONLY = 0x400,   // the palette alone is wanted
    IMGOPT_PEN_OPTIONAL = 0x1000,  // with 0x02: a file without a pen is accepted
    IMGOPT_COMPACT = 0x2000,       // rows exactly the width long
};

// The request of one load; cleared by the caller, who fills what it needs.
struct ImageLoadOptions {
    const char* loaders;  // loader list, or null for the default chain
    const char* adapter;  // file adapter name, or null
    uint32_t* palette;    // out: 1024-byte copy (sys_alloc) for the caller
    int32_t reserved1;
    int32_t transparent_pen;  // in/out: -1 on entry
    int32_t flags;            // IMGOPT_* and the readers' bits
    int32_t format;           // out: IMGFMT_*
    int32_t depth;            // out: bits per pixel of the file
    int32_t alpha;            // out: alpha present
    int32_t transparency;     // out: transparency present
    int32_t reserved2;
    double scale;           // 0 or 1: none
    int32_t width, height;  // 0 natural; -p: p percent of the natural size
    int32_t smooth;
    int32_t reserved3;
    Bitmap* alpha_plane;                     // out with IMGOPT_KEEP_ALPHA
    PluginInfo* loader;                      // out: the plugin that read the file, or null
    ImageLoadRequest request;                // the readers' record of the last built-in load
    UserTagList* user_tags;                  // for the file layer
    char format_name[IMG_FORMAT_NAME_SIZE];  // out
};

// Loads path into a source. Without out_source the source is released at once (a probe
// of size and kind). 0 or an error code; a failure leaves no source, palette copy or
// alpha plane behind, and messages with "%s" get the path as error argument.
int imgsrc_load(const char* path, ImageLoadOptions* options, ImageSource** out_source, int32_t* out_width,
                int32_t* out_height, int32_t* out_row_length, int32_t* out_vector);

// 1 when a loader recognises the file (header only), else 0. Outputs may be null.
int is_picture_probe(const char* path, const char* loaders, const char* adapter, UserTagList* user_tags,
                     int32_t* out_vector, int32_t* out_format, int32_t* out_width, int32_t* out_height,
                     int32_t* out_depth, int32_t* out_alpha, int32_t* out_transparency);

// Saves ARGB pixels (4 x width bytes a row) or, for a palette format, the palette image
// with its palette, depth and pen. 0 or an error code.
int image_save_by_type(int32_t format, const uint32_t* pixels, int32_t width, int32_t height, const char* path,
                       const char* adapter, UserTagList* user_tags, int32_t transparent_pen, Bitmap* palette_image,
                       const uint32_t* palette, int32_t depth, int32_t alpha, int32_t quality);
int image_save_jpeg_file(const char* path, const char* adapter, UserTagList* user_tags, const uint32_t* pixels,
                         int32_t bytes_per_row, int32_t width, int32_t height, int32_t quality);
int image_format_supports_palette(int32_t format);
int image_format_supports_truecolor(int32_t format);

// The front end of saving a brush, a snapshot or a video frame: with `hardware` the
// bitmap is read back as ARGB first; a format without true colour gets the bitmap
// reduced to 1 << depth colours (dithered when asked, mask, alpha and transparent colour
// -1 none taken into account); otherwise a palette image is saved as it is where the
// format takes one, else the image is converted to ARGB (with the alpha switch when an
// alpha plane is given). 0 or an error code; everything made here is freed.
int image_save_object(int32_t format, Bitmap* bitmap, int32_t width, int32_t height, const char* path,
                      const char* adapter, UserTagList* user_tags, Bitmap* mask, int32_t transparent_colour,
                      Bitmap* alpha, Bitmap* palette_image, const uint32_t* palette, int32_t depth,
                      int32_t transparent_pen, int32_t quality, int dither, int hardware);
