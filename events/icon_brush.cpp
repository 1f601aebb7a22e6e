// Icon images as brushes.
#include "events/icon_brush.h"

#include <cstring>
#include <vector>

#include "base/error_codes.h"
#include "events/icon.h"
#include "graphics/bitmap.h"
#include "graphics/image_source.h"
#include "graphics/plane_ops_locks.h"
#include "pictures/brush.h"
#include "pictures/pixel_arrays.h"

namespace {

// A vector look rendered at the image's size becomes the brush's images.
int vector_brush(VMState* vm, ImageSource* source, int32_t w, int32_t h, ObjectId* id) {
    const double identity[4] = {1, 0, 0, 1};
    Bitmap *bitmap = nullptr, *mask = nullptr, *alpha = nullptr, *palette_image = nullptr;
    if (int e = imgsrc_render(vm, source, identity, 0, 0, w, h, nullptr, nullptr, &bitmap, &mask, &alpha,
                              &palette_image, nullptr))
        return e;
    // The brush made below is given no palette image, so one left by the renderer is dropped here.
    if (palette_image) bitmap_free(palette_image);
    if (!bitmap) {
        bitmap_free_set(&bitmap, &mask, &alpha, nullptr, nullptr);
        return ERR_WRONGUSAGE;
    }
    // After a failed add the planes still belong to this function and are freed here; after a
    // successful one the brush holds them. The depth is 32 as soon as the render gave a mask or an
    // alpha plane, else 24.
    if (int e = brush_add(id, BRUSHTYPE_BITMAP, w, h, w, 0, nullptr, bitmap, -1, mask, alpha, nullptr,
                          mask || alpha ? 32 : 24, nullptr, nullptr, nullptr, 0, nullptr, nullptr)) {
        bitmap_free_set(&bitmap, &mask, &alpha, nullptr, nullptr);
        return e;
    }
    return 0;
}

}  // namespace

// The contents of the look decide the path, tried in this order: palette pens, ARGB pixels, then a
// vector source. A look with pens therefore becomes a palette brush even if it also holds ARGB
// values.
int icon_image_brush(VMState* vm, const ObjectId& icon_id, int32_t index, int selected, ObjectId* id) {
    Icon* icon = nullptr;
    if (int e = icon_find(icon_id, &icon)) return e;
    if (index < 1 || static_cast<size_t>(index) > icon->images.size()) return ERR_ICONENTRY;
    const IconImage& image = icon->images[static_cast<size_t>(index) - 1];
    if (selected && !image.selected) return ERR_WRONGUSAGE;
    const IconSlot& slot = selected ? *image.selected : image.normal;
    const int32_t w = image.width, h = image.height;
    const size_t count = static_cast<size_t>(w) * static_cast<size_t>(h);
    // This must come before any use of count, since a negative size turns into a huge size_t in
    // the product above.
    if (w <= 0 || h <= 0) return ERR_WRONGUSAGE;
    BrushNewSpec spec;
    spec.width = w;
    spec.height = h;
    spec.clear = 1;
    spec.no_fill = 1;
    if (!slot.pens.empty()) {
        if (slot.pens.size() < count || slot.palette.size() < 256) return ERR_WRONGUSAGE;
        // A stored depth outside 1 to 8 falls back to 8: 4 stays 4, while 0 or 24 gives 8.
        spec.depth = slot.depth >= 1 && slot.depth <= 8 ? slot.depth : 8;
        spec.palette = slot.palette.data();
        spec.transparent_colour = slot.transparent_pen;
        Brush* b = nullptr;
        if (int e = brush_create(vm, id, spec, &b)) return e;
        std::vector<double> pens(slot.pens.begin(), slot.pens.begin() + static_cast<std::ptrdiff_t>(count));
        int32_t largest = 0;
        if (int e = brush_write_pens(b, pens.data(), static_cast<int64_t>(count), 0, &largest)) {
            // The brush is already entered under *id at this point, so a failed write has to take
            // it out again or a half-filled brush would stay behind.
            brush_unlink_free(vm, *id, b);
            return e;
        }
        return 0;
    }
    if (slot.argb.empty()) return slot.source ? vector_brush(vm, slot.source, w, h, id) : ERR_WRONGUSAGE;
    if (slot.argb.size() < count) return ERR_WRONGUSAGE;
    spec.alpha = 1;
    spec.depth = 32;
    Brush* b = nullptr;
    if (int e = brush_create(vm, id, spec, &b)) return e;
    if (int e = brush_write_argb(b, slot.argb.data(), static_cast<int64_t>(count), 0)) {
        brush_unlink_free(vm, *id, b);
        return e;
    }
    return 0;
}
