// Building a background picture at another size: raster pictures are scaled from their
// base set, vector pictures rendered anew from their image source or fill description,
// so that repeated scaling never compounds losses. Fills (colour, gradient, tiled
// texture) go under pictures with transparency and leave one opaque bitmap.
#include <cstring>

#include "base/error_codes.h"
#include "core/memory.h"
#include "pictures/bgpic.h"
#include "pictures/brush.h"
#include "graphics/argb_convert.h"
#include "graphics/bitmap.h"
#include "graphics/bitmap_prims.h"
#include "graphics/coords.h"
#include "graphics/image_ops.h"
#include "graphics/image_source.h"
#include "graphics/plane_ops.h"

// Builds a picture's bitmaps at a requested size from pixels, an image source, a base set or a
// fill. bgpic_resize settles the size, has bgpic_bitmaps_build make a complete new set and only
// then frees the old ones, so a failure leaves the picture as it was. Where a fill lies under
// transparency, flatten_over_fill draws the picture onto a surface made by render_fill. A fill's
// texture is copied from its brush once and kept in the FillSpec, so later renderings no longer
// need the brush.
int bgpic_fill_texture_copy(VMState* vm, FillSpec* fill) {
    if (fill->texture_bitmap || fill->texture_palette_image) return 0;
    Brush* b = nullptr;
    // Flags 0 make find_brush turn down a hardware brush; a brush that has no pixels yet, only an
    // image source, is refused just below.
    if (int e = find_brush(vm, fill->texture_brush, &b, 0)) return e;
    if (!b->bitmap && !b->palette_image) return ERR_BRUSHTYPE;
    // A palette image takes precedence over a bitmap, and no mask or alpha plane is passed, so the
    // texture is tiled as opaque.
    if (int e = image_copy_region(b->palette_image ? nullptr : b->bitmap, nullptr, nullptr, b->palette_image,
                                  b->palette, 0, 0, b->width, b->height, 0, 0, nullptr, nullptr,
                                  &fill->texture_bitmap, nullptr, nullptr, &fill->texture_palette_image,
                                  b->palette ? &fill->texture_palette : nullptr))
        return e;
    fill->texture_width = b->width;
    fill->texture_height = b->height;
    return 0;
}

namespace {

// The fill alone at width x height: a bitmap, or a palette image for a palette texture
// when palette_allowed.
int render_fill(VMState* vm, FillSpec* fill, int32_t width, int32_t height, bool palette_allowed, Bitmap** out_bitmap,
                Bitmap** out_palette_image) {
    *out_bitmap = nullptr;
    *out_palette_image = nullptr;
    if (fill->kind == FILLTEXTURE)
        if (int e = bgpic_fill_texture_copy(vm, fill)) return e;
    // flatten_over_fill passes false for palette_allowed because it draws true-colour pixels onto
    // the result; the same texture then takes the RGB path below.
    if (fill->kind == FILLTEXTURE && palette_allowed && fill->texture_palette_image) {
        Bitmap* plane = bitmap_new_palette(width, height, 1);
        if (!plane) return ERR_ALLOCCHUNKY;
        tile_bitmap(nullptr, plane, 0, 0, width, height, nullptr, fill->texture_palette_image, fill->texture_palette,
                    fill->texture_x, fill->texture_y, fill->texture_width, fill->texture_height, 0, 0);
        *out_palette_image = plane;
        return 0;
    }
    Bitmap* b = bitmap_new(width, height, 0, nullptr);
    if (!b) return ERR_BITMAP;
    switch (fill->kind) {
        case FILLGRADIENT: bitmap_fill_gradient(b, 0, 0, width, height, fill->gradient); break;
        case FILLTEXTURE:
            if (fill->texture_palette_image)
                tile_bitmap(b, nullptr, 0, 0, width, height, nullptr, fill->texture_palette_image,
                            fill->texture_palette, fill->texture_x, fill->texture_y, fill->texture_width,
                            fill->texture_height, 0, 0);
            else
                tile_bitmap(b, nullptr, 0, 0, width, height, fill->texture_bitmap, nullptr, nullptr, fill->texture_x,
                            fill->texture_y, fill->texture_width, fill->texture_height, 0, 0);
            break;
        // FILLNONE would also end here as a solid colour, so callers rule it out first. The mask
        // drops the top byte: 0xFF336699 fills with 0x336699.
        default: bitmap_fill_rect(b, 0, 0, width, height, fill->color & 0xFFFFFF); break;
    }
    *out_bitmap = b;
    return 0;
}

// Draws the picture over a new rendering of the fill, through its alpha channel when it
// has one, else its mask; the picture's bitmap and planes are freed and replaced by the
// one opaque result.
int flatten_over_fill(VMState* vm, FillSpec* fill, int32_t width, int32_t height, Bitmap** bitmap, Bitmap** mask,
                      Bitmap** alpha) {
    Bitmap* under = nullptr;
    Bitmap* unused = nullptr;
    // Rendered before anything is freed, so on an error the caller still has its bitmap, mask and
    // alpha unchanged.
    if (int e = render_fill(vm, fill, width, height, false, &under, &unused)) return e;
    if (*alpha) blit_bitmap_to_bitmap(*bitmap, 0, 0, under, 0, 0, width, height, *alpha);
    else bitmap_blit_masked(*bitmap, 0, 0, under, 0, 0, width, height, *mask);
    bitmap_free_set(bitmap, mask, alpha, nullptr, nullptr);
    *bitmap = under;
    *mask = nullptr;
    *alpha = nullptr;
    return 0;
}

}  // namespace

namespace {

// The fill under a new bitmap and mask (made by `make`) when they let it show through.
template <class Make>
int bitmaps_over_fill(VMState* vm, FillSpec* fill, int32_t width, int32_t height, Bitmap** out_bitmap,
                      Bitmap** out_mask, Bitmap** inout_alpha, Make make) {
    // The alpha plane comes from the caller, while make delivers only bitmap and mask. Working on
    // a local copy leaves the caller's pointer alone until flattening has succeeded.
    Bitmap* alpha = inout_alpha ? *inout_alpha : nullptr;
    Bitmap* bitmap = nullptr;
    Bitmap* mask = nullptr;
    if (int e = make(&bitmap, &mask)) return e;
    // An opaque picture would hide the fill completely, so without mask and alpha the fill is not
    // rendered.
    if (fill && fill->kind != FILLNONE && (mask || alpha)) {
        if (int e = flatten_over_fill(vm, fill, width, height, &bitmap, &mask, &alpha)) {
            // Frees only what make produced; the alpha plane stays with the caller.
            bitmap_free_set(&bitmap, &mask, nullptr, nullptr, nullptr);
            return e;
        }
        if (inout_alpha) *inout_alpha = nullptr;  // freed into the flat bitmap
    }
    *out_bitmap = bitmap;
    *out_mask = mask;
    return 0;
}

}  // namespace

int bgpic_bitmaps_from_pixels(VMState* vm, const uint32_t* pixels, FillSpec* fill, int32_t transparent,
                              int32_t width, int32_t height, int32_t row_length, Bitmap** out_bitmap,
                              Bitmap** out_mask, Bitmap** inout_alpha, Bitmap** out_palette_image) {
    *out_bitmap = nullptr;
    *out_mask = nullptr;
    *out_palette_image = nullptr;
    // Without pixels the fill itself is the picture, and a palette texture may stay a palette
    // image. With no fill either, the call succeeds with all three outputs null.
    if (!pixels) {
        if (!fill || fill->kind == FILLNONE) return 0;
        return render_fill(vm, fill, width, height, true, out_bitmap, out_palette_image);
    }
    return bitmaps_over_fill(vm, fill, width, height, out_bitmap, out_mask, inout_alpha,
                             [&](Bitmap** bitmap, Bitmap** mask) {
                                 Bitmap* no_alpha = nullptr;  // the pixels' alpha bytes are not wanted here
                                 return create_bitmap_from_argb(pixels, transparent, width, height, row_length, 0,
                                                                0, nullptr, bitmap,
                                                                transparent != -1 ? mask : nullptr, &no_alpha);
                             });
}

// Differs from bgpic_bitmaps_from_pixels in that there is no row length to give and a null block
// is not taken as a request for the fill alone.
int bgpic_bitmaps_taking_pixels(VMState* vm, uint32_t* block, FillSpec* fill, int32_t transparent, int32_t width,
                                int32_t height, Bitmap** out_bitmap, Bitmap** out_mask, Bitmap** inout_alpha) {
    *out_bitmap = nullptr;
    *out_mask = nullptr;
    return bitmaps_over_fill(vm, fill, width, height, out_bitmap, out_mask, inout_alpha,
                             [&](Bitmap** bitmap, Bitmap** mask) {
                                 Bitmap* no_alpha = nullptr;
                                 return create_bitmap_taking_argb(block, transparent, width, height, 0, bitmap,
                                                                  transparent != -1 ? mask : nullptr, &no_alpha);
                             });
}

int bgpic_bitmaps_build(VMState* vm, BGPic* p, int32_t width, int32_t height, int smooth, BitmapSet* out) {
    *out = BitmapSet{};
    if (p->type == IMAGETYPE_VECTOR && p->source) {
        int32_t sw = 0, sh = 0;
        imgsrc_size(p->source, &sw, &sh);
        // A source that reports no size is measured by the base size instead, which keeps a
        // reported zero out of the divisions below.
        if (sw <= 0 || sh <= 0) {
            sw = p->base_width;
            sh = p->base_height;
        }
        // Plain scaling on the diagonal: a 200 x 100 source wanted at 400 x 300 gets 2.0 across
        // and 3.0 down.
        const double m[4] = {static_cast<double>(width) / sw, 0, 0, static_cast<double>(height) / sh};
        BitmapSet s{};
        if (int e = imgsrc_render(vm, p->source, m, 0, 0, width, height, nullptr, nullptr, &s.bitmap, &s.mask,
                                  &s.alpha, &s.palette_image, nullptr))
            return e;
        // Only a true-colour result is flattened; a palette image passes through without the fill.
        if (s.bitmap && p->fill.kind != FILLNONE && (s.mask || s.alpha)) {
            if (int e = flatten_over_fill(vm, &p->fill, width, height, &s.bitmap, &s.mask, &s.alpha)) {
                bgpic_free_set(&s, nullptr, nullptr);
                return e;
            }
        }
        *out = s;
        return 0;
    }
    if (p->type == IMAGETYPE_VECTOR)
        return bgpic_bitmaps_from_pixels(vm, nullptr, &p->fill, -1, width, height, width, &out->bitmap, &out->mask,
                                         &out->alpha, &out->palette_image);
    // The current size plays no part: an 800 x 600 picture shrunk to 80 x 60 and then enlarged is
    // computed from the 800 x 600 pixels again.
    const BitmapSet& b = p->base;
    return image_scale(b.bitmap, b.mask, b.alpha, b.palette_image, 0, 0, nullptr, nullptr, p->base_width,
                       p->base_height, width, height, smooth, nullptr, &out->bitmap, &out->mask, &out->alpha,
                       &out->palette_image);
}

int bgpic_resize(VMState* vm, BGPic* p, int32_t width, int32_t height, int smooth) {
    // May rewrite width and height, so the test for an unchanged size has to follow it.
    if (int e = gfx_keep_aspect(p->working_width, p->working_height, &width, &height)) return e;
    if (width == p->working_width && height == p->working_height) return 0;
    BitmapSet s{};
    if (int e = bgpic_bitmaps_build(vm, p, width, height, smooth, &s)) return e;
    // Sets can share bitmaps; the assignment below makes working and current identical. So current
    // is freed first, with base and working named beside it, then working with base. In the
    // reverse order current would be checked against a set already freed.
    bgpic_free_set(&p->current, &p->base, &p->working);
    bgpic_free_set(&p->working, &p->base, nullptr);
    p->working = p->current = s;
    // The base size is left alone, because bgpic_bitmaps_build reads the base set by it at the
    // next resize.
    p->working_width = p->current_width = width;
    p->working_height = p->current_height = height;
    return 0;
}
