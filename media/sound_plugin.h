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

/* The entries of an AUDIOADAPTER plugin and the host's pull callback it calls on threads
   of its own. The pull fills `buffer` with up to `frames` frames in the channel's format
   code (0 unsigned mono 8, 1 unsigned stereo 8, 2 signed mono 8, 3 signed stereo 8,
   4 mono 16, 5 stereo 16) and returns the frames written; the first two arguments are
   not used. Once FreeAudioChannel returns, the plugin must not call the pull of that
   channel again. */
struct PluginTagItem;

#define AUDIOADAPTER_FIXED 1u  /* registration flag: the adapter cannot be replaced */
#define AUDIOADAPTER_UPDATE 2u /* registration flag: the active adapter changes its buffer size */
#define AUDIOTAG_BUFFER_SIZE 1u
#define AUDIOTAG_CHANNELS 2u
#define AUDIOATTR_VOLUME 1u
#define AUDIOATTR_PANNING 2u
#define AUDIOATTR_PITCH 3u

typedef int32_t (*GxpAudioPullFn)(void* unused1, void* unused2, void* buffer, int32_t frames, void* user);
typedef void* (*GxpOpenAudioFn)(void* unused1, void* unused2);
typedef void (*GxpCloseAudioFn)(void* audio);
typedef void* (*GxpAllocAudioChannelFn)(void* audio, int32_t format, int32_t frequency, int32_t volume,
                                        GxpAudioPullFn pull, int32_t zero1, void* user, int32_t zero2);
typedef void (*GxpFreeAudioChannelFn)(void* audio, void* channel);
typedef void (*GxpSetChannelAttributesFn)(void* audio, void* channel, struct PluginTagItem* tags);

/* What a SAVESAMPLE plugin's SaveSample(file name, info) receives: the sample's frames as
   stored; it returns nonzero on success. */
typedef struct SampleSaveInfo {
    const void* data;       /*  0 */
    int32_t size;           /*  8 bytes */
    int32_t frames;         /* 12 */
    int32_t channels;       /* 16 */
    int32_t bits;           /* 20 */
    int32_t frequency;      /* 24: the sample's pitch */
    uint32_t flags;         /* 28: SND_OPEN_SIGNED, SND_OPEN_SWAPPED */
    int32_t format_id;      /* 32 */
    uint8_t reserved[4];    /* 36 */
    const char* adapter;    /* 40 */
    struct UserTagList* user_tags; /* 48 */
} SampleSaveInfo;

#ifdef __cplusplus
static_assert(sizeof(SampleSaveInfo) == 56 && offsetof(SampleSaveInfo, user_tags) == 48, "SampleSaveInfo layout");
#endif

typedef int (*GxpSaveSampleFn)(const char* name, SampleSaveInfo* info);
