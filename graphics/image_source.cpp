// Reference-counted image sources. Invariants: refcount >= 1 while any holder has the
// record; every owned pointer (kind 0 pixels, scaled and compacted copies, text state,
// one reference of the kept object) is freed exactly once, by the release that takes the
// count to 0. Clones never share an owned pointer with their original.
#include "graphics/image_source.h"

#include "graphics/image_file.h"

#include <cstring>

#include "base/error_codes.h"
#include "core/memory.h"
#include "graphics/argb_convert.h"
#include "graphics/bitmap.h"
#include "graphics/image_load.h"
#include "plugins/plugin_info.h"
#include "runtime/tags.h"

// Shares, clones and renders images through one record type whose kind decides what its data means
// and how it is freed. A record starts with count 1, is shared by raising the count, and is taken
// apart by the release that brings the count to 0, which hands the data to imgsrc_destroy_deferred
// first. imgsrc_render turns a deferred record into pixels or bitmaps, either by its render
// callback or by a prepare call followed by a get-pixels call. File data, text states and callback
// records are freed through hooks, which are tested for null before use.
ImageSourceHooks g_imgsrc_hooks;

ImageSource* imgsrc_new(int32_t kind, void* data, ImgsrcGetPixelsFn get_pixels, ImgsrcFreeFn free_data,
                        ImgsrcPrepareFn prepare, ImgsrcRenderFn render, int32_t width, int32_t height, int32_t foreign)
{
    auto* source = static_cast<ImageSource*>(sys_alloc(sizeof(ImageSource), 1));
    if (!source) return nullptr;
    source->kind = kind;
    source->refcount = 1;
    source->data = data;
    // Kind 0 returns before the entries and the size are stored, so its width and height fields do
    // not describe the buffer.
    if (kind == IMGSRC_ARGB) {
        // 40000 x 30000 pixels need 4.8 billion bytes, which a 32-bit product could not hold;
        // where size_t has 32 bits, the SIZE_MAX test then refuses them.
        const int64_t bytes = int64_t(width) * int64_t(height) * 4;
        if (width <= 0 || height <= 0 || uint64_t(bytes) > SIZE_MAX ||
            !(source->pixels = sys_alloc(size_t(bytes), 0))) {
            sys_free(source);
            return nullptr;
        }
        return source;
    }
    source->get_pixels = get_pixels;
    source->free_data = free_data;
    source->prepare = prepare;
    source->render = render;
    source->width = width;
    source->height = height;
    source->foreign = foreign;
    return source;
}

void imgsrc_retain(ImageSource* source)
{
    if (source) ++source->refcount;
}

// The free entry is picked just as imgsrc_render picks its entries: the maker plugin's function
// goes before the source's own.
void imgsrc_destroy_deferred(ImageSource* source)
{
    void* data = source->data;
    if (!data) return;
    // Cleared before anything is freed, so a second call, or one made from inside a free function,
    // finds null and returns at once.
    source->data = nullptr;
    switch (source->kind) {
    case IMGSRC_FILE:
        if (g_image_load_hooks.file_free) g_image_load_hooks.file_free(static_cast<ImageFile*>(data));
        break;
    case IMGSRC_DEFERRED:
    case IMGSRC_ANIMFRAME: {
        if (source->render) break;  // the data belongs to the renderer's owner
        ImgsrcFreeFn free_fn =
            source->maker ? reinterpret_cast<ImgsrcFreeFn>(source->maker->FreeImage) : source->free_data;
        if (!free_fn) break;
        if (source->foreign)
            call_foreign(reinterpret_cast<void*>(free_fn), 1);
        else
            free_fn(data);
        break;
    }
    case IMGSRC_CALLBACK:
        if (g_imgsrc_hooks.callback_free) g_imgsrc_hooks.callback_free(data);
        break;
    default: break;
    }
}

void imgsrc_release(ImageSource* source)
{
    // The count drops here even when the record survives, so each holder may call this once per
    // reference and must not touch the source afterwards.
    if (!source || --source->refcount > 0) return;
    // A text source's data is its private text state; that is freed once, below.
    if (source->data && source->data == source->text_state) source->data = nullptr;
    imgsrc_destroy_deferred(source);
    // For the other kinds pixels is only a view of memory that the data's owner frees, as with a
    // file's pixels, so freeing it here would free it twice.
    if (source->kind == IMGSRC_ARGB) sys_free(source->pixels);
    sys_free(source->scaled_pixels);
    sys_free(source->compacted_pixels);
    if (source->keep.object && source->keep.release) source->keep.release(source->keep.object);
    if (source->text_state && g_imgsrc_hooks.text_state_free) g_imgsrc_hooks.text_state_free(source->text_state);
    sys_free(source);
}

// The result may have another size or row length than the original pixels, so the caller has to
// know which copy is present. It is null for a source that has no pixels, such as a fresh clone.
void* imgsrc_pixels(const ImageSource* source)
{
    if (source->compacted_pixels) return source->compacted_pixels;
    if (source->scaled_pixels) return source->scaled_pixels;
    return source->pixels;
}

uint32_t* imgsrc_take_bitmap_block(ImageSource* source)
{
    if (!source || source->kind != IMGSRC_FILE || source->refcount != 1 || source->scaled_pixels ||
        source->compacted_pixels || !source->data || !source->pixels)
        return nullptr;
    auto* file = static_cast<ImageFile*>(source->data);
    // The source must still show the file's own block; if the two pointers differ, the block is
    // not what holders of this source see.
    if (!file->bitmap_block || file->pixels != source->pixels) return nullptr;
    auto* pixels = static_cast<uint32_t*>(file->pixels);
    // Both records forget the block, so that the later release of the source, which still owns the
    // file, cannot reach memory that now belongs to the caller.
    file->pixels = nullptr;
    file->bitmap_block = 0;
    source->pixels = nullptr;
    return pixels;
}

void imgsrc_size(const ImageSource* source, int32_t* width, int32_t* height)
{
    if (width) *width = source->width;
    if (height) *height = source->height;
}

void imgsrc_set_keep(ImageSource* source, ImageSourceKeep keep)
{
    // Releasing the old object first also works when the same object is set again: the caller's
    // retain made the count 2, this drops it to 1, and the source still holds one reference.
    if (source->keep.object && source->keep.release) source->keep.release(source->keep.object);
    source->keep = keep;
}

ImageSource* imgsrc_clone(const ImageSource* source, int deep)
{
    if (!source || source->kind < IMGSRC_DEFERRED) return nullptr;
    // A source with a private text state is copied deeply even when deep is 0, because two records
    // holding one text state would both free it.
    const int copy_text = deep || source->text_state;
    // Data the original frees on its last release cannot be shared with the clone, and
    // there is no copy operation for a plugin's handle or a callback record.
    if (!copy_text &&
        (source->kind == IMGSRC_CALLBACK || (!source->render && source->data && (source->maker || source->free_data))))
        return nullptr;
    auto* clone = static_cast<ImageSource*>(sys_alloc(sizeof(ImageSource), 0));
    if (!clone) return nullptr;
    *clone = *source;
    // The struct copy brought over the original's count and owned pointers. They are reset before
    // any early exit, so the failure path below needs to free nothing but the record.
    clone->refcount = 1;
    clone->pixels = clone->scaled_pixels = clone->compacted_pixels = nullptr;
    clone->text_state = nullptr;
    if (copy_text) {
        // With deep set and no private state, the data itself goes to the text copy hook, so deep
        // may be passed only for sources whose data is a text frame state.
        const void* text = source->text_state ? source->text_state : source->data;
        void* copy = g_imgsrc_hooks.text_state_copy && text ? g_imgsrc_hooks.text_state_copy(text) : nullptr;
        if (!copy) {
            sys_free(clone);
            return nullptr;
        }
        // Both fields get the same pointer: data feeds the render callback, text_state marks
        // ownership. imgsrc_release recognises the pair and frees it once.
        clone->data = clone->text_state = copy;
    }
    // Taken after the last step that can fail, so no error path has a reference to give back.
    if (clone->keep.object && clone->keep.retain) clone->keep.retain(clone->keep.object);
    return clone;
}

int imgsrc_render(VMState* vm, ImageSource* source, const double matrix[4], double tx, double ty, int32_t width,
                  int32_t height, void* target_brush, void** out_pixels, Bitmap** out_bitmap, Bitmap** out_mask,
                  Bitmap** out_alpha, Bitmap** out_palette_image, int32_t* out_row_length)
{
    (void)vm;
    (void)target_brush;
    if (source->render) {
        Bitmap *bitmap = nullptr, *mask = nullptr, *alpha = nullptr, *palette_image = nullptr;
        // The callback may change these copies; the changed size is not reported to the caller.
        // The translation is not passed to the callback either, only the matrix.
        int32_t w = width, h = height;
        const int error = source->render(source->data, matrix, &bitmap, &mask, &alpha, &palette_image, &w, &h);
        // Returns before any output is written, so the caller's variables keep their values on
        // failure.
        if (error) return error;
        if (out_pixels) *out_pixels = nullptr;
        if (out_row_length) *out_row_length = 0;
        // Each result has one owner: it goes to the caller if an output was given, otherwise it is
        // freed here. The alpha plane has its own free function.
        if (out_bitmap)
            *out_bitmap = bitmap;
        else
            bitmap_free(bitmap);
        if (out_mask)
            *out_mask = mask;
        else
            bitmap_free(mask);
        if (out_alpha)
            *out_alpha = alpha;
        else
            plane_free(alpha);
        if (out_palette_image)
            *out_palette_image = palette_image;
        else
            bitmap_free(palette_image);
        return 0;
    }
    ImgsrcPrepareFn prepare = source->prepare;
    ImgsrcGetPixelsFn get_pixels = source->get_pixels;
    if (source->maker) {
        prepare = reinterpret_cast<ImgsrcPrepareFn>(source->maker->TransformImage);
        get_pixels = reinterpret_cast<ImgsrcGetPixelsFn>(source->maker->GetImage);
    }
    if (!prepare || !get_pixels) return ERR_TFIMAGE;
    ImageSourceTransform transform{{matrix[0], matrix[1], matrix[2], matrix[3]}, tx, ty};
    // Prepare has to run before get_pixels, since it hands the producer the transform and size
    // that the pixels are then fetched for. Nonzero means success here, unlike the render
    // callback's 0.
    if (!prepare(source->data, &transform, width, height)) return ERR_TFIMAGE;
    ImageSourcePixelInfo info{};
    auto* pixels = static_cast<const uint32_t*>(get_pixels(source->data, &info));
    if (!pixels) return ERR_TFIMAGE;
    // A producer that leaves the row length at 0 is taken to have tight rows: width 100 gives 100
    // pixels per row.
    const int32_t row_length = info.row_length > 0 ? info.row_length : width;
    const int has_alpha = source->kind == IMGSRC_ANIMFRAME ? info.frame_alpha : info.alpha;
    // The caller gets the producer's memory without a copy and must not free it. The bitmap, mask,
    // alpha and palette outputs are not written on this path.
    if (out_pixels) {
        *out_pixels = const_cast<uint32_t*>(pixels);
        if (out_row_length) *out_row_length = row_length;
        return 0;
    }
    Bitmap *bitmap = nullptr, *alpha = nullptr;
    const int error =
        create_bitmap_from_argb(pixels, -1, width, height, row_length, 0, has_alpha ? ARGBBUILD_ALPHA : 0u, nullptr,
                                &bitmap, nullptr, has_alpha ? &alpha : nullptr);
    if (error) return error;
    if (out_bitmap)
        *out_bitmap = bitmap;
    else
        bitmap_free(bitmap);
    if (out_mask) *out_mask = nullptr;
    if (out_alpha)
        *out_alpha = alpha;
    else
        plane_free(alpha);
    if (out_palette_image) *out_palette_image = nullptr;
    if (out_row_length) *out_row_length = row_length;
    return 0;
}
