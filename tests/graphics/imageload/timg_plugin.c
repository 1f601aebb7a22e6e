/* A small image plugin for the image loader tests: it reads and writes "TIMG" files, a
 * made-up format.
 *
 *   bytes 0-3 "TIMG"; 4-5 width, 6-7 height (little endian); 8 flags: bit 0 vector,
 *   bit 1 alpha stored; then, for a raster image, width x height ARGB words (little
 *   endian). A vector image has no pixels: it is drawn at any size as a gradient
 *   (red = 255 x x / (w - 1), green = 255 x y / (h - 1), blue 0x40, opaque).
 *
 * With TIMG_LEGACY the module calls itself "tessivane" 1.0: it takes linked files only in
 * the older name form and opens every file through the host's file services under a
 * name of its own, relying on the host to point that open at the file being loaded.
 *
 * Saver formats: 321 "TIMG" (true colour, palette images, alpha) and 322 "TIMGPAL"
 * (palette images only). Both write the raster form, palette images expanded.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "graphics/image_plugins.h"
#include "plugins/plugin_api.h"
#include "plugins/plugin_info.h"

typedef struct PixelInfo { /* the host's pixel information record */
    int32_t width, height, row_length, alpha, frame_alpha, reserved;
} PixelInfo;
typedef struct Transform {
    double matrix[4];
    double tx, ty;
} Transform;

static struct PluginApi* g_api;

/* The file being read: a C stream or, for the legacy module, the host's stream. */
typedef struct Reader {
    FILE* file;
    struct VfsStream* stream;
} Reader;

static int reader_open(Reader* r, const char* path)
{
    r->file = NULL;
    r->stream = NULL;
#ifdef TIMG_LEGACY
    /* Only the older linked-file form ":::chunk<o>:<s>*<container>/<name>" is taken. */
    if (strncmp(path, ":::chunk", 8) == 0 && (strchr(path, '?') || !strchr(path, '/'))) return 0;
    r->stream = g_api->dos->api_fopen("legacy-open", 0);
    return r->stream != NULL;
#else
    r->file = fopen(path, "rb");
    return r->file != NULL;
#endif
}

static int reader_read(Reader* r, void* buffer, size_t n)
{
    if (r->stream) return g_api->dos->vfs_read(r->stream, buffer, n) == n;
    return fread(buffer, 1, n, r->file) == n;
}

static void reader_close(Reader* r)
{
    if (r->stream) g_api->dos->vfs_close(r->stream);
    if (r->file) fclose(r->file);
}

typedef struct Image {
    int32_t width, height, row_length;
    int32_t vector, alpha;
    uint32_t* pixels;
} Image;

GXP_EXPORT int gxp_InitPlugin(PluginInfo* info, struct PluginApi* api, const char* path)
{
    (void)path;
    g_api = api;
    info->capabilities = PLUGINCAPS_IMAGE | PLUGINCAPS_SAVEIMAGE | PLUGINCAPS_EXTENSION;
    info->version = 1;
    info->revision = 0;
    info->name = "TIMG test image plugin";
#ifdef TIMG_LEGACY
    info->module_name = "tessivane";
#else
    info->module_name = "timg";
#endif
    info->author = "Test Author";
    info->description = "Reads and writes TIMG test images";
    info->url = "https://example.invalid/timg";
    info->date = "15.12.2026";
    return 1;
}

GXP_EXPORT void gxp_ClosePlugin(void) {}

GXP_EXPORT uint32_t gxp_GetExtensions(uint32_t capability, uint32_t zero)
{
    (void)zero;
    return capability == PLUGINCAPS_IMAGE ? GXP_EXT_IMAGE_FORMAT : 0;
}

/* Reads the header; 1 when it is a TIMG file whose pixels (for a raster) are all there. */
static int read_header(Reader* f, int32_t* w, int32_t* h, int* flags)
{
    unsigned char head[9];
    if (!reader_read(f, head, 9) || memcmp(head, "TIMG", 4) != 0) return 0;
    *w = head[4] | head[5] << 8;
    *h = head[6] | head[7] << 8;
    *flags = head[8];
    return *w > 0 && *h > 0;
}

static void draw_vector(uint32_t* out, int32_t w, int32_t h)
{
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            out[(size_t)y * w + x] = 0xFF000040u | (uint32_t)(w > 1 ? 255 * x / (w - 1) : 0) << 16 |
                                     (uint32_t)(h > 1 ? 255 * y / (h - 1) : 0) << 8;
}

GXP_EXPORT int gxp_IsImage(const char* path, GxpImageRecord* record)
{
    Reader f;
    if (!reader_open(&f, path)) return 0;
    int32_t w, h;
    int flags;
    int ok = read_header(&f, &w, &h, &flags);
    reader_close(&f);
    if (!ok) return 0;
    record->width = w;
    record->height = h;
    record->depth = 32;
    record->alpha = (flags & 2) != 0;
    record->vector = flags & 1;
    return 1;
}

GXP_EXPORT void* gxp_LoadImage(const char* path, GxpImageRecord* record)
{
    Reader f;
    if (!reader_open(&f, path)) return NULL;
    int32_t w, h;
    int flags;
    Image* image = NULL;
    if (!read_header(&f, &w, &h, &flags)) goto done;
    image = calloc(1, sizeof *image);
    if (!image) goto done;
    image->vector = flags & 1;
    image->alpha = (flags & 2) != 0;
    if (image->vector) {
        /* Drawn at the requested size (0: natural); the natural size is reported apart. */
        image->width = record->req_width > 0 ? record->req_width : w;
        image->height = record->req_height > 0 ? record->req_height : h;
        record->natural_width = w;
        record->natural_height = h;
        record->flags |= GXP_IMAGE_NATURAL_SIZE;
    } else {
        image->width = w;
        image->height = h;
    }
    image->row_length = image->width;
    image->pixels = malloc((size_t)image->width * image->height * 4);
    if (!image->pixels) goto fail;
    if (image->vector) {
        draw_vector(image->pixels, image->width, image->height);
    } else {
        for (size_t i = 0; i < (size_t)w * h; ++i) {
            unsigned char b[4];
            if (!reader_read(&f, b, 4)) goto fail;
            image->pixels[i] = (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
        }
    }
    record->width = image->width;
    record->height = image->height;
    record->row_length = image->row_length;
    record->alpha = image->alpha;
    record->vector = image->vector;
    record->depth = 32;
    goto done;
fail:
    free(image->pixels);
    free(image);
    image = NULL;
done:
    reader_close(&f);
    return image;
}

GXP_EXPORT void* gxp_GetImage(void* handle, PixelInfo* info)
{
    Image* image = handle;
    info->width = image->width;
    info->height = image->height;
    info->row_length = image->row_length;
    info->alpha = image->alpha;
    return image->pixels;
}

GXP_EXPORT int gxp_TransformImage(void* handle, Transform* transform, int32_t width, int32_t height)
{
    (void)transform;
    Image* image = handle;
    if (!image->vector || width <= 0 || height <= 0) return 0;
    uint32_t* pixels = malloc((size_t)width * height * 4);
    if (!pixels) return 0;
    draw_vector(pixels, width, height);
    free(image->pixels);
    image->pixels = pixels;
    image->width = image->row_length = width;
    image->height = height;
    return 1;
}

GXP_EXPORT void gxp_FreeImage(void* handle)
{
    Image* image = handle;
    free(image->pixels);
    free(image);
}

GXP_EXPORT const char* gxp_GetImageFormat(void* handle)
{
    return ((Image*)handle)->vector ? "TIMG vector" : "TIMG raster";
}

GXP_EXPORT int gxp_RegisterImageSaver(GxpSaverFormat* format)
{
    if (format->format_id == 0) {
        format->format_id = 321;
        format->name = "TIMG";
        format->flags = GXP_SAVEFMT_TRUECOLOR | GXP_SAVEFMT_PALETTE | GXP_SAVEFMT_ALPHA | GXP_SAVEIMAGE_MORE;
    } else {
        format->format_id = 322;
        format->name = "TIMGPAL";
        format->flags = GXP_SAVEFMT_PALETTE;
    }
    return 0;
}

GXP_EXPORT int gxp_SaveImage(const char* path, GxpSaveRecord* record)
{
    if (record->width <= 0 || record->height <= 0 || record->width > 65535 || record->height > 65535) return 0;
    if (record->palette_image && (!record->palette || record->colour_count < 1 || record->colour_count > 256)) return 0;
    FILE* f = fopen(path, "wb");
    if (!f) return 0;
    const int alpha = (record->flags & GXP_SAVE_ALPHA) != 0;
    unsigned char head[9] = {'T',
                             'I',
                             'M',
                             'G',
                             (unsigned char)record->width,
                             (unsigned char)(record->width >> 8),
                             (unsigned char)record->height,
                             (unsigned char)(record->height >> 8),
                             (unsigned char)(alpha ? 2 : 0)};
    int ok = fwrite(head, 1, 9, f) == 9;
    for (int32_t y = 0; ok && y < record->height; ++y) {
        const unsigned char* row = (const unsigned char*)record->pixels + (size_t)y * record->bytes_per_row;
        for (int32_t x = 0; ok && x < record->width; ++x) {
            uint32_t v;
            if (record->palette_image) {
                int index = row[x];
                v = index < record->colour_count ? record->palette[index] | 0xFF000000u : 0xFF000000u;
                if ((record->flags & GXP_SAVE_PEN) && index == record->transparent_pen) v &= 0xFFFFFFu;
            } else {
                memcpy(&v, row + 4 * (size_t)x, 4);
                if (!alpha) v |= 0xFF000000u;
            }
            unsigned char b[4] = {(unsigned char)v, (unsigned char)(v >> 8), (unsigned char)(v >> 16),
                                  (unsigned char)(v >> 24)};
            ok = fwrite(b, 1, 4, f) == 4;
        }
    }
    if (fclose(f) != 0) ok = 0;
    return ok;
}
