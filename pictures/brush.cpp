// The brush list: adding, finding, freeing (at once or once the last layer lets go) and
// copying brushes, and the images other libraries read from them.
#include "pictures/brush.h"

#include <cstring>

#include "base/error_codes.h"
#include "core/memory.h"
#include "graphics/bitmap.h"
#include "graphics/image_ops.h"
#include "graphics/image_source.h"
#include "pictures/picture_hooks.h"
#include "runtime/errors.h"
#include "runtime/handler_helpers.h"
#include "runtime/object_library.h"

// Holds the head of the brush list and carries brushes through their life. brush_add creates a
// record and takes over its images, and find_brush resolves an id and decides whether the caller
// may use or change the brush. While layers still show a brush, brush_free_by_id only renames and
// marks it, and a later brush_free_marked frees it. Layers are reached through g_picture_hooks,
// whose entries are tested before use because they may be unset. brush_copy gathers its parts
// first and hands them to brush_add.
ObjectHeader* g_brushes = nullptr;

namespace {

// The cast holds only while header is the first member of Brush.
Brush* as_brush(ObjectHeader* h) { return reinterpret_cast<Brush*>(h); }

// Walks the links rather than the records, so an empty list needs no special case: p then still
// points at g_brushes. The record must arrive with a null next, which is not set here.
void append(Brush* b) {
    ObjectHeader** p = &g_brushes;
    while (*p) p = &(*p)->next;
    *p = &b->header;
}

bool unlink(Brush* b) {
    for (ObjectHeader** p = &g_brushes; *p; p = &(*p)->next) {
        if (*p == &b->header) {
            *p = b->header.next;
            b->header.next = nullptr;
            return true;
        }
    }
    return false;
}

void free_record(VMState* vm, Brush* b) {
    brush_free_contents(vm, b);
    sys_free(b);
}

// A null result has two meanings, told apart by failed: 0 when there was nothing to copy, 1 when
// memory ran out. Three entries take 18 bytes.
BrushCycleEntry* copy_cycle_table(const BrushCycleEntry* table, int32_t count, int* failed) {
    *failed = 0;
    if (!table || count <= 0) return nullptr;
    auto* copy = static_cast<BrushCycleEntry*>(sys_alloc(sizeof(BrushCycleEntry) * static_cast<size_t>(count), 0));
    if (!copy) {
        *failed = 1;
        return nullptr;
    }
    std::memcpy(copy, table, sizeof(BrushCycleEntry) * static_cast<size_t>(count));
    return copy;
}

}  // namespace

BrushParts::~BrushParts() {
    void* p = palette;
    bitmap_free_set(&bitmap, &mask, &alpha, &palette_image, &p);
    imgsrc_release(source);
    sys_free(cycles);
}

// Only forgets the pointers, so that the destructor does not free what a brush now owns.
void BrushParts::release() {
    bitmap = mask = alpha = palette_image = nullptr;
    palette = nullptr;
    source = nullptr;
    cycles = nullptr;
}

int brush_add(ObjectId* id, int32_t brush_type, int32_t width, int32_t height, int32_t row_length,
              int32_t scaled_at_load, ImageSource* image_source, Bitmap* bitmap, int32_t transparent_colour,
              Bitmap* mask, Bitmap* alpha, Bitmap* palette_image, int32_t depth, uint32_t* palette,
              const ObjectId* display_id, BrushCycleEntry* cycle_table, int32_t cycle_count, const char* format,
              Brush** out) {
    // Allocated before any pointer is stored, so on failure everything still belongs to the
    // caller. Fields not assigned below, such as header.next, lock_count and pending_deletion,
    // have to start at zero.
    auto* b = static_cast<Brush*>(sys_alloc(sizeof(Brush), 1));
    if (!b) return ERR_MEM;
    b->header.type = OBJTYPE_BRUSH;
    // An incoming pointer serves only as a request for an automatic id. It is replaced before the
    // id is stored, so the record and the caller's id agree.
    if (id->pointer) id->pointer = b;
    b->header.id = *id;
    b->brush_type = brush_type;
    b->width = width;
    b->height = height;
    b->row_length = row_length;
    b->scaled_at_load = scaled_at_load;
    b->image_source = image_source;
    b->bitmap = bitmap;
    b->transparent_colour = transparent_colour;
    b->mask = mask;
    b->alpha = alpha;
    b->palette_image = palette_image;
    b->depth = depth;
    b->palette = palette;
    if (display_id) b->display_id = *display_id;
    b->cycle_table = cycle_table;
    b->cycle_count = cycle_count;
    b->cut_width = width;
    b->cut_height = height;
    if (format) {
        // Names longer than 255 characters are cut, and strncpy then writes no terminator, so it
        // is set by hand.
        std::strncpy(b->format, format, sizeof b->format - 1);
        b->format[sizeof b->format - 1] = 0;
    }
    append(b);
    if (out) *out = b;
    return 0;
}

int brush_not_found(const ObjectId& id) {
    if (id.pointer) return ERR_FINDARRAY;
    set_error_arg_number(id.number);
    return ERR_FINDBRUSH;
}

int find_brush(VMState* vm, const ObjectId& id, Brush** out, uint32_t flags) {
    for (ObjectHeader* h = g_brushes; h; h = h->next) {
        if (!object_id_equal(h->id, id)) continue;
        Brush* b = as_brush(h);
        // These refusals come before the MODIFY step, so a refused request never makes the layers
        // copy anything.
        if ((flags & FINDBRUSH_NO_VECTOR) && b->brush_type == BRUSHTYPE_VECTOR) return ERR_BRUSHTYPE;
        if ((flags & FINDBRUSH_NO_PALETTE) && b->palette_image) return ERR_NOPALETTEIMAGE;
        if (!(flags & FINDBRUSH_HARDWARE_OK) && b->hardware) return ERR_HWBRUSH;
        // Moves on instead of failing, so a live brush with the same id further down the list can
        // still be found.
        if (b->pending_deletion && !(flags & FINDBRUSH_PENDING)) continue;
        if (flags & FINDBRUSH_MODIFY) {
            if (b->lock_count > 0) return ERR_LOCKEDOBJ;
            if (!(flags & FINDBRUSH_NO_COPY) && g_picture_hooks.layers_detach_object) {
                void* copy = nullptr;
                if (int e = g_picture_hooks.layers_detach_object(vm, OBJTYPE_BRUSH, b->header.id,
                                                                 brush_layer_copy_callback, b, &copy))
                    return e;
                // The layers now show the copy; it goes once the last of them lets go.
                if (copy) static_cast<Brush*>(copy)->pending_deletion = 1;
            }
        }
        *out = b;
        return 0;
    }
    return brush_not_found(id);
}

int brush_unlink_free(VMState* vm, const ObjectId& id, Brush* brush) {
    for (ObjectHeader* h = g_brushes; h; h = h->next) {
        // Address and id must both match; a brush not listed under that id is left alone and the
        // not-found code returned.
        if (h == &brush->header && object_id_equal(h->id, id)) {
            unlink(brush);
            free_record(vm, brush);
            return 0;
        }
    }
    return brush_not_found(id);
}

void brush_free_contents(VMState* vm, Brush* b) {
    // Vector brushes made from paths (the only ones with a shape list) are not built yet.
    b->shapes = nullptr;
    // Passed through a local of the type bitmap_free_set expects, so the field itself has to be
    // cleared afterwards.
    void* palette = b->palette;
    bitmap_free_set(&b->bitmap, &b->mask, &b->alpha, &b->palette_image, &palette);
    b->palette = nullptr;
    if (b->image_source) imgsrc_release(b->image_source);
    b->image_source = nullptr;
    sys_free(b->saved_pixels);
    b->saved_pixels = nullptr;
    if (b->palette_bitmap) bitmap_free(b->palette_bitmap);
    b->palette_bitmap = nullptr;
    sys_free(b->cycle_table);
    b->cycle_table = nullptr;
    b->cycle_count = 0;
    objdata_free_all(vm, &b->header.user_data);
}

int brush_free_by_id(VMState* vm, const ObjectId& id, int report) {
    // Tested before the lookup, so a selected id is refused even with report 0.
    if (g_picture_hooks.brush_selected && g_picture_hooks.brush_selected(id)) return ERR_MODIFYABR;
    for (ObjectHeader* h = g_brushes; h; h = h->next) {
        if (!object_id_equal(h->id, id)) continue;
        Brush* b = as_brush(h);
        if (b->pending_deletion) continue;
        if (b->lock_count > 0) return ERR_LOCKEDOBJ;
        ObjectId automatic{0, b};
        // A nonzero answer means that layers show the brush and now refer to it by its address.
        // For brush 5, layers and record both change to {0, address}, which frees number 5 for a
        // new brush at once. Both must change together, since brush_free_marked asks the layers by
        // the record's id.
        if (g_picture_hooks.layers_set_object_id &&
            g_picture_hooks.layers_set_object_id(OBJTYPE_BRUSH, id, automatic)) {
            b->header.id = automatic;
            b->pending_deletion = 1;
            return 0;
        }
        unlink(b);
        free_record(vm, b);
        return 0;
    }
    if (!report) return 0;
    return brush_not_found(id);
}

void brush_free_marked(VMState* vm) {
    ObjectHeader* h = g_brushes;
    while (h) {
        // Read first, because the record may be gone before the loop steps on.
        ObjectHeader* next = h->next;
        Brush* b = as_brush(h);
        if (b->pending_deletion &&
            !(g_picture_hooks.layers_find_object &&
              g_picture_hooks.layers_find_object(OBJTYPE_BRUSH, h->id, nullptr, nullptr, nullptr))) {
            unlink(b);
            free_record(vm, b);
        }
        h = next;
    }
}

int brush_copy(VMState* vm, Brush* source, ObjectId* new_id, int hardware, int smoothscale, void* target_display,
               Brush** out) {
    (void)smoothscale;
    // Hardware copies need an adapter that offers hardware brushes; without one the
    // request is dropped and the copy is made in software.
    if (hardware && !adapter_query_caps(0x08)) hardware = 0;
    Bitmap* bitmap = nullptr;
    Bitmap* mask = nullptr;
    Bitmap* alpha = nullptr;
    Bitmap* palette_image = nullptr;
    uint32_t* palette = nullptr;
    // A source without pixels, such as a vector brush not yet rendered, skips the region copy; at
    // most its palette is copied, 256 entries of 4 bytes making 1024.
    if (source->bitmap || source->mask || source->alpha || source->palette_image) {
        if (int e = image_copy_region(source->bitmap, source->mask, source->alpha, source->palette_image,
                                      source->palette, 0, 0, source->width, source->height, hardware, 0,
                                      source->display, target_display, &bitmap, &mask, &alpha, &palette_image,
                                      &palette))
            return e;
    } else if (source->palette) {
        palette = static_cast<uint32_t*>(sys_alloc(1024, 0));
        if (!palette) return ERR_MEM;
        std::memcpy(palette, source->palette, 1024);
    }
    int failed = 0;
    BrushCycleEntry* cycles = copy_cycle_table(source->cycle_table, source->cycle_count, &failed);
    ObjectDataItem* user_data = nullptr;
    int code = failed ? ERR_MEM : objdata_copy_all(vm, source->header.user_data, &user_data);
    // The image source is shared, not duplicated, so the copy needs a reference of its own, which
    // the error path gives back.
    if (source->image_source) imgsrc_retain(source->image_source);
    Brush* copy = nullptr;
    if (!code)
        code = brush_add(new_id, source->brush_type, source->width, source->height, source->row_length,
                         source->scaled_at_load, source->image_source, bitmap, source->transparent_colour, mask,
                         alpha, palette_image, source->depth, palette, &source->display_id, cycles,
                         failed ? 0 : source->cycle_count, source->format, &copy);
    // A failed brush_add has taken nothing over, so everything gathered so far is released here.
    if (code) {
        if (source->image_source) imgsrc_release(source->image_source);
        objdata_free_all(vm, &user_data);
        sys_free(cycles);
        void* p = palette;
        bitmap_free_set(&bitmap, &mask, &alpha, &palette_image, &p);
        return code;
    }
    // brush_add has no parameters for these fields, and it set the cut to the full size, so the
    // source's pending cut can only be copied after it.
    copy->header.user_data = user_data;
    copy->loader = source->loader;
    copy->smoothscale = source->smoothscale;
    copy->cut_x = source->cut_x;
    copy->cut_y = source->cut_y;
    copy->cut_width = source->cut_width;
    copy->cut_height = source->cut_height;
    // The bitmap actually made, not the request, decides whether the copy counts as a hardware
    // brush.
    if (bitmap && bitmap->video) {
        copy->hardware = 1;
        copy->display = target_display;
        if (source->hardware) {
            copy->hardware_planes = source->hardware_planes;
        } else {
            // With its pixels in an adapter bitmap the copy stops being a vector brush and drops
            // the reference taken above; the source keeps its own.
            if (copy->brush_type == BRUSHTYPE_VECTOR) {
                copy->brush_type = BRUSHTYPE_BITMAP;
                imgsrc_release(copy->image_source);
                copy->image_source = nullptr;
            }
            copy->hardware_planes = (mask ? BRUSH_HWPLANE_MASK : 0) | (alpha ? BRUSH_HWPLANE_ALPHA : 0);
        }
    } else {
        copy->display_id = ObjectId{};
    }
    if (out) *out = copy;
    return 0;
}

// The address put into new_id is just a non-null marker that makes brush_add assign the automatic
// id.
int brush_layer_copy_callback(VMState* vm, void* brush, ObjectId* new_id) {
    *new_id = ObjectId{0, new_id};
    return brush_copy(vm, static_cast<Brush*>(brush), new_id, 0, 0, nullptr, nullptr);
}

int brush_get_bitmaps(const ObjectId& id, Bitmap** bitmap, Bitmap** mask, Bitmap** alpha, Bitmap** palette_image,
                      uint32_t** palette, int32_t* width, int32_t* height, int32_t* depth,
                      int32_t* transparent_colour) {
    for (ObjectHeader* h = g_brushes; h; h = h->next) {
        if (!object_id_equal(h->id, id)) continue;
        Brush* b = as_brush(h);
        if (b->pending_deletion) continue;
        // Leaves before any output is written, and without recording the number.
        if (b->hardware || b->brush_type == BRUSHTYPE_VECTOR) return 0;
        // The caller receives the brush's own images, not copies; they last only until the brush
        // is freed or its images are replaced.
        if (bitmap) *bitmap = b->bitmap;
        if (mask) *mask = b->mask;
        if (alpha) *alpha = b->alpha;
        if (palette_image) *palette_image = b->palette_image;
        if (palette) *palette = b->palette;
        if (width) *width = b->width;
        if (height) *height = b->height;
        if (depth) *depth = b->depth;
        if (transparent_colour) *transparent_colour = b->transparent_colour;
        return 1;
    }
    if (!id.pointer) set_error_arg_number(id.number);
    return 0;
}

void brush_drop_hw_flag(Brush* b, Bitmap* new_bitmap) {
    if (!(b->bitmap && b->bitmap->video) || (new_bitmap && new_bitmap->video)) return;
    b->hardware = 0;
    b->hardware_planes = 0;
    b->display = nullptr;
    b->display_id = ObjectId{};
}

void brush_replace_images(Brush* b, Bitmap* bitmap, Bitmap* mask, Bitmap* alpha, Bitmap* palette_image, int32_t width,
                          int32_t height) {
    // Has to run while the old bitmap is still installed, because it compares that one with the
    // new. The old images are freed next, so none of them may be passed in again.
    brush_drop_hw_flag(b, bitmap);
    bitmap_free_set(&b->bitmap, &b->mask, &b->alpha, &b->palette_image, nullptr);
    b->bitmap = bitmap;
    b->mask = mask;
    b->alpha = alpha;
    b->palette_image = palette_image;
    b->width = width;
    b->height = height;
    b->row_length = width;
    // A pending cut referred to the old pixels; the new images start uncut.
    b->cut_x = b->cut_y = 0;
    b->cut_width = width;
    b->cut_height = height;
}

void free_all_brushes(VMState* vm) {
    while (g_brushes) {
        Brush* b = as_brush(g_brushes);
        // The head moves on before the record is freed. Locks, pending marks and layers are not
        // consulted here.
        g_brushes = b->header.next;
        free_record(vm, b);
    }
}
