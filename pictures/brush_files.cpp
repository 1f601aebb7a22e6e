// Brushes from image files (a part of the image, with its alpha channel, its
// transparency as a mask, or its palette), brushes written as image files, and brushes
// made from the pixel data of plugins.
#include "pictures/brush_files.h"

#include <cstring>

#include "base/error_codes.h"
#include "core/memory.h"
#include "graphics/plane_ops_locks.h"
#include "graphics/argb_convert.h"
#include "graphics/bitmap.h"
#include "graphics/bitmap_prims.h"
#include "graphics/image_cache.h"
#include "graphics/image_load.h"
#include "graphics/image_source.h"
#include "plugins/plugin_api_services.h"
#include "runtime/default_lists.h"
#include "runtime/errors.h"
#include "runtime/handler_helpers.h"

namespace {

// Flags every brush load passes to the loader.
constexpr int32_t kBrushLoadFlags = 0x60;
constexpr int32_t kPaletteFlags = 0x104;
constexpr int32_t kLoaderFlag = 0x08;
constexpr uint32_t kSmoothBuild = 0x10;
// "Error allocating image!": the image source of a vector picture could not be made.
constexpr int kErrAllocImage = 1675;

static_assert(sizeof(BrushCycleEntry) == sizeof(IlbmColorRange));

// A mask visible wherever the alpha plane is not 0.
Bitmap* mask_from_alpha(Bitmap* bitmap, Bitmap* alpha, int32_t width, int32_t height) {
    Bitmap* mask = new_plane_for_bitmap(bitmap, width, height, 1, nullptr, 0);
    if (!mask) return nullptr;
    PlaneLock a, m;
    if (!a.open(alpha, 0) || !m.open(mask, 1)) {
        plane_free(mask);
        return nullptr;
    }
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            if (a.line(y)[x]) m.line(y)[x >> 3] |= static_cast<uint8_t>(0x80u >> (x & 7));
    return mask;
}

// Multiplies the alpha plane by level / 255.
int scale_alpha(Bitmap* alpha, int32_t width, int32_t height, int32_t level) {
    PlaneLock a;
    if (!a.open(alpha, 1)) return ERR_LOCKBMAP;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) a.line(y)[x] = static_cast<uint8_t>(a.line(y)[x] * level / 255);
    return 0;
}

// A new alpha plane filled with level.
int level_alpha(int32_t width, int32_t height, int32_t level, Bitmap** out) {
    Bitmap* alpha = plane_new(width, height, 1, nullptr, 0);
    if (!alpha) return ERR_ALLOCALPHA;
    PlaneLock a;
    if (!a.open(alpha, 1)) {
        plane_free(alpha);
        return ERR_LOCKBMAP;
    }
    for (int32_t y = 0; y < height; ++y) std::memset(a.line(y), level, static_cast<size_t>(width));
    *out = alpha;
    return 0;
}

// A palette bitmap holding width x height bytes of 8-bit pixels read row_step bytes a
// row from pixels (null: cleared).
int palette_bitmap_from(const uint8_t* pixels, int64_t row_step, int32_t width, int32_t height, Bitmap** out) {
    Bitmap* image = bitmap_new_palette(width, height, pixels == nullptr);
    if (!image) return ERR_ALLOCCHUNKY;
    if (pixels) {
        PlaneLock dest;
        if (!dest.open(image, 1)) {
            bitmap_free(image);
            return ERR_LOCKBMAP;
        }
        for (int32_t y = 0; y < height; ++y)
            std::memcpy(dest.line(y), pixels + y * row_step, static_cast<size_t>(width));
    }
    *out = image;
    return 0;
}

// A copy of count colour ranges as the brush's cycle table (null for none).
int copy_cycles(const IlbmColorRange* ranges, int32_t count, BrushCycleEntry** out) {
    *out = nullptr;
    if (!ranges || count <= 0) return 0;
    size_t bytes = sizeof(BrushCycleEntry) * static_cast<size_t>(count);
    auto* copy = static_cast<BrushCycleEntry*>(sys_alloc(bytes, 0));
    if (!copy) return ERR_MEM;
    std::memcpy(copy, ranges, bytes);
    *out = copy;
    return 0;
}

// The decoded image a load works on: from the loaders or from the image cache.
struct LoadedImage {
    ImageCacheData data;               // source (one reference), alpha, palette: owned
    IlbmColorRange* owned_ranges = nullptr;  // the cache's copy of the ranges
    ImageLoadOptions request{};        // the loader's request and results
    char format_name[IMG_FORMAT_NAME_SIZE] = {0};

    LoadedImage() = default;
    LoadedImage(const LoadedImage&) = delete;
    LoadedImage& operator=(const LoadedImage&) = delete;
    ~LoadedImage() {
        imgsrc_release(data.source);
        plane_free(data.alpha);
        sys_free(data.palette);
        sys_free(owned_ranges);
    }
    // The source passes to the caller.
    ImageSource* take_source() {
        ImageSource* s = data.source;
        data.source = nullptr;
        return s;
    }
    uint32_t* take_palette() {
        uint32_t* p = data.palette;
        data.palette = nullptr;
        return p;
    }
};

// Reads the image of a load: in cache mode under "__cachedload" from the image cache,
// otherwise through the loaders (and into the cache under "__cache").
int acquire_image(const char* path, const BrushLoadOptions& opt, LoadedImage* img) {
    if (opt.cache_mode && opt.cached_load) {
        if (int e = image_cache_lookup(opt.cached_load, opt.load_alpha, &img->data)) return e;
        img->owned_ranges = img->data.ranges;
        if (img->data.format_name) std::strncpy(img->format_name, img->data.format_name, IMG_FORMAT_NAME_SIZE - 1);
        img->data.format_name = img->format_name;
        return 0;
    }
    char loaders[DEFAULT_ENTRY_SIZE];
    char adapter[DEFAULT_ENTRY_SIZE];
    get_default_loader(loaders, LOADER_IMAGE);
    get_default_adapter(adapter, ADAPTER_FILE);
    ImageLoadOptions& o = img->request;
    o.loaders = opt.loader ? opt.loader : (loaders[0] ? loaders : nullptr);
    o.adapter = opt.adapter ? opt.adapter : (adapter[0] ? adapter : nullptr);
    o.user_tags = opt.user_tags;
    o.transparent_pen = IMG_TRANSPARENT_NONE;
    int cache_alpha = opt.cache_mode && opt.cache_name && opt.cache_alpha;
    // A file's transparency is a transparent colour or pen, or an alpha channel (which
    // becomes the mask): either will do, and a file with neither is refused below.
    const int32_t transparency = opt.load_transparency && !opt.load_palette
                                     ? IMGOPT_PEN | IMGOPT_PEN_OPTIONAL | IMGOPT_ALPHA | IMGOPT_ALPHA_OPTIONAL
                                     : opt.load_transparency ? IMGOPT_PEN : 0;
    o.flags = kBrushLoadFlags | (opt.load_alpha || cache_alpha ? IMGOPT_ALPHA : 0) | transparency |
              (opt.load_palette ? kPaletteFlags : 0) | (opt.loader_flag ? kLoaderFlag : 0);
    o.reserved1 = opt.loader_value;
    o.width = opt.scale_width;
    o.height = opt.scale_height;
    o.smooth = opt.smoothscale;
    ImageCacheData& d = img->data;
    if (int e = imgsrc_load(path, &o, &d.source, &d.width, &d.height, &d.row_length, &d.vector)) return e;
    d.alpha = o.alpha_plane;
    o.alpha_plane = nullptr;
    d.palette = o.palette;
    o.palette = nullptr;
    d.pen = d.vector ? IMG_TRANSPARENT_NONE : o.transparent_pen;
    d.depth = o.depth;
    d.loader = o.loader;
    d.ranges = o.request.range_count > 0 ? o.request.color_ranges : nullptr;
    d.range_count = o.request.range_count;
    std::memcpy(img->format_name, o.format_name, IMG_FORMAT_NAME_SIZE);
    d.format_name = img->format_name;
    if (opt.load_transparency && !d.alpha && d.pen == IMG_TRANSPARENT_NONE) {
        set_error_arg_string(path);
        return ERR_NOTRANSPARENCY;
    }
    if (opt.cache_mode && opt.cache_name) {
        if (int e = image_cache_add(opt.cache_name, d)) return e;
        // The alpha channel was loaded for the cache; the brush itself takes none.
        if (cache_alpha && !opt.load_alpha) {
            plane_free(d.alpha);
            d.alpha = nullptr;
        }
    }
    return 0;
}

}  // namespace

int brush_load_file(VMState* vm, ObjectId* id, const char* path, const BrushLoadOptions& opt, Brush** out) {
    (void)vm;
    LoadedImage img;
    if (int e = acquire_image(path, opt, &img)) return e;
    const ImageCacheData& d = img.data;
    const int32_t width = d.width, height = d.height, row = d.row_length;
    const int vector = d.vector != 0;

    // The part of the image that becomes the brush: cut to the image silently.
    const int32_t px = opt.x, py = opt.y;
    if (px < 0 || py < 0) return ERR_NEGCOORDS;
    if (px >= width || py >= height) return ERR_COORDSRANGE;
    int32_t pw = opt.width > 0 ? opt.width : width, ph = opt.height > 0 ? opt.height : height;
    if (pw > width - px) pw = width - px;
    if (ph > height - py) ph = height - py;
    if (vector && (px || py || pw != width || ph != height)) return ERR_BRUSHTYPE;
    const void* pixels = imgsrc_pixels(d.source);
    if (!pixels) {
        set_error_arg_string(path);
        return ERR_LOADPICTURE2;
    }

    BrushParts m;
    int32_t depth = 24;
    int32_t transparent = -1;
    int32_t cycle_count = 0;
    if (opt.load_palette) {
        depth = d.depth;
        if (depth < 1 || depth > 8 || !d.palette) {
            set_error_arg_string(path);
            return ERR_NOPALETTE;
        }
        transparent = d.pen >= 0 ? d.pen : opt.transparent_pen;
        if (transparent != -1 && (transparent < 0 || transparent >= (1 << depth))) return ERR_PENRANGE;
        if (int e = copy_cycles(d.ranges, d.range_count, &m.cycles)) return e;
        cycle_count = m.cycles ? d.range_count : 0;
        const auto* bytes = static_cast<const uint8_t*>(pixels) + static_cast<int64_t>(py) * row + px;
        if (int e = palette_bitmap_from(bytes, row, pw, ph, &m.palette_image)) return e;
        m.palette = img.take_palette();
    } else {
        const auto* argb = static_cast<const uint32_t*>(pixels) + static_cast<int64_t>(py) * row + px;
        // The file's transparent colour when it names one, else the one given.
        transparent = opt.transparent_colour;
        if (opt.load_transparency && d.pen >= 0) {
            transparent = d.palette && d.pen < IMG_PALETTE_ENTRIES ? static_cast<int32_t>(d.palette[d.pen] & 0xFFFFFF)
                                                                   : (d.pen & 0xFFFFFF);
        }
        const bool want_alpha = (opt.load_alpha || opt.load_transparency) && d.alpha;
        uint32_t flags = (want_alpha ? ARGBBUILD_ALPHA : 0) | (opt.smoothscale ? kSmoothBuild : 0);
        // The whole of a decoded picture that nothing else holds becomes the bitmap
        // itself: a large picture costs one copy, not two.
        const bool whole = !px && !py && pw == width && ph == height && row == width;
        uint32_t* block = whole && !vector && !opt.hardware_display && !opt.cache_mode
                              ? imgsrc_take_bitmap_block(d.source)
                              : nullptr;
        if (int e = block ? create_bitmap_taking_argb(block, transparent, pw, ph, flags, &m.bitmap, &m.mask, &m.alpha)
                          : create_bitmap_from_argb(argb, transparent, pw, ph, row, opt.hardware_display != nullptr,
                                                    flags, opt.hardware_display, &m.bitmap, &m.mask, &m.alpha))
            return e;
        // The file's transparency: delivered as alpha levels by the reader (a palette's
        // tRNS, say; the load then asked for alpha instead of a pen) it stays the alpha
        // plane, while the alpha channel of a picture that has one becomes a mask.
        const bool levels_delivered = !(img.request.flags & IMGOPT_PEN);
        if (opt.load_transparency && m.alpha && !levels_delivered) {
            m.mask = mask_from_alpha(m.bitmap, m.alpha, pw, ph);
            plane_free(m.alpha);
            m.alpha = nullptr;
            if (!m.mask) return ERR_ALLOCMASK;
        }
        if (opt.global_alpha != -1) {
            int32_t level = opt.global_alpha < 0 ? 0 : opt.global_alpha > 255 ? 255 : opt.global_alpha;
            if (m.alpha) {
                if (int e = scale_alpha(m.alpha, pw, ph, level)) return e;
            } else if (int e = level_alpha(pw, ph, level, &m.alpha)) {
                return e;
            }
        }
        depth = (m.mask || m.alpha) ? 32 : 24;
    }

    // A vector image stays the brush's source unless it became a hardware bitmap.
    const bool is_hardware = m.bitmap && m.bitmap->video;
    if (vector && !opt.load_palette && !is_hardware) m.source = img.take_source();
    Brush* b = nullptr;
    if (int e = brush_add(id, m.source ? BRUSHTYPE_VECTOR : BRUSHTYPE_BITMAP, pw, ph, pw,
                          m.source && (opt.scale_width || opt.scale_height), m.source, m.bitmap, transparent, m.mask,
                          m.alpha, m.palette_image, depth, m.palette, is_hardware ? &opt.display_id : nullptr,
                          m.cycles, cycle_count, img.format_name, &b))
        return e;
    m.release();
    b->loader = d.loader;
    b->smoothscale = opt.smoothscale;
    if (is_hardware) {
        b->hardware = 1;
        b->display = opt.hardware_display;
        b->hardware_planes = (transparent != -1 ? BRUSH_HWPLANE_MASK : 0) | (b->alpha ? BRUSH_HWPLANE_ALPHA : 0);
    }
    if (out) *out = b;
    return 0;
}

int brush_save_file(Brush* b, const char* path, int32_t format, uint32_t fill_colour, int32_t quality, int32_t depth,
                    int32_t dither, const char* adapter, UserTagList* user_tags) {
    bool palette_brush = b->palette_image != nullptr;
    return image_save_object(format, b->bitmap, b->width, b->height, path, adapter, user_tags, b->mask,
                             static_cast<int32_t>(fill_colour), b->alpha, b->palette_image, b->palette,
                             palette_brush ? b->depth : depth, palette_brush ? b->transparent_colour : -1, quality,
                             dither, b->hardware);
}

namespace {

int make_brush_from_picture(VMState* vm, PluginObjectId* pid, int32_t width, int32_t height, const BrushPicture* pic) {
    if (!pid || !pic) return ERR_WRONGUSAGE;
    ObjectId id{pid->number, pid->pointer};
    if (!id.pointer) {
        if (int e = brush_free_by_id(vm, id, 0)) return e;
    }
    if (width < 1 || height < 1) return ERR_BADDIMENSIONS;
    const bool palette_picture = (pic->flags & BRUSHPIC_PALETTE) != 0;
    const bool given = (pic->flags & BRUSHPIC_TRANSPARENT) != 0;
    BrushParts m;
    int32_t depth = 24;
    int32_t transparent = -1;
    if (palette_picture) {
        if (pic->depth < 1 || pic->depth > 8) return ERR_DEPTHRANGE;
        depth = pic->depth;
        m.palette = static_cast<uint32_t*>(sys_alloc(1024, 1));
        if (!m.palette) return ERR_MEM;
        if (pic->palette) std::memcpy(m.palette, pic->palette, 1024);
        if (given) {
            transparent = pic->transparent;
            if (transparent < -1 || transparent >= (1 << depth)) return ERR_PENRANGE;
        }
        if (pic->pixels && pic->row_step < width) return ERR_WRONGUSAGE;
        if (int e = palette_bitmap_from(static_cast<const uint8_t*>(pic->pixels), pic->row_step, width, height,
                                        &m.palette_image))
            return e;
    } else if (pic->pixels) {
        if (pic->row_step < width) return ERR_WRONGUSAGE;
        transparent = given ? (pic->transparent & 0xFFFFFF) : -1;
        uint32_t flags = (pic->flags & BRUSHPIC_ALPHA) ? ARGBBUILD_ALPHA : 0;
        if (int e = create_bitmap_from_argb(static_cast<const uint32_t*>(pic->pixels), transparent, width, height,
                                            pic->row_step, 0, flags, nullptr, &m.bitmap, &m.mask, &m.alpha))
            return e;
        if (m.mask || m.alpha) depth = 32;
    } else {
        m.bitmap = bitmap_new(width, height, 0, nullptr);
        if (!m.bitmap) return ERR_BITMAP;
        bitmap_fill_rect(m.bitmap, 0, 0, width, height, 0);
    }
    if (pic->flags & BRUSHPIC_VECTOR) {
        m.source = imgsrc_new(IMGSRC_DEFERRED, pic->vector_data, pic->get_pixels, pic->free_data, pic->prepare,
                              nullptr, width, height, 0);
        if (!m.source) return kErrAllocImage;
    }
    Brush* b = nullptr;
    if (int e = brush_add(&id, m.source ? BRUSHTYPE_VECTOR : BRUSHTYPE_BITMAP, width, height, width, 0, m.source,
                          m.bitmap, transparent, m.mask, m.alpha, m.palette_image, depth, m.palette, nullptr, nullptr,
                          0, nullptr, &b)) {
        if (m.source) {
            // The handle stays the plugin's when the brush could not be made.
            m.source->free_data = nullptr;
            m.source->data = nullptr;
        }
        return e;
    }
    m.release();
    pid->number = b->header.id.number;
    pid->pointer = b->header.id.pointer;
    return 0;
}

int api_brush_from_picture(VMState* vm, PluginObjectId* id, int width, int height, void* picture) {
    return brush_from_picture(vm, id, width, height, static_cast<const BrushPicture*>(picture));
}

}  // namespace

int brush_from_picture(VMState* vm, PluginObjectId* id, int32_t width, int32_t height, const BrushPicture* picture) {
    try {
        return make_brush_from_picture(vm, id, width, height, picture);
    } catch (...) {
        // No error of the script machine reaches a plugin.
        return ERR_MEM;
    }
}

void brush_files_install_plugin_services() {
    static GfxApi table;
    table = *plugin_api_table()->gfx;
    table.api_brush_from_picture = api_brush_from_picture;
    plugin_api_set_gfx(&table);
}
