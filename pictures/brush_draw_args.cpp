// The script side of callback brushes (see brush_create.h): the temporary brush a
// callback draws into, the message table it is called with, and the release of its
// references.
#include "base/error_codes.h"
#include "core/memory.h"
#include "pictures/brush.h"
#include "pictures/brush_create.h"
#include "pictures/picture_hooks.h"
#include "runtime/handler_helpers.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"
#include "vm/vm_call.h"
#include "vm/vm_state.h"

namespace {

// Unlinks and frees the temporary brush a callback draws into, also when the callback
// raises an error.
struct TemporaryBrush {
    VMState* vm;
    Brush* brush = nullptr;
    ~TemporaryBrush() {
        if (brush) brush_unlink_free(vm, brush->header.id, brush);
    }
};

}  // namespace

int brush_call_draw_callback(BrushDrawCallback* record, const double matrix[4], Bitmap** out_bitmap,
                             Bitmap** out_mask, Bitmap** out_alpha, Bitmap** out_palette_image, int32_t* width,
                             int32_t* height) {
    VMState* vm = record->vm;
    bool palette_brush = record->depth >= 1 && record->depth <= 8;
    TemporaryBrush temp{vm};
    ObjectId id{0, &temp};
    if (int e = brush_create_from_bitmaps(vm, &id, *width, *height, record->colour, record->transparent_colour,
                                          record->mask, record->alpha, record->clear, 0, 0, 0, record->depth,
                                          palette_brush ? record->palette : nullptr, nullptr, 0, nullptr, -1, -1,
                                          &temp.brush))
        return e;
    vm_raw_get_index(vm, VM_REGISTRY_INDEX, record->callback);
    vm_new_table(vm);
    set_field_string(vm, "action", "Draw");
    set_field_object_id(vm, "id", temp.brush->header.id);
    set_field_int(vm, "width", *width);
    set_field_int(vm, "height", *height);
    set_field_double(vm, "sx", matrix[0]);
    set_field_double(vm, "rx", matrix[1]);
    set_field_double(vm, "ry", matrix[2]);
    set_field_double(vm, "sy", matrix[3]);
    if (record->userdata >= 0) {
        vm_push_string(vm, "userdata");
        vm_raw_get_index(vm, VM_REGISTRY_INDEX, record->userdata);
        vm_raw_set(vm, -3);
    }
    // Around the call the selection is set aside and the event pump is held: the callback
    // draws into the temporary brush alone, and afterwards the script's selection is back.
    void* suspended = nullptr;
    if (g_picture_hooks.output_suspend)
        if (int e = g_picture_hooks.output_suspend(vm, &suspended)) {
            vm_pop(vm, 2);
            return e;
        }
    const VMHook hook = vm->hook;
    const int hook_mask = vm->hook_mask;
    const int32_t hook_count = vm->base_hook_count;
    vm_set_hook(vm, nullptr, 0, 0);
    const int called = vm_call(vm, 1, 0);
    vm_set_hook(vm, hook, hook_mask, hook_count);
    if (g_picture_hooks.output_resume) g_picture_hooks.output_resume(vm, suspended);
    if (called) return called;
    // The callback may have freed or replaced the brush it was given.
    Brush* b = nullptr;
    if (find_brush(vm, id, &b, FINDBRUSH_HARDWARE_OK | FINDBRUSH_PENDING) || b != temp.brush) {
        temp.brush = nullptr;
        return ERR_FINDARRAY;
    }
    *out_bitmap = b->bitmap;
    *out_mask = b->mask;
    *out_alpha = b->alpha;
    *out_palette_image = b->palette_image;
    b->bitmap = b->mask = b->alpha = b->palette_image = nullptr;
    *width = b->width;
    *height = b->height;
    return 0;
}

int brush_call_draw_callback_render(void* data, const double matrix[4], Bitmap** bitmap, Bitmap** mask, Bitmap** alpha,
                                    Bitmap** palette_image, int32_t* width, int32_t* height) {
    return brush_call_draw_callback(static_cast<BrushDrawCallback*>(data), matrix, bitmap, mask, alpha, palette_image,
                                    width, height);
}

void vm_ref_pair_free(void* data) {
    auto* record = static_cast<BrushDrawCallback*>(data);
    if (!record) return;
    if (record->callback >= 0) vm_unref(record->vm, VM_REGISTRY_INDEX, record->callback);
    if (record->userdata >= 0) vm_unref(record->vm, VM_REGISTRY_INDEX, record->userdata);
    sys_free(record->palette);
    sys_free(record);
}
