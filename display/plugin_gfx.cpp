// The graphics slots of the plugins' GfxApi (see display/plugin_gfx.h).
#include "display/plugin_gfx.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <vector>

#include "base/error_codes.h"
#include "core/memory.h"
#include "core/object_id.h"
#include "pictures/brush.h"
#include "graphics/argb_convert.h"
#include "graphics/bitmap.h"
#include "graphics/bitmap_prims.h"
#include "graphics/color_reduce.h"
#include "graphics/coords.h"
#include "graphics/image_load.h"
#include "graphics/image_ops.h"
#include "graphics/image_source.h"
#include "graphics/pixel_format.h"
#include "graphics/rasterizer.h"
#include "platform/os_display.h"
#include "plugins/plugin_api.h"
#include "plugins/plugin_api_internal.h"
#include "plugins/plugin_api_services.h"

// The records are a binary contract with plugins built elsewhere.
static_assert(offsetof(PluginBrushLock, bytes_per_row) == 8 && offsetof(PluginBrushLock, alpha) == 16 &&
              offsetof(PluginBrushLock, alpha_bytes_per_row) == 24 && offsetof(PluginBrushLock, mask) == 32 &&
              offsetof(PluginBrushLock, mask_bytes_per_row) == 40 && offsetof(PluginBrushLock, pixel_format) == 44 &&
              offsetof(PluginBrushLock, bytes_per_pixel) == 48 && offsetof(PluginBrushLock, width) == 52 &&
              offsetof(PluginBrushLock, height) == 56 && offsetof(PluginBrushLock, palette_pixels) == 64 &&
              offsetof(PluginBrushLock, palette_bytes_per_row) == 72 && offsetof(PluginBrushLock, palette) == 80 &&
              offsetof(PluginBrushLock, transparent_pen) == 88 && offsetof(PluginBrushLock, depth) == 92 &&
              sizeof(PluginBrushLock) == 96);
// Moving or resizing a field stops the build here instead of shifting what a plugin reads. A
// change to these numbers means every plugin must be built again.
static_assert(offsetof(PluginBlitRecord, pixel_format) == 24 && offsetof(PluginBlitRecord, mask) == 32 &&
              offsetof(PluginBlitRecord, alpha) == 40 && offsetof(PluginBlitRecord, source_bytes_per_row) == 48 &&
              offsetof(PluginBlitRecord, alpha_bytes_per_row) == 60 && sizeof(PluginBlitRecord) == 64);
static_assert(sizeof(PluginBitmapLock) == 32 && sizeof(PluginScaleRecord) == 44 &&
              offsetof(PluginQuantizeRecord, palette) == 16 && sizeof(PluginRect) == 16);

namespace {

// ---- tag lists -------------------------------------------------------------------------

// The value of the first item with the tag, or def.
int64_t tag_value(const PluginTagItem* tags, uint32_t tag, int64_t def) {
    // A null list counts as empty and tag 0 ends the list, so 0 can't be used as a tag of its own.
    // When a tag occurs twice, the first item wins.
    for (const PluginTagItem* t = tags; t && t->tag; ++t)
        if (t->tag == tag) return t->value;
    return def;
}
template <typename T>
T* tag_pointer(const PluginTagItem* tags, uint32_t tag) {
    // Pointers travel in the integer value of the item. A missing tag gives 0 and so a null
    // pointer, which callers treat as "not given".
    return reinterpret_cast<T*>(static_cast<intptr_t>(tag_value(tags, tag, 0)));
}

ObjectId object_id_of(const PluginObjectId* id) { return ObjectId{id->number, id->pointer}; }

// Lets a plugin pass no state; the main one is used then, and that may itself be null.
VMState* vm_or_main(VMState* vm) { return vm ? vm : plugin_api_main_vm(); }

// ---- images ----------------------------------------------------------------------------

int gfx_load_image(const char* name, int* width, int* height, int* has_alpha) {
    int32_t w = 0, h = 0, alpha = 0, transparency = 0;
    int found = 0;
    if (name) {
        // The header probe first; when it cannot tell the size, the image is decoded.
        found = is_picture_probe(name, "inbuilt", nullptr, nullptr, nullptr, nullptr, &w, &h, nullptr, &alpha,
                                 &transparency);
        if (!found || w < 1 || h < 1) {
            ImageLoadOptions o{};
            o.loaders = "inbuilt";
            o.transparent_pen = -1;
            ImageSource* source = nullptr;
            // imgsrc_load returns 0 for success, and a source must have come back too; only then
            // do the decoded sizes count.
            found = imgsrc_load(name, &o, &source, &w, &h, nullptr, nullptr) == 0 && source;
            // Only the size and the alpha flag are wanted here, so the decoded picture is given
            // back at once.
            imgsrc_release(source);
            alpha = o.alpha;
        }
    }
    // Each result pointer may be null. On failure the sizes are reported as 0, even when the probe
    // had filled in one of them.
    if (width) *width = found ? w : 0;
    if (height) *height = found ? h : 0;
    if (has_alpha) *has_alpha = found && alpha ? 1 : 0;
    return found;
}

// Loads and decodes a picture for the plugin and hands over the ImageSource as an opaque pointer.
// The caller reads it through gfx_image_pixels and must end it with gfx_image_release. The results
// are zeroed first, so every early return leaves them at 0.
void* gfx_load_image_source(const char* name, PluginTagItem* tags, int* width, int* height, int* has_alpha) {
    if (width) *width = 0;
    if (height) *height = 0;
    if (has_alpha) *has_alpha = 0;
    if (!name) return nullptr;
    ImageLoadOptions o{};
    o.loaders = tag_pointer<const char>(tags, 5);
    if (!o.loaders) o.loaders = "inbuilt";
    o.adapter = tag_pointer<const char>(tags, 3);
    o.user_tags = tag_pointer<UserTagList>(tags, 4);
    o.transparent_pen = -1;
    o.flags = IMGOPT_COMPACT;
    if (const double* scale = tag_pointer<const double>(tags, 2)) {
        // The negated test refuses 0, negative numbers and NaN alike. Without the tag, o.scale
        // keeps its initial value.
        if (!(*scale > 0)) return nullptr;
        o.scale = *scale;
    }
    ImageSource* source = nullptr;
    int32_t w = 0, h = 0;
    if (imgsrc_load(name, &o, &source, &w, &h, nullptr, nullptr) || !source) return nullptr;
    // The loop below rewrites the pixels in place, so the source handed back already holds the
    // order the plugin asked for.
    auto* pixels = static_cast<uint32_t*>(imgsrc_pixels(source));
    if (!pixels || w < 1 || h < 1) {
        imgsrc_release(source);
        return nullptr;
    }
    const bool keep_order = tag_value(tags, 1, 0) != 0;
    // A picture without alpha gets its top byte forced to 0xFF, so that the plugin can treat every
    // pixel as one with alpha.
    const uint32_t opaque = o.alpha ? 0 : 0xFF000000u;
    // The product is formed in 64 bits, since width times height can exceed the int32_t range.
    const int64_t count = int64_t{w} * h;
    for (int64_t i = 0; i < count; ++i) {
        uint32_t p = pixels[i] | opaque;
        // Swaps the lowest and the third byte and leaves the top byte and the second one alone:
        // 0xFF112233 becomes 0xFF332211. A non-zero tag 1 keeps the loader's order.
        if (!keep_order) p = (p & 0xFF00FF00u) | ((p >> 16) & 0xFFu) | ((p & 0xFFu) << 16);
        pixels[i] = p;
    }
    if (width) *width = w;
    if (height) *height = h;
    if (has_alpha) *has_alpha = o.alpha ? 1 : 0;
    return source;
}

uint32_t* gfx_image_pixels(void* source) {
    return source ? static_cast<uint32_t*>(imgsrc_pixels(static_cast<ImageSource*>(source))) : nullptr;
}
void gfx_image_release(void* source) { imgsrc_release(static_cast<ImageSource*>(source)); }

// ---- brushes ---------------------------------------------------------------------------

// What a brush lock holds until it is given back.
struct BrushLockHandle {
    // Used for a truecolour brush only; a palette brush leaves its handle at 0, which means
    // nothing is held here.
    BitmapLock main{};
    void* plane = nullptr;    // the alpha plane's or the mask's lock
    void* palette = nullptr;  // the palette image's lock
};

// Gives back whatever is held and skips what is not, so the failure paths of gfx_lock_brush can
// call it on a half-filled handle. The handle is deleted, so the plugin's pointer is dead
// afterwards.
void brush_lock_release(BrushLockHandle* h) {
    if (h->main.handle) bitmap_unlock(&h->main);
    if (h->plane) bitmap_unlock_pixels(h->plane);
    if (h->palette) bitmap_unlock_pixels(h->palette);
    delete h;
}

// Looks a brush up for the slots below; vector brushes are excluded by the flag. A non-zero result
// of find_brush becomes null, and the error code is not passed on to the plugin.
Brush* plugin_find_brush(const PluginObjectId* id, bool modify) {
    if (!id) return nullptr;
    VMState* vm = plugin_api_main_vm();
    uint32_t flags = FINDBRUSH_NO_VECTOR;
    // Without a main state, a lookup for writing also carries FINDBRUSH_NO_COPY.
    if (modify) flags |= FINDBRUSH_MODIFY | (vm ? 0 : FINDBRUSH_NO_COPY);
    Brush* b = nullptr;
    if (find_brush(vm, object_id_of(id), &b, flags)) return nullptr;
    return b;
}

// Locks at most one extra plane: the mask when the brush has one, else the alpha plane. A brush
// with neither succeeds with both pointers unset. On false the caller must release the handle,
// which may already hold the main lock.
bool lock_brush_planes(Brush* b, bool write, BrushLockHandle* h, PluginBrushLock* out) {
    uint8_t* p = nullptr;
    int32_t row = 0;
    if (b->mask) {
        if (!(h->plane = bitmap_lock_pixels(b->mask, &p, &row, write))) return false;
        out->mask = p;
        out->mask_bytes_per_row = static_cast<uint32_t>(row);
    } else if (b->alpha) {
        if (!(h->plane = bitmap_lock_pixels(b->alpha, &p, &row, write))) return false;
        out->alpha = p;
        out->alpha_bytes_per_row = static_cast<uint32_t>(row);
    }
    return true;
}

// Opens a brush's pixels to a plugin until gfx_unlock_brush gets the returned handle. The
// description is built in a local record and copied out as the last step, so a failed call leaves
// the plugin's record untouched.
void* gfx_lock_brush(PluginObjectId* id, PluginTagItem* tags, void* record) {
    auto* out = static_cast<PluginBrushLock*>(record);
    if (!out) return nullptr;
    // Locks are for writing unless the read-only tag is given with a non-zero value. This choice
    // also decides whether the brush is looked up for modification.
    const bool write = tag_value(tags, BRUSHLOCKTAG_READONLY, 0) == 0;
    Brush* b = plugin_find_brush(id, write);
    if (!b) return nullptr;
    // A palette brush is handed out only to a caller that says it understands one, because its
    // pixels are indices and arrive in other fields than truecolour pixels.
    if (b->palette_image && !tag_value(tags, BRUSHLOCKTAG_PALETTE, 0)) return nullptr;
    if (!b->palette_image && !b->bitmap) return nullptr;
    auto* h = new (std::nothrow) BrushLockHandle;
    if (!h) return nullptr;
    PluginBrushLock r{};
    r.width = static_cast<uint32_t>(b->width);
    r.height = static_cast<uint32_t>(b->height);
    // -1 stands for no transparent pen; only the palette branch replaces it.
    r.transparent_pen = -1;
    if (b->palette_image) {
        uint8_t* p = nullptr;
        int32_t row = 0;
        if (!(h->palette = bitmap_lock_pixels(b->palette_image, &p, &row, write))) {
            brush_lock_release(h);
            return nullptr;
        }
        r.palette_pixels = p;
        r.palette_bytes_per_row = static_cast<uint32_t>(row);
        // This is the brush's own palette and not a copy, so it must not be used after the brush
        // is freed.
        r.palette = b->palette;
        r.transparent_pen = b->transparent_colour;
        r.pixel_format = PIXFMT_PLANE8;
        r.bytes_per_pixel = 1;
    } else {
        if (!bitmap_lock(b->bitmap, write ? 0 : LOCK_READ_ONLY, &h->main)) {
            // A failed bitmap_lock may leave something in the handle field. Clearing it keeps
            // brush_lock_release from unlocking a lock that was never obtained.
            h->main.handle = 0;
            brush_lock_release(h);
            return nullptr;
        }
        r.pixels = h->main.pixels;
        // The lock counts a row in pixels while the plugin's record wants bytes: a row length of
        // 100 at 4 bytes per pixel gives 400.
        r.bytes_per_row = static_cast<uint32_t>(h->main.row_length * h->main.bytes_per_pixel);
        r.pixel_format = static_cast<uint32_t>(h->main.pixel_format);
        r.bytes_per_pixel = static_cast<uint32_t>(h->main.bytes_per_pixel);
    }
    if (!lock_brush_planes(b, write, h, &r)) {
        brush_lock_release(h);
        return nullptr;
    }
    // The depth is filled in only on request; without the tag the field stays 0.
    if (tag_value(tags, BRUSHLOCKTAG_DEPTH, 0)) r.depth = static_cast<uint32_t>(b->depth);
    *out = r;
    return h;
}

void gfx_unlock_brush(void* lock) {
    if (lock) brush_lock_release(static_cast<BrushLockHandle*>(lock));
}

void write_out_int(const PluginTagItem* tags, uint32_t tag, int value) {
    if (int* p = tag_pointer<int>(tags, tag)) *p = value;
}

// Returns a new ARGB copy of the brush, which the caller owns. Tags 1 and 2 receive the size of
// that copy, which after scaling differs from the brush's own, and tag 3 receives 1 when the
// picture has no transparency.
uint32_t* gfx_brush_to_argb(PluginObjectId* id, PluginTagItem* tags) {
    Brush* b = plugin_find_brush(id, false);
    if (!b || (!b->bitmap && !b->palette_image)) return nullptr;
    int32_t w = b->width, h = b->height;
    // The transparent pen has a meaning only for palette brushes; -1 tells the conversion that
    // there is none.
    const int32_t pen = b->palette_image ? b->transparent_colour : -1;
    uint32_t* argb = bitmap_to_argb(b->bitmap, 0, 0, w, h, b->mask, b->alpha, b->palette_image, b->palette, pen,
                                    ARGB_FILL_KEEP, 0);
    if (!argb) return nullptr;
    const int64_t flags = tag_value(tags, 4, 0);
    const double scale = os_dpi_scale();
    if ((flags & 1) && scale > 0 && scale != 1.0) {
        // Adding 0.5 before the cut rounds to the nearest pixel: a width of 101 at scale 1.5 gives
        // 151.5 + 0.5, so 152. A size that rounds to 0 is treated as a failure.
        const auto sw = static_cast<int32_t>(w * scale + 0.5), sh = static_cast<int32_t>(h * scale + 0.5);
        void* scaled = sw > 0 && sh > 0 ? raw_image_scale(argb, 0, 0, w, h, nullptr, 0, 0, sw, sh, w, sw,
                                                          PIXFMT_ARGB32, (flags & 2) ? 1 : 0)
                                        : nullptr;
        // The unscaled copy is freed before the result is tested, so it goes away on success and
        // on failure alike.
        sys_free(argb);
        if (!scaled) return nullptr;
        argb = static_cast<uint32_t*>(scaled);
        w = sw;
        h = sh;
    }
    write_out_int(tags, 1, w);
    write_out_int(tags, 2, h);
    // Opaque means no mask, no alpha plane and no transparent pen; the pixels themselves are not
    // examined.
    write_out_int(tags, 3, !b->mask && !b->alpha && pen < 0 ? 1 : 0);
    return argb;
}

void gfx_free_brush(VMState* vm, PluginObjectId* id) {
    if (id) brush_free_by_id(vm_or_main(vm), object_id_of(id), 0);
}

// Walks the whole brush list for the brush that uses this bitmap and writes its id into the
// plugin's record. When nothing matches, the record keeps its old contents.
int gfx_find_brush_by_bitmap(PluginObjectId* id, void* bitmap) {
    if (!id || !bitmap) return 0;
    for (ObjectHeader* h = g_brushes; h; h = h->next) {
        // The list links ObjectHeader records, so this cast needs the header to stay the first
        // member of Brush.
        const Brush* b = reinterpret_cast<const Brush*>(h);
        if (b->pending_deletion || !b->bitmap) continue;
        // A video bitmap is recognised by its own address or by that of its store, since a plugin
        // may hold either one.
        if (b->bitmap == bitmap || (b->bitmap->video && b->bitmap->store == bitmap)) {
            id->number = h->id.number;
            id->pointer = h->id.pointer;
            return 1;
        }
    }
    return 0;
}

// ---- bitmaps ---------------------------------------------------------------------------

// The locks plugins hold, by the record they were given (api_unlock_bitmap's argument).
struct HeldLock {
    // The address alone is the key and the record is never read through it, so a plugin must
    // unlock with the same record it locked with.
    const void* record;
    BitmapLock lock;
};
// One list serves all plugins; its entries live from gfx_lock_bitmap to gfx_unlock_bitmap.
std::vector<HeldLock> g_held_locks;

int gfx_lock_bitmap(void* bitmap, void*, void* record, PluginTagItem* tags) {
    auto* out = static_cast<PluginBitmapLock*>(record);
    if (!bitmap || !out) return 0;
    // A record can stand for one lock at a time. With a second entry under the same address, the
    // unlock could not tell which lock was meant.
    for (const HeldLock& h : g_held_locks)
        if (h.record == record) return 0;
    BitmapLock lock{};
    const uint32_t flags = tag_value(tags, 1, 0) ? LOCK_READ_ONLY : 0;
    if (!bitmap_lock(bitmap, flags, &lock)) return 0;
    try {
        // Growing the list can throw. The lock is undone in that case, because without an entry no
        // later call could find it to release it.
        g_held_locks.push_back(HeldLock{record, lock});
    } catch (...) {
        bitmap_unlock(&lock);
        return 0;
    }
    PluginBitmapLock r{};
    r.pixels = lock.pixels;
    r.bytes_per_row = static_cast<uint32_t>(lock.row_length * lock.bytes_per_pixel);
    r.pixel_format = static_cast<uint32_t>(lock.pixel_format);
    r.bytes_per_pixel = static_cast<uint32_t>(lock.bytes_per_pixel);
    r.width = static_cast<uint32_t>(lock.width);
    r.height = static_cast<uint32_t>(lock.height);
    *out = r;
    return 1;
}

void gfx_unlock_bitmap(void* record) {
    auto it = std::find_if(g_held_locks.begin(), g_held_locks.end(),
                           [record](const HeldLock& h) { return h.record == record; });
    // An unknown record, or one already unlocked, is ignored.
    if (it == g_held_locks.end()) return;
    bitmap_unlock(&it->lock);
    g_held_locks.erase(it);
}

uint32_t* gfx_bitmap_to_argb(void* bitmap, void* mask, void* alpha, PluginTagItem* tags) {
    auto* b = static_cast<Bitmap*>(bitmap);
    // Only BITMAP_RGB bitmaps are converted, and a non-zero tag 5 or 6 makes the call fail.
    if (!b || b->kind != BITMAP_RGB || tag_value(tags, 5, 0) || tag_value(tags, 6, 0)) return nullptr;
    const int64_t x = tag_value(tags, 1, 0), y = tag_value(tags, 2, 0);
    const int64_t w = tag_value(tags, 3, b->width), h = tag_value(tags, 4, b->height);
    // The area is refused and not clipped when it leaves the bitmap. By default it is the full
    // width and height, so giving an x above 0 without a width always fails. The sums are in 64
    // bits.
    if (x < 0 || y < 0 || w < 1 || h < 1 || x + w > b->width || y + h > b->height) return nullptr;
    uint32_t* argb = bitmap_to_argb(b, int32_t(x), int32_t(y), int32_t(w), int32_t(h), static_cast<Bitmap*>(mask),
                                    static_cast<Bitmap*>(alpha), nullptr, nullptr, -1, ARGB_FILL_KEEP, 0);
    const int64_t transparent = tag_value(tags, 7, -1);
    // A colour given in tag 7 becomes transparent: its top byte is ignored, and matching pixels
    // keep their colour but get alpha 0. With 0xFF00FF, the pixel 0xFFFF00FF turns into
    // 0x00FF00FF. A negative value, the default, skips this pass.
    if (argb && transparent >= 0) {
        const uint32_t key = static_cast<uint32_t>(transparent) & 0xFFFFFFu;
        for (int64_t i = 0; i < w * h; ++i)
            if ((argb[i] & 0xFFFFFFu) == key) argb[i] = key;
    }
    return argb;
}

int gfx_bitmap_dimension(void* bitmap, int which) {
    const auto* b = static_cast<const Bitmap*>(bitmap);
    if (!b) return 0;
    return which ? b->height : b->width;
}

// The test relies on these formats having consecutive values; a format added to the enumeration
// outside this range stays unknown to all raw slots.
bool known_format(int format) { return format >= PIXFMT_RGB15 && format <= PIXFMT_ABGR32; }

// A format out of range gives 0 and never reaches the conversion; 0 can also be a valid pixel, so
// the plugin can't detect the failure from it.
uint32_t slot_color_to_pixel(uint32_t colour, int format) {
    return known_format(format) ? gfx_color_to_pixel(colour, format, 1) : 0;
}
uint32_t slot_pixel_to_color(uint32_t pixel, int format) {
    return known_format(format) ? gfx_pixel_to_color(pixel, format, 1) : 0;
}

// ---- raw pixel buffers -----------------------------------------------------------------

// A plugin's raw buffer as the tags describe it, with the area drawing may touch.
struct RawBuffer {
    uint8_t* pixels = nullptr;
    int64_t bytes_per_row = 0;
    PixelFormat format = PIXFMT_ARGB32;
    int32_t bytes_per_pixel = 4;
    int64_t left = 0, top = 0, right = INT32_MAX, bottom = INT32_MAX;  // right and bottom exclusive
};

// Reads the tags shared by the fill, plot, line and polygon slots. False means nothing may be
// drawn: no buffer, an unknown format, no positive row size, or an empty area.
bool raw_buffer(void* pixels, const PluginTagItem* tags, RawBuffer* out) {
    RawBuffer r;
    r.pixels = static_cast<uint8_t*>(pixels);
    r.format = static_cast<PixelFormat>(tag_value(tags, GFXTAG_PIXEL_FORMAT, PIXFMT_ARGB32));
    r.bytes_per_row = tag_value(tags, GFXTAG_BYTES_PER_ROW, 0);
    if (!r.pixels || !known_format(r.format) || r.bytes_per_row <= 0) return false;
    r.bytes_per_pixel = gfx_format_bytes(r.format);
    // No pixel lies past the end of a row.
    r.right = r.bytes_per_row / r.bytes_per_pixel;
    if (const auto* clip = tag_pointer<const PluginRect>(tags, GFXTAG_CLIP)) {
        // The clip can only narrow the area on the left, top and right: x -5 with width 20 gives
        // left 0 and right 15. Its edges are summed in 64 bits, so large values don't wrap.
        r.left = std::max<int64_t>(0, clip->x);
        r.top = std::max<int64_t>(0, clip->y);
        r.right = std::min<int64_t>(r.right, int64_t{clip->x} + clip->width);
        // The tags carry no buffer height, so the bottom edge is taken from the clip as it stands.
        // Without a clip, the caller must keep its coordinates above the buffer's end.
        r.bottom = int64_t{clip->y} + clip->height;
    }
    *out = r;
    return r.left < r.right && r.top < r.bottom;
}

// The raw slots draw through this one function, and its test is what keeps lines and polygons
// inside the area; their loops pass coordinates unclipped.
void put_pixel(const RawBuffer& r, int64_t x, int64_t y, uint32_t value) {
    if (x < r.left || x >= r.right || y < r.top || y >= r.bottom) return;
    uint8_t* p = r.pixels + y * r.bytes_per_row + x * r.bytes_per_pixel;
    // Three-byte pixels are stored from the high byte down: 0x112233 becomes 11, 22, 33 in memory.
    // The other sizes are written in the machine's byte order, through memcpy because a plugin's
    // buffer need not be aligned.
    if (r.bytes_per_pixel == 3) {
        p[0] = static_cast<uint8_t>(value >> 16);
        p[1] = static_cast<uint8_t>(value >> 8);
        p[2] = static_cast<uint8_t>(value);
    } else if (r.bytes_per_pixel == 2) {
        const auto v = static_cast<uint16_t>(value);
        std::memcpy(p, &v, 2);
    } else {
        std::memcpy(p, &value, 4);
    }
}

// Flag 1 keeps the alpha of the colour. Otherwise the colour is made opaque first, so 0x00102030
// is drawn as 0xFF102030.
uint32_t raw_value(const RawBuffer& r, uint32_t colour, uint32_t flags) {
    return gfx_color_to_pixel((flags & 1) ? colour : (colour | 0xFF000000u), r.format, 1);
}

void gfx_raw_fill(void* pixels, int x, int y, int width, int height, uint32_t colour, uint32_t flags,
                  PluginTagItem* tags) {
    RawBuffer r;
    if (width < 1 || height < 1 || !raw_buffer(pixels, tags, &r)) return;
    const uint32_t v = raw_value(r, colour, flags);
    // The rectangle is cut to the area before the loops, so a huge size costs no time outside it.
    // An x of -10 with width 30 and left 0 fills columns 0 to 19. When nothing is left, x0 is not
    // below x1 and the loop doesn't run.
    const int64_t x0 = std::max<int64_t>(x, r.left), x1 = std::min<int64_t>(int64_t{x} + width, r.right);
    const int64_t y0 = std::max<int64_t>(y, r.top), y1 = std::min<int64_t>(int64_t{y} + height, r.bottom);
    for (int64_t row = y0; row < y1; ++row)
        for (int64_t col = x0; col < x1; ++col) put_pixel(r, col, row, v);
}

void gfx_raw_plot(void* pixels, int x, int y, uint32_t colour, uint32_t flags, PluginTagItem* tags) {
    RawBuffer r;
    if (raw_buffer(pixels, tags, &r)) put_pixel(r, x, y, raw_value(r, colour, flags));
}

void gfx_raw_line(void* pixels, int x1, int y1, int x2, int y2, uint32_t colour, uint32_t flags,
                  PluginTagItem* tags) {
    RawBuffer r;
    if (!raw_buffer(pixels, tags, &r)) return;
    const uint32_t v = raw_value(r, colour, flags);
    int64_t x = x1, y = y1;
    // Integer line stepping: dx is kept positive and dy negative, and err holds the balance
    // between them. The differences are taken in 64 bits, so end points far apart don't overflow.
    const int64_t dx = std::abs(int64_t{x2} - x1), dy = -std::abs(int64_t{y2} - y1);
    const int sx = x1 < x2 ? 1 : -1, sy = y1 < y2 ? 1 : -1;
    int64_t err = dx + dy;
    for (;;) {
        put_pixel(r, x, y, v);
        // The end is tested after the pixel is set, so both end points are drawn and a line of
        // length 0 sets one pixel.
        if (x == x2 && y == y2) break;
        // Both tests below use this one value, so a single round can step in x, in y or in both.
        // From 0, 0 to 3, 1, err starts at 2 and the pixels are 0, 0, then 1, 0, then 2, 1, then
        // 3, 1.
        const int64_t e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
}

// The longest side of a polygon's bounding box the coverage buffer is made for.
constexpr int64_t kPolygonSpan = 16384;

// Fills a polygon by drawing its shape into a coverage buffer of the size of its bounding box and
// then setting the covered pixels. The vertices are x, y pairs, and count is the number of pairs.
// Returns 1 even when the clip hides the whole shape.
int gfx_raw_polygon(void* pixels, const int32_t* vertices, int count, uint32_t colour, uint32_t flags,
                    PluginTagItem* tags) {
    RawBuffer r;
    if (!vertices || count < 3 || !raw_buffer(pixels, tags, &r)) return 0;
    int64_t minx = vertices[0], maxx = minx, miny = vertices[1], maxy = miny;
    for (int i = 1; i < count; ++i) {
        minx = std::min<int64_t>(minx, vertices[2 * i]);
        maxx = std::max<int64_t>(maxx, vertices[2 * i]);
        miny = std::min<int64_t>(miny, vertices[2 * i + 1]);
        maxy = std::max<int64_t>(maxy, vertices[2 * i + 1]);
    }
    // The limit bounds the size of the coverage buffer and keeps the coordinates below in range:
    // the largest offset, 16383, times 65536 is 1073676288, which fits int32_t.
    if (maxx - minx >= kPolygonSpan || maxy - miny >= kPolygonSpan) return 0;
    std::vector<RasterPoint> points;
    try {
        points.resize(static_cast<size_t>(count));
    } catch (...) {
        return 0;
    }
    // Vertices are moved to the box's corner and turned into fixed point with 16 fraction bits, so
    // an offset of 3 becomes 196608. The raster buffer then starts at 0, 0 wherever the polygon
    // lies.
    for (int i = 0; i < count; ++i)
        points[i] = RasterPoint{static_cast<int32_t>((vertices[2 * i] - minx) * 65536),
                                static_cast<int32_t>((vertices[2 * i + 1] - miny) * 65536)};
    RasterBuffer* raster = nullptr;
    uint8_t* coverage = nullptr;
    int32_t row_bytes = 0;
    // The box includes its last column and row, hence the + 1: vertices from 10 to 14 need 5
    // columns.
    raster_new(int32_t(maxx - minx + 1), int32_t(maxy - miny + 1), &raster, &coverage, &row_bytes);
    if (!raster) return 0;
    const RasterPoint* path = points.data();
    raster_fill_polygons(raster, &path, &count, 1, 0, 16);
    const bool ok = raster_status() == RASTER_OK;
    if (ok) {
        const uint32_t v = raw_value(r, colour, flags);
        // Any coverage other than 0 sets the full colour; there is no blending at the edges.
        // Adding minx and miny returns to buffer coordinates, and put_pixel does the clipping.
        for (int64_t row = 0; row <= maxy - miny; ++row)
            for (int64_t col = 0; col <= maxx - minx; ++col)
                if (coverage[row * row_bytes + col]) put_pixel(r, minx + col, miny + row, v);
    }
    // The coverage bytes came with the raster buffer, so they must not be read after this.
    raster_free(raster);
    return ok ? 1 : 0;
}

void gfx_raw_blit(void* source, void* dest, void* record, void*, PluginTagItem* tags) {
    const auto* rec = static_cast<const PluginBlitRecord*>(record);
    if (!source || !dest || !rec || !known_format(rec->pixel_format)) return;
    const int32_t bpp = gfx_format_bytes(rec->pixel_format);
    if (rec->source_bytes_per_row <= 0 || rec->dest_bytes_per_row <= 0) return;
    // The blit primitives below take rows in pixels, so a row size that is not a whole number of
    // pixels can't be passed on and the call draws nothing.
    if (rec->source_bytes_per_row % bpp || rec->dest_bytes_per_row % bpp) return;
    int64_t sx = rec->source_x, sy = rec->source_y, x = rec->x, y = rec->y;
    int64_t right = x + rec->width, bottom = y + rec->height;
    if (const auto* clip = tag_pointer<const PluginRect>(tags, 1)) {
        right = std::min<int64_t>(right, int64_t{clip->x} + clip->width);
        bottom = std::min<int64_t>(bottom, int64_t{clip->y} + clip->height);
        // What the clip cuts off at the left or top is skipped in the source too, so the picture
        // stays in place: with x 5 and a clip from 8, both x and sx move on by 3.
        const int64_t cx = std::max<int64_t>(clip->x, x) - x, cy = std::max<int64_t>(clip->y, y) - y;
        x += cx, sx += cx, y += cy, sy += cy;
    }
    // Neither origin may lie before its buffer, nor a row of the copy past its row's end.
    const int64_t lx = std::max<int64_t>({0, -x, -sx}), ly = std::max<int64_t>({0, -y, -sy});
    // A destination x of -2 with source x 0 moves both on by 2, so the copy starts at destination
    // 0 and source 2. right stays fixed, so the width shrinks by the same amount.
    x += lx, sx += lx, y += ly, sy += ly;
    // For a destination row of 100 pixels, x 30, and a source row of 50 pixels read from sx 10,
    // the copy ends at 70 at the latest. Heights are not part of the record, so the rows must be
    // in range on the caller's side.
    right = std::min<int64_t>({right, rec->dest_bytes_per_row / bpp, x + (rec->source_bytes_per_row / bpp - sx)});
    const int64_t w = right - x, h = bottom - y;
    if (w <= 0 || h <= 0) return;
    const int32_t srow = rec->source_bytes_per_row / bpp, drow = rec->dest_bytes_per_row / bpp;
    // Alpha comes before the mask when both are given, and both work on 4-byte formats only. The
    // plain copy below is for records that have neither.
    if (rec->alpha && rec->alpha_bytes_per_row > 0 && bpp == 4) {
        raw_blit_mask_alpha(source, int32_t(sx), int32_t(sy), dest, int32_t(x), int32_t(y), int32_t(w), int32_t(h),
                            srow, drow, rec->alpha, rec->alpha_bytes_per_row, nullptr, 0, rec->pixel_format, 4,
                            MASKALPHA_BLEND, 0);
    } else if (rec->mask && rec->mask_bytes_per_row > 0 && bpp == 4) {
        raw_blit_masked(source, int32_t(sx), int32_t(sy), dest, int32_t(x), int32_t(y), int32_t(w), int32_t(h), srow,
                        drow, rec->mask, rec->mask_bytes_per_row, 4);
    } else if (!rec->alpha && !rec->mask) {
        for (int64_t row = 0; row < h; ++row)
            std::memmove(static_cast<uint8_t*>(dest) + (y + row) * rec->dest_bytes_per_row + x * bpp,
                         static_cast<const uint8_t*>(source) + (sy + row) * rec->source_bytes_per_row + sx * bpp,
                         static_cast<size_t>(w * bpp));
    }
}

int gfx_raw_scale(void* source, void* dest, void* record, uint32_t flags) {
    const auto* r = static_cast<const PluginScaleRecord*>(record);
    if (!source || !dest || !r) return 0;
    if (r->pixel_format != PIXFMT_PLANE8 && !known_format(r->pixel_format)) return 0;
    if (r->x < 0 || r->y < 0 || r->width < 1 || r->height < 1 || r->new_width < 1 || r->new_height < 1) return 0;
    if (r->target_x < 0 || r->target_y < 0) return 0;
    // Row lengths are in pixels here, unlike the bytes of the blit record. Both areas must fit in
    // their rows; the number of rows can't be checked, because the record has no buffer heights.
    if (int64_t{r->x} + r->width > r->source_row_length ||
        int64_t{r->target_x} + r->new_width > r->target_row_length)
        return 0;
    return raw_image_scale(source, r->x, r->y, r->width, r->height, dest, r->target_x, r->target_y, r->new_width,
                           r->new_height, r->source_row_length, r->target_row_length, r->pixel_format,
                           (flags & 1) ? 1 : 0) != nullptr;
}

// ---- saving and quantizing -------------------------------------------------------------

int save_palette_image(const char* name, const uint8_t* indices, int width, int height, int format,
                       const uint32_t* palette, int32_t depth, int32_t pen, int32_t quality, const PluginTagItem* tags) {
    // Indices are saved only in a format that takes a palette, with a depth of 1 to 8 bits.
    if (!image_format_supports_palette(format) || depth < 1 || depth > 8) return 0;
    // image_save_by_type takes indices as a palette bitmap, so the plugin's bytes go into a
    // temporary one. The input is packed at width bytes per row while the bitmap's rows may be
    // longer, hence the copy row by row.
    Bitmap* image = bitmap_new_palette(width, height, 1);
    if (!image) return 0;
    uint8_t* rows = nullptr;
    int32_t row_bytes = 0;
    void* lock = bitmap_lock_pixels(image, &rows, &row_bytes, 1);
    if (!lock) {
        plane_free(image);
        return 0;
    }
    for (int y = 0; y < height; ++y)
        std::memcpy(rows + int64_t{y} * row_bytes, indices + int64_t{y} * width, static_cast<size_t>(width));
    // The lock ends before the image is saved, and the bitmap is freed after the save whatever its
    // result.
    bitmap_unlock_pixels(lock);
    const int e = image_save_by_type(format, nullptr, width, height, name, tag_pointer<const char>(tags, 5),
                                     tag_pointer<UserTagList>(tags, 6), pen, image, palette, depth, 0, quality);
    plane_free(image);
    return e == 0;
}

int gfx_save_image(const char* name, void* pixels, int width, int height, int format, void*, PluginTagItem* tags) {
    if (!name || !pixels || width < 1 || height < 1) return 0;
    // Without tags the quality is 90 and the depth 32; the transparent pen defaults to -1, none.
    const auto quality = static_cast<int32_t>(tag_value(tags, 1, 90));
    const auto depth = static_cast<int32_t>(tag_value(tags, 2, 32));
    const auto pen = static_cast<int32_t>(tag_value(tags, 4, -1));
    // A palette changes how the buffer is read: one index byte per pixel with it, one 32-bit value
    // per pixel without.
    if (const auto* palette = tag_pointer<const uint32_t>(tags, 3))
        return save_palette_image(name, static_cast<const uint8_t*>(pixels), width, height, format, palette, depth,
                                  pen, quality, tags);
    if (!image_format_supports_truecolor(format)) return 0;
    return image_save_by_type(format, static_cast<const uint32_t*>(pixels), width, height, name,
                              tag_pointer<const char>(tags, 5), tag_pointer<UserTagList>(tags, 6), pen, nullptr,
                              nullptr, depth, depth == 32 ? 1 : 0, quality) == 0;
}

int gfx_quantize(const uint32_t* pixels, uint8_t* out, void* record, uint32_t flags, PluginTagItem*) {
    auto* r = static_cast<PluginQuantizeRecord*>(record);
    if (!pixels || !out || !r || r->width < 1 || r->height < 1) return 0;
    // A row length of 0 means that the rows follow each other without a gap; one shorter than the
    // width is refused.
    const int32_t row = r->row_length ? r->row_length : r->width;
    if (row < r->width) return 0;
    std::vector<uint32_t> packed;
    const uint32_t* source = pixels;
    // The quantizer is given no row length, so rows with a gap are packed first. With a width of
    // 100 and a row length of 128, the last 28 values of each row are dropped.
    if (row != r->width) {
        try {
            packed.resize(static_cast<size_t>(r->width) * static_cast<size_t>(r->height));
        } catch (...) {
            return 0;
        }
        for (int32_t y = 0; y < r->height; ++y)
            std::memcpy(&packed[size_t(y) * r->width], pixels + int64_t{y} * row, size_t(r->width) * 4);
        source = packed.data();
    }
    // The wish is moved into the allowed range and not refused: 2 becomes 8 and 1000 becomes 256.
    // The quantizer gets the address of this copy, and the record takes its final value only on
    // success.
    int32_t colours = std::clamp(r->colours, 8, 256);
    Bitmap* indices = nullptr;
    uint32_t* palette = nullptr;
    int32_t transparent = -1;
    if (image_quantize(nullptr, nullptr, nullptr, -1, source, 32, r->width, r->height, &colours, (flags & 1) ? 1 : 0,
                       0, nullptr, -1, nullptr, nullptr, 0, 0, &indices, &palette, &transparent, 0))
        return 0;
    uint8_t* rows = nullptr;
    int32_t row_bytes = 0;
    void* lock = indices ? bitmap_lock_pixels(indices, &rows, &row_bytes, 0) : nullptr;
    // The output is packed at width bytes per row, whatever row size the index bitmap has. The
    // record is changed only in this branch, so a failed lock leaves it as it was.
    if (lock) {
        for (int32_t y = 0; y < r->height; ++y)
            std::memcpy(out + int64_t{y} * r->width, rows + int64_t{y} * row_bytes, size_t(r->width));
        bitmap_unlock_pixels(lock);
        if ((flags & 2) && palette) std::memcpy(r->palette, palette, sizeof r->palette);
        r->colours = colours;
    }
    // The index bitmap and the palette belong to this function after the quantizer succeeded, so
    // both are freed whether or not the lock worked.
    plane_free(indices);
    sys_free(palette);
    return lock ? 1 : 0;
}

int gfx_resolve_xy(int axis, int coordinate, int size1, int size2, double* value) {
    // value carries the anchor in; it is only read, the result is the return value, and null means
    // an anchor of 0. A non-zero axis resolves x, 0 resolves y.
    const double anchor = value ? *value : 0.0;
    return axis ? gfx_resolve_x(coordinate, size1, size2, anchor) : gfx_resolve_y(coordinate, size1, size2, anchor);
}

// ---- the table -------------------------------------------------------------------------

// Runs a slot body; anything thrown below ends as the slot's failure value.
template <auto Fn, typename R, typename... A>
R guarded(A... args) noexcept {
    // Slots are called from plugins, which no C++ exception may enter. As the function is
    // noexcept, one that got past this block would end the program.
    try {
        return Fn(args...);
    } catch (...) {
        // The failure value is the zero of the return type: 0 for numbers, null for pointers. A
        // void slot just returns.
        if constexpr (!std::is_void_v<R>) return R{};
    }
}
template <auto Fn>
struct Guard;
// Takes the parameter and return types from the function itself, so call has exactly the slot's
// signature and a mismatch with the table fails to compile.
template <typename R, typename... A, R (*Fn)(A...)>
struct Guard<Fn> {
    static R call(A... args) noexcept { return guarded<Fn, R, A...>(args...); }
};

}  // namespace

void plugin_gfx_install_services() {
    // Static because plugin_api_set_gfx gets its address, so the table must outlive this call.
    static GfxApi table;
    // Starts from the current table, so slots not assigned below keep their functions. The plugin
    // table and its gfx pointer must therefore exist before this runs.
    table = *plugin_api_table()->gfx;
    table.api_load_image = Guard<gfx_load_image>::call;
    table.api_load_image_source = Guard<gfx_load_image_source>::call;
    table.api_image_pixels = Guard<gfx_image_pixels>::call;
    table.api_image_release = Guard<gfx_image_release>::call;
    table.api_lock_brush = Guard<gfx_lock_brush>::call;
    table.api_unlock_brush = Guard<gfx_unlock_brush>::call;
    table.api_brush_to_argb = Guard<gfx_brush_to_argb>::call;
    table.api_lock_bitmap = Guard<gfx_lock_bitmap>::call;
    table.api_unlock_bitmap = Guard<gfx_unlock_bitmap>::call;
    table.api_raw_blit = Guard<gfx_raw_blit>::call;
    table.api_raw_fill = Guard<gfx_raw_fill>::call;
    table.api_raw_plot = Guard<gfx_raw_plot>::call;
    table.api_raw_line = Guard<gfx_raw_line>::call;
    table.api_bitmap_to_argb = Guard<gfx_bitmap_to_argb>::call;
    table.api_bitmap_dimension = Guard<gfx_bitmap_dimension>::call;
    table.api_color_to_pixel = Guard<slot_color_to_pixel>::call;
    table.api_pixel_to_color = Guard<slot_pixel_to_color>::call;
    table.api_free_brush = Guard<gfx_free_brush>::call;
    table.api_find_brush_by_bitmap = Guard<gfx_find_brush_by_bitmap>::call;
    table.api_raw_polygon = Guard<gfx_raw_polygon>::call;
    table.api_raw_scale = Guard<gfx_raw_scale>::call;
    table.api_save_image = Guard<gfx_save_image>::call;
    table.api_quantize = Guard<gfx_quantize>::call;
    table.api_resolve_xy = Guard<gfx_resolve_xy>::call;
    // Comes last, so that the table is complete when it is put in place.
    plugin_api_set_gfx(&table);
}
