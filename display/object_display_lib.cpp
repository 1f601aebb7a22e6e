// The handlers of DisplayBrush, DisplayBrushPart (rows of the "brush" library) and
// DisplayBGPicPart (the "bgpic" library): they fill the request display/object_display.cpp
// draws.
#include "display/object_display_lib.h"
#include "core/number_conv.h"

#include "display/object_display.h"
#include "runtime/handler_helpers.h"
#include "runtime/object_types.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"

namespace {

// Every coordinate and size below goes through this check, so it reaches the request as a 32-bit
// integer.
int32_t objdisp_arg_i32(VMState* vm, int index) { return vm_check_int32(vm, index); }

// The type picks the argument layout: a whole brush takes 3 arguments plus an optional table, a
// part takes 7 plus one. The width and height of a whole brush are not set here and keep the
// request's defaults.
int display_brush_common(VMState* vm, int32_t type) {
    const bool part = type == OBJTYPE_BRUSHPART;
    check_arg_count(vm, part ? 7 : 3, part ? 8 : 4, 0, 0);
    ObjectDisplayRequest r;
    r.type = type;
    get_object_id_arg(&r.id, vm, 1);
    if (part) {
        r.source_x = objdisp_arg_i32(vm, 2);
        r.source_y = objdisp_arg_i32(vm, 3);
        r.x = objdisp_arg_i32(vm, 4);
        r.y = objdisp_arg_i32(vm, 5);
        r.width = objdisp_arg_i32(vm, 6);
        r.height = objdisp_arg_i32(vm, 7);
        // This is the slot just after the last fixed argument. The call may have left it out, so
        // the slot can lie above the stack top.
        r.options_index = 8;
    } else {
        r.x = objdisp_arg_i32(vm, 2);
        r.y = objdisp_arg_i32(vm, 3);
        r.options_index = 4;
    }
    return object_display(vm, &r);
}

}  // namespace

int cmd_display_brush(VMState* vm) { return display_brush_common(vm, OBJTYPE_BRUSH); }
int cmd_display_brush_part(VMState* vm) { return display_brush_common(vm, OBJTYPE_BRUSHPART); }

int cmd_display_bgpic_part(VMState* vm) {
    check_arg_count(vm, 5, 8, 0, 0);
    ObjectDisplayRequest r;
    r.type = OBJTYPE_BGPICPART;
    get_object_id_arg(&r.id, vm, 1);
    r.source_x = objdisp_arg_i32(vm, 2);
    r.source_y = objdisp_arg_i32(vm, 3);
    r.width = objdisp_arg_i32(vm, 4);
    r.height = objdisp_arg_i32(vm, 5);
    const int top = vm_get_top(vm);
    // A missing and a nil position are treated alike and fall back to the source corner. With
    // source 10, 20 and no x or y, the part lands at 10, 20, the place it was cut from.
    r.x = top >= 6 && !vm_is_nil(vm, 6) ? objdisp_arg_i32(vm, 6) : r.source_x;
    r.y = top >= 7 && !vm_is_nil(vm, 7) ? objdisp_arg_i32(vm, 7) : r.source_y;
    if (top >= 8 && !vm_is_nil(vm, 8)) {
        if (vm_is_table(vm, 8)) {
            int32_t layers = 0;
            int found = 0;
            get_field_int(vm, 8, "layers", &layers, &found);
            // A table without the field turns layers off. Only the table form sets options_index,
            // so a plain value in slot 8 acts as the layers switch alone.
            r.with_layers = found && layers ? 1 : 0;
            r.options_index = 8;
        } else {
            r.with_layers = objdisp_arg_i32(vm, 8) ? 1 : 0;
        }
    }
    return object_display(vm, &r);
}

