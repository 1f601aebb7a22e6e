/* The records and entry types of image loader and saver plugins: the binary contract
 * between the host's image loader and separately built plugins. Plain C, usable from C
 * and C++; every offset is part of the contract and checked at compile time (64-bit
 * layout).
 *
 * Entries (resolved into PluginInfo by the plugin loader):
 *   IsImage(path, record)         1 when the plugin reads the file; fills size, depth,
 *                                 alpha, vector switch and out flag bit 1 (pen).
 *   LoadImage(path, record)       a handle, or null when the file is not the plugin's.
 *   GetImage(handle, info)        the ARGB pixels (they stay the plugin's) and, in info,
 *                                 the row length and alpha switch.
 *   TransformImage(handle, transform, width, height)
 *                                 renders a vector image anew; nonzero on success.
 *   FreeImage(handle)             frees everything LoadImage made.
 *   GetImageFormat(handle)        the format's display name (optional).
 *   SaveImage(path, save record)  nonzero on success.
 */
#ifndef GX_GRAPHICS_IMAGE_PLUGINS_H
#define GX_GRAPHICS_IMAGE_PLUGINS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* GxpImageRecord.flags: in */
#define GXP_IMAGE_WANT_PEN 2u     /* a transparent pen is wanted */
#define GXP_IMAGE_WANT_PALETTE 4u /* a palette is wanted */
/* GxpImageRecord.flags: out */
#define GXP_IMAGE_NATURAL_SIZE 1u /* natural_width/height of a vector image are valid */
#define GXP_IMAGE_HAS_PEN 2u      /* IsImage: the image has a transparent pen */

typedef struct GxpImageRecord {
    int32_t width, height;   /*  0,  4 out: size (a vector image: the size rendered) */
    int32_t row_length;      /*  8 out: pixels per row */
    int32_t alpha;           /* 12 out: alpha present */
    int32_t make_alpha;      /* 16 out: the host builds an alpha plane */
    int32_t vector;          /* 20 out: 1 for a vector image */
    uint32_t flags;          /* 24 in/out: GXP_IMAGE_* */
    int32_t req_width;       /* 28 in */
    int32_t req_height;      /* 32 in */
    int32_t natural_width;   /* 36 out */
    int32_t natural_height;  /* 40 out */
    int32_t smooth;          /* 44 in */
    const char* adapter;     /* 48 in */
    const uint32_t* palette; /* 56 out: 256 entries */
    int32_t transparent_pen; /* 64 in -1, out */
    int32_t depth;           /* 68 out */
    void* user_tags;         /* 72 in */
} GxpImageRecord;

/* GxpSaveRecord.flags */
#define GXP_SAVE_ALPHA 1u /* the alpha bytes of the ARGB pixels are valid */
#define GXP_SAVE_PEN 2u   /* transparent_pen is valid */

/* GxpSaverFormat.flags of an image saver's format entry (besides GXP_SAVEIMAGE_MORE) */
#define GXP_SAVEFMT_TRUECOLOR 1u
#define GXP_SAVEFMT_PALETTE 2u
#define GXP_SAVEFMT_ALPHA 4u

typedef struct GxpSaveRecord {
    const void* pixels;      /*  0 ARGB rows, or the palette image's 8-bit rows */
    const uint32_t* palette; /*  8 palette images only */
    int32_t width, height;   /* 16, 20 */
    int32_t bytes_per_row;   /* 24 */
    int32_t palette_image;   /* 28 1: pixels are 8-bit indices */
    int32_t quality;         /* 32 */
    int32_t colour_count;    /* 36 1 << depth, palette images only */
    int32_t transparent_pen; /* 40 */
    uint32_t flags;          /* 44 GXP_SAVE_* */
    int32_t format;          /* 48 */
    uint32_t pad52;
    const char* adapter; /* 56 */
    void* user_tags;     /* 64 */
} GxpSaveRecord;

struct ImageSourcePixelInfo;
struct ImageSourceTransform;

typedef int (*GxpIsImageFn)(const char* path, GxpImageRecord* record);
typedef void* (*GxpLoadImageFn)(const char* path, GxpImageRecord* record);
typedef const char* (*GxpGetImageFormatFn)(void* handle);
typedef int (*GxpSaveImageFn)(const char* path, GxpSaveRecord* record);

#ifdef __cplusplus
#define GXP_IMG_ASSERT(c, m) static_assert(c, m)
#else
#define GXP_IMG_ASSERT(c, m) _Static_assert(c, m)
#endif
GXP_IMG_ASSERT(sizeof(GxpImageRecord) == 80, "image record is 80 bytes");
GXP_IMG_ASSERT(offsetof(GxpImageRecord, row_length) == 8, "row_length");
GXP_IMG_ASSERT(offsetof(GxpImageRecord, alpha) == 12, "alpha");
GXP_IMG_ASSERT(offsetof(GxpImageRecord, make_alpha) == 16, "make_alpha");
GXP_IMG_ASSERT(offsetof(GxpImageRecord, vector) == 20, "vector");
GXP_IMG_ASSERT(offsetof(GxpImageRecord, flags) == 24, "flags");
GXP_IMG_ASSERT(offsetof(GxpImageRecord, req_width) == 28, "req_width");
GXP_IMG_ASSERT(offsetof(GxpImageRecord, req_height) == 32, "req_height");
GXP_IMG_ASSERT(offsetof(GxpImageRecord, natural_width) == 36, "natural_width");
GXP_IMG_ASSERT(offsetof(GxpImageRecord, natural_height) == 40, "natural_height");
GXP_IMG_ASSERT(offsetof(GxpImageRecord, smooth) == 44, "smooth");
GXP_IMG_ASSERT(offsetof(GxpImageRecord, adapter) == 48, "adapter");
GXP_IMG_ASSERT(offsetof(GxpImageRecord, palette) == 56, "palette");
GXP_IMG_ASSERT(offsetof(GxpImageRecord, transparent_pen) == 64, "transparent_pen");
GXP_IMG_ASSERT(offsetof(GxpImageRecord, depth) == 68, "depth");
GXP_IMG_ASSERT(offsetof(GxpImageRecord, user_tags) == 72, "user_tags");
GXP_IMG_ASSERT(sizeof(GxpSaveRecord) == 72, "save record");
GXP_IMG_ASSERT(offsetof(GxpSaveRecord, palette) == 8, "palette");
GXP_IMG_ASSERT(offsetof(GxpSaveRecord, width) == 16, "width");
GXP_IMG_ASSERT(offsetof(GxpSaveRecord, bytes_per_row) == 24, "bytes_per_row");
GXP_IMG_ASSERT(offsetof(GxpSaveRecord, palette_image) == 28, "palette_image");
GXP_IMG_ASSERT(offsetof(GxpSaveRecord, quality) == 32, "quality");
GXP_IMG_ASSERT(offsetof(GxpSaveRecord, colour_count) == 36, "colour_count");
GXP_IMG_ASSERT(offsetof(GxpSaveRecord, transparent_pen) == 40, "transparent_pen");
GXP_IMG_ASSERT(offsetof(GxpSaveRecord, flags) == 44, "flags");
GXP_IMG_ASSERT(offsetof(GxpSaveRecord, format) == 48, "format");
GXP_IMG_ASSERT(offsetof(GxpSaveRecord, adapter) == 56, "adapter");
GXP_IMG_ASSERT(offsetof(GxpSaveRecord, user_tags) == 64, "user_tags");

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* GX_GRAPHICS_IMAGE_PLUGINS_H */
