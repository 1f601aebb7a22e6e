// The makers of background pictures (see bgpic_create.h).
#include "pictures/bgpic_create.h"

#include <cstdio>

#include "base/error_codes.h"
#include "core/memory.h"
#include "pictures/bgpic.h"
#include "pictures/brush.h"
#include "pictures/gradient_spec.h"
#include "graphics/bitmap.h"
#include "graphics/image_load.h"
#include "graphics/image_ops.h"
#include "graphics/image_source.h"
#include "runtime/errors.h"
#include "runtime/handler_helpers.h"
#include "runtime/tags.h"

// Makes background pictures from a gradient, a tiled brush or an image file. Each maker gathers
// bitmaps, sizes and a fill description in a local BGPicContents and ends with bgpic_add, which
// takes over every pointer on success and nothing on failure, so until then each error path has to
// free what was made. A file load decodes first, then takes one of three routes: pens into a
// palette image, a deferred source kept for the first display, or finished true-colour bitmaps.
int bgpic_create_gradient(ObjectId* id, const GradientSpec& spec, int32_t width, int32_t height) {
    BGPicContents c;
    if (int e = gradient_fill_new_bitmap(spec, width, height, &c.images.bitmap)) return e;
    FillSpec fill{};
    fill.kind = FILLGRADIENT;
    fill.gradient = spec;
    fill.generated = 1;
    c.type = IMAGETYPE_VECTOR;
    c.width = width;
    c.height = height;
    c.source_row_length = width;
    c.fill = &fill;
    if (int e = bgpic_add(id, c, nullptr)) {
        bitmap_free(c.images.bitmap);
        return e;
    }
    return 0;
}

// Renders the tiling from the brush's present images, then copies those images into the fill
// description, so the picture can be rendered again without consulting the brush.
int bgpic_create_textured(VMState* vm, ObjectId* id, const TexturedPictureSpec& spec) {
    Brush* b = nullptr;
    if (int e = find_brush(vm, spec.brush, &b, 0)) return e;
    if (!b->bitmap && !b->palette_image) return ERR_BRUSHTYPE;
    FillSpec fill{};
    fill.kind = FILLTEXTURE;
    fill.texture_brush = spec.brush;
    fill.texture_x = spec.offset_x;
    fill.texture_y = spec.offset_y;
    fill.texture_width = b->width;
    fill.texture_height = b->height;
    fill.generated = 1;
    BGPicContents c;
    uint32_t* palette = nullptr;
    // Usable from any step, because the images, the palette and the texture copy all start out
    // null and are filled one after the other.
    auto fail = [&](int e) {
        bgpic_free_set(&c.images, nullptr, nullptr);
        sys_free(palette);
        bgpic_free_fill_copy(&fill);
        return e;
    };
    const TextureSource texture{b->bitmap, b->palette_image, b->palette, b->width, b->height};
    if (int e = texture_fill_new_image(texture, spec.width, spec.height, spec.offset_x, spec.offset_y,
                                       &c.images.bitmap, &c.images.palette_image, &palette))
        return fail(e);
    // A palette image takes precedence over a bitmap, so only one of them is copied. The palette
    // output is requested only when the brush has a palette.
    if (int e = image_copy_region(b->palette_image ? nullptr : b->bitmap, nullptr, nullptr, b->palette_image,
                                  b->palette, 0, 0, b->width, b->height, 0, 0, nullptr, nullptr,
                                  &fill.texture_bitmap, nullptr, nullptr, &fill.texture_palette_image,
                                  b->palette ? &fill.texture_palette : nullptr))
        return fail(e);
    c.type = IMAGETYPE_VECTOR;
    c.width = spec.width;
    c.height = spec.height;
    c.source_row_length = spec.width;
    // The fail routine frees the local pointer and leaves c.palette alone, so a failing bgpic_add
    // below still gets the palette freed exactly once.
    c.palette = palette;
    c.depth = b->palette_image ? b->depth : 24;
    c.fill = &fill;
    if (int e = bgpic_add(id, c, nullptr)) return fail(e);
    return 0;
}

int pens_to_palette_image(const uint8_t* pens, int32_t row_length, int32_t width, int32_t height, int32_t skip_pen,
                          uint32_t fill_pen, Bitmap** out) {
    Bitmap* plane = bitmap_new_palette(width, height, fill_pen == 0);
    if (!plane) return ERR_ALLOCCHUNKY;
    uint8_t* pixels = nullptr;
    int32_t bpr = 0;
    void* lock = bitmap_lock_pixels(plane, &pixels, &bpr, 1);
    if (!lock) {
        plane_free(plane);
        return ERR_LOCKBMAP;
    }
    for (int32_t y = 0; y < height; ++y) {
        // The offset is computed in 64 bits because y times the row length can exceed 32 bits.
        // Source and destination rows have separate strides, and neither needs to equal the width.
        const uint8_t* src = pens + static_cast<int64_t>(y) * row_length;
        uint8_t* dst = pixels + static_cast<int64_t>(y) * bpr;
        // With skip_pen 5 and fill_pen 2 the pens 5 1 5 become 2 1 2; with skip_pen -1 the row is
        // copied unchanged.
        for (int32_t x = 0; x < width; ++x)
            dst[x] = skip_pen >= 0 && src[x] == skip_pen ? static_cast<uint8_t>(fill_pen) : src[x];
    }
    bitmap_unlock_pixels(lock);
    *out = plane;
    return 0;
}

namespace {

// The decoder's options of a picture load (the default loaders and adapter unless given).
void image_options_of(BGPicLoadSettings& s, ImageLoadOptions* o) {
    // An empty name is replaced by the default entry, and if that is empty too the decoder gets
    // null. The options point into the settings record, so it must outlive them.
    if (!s.loader[0]) get_default_loader(s.loader, LOADER_IMAGE);
    if (!s.adapter[0]) get_default_adapter(s.adapter, ADAPTER_FILE);
    o->loaders = s.loader[0] ? s.loader : nullptr;
    o->adapter = s.adapter[0] ? s.adapter : nullptr;
    o->user_tags = s.tags;
    o->width = s.scale_width;
    o->height = s.scale_height;
    o->smooth = s.smooth;
    o->flags = 0x120 | (s.load_alpha ? IMGOPT_ALPHA : 0) | (s.load_transparency ? IMGOPT_PEN : 0) |
               (s.load_palette ? IMGOPT_PALETTE : 0);
}

}  // namespace

// After decoding, this function owns the source, the alpha plane and the palette. Each is moved
// into c by setting its local holder to null, which is what lets the fail routine free both sides
// without freeing anything twice.
int bgpic_load_file(VMState* vm, ObjectId* id, const char* file, const char* given, BGPicLoadSettings& s,
                    int32_t transparent) {
    ImageLoadOptions o{};
    image_options_of(s, &o);
    ImageSource* source = nullptr;
    int32_t width = 0, height = 0, row_length = 0, vector = 0;
    if (int e = imgsrc_load(file, &o, &source, &width, &height, &row_length, &vector)) {
        print_failed();
        return e;
    }
    BGPicContents c;
    c.type = vector ? IMAGETYPE_VECTOR : IMAGETYPE_RASTER;
    c.width = width;
    c.height = height;
    c.source_row_length = row_length;
    c.file_name = given;
    CycleRange* ranges = nullptr;
    int32_t range_count = 0;
    Bitmap* alpha = o.alpha_plane;
    auto fail = [&](int e) {
        bgpic_free_set(&c.images, nullptr, nullptr);
        plane_free(alpha);
        sys_free(o.palette);
        sys_free(c.palette);
        sys_free(c.file_palette);
        sys_free(ranges);
        imgsrc_release(c.source);
        imgsrc_release(source);
        print_failed();
        return e;
    };
    // The ranges are reinterpreted as CycleRange below, so both element types must have the same
    // size or the array would be read at wrong offsets.
    static_assert(sizeof(CycleRange) == sizeof(o.request.color_ranges[0]));
    if (int e = entry_array_copy(reinterpret_cast<const CycleRange*>(o.request.color_ranges),
                                 o.request.range_count, &ranges, &range_count))
        return fail(e);
    // For a raster picture the transparent value reported by the decoder overrides the caller's; a
    // vector picture has none at all.
    if (o.transparent_pen != -1 && !vector) transparent = o.transparent_pen;
    if (vector) transparent = -1;
    // These pixels belong to the source, so it may be released only after they have been
    // converted.
    const void* pixels = imgsrc_pixels(source);
    if (s.load_palette) {
        int32_t depth = o.depth;
        // Depth 4 gives a limit of 16: pen 15 passes and pen 16 is ERR_PENRANGE. An unusable depth
        // gets 256 here and is turned down by the palette check that follows.
        int32_t limit = depth >= 1 && depth <= 8 ? 1 << depth : 256;
        int32_t pen = s.pen_found ? s.pen : transparent;
        // The fill pen is unsigned and is widened to 64 bits, so a huge value cannot turn negative
        // and slip under the limit.
        if ((pen != -1 && pen >= limit) || static_cast<int64_t>(s.fill_pen) >= limit) return fail(ERR_PENRANGE);
        if (depth < 1 || depth > 8 || !o.palette) {
            set_error_arg_string(given);
            return fail(ERR_NOPALETTE);
        }
        if (s.fill.kind != FILLNONE && s.fill.kind != FILLCOLOR) return fail(ERR_PALETTEFILL);
        const bool fill_under = s.fill.kind == FILLCOLOR;
        // With a colour fill, pixels of the transparent pen are overwritten by the fill pen. The
        // result is opaque, which is why the transparent pen is recorded as -1 below.
        if (int e = pens_to_palette_image(static_cast<const uint8_t*>(pixels), row_length, width, height,
                                          fill_under ? pen : -1, fill_under ? s.fill_pen : 0,
                                          &c.images.palette_image))
            return fail(e);
        imgsrc_release(source);
        source = nullptr;
        c.palette = o.palette;
        o.palette = nullptr;
        c.depth = depth;
        c.transparent_color = fill_under ? -1 : pen;
        // In a palette picture the fill colour is a pen number, not RGB.
        s.fill.color = s.fill_pen;
    } else if (g_rtag_loader_flag) {
        // Start-up resources: the bitmaps are made when the first display opens.
        c.source = source;
        source = nullptr;
        c.transparent_color = transparent;
        // No mask exists yet, so the depth is predicted from the alpha plane and the transparent
        // colour; bgpics_rebuild sets it again from the real bitmaps.
        c.depth = alpha || transparent != -1 ? 32 : 24;
        c.images.alpha = alpha;  // kept until the bitmaps are made
        alpha = nullptr;
        c.file_palette = o.palette;
        o.palette = nullptr;
    } else {
        // A decoded picture that nothing else holds becomes the bitmap itself.
        uint32_t* block = !vector && row_length == width ? imgsrc_take_bitmap_block(source) : nullptr;
        // The block belongs to the callee even when it fails, so the fail routine does not free
        // it. The other call only reads the pixels and leaves them with the source.
        if (int e = block ? bgpic_bitmaps_taking_pixels(vm, block, &s.fill, transparent, width, height,
                                                        &c.images.bitmap, &c.images.mask, &alpha)
                          : bgpic_bitmaps_from_pixels(vm, static_cast<const uint32_t*>(pixels), &s.fill, transparent,
                                                      width, height, row_length, &c.images.bitmap, &c.images.mask,
                                                      &alpha, &c.images.palette_image))
            return fail(e);
        // The plane was passed in and out: it may come back null when the fill has swallowed it.
        c.images.alpha = alpha;
        alpha = nullptr;
        // A transparent colour counts only if a mask came out of it, so colour, mask and depth
        // agree.
        c.transparent_color = c.images.mask ? transparent : -1;
        c.depth = c.images.mask || c.images.alpha ? 32 : 24;
        // A vector picture needs its source to be rendered again at other sizes; a raster picture
        // is rebuilt from its base bitmaps.
        if (vector) {
            c.source = source;
            source = nullptr;
        } else {
            imgsrc_release(source);
            source = nullptr;
        }
        c.file_palette = o.palette;
        o.palette = nullptr;
    }
    c.fill = &s.fill;
    // The local pointer stays set, and the fail routine frees only that one, so the ranges are not
    // freed twice if bgpic_add fails.
    c.cycle_ranges = ranges;
    c.cycle_count = range_count;
    BGPic* p = nullptr;
    if (int e = bgpic_add(id, c, &p)) return fail(e);
    p->loader = o.loader;
    p->loaded = 1;
    // A longer format name is cut to 255 characters and stays terminated.
    std::snprintf(p->format, sizeof p->format, "%s", o.format_name);
    print_done();
    return 0;
}
