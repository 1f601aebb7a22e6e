// Reference-counted image sources: a plain buffer of 32-bit ARGB pixels, a decoded image
// file, or a deferred image that is rendered again at any size or transform (a plugin's
// image, a plugin's vector anim frame, one of the system's own renderers, a brush drawn
// by a script callback). Holders retain a source when they share it and release it once
// when they let go; the last release frees what the source owns.
//
// Ownership: kind 0 owns its pixels; the scaled and compacted copies are always owned;
// the kept object is held by one reference per source record; the private text state is
// the source's own copy. The data of kinds 2 and 3 belongs to the source unless it has a
// render callback (then to the callback's owner).
//
// Threads: script thread only; the count is a plain integer.
#pragma once

#include <cstdint>

struct Bitmap;
struct PluginInfo;
struct VMState;

enum : int32_t {
    IMGSRC_ARGB = 0,       // a buffer of 32-bit ARGB pixels
    IMGSRC_FILE = 1,       // a decoded image file (data: the ImageFile)
    IMGSRC_DEFERRED = 2,   // a plugin's image or one of the system's own renderers
    IMGSRC_ANIMFRAME = 3,  // a plugin's vector anim frame
    IMGSRC_CALLBACK = 4,   // an image drawn by a script callback
};

// What a get-pixels entry fills: offset 8 the row length in pixels, offset 12 the alpha
// switch (offset 16 for an anim frame record).
struct ImageSourcePixelInfo {
    int32_t width;
    int32_t height;
    int32_t row_length;
    int32_t alpha;
    int32_t frame_alpha;
    int32_t reserved;
};
static_assert(sizeof(ImageSourcePixelInfo) == 24);

// The transform a prepare entry receives: the 2x2 matrix row by row, then x and y
// translation.
struct ImageSourceTransform {
    double matrix[4];
    double tx, ty;
};
static_assert(sizeof(ImageSourceTransform) == 48);

using ImgsrcGetPixelsFn = void* (*)(void* data, ImageSourcePixelInfo* info);
using ImgsrcFreeFn = void (*)(void* data);
using ImgsrcPrepareFn = int (*)(void* data, ImageSourceTransform* transform, int32_t width, int32_t height);
// The system's own renderer: fills bitmap, mask, alpha plane and palette image (any may
// stay null) for the matrix; may change width and height. 0 or an error code.
using ImgsrcRenderFn = int (*)(void* data, const double matrix[4], Bitmap** bitmap, Bitmap** mask, Bitmap** alpha,
                               Bitmap** palette_image, int32_t* width, int32_t* height);

// Keeps an outside reference-counted object alive while a source lives: retain adds one
// reference (taken by each clone), release drops one.
struct ImageSourceKeep {
    void* object;
    void (*retain)(void* object);
    void (*release)(void* object);
};

// Services of higher layers the sources use for what they do not own the code of: the
// deep copy and the free of a text layer's frame state and the release of a script
// callback's record. Null entries: clones of sources that need them are refused, and
// the things are not freed here.
struct ImageSourceHooks {
    void* (*text_state_copy)(const void* state) = nullptr;
    void (*text_state_free)(void* state) = nullptr;
    void (*callback_free)(void* record) = nullptr;
};
extern ImageSourceHooks g_imgsrc_hooks;

struct ImageSource {
    PluginInfo* maker;       // image plugin that loaded it (kind 2), else null
    void* data;              // the deferred image's handle, or the ImageFile of kind 1
    void* pixels;            // 32-bit ARGB pixels (owned by kind 0 only)
    void* scaled_pixels;     // owned copy at another size, or null
    void* compacted_pixels;  // owned copy with rows exactly the width long, or null
    ImageSourceKeep keep;    // kept object, or {null}
    void* text_state;        // private deep copy of a text frame state, or null
    int32_t kind;
    int32_t refcount;
    int32_t foreign;  // the entries use the other calling convention
    ImgsrcGetPixelsFn get_pixels;
    ImgsrcFreeFn free_data;
    ImgsrcPrepareFn prepare;
    ImgsrcRenderFn render;
    int32_t width, height;  // natural size of a deferred image
};

// A new source with count 1, or null when memory runs out. Kind 0 allocates width x
// height x 4 bytes of pixels (not cleared; the product checked in 64 bits) and keeps
// only data of the other arguments.
ImageSource* imgsrc_new(int32_t kind, void* data, ImgsrcGetPixelsFn get_pixels, ImgsrcFreeFn free_data,
                        ImgsrcPrepareFn prepare, ImgsrcRenderFn render, int32_t width, int32_t height, int32_t foreign);
void imgsrc_retain(ImageSource* source);
// Drops one reference; the last frees the data by kind, the owned pixels, the copies,
// the kept object's reference and the text state, then the record. Null is ignored.
void imgsrc_release(ImageSource* source);
// Compacted pixels when present, else scaled pixels when present, else pixels.
void* imgsrc_pixels(const ImageSource* source);
// Takes the pixels of a file source out of it when nothing else can see them: a source
// of one reference, without scaled or compacted copies, whose reader left 32-bit ARGB in
// a bitmap_pixels_alloc block. The block is then the caller's (for
// create_bitmap_taking_argb) and the source has no pixels; null otherwise.
uint32_t* imgsrc_take_bitmap_block(ImageSource* source);
void imgsrc_size(const ImageSource* source, int32_t* width, int32_t* height);
// Stores the kept object; the caller has already retained it once for this source. A
// previously kept object is released.
void imgsrc_set_keep(ImageSource* source, ImageSourceKeep keep);
// A new record (count 1, no pixels) for a deferred source; null for kinds 0 and 1, when
// memory runs out, and when the clone would share something both records would free:
// the kept object gets its own reference; a text state (the private one, or the data
// with `deep`) is deep-copied; a source whose data it would free on release (a free
// entry without render callback, or a callback record) is refused, since that data has
// no copy operation here.
ImageSource* imgsrc_clone(const ImageSource* source, int deep);
// Produces the image at width x height under the matrix. With a render callback its
// results are handed out. Otherwise the prepare and get-pixels entries (the maker
// plugin's TransformImage and GetImage, else the source's) make the pixels: with
// out_pixels those are handed out with the row length (they stay the producer's);
// else a bitmap, and an alpha plane when the pixels carry alpha, are built from them.
// 0, ERR_TFIMAGE, ERR_ALLOCALPHA, ERR_BITMAP, ERR_LOCKBMAP or the producer's error;
// nothing is handed out on failure.
int imgsrc_render(VMState* vm, ImageSource* source, const double matrix[4], double tx, double ty, int32_t width,
                  int32_t height, void* target_brush, void** out_pixels, Bitmap** out_bitmap, Bitmap** out_mask,
                  Bitmap** out_alpha, Bitmap** out_palette_image, int32_t* out_row_length);
// Frees the data by kind (kind 1: the decoded file; 2 and 3 without render callback: the
// free entry; 4: the callback record) and clears it.
void imgsrc_destroy_deferred(ImageSource* source);
