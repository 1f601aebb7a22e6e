// The gradient description's defaults and the fillers of new gradient and texture
// pictures (see gradient_spec.h).
#include "pictures/gradient_spec.h"

#include <cstring>

#include "base/error_codes.h"
#include "core/memory.h"
#include "graphics/argb_convert.h"
#include "graphics/bitmap_prims.h"

// Sets a gradient description back to its defaults and renders new pictures from a gradient or a
// tiled texture. Both fillers allocate first, paint the whole area, and store to the output
// pointers only as their last step, so an error return leaves the caller's variables unchanged. On
// success the caller owns what it receives.
void gradient_spec_default(GradientSpec* spec, int keep_stops) {
    spec->type = GRADIENT_LINEAR;
    spec->center_x = 0.5;
    spec->center_y = 0.5;
    spec->balance = 0.5;
    spec->border = 0.0;
    if (!keep_stops) {
        // Only the count is cleared, so code reading the stops has to go by stop_count.
        spec->stop_count = 0;
        spec->angle = 0;
    }
}

int gradient_fill_new_bitmap(const GradientSpec& spec, int32_t width, int32_t height, Bitmap** out) {
    Bitmap* bitmap = bitmap_new(width, height, 0, nullptr);
    if (!bitmap) return ERR_BITMAP;
    bitmap_fill_gradient(bitmap, 0, 0, width, height, spec);
    *out = bitmap;
    return 0;
}

int texture_fill_new_image(const TextureSource& texture, int32_t width, int32_t height, int32_t offset_x,
                           int32_t offset_y, Bitmap** out_bitmap, Bitmap** out_palette_image,
                           uint32_t** out_palette) {
    if (width <= 0 || height <= 0 || texture.width <= 0 || texture.height <= 0) return ERR_BADDIMENSIONS;
    // The palette image takes precedence: when it is set, texture.bitmap is ignored.
    if (texture.palette_image) {
        if (!texture.palette) return ERR_WRONGUSAGE;
        Bitmap* image = bitmap_new_palette(width, height, 0);
        if (!image) return ERR_ALLOCCHUNKY;
        auto* palette = static_cast<uint32_t*>(sys_alloc(256 * sizeof(uint32_t), 0));
        if (!palette) {
            // The image has not been handed out yet, so it would leak unless freed here.
            plane_free(image);
            return ERR_MEM;
        }
        // Copies all 256 entries (1024 bytes), so the source palette must be that long even if the
        // image uses fewer pens.
        std::memcpy(palette, texture.palette, 256 * sizeof(uint32_t));
        tile_bitmap(nullptr, image, 0, 0, width, height, nullptr, texture.palette_image, palette, offset_x, offset_y,
                    texture.width, texture.height, 0, 0);
        *out_bitmap = nullptr;
        *out_palette_image = image;
        *out_palette = palette;
        return 0;
    }
    if (!texture.bitmap) return ERR_WRONGUSAGE;
    Bitmap* bitmap = bitmap_new(width, height, 0, nullptr);
    if (!bitmap) return ERR_BITMAP;
    // The offsets go through unchanged; wrapping negative ones is left to tile_bitmap.
    tile_bitmap(bitmap, nullptr, 0, 0, width, height, texture.bitmap, nullptr, nullptr, offset_x, offset_y,
                texture.width, texture.height, 0, 0);
    *out_bitmap = bitmap;
    *out_palette_image = nullptr;
    *out_palette = nullptr;
    return 0;
}
