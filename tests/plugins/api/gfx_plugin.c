/* A library plugin that calls the graphics slots of the host's service table and prints
 * what they give, so that a script run can be compared with a golden list. Commands:
 *   Raw()                   the raw-pixel slots on small buffers of its own
 *   Files(png, gif, bad)    saving and loading image files
 *   Brush(id)               locks the brush, prints its pixels and paints pixel (1, 0)
 *   BrushArgb(id)           the brush as ARGB with its out tags
 *   FreeBrush(id)           frees the brush
 *   Faults()                null pointers and bad sizes handed to every filled slot
 *   Hook(display)           hooks the display and prints every new size it is told of
 *   Unhook()                removes the hook
 */
#include <stdarg.h>
#include <string.h>

#include "plugins/plugin_api.h"
#include "plugins/plugin_info.h"
#include "tests/plugins/test_library_entries.h"

/* Runs the host's graphics services from script commands and prints the results, so the wording
   and order of the output are part of what is compared. gxp_InitPlugin stores the service table
   here, and the commands work through it, so it has to run first. The raw drawing parts use small
   local buffers, while the brush and hook commands take an object id as their first script
   argument. Locks, loaded images and ARGB buffers are handed back within the command that got
   them; only the display hook lives on between commands. */
static const PluginApi* g_api;

/* Passes its arguments as a va_list to the host's own vprintf_, so the text takes the same way out
   as the host's. It can be used only once g_api is set. */
static void out(const char* format, ...) {
    va_list args;
    va_start(args, format);
    g_api->crt->vprintf_(format, args);
    va_end(args);
}

/* The test picture is 6x4 pixels, so a row of 32-bit pixels takes W * 4 = 24 bytes and the last
   pixel has index 23. */
#define W 6
#define H 4

/* Prints each pixel as eight hex digits, with a slash between rows. Rows must follow each other
   without padding, as pixel (x, y) is read at y * w + x. */
static void show(const char* what, const uint32_t* px, int w, int h) {
    out("%s:", what);
    for (int y = 0; y < h; ++y) {
        out(y ? " /" : "");
        for (int x = 0; x < w; ++x) out(" %08x", px[y * w + x]);
    }
    out("\n");
}

/* The count n is in pixels, not bytes. */
static void clear(uint32_t* px, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) px[i] = v;
}

/* A tag list with nothing in it: tag 0 ends a list. It is shared by the calls that need no
   options. */
static PluginTagItem g_end = {0, 0, 0};

/* Draws each shape into a freshly cleared buffer, so a printed picture holds nothing of the one
   before it. Only the first picture joins two calls, a fill and a plot. */
static void raw_draw(void) {
    const GfxApi* g = g_api->gfx;
    uint32_t px[W * H];
    PluginRect clip = {1, 1, 3, 2};
    PluginTagItem plain[] = {{GFXTAG_BYTES_PER_ROW, 0, W * 4}, {0, 0, 0}};
    /* Tag values are 64-bit integers, so a pointer is cast through intptr_t. The rectangle must
       outlive the calls that use this list. */
    PluginTagItem clipped[] = {{GFXTAG_BYTES_PER_ROW, 0, W * 4}, {GFXTAG_CLIP, 0, (int64_t)(intptr_t)&clip}, {0, 0, 0}};

    clear(px, 0, W * H);
    g->api_raw_fill(px, 1, 1, 3, 2, 0x80112233, 0, plain);
    /* Pixel (5, 3) is the bottom right corner, index 3 * 6 + 5 = 23. */
    g->api_raw_plot(px, 5, 3, 0x40AABBCC, 1, plain);
    show("fill and plot", px, W, H);
    clear(px, 0, W * H);
    /* The rectangle starts outside the buffer and is far larger than it, so the drawing has to be
       cut down before any pixel is written. */
    g->api_raw_fill(px, -5, -5, 100, 100, 0x00FF00, 0, clipped);
    show("fill clipped", px, W, H);
    clear(px, 0, W * H);
    g->api_raw_line(px, 0, 0, 5, 3, 0xFF0000, 0, plain);
    show("line", px, W, H);
    clear(px, 0, W * H);
    g->api_raw_line(px, 0, 3, 5, 0, 0x0000FF, 0, clipped);
    show("line clipped", px, W, H);
    clear(px, 0, W * H);
    /* This list ends at once, so the call gets no row length; the printed buffer shows what was
       drawn in that case. */
    PluginTagItem no_row[] = {{0, 0, 0}};
    g->api_raw_fill(px, 0, 0, W, H, 0xFFFFFF, 0, no_row);
    show("fill without bytes per row", px, W, H);

    clear(px, 0, W * H);
    /* Three x, y pairs: (0, 0), (4, 0) and (0, 3). The count passed to the call is in points, not
       in numbers. */
    const int32_t triangle[] = {0, 0, 4, 0, 0, 3};
    int ok = g->api_raw_polygon(px, triangle, 3, 0x00FFFF, 0, plain);
    show("polygon", px, W, H);
    out("polygon result %d, without bytes per row %d\n", ok, g->api_raw_polygon(px, triangle, 3, 0, 0, no_row));

    /* 16-bit pixels: RGB16 has red in the top 5 bits. */
    uint16_t px16[W * H];
    memset(px16, 0, sizeof px16);
    /* Pixels of this format take 2 bytes, so a row is W * 2 = 12 bytes. */
    PluginTagItem rgb16[] = {{GFXTAG_PIXEL_FORMAT, 0, 4}, {GFXTAG_BYTES_PER_ROW, 0, W * 2}, {0, 0, 0}};
    g->api_raw_fill(px16, 2, 1, 2, 1, 0xFF0000, 0, rgb16);
    /* Row 1 starts at index W. The fill covers columns 2 and 3, so the first value printed lies
       just left of it and the other two inside. */
    out("rgb16 fill %04x %04x %04x\n", px16[W + 1], px16[W + 2], px16[W + 3]);
}

/* The first three blits share the record r and change only some fields, so their order matters:
   what one blit sets stays in force for the next. */
static void raw_blits(void) {
    const GfxApi* g = g_api->gfx;
    uint32_t src[W * H], dst[W * H];
    /* Each colour byte holds the pixel's own index, pixel 7 being ff070707, so the output shows
       where every copied pixel came from. */
    for (int i = 0; i < W * H; ++i) src[i] = 0xFF000000u | (uint32_t)(i * 0x010101);
    PluginBlitRecord r;
    memset(&r, 0, sizeof r);
    /* Four columns from column 3 would reach column 6, one past the last column of a six-pixel
       row. */
    r.source_x = 1, r.source_y = 1, r.x = 3, r.y = 2, r.width = 4, r.height = 2;
    r.pixel_format = 10;
    r.source_bytes_per_row = r.dest_bytes_per_row = W * 4;
    clear(dst, 0, W * H);
    g->api_raw_blit(src, dst, &r, NULL, &g_end);
    show("blit cut at the row's end", dst, W, H);

    clear(dst, 0, W * H);
    PluginRect clip = {0, 0, 4, 3};
    PluginTagItem tags[] = {{1, 0, (int64_t)(intptr_t)&clip}, {0, 0, 0}};
    /* The target covers columns 2 to 4 and rows 1 to 3, so it reaches beyond what the clip
       rectangle lets through. */
    r.source_x = 0, r.source_y = 0, r.x = 2, r.y = 1, r.width = 3, r.height = 3;
    g->api_raw_blit(src, dst, &r, NULL, tags);
    show("blit clipped", dst, W, H);

    /* Through a mask: bit 0x80 is the first pixel of a row. */
    const uint8_t mask[2 * H] = {0xA0, 0, 0x40, 0, 0, 0, 0, 0};
    clear(dst, 0, W * H);
    r.x = 0, r.y = 0, r.width = 3, r.height = 2;
    /* Mask rows are 2 bytes long. Row 0 is 0xA0, which selects pixels 0 and 2; row 1 starts at
       byte 2 with 0x40, which selects pixel 1. */
    r.mask = mask, r.mask_bytes_per_row = 2;
    g->api_raw_blit(src, dst, &r, NULL, &g_end);
    show("blit masked", dst, W, H);

    /* Through an alpha plane: 0, 128 and 255 over white. */
    uint32_t white[2] = {0xFFFFFFFF, 0xFFFFFFFF};
    uint32_t red[2] = {0xFFFF0000, 0xFFFF0000};
    /* The blit is two pixels wide, so it uses 128 and 255; the two zeros only fill the row up to
       its 4 bytes. */
    const uint8_t alpha[4] = {128, 255, 0, 0};
    PluginBlitRecord a;
    memset(&a, 0, sizeof a);
    a.width = 2, a.height = 1, a.pixel_format = 10;
    a.source_bytes_per_row = a.dest_bytes_per_row = 8;
    a.alpha = alpha, a.alpha_bytes_per_row = 4;
    g->api_raw_blit(red, white, &a, NULL, &g_end);
    show("blit through alpha", white, 2, 1);

    /* Scaling 2x2 to 4x2. */
    uint32_t small[4] = {0xFF111111, 0xFF222222, 0xFF333333, 0xFF444444};
    uint32_t big[8];
    clear(big, 0, 8);
    PluginScaleRecord s = {0, 0, 2, 2, 0, 0, 4, 2, 2, 4, 10};
    int scaled = g->api_raw_scale(small, big, &s, 0);
    out("scale %d", scaled);
    show("", big, 4, 2);
    /* Two source pixels from column 1 would need column 2, which a row of two pixels does not
       have. */
    PluginScaleRecord past = {1, 0, 2, 2, 0, 0, 4, 2, 2, 4, 10};
    out("scale past the row %d\n", g->api_raw_scale(small, big, &past, 0));
}

static void conversions(void) {
    const GfxApi* g = g_api->gfx;
    out("colour to pixel %08x %04x %06x %08x\n", g->api_color_to_pixel(0x80FF8040, 10),
        g->api_color_to_pixel(0xFF0000, 4), g->api_color_to_pixel(0x123456, 9), g->api_color_to_pixel(0x123456, 99));
    out("pixel to colour %08x %08x\n", g->api_pixel_to_color(0xF800, 4), g->api_pixel_to_color(0x11223344, 11));
    /* The centre position is resolved once without an anchor and once with this one, so the output
       shows what the anchor changes. */
    double anchor = 0.5;
    /* The centre (-100000), the right edge (-80000) less 2, the bottom (-60000); a plain 7. */
    out("resolve %d %d %d %d %d\n", g->api_resolve_xy(1, -100000, 10, 100, NULL),
        g->api_resolve_xy(1, -80002, 10, 100, NULL), g->api_resolve_xy(0, -60000, 10, 50, NULL),
        g->api_resolve_xy(1, 7, 10, 100, &anchor), g->api_resolve_xy(1, -100000, 10, 100, &anchor));
}

/* Reduces a picture of exactly three colours to three palette entries. Each pixel is looked up
   again through its index, so the order in which the palette comes out does not matter. */
static void quantize(void) {
    const GfxApi* g = g_api->gfx;
    uint32_t px[W * H];
    for (int i = 0; i < W * H; ++i) px[i] = (i % 3 == 0) ? 0xFFFF0000 : (i % 3 == 1) ? 0xFF00FF00 : 0xFF0000FF;
    /* Being static, the record keeps the values of an earlier run, so it is cleared before each
       use. */
    static PluginQuantizeRecord q;
    memset(&q, 0, sizeof q);
    q.width = W, q.height = H, q.colours = 3;
    uint8_t idx[W * H];
    /* An index the call leaves unwritten stays 238, far beyond the three colours asked for. */
    memset(idx, 0xEE, sizeof idx);
    int ok = g->api_quantize(px, idx, &q, 2, &g_end);
    int same = 1;
    for (int i = 0; i < W * H; ++i)
        if ((q.palette[idx[i]] & 0xFFFFFF) != (px[i] & 0xFFFFFF)) same = 0;
    out("quantize %d colours %d every pixel its colour %d\n", ok, q.colours, same);
}

static int cmd_raw(struct VMState* L) {
    (void)L;
    raw_draw();
    raw_blits();
    conversions();
    quantize();
    return 0;
}

/* Takes three file names. The loads read what the saves before them wrote, so the steps cannot be
   reordered. */
static int cmd_files(struct VMState* L) {
    const ScriptApi* s = g_api->script;
    const GfxApi* g = g_api->gfx;
    const char* png = s->vm_check_string(L, 1, NULL);
    const char* gif = s->vm_check_string(L, 2, NULL);
    const char* bad = s->vm_check_string(L, 3, NULL);
    uint32_t px[W * H];
    /* The largest product, 23 * 0x0A0B0C = 0xE6FE14, still fits in 24 bits, so the alpha byte
       stays 0xFF. */
    for (int i = 0; i < W * H; ++i) px[i] = 0xFF000000u | (uint32_t)(i * 0x0A0B0C);
    /* One pixel that is only partly opaque gives the saved file an alpha value to preserve. */
    px[1] = 0x80FF0000;
    PluginTagItem with_alpha[] = {{2, 0, 32}, {0, 0, 0}};
    out("save png %d\n", g->api_save_image(png, px, W, H, 1, NULL, with_alpha));
    int w = 0, h = 0, a = 0;
    int found = g->api_load_image(png, &w, &h, &a);
    out("load image %d %dx%d alpha %d\n", found, w, h, a);
    void* src = g->api_load_image_source(png, &g_end, &w, &h, &a);
    const uint32_t* back = src ? g->api_image_pixels(src) : NULL;
    out("source %d %dx%d alpha %d\n", src != NULL, w, h, a);
    if (back) out("first pixels in plugin order %08x %08x %08x\n", back[0], back[1], back[7]);
    /* The pixels in back were obtained from src, so they are read before this release. It is also
       reached with null when the load failed; cmd_faults hands null to this slot on purpose. */
    g->api_image_release(src);
    double half = 0.5, zero = 0;
    /* The scale is passed as the address of a double, not as a number in the tag. */
    PluginTagItem own_order[] = {{1, 0, 1}, {2, 0, (int64_t)(intptr_t)&half}, {0, 0, 0}};
    src = g->api_load_image_source(png, own_order, &w, &h, &a);
    back = src ? g->api_image_pixels(src) : NULL;
    out("half size %d %dx%d", src != NULL, w, h);
    if (back) out(" first pixel %08x", back[0]);
    out("\n");
    g->api_image_release(src);
    PluginTagItem no_scale[] = {{2, 0, (int64_t)(intptr_t)&zero}, {0, 0, 0}};
    out("scale 0 %d\n", g->api_load_image_source(png, no_scale, &w, &h, &a) != NULL);

    /* A palette picture: indices with their palette. */
    static uint32_t palette[256];
    palette[0] = 0x000000, palette[1] = 0xFF0000, palette[2] = 0x00FF00, palette[3] = 0x0000FF;
    uint8_t idx[W * H];
    /* The indices repeat 0, 1, 2, 3, so pixels 1 to 3 are red, green and blue, the three printed
       after loading. */
    for (int i = 0; i < W * H; ++i) idx[i] = (uint8_t)(i % 4);
    PluginTagItem pal[] = {{2, 0, 2}, {3, 0, (int64_t)(intptr_t)palette}, {0, 0, 0}};
    out("save gif %d\n", g->api_save_image(gif, idx, W, H, 3, NULL, pal));
    PluginTagItem keep_order[] = {{1, 0, 1}, {0, 0, 0}};
    src = g->api_load_image_source(gif, keep_order, &w, &h, &a);
    back = src ? g->api_image_pixels(src) : NULL;
    out("gif back %d %dx%d", src != NULL, w, h);
    if (back) out(" %08x %08x %08x", back[1], back[2], back[3]);
    out("\n");
    g->api_image_release(src);
    /* This and the next call name the same GIF file, so they come after it has been read back. */
    out("true colour to gif %d\n", g->api_save_image(gif, px, W, H, 3, NULL, &g_end));
    out("unknown format %d\n", g->api_save_image(gif, px, W, H, 1234, NULL, &g_end));
    out("bad file %d %d\n", g->api_load_image(bad, &w, &h, &a), g->api_load_image_source(bad, &g_end, &w, &h, &a) != NULL);
    return 0;
}

/* True when argument 1 yields an object id; the slot reports success as 0. The commands that use
   it print nothing when it fails. */
static int check_id(struct VMState* L, PluginObjectId* id) {
    return g_api->script->api_get_object_id(L, 1, id) == 0;
}

/* Prints what a lock exposes and changes one pixel through it. A brush with palette pixels is then
   locked again without the palette tag, to see that refused. */
static int cmd_brush(struct VMState* L) {
    const GfxApi* g = g_api->gfx;
    PluginObjectId id;
    if (!check_id(L, &id)) return 0;
    PluginBrushLock r;
    memset(&r, 0, sizeof r);
    PluginTagItem tags[] = {{BRUSHLOCKTAG_DEPTH, 0, 1}, {BRUSHLOCKTAG_PALETTE, 0, 1}, {0, 0, 0}};
    void* lock = g->api_lock_brush(&id, tags, &r);
    if (!lock) {
        out("no lock\n");
        return 0;
    }
    out("lock %ux%u format %u bpp %u depth %u mask %d alpha %d palette %d pen %d\n", r.width, r.height,
        r.pixel_format, r.bytes_per_pixel, r.depth, r.mask != NULL, r.alpha != NULL, r.palette != NULL,
        r.transparent_pen);
    /* The pixels are read as 32-bit values, so other pixel sizes are skipped. */
    if (r.pixels && r.bytes_per_pixel == 4) {
        const uint32_t* row = (const uint32_t*)r.pixels;
        out("pixels %08x", row[0] & 0xFFFFFF);
        /* A second row exists only if the height exceeds 1, and it is found by the byte length of
           a row, which may include padding. */
        if (r.height > 1) out(" %08x", ((const uint32_t*)((const uint8_t*)r.pixels + r.bytes_per_row))[0] & 0xFFFFFF);
        out("\n");
        ((uint32_t*)r.pixels)[1] = 0x00ABCDEF;
    }
    if (r.alpha) out("alpha %u %u\n", ((const uint8_t*)r.alpha)[0], ((const uint8_t*)r.alpha)[1]);
    if (r.mask) out("mask row %02x\n", ((const uint8_t*)r.mask)[0]);
    if (r.palette_pixels) {
        /* The pen of the first pixel is an index into r.palette, which gives the colour printed
           last. */
        out("pens %u %u palette %06x\n", ((const uint8_t*)r.palette_pixels)[0], ((const uint8_t*)r.palette_pixels)[1],
            r.palette[((const uint8_t*)r.palette_pixels)[0]] & 0xFFFFFF);
        ((uint8_t*)r.palette_pixels)[1] = 2;
    }
    /* Noted before the unlock, because the pointers in r belong to the lock and the second attempt
       is given the same record. */
    const int palette_brush = r.palette_pixels != NULL;
    g->api_unlock_brush(lock);
    if (!palette_brush) return 0;
    PluginTagItem plain[] = {{0, 0, 0}};
    void* refused = g->api_lock_brush(&id, plain, &r);
    out("palette brush without tag 2 refused %d\n", refused == NULL);
    /* If the lock was granted after all, it is given back so that the brush does not stay locked. */
    if (refused) g->api_unlock_brush(refused);
    return 0;
}

static int cmd_brush_argb(struct VMState* L) {
    const GfxApi* g = g_api->gfx;
    PluginObjectId id;
    if (!check_id(L, &id)) return 0;
    /* An output that still prints as -1 was not filled in by the call. */
    int w = -1, h = -1, opaque = -1;
    PluginTagItem tags[] = {{1, 0, (int64_t)(intptr_t)&w}, {2, 0, (int64_t)(intptr_t)&h},
                            {3, 0, (int64_t)(intptr_t)&opaque}, {0, 0, 0}};
    uint32_t* argb = g->api_brush_to_argb(&id, tags);
    if (!argb) {
        out("no argb\n");
        return 0;
    }
    out("argb %dx%d opaque %d", w, h, opaque);
    show("", argb, w, h);
    g->api_free(argb);
    return 0;
}

static int cmd_free_brush(struct VMState* L) {
    PluginObjectId id;
    if (check_id(L, &id)) g_api->gfx->api_free_brush(L, &id);
    return 0;
}

/* Counts the calls that behave as expected. Slots with a result must return their failure value;
   slots without one count by merely coming back. There are 31 checks, so adding one means changing
   the total in the final line too. */
static int cmd_faults(struct VMState* L) {
    (void)L;
    const GfxApi* g = g_api->gfx;
    /* An id that the script must not have given to any brush. */
    PluginObjectId none = {9999, 0, NULL};
    PluginBrushLock r;
    int n = 0;
    n += g->api_load_image(NULL, NULL, NULL, NULL) == 0;
    n += g->api_load_image_source(NULL, NULL, NULL, NULL, NULL) == NULL;
    n += g->api_image_pixels(NULL) == NULL;
    g->api_image_release(NULL), ++n;
    n += g->api_lock_brush(NULL, NULL, &r) == NULL;
    n += g->api_lock_brush(&none, NULL, &r) == NULL;
    n += g->api_lock_brush(&none, NULL, NULL) == NULL;
    g->api_unlock_brush(NULL), ++n;
    n += g->api_brush_to_argb(&none, NULL) == NULL;
    n += g->api_brush_to_argb(NULL, NULL) == NULL;
    n += g->api_lock_bitmap(NULL, NULL, NULL, NULL) == 0;
    g->api_unlock_bitmap(NULL), ++n;
    g->api_raw_blit(NULL, NULL, NULL, NULL, NULL), ++n;
    g->api_raw_fill(NULL, 0, 0, 1, 1, 0, 0, NULL), ++n;
    g->api_raw_plot(NULL, 0, 0, 0, 0, NULL), ++n;
    g->api_raw_line(NULL, 0, 0, 1, 1, 0, 0, NULL), ++n;
    n += g->api_bitmap_to_argb(NULL, NULL, NULL, NULL) == NULL;
    n += g->api_bitmap_dimension(NULL, 0) == 0;
    g->api_free_brush(NULL, NULL), ++n;
    g->api_free_brush(NULL, &none), ++n;
    n += g->api_find_brush_by_bitmap(NULL, NULL) == 0;
    n += g->api_raw_polygon(NULL, NULL, 0, 0, 0, NULL) == 0;
    n += g->api_raw_scale(NULL, NULL, NULL, 0) == 0;
    n += g->api_save_image(NULL, NULL, 1, 1, 1, NULL, NULL) == 0;
    n += g->api_quantize(NULL, NULL, NULL, 0, NULL) == 0;
    /* Sizes that do not fit. */
    uint32_t px[4] = {0};
    PluginTagItem negative_row[] = {{GFXTAG_BYTES_PER_ROW, 0, -8}, {0, 0, 0}};
    /* Nothing may be drawn, so the first pixel must still be 0. The next check reads the same
       pixel and relies on this one having left it alone. */
    g->api_raw_fill(px, 0, 0, 2, 2, 0xFFFFFF, 0, negative_row), n += px[0] == 0;
    PluginTagItem unknown_format[] = {{GFXTAG_PIXEL_FORMAT, 0, 77}, {GFXTAG_BYTES_PER_ROW, 0, 8}, {0, 0, 0}};
    g->api_raw_plot(px, 0, 0, 0xFFFFFF, 0, unknown_format), n += px[0] == 0;
    /* The corners lie 100000 pixels apart, while the buffer holds only 2x2 pixels. */
    const int32_t huge[] = {0, 0, 100000, 0, 0, 100000};
    PluginTagItem row8[] = {{GFXTAG_BYTES_PER_ROW, 0, 8}, {0, 0, 0}};
    n += g->api_raw_polygon(px, huge, 3, 0xFFFFFF, 0, row8) == 0;
    /* The target width is -4. */
    PluginScaleRecord s = {0, 0, 2, 2, 0, 0, -4, 2, 2, 4, 10};
    n += g->api_raw_scale(px, px, &s, 0) == 0;
    PluginQuantizeRecord* q = (PluginQuantizeRecord*)g_api->sys->api_alloc(sizeof(PluginQuantizeRecord), 1);
    /* A row length of 1 is too short for a width of 2. */
    q->width = 2, q->height = 2, q->row_length = 1;
    uint8_t idx[4];
    n += g->api_quantize(px, idx, q, 0, NULL) == 0;
    g_api->sys->api_free(q);
    n += g->api_save_image("x.png", px, 0, 1, 1, NULL, NULL) == 0;
    out("faults refused %d/31\n", n);
    return 0;
}

/* The handle of the single hook, or null while there is none. It outlives the command that sets
   it, as size messages arrive later. */
static void* g_hook;

/* Message 4: the display's new size in the first two words of the data. */
static int hook_message(void* hook, int message, void* data, void* user) {
    (void)hook;
    (void)user;
    if (message == 4 && data) {
        const int32_t* size = (const int32_t*)data;
        out("hook size %d %d\n", (int)size[0], (int)size[1]);
    }
    return 0;
}

static int cmd_hook(struct VMState* L) {
    PluginObjectId id;
    /* A second Hook before Unhook does nothing; otherwise the first handle would be overwritten
       and could no longer be removed. */
    if (!check_id(L, &id) || g_hook) return 0;
    g_hook = g_api->gfx->api_add_display_hook(&id, (void*)hook_message, 0, NULL);
    out("hooked %d\n", g_hook != NULL);
    return 0;
}

static int cmd_unhook(struct VMState* L) {
    (void)L;
    if (g_hook) g_api->gfx->display_hook_remove(g_hook);
    /* Once cleared, a repeated Unhook has nothing to remove and Hook works again. */
    g_hook = NULL;
    return 0;
}

/* The first string is the name a script calls; the pair of nulls ends the table. */
static GxpCommandEntry g_commands[] = {{"Raw", cmd_raw},         {"Files", cmd_files},
                                       {"Brush", cmd_brush},     {"BrushArgb", cmd_brush_argb},
                                       {"FreeBrush", cmd_free_brush}, {"Faults", cmd_faults},
                                       {"Hook", cmd_hook},       {"Unhook", cmd_unhook},
                                       {NULL, NULL}};
static GxpConstantEntry g_constants[] = {{NULL, NULL, 0}};

GXP_EXPORT int gxp_InitPlugin(PluginInfo* info, struct PluginApi* api, const char* path) {
    (void)path;
    /* The pointer is kept, not a copy of the table, so the commands see the table as it is when
       they run. */
    g_api = api;
    info->capabilities = PLUGINCAPS_LIBRARY;
    info->version = 1;
    info->revision = 0;
    info->name = "gfx probe plugin";
    info->module_name = "gfxprobe";
    info->author = "Probe Author";
    info->description = "Calls the graphics services";
    info->date = "16.12.2026";
    return 1;
}

/* The name is the same as module_name above. */
GX_TEST_LIBRARY_ENTRIES("gfxprobe")
