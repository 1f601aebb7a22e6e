// Bitmap handles and pixel stores: every picture the system holds in memory (back
// buffers, background pictures, brushes, anim frames, masks, alpha channels, palette
// images) is a Bitmap handle over a backing store. The store is a software store made
// here, a bitmap of the active display adapter, or (borrowed handles) caller memory.
// Other modules create, lock and free bitmaps only through these functions and never
// read a store directly; every pixel access lies between bitmap_lock and bitmap_unlock.
//
// The active display adapter (g_active_display_adapter) changes what happens inside
// through three bits of its flag word:
//   0x20   owns all bitmaps: every bitmap and plane is the adapter's (AllocBitMap /
//          FreeBitMap) and every pixel access is bracketed by LockBitMap / UnLockBitMap;
//   0x10   video bitmaps: bitmaps asked for with BITMAP_VIDEO are the adapter's video
//          bitmaps, and the first drawing into one is announced (DoVideoBitMapMethod);
//   0x4000 the adapter has palette bitmaps of its own; without it a palette bitmap is
//          asked for as an 8-bit plane.
//
// Sizes: every byte count is computed in 64 bits and checked; a picture whose buffer
// would not fit gives null, never a short buffer. Creation leaves nothing allocated
// when it fails; callers report null as ERR_BITMAP / ERR_ALLOCMASK / ERR_ALLOCALPHA /
// ERR_ALLOCCHUNKY, a failed lock as ERR_LOCKBMAP or by skipping the drawing.
//
// Threads: script thread only; nothing here takes a lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "graphics/pixel_format.h"

struct TagItem;

// Bitmap kinds.
constexpr int32_t BITMAP_RGB = 0;
constexpr int32_t BITMAP_ALPHA = 1;    // 8-bit alpha plane
constexpr int32_t BITMAP_MASK = 2;     // 1-bit mask plane, a set bit is visible
constexpr int32_t BITMAP_PALETTE = 3;  // 8-bit palette image

// bitmap_new flags. Bits 0x02, 0x04 and 0x10 are passed on to the adapter's video bitmaps.
constexpr uint32_t BITMAP_BEGUN = 0x01;     // created with drawing already announced
constexpr uint32_t BITMAP_VIDEO = 0x08;     // an adapter video bitmap when the adapter has them
constexpr uint32_t BITMAP_BORROWED = 0x20;  // `extra` is caller memory used as the store

// bitmap_lock flags.
constexpr uint32_t LOCK_READ_ONLY = 0x01;
constexpr uint32_t LOCK_STORE = 0x02;  // the target is a store, not a handle

// Bits of the active display adapter's flag word read here.
constexpr uint32_t ADAPTER_VIDEO_BITMAPS = 0x10;
constexpr uint32_t ADAPTER_OWNS_BITMAPS = 0x20;
constexpr uint32_t ADAPTER_INVERTED_ALPHA = 0x80;
constexpr uint32_t ADAPTER_PALETTE_BITMAPS = 0x4000;

// Tags of the list given to the adapter's AllocBitMap.
constexpr uint32_t ALLOCTAG_FRIEND = 1;         // the adapter bitmap a mask belongs to
constexpr uint32_t ALLOCTAG_MEMORY = 2;         // caller pixel memory to use
constexpr uint32_t ALLOCTAG_BYTES_PER_ROW = 3;  // bytes per row of that memory

// The handle. Allocated zero-filled; kind, width and height never change after
// creation; only RGB handles can be video or borrowed.
struct Bitmap {
    int32_t kind;  // BITMAP_RGB .. BITMAP_PALETTE
    void* store;   // BitmapStore / PlaneStore, the adapter's handle, or borrowed memory
    int32_t width;
    int32_t height;
    int32_t video;     // 1: the store is an adapter video bitmap
    int32_t begun;     // 1: drawing into the video bitmap has been announced
    int32_t borrowed;  // 1: the store is memory the handle does not own
};

// The software RGB store. Rows top to bottom, each (width + 3) & ~3 pixels long; the
// buffer holds height + 1 rows (a spare row after the last). The buffer is allocated
// uncleared, so a picture nobody has drawn into costs no clearing and no memory: until
// the store's pixels are first handed out (a lock or BMATTR_PIXELS) it is `untouched`,
// and a fill or copy of one colour over all of it is only noted in `pending_pixel`; the
// first hand-out clears the whole buffer (padding and spare row too) and writes that
// fill.
struct BitmapStore {
    int32_t kind;  // BITMAP_RGB
    int32_t width;
    int32_t height;
    uint8_t* pixels;  // first byte of row 0
    int32_t bytes_per_row;
    int32_t bytes_per_pixel;
    PixelFormat pixel_format;      // PIXFMT_ARGB32 or the registered screen format
    mutable int32_t untouched;     // 1 until the pixels are first handed out
    mutable uint32_t pending_pixel;  // while untouched: the pixel every position holds
};

// The software plane store (alpha plane, mask, palette image). 8-bit planes: rows of
// (width + 3) & ~3 bytes. Masks: pixel x of row y is bit 0x80 >> (x & 7) of byte
// y * bytes_per_row + x / 8, rows padded to 16 bits (see plane_store_new).
struct PlaneStore {
    int32_t kind;    // BITMAP_ALPHA, BITMAP_MASK or BITMAP_PALETTE
    int32_t width;   // 0 for a borrowed mask store
    int32_t height;  // 0 for a borrowed mask store
    uint8_t* pixels;
    int32_t bytes_per_row;
    int32_t borrowed;  // 1: pixels belong to the caller and are not freed
};

// Both store forms begin with kind, width, height and pixels at the same offsets, so a
// store's kind can be read before its form is known.
static_assert(offsetof(BitmapStore, kind) == offsetof(PlaneStore, kind));
static_assert(offsetof(BitmapStore, pixels) == offsetof(PlaneStore, pixels));
static_assert(offsetof(BitmapStore, bytes_per_row) == offsetof(PlaneStore, bytes_per_row));

// What bitmap_lock fills. The byte address of pixel (x, y) of a locked RGB bitmap is
// pixels + (y * row_length + x) * bytes_per_pixel.
struct BitmapLock {
    uint8_t* pixels;
    int64_t handle;            // nonzero when locked: the adapter's lock result, else 1
    PixelFormat pixel_format;  // PIXFMT_PLANE8 for 8-bit planes, PIXFMT_MASK1 for masks
    int32_t bytes_per_pixel;   // 1 for planes
    int32_t row_length;        // pixels between rows (bytes for planes)
    int32_t width;
    int32_t height;
    int32_t software_plane;  // 1: a plane locked in software, nothing to release
    int32_t borrowed;        // 1: a borrowed handle, nothing to release
};

// The record through which a display adapter's LockBitMap answers (also what plugins
// get from the plugin interface's bitmap lock). Binary contract with plugins.
struct BitmapLockInfo {
    void* pixels;        // first pixel of row 0
    int32_t row_length;  // pixels
    int32_t pixel_format;
    int32_t bytes_per_pixel;
    int32_t width;
    int32_t height;
};
static_assert(offsetof(BitmapLockInfo, pixels) == 0);
static_assert(offsetof(BitmapLockInfo, row_length) == 8);
static_assert(offsetof(BitmapLockInfo, pixel_format) == 12);
static_assert(offsetof(BitmapLockInfo, bytes_per_pixel) == 16);
static_assert(offsetof(BitmapLockInfo, width) == 20);
static_assert(offsetof(BitmapLockInfo, height) == 24);
static_assert(sizeof(BitmapLockInfo) == 32);

// The screen pixel format of software RGB bitmaps: PIXFMT_NONE until a display adapter
// registers its format (then software stores use it).
extern PixelFormat g_screen_pixel_format;

// ---- Creation and freeing (null on failure, nothing left allocated) ----------------

// An RGB bitmap. Order of choice: BITMAP_BORROWED (extra is the memory; a null memory
// still gives a handle); BITMAP_VIDEO with an adapter that has video bitmaps (extra and
// the other flag bits go to the adapter); an adapter that owns all bitmaps; else a
// software store. A video request without adapter video bitmaps is a software bitmap.
Bitmap* bitmap_new(int32_t width, int32_t height, uint32_t flags, void* extra);
// A palette bitmap (kind 3), cleared when asked.
Bitmap* bitmap_new_palette(int32_t width, int32_t height, int clear);
// An alpha plane (kind 1); with memory given, a plane over that memory.
Bitmap* plane_new(int32_t width, int32_t height, int clear, void* memory, int32_t bytes_per_row);
// A 1-bit mask (kind 2) for the RGB bitmap `friend_bitmap` (may be null), whose row
// length decides the mask's; with memory given, a mask over that memory.
Bitmap* new_plane_for_bitmap(Bitmap* friend_bitmap, int32_t width, int32_t height, int clear, void* memory,
                             int32_t bytes_per_row);
// A palette bitmap (palette nonzero, not cleared) or an RGB bitmap into the matching
// output, null in the other. 0, ERR_ALLOCCHUNKY or ERR_BITMAP.
int bitmap_new_rgb_or_palette(int32_t width, int32_t height, int palette, Bitmap** rgb, Bitmap** palette_bitmap);
// Frees an RGB handle and its store (a borrowed handle alone); null is allowed.
void bitmap_free(Bitmap* bitmap);
// Frees a plane handle (kind 1, 2 or 3) and its store; null is allowed.
void plane_free(Bitmap* plane);
// Frees whichever of the five is present and sets each freed pointer to null. Any
// pointer may be null.
void bitmap_free_set(Bitmap** bitmap, Bitmap** plane1, Bitmap** plane2, Bitmap** plane3, void** buffer);

// The software RGB store; writes begun = flags & BITMAP_BEGUN and video = 0 when the
// pointers are given. `extra` is unused.
BitmapStore* bitmap_store_alloc(int32_t width, int32_t height, uint32_t flags, int32_t* begun, int32_t* video,
                                void* extra);
void bitmap_store_free(BitmapStore* store);
// Decoded pictures that may become bitmaps without a copy: a block for width x height
// ARGB words (rows exactly the width long) with the room of a software RGB store of that
// size, so that bitmap_adopt_argb can take it over. sys_alloc memory, cleared when asked;
// null when the size does not fit.
uint32_t* bitmap_pixels_alloc(int32_t width, int32_t height, int zero);
// Indexed pictures (one byte a pixel) or 32-bit ones in that block's shape.
void* bitmap_pixels_alloc_bytes(int32_t width, int32_t height, int32_t bytes_per_pixel, int zero);
// An RGB bitmap whose software store is `pixels`, a block from bitmap_pixels_alloc
// holding width x height ARGB words: the rows are moved in place to the store's row
// length and the handle owns the block from then on. Null, with the block untouched and
// still the caller's, when the software store would not be 32-bit ARGB (another screen
// format, or an adapter that owns every bitmap) or memory runs out.
Bitmap* bitmap_adopt_argb(uint32_t* pixels, int32_t width, int32_t height);
// 8-bit plane stores of kind 1 (alpha) and 3 (palette image).
PlaneStore* plane_store_new8(int32_t width, int32_t height, int clear);
PlaneStore* palette_store_new(int32_t width, int32_t height, int clear);
// The 1-bit mask store. Bytes per row = ((row pixels + 15) >> 3) & 0xFFFE where row
// pixels is the friend's row length in pixels (its width when borrowed), or the mask's
// width without a friend.
PlaneStore* plane_store_new(Bitmap* friend_bitmap, int32_t width, int32_t height, int clear);

// ---- Access ----------------------------------------------------------------------

// Fills *lock and returns its handle (0 = failed; a failed lock is never unlocked).
// `target` is a Bitmap, or a store with LOCK_STORE.
int64_t bitmap_lock(void* target, uint32_t flags, BitmapLock* lock);
// Describes a software RGB store (writing a pending fill first); 1, or 0 for a null store.
int bitmap_store_describe(const BitmapStore* store, BitmapLock* lock);
// A fill of all of a software RGB bitmap that is still untouched, with `colour`
// converted to its pixel format, is noted instead of written: 1 when noted (the fill is
// then done), 0 when the caller must draw it.
int bitmap_defer_fill(Bitmap* bitmap, uint32_t colour);
// The same for a plain copy from an untouched software RGB bitmap into one: noted (1)
// when the copy covers all of `dest` or both hold the same pixel, and the formats agree.
int bitmap_defer_copy(const Bitmap* source, Bitmap* dest, int covers_dest);
void bitmap_unlock(BitmapLock* lock);
// The short lock of a plane (kinds 1 to 3): pixels and bytes per row (each optional);
// returns the lock result (pass it to bitmap_unlock_pixels), null on failure.
void* bitmap_lock_pixels(Bitmap* plane, uint8_t** pixels, int32_t* bytes_per_row, int for_write);
void bitmap_unlock_pixels(void* result);
// Locks plane_a when given, else plane_b, writing that plane's outputs (all outputs
// cleared first). 1 with the result stored, 0 when the lock failed, 1 with a null
// result when neither plane is given.
int bitmap_lock_plane(Bitmap* plane_a, Bitmap* plane_b, uint8_t** pixels_a, int32_t* row_a, uint8_t** pixels_b,
                      int32_t* row_b, int for_write, void** result);
// Announces the first drawing into a video bitmap; afterwards begun is 1.
void video_bitmap_begin_draw(Bitmap* bitmap);
// Repoints a borrowed handle at other memory.
void bitmap_set_store(Bitmap* bitmap, void* memory);
int bitmap_is_palette(const Bitmap* bitmap);
// Width (0) or height (1) of a store, or the adapter's answer when it owns all bitmaps.
int32_t bitmap_get_dimension(void* store, int which);
// The adapter's AllocBitMap (type 0 RGB, 1 8-bit, 2 mask, 3 palette); null without an
// adapter or on failure.
void* adapter_alloc_bitmap(int type, int32_t width, int32_t height, int clear, TagItem* tags);
// adapter_caps_mask(requested) when the adapter has video bitmaps, else 0.
uint32_t adapter_query_caps(uint32_t requested);
// 32 while no screen format is registered, else its bits.
int32_t screen_depth();

// Bitmap attributes of bitmap_get_attr; the others are display attributes.
constexpr int BMATTR_WIDTH = 0;
constexpr int BMATTR_ROW_PIXELS = 9;
constexpr int BMATTR_HEIGHT = 10;
constexpr int BMATTR_VIDEO = 13;
constexpr int BMATTR_BEGUN = 14;
constexpr int BMATTR_STORE = 15;
constexpr int BMATTR_FORMAT = 16;
constexpr int BMATTR_LOST_VIDEO = 17;  // a video bitmap while the adapter has none
constexpr int BMATTR_PIXELS = 18;

// The common attribute query of bitmaps and displays. For BMATTR_* the object is a
// Bitmap (null gives 0); every other attribute goes to os_display_query.
int64_t bitmap_get_attr(void* object, int attribute);
