// The makers of generated background pictures (see bgpic_create.h).
#include "display/bgpic_create.h"

#include "base/error_codes.h"
#include "core/memory.h"
#include "display/bgpic.h"
#include "display/brush.h"
#include "display/gradient_spec.h"
#include "graphics/bitmap.h"
#include "graphics/image_ops.h"

int bgpic_create_gradient(ObjectId* id, const GradientSpec& spec, int32_t width, int32_t height) {
    BGPicContents c;
    if (int e = gradient_fill_new_bitmap(spec, width, height, &c.images.bitmap)) return e;
    FillSpec fill{};
    fill.kind = FILLGRADIENT;
    fill.gradient = spec;
    // Marks the picture as made from a description instead of loaded from a file; the textured
    // maker sets the same flag.
    fill.generated = 1;
    c.type = IMAGETYPE_VECTOR;
    c.width = width;
    c.height = height;
    c.source_row_length = width;
    // fill is a local variable, so the address stored here is good only until this function
    // returns.
    c.fill = &fill;
    if (int e = bgpic_add(id, c, nullptr)) {
        // A failed bgpic_add leaves the bitmap with this function; after a success it belongs to
        // the picture and must not be freed here.
        bitmap_free(c.images.bitmap);
        return e;
    }
    return 0;
}

int bgpic_create_textured(VMState* vm, ObjectId* id, const TexturedPictureSpec& spec) {
    Brush* b = nullptr;
    if (int e = find_brush(vm, spec.brush, &b, 0)) return e;
    // Refused before anything is allocated, so a plain return is enough; from the first image on,
    // errors must go through fail.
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
    // Frees whatever exists at the moment of the failure. It captures by reference, so it sees
    // images, palette and texture copy as they are then, some of them possibly still null.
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
    // Copies the whole brush, untiled, into the fill description. A palette brush passes null as
    // its RGB source, so only its pens are copied, and a palette copy is asked for only when the
    // brush has one.
    if (int e = image_copy_region(b->palette_image ? nullptr : b->bitmap, nullptr, nullptr, b->palette_image,
                                  b->palette, 0, 0, b->width, b->height, 0, 0, nullptr, nullptr,
                                  &fill.texture_bitmap, nullptr, nullptr, &fill.texture_palette_image,
                                  b->palette ? &fill.texture_palette : nullptr))
        return fail(e);
    c.type = IMAGETYPE_VECTOR;
    c.width = spec.width;
    c.height = spec.height;
    c.source_row_length = spec.width;
    c.palette = palette;
    // A palette brush hands on its own depth; an RGB brush gives 24.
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
    // Source rows are row_length apart, destination rows bpr apart as reported by the lock, and
    // either may differ from width. The 64-bit product keeps large offsets from overflowing: row
    // 50000 at 50000 bytes a row is 2500000000, beyond int32_t.
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* src = pens + static_cast<int64_t>(y) * row_length;
        uint8_t* dst = pixels + static_cast<int64_t>(y) * bpr;
        // A negative skip_pen turns the replacement off. With skip_pen 3 and fill_pen 7 the row 1
        // 3 3 2 becomes 1 7 7 2; only the low byte of fill_pen is stored.
        for (int32_t x = 0; x < width; ++x)
            dst[x] = skip_pen >= 0 && src[x] == skip_pen ? static_cast<uint8_t>(fill_pen) : src[x];
    }
    bitmap_unlock_pixels(lock);
    *out = plane;
    return 0;
}
