// The border of text layers (render_border_effect): the layer's rendered images
// stamped at every offset of the border square. See run_paint.h.
#include <algorithm>
#include <new>

#include "base/error_codes.h"
#include "display/layer.h"
#include "display/layer_compose.h"
#include "display/layer_render.h"
#include "graphics/bitmap.h"
#include "graphics/plane_kernels.h"
#include "graphics/plane_ops.h"
#include "text/run_paint.h"

// ---- The border of text layers ------------------------------------------------------------

int render_border_effect(VMState* vm, Layer* layer, LayerFrameState* state, uint32_t colour, int32_t pen,
                         int32_t level, int32_t size, uint32_t flags, BorderEffect* out)
{
    *out = BorderEffect{};
    // The rendered images pick the method. An alpha plane goes through the soft border
    // accumulator, while a mask, a palette image or a plain rectangle is stamped at each offset.
    // Only a finished result is copied to *out, so a failed call leaves it empty.
    LayerImages images{};
    if (int err = render_layer(vm, layer, state, -1, flags, &images)) return err;
    const int32_t s = std::max(0, size);
    // Summed in 64 bits so that a huge size is rejected with ERR_MEM instead of wrapping. An image
    // 100 wide with size 3 gives 100 + 6 + 1 = 107 columns.
    const int64_t w64 = int64_t{images.width} + 2 * int64_t{s} + 1, h64 = int64_t{images.height} + 2 * int64_t{s} + 1;
    if (images.width <= 0 || images.height <= 0 || w64 > INT32_MAX || h64 > INT32_MAX) return ERR_MEM;
    const int32_t rw = int32_t(w64), rh = int32_t(h64);
    BorderEffect result{s, s, rw, rh, nullptr, nullptr, nullptr, 0};

    // This path uses neither the colour nor the pen: the result carries coverage alone, with no
    // palette.
    if (images.alpha) {
        result.alpha = plane_new(rw, rh, 1, nullptr, 0);
        if (!result.alpha) return ERR_ALLOCALPHA;
        uint16_t* sums = new (std::nothrow) uint16_t[size_t(rw) * size_t(rh)]();
        if (!sums) {
            plane_free(result.alpha);
            return ERR_MEM;
        }
        AccumBuffer buffer{sums, rw, rh};
        // The level is passed inverted after clamping, so level 255 becomes 0 and level 0 or less
        // becomes 255.
        soft_border_render(result.alpha, buffer, nullptr, images.alpha, 0, 0, s, 0, 0, images.width, images.height,
                           255 - std::clamp(level, 0, 255), 0);
        delete[] sums;
        *out = result;
        return 0;
    }

    int32_t stamp = 0;
    Bitmap* target = nullptr;
    // A full level needs no partial coverage, so the result is a palette image holding one border
    // pen. Lower levels write the level itself into an alpha plane.
    if (level >= 255) {
        const int32_t m = layer && layer->palettemode == PALETTEMODE_REMAP ? 1 : pen;
        result.palette_image = bitmap_new_palette(rw, rh, 1);
        if (!result.palette_image) return ERR_ALLOCCHUNKY;
        // The background must differ from the stamped pen, or a border drawn with pen 0 could not
        // be told from it.
        if (m == 0) fill_plane_rect(result.palette_image, 0, 0, rw, rh, 1);
        result.palette = new (std::nothrow) uint32_t[256]();
        if (!result.palette) {
            plane_free(result.palette_image);
            return ERR_MEM;
        }
        if (layer && layer->palettemode == PALETTEMODE_REMAP) {
            // In remap mode the pen argument is ignored: the border is pen 1, and that entry alone
            // receives the colour, without its top byte.
            result.palette[m & 255] = colour & 0xFFFFFF;
        } else {
            const uint32_t* from = layer && layer->palette ? layer->palette : images.palette;
            if (from) std::copy(from, from + 256, result.palette);
        }
        // Tells the reader of the image that pen 0 is the border here, not the background.
        result.pen_mode = m == 0 ? 1 : 0;
        stamp = m;
        target = result.palette_image;
    } else {
        result.alpha = plane_new(rw, rh, 1, nullptr, 0);
        if (!result.alpha) return ERR_ALLOCALPHA;
        // Level is below 255 here, so clamping negatives to 0 makes it fit a byte.
        stamp = std::max(0, level);
        target = result.alpha;
    }
    // Size 3 means offsets 0 to 6 both ways, 49 stamps in all, so the cost grows with the square
    // of the size. Size 0 still stamps once.
    for (int32_t j = 0; j <= 2 * s; ++j) {
        for (int32_t i = 0; i <= 2 * s; ++i) {
            if (images.mask) {
                plane_stamp_clipped(images.mask, 0, 0, target, i, j, images.width, images.height, uint8_t(stamp));
            } else if (images.palette_image) {
                // Two values share this argument: the transparent pen to skip in the low byte and
                // the stamp above it. Stamp 1 with transparent pen 5 gives 0x105.
                const uint32_t key = uint32_t(images.transparent_pen) & 255;
                plane_copy_clipped(images.palette_image, 0, 0, target, i, j, images.width, images.height,
                                   PLANECOPY_SKIP_KEY_HIGH, (uint32_t(stamp) & 255) << 8 | key);
            } else {
                // With neither mask nor palette image, the whole image rectangle counts as solid.
                fill_plane_rect(target, i, j, images.width, images.height, uint8_t(stamp));
            }
        }
    }
    *out = result;
    return 0;
}

// ---- The layer code's slot --------------------------------------------------------------

namespace {

// The border of a text layer as the coverage plane the layer code composes: a palette
// image result becomes 255 wherever the border pen was stamped.
int text_layer_border(VMState* vm, Layer* layer, LayerFrameState* state, int32_t size, int32_t level, Bitmap** alpha)
{
    *alpha = nullptr;
    BorderEffect e{};
    // The layer must not be null here, although render_border_effect itself accepts a null one.
    if (int err = render_border_effect(vm, layer, state, layer->bordercolor & 0xFFFFFF, layer->borderpen, level, size,
                                       RENDER_FILTERED | RENDER_TRANSFORMED, &e))
        return err;
    if (!e.alpha && e.palette_image) {
        e.alpha = plane_new(e.width, e.height, 1, nullptr, 0);
        if (e.alpha) {
            if (e.pen_mode) {
                // Pen 0 stamped over a background of 1: the border is where the pen is 0.
                fill_plane_rect(e.alpha, 0, 0, e.width, e.height, 255);
                plane_copy_clipped(e.palette_image, 0, 0, e.alpha, 0, 0, e.width, e.height, PLANECOPY_KEY_VALUE, 0);
            } else {
                plane_copy_clipped(e.palette_image, 0, 0, e.alpha, 0, 0, e.width, e.height, PLANECOPY_FULL, 0);
            }
        }
        // Released even if the coverage plane could not be allocated; that failure is reported
        // below, once the palette is gone too.
        plane_free(e.palette_image);
        e.palette_image = nullptr;
    }
    delete[] e.palette;
    if (!e.alpha) return ERR_ALLOCALPHA;
    *alpha = e.alpha;
    return 0;
}

}  // namespace

// The layer code can reach text_layer_border only through this slot, as the function is local to
// its unnamed namespace.
void run_paint_install_layer_hooks() { g_layer_border_hooks.text_border = text_layer_border; }
