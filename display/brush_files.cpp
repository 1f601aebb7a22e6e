// Brushes from image files (a part of the image, with its alpha channel, its
// transparency as a mask, or its palette) and brushes written as image files.
#include "display/brush_files.h"

#include <cstring>

#include "base/error_codes.h"
#include "core/memory.h"
#include "display/plane_lock.h"
#include "graphics/argb_convert.h"
#include "graphics/bitmap.h"
#include "graphics/image_load.h"
#include "graphics/image_source.h"
#include "runtime/default_lists.h"
#include "runtime/errors.h"
#include "runtime/handler_helpers.h"

namespace {

// Flags every brush load passes to the loader.
constexpr int32_t kBrushLoadFlags = 0x60;
constexpr int32_t kPaletteFlags = 0x104;
constexpr uint32_t kSmoothBuild = 0x10;

// A mask visible wherever the alpha plane is not 0.
Bitmap* mask_from_alpha(Bitmap* bitmap, Bitmap* alpha, int32_t width, int32_t height) {
    // The loop below only sets bits, so the new plane has to start out as zeros. On any failure
    // the mask is freed here, while the alpha plane stays with the caller.
    Bitmap* mask = new_plane_for_bitmap(bitmap, width, height, 1, nullptr, 0);
    if (!mask) return nullptr;
    PlaneLock a, m;
    if (!a.open(alpha, 0) || !m.open(mask, 1)) {
        plane_free(mask);
        return nullptr;
    }
    // The alpha plane holds one byte per pixel, the mask one bit, leftmost pixel in the highest
    // bit. Pixel x = 10 lands in byte 1 as 0x80 >> 2 = 0x20.
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            if (a.row(y)[x]) m.row(y)[x >> 3] |= static_cast<uint8_t>(0x80u >> (x & 7));
    return mask;
}

// Multiplies the alpha plane by level / 255.
int scale_alpha(Bitmap* alpha, int32_t width, int32_t height, int32_t level) {
    PlaneLock a;
    if (!a.open(alpha, 1)) return ERR_LOCKBMAP;
    // Integer division truncates: alpha 200 at level 128 gives 25600 / 255 = 100. Level 255 keeps
    // every value. The caller caps level at 255, so the result fits a byte.
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) a.row(y)[x] = static_cast<uint8_t>(a.row(y)[x] * level / 255);
    return 0;
}

}  // namespace

int brush_load_file(VMState* vm, ObjectId* id, const char* path, const BrushLoadOptions& opt, Brush** out) {
    (void)vm;
    // The options hold pointers into these two buffers, so they must live until imgsrc_load has
    // returned.
    char loaders[DEFAULT_ENTRY_SIZE];
    char adapter[DEFAULT_ENTRY_SIZE];
    get_default_loader(loaders, LOADER_IMAGE);
    get_default_adapter(adapter, ADAPTER_FILE);
    ImageLoadOptions o{};
    o.loaders = opt.loader ? opt.loader : (loaders[0] ? loaders : nullptr);
    o.adapter = opt.adapter ? opt.adapter : (adapter[0] ? adapter : nullptr);
    o.transparent_pen = IMG_TRANSPARENT_NONE;
    o.flags = kBrushLoadFlags | (opt.load_alpha ? IMGOPT_ALPHA : 0) | (opt.load_transparency ? IMGOPT_PEN : 0) |
              (opt.load_palette ? kPaletteFlags : 0);
    o.width = opt.scale_width;
    o.height = opt.scale_height;
    o.smooth = opt.smoothscale;
    ImageSource* source = nullptr;
    int32_t width = 0, height = 0, row = 0, vector = 0;
    // Nothing is owned yet, so this error returns directly. Later errors up to brush_add go
    // through fail.
    if (int e = imgsrc_load(path, &o, &source, &width, &height, &row, &vector)) return e;
    uint32_t* palette = o.palette;
    Bitmap* file_alpha = o.alpha_plane;
    Bitmap* bitmap = nullptr;
    Bitmap* mask = nullptr;
    Bitmap* alpha = nullptr;
    Bitmap* palette_image = nullptr;
    // Captures by reference, so it frees whatever the variables hold at the moment of the call. A
    // pointer that has been freed or handed on must therefore be set to null, or it would be freed
    // twice.
    auto fail = [&](int e) -> int {
        if (file_alpha) plane_free(file_alpha);
        void* p = palette;
        bitmap_free_set(&bitmap, &mask, &alpha, &palette_image, &p);
        imgsrc_release(source);
        return e;
    };

    // The part of the image that becomes the brush.
    int32_t px = opt.x, py = opt.y;
    if (px < 0 || py < 0) return fail(ERR_NEGCOORDS);
    if (px >= width || py >= height) return fail(ERR_COORDSRANGE);
    // A size of 0 or less means the whole image, then the part is clipped. With an image 100 wide
    // and x = 80, both width 50 and width 0 end as 20.
    int32_t pw = opt.width > 0 ? opt.width : width, ph = opt.height > 0 ? opt.height : height;
    if (pw > width - px) pw = width - px;
    if (ph > height - py) ph = height - py;
    // A vector source is kept whole as the brush's own source, so it cannot stand for a part of
    // the image.
    if (vector && (px || py || pw != width || ph != height)) return fail(ERR_BRUSHTYPE);
    const void* pixels = imgsrc_pixels(source);
    if (!pixels) return fail(ERR_LOADPICTURE2);

    int32_t depth = 24;
    int32_t transparent = -1;
    if (opt.load_palette) {
        depth = o.depth;
        if (depth < 1 || depth > 8 || !palette) {
            set_error_arg_string(path);
            return fail(ERR_NOPALETTE);
        }
        // The pen named by the file wins over the option. At depth 4 the valid pens are 0 to 15,
        // and -1 means none.
        transparent = o.transparent_pen >= 0 ? o.transparent_pen : opt.transparent_pen;
        if (transparent != -1 && (transparent < 0 || transparent >= (1 << depth))) return fail(ERR_PENRANGE);
        palette_image = bitmap_new_palette(pw, ph, 0);
        if (!palette_image) return fail(ERR_ALLOCCHUNKY);
        PlaneLock dest;
        if (!dest.open(palette_image, 1)) return fail(ERR_LOCKBMAP);
        // Here row counts bytes, one per pixel; in the branch below it counts 32-bit pixels. The
        // 64-bit product keeps the offset from overflowing on large images.
        const auto* bytes = static_cast<const uint8_t*>(pixels);
        for (int32_t y = 0; y < ph; ++y)
            std::memcpy(dest.row(y), bytes + static_cast<int64_t>(py + y) * row + px, static_cast<size_t>(pw));
    } else {
        const auto* argb = static_cast<const uint32_t*>(pixels) + static_cast<int64_t>(py) * row + px;
        transparent = opt.transparent_colour;
        bool want_alpha = opt.load_alpha || opt.load_transparency;
        uint32_t flags = (want_alpha && o.alpha ? ARGBBUILD_ALPHA : 0) | (opt.smoothscale ? kSmoothBuild : 0);
        if (int e = create_bitmap_from_argb(argb, transparent, pw, ph, row, 0, flags, nullptr, &bitmap, &mask, &alpha))
            return fail(e);
        // The transparency is first built as an alpha plane and then reduced to one bit per pixel.
        // The alpha plane is freed and cleared before the mask is tested, so fail cannot free it
        // again.
        if (opt.load_transparency && alpha) {
            // The file's transparency becomes a mask.
            mask = mask_from_alpha(bitmap, alpha, pw, ph);
            plane_free(alpha);
            alpha = nullptr;
            if (!mask) return fail(ERR_ALLOCMASK);
        }
        // A negative level leaves alpha alone. Otherwise an existing plane is scaled, and a brush
        // without one gets a plane filled with the level.
        if (opt.global_alpha >= 0) {
            int32_t level = opt.global_alpha > 255 ? 255 : opt.global_alpha;
            if (alpha) {
                if (int e = scale_alpha(alpha, pw, ph, level)) return fail(e);
            } else {
                alpha = plane_new(pw, ph, 1, nullptr, 0);
                if (!alpha) return fail(ERR_ALLOCALPHA);
                PlaneLock a;
                if (!a.open(alpha, 1)) return fail(ERR_LOCKBMAP);
                for (int32_t y = 0; y < ph; ++y) std::memset(a.row(y), level, static_cast<size_t>(pw));
            }
        }
        depth = (mask || alpha) ? 32 : 24;
    }
    if (file_alpha) plane_free(file_alpha);
    file_alpha = nullptr;
    ImageSource* kept = nullptr;
    // A vector source passes to the brush so that it can be drawn again later. A bitmap has its
    // pixels by now, so its source is released.
    if (vector && !opt.load_palette) {
        kept = source;
    } else {
        imgsrc_release(source);
    }
    source = nullptr;
    Brush* b = nullptr;
    if (int e = brush_add(id, kept ? BRUSHTYPE_VECTOR : BRUSHTYPE_BITMAP, pw, ph, pw,
                          kept && (opt.scale_width || opt.scale_height), kept, bitmap, transparent, mask, alpha,
                          palette_image, depth, palette, nullptr, nullptr, 0, o.format_name, &b)) {
        // The brush did not take the source, so it is put back for fail to release along with the
        // planes and the palette.
        source = kept;
        return fail(e);
    }
    b->loader = o.loader;
    b->smoothscale = opt.smoothscale;
    if (out) *out = b;
    return 0;
}

int brush_save_file(Brush* b, const char* path, int32_t format, uint32_t fill_colour, int32_t quality, int32_t depth,
                    int32_t dither, const char* adapter) {
    // For a palette brush transparent_colour is a pen, and the brush's own depth overrides the one
    // asked for. Other brushes pass -1, as their transparency travels in the mask or alpha plane.
    bool palette_brush = b->palette_image != nullptr;
    return image_save_object(format, b->bitmap, b->width, b->height, path, adapter, nullptr, b->mask,
                             static_cast<int32_t>(fill_colour), b->alpha, b->palette_image, b->palette,
                             palette_brush ? b->depth : depth, palette_brush ? b->transparent_colour : -1, quality,
                             dither, b->hardware);
}
