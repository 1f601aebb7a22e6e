// Bitmap handles, software pixel stores and the lock protocol. See graphics/bitmap.h for
// the contract; the adapter calls are in graphics/bitmap_adapter.cpp.
#include "graphics/bitmap.h"

#include <cstring>
#include <initializer_list>
#include <limits>

#include "base/error_codes.h"
#include "base/limits.h"
#include "core/memory.h"
#include "core/tag_item.h"
#include "graphics/bitmap_adapter.h"
#include "graphics/gfx_output.h"
#include "graphics/adapter_video.h"
#include "graphics/px_kernels.h"
#include "plugins/plugin_adapter.h"

PixelFormat g_screen_pixel_format = PIXFMT_NONE;

namespace {

constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();
// Mask rows are kept to 16 bits of byte count.
constexpr int64_t kMaskRowMax = 0xFFFE;

// Row length of RGB stores and 8-bit planes: the width rounded up to 4.
int64_t round4(int64_t n) { return (n + 3) & ~int64_t{3}; }

// The byte count of a buffer of `rows` rows of `row_bytes` for a width x height picture,
// or 0 when it would not fit (more than GX_BITMAP_MAX_PIXELS pixels, a row past 32 bits).
// Sizes are never cut short.
size_t buffer_bytes(int64_t width, int64_t height, int64_t row_bytes, int64_t rows)
{
    if (width <= 0 || height <= 0 || width * height > GX_BITMAP_MAX_PIXELS) return 0;
    if (row_bytes <= 0 || row_bytes > kInt32Max || rows <= 0 || rows > kInt32Max) return 0;
    return static_cast<size_t>(row_bytes) * static_cast<size_t>(rows);
}

// The kind of a store of either form (both begin with it).
int32_t store_kind(const void* store) { return static_cast<const BitmapStore*>(store)->kind; }

Bitmap* new_handle(int32_t kind, int32_t width, int32_t height)
{
    auto* b = static_cast<Bitmap*>(sys_alloc(sizeof(Bitmap), 1));
    if (!b) return nullptr;
    b->kind = kind;
    b->width = width;
    b->height = height;
    return b;
}

// The handle's software RGB store, null when the store is anything else (borrowed
// memory, an adapter bitmap or video bitmap).
const BitmapStore* software_rgb_store(const Bitmap* b)
{
    if (!b || b->kind != BITMAP_RGB || b->borrowed || b->video || adapter_owns_bitmaps()) return nullptr;
    return static_cast<const BitmapStore*>(b->store);
}

// Clears an untouched store and writes its pending fill before its pixels are first
// handed out: the buffer is allocated uncleared, so a picture nobody looks at costs
// neither the clearing nor the memory it would bring in.
void settle(const BitmapStore* s)
{
    if (!s || !s->untouched) return;
    s->untouched = 0;
    const size_t row = size_t(s->bytes_per_row);
    if (s->pending_pixel == 0 || s->bytes_per_pixel != 4) {
        // every row with its padding, and the spare row
        std::memset(s->pixels, 0, row * (size_t(s->height) + 1));
        return;
    }
    // The fill covers the pixels; only each row's padding and the spare row are cleared.
    px_fill_rect32(reinterpret_cast<uint32_t*>(s->pixels), s->bytes_per_row / 4, 0, 0, s->width, s->height,
                   s->pending_pixel);
    const size_t used = size_t(s->width) * 4;
    if (row > used)
        for (int32_t y = 0; y < s->height; y++) std::memset(s->pixels + size_t(y) * row + used, 0, row - used);
    std::memset(s->pixels + row * size_t(s->height), 0, row);
}

// The handle's untouched software RGB store of 32-bit pixels, else null.
const BitmapStore* untouched_store(const Bitmap* b)
{
    const BitmapStore* s = software_rgb_store(b);
    return s && s->untouched && s->bytes_per_pixel == 4 ? s : nullptr;
}

// A plane store of the given kind with rows of `row` bytes; null when the buffer's size
// does not fit or an allocation fails.
PlaneStore* plane_store_make(int32_t kind, int32_t width, int32_t height, int64_t row, int clear)
{
    size_t bytes = buffer_bytes(width, height, row, height);
    if (!bytes) return nullptr;
    auto* s = static_cast<PlaneStore*>(sys_alloc(sizeof(PlaneStore), 1));
    if (!s) return nullptr;
    s->pixels = static_cast<uint8_t*>(sys_alloc(bytes, clear ? 1 : 0));
    if (!s->pixels) {
        sys_free(s);
        return nullptr;
    }
    s->kind = kind;
    s->width = width;
    s->height = height;
    s->bytes_per_row = static_cast<int32_t>(row);
    return s;
}

// An 8-bit plane store of the given kind.
PlaneStore* plane8_store(int32_t kind, int32_t width, int32_t height, int clear)
{
    if (width <= 0 || height <= 0) return nullptr;
    return plane_store_make(kind, width, height, round4(width), clear);
}

// A plane store over caller memory.
PlaneStore* borrowed_plane_store(int32_t kind, int32_t width, int32_t height, void* memory, int32_t bytes_per_row)
{
    if (bytes_per_row <= 0) return nullptr;
    auto* s = static_cast<PlaneStore*>(sys_alloc(sizeof(PlaneStore), 1));
    if (!s) return nullptr;
    s->kind = kind;
    s->width = width;
    s->height = height;
    s->pixels = static_cast<uint8_t*>(memory);
    s->bytes_per_row = bytes_per_row;
    s->borrowed = 1;
    return s;
}

// Wraps a store (software or adapter) in a new plane handle; frees the store when the
// handle cannot be made.
Bitmap* plane_handle(int32_t kind, int32_t width, int32_t height, void* store, bool adapter_store)
{
    if (!store) return nullptr;
    Bitmap* b = new_handle(kind, width, height);
    if (b) {
        b->store = store;
        return b;
    }
    if (adapter_store) {
        adapter_call_free_bitmap(store);
    } else {
        auto* s = static_cast<PlaneStore*>(store);
        if (!s->borrowed) sys_free(s->pixels);
        sys_free(s);
    }
    return nullptr;
}

// Builds the AllocBitMap tag list for a plane: friend, memory and its bytes per row.
void plane_tags(TagItem tags[4], void* friend_store, void* memory, int32_t bytes_per_row)
{
    int n = 0;
    if (friend_store)
        tags[n++] = TagItem{ALLOCTAG_FRIEND, static_cast<int64_t>(reinterpret_cast<intptr_t>(friend_store))};
    if (memory) {
        tags[n++] = TagItem{ALLOCTAG_MEMORY, static_cast<int64_t>(reinterpret_cast<intptr_t>(memory))};
        tags[n++] = TagItem{ALLOCTAG_BYTES_PER_ROW, bytes_per_row};
    }
    tags[n] = TagItem{0, 0};
}

}  // namespace

// ---- Creation and freeing ------------------------------------------------------------

Bitmap* bitmap_new(int32_t width, int32_t height, uint32_t flags, void* extra)
{
    if (flags & BITMAP_BORROWED) {
        Bitmap* b = new_handle(BITMAP_RGB, width, height);
        if (!b) return nullptr;
        b->store = extra;
        b->borrowed = 1;
        return b;
    }
    if (width <= 0 || height <= 0) return nullptr;
    Bitmap* b = new_handle(BITMAP_RGB, width, height);
    if (!b) return nullptr;
    if ((flags & BITMAP_VIDEO) && adapter_has_video_bitmaps()) {
        int begun = 0;
        b->store = adapter_bitmap_new(width, height, flags, &begun, extra);
        b->video = 1;
        b->begun = begun ? 1 : 0;
    } else if (adapter_owns_bitmaps()) {
        // Also for a video request the adapter cannot serve: with an adapter that owns
        // all bitmaps every lock goes to it, so a software store would be handed to it.
        b->store = adapter_alloc_bitmap(0, width, height, 0, nullptr);
    } else {
        b->store = bitmap_store_alloc(width, height, flags, &b->begun, &b->video, extra);
    }
    if (!b->store) {
        sys_free(b);
        return nullptr;
    }
    return b;
}

Bitmap* bitmap_new_palette(int32_t width, int32_t height, int clear)
{
    if (width <= 0 || height <= 0) return nullptr;
    if (adapter_owns_bitmaps()) {
        int type = (adapter_flags() & ADAPTER_PALETTE_BITMAPS) ? 3 : 1;
        return plane_handle(BITMAP_PALETTE, width, height,
                            adapter_alloc_bitmap(type, width, height, clear != 0, nullptr), true);
    }
    return plane_handle(BITMAP_PALETTE, width, height, palette_store_new(width, height, clear), false);
}

Bitmap* plane_new(int32_t width, int32_t height, int clear, void* memory, int32_t bytes_per_row)
{
    if (width <= 0 || height <= 0) return nullptr;
    if (adapter_owns_bitmaps()) {
        TagItem tags[4];
        plane_tags(tags, nullptr, memory, bytes_per_row);
        return plane_handle(BITMAP_ALPHA, width, height, adapter_alloc_bitmap(1, width, height, clear != 0, tags),
                            true);
    }
    void* store = memory ? borrowed_plane_store(BITMAP_ALPHA, width, height, memory, bytes_per_row)
                         : plane_store_new8(width, height, clear);
    return plane_handle(BITMAP_ALPHA, width, height, store, false);
}

Bitmap* new_plane_for_bitmap(Bitmap* friend_bitmap, int32_t width, int32_t height, int clear, void* memory,
                             int32_t bytes_per_row)
{
    if (width <= 0 || height <= 0) return nullptr;
    if (adapter_owns_bitmaps()) {
        TagItem tags[4];
        plane_tags(tags, friend_bitmap ? friend_bitmap->store : nullptr, memory, bytes_per_row);
        return plane_handle(BITMAP_MASK, width, height, adapter_alloc_bitmap(2, width, height, clear != 0, tags), true);
    }
    void* store = memory ? borrowed_plane_store(BITMAP_MASK, 0, 0, memory, bytes_per_row)
                         : plane_store_new(friend_bitmap, width, height, clear);
    return plane_handle(BITMAP_MASK, width, height, store, false);
}

int bitmap_new_rgb_or_palette(int32_t width, int32_t height, int palette, Bitmap** rgb, Bitmap** palette_bitmap)
{
    *rgb = nullptr;
    *palette_bitmap = nullptr;
    if (palette) {
        *palette_bitmap = bitmap_new_palette(width, height, 0);
        return *palette_bitmap ? 0 : ERR_ALLOCCHUNKY;
    }
    *rgb = bitmap_new(width, height, 0, nullptr);
    return *rgb ? 0 : ERR_BITMAP;
}

void bitmap_free(Bitmap* bitmap)
{
    if (!bitmap) return;
    if (bitmap->kind != BITMAP_RGB) {
        plane_free(bitmap);
        return;
    }
    if (bitmap->borrowed) {
        // The memory is the caller's.
    } else if (bitmap->video) {
        // A video bitmap's store is the adapter's; it is never given to sys_free, even
        // when the adapter no longer has video bitmaps.
        if (adapter_has_video_bitmaps()) adapter_call_free_video_bitmap(bitmap->store);
    } else if (adapter_owns_bitmaps()) {
        adapter_call_free_bitmap(bitmap->store);
    } else {
        bitmap_store_free(static_cast<BitmapStore*>(bitmap->store));
    }
    sys_free(bitmap);
}

void plane_free(Bitmap* plane)
{
    if (!plane) return;
    if (plane->kind == BITMAP_RGB) {
        bitmap_free(plane);
        return;
    }
    if (adapter_owns_bitmaps()) {
        adapter_call_free_bitmap(plane->store);
    } else if (auto* s = static_cast<PlaneStore*>(plane->store)) {
        if (!s->borrowed) sys_free(s->pixels);
        sys_free(s);
    }
    sys_free(plane);
}

void bitmap_free_set(Bitmap** bitmap, Bitmap** plane1, Bitmap** plane2, Bitmap** plane3, void** buffer)
{
    if (bitmap && *bitmap) {
        bitmap_free(*bitmap);
        *bitmap = nullptr;
    }
    for (Bitmap** p : {plane1, plane2, plane3}) {
        if (p && *p) {
            plane_free(*p);
            *p = nullptr;
        }
    }
    if (buffer && *buffer) {
        sys_free(*buffer);
        *buffer = nullptr;
    }
}

BitmapStore* bitmap_store_alloc(int32_t width, int32_t height, uint32_t flags, int32_t* begun, int32_t* video,
                                void* /*extra*/)
{
    if (begun) *begun = (flags & BITMAP_BEGUN) ? 1 : 0;
    if (video) *video = 0;
    if (width <= 0 || height <= 0) return nullptr;
    PixelFormat format = g_screen_pixel_format != PIXFMT_NONE ? g_screen_pixel_format : PIXFMT_ARGB32;
    int32_t bpp = gfx_format_bytes(format);
    if (bpp < 2) return nullptr;  // not an RGB format
    int64_t row_bytes = round4(width) * bpp;
    size_t bytes = buffer_bytes(width, height, row_bytes, int64_t{height} + 1);
    if (!bytes) return nullptr;
    auto* s = static_cast<BitmapStore*>(sys_alloc(sizeof(BitmapStore), 1));
    if (!s) return nullptr;
    s->pixels = static_cast<uint8_t*>(sys_alloc(bytes, 0));  // cleared when first handed out
    if (!s->pixels) {
        sys_free(s);
        return nullptr;
    }
    s->untouched = 1;
    s->kind = BITMAP_RGB;
    s->width = width;
    s->height = height;
    s->bytes_per_row = static_cast<int32_t>(row_bytes);
    s->bytes_per_pixel = bpp;
    s->pixel_format = format;
    return s;
}

void* bitmap_pixels_alloc_bytes(int32_t width, int32_t height, int32_t bytes_per_pixel, int zero)
{
    if (width <= 0 || height <= 0 || bytes_per_pixel <= 0) return nullptr;
    const size_t bytes = buffer_bytes(width, height, round4(width) * bytes_per_pixel, int64_t{height} + 1);
    return bytes ? sys_alloc(bytes, zero) : nullptr;
}

uint32_t* bitmap_pixels_alloc(int32_t width, int32_t height, int zero)
{
    return static_cast<uint32_t*>(bitmap_pixels_alloc_bytes(width, height, 4, zero));
}

Bitmap* bitmap_adopt_argb(uint32_t* pixels, int32_t width, int32_t height)
{
    if (!pixels || width <= 0 || height <= 0 || adapter_owns_bitmaps()) return nullptr;
    if (g_screen_pixel_format != PIXFMT_NONE && g_screen_pixel_format != PIXFMT_ARGB32) return nullptr;
    Bitmap* b = new_handle(BITMAP_RGB, width, height);
    auto* s = static_cast<BitmapStore*>(sys_alloc(sizeof(BitmapStore), 1));
    if (!b || !s) {
        sys_free(b);
        sys_free(s);
        return nullptr;
    }
    // Rows spread from the bottom up: each goes to an offset at or after its own.
    const int64_t row = round4(width);
    if (row != width)
        for (int64_t y = height - 1; y > 0; --y)
            std::memmove(pixels + y * row, pixels + y * width, size_t(width) * 4);
    s->kind = BITMAP_RGB;
    s->width = width;
    s->height = height;
    s->pixels = reinterpret_cast<uint8_t*>(pixels);
    s->bytes_per_row = static_cast<int32_t>(row * 4);
    s->bytes_per_pixel = 4;
    s->pixel_format = PIXFMT_ARGB32;
    b->store = s;
    return b;
}

void bitmap_store_free(BitmapStore* store)
{
    if (!store) return;
    sys_free(store->pixels);
    sys_free(store);
}

PlaneStore* plane_store_new8(int32_t width, int32_t height, int clear)
{
    return plane8_store(BITMAP_ALPHA, width, height, clear);
}

PlaneStore* palette_store_new(int32_t width, int32_t height, int clear)
{
    return plane8_store(BITMAP_PALETTE, width, height, clear);
}

PlaneStore* plane_store_new(Bitmap* friend_bitmap, int32_t width, int32_t height, int clear)
{
    if (width <= 0 || height <= 0) return nullptr;
    // The mask follows the friend's row length so that mask and picture rows line up;
    // it is never shorter than the mask's own width.
    int64_t row_pixels = friend_bitmap ? bitmap_get_attr(friend_bitmap, BMATTR_ROW_PIXELS) : width;
    if (row_pixels < width) row_pixels = width;
    int64_t row = ((row_pixels + 15) >> 3) & ~int64_t{1};
    // Rows are 16-bit byte counts: a mask too wide for one is refused, not cut short.
    if (row > kMaskRowMax) return nullptr;
    return plane_store_make(BITMAP_MASK, width, height, row, clear);
}

// ---- Access ------------------------------------------------------------------------------

int64_t bitmap_lock(void* target, uint32_t flags, BitmapLock* lock)
{
    lock->handle = 0;
    lock->software_plane = 0;
    lock->borrowed = 0;
    if (!target) return 0;
    const bool is_store = (flags & LOCK_STORE) != 0;
    const Bitmap* b = is_store ? nullptr : static_cast<const Bitmap*>(target);
    void* store = is_store ? target : b->store;
    // 1. Borrowed memory taken as 32-bit pixels. Without memory there is nothing to lock.
    if (b && b->borrowed) {
        lock->borrowed = 1;
        if (!b->store) return 0;
        lock->pixels = static_cast<uint8_t*>(b->store);
        lock->bytes_per_pixel = 4;
        lock->row_length = b->width;
        lock->width = b->width;
        lock->height = b->height;
        lock->pixel_format = PIXFMT_ARGB32;
        lock->handle = 1;
        return 1;
    }
    if (!store) return 0;
    // 2. The adapter's bitmaps.
    if (adapter_owns_bitmaps()) {
        BitmapLockInfo info{};
        void* result = adapter_call_lock_bitmap(store, (flags & LOCK_READ_ONLY) ? 1 : 0, &info);
        if (!result) return 0;
        lock->pixels = static_cast<uint8_t*>(info.pixels);
        lock->row_length = info.row_length;
        lock->pixel_format = info.pixel_format;
        lock->bytes_per_pixel = info.bytes_per_pixel;
        lock->width = info.width;
        lock->height = info.height;
        lock->handle = static_cast<int64_t>(reinterpret_cast<intptr_t>(result));
        return lock->handle;
    }
    // A video bitmap's store belongs to the adapter and cannot be read here.
    if (b && b->video) return 0;
    const int32_t kind = store_kind(store);
    // 3. A software RGB store.
    if (kind == BITMAP_RGB) return bitmap_store_describe(static_cast<const BitmapStore*>(store), lock);
    if (kind != BITMAP_ALPHA && kind != BITMAP_MASK && kind != BITMAP_PALETTE) return 0;  // 6.
    const auto* s = static_cast<const PlaneStore*>(store);
    lock->pixels = s->pixels;
    lock->row_length = s->bytes_per_row;
    if (is_store) {
        // 4. A plane store: the full description.
        lock->bytes_per_pixel = 1;
        lock->width = s->width;
        lock->height = s->height;
        lock->pixel_format = kind == BITMAP_MASK ? PIXFMT_MASK1 : PIXFMT_PLANE8;
    }
    // 5. A plane handle: pixels and row length only.
    lock->software_plane = 1;
    lock->handle = 1;
    return 1;
}

int bitmap_store_describe(const BitmapStore* store, BitmapLock* lock)
{
    if (!store) return 0;
    settle(store);
    lock->handle = 1;
    lock->pixels = store->pixels;
    lock->width = store->width;
    lock->height = store->height;
    lock->bytes_per_pixel = store->bytes_per_pixel;
    lock->row_length = store->bytes_per_pixel > 0 ? store->bytes_per_row / store->bytes_per_pixel : 0;
    lock->pixel_format = store->pixel_format;
    return 1;
}

void bitmap_unlock(BitmapLock* lock)
{
    if (!lock || lock->handle == 0 || lock->borrowed) return;
    if (adapter_owns_bitmaps())
        adapter_call_unlock_bitmap(reinterpret_cast<void*>(static_cast<intptr_t>(lock->handle)));
}

void* bitmap_lock_pixels(Bitmap* plane, uint8_t** pixels, int32_t* bytes_per_row, int for_write)
{
    if (!plane) return nullptr;
    if (adapter_owns_bitmaps()) {
        BitmapLockInfo info{};
        void* result = adapter_call_lock_bitmap(plane->store, for_write == 0 ? 1 : 0, &info);
        if (!result) return nullptr;
        if (pixels) *pixels = static_cast<uint8_t*>(info.pixels);
        if (bytes_per_row) *bytes_per_row = info.row_length;
        return result;
    }
    if (plane->kind != BITMAP_ALPHA && plane->kind != BITMAP_MASK && plane->kind != BITMAP_PALETTE) return nullptr;
    const auto* s = static_cast<const PlaneStore*>(plane->store);
    if (!s) return nullptr;
    if (pixels) *pixels = s->pixels;
    if (bytes_per_row) *bytes_per_row = s->bytes_per_row;
    return plane;
}

void bitmap_unlock_pixels(void* result)
{
    if (result && adapter_owns_bitmaps()) adapter_call_unlock_bitmap(result);
}

int bitmap_lock_plane(Bitmap* plane_a, Bitmap* plane_b, uint8_t** pixels_a, int32_t* row_a, uint8_t** pixels_b,
                      int32_t* row_b, int for_write, void** result)
{
    if (pixels_a) *pixels_a = nullptr;
    if (row_a) *row_a = 0;
    if (pixels_b) *pixels_b = nullptr;
    if (row_b) *row_b = 0;
    if (result) *result = nullptr;
    void* r = nullptr;
    if (plane_a) {
        r = bitmap_lock_pixels(plane_a, pixels_a, row_a, for_write);
    } else if (plane_b) {
        r = bitmap_lock_pixels(plane_b, pixels_b, row_b, for_write);
    } else {
        return 1;
    }
    if (!r) return 0;
    if (result) *result = r;
    return 1;
}

void video_bitmap_begin_draw(Bitmap* bitmap)
{
    if (!bitmap || !bitmap->video || bitmap->begun) return;
    if (adapter_has_video_bitmaps()) adapter_call_video_bitmap_method(bitmap->store, 1, 1);
    bitmap->begun = 1;
}

void bitmap_set_store(Bitmap* bitmap, void* memory)
{
    if (bitmap && bitmap->borrowed) bitmap->store = memory;
}

int bitmap_is_palette(const Bitmap* bitmap) { return bitmap && bitmap->kind == BITMAP_PALETTE ? 1 : 0; }

int32_t bitmap_get_dimension(void* store, int which)
{
    if (!store) return 0;
    if (adapter_owns_bitmaps()) return static_cast<int32_t>(adapter_call_get_bitmap_attr(store, which));
    const auto* s = static_cast<const BitmapStore*>(store);
    return which == 0 ? s->width : which == 1 ? s->height : 0;
}

void* adapter_alloc_bitmap(int type, int32_t width, int32_t height, int clear, TagItem* tags)
{
    return adapter_call_alloc_bitmap(type, width, height, clear, tags);
}

uint32_t adapter_query_caps(uint32_t requested)
{
    return adapter_has_video_bitmaps() ? adapter_caps_mask(requested) : 0;
}

int32_t screen_depth() { return g_screen_pixel_format == PIXFMT_NONE ? 32 : gfx_format_bits(g_screen_pixel_format); }

int64_t bitmap_get_attr(void* object, int attribute)
{
    switch (attribute) {
    case BMATTR_WIDTH:
    case BMATTR_ROW_PIXELS:
    case BMATTR_HEIGHT:
    case BMATTR_VIDEO:
    case BMATTR_BEGUN:
    case BMATTR_STORE:
    case BMATTR_FORMAT:
    case BMATTR_LOST_VIDEO:
    case BMATTR_PIXELS: break;
    default: return gfx_display_query(object, attribute);
    }
    const auto* b = static_cast<const Bitmap*>(object);
    if (!b) return 0;
    const bool adapter = !b->borrowed && adapter_owns_bitmaps();
    const BitmapStore* rgb = software_rgb_store(b);
    const PlaneStore* plane = b->kind != BITMAP_RGB && !adapter ? static_cast<const PlaneStore*>(b->store) : nullptr;
    switch (attribute) {
    case BMATTR_WIDTH: return b->width;
    case BMATTR_HEIGHT: return b->height;
    case BMATTR_VIDEO: return b->video;
    case BMATTR_BEGUN: return b->begun;
    case BMATTR_STORE: return static_cast<int64_t>(reinterpret_cast<intptr_t>(b->store));
    case BMATTR_LOST_VIDEO: return b->video && !adapter_has_video_bitmaps() ? 1 : 0;
    case BMATTR_ROW_PIXELS:
        if (b->borrowed || b->video) return b->width;
        if (adapter) {
            int32_t bpp = gfx_format_bytes(adapter_pixel_format());
            return bpp > 0 ? adapter_call_get_bitmap_attr(b->store, 2) / bpp : 0;
        }
        if (rgb) return rgb->bytes_per_pixel > 0 ? rgb->bytes_per_row / rgb->bytes_per_pixel : 0;
        return plane ? plane->bytes_per_row : 0;
    case BMATTR_FORMAT:
        if (b->borrowed) return PIXFMT_ARGB32;
        if (adapter || b->video) return adapter_pixel_format();
        if (rgb) return rgb->pixel_format;
        return b->kind == BITMAP_MASK ? PIXFMT_MASK1 : PIXFMT_PLANE8;
    case BMATTR_PIXELS:
        settle(rgb);
        if (rgb) return static_cast<int64_t>(reinterpret_cast<intptr_t>(rgb->pixels));
        return plane ? static_cast<int64_t>(reinterpret_cast<intptr_t>(plane->pixels)) : 0;
    default: return 0;
    }
}

int bitmap_defer_fill(Bitmap* bitmap, uint32_t colour)
{
    const BitmapStore* s = untouched_store(bitmap);
    if (!s) return 0;
    s->pending_pixel = gfx_color_to_pixel(colour, s->pixel_format, 0);
    return 1;
}

int bitmap_defer_copy(const Bitmap* source, Bitmap* dest, int covers_dest)
{
    const BitmapStore* from = untouched_store(source);
    const BitmapStore* to = untouched_store(dest);
    if (!from || !to || from->pixel_format != to->pixel_format) return 0;
    if (!covers_dest && from->pending_pixel != to->pending_pixel) return 0;
    to->pending_pixel = from->pending_pixel;
    return 1;
}
