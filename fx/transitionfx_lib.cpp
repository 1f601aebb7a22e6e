// The "transitionfx" library: the commands build an FxRequest from their arguments
// (positional, or an option table in the last place) and hand it to the transition
// driver; the effect ids are registered as constants.
#include <cstdint>

#include "base/error_codes.h"
#include "core/number_conv.h"
#include "display/async_draw.h"
#include "display/layer.h"
#include "display/layer_lookup.h"
#include "events/event_dispatch.h"
#include "fx/fx_driver.h"
#include "fx/fx_effects.h"
#include "fx/fx_layer.h"
#include "fx/transitionfx_lib.h"
#include "pictures/bgpic.h"
#include "runtime/handler_helpers.h"
#include "runtime/library_registry.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"
#include "vm/vm_labels.h"

namespace {

int32_t int_arg(VMState* vm, int index) { return vm_check_int32(vm, index); }
int32_t opt_int_arg(VMState* vm, int index, int32_t fallback) {
    return vm_opt_int32(vm, index, fallback);
}

// The table form: exactly `index` arguments and a table there.
bool table_form(VMState* vm, int index) { return vm_get_top(vm) == index && vm_is_table(vm, index); }

void read_int(VMState* vm, int table, const char* key, int32_t* field) { get_field_int(vm, table, key, field, nullptr); }

// The option table's keys into the request; absent keys keep what the request holds.
void read_options(VMState* vm, int table, FxRequest* r) {
    read_int(vm, table, "type", &r->effect);
    read_int(vm, table, "speed", &r->step_size);
    read_int(vm, table, "parameter", &r->parameter);
    read_int(vm, table, "undolevel", &r->undo_level);
    read_int(vm, table, "dx", &r->x);
    read_int(vm, table, "dy", &r->y);
    read_int(vm, table, "layers", &r->as_layer);
    read_int(vm, table, "forcerealtimelayers", &r->force_realtime);
    read_int(vm, table, "async", &r->async);
    read_int(vm, table, "noborderfade", &r->no_border_fade);
    int found = 0;
    get_field_int(vm, table, "borderfx", &r->borderfx, &found);
    r->borderfx_given = found;
}

// Effect, speed and parameter from `first` on (defaults 140, -1, -1).
void read_positional(VMState* vm, int first, FxRequest* r) {
    r->effect = opt_int_arg(vm, first, FX_RANDOMEFFECT);
    r->step_size = opt_int_arg(vm, first + 1, FX_NORMALSPEED);
    r->parameter = opt_int_arg(vm, first + 2, FX_RANDOMPARAMETER);
}

// Either form from `index` on.
void read_effect_args(VMState* vm, int index, FxRequest* r) {
    if (table_form(vm, index))
        read_options(vm, index, r);
    else
        read_positional(vm, index, r);
}

FxRequest new_request(VMState* vm, int32_t kind) {
    FxRequest r;
    r.vm = vm;
    r.target_kind = kind;
    return r;
}

// fx_run, again while it reports that the display changed size under a layer run.
int run(FxRequest* r) {
    for (;;) {
        const int rc = fx_run(r);
        if (rc || !r->restart) return rc;
        r->restart = 0;
    }
}

// DisplayBrushFX and DisplayTextObjectFX: id, x, y, then the effect.
int object_fx(VMState* vm, int32_t kind) {
    check_arg_count(vm, 3, 6, 0, 0);
    FxRequest r = new_request(vm, kind);
    get_object_id_arg(&r.target_id, vm, 1);
    r.x = int_arg(vm, 2);
    r.y = int_arg(vm, 3);
    read_effect_args(vm, 4, &r);
    return run(&r);
}

int fx_display_brush_fx(VMState* vm) { return object_fx(vm, FXTARGET_BRUSH); }
int fx_display_text_object_fx(VMState* vm) { return object_fx(vm, FXTARGET_TEXTOBJECT); }

int fx_display_transition_fx(VMState* vm) {
    check_arg_count(vm, 1, 4, 0, 0);
    FxRequest r = new_request(vm, FXTARGET_BGPIC);
    get_object_id_arg(&r.target_id, vm, 1);
    if (table_form(vm, 2)) {
        read_options(vm, 2, &r);
        if (r.async) return ERR_WRONGUSAGE;
        read_position_table(vm, 2, &r.pos_x, &r.pos_y);
    } else {
        read_positional(vm, 2, &r);
    }
    return run(&r);
}

int fx_display_bgpic_part_fx(VMState* vm) {
    check_arg_count(vm, 5, 11, 0, 0);
    FxRequest r = new_request(vm, FXTARGET_BGPICPART);
    get_object_id_arg(&r.target_id, vm, 1);
    r.part_x = int_arg(vm, 2);
    r.part_y = int_arg(vm, 3);
    r.width = int_arg(vm, 4);
    r.height = int_arg(vm, 5);
    r.x = r.part_x;
    r.y = r.part_y;
    if (table_form(vm, 6)) {
        read_options(vm, 6, &r);
    } else {
        read_positional(vm, 6, &r);
        r.x = opt_int_arg(vm, 9, r.part_x);
        r.y = opt_int_arg(vm, 10, r.part_y);
        r.as_layer = opt_int_arg(vm, 11, 0);
    }
    if (r.as_layer && !fx_layers_on()) return ERR_WRONGUSAGE;
    return run(&r);
}

// Cannot remove a layer that is a member of a merged layer.
constexpr int FX_ERR_MERGEDMEMBER = 1674;

int fx_undo_fx(VMState* vm) {
    check_arg_count(vm, 2, 6, 0, 0);
    FxRequest r = new_request(vm, FXTARGET_REMOVELAYER);
    r.undo_type = int_arg(vm, 1);
    ObjectId id{};
    get_object_id_arg(&id, vm, 2);
    if (table_form(vm, 3)) {
        read_options(vm, 3, &r);
    } else {
        read_positional(vm, 3, &r);
        r.undo_level = opt_int_arg(vm, 6, 1);
    }
    r.backward = 1;
    if (!fx_layers_on()) return ERR_NOLAYERS;
    // The undo_level-th layer from the top made from that object.
    const BGPic* p = g_current_bgpic;
    int32_t position = count_layers(p), seen = 0;
    Layer* target = nullptr;
    for (Layer* l = p->layers.last; l; l = l->prev, --position) {
        if (l->type != r.undo_type || !object_id_equal(l->created_id, id)) continue;
        if (++seen == r.undo_level) {
            target = l;
            break;
        }
    }
    if (!target || r.undo_level < 1) return ERR_FINDARRAY;
    r.target_id = ObjectId{position, nullptr};
    return run(&r);
}

// ShowLayerFX, HideLayerFX and RemoveLayerFX: layer (a position, a name or a group
// name), then the effect. The members of a group run as one group of asynchronous
// objects: with "async" its first object is the one handle; without, they are driven to
// their end together before the command returns.
int layer_fx(VMState* vm, int32_t kind) {
    check_arg_count(vm, 1, 4, 0, 0);
    FxRequest r = new_request(vm, kind);
    if (table_form(vm, 2)) {
        read_options(vm, 2, &r);
        if (kind == FXTARGET_SHOWLAYER) read_int(vm, 2, "bgpicemu", &r.bgpicemu);
        if (r.bgpicemu) {
            // The picture that stands for the whole picture behind the layer: effects
            // that need a picture run on the layer then.
            int found = 0;
            get_field_object_id(vm, 2, "bgpic", &r.emu_bgpic, &found);
            if (!found) return ERR_MISSINGPARAMTR;
            BGPic* emulated = nullptr;
            if (int e = bgpic_find(vm, r.emu_bgpic, 0, &emulated)) return e;
        }
    } else {
        read_positional(vm, 2, &r);
    }
    r.backward = kind != FXTARGET_SHOWLAYER;
    if (!fx_layers_on()) return ERR_NOLAYERS;
    // Group members run asynchronously and are then driven in a modal loop of their own.
    if (!r.async && events_modal_forbidden()) return ERR_FORBIDMODAL;
    AsyncDrawObject *first = nullptr, *last = nullptr;
    int32_t cursor = 0;
    do {
        Layer* layer = nullptr;
        int is_group = 0;
        if (int e = get_layer_arg_ex(vm, 1, nullptr, &layer, &cursor, &is_group)) {
            async_node_list_free(vm, first);
            return e;
        }
        if (kind == FXTARGET_REMOVELAYER && layer_in_merged(g_current_bgpic, layer)) {
            async_node_list_free(vm, first);
            return FX_ERR_MERGEDMEMBER;
        }
        FxRequest q = r;
        q.target_id = ObjectId{layer_index_of(nullptr, layer), nullptr};
        // A group of one member without "async" runs like a single layer.
        if (is_group && cursor < 0 && !first && !r.async) is_group = 0;
        if (is_group) {
            q.in_group = 1;
            q.async = 1;
        }
        const int rc = run(&q);
        if (rc >= ERR_FIRST_BUILTIN) {
            async_node_list_free(vm, first);
            return rc;
        }
        if (!is_group) return rc;
        if (q.out_node) {
            if (last) last->group_next = q.out_node;
            else first = q.out_node;
            last = q.out_node;
        }
    } while (cursor >= 0);
    if (!first) return 0;
    if (!r.async) return fx_async_drive(vm, first);
    push_object_id(vm, first->header.id);
    return 1;
}

int fx_show_layer_fx(VMState* vm) { return layer_fx(vm, FXTARGET_SHOWLAYER); }
int fx_hide_layer_fx(VMState* vm) { return layer_fx(vm, FXTARGET_HIDELAYER); }
int fx_remove_layer_fx(VMState* vm) { return layer_fx(vm, FXTARGET_REMOVELAYER); }

int fx_get_random_fx(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    vm_push_number(vm, fx_random_effect(int_arg(vm, 1) != 0));
    return 1;
}

int fx_clear_screen_cmd(VMState* vm) {
    check_arg_count(vm, 1, 4, 0, 0);
    FxRequest r = new_request(vm, FXTARGET_BGPIC);
    const int32_t effect = int_arg(vm, 1);
    const auto colour = num_to_u32(vm_opt_number(vm, 2, 0));
    if (table_form(vm, 3)) {
        read_options(vm, 3, &r);
        if (r.async) return ERR_WRONGUSAGE;
    } else {
        r.step_size = opt_int_arg(vm, 3, FX_NORMALSPEED);
        r.parameter = opt_int_arg(vm, 4, FX_RANDOMPARAMETER);
    }
    r.effect = effect;
    return fx_clear_screen(&r, colour);
}

const CommandEntry kTransitionCommands[] = {
    {"DisplayBrushFX", fx_display_brush_fx},
    {"DisplayTextObjectFX", fx_display_text_object_fx},
    {"DisplayTransitionFX", fx_display_transition_fx},
    {"DisplayBGPicPartFX", fx_display_bgpic_part_fx},
    {"UndoFX", fx_undo_fx},
    {"ShowLayerFX", fx_show_layer_fx},
    {"HideLayerFX", fx_hide_layer_fx},
    {"RemoveLayerFX", fx_remove_layer_fx},
    {"GetRandomFX", fx_get_random_fx},
    {"ClearScreen", fx_clear_screen_cmd},
    {nullptr, nullptr},
};

}  // namespace

int transitionfx_lib_init(VMState* vm) {
    if (int e = register_library_commands(vm, kTransitionCommands, "transitionfx")) return e;
    // Made once and kept by the constant store.
    static ConstantEntry constants[160];
    if (!constants[0].name) {
        int n = 0;
        for (const FxConstant* c = g_fx_constants; c->name; ++c)
            constants[n++] = ConstantEntry{c->name, nullptr, double(c->value)};
        constants[n] = ConstantEntry{nullptr, nullptr, 0};
    }
    vm_register_static_constants(vm, constants);
    return 0;
}
