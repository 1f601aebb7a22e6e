// The "moveobject" library: MoveBrush, MoveTextObject, MoveLayer, MoveSprite and
// MoveAnim, and the motion-effect constants. The moves are media/move_object.h's.
#include "media/moveobject_lib.h"

#include "base/error_codes.h"
#include "core/number_conv.h"
#include "display/display.h"
#include "display/layer_lookup.h"
#include "display/layer_move.h"
#include "media/move_object.h"
#include "runtime/handler_helpers.h"
#include "runtime/library_registry.h"
#include "runtime/object_types.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"

namespace {

int32_t move_arg_i32(VMState* vm, int index) { return vm_check_int32(vm, index); }

// Arguments 6 on: speed [, animspeed] [, fx], or a table of "speed", "animspeed", "fx"
// and "async" as the sixth and last argument.
void read_tail(VMState* vm, MoveRequest* r, bool anim_speed) {
    const int n = vm_get_top(vm);
    // The table form needs exactly six arguments. A table followed by anything else falls through
    // to the positional reads below.
    if (n == 6 && vm_is_table(vm, 6)) {
        // The flag is read as a number and any nonzero value turns it on. The positional form has
        // no place for it.
        int32_t async = 0;
        get_field_int(vm, 6, "speed", &r->speed, nullptr);
        get_field_int(vm, 6, "animspeed", &r->anim_speed, nullptr);
        get_field_int(vm, 6, "fx", &r->fx, nullptr);
        get_field_int(vm, 6, "async", &async, nullptr);
        r->async = async != 0;
        return;
    }
    if (n >= 6) r->speed = move_arg_i32(vm, 6);
    // The seventh argument changes meaning here: for MoveSprite and MoveAnim it is the animation
    // speed and the effect comes eighth, while for the others the seventh is already the effect.
    if (anim_speed) {
        if (n >= 7) r->anim_speed = move_arg_i32(vm, 7);
        if (n >= 8) r->fx = move_arg_i32(vm, 8);
    } else if (n >= 7) {
        r->fx = move_arg_i32(vm, 7);
    }
}

// The argument limit doubles as the switch for the tail's layout: 8 makes read_tail expect an
// animation speed, 7 does not. Raising a command's limit to 8 therefore also changes how its
// seventh argument is read.
int move_command(VMState* vm, int32_t kind, int max_args) {
    check_arg_count(vm, 5, max_args, 0, 0);
    MoveRequest r;
    r.kind = kind;
    get_object_id_arg(&r.id, vm, 1);
    r.x1 = move_arg_i32(vm, 2), r.y1 = move_arg_i32(vm, 3), r.x2 = move_arg_i32(vm, 4), r.y2 = move_arg_i32(vm, 5);
    read_tail(vm, &r, max_args == 8);
    return move_object(vm, r);
}

int cmd_move_brush(VMState* vm) { return move_command(vm, OBJTYPE_BRUSH, 7); }
int cmd_move_text_object(VMState* vm) { return move_command(vm, OBJTYPE_TEXTOBJECT, 7); }

int cmd_move_layer(VMState* vm) {
    check_arg_count(vm, 3, 7, 0, 0);
    Display* d = display_current();
    // This must come before the layer argument is read, because the lookup works on the current
    // display's picture.
    if (!d || !d->layers_on || !d->picture) return ERR_NOLAYERS;
    MoveRequest r;
    r.kind = OBJTYPE_LAYER;
    r.id = ObjectId{get_layer_arg(vm, 1, d->picture), nullptr};
    if (vm_get_top(vm) == 3) {
        // Placed at once, no move.
        Layer* l = nullptr;
        int32_t cursor = 0;
        if (int e = get_layer_arg_ex(vm, 1, d->picture, &l, &cursor, nullptr)) return e;
        return layer_move_anchored(vm, l, move_arg_i32(vm, 2), move_arg_i32(vm, 3), 1, 1, 0, 1);
    }
    // The first check lets four arguments through so that the three-argument form can pass. With
    // that form handled above, this one turns away a position that has only half of its target.
    check_arg_count(vm, 5, 7, 0, 0);
    r.x1 = move_arg_i32(vm, 2), r.y1 = move_arg_i32(vm, 3), r.x2 = move_arg_i32(vm, 4), r.y2 = move_arg_i32(vm, 5);
    read_tail(vm, &r, false);
    return move_object(vm, r);
}

int cmd_move_sprite(VMState* vm) { return move_command(vm, OBJTYPE_SPRITE, 8); }
int cmd_move_anim(VMState* vm) { return move_command(vm, OBJTYPE_ANIM, 8); }

const CommandEntry kMoveCommands[] = {
    {"MoveBrush", cmd_move_brush},
    {"MoveAnim", cmd_move_anim},
    {"MoveTextObject", cmd_move_text_object},
    {"MoveLayer", cmd_move_layer},
    {"MoveSprite", cmd_move_sprite},
    {nullptr, nullptr},
};

const ConstantEntry kMoveConstants[] = {
    {"BOUNCE", nullptr, MOVEFX_BOUNCE},
    {"SMOOTHOUT", nullptr, MOVEFX_SMOOTHOUT},
    {"DAMPED", nullptr, MOVEFX_DAMPED},
    {"SINE", nullptr, MOVEFX_SINE},
    {"BIGSINE", nullptr, MOVEFX_BIGSINE},
    {"LOWERCURVE", nullptr, MOVEFX_LOWERCURVE},
    {"UPPERCURVE", nullptr, MOVEFX_UPPERCURVE},
    {nullptr, nullptr, 0},
};

}  // namespace

// Commands go in first. If that fails, its code is returned and the constants are not registered.
int moveobject_lib_init(VMState* vm) {
    if (int e = register_library_commands(vm, kMoveCommands, "moveobject")) return e;
    vm_register_static_constants(vm, kMoveConstants);
    return 0;
}
