// The image services the executable linker needs for program icons: decoding an icon
// file (or icon bytes from the player archive) to ARGB pixels, and writing ARGB pixels
// as a PNG file for the coded sizes of a bundle icon file. The decoders live above this
// folder, so the table is filled once at start-up (startup/engine.cpp); while a slot is
// null the linker refuses to place icons with a clear error.
#pragma once

#include <cstddef>
#include <cstdint>

struct BuildImageHooks {
    // Decodes the file at `path` (data == null) or the `size` bytes at `data` (path is
    // then only the name errors show). On success *pixels is a sys_alloc block of
    // *width x *height words 0xAARRGGBB, rows top to bottom, no padding, owned by the
    // caller, and *has_alpha tells whether the image carries an alpha channel. Returns 0
    // or an error code with its error argument set: ERR_READFILE for a file that cannot
    // be opened, ERR_LOADPICTURE2 for data that is no image it reads, ERR_MEM.
    int (*load_argb)(const char* path, const uint8_t* data, size_t size, int* width, int* height, uint32_t** pixels,
                     int* has_alpha) = nullptr;
    // Writes width x height words 0xAARRGGBB (rows top to bottom, no padding) as an RGBA
    // PNG file at `path`. 0 or an error code.
    int (*write_png)(const char* path, const uint32_t* pixels, int width, int height) = nullptr;
};

// Filled only by startup/engine.cpp's install_upward_calls().
extern BuildImageHooks g_build_image_hooks;
