/* The records a SOUND plugin's stream entries receive (machine byte order). C header:
   plugins build against it. */
#pragma once

#include <stddef.h>
#include <stdint.h>

struct UserTagList;

#define SND_OPEN_SWAPPED 1u
#define SND_OPEN_SIGNED 2u
#define SND_OPEN_SEEKABLE 4u
#define SND_OPEN_LENGTH_UNKNOWN 8u

typedef struct StreamOpenInfo {
    int32_t frames;       /*  0 out */
    int32_t channels;     /*  4 out */
    int32_t bits;         /*  8 out */
    int32_t frequency;    /* 12 out */
    uint32_t flags;       /* 16 out: SND_OPEN_ */
    int32_t subsong;      /* 20 in, 0-based */
    int32_t subsongs;     /* 24 in 1, out the count */
    uint8_t reserved[4];  /* 28 */
    const char* adapter;  /* 32 in */
    struct UserTagList* user_tags; /* 40 in */
} StreamOpenInfo;

typedef struct StreamReadInfo {
    void* buffer;         /*  0 in */
    int32_t frames;       /*  8 in */
    int32_t written;      /* 12 out */
    int32_t end;          /* 16 out */
    uint8_t reserved[4];  /* 20 */
} StreamReadInfo;

#ifdef __cplusplus
static_assert(sizeof(StreamOpenInfo) == 48 && offsetof(StreamOpenInfo, user_tags) == 40, "StreamOpenInfo layout");
static_assert(sizeof(StreamReadInfo) == 24 && offsetof(StreamReadInfo, end) == 16, "StreamReadInfo layout");
#endif

typedef void* (*GxpOpenStreamFn)(const char* name, StreamOpenInfo* info);
typedef void (*GxpCloseStreamFn)(void* handle);
typedef void (*GxpSeekStreamFn)(void* handle, int32_t frame);
typedef int (*GxpStreamSamplesFn)(void* handle, StreamReadInfo* info);
typedef const char* (*GxpGetFormatNameFn)(void* handle);
