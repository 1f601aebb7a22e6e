/* The records and entry types of anim saver plugins (PLUGINCAPS_SAVEANIM): the binary
 * contract between the host's anim writers and separately built plugins. Plain C,
 * usable from C and C++; every offset is part of the contract and checked at compile
 * time (64-bit layout).
 *
 * A saver registers its formats at load time through RegisterAnimSaver (one
 * GxpSaverFormat per call, GXP_SAVEANIM_MORE while another follows; flags
 * GXP_ANIMFMT_*). The host then writes a file as a stream:
 *   BeginAnimStream(path, width, height, palette, quality, fps)
 *                                 a stream handle, or null when the file cannot be made;
 *                                 palette 1: every frame comes as an 8-bit palette image.
 *   BeginAnimStreamExt(path, width, height, palette, quality, fps, tags)
 *                                 the same with a tag list (GXP_ANIMTAG_*), called
 *                                 instead when the extension word has GXP_EXT_SAVEANIM_EXT.
 *   WriteAnimFrame(stream, frame) one frame; nonzero on success.
 *   FinishAnimStream(stream)      completes the file and frees the stream.
 */
#ifndef GX_MEDIA_ANIM_SAVER_PLUGINS_H
#define GX_MEDIA_ANIM_SAVER_PLUGINS_H

#include <stddef.h>
#include <stdint.h>

#include "plugins/plugin_info.h"

#ifdef __cplusplus
extern "C" {
#endif

/* GxpSaverFormat.flags of an anim saver's format entry (besides GXP_SAVEANIM_MORE) */
#define GXP_ANIMFMT_TRUECOLOR 1u /* takes ARGB frames */
#define GXP_ANIMFMT_PALETTE 2u   /* takes palette frames */
#define GXP_ANIMFMT_ALPHA 4u     /* stores transparency of ARGB frames */

/* Tags of BeginAnimStreamExt's list (GxpTagItem, ended by tag 0). */
#define GXP_ANIMTAG_FORMAT 1u   /* data: the format number */
#define GXP_ANIMTAG_ADAPTER 2u  /* data: the file adapter's name (only when one is set) */
#define GXP_ANIMTAG_USERTAGS 3u /* data: the script's user tags (only when there are any) */

/* GxpAnimSaveFrame.flags */
#define GXP_ANIMFRAME_ALPHA 1u /* the alpha bytes of the ARGB pixels are valid */
#define GXP_ANIMFRAME_PEN 2u   /* transparent_pen is valid */

typedef struct GxpAnimSaveFrame {
    const void* pixels;      /*  0 ARGB rows, or the palette image's 8-bit rows */
    const uint32_t* palette; /*  8 palette images only: 256 entries */
    int32_t bytes_per_row;   /* 16 */
    int32_t colour_count;    /* 20 1 << depth, palette images only */
    int32_t transparent_pen; /* 24 */
    int32_t delay;           /* 28 milliseconds */
    uint32_t flags;          /* 32 GXP_ANIMFRAME_* */
    int32_t format;          /* 36 */
} GxpAnimSaveFrame;

typedef void* (*GxpBeginAnimStreamFn)(const char* path, int32_t width, int32_t height, int32_t palette,
                                      int32_t quality, int32_t fps);
typedef void* (*GxpBeginAnimStreamExtFn)(const char* path, int32_t width, int32_t height, int32_t palette,
                                         int32_t quality, int32_t fps, const GxpTagItem* tags);
typedef int (*GxpWriteAnimFrameFn)(void* stream, GxpAnimSaveFrame* frame);
typedef void (*GxpFinishAnimStreamFn)(void* stream);

#ifdef __cplusplus
#define GXP_ANM_ASSERT(c, m) static_assert(c, m)
#else
#define GXP_ANM_ASSERT(c, m) _Static_assert(c, m)
#endif
GXP_ANM_ASSERT(sizeof(GxpAnimSaveFrame) == 40, "anim frame record is 40 bytes");
GXP_ANM_ASSERT(offsetof(GxpAnimSaveFrame, palette) == 8, "palette");
GXP_ANM_ASSERT(offsetof(GxpAnimSaveFrame, bytes_per_row) == 16, "bytes_per_row");
GXP_ANM_ASSERT(offsetof(GxpAnimSaveFrame, colour_count) == 20, "colour_count");
GXP_ANM_ASSERT(offsetof(GxpAnimSaveFrame, transparent_pen) == 24, "transparent_pen");
GXP_ANM_ASSERT(offsetof(GxpAnimSaveFrame, delay) == 28, "delay");
GXP_ANM_ASSERT(offsetof(GxpAnimSaveFrame, flags) == 32, "flags");
GXP_ANM_ASSERT(offsetof(GxpAnimSaveFrame, format) == 36, "format");

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* GX_MEDIA_ANIM_SAVER_PLUGINS_H */
