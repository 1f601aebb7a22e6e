// The image codec entry points the graphics engine calls. The readers and writers live
// in codecs/, a layer above this one, so graphics owns this table and the start-up
// (install_upward_calls in startup/engine.cpp) fills it. Every slot is null until then:
// a save through an empty slot reports ERR_WRITEFILE with the file name as the error
// argument, never a silent success.
//
// Threads: script thread only; the table is filled once at start-up and read after.
#pragma once

#include <cstdint>

struct UserTagList;

// One picture to be written as PNG: either 32-bit 0xAARRGGBB words (true colour, with
// or without alpha) or, when index_pixels is given, 8-bit indices into `palette`
// (0x00RRGGBB entries) written with `depth` bits per index and `transparent_pen` (-1
// none) as the transparent entry.
struct GfxPngImage {
    const char* path;
    const char* adapter;     // file adapter name for the open, or null
    UserTagList* open_tags;  // tags for the open, or null
    const uint32_t* pixels;
    int32_t bytes_per_row;
    const uint8_t* index_pixels;
    int32_t index_bytes_per_row;
    const uint32_t* palette;
    int32_t transparent_pen;
    int32_t width;
    int32_t height;
    int32_t depth;
    int32_t alpha;  // true colour: nonzero writes the alpha bytes too
};

struct GfxCodecHooks {
    // Writes the picture; 0 or an error code.
    int (*png_write)(const GfxPngImage& image) = nullptr;
};

extern GfxCodecHooks g_gfx_codec_hooks;
