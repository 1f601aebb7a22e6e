/* A small anim loader plugin with vector frames for the anim tests: every file whose name
 * ends in ".tvec" is an anim of 2 frames whose natural size is 16 x 8. A frame is drawn
 * at whatever size the host asks: pixel (x, y) of a w x h rendering is red
 * 255 * x / (w - 1), green 255 * y / (h - 1), blue 100 for frame 1 and 200 for frame 2,
 * opaque; so a frame rendered anew differs from one scaled up from the natural size.
 */
#include <stdlib.h>
#include <string.h>

#include "codecs/anim_plugins.h"
#include "plugins/plugin_api.h"
#include "plugins/plugin_info.h"

typedef struct PixelInfo { /* the host's pixel information record */
    int32_t width, height, row_length, alpha, frame_alpha;
} PixelInfo;
typedef struct Transform {
    double matrix[4];
    double tx, ty;
} Transform;

typedef struct VectorFrame {
    int32_t n, width, height;
    uint32_t* pixels;
} VectorFrame;

static int g_anim; /* the one handle every file gets */

GXP_EXPORT int gxp_InitPlugin(PluginInfo* info, struct PluginApi* api, const char* path)
{
    (void)api;
    (void)path;
    info->capabilities = PLUGINCAPS_ANIM | PLUGINCAPS_EXTENSION;
    info->version = 1;
    info->revision = 0;
    info->name = "TVEC test vector anims";
    info->module_name = "tvec";
    info->author = "Test Author";
    info->description = "Reads TVEC test anims";
    info->url = "https://example.invalid/tvec";
    info->date = "17.12.2026";
    return 1;
}

GXP_EXPORT void gxp_ClosePlugin(void) {}

GXP_EXPORT uint32_t gxp_GetExtensions(uint32_t capability, uint32_t zero)
{
    (void)zero;
    return capability == PLUGINCAPS_ANIM ? GXP_EXT_ANIM_FRAMES | GXP_EXT_ANIM_FORMAT : 0;
}

GXP_EXPORT void* gxp_OpenAnim(const char* path, GxpAnimOpenRecord* record)
{
    size_t n = strlen(path);
    if (n < 5 || strcmp(path + n - 5, ".tvec") != 0) return NULL;
    record->width = 16;
    record->height = 8;
    record->frames = 2;
    record->vector = 1;
    return &g_anim;
}

GXP_EXPORT void* gxp_LoadFrame(void* handle, int32_t frame, GxpAnimFrameRecord* record)
{
    (void)handle;
    (void)record;
    if (frame < 0 || frame > 1) return NULL;
    VectorFrame* v = (VectorFrame*)calloc(1, sizeof(VectorFrame));
    if (!v) return NULL;
    v->n = frame;
    v->width = 16;
    v->height = 8;
    return v;
}

GXP_EXPORT void gxp_FreeFrame(void* pixels) { (void)pixels; }
GXP_EXPORT int32_t gxp_GetFrameDelay(void* handle, int32_t frame)
{
    (void)handle;
    return 50 * (frame + 1);
}
GXP_EXPORT void gxp_CloseAnim(void* handle) { (void)handle; }
GXP_EXPORT const char* gxp_GetAnimFormat(void* handle)
{
    (void)handle;
    return "TVEC";
}

/* The size of the next rendering: the box of the natural size under the matrix. */
GXP_EXPORT int gxp_TransformFrame(void* frame, Transform* t, int32_t width, int32_t height)
{
    VectorFrame* v = (VectorFrame*)frame;
    (void)t;
    if (width < 1 || height < 1 || width > 4096 || height > 4096) return 0;
    v->width = width;
    v->height = height;
    return 1;
}

GXP_EXPORT void* gxp_GetFrame(void* frame, PixelInfo* info)
{
    VectorFrame* v = (VectorFrame*)frame;
    free(v->pixels);
    v->pixels = (uint32_t*)malloc(sizeof(uint32_t) * (size_t)v->width * (size_t)v->height);
    if (!v->pixels) return NULL;
    for (int32_t y = 0; y < v->height; ++y)
        for (int32_t x = 0; x < v->width; ++x) {
            uint32_t r = v->width > 1 ? (uint32_t)(255 * x / (v->width - 1)) : 0;
            uint32_t g = v->height > 1 ? (uint32_t)(255 * y / (v->height - 1)) : 0;
            v->pixels[y * v->width + x] = 0xFF000000u | (r << 16) | (g << 8) | (v->n ? 200u : 100u);
        }
    info->width = v->width;
    info->height = v->height;
    info->row_length = v->width;
    info->alpha = 0;
    info->frame_alpha = 0;
    return v->pixels;
}

GXP_EXPORT void gxp_FreeVectorFrame(void* frame)
{
    VectorFrame* v = (VectorFrame*)frame;
    if (!v) return;
    free(v->pixels);
    free(v);
}
