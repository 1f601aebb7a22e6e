/* The records a VIDEO plugin's entries exchange with the built-in video player (machine
   byte order, fixed layout). C header: plugins build against it.

   The player opens a file with OpenVideo(file name, info) and reads it packet by packet on
   its decoder thread: NextPacket returns 0 with a packet (audio or video), -1 at the end
   of the stream, any other negative value when it has none this time. Video packets are
   decoded on the player's server thread (DecodeVideoFrame: 0 when a picture is ready),
   sound packets on its audio thread (DecodeAudioFrame, called again with the same packet
   until it sets done). Every packet is given back with FreePacket(packet data). A reader
   is therefore used by up to three threads at once, never with the same packet; SeekVideo,
   FlushAudio and FlushVideo come while the other threads leave the reader alone.

   Pictures: with rgb_output 1 the decoder writes width x height 32-bit words whose bytes
   in memory are alpha, red, green, blue into planes[0] (the player's buffer; rows of
   strides[0] bytes, which the decoder sets); with rgb_output 0 it stores the pointers of
   its own Y, U and V planes (4:2:0) and their strides in bytes. */
#pragma once

#include <stddef.h>
#include <stdint.h>

struct UserTagList;

#define VIDEO_OPEN_SEEKABLE 1u /* flags: the stream can seek */

typedef struct VideoOpenInfo {
    uint32_t width;            /*  0 out */
    int32_t height;            /*  4 out */
    uint32_t duration;         /*  8 out: ms, 0 unknown */
    uint32_t audio_frequency;  /* 12 out */
    uint32_t audio_channels;   /* 16 out: 0 no sound, 1 mono, 2 stereo */
    uint32_t seek_by_bytes;    /* 20 out: SeekVideo takes byte offsets */
    uint32_t byte_rate;        /* 24 out */
    uint32_t rgb_output;       /* 28 out */
    uint32_t flags;            /* 32 out: VIDEO_OPEN_ */
    uint32_t pad;              /* 36 */
    double frame_duration;     /* 40 out: seconds per frame, 0 unknown */
    int64_t stream_size;       /* 48 in -2, out: bytes, -1 unknown */
    const char* adapter;       /* 56 in: the file adapter */
    struct UserTagList* user_tags; /* 64 in */
    uint8_t reserved[8];       /* 72 */
} VideoOpenInfo;

typedef struct VideoPacket {
    void* data;          /*  0: given back with FreePacket */
    uint32_t audio;      /*  8: 1 sound, 0 picture */
    int32_t size;        /* 12: bytes, counted against the queue limits */
    uint8_t reserved[8]; /* 16 */
    double time_stamp;   /* 24: seconds, -1 unknown */
} VideoPacket;

typedef struct VideoFrameArgs {
    uint8_t** planes;            /*  0: 4 pointers */
    int32_t* strides;            /*  8: 4 strides in bytes, out */
    int32_t repeat;              /* 16 out: extra half frame durations */
    uint32_t byte_position;      /* 20 out */
    double time_stamp;           /* 24 out: seconds, -1 unknown */
    double preferred_time_stamp; /* 32 out: -1 none */
} VideoFrameArgs;

typedef struct AudioFrameArgs {
    int16_t* buffer;   /*  0 in: interleaved 16-bit samples */
    uint32_t capacity; /*  8 in: bytes */
    int32_t filled;    /* 12 out: bytes */
    int32_t done;      /* 16 in/out: 1 once the packet is used up; 4 bytes of padding follow */
} AudioFrameArgs;

#ifdef __cplusplus
static_assert(sizeof(VideoOpenInfo) == 80 && offsetof(VideoOpenInfo, frame_duration) == 40 &&
                  offsetof(VideoOpenInfo, stream_size) == 48 && offsetof(VideoOpenInfo, user_tags) == 64,
              "VideoOpenInfo layout");
static_assert(sizeof(VideoPacket) == 32 && offsetof(VideoPacket, time_stamp) == 24, "VideoPacket layout");
static_assert(sizeof(VideoFrameArgs) == 40 && offsetof(VideoFrameArgs, preferred_time_stamp) == 32,
              "VideoFrameArgs layout");
static_assert(sizeof(AudioFrameArgs) == 24 && offsetof(AudioFrameArgs, done) == 16, "AudioFrameArgs layout");
#endif

typedef void* (*GxpOpenVideoFn)(const char* name, VideoOpenInfo* info);
typedef void (*GxpCloseVideoFn)(void* reader);
typedef int (*GxpNextPacketFn)(void* reader, VideoPacket* packet);
typedef void (*GxpFreePacketFn)(void* data);
typedef int (*GxpDecodeVideoFrameFn)(void* reader, void* data, VideoFrameArgs* args);
typedef int (*GxpDecodeAudioFrameFn)(void* reader, void* data, AudioFrameArgs* args);
typedef int (*GxpSeekVideoFn)(void* reader, uint32_t position, uint32_t by_bytes, uint32_t zero);
typedef void (*GxpFlushFn)(void* reader);
typedef uint32_t (*GxpGetVideoFramesFn)(void* reader);
typedef const char* (*GxpGetVideoFormatFn)(void* reader);
