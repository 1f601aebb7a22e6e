// The records the image loader owns and the built-in image readers fill: the load request
// handed down the image loader chain, the decoded-file record, the load flags and the
// format codes. The graphics engine creates and zero-fills every ImageLoadRequest; the
// readers in codecs/ write only the fields marked "out".
//
// Pixel layout of every built-in reader: one 32-bit word per pixel, 0xAARRGGBB (blue in
// the lowest byte), rows top to bottom without padding; indexed output is one byte per
// pixel. Palettes hold 256 entries 0x00RRGGBB.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/tag_item.h"

// Format codes (script constants IMGFMT_*).
enum : int32_t {
    IMGFMT_BMP = 0,
    IMGFMT_PNG = 1,
    IMGFMT_JPEG = 2,
    IMGFMT_GIF = 3,
    IMGFMT_ILBM = 4,
    IMGFMT_TIFF = 5,     // header reads only; no TIFF pixel reader exists
    IMGFMT_NATIVE = 6,   // decoded by the platform
    IMGFMT_PLUGIN = 7,   // set by the caller for plugin loads
    IMGFMT_UNKNOWN = 8,
};

// Bits of ImageLoadRequest::flags.
enum : uint32_t {
    IMGLOAD_MASK = 0x02,         // transparency wanted (tRNS to alpha, GIF key, IFF key colour)
    IMGLOAD_INDEXED = 0x04,      // keep 8-bit indices; deeper files fail with ERR_NOPALETTE
    IMGLOAD_KEYCOLOR = 0x08,     // IFF: unique key colour for transparent pixels
    IMGLOAD_PENCOLOR = 0x40,     // pen_color is valid
    IMGLOAD_HEADERONLY = 0x80,   // size and depth only, no pixels
    IMGLOAD_GETPALETTE = 0x100,  // return a copy of the palette (8 bits or less)
    IMGLOAD_PALETTEONLY = 0x400, // stop after the palette
    IMGLOAD_CLEARCANVAS = 0x800, // GIF: start from an all-zero canvas with IMGLOAD_MASK
    IMGLOAD_KEEPSTREAM = 0x4000, // GIF: never close the caller's stream
};

// Transparent keys besides a palette index or an RGB key colour.
enum : int32_t {
    IMG_TRANSPARENT_NONE = -1,
    IMG_TRANSPARENT_ALPHA = -2,  // the transparency is in the pixels' alpha bytes
};

enum { IMG_MAX_COLOR_RANGES = 128, IMG_FORMAT_NAME_SIZE = 256, IMG_PALETTE_ENTRIES = 256 };

// One IFF "CRNG" colour range, as stored in the chunk.
struct IlbmColorRange {
    uint16_t rate;
    uint16_t flags;
    uint8_t low;
    uint8_t high;
};
static_assert(sizeof(IlbmColorRange) == 6);
static_assert(offsetof(IlbmColorRange, low) == 4 && offsetof(IlbmColorRange, high) == 5);

// The image loaders' request, zero-filled by its creator. Fields in this order.
struct ImageLoadRequest {
    const char* path;            // in: file name, handed to the platform decoder
    uint32_t* palette;           // in: caller colours (IFF, platform); out: a 1024-byte copy
                                 // from sys_alloc made by the reader, or null
    uint32_t pen_color;          // in: colour of 1-plane IFF pictures; with IMGLOAD_PENCOLOR
    int32_t transparent_key;     // out: -1, -2, a palette index or an RGB key colour
    uint32_t flags;              // in: IMGLOAD_* bits
    int32_t kind;                // out: IMGFMT_* code of the file
    int32_t depth;               // out: bits per pixel as the file states it
    int32_t alpha;               // out: 1 when the file carries an alpha channel
    int32_t mask;                // out: 1 when the file marks a transparent colour (header reads)
    int64_t native_flag;         // out: 1 after a platform-decoder load, 0 after a built-in one
    IlbmColorRange color_ranges[IMG_MAX_COLOR_RANGES];  // out: IFF colour ranges
    int32_t range_count;         // out: stored colour ranges
    const TagItem* open_tags;    // in: tag list handed to the platform decoder
    char format_name[IMG_FORMAT_NAME_SIZE];  // out: "PNG", "JPEG", "BMP", ... ; terminated
};

// A decoded file: made by image_probe_and_load, freed by image_file_free.
struct ImageFile {
    int32_t kind;    // IMGFMT_* code; IMGFMT_UNKNOWN until a reader succeeds
    void* pixels;    // the built-in reader's buffer (kinds 0 to 4), from sys_alloc
    void* native;    // the platform decoder's image (kind 6)
    int32_t bitmap_block;  // 1: pixels is 32-bit ARGB in a bitmap_pixels_alloc block
};
