/* A small anim saver plugin for the anim tests: it writes "TANM" files, a made-up text
 * format that shows everything the host handed over.
 *
 *   "TANM <width> <height> palette <0|1> quality <q> fps <f> <how the stream began>"
 *   then per frame "frame delay <ms> flags <f> format <n> colours <c> pen <p>" and one
 *   line per row of the pixels in hex: ARGB words, or the palette image's pens.
 *   "end" once the stream was finished.
 *
 * Formats: 4242 "TANM" (true colour with alpha, and palette frames) and 4243 "TANMPAL"
 * (palette frames only). With TANM_PLAIN the module calls itself "tanmplain", lacks
 * BeginAnimStreamExt and its true-colour format stores no alpha.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "media/anim_saver_plugins.h"
#include "plugins/plugin_api.h"
#include "plugins/plugin_info.h"

typedef struct Stream {
    FILE* file;
    int32_t width, height, palette;
} Stream;

GXP_EXPORT int gxp_InitPlugin(PluginInfo* info, struct PluginApi* api, const char* path)
{
    (void)api;
    (void)path;
    info->capabilities = PLUGINCAPS_SAVEANIM | PLUGINCAPS_EXTENSION;
    info->version = 1;
    info->revision = 0;
    info->name = "TANM test anim saver";
#ifdef TANM_PLAIN
    info->module_name = "tanmplain";
#else
    info->module_name = "tanm";
#endif
    info->author = "Test Author";
    info->description = "Writes TANM test anims";
    info->url = "https://example.invalid/tanm";
    info->date = "17.12.2026";
    return 1;
}

GXP_EXPORT void gxp_ClosePlugin(void) {}

GXP_EXPORT uint32_t gxp_GetExtensions(uint32_t capability, uint32_t zero)
{
    (void)zero;
#ifdef TANM_PLAIN
    (void)capability;
    return 0;
#else
    return capability == PLUGINCAPS_SAVEANIM ? GXP_EXT_SAVEANIM_EXT : 0;
#endif
}

GXP_EXPORT int gxp_RegisterAnimSaver(GxpSaverFormat* format)
{
    if (format->format_id == 0) {
        format->format_id = 4242;
        format->name = "TANM";
#ifdef TANM_PLAIN
        format->flags = GXP_ANIMFMT_TRUECOLOR | GXP_ANIMFMT_PALETTE | GXP_SAVEANIM_MORE;
#else
        format->flags = GXP_ANIMFMT_TRUECOLOR | GXP_ANIMFMT_PALETTE | GXP_ANIMFMT_ALPHA | GXP_SAVEANIM_MORE;
#endif
    } else {
        format->format_id = 4243;
        format->name = "TANMPAL";
        format->flags = GXP_ANIMFMT_PALETTE;
    }
    return 0;
}

static Stream* begin(const char* path, int32_t width, int32_t height, int32_t palette, int32_t quality, int32_t fps,
                     const char* how)
{
    if (width <= 0 || height <= 0) return NULL;
    Stream* s = (Stream*)calloc(1, sizeof(Stream));
    if (!s) return NULL;
    s->file = fopen(path, "w");
    if (!s->file) {
        free(s);
        return NULL;
    }
    s->width = width;
    s->height = height;
    s->palette = palette;
    fprintf(s->file, "TANM %d %d palette %d quality %d fps %d %s\n", width, height, palette, quality, fps, how);
    return s;
}

GXP_EXPORT void* gxp_BeginAnimStream(const char* path, int32_t width, int32_t height, int32_t palette,
                                     int32_t quality, int32_t fps)
{
    return begin(path, width, height, palette, quality, fps, "plain");
}

#ifndef TANM_PLAIN
GXP_EXPORT void* gxp_BeginAnimStreamExt(const char* path, int32_t width, int32_t height, int32_t palette,
                                        int32_t quality, int32_t fps, const GxpTagItem* tags)
{
    char how[256] = "ext";
    for (const GxpTagItem* t = tags; t && t->tag; ++t) {
        char item[96];
        if (t->tag == GXP_ANIMTAG_FORMAT)
            snprintf(item, sizeof item, " format=%d", (int)(intptr_t)t->data);
        else if (t->tag == GXP_ANIMTAG_ADAPTER)
            snprintf(item, sizeof item, " adapter=%.40s", (const char*)t->data);
        else if (t->tag == GXP_ANIMTAG_USERTAGS)
            snprintf(item, sizeof item, " usertags");
        else
            snprintf(item, sizeof item, " tag%u", t->tag);
        strncat(how, item, sizeof how - strlen(how) - 1);
    }
    return begin(path, width, height, palette, quality, fps, how);
}
#endif

GXP_EXPORT int gxp_WriteAnimFrame(void* stream, GxpAnimSaveFrame* frame)
{
    Stream* s = (Stream*)stream;
    if (!s || !frame->pixels) return 0;
    /* A frame whose delay is 999 is refused, so that the host's error shows. */
    if (frame->delay == 999) return 0;
    if (s->palette && (!frame->palette || frame->colour_count < 2 || frame->colour_count > 256)) return 0;
    fprintf(s->file, "frame delay %d flags %u format %d colours %d pen %d\n", frame->delay, frame->flags,
            frame->format, frame->colour_count, (frame->flags & GXP_ANIMFRAME_PEN) ? frame->transparent_pen : -1);
    if (s->palette) {
        fputs("palette", s->file);
        for (int32_t i = 0; i < frame->colour_count; ++i) fprintf(s->file, " %06x", frame->palette[i] & 0xFFFFFFu);
        fputc('\n', s->file);
    }
    for (int32_t y = 0; y < s->height; ++y) {
        const unsigned char* row = (const unsigned char*)frame->pixels + (size_t)y * frame->bytes_per_row;
        for (int32_t x = 0; x < s->width; ++x) {
            if (s->palette)
                fprintf(s->file, x ? " %02x" : "%02x", row[x]);
            else
                fprintf(s->file, x ? " %08x" : "%08x", ((const uint32_t*)row)[x]);
        }
        fputc('\n', s->file);
    }
    return 1;
}

GXP_EXPORT void gxp_FinishAnimStream(void* stream)
{
    Stream* s = (Stream*)stream;
    if (!s) return;
    fputs("end\n", s->file);
    fclose(s->file);
    free(s);
}
