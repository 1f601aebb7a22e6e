/* A small VIDEO plugin for the video tests: it plays "TVID" files, a made-up format whose
 * pictures are computed from the frame number, so a test knows every pixel.
 *
 *   bytes 0-3 "TVID"; 4-5 width, 6-7 height, 8-9 frames (little endian); 10 flags:
 *   bit 0 the decoder gives YUV 4:2:0 planes instead of RGB words, bit 1 each frame has
 *   100 stereo sound frames at 8000 Hz, bit 2 the packets carry no time stamps (the
 *   player predicts them), bit 3 the reader seeks by bytes (picture n lies at byte
 *   n * 500, the byte rate is 500 a frame, and the player is left to measure the file's
 *   size), bit 7 OpenVideo fails; 11 frames per second.
 *
 * RGB picture n: red (n * 37 + x * 5) & 255, green (y * 11 + n * 3) & 255, blue
 * 0x55 ^ n. YUV picture n: Y 16 + (x + y + 7 n) % 200, U 128 + n % 50 (per 2 x 2 block),
 * V 100 + (x / 2) % 50. Sound: left sample n * 100 + i, right its negation.
 *
 * Every SeekVideo call is appended to "tvidseek.txt" in the current folder as a line
 * "<position> <by bytes>".
 *
 * Variants (compile definitions): TVID_FAIL answers "no packet this time" to every
 * NextPacket; TVID_THROW lets exceptions out of OpenVideo (flag bit 7) and every
 * DecodeVideoFrame.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "media/video_plugin.h"
#include "plugins/plugin_info.h"

#ifndef TVID_MODULE
#define TVID_MODULE "tvid"
#endif

namespace {

struct Reader {
    int width, height, frames, flags, fps;
    int next_frame;      // the next picture to read
    int sound_pending;   // the sound of next_frame comes first
    unsigned char* y;    // YUV planes of the last picture
    unsigned char* u;
    unsigned char* v;
};

struct Packet {
    int audio;
    int frame;
};

int le16(const unsigned char* p) { return p[0] | p[1] << 8; }

constexpr int kFrameBytes = 500;  // bytes a picture takes in a byte-seeking stream

}  // namespace

extern "C" {

GXP_EXPORT int gxp_InitPlugin(PluginInfo* info, struct PluginApi*, const char*) {
    info->capabilities = PLUGINCAPS_VIDEO;
    info->version = 1;
    info->revision = 0;
    info->name = "TVID test video plugin";
    info->module_name = TVID_MODULE;
    info->author = "Test Author";
    info->description = "Plays TVID test videos";
    info->url = "https://example.invalid/tvid";
    info->date = "17.12.2026";
    return 1;
}

GXP_EXPORT void gxp_ClosePlugin(void) {}

GXP_EXPORT uint32_t gxp_GetExtensions(uint32_t, uint32_t) { return 0; }

GXP_EXPORT void* gxp_OpenVideo(const char* name, VideoOpenInfo* info) {
    FILE* f = std::fopen(name, "rb");
    if (!f) return nullptr;
    unsigned char head[12];
    const size_t got = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    if (got != sizeof head || std::memcmp(head, "TVID", 4) != 0) return nullptr;
#ifdef TVID_THROW
    if (head[10] & 0x80) throw std::runtime_error("refused");
#endif
    if (head[10] & 0x80) return nullptr;
    auto* r = static_cast<Reader*>(std::calloc(1, sizeof(Reader)));
    if (!r) return nullptr;
    r->width = le16(head + 4);
    r->height = le16(head + 6);
    r->frames = le16(head + 8);
    r->flags = head[10];
    r->fps = head[11] ? head[11] : 10;
    r->sound_pending = r->flags & 2;
    const size_t luma = size_t(r->width) * r->height, chroma = size_t((r->width + 1) / 2) * ((r->height + 1) / 2);
    r->y = static_cast<unsigned char*>(std::malloc(luma + 2 * chroma + 1));
    r->u = r->y + luma;
    r->v = r->u + chroma;
    info->width = uint32_t(r->width);
    info->height = r->height;
    info->duration = uint32_t(r->frames * 1000 / r->fps);
    info->audio_channels = (r->flags & 2) ? 2 : 0;
    info->audio_frequency = (r->flags & 2) ? 8000 : 0;
    info->rgb_output = (r->flags & 1) ? 0 : 1;
    info->flags = VIDEO_OPEN_SEEKABLE;
    info->frame_duration = 1.0 / r->fps;
    info->stream_size = -1;
    if (r->flags & 8) {
        info->seek_by_bytes = 1;
        info->byte_rate = uint32_t(kFrameBytes * r->fps);
        info->stream_size = -2;
    }
    return r;
}

GXP_EXPORT void gxp_CloseVideo(void* reader) {
    auto* r = static_cast<Reader*>(reader);
    std::free(r->y);
    std::free(r);
}

GXP_EXPORT int gxp_NextPacket(void* reader, VideoPacket* packet) {
#ifdef TVID_FAIL
    (void)reader;
    (void)packet;
    return -3;
#else
    auto* r = static_cast<Reader*>(reader);
    if (r->next_frame >= r->frames) return -1;
    auto* p = static_cast<Packet*>(std::malloc(sizeof(Packet)));
    if (!p) return -2;
    p->frame = r->next_frame;
    p->audio = r->sound_pending ? 1 : 0;
    if (p->audio) {
        r->sound_pending = 0;
    } else {
        r->next_frame++;
        r->sound_pending = r->flags & 2;
    }
    packet->data = p;
    packet->audio = uint32_t(p->audio);
    packet->size = p->audio ? 400 : r->width * r->height * 4;
    packet->time_stamp = (r->flags & 4) ? -1 : double(p->frame) / r->fps;
    return 0;
#endif
}

GXP_EXPORT void gxp_FreePacket(void* data) { std::free(data); }

GXP_EXPORT int gxp_DecodeVideoFrame(void* reader, void* data, VideoFrameArgs* args) {
#ifdef TVID_THROW
    (void)reader;
    (void)data;
    (void)args;
    throw std::runtime_error("cannot decode");
#else
    auto* r = static_cast<Reader*>(reader);
    const int n = static_cast<Packet*>(data)->frame;
    const int w = r->width, h = r->height;
    if (r->flags & 1) {
        const int cw = (w + 1) / 2;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) r->y[y * w + x] = (unsigned char)(16 + (x + y + 7 * n) % 200);
        for (int y = 0; y < (h + 1) / 2; ++y)
            for (int x = 0; x < cw; ++x) {
                r->u[y * cw + x] = (unsigned char)(128 + n % 50);
                r->v[y * cw + x] = (unsigned char)(100 + x % 50);
            }
        args->planes[0] = r->y;
        args->planes[1] = r->u;
        args->planes[2] = r->v;
        args->strides[0] = w;
        args->strides[1] = args->strides[2] = cw;
    } else {
        // Rows of 8 words more than the picture, to show the player packs them.
        const int row = w + 8;
        auto* out = reinterpret_cast<unsigned char*>(args->planes[0]);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                unsigned char* px = out + (size_t(y) * row + x) * 4;
                px[0] = 255;
                px[1] = (unsigned char)((n * 37 + x * 5) & 255);
                px[2] = (unsigned char)((y * 11 + n * 3) & 255);
                px[3] = (unsigned char)(0x55 ^ n);
            }
        args->strides[0] = row * 4;
    }
    args->repeat = 0;
    args->byte_position = uint32_t(n * kFrameBytes);
    args->time_stamp = (r->flags & 4) ? -1 : double(n) / r->fps;
    args->preferred_time_stamp = -1;
    return 0;
#endif
}

GXP_EXPORT int gxp_DecodeAudioFrame(void* reader, void* data, AudioFrameArgs* args) {
    (void)reader;
    const int n = static_cast<Packet*>(data)->frame;
    if (args->capacity < 400) return -1;
    for (int i = 0; i < 100; ++i) {
        args->buffer[2 * i] = int16_t(n * 100 + i);
        args->buffer[2 * i + 1] = int16_t(-(n * 100 + i));
    }
    args->filled = 400;
    args->done = 1;
    return 0;
}

GXP_EXPORT int gxp_SeekVideo(void* reader, uint32_t position, uint32_t by_bytes, uint32_t) {
    auto* r = static_cast<Reader*>(reader);
    if (FILE* log = std::fopen("tvidseek.txt", "a")) {
        std::fprintf(log, "%u %u\n", position, by_bytes);
        std::fclose(log);
    }
    if (by_bytes && !(r->flags & 8)) return -1;
    int frame = by_bytes ? int(position / kFrameBytes) : int(uint64_t(position) * uint64_t(r->fps) / 1000);
    if (frame >= r->frames) frame = r->frames ? r->frames - 1 : 0;
    r->next_frame = frame;
    r->sound_pending = r->flags & 2;
    return 0;
}

GXP_EXPORT void gxp_FlushAudio(void*) {}
GXP_EXPORT void gxp_FlushVideo(void*) {}

GXP_EXPORT uint32_t gxp_GetVideoFrames(void* reader) { return uint32_t(static_cast<Reader*>(reader)->frames); }

GXP_EXPORT const char* gxp_GetVideoFormat(void*) { return "TVID test video"; }

}  // extern "C"
