// PNG through libpng: a reader into 32-bit pixels or 8-bit indices for the image loader,
// a writer of 32-bit (RGB or RGBA) or indexed pictures, and the grey palette of grey
// pictures read indexed.
#pragma once

#include <cstdint>

struct VfsStream;
struct UserTagList;

// The writer's job, filled by the caller; result is the only field written.
struct PngWriteJob {
    const char* path;
    const char* adapter;           // file-adapter name handed to vfs_open
    UserTagList* open_tags;        // handed to vfs_open
    const uint32_t* pixels;        // true-colour picture, words 0xAARRGGBB
    int32_t bytes_per_row;
    const uint8_t* index_pixels;   // indexed picture, or null for true colour
    int32_t index_bytes_per_row;
    const uint32_t* palette;       // 0x00RRGGBB colours of the indices
    int32_t transparent_pen;       // index written as transparent, -1 none
    int32_t width;
    int32_t height;
    int32_t depth;                 // bits per index, 1 to 8
    int32_t alpha;                 // true colour: nonzero writes RGBA
    int32_t result;                // out: 0 or an error code
};

// flags: IMGLOAD_* bits. *out_error is 0 or the error code; on failure nothing is
// returned. Pixels and the palette copy come from sys_alloc and belong to the caller.
void png_read(VfsStream* stream, uint32_t flags, int* out_width, int* out_height, int32_t* out_depth,
              void** out_pixels, uint32_t** out_palette, int32_t* out_transparent_key, int32_t* out_alpha,
              int* out_error);

void png_write(PngWriteJob* job);

// count entries (2 or more) from black to white: v = i * 255 / (count - 1).
void image_grey_palette(uint32_t* palette, int count);
