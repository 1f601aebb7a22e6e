/* A small SOUND plugin for the sound tests: it reads "TSND" files, a made-up text format
 * of one line "TSND <frequency> <frames> <subsongs>", and streams 16-bit mono frames
 * whose values tell the subsong and the position apart: frame k of subsong s (from 0)
 * is (s + 1) * 1000 + k % 100. Subsong s holds frames * (s + 1) frames; frames -1 is a
 * stream of unknown length that never ends. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "media/sound_plugin.h"
#include "plugins/plugin_api.h"
#include "plugins/plugin_info.h"

typedef struct TsndStream {
    int32_t subsong;
    int32_t frames; /* -1: no end */
    int32_t position;
} TsndStream;

GXP_EXPORT int gxp_InitPlugin(PluginInfo* info, struct PluginApi* api, const char* path)
{
    (void)api;
    (void)path;
    info->capabilities = PLUGINCAPS_SOUND;
    info->version = 1;
    info->revision = 0;
    info->name = "TSND test sound reader";
    info->module_name = "tsnd";
    info->author = "Test Author";
    info->description = "Reads TSND test sounds";
    info->url = "https://example.invalid/tsnd";
    info->date = "18.12.2026";
    return 1;
}

GXP_EXPORT void gxp_ClosePlugin(void) {}

GXP_EXPORT void* gxp_OpenStream(const char* name, StreamOpenInfo* info)
{
    FILE* f = fopen(name, "rb");
    if (!f) return NULL;
    char magic[5] = {0};
    int frequency = 0, frames = 0, subsongs = 0;
    const int fields = fscanf(f, "%4s %d %d %d", magic, &frequency, &frames, &subsongs);
    fclose(f);
    if (fields != 4 || strcmp(magic, "TSND") != 0 || frequency <= 0 || subsongs < 1) return NULL;
    if (info->subsong < 0 || info->subsong >= subsongs) return NULL;
    TsndStream* s = calloc(1, sizeof *s);
    if (!s) return NULL;
    s->subsong = info->subsong;
    s->frames = frames < 0 ? -1 : frames * (info->subsong + 1);
    info->channels = 1;
    info->bits = 16;
    info->frequency = frequency;
    info->frames = s->frames < 0 ? 0 : s->frames;
    info->flags = SND_OPEN_SIGNED | SND_OPEN_SEEKABLE | (s->frames < 0 ? SND_OPEN_LENGTH_UNKNOWN : 0);
    info->subsongs = subsongs;
    return s;
}

GXP_EXPORT void gxp_CloseStream(void* handle) { free(handle); }

GXP_EXPORT void gxp_SeekStream(void* handle, int32_t frame)
{
    TsndStream* s = handle;
    s->position = frame < 0 ? 0 : frame;
}

GXP_EXPORT int gxp_StreamSamples(void* handle, StreamReadInfo* info)
{
    TsndStream* s = handle;
    int16_t* out = info->buffer;
    int32_t n = info->frames;
    if (s->frames >= 0 && n > s->frames - s->position) n = s->frames - s->position;
    if (n < 0) n = 0;
    for (int32_t i = 0; i < n; ++i) out[i] = (int16_t)((s->subsong + 1) * 1000 + (s->position + i) % 100);
    s->position += n;
    info->written = n;
    info->end = s->frames >= 0 && s->position >= s->frames;
    return 0;
}

GXP_EXPORT const char* gxp_GetFormatName(void* handle)
{
    (void)handle;
    return "TSND";
}
