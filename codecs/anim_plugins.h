/* The records anim loader plugins receive: the binary contract between the host's anim
 * file layer and separately built plugins. Plain C; every offset is part of the contract
 * and checked at compile time (64-bit layout).
 *
 * Entries (resolved into PluginInfo by the plugin loader):
 *   OpenAnim(path, open record)              a handle, or null when the file is not the plugin's.
 *   LoadFrame(handle, frame, frame record)   pixels (width x height ARGB words, or bytes of
 *                                            pens with GXP_ANIM_PALETTE), or for vector anims
 *                                            a vector frame handle; null on failure.
 *   FreeFrame(pixels)                        gives LoadFrame's pixels back.
 *   GetFrameDelay(handle, frame)             milliseconds.
 *   CloseAnim(handle)
 *   GetFrame(vector frame, frame record)     renders a vector frame (extension bit 2), with
 *   TransformFrame and FreeVectorFrame       the image source's prepare and free entries.
 *   GetAnimFormat(handle)                    the format's name (extension bit 4).
 */
#ifndef GX_CODECS_ANIM_PLUGINS_H
#define GX_CODECS_ANIM_PLUGINS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define GXP_ANIM_TRANSPARENCY 1u /* flags: load transparency */
#define GXP_ANIM_PALETTE 2u      /* flags: load palette */

typedef struct GxpAnimOpenRecord {
    int32_t width, height;   /*  0,  4 out */
    int32_t unused8;         /*  8 */
    int32_t frames;          /* 12 out */
    int32_t alpha;           /* 16 out: frames carry alpha */
    uint32_t pad20;
    const char* adapter;     /* 24 in */
    uint32_t flags;          /* 32 in: GXP_ANIM_* */
    uint8_t pad36[20];
    int32_t vector;          /* 56 out: vector frames */
    uint32_t pad60;
    void* user_tags;         /* 64 in */
} GxpAnimOpenRecord;

typedef struct GxpAnimFrameRecord {
    uint8_t pad0[16];
    int32_t load_alpha;        /* 16 in */
    int32_t alpha;             /* 20 out: the pixels carry transparency in their alpha bytes */
    uint8_t pad24[8];
    uint32_t flags;            /* 32 in: GXP_ANIM_* */
    uint32_t pad36;
    const uint32_t* palette;   /* 40 out: 256 ARGB entries, the plugin's */
    int32_t transparent_pen;   /* 48 out, preset -1 */
    int32_t depth;             /* 52 out */
    uint8_t pad56[16];
} GxpAnimFrameRecord;

typedef void* (*GxpOpenAnimFn)(const char* path, GxpAnimOpenRecord* record);
typedef void* (*GxpLoadFrameFn)(void* handle, int32_t frame, GxpAnimFrameRecord* record);
typedef void (*GxpFreeFrameFn)(void* pixels);
typedef int32_t (*GxpGetFrameDelayFn)(void* handle, int32_t frame);
typedef void (*GxpCloseAnimFn)(void* handle);
typedef void* (*GxpGetFrameFn)(void* vector_frame, GxpAnimFrameRecord* record);
typedef const char* (*GxpGetAnimFormatFn)(void* handle);

#ifdef __cplusplus
}
static_assert(sizeof(GxpAnimOpenRecord) == 72, "open record layout");
static_assert(offsetof(GxpAnimOpenRecord, adapter) == 24 && offsetof(GxpAnimOpenRecord, flags) == 32 &&
                  offsetof(GxpAnimOpenRecord, vector) == 56 && offsetof(GxpAnimOpenRecord, user_tags) == 64,
              "open record layout");
static_assert(sizeof(GxpAnimFrameRecord) == 72, "frame record layout");
static_assert(offsetof(GxpAnimFrameRecord, load_alpha) == 16 && offsetof(GxpAnimFrameRecord, flags) == 32 &&
                  offsetof(GxpAnimFrameRecord, palette) == 40 && offsetof(GxpAnimFrameRecord, transparent_pen) == 48 &&
                  offsetof(GxpAnimFrameRecord, depth) == 52,
              "frame record layout");
#endif

#endif
