// The button and label-event commands of the "event" library: buttons of background
// pictures (MakeButton and its companions) and label events (CreateButton, CreateKeyDown,
// EnableEvent, ...).
#include "base/error_codes.h"
#include "core/number_conv.h"
#include "display/layer_lookup.h"
#include "events/buttons.h"
#include "events/event_input_lib.h"
#include "events/input_state.h"
#include "events/label_events.h"
#include "runtime/handler_helpers.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"

namespace {

uint32_t id_arg(VMState* vm, int n) { return num_to_u32(vm_check_number(vm, n)); }

LabelRect rect_args(VMState* vm, int first) {
    return LabelRect{vm_check_int32(vm, first), vm_check_int32(vm, first + 1),
                     vm_check_int32(vm, first + 2), vm_check_int32(vm, first + 3)};
}

void release_spec(VMState* vm, ButtonSpec* s) {
    for (int32_t& ref : s->callbacks)
        if (ref >= 0) vm_unref(vm, VM_REGISTRY_INDEX, ref);
    if (s->userdata >= 0) vm_unref(vm, VM_REGISTRY_INDEX, s->userdata);
}

// The callback table at n: every present name must be a function; none present is 1055.
int read_callbacks(VMState* vm, int n, ButtonSpec* s) {
    vm_check_table(vm, n);
    int any = 0;
    for (int i = 0; i < BCB_COUNT; ++i) {
        int found = 0;
        s->callbacks[i] = get_field_function(vm, n, kButtonCallbackNames[i], &found);
        any |= found;
    }
    return any ? 0 : ERR_WRONGUSAGE;
}

// DeleteButton, EnableButton and DisableButton: the button the first argument names.
int button_arg(VMState* vm, BGPic** picture, Button** out) {
    check_arg_count(vm, 1, 1, 0, 0);
    ObjectId id{};
    get_object_id_arg(&id, vm, 1);
    if (int rc = button_target(picture)) return rc;
    return button_find(*picture, id, out);
}

int set_button_enabled(VMState* vm, int on) {
    BGPic* p = nullptr;
    Button* b = nullptr;
    if (int rc = button_arg(vm, &p, &b)) return rc;
    button_set_enabled(b, on);
    return 0;
}

int enable_event(VMState* vm, int on) {
    check_arg_count(vm, 2, 2, 0, 0);
    const int32_t type = vm_check_int32(vm, 1);
    const uint32_t id = id_arg(vm, 2);
    if (type == LABEL_CLOSE_WINDOW) input_set_close_request(on);
    label_event_enable(type, id, on);
    return 0;
}

}  // namespace

int cmd_break_while_mouse_on(VMState* vm) {
    check_arg_count(vm, 0, 0, 0, 0);
    label_mouse_on_clear();
    return 0;
}

int cmd_get_event_code(VMState* vm) {
    check_arg_count(vm, 0, 0, 0, 0);
    vm_push_number(vm, label_event_code());
    return 1;
}

int cmd_enable_event(VMState* vm) { return enable_event(vm, 1); }
int cmd_disable_event(VMState* vm) { return enable_event(vm, 0); }

int cmd_remove_button(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    label_area_remove(id_arg(vm, 1));
    return 0;
}

int cmd_remove_key_down(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    label_key_remove(id_arg(vm, 1));
    return 0;
}

int cmd_modify_button(VMState* vm) {
    check_arg_count(vm, 5, 5, 0, 0);
    label_area_modify(id_arg(vm, 1), rect_args(vm, 2));
    return 0;
}

int cmd_modify_key_down(VMState* vm) {
    check_arg_count(vm, 2, 2, 0, 0);
    return label_key_modify(id_arg(vm, 1), vm_check_string(vm, 2, nullptr));
}

int cmd_while_mouse_on(VMState* vm) {
    check_arg_count(vm, 0, 0, 0, 0);
    return input_while_mouse_on(vm);
}

int cmd_create_button(VMState* vm) {
    check_arg_count(vm, 5, 5, 0, 0);
    label_area_create(id_arg(vm, 1), rect_args(vm, 2));
    return 0;
}

int cmd_create_key_down(VMState* vm) {
    check_arg_count(vm, 2, 2, 0, 0);
    const uint32_t id = id_arg(vm, 1);
    return label_event_add(LABEL_KEY, id, LabelRect{0, 0, 0, 0}, vm_check_string(vm, 2, nullptr));
}

int cmd_clear_events(VMState* vm) {
    check_arg_count(vm, 0, 0, 0, 0);
    label_events_clear();
    return 0;
}

// The layer button's arguments from 3 on: the layer, then either a table with the
// callbacks and the switches, or pixelexact, noautohide and the callback table. *table
// gets the callback table's index.
int read_layer_button(VMState* vm, BGPic* picture, ButtonSpec* s, int* table) {
    int32_t cursor = 0;
    if (int rc = get_layer_arg_ex(vm, 3, picture, &s->layer, &cursor, nullptr)) return rc;
    if (vm_get_top(vm) >= 4 && vm_is_table(vm, 4)) {
        *table = 4;
        int found = 0;
        get_field_int(vm, 4, "pixelexact", &s->pixelexact, &found);
        get_field_int(vm, 4, "noautohide", &s->noautohide, &found);
        get_field_int(vm, 4, "zorder", &s->zorder, &found);
        return 0;
    }
    if (vm_get_top(vm) < 6) return ERR_WRONGUSAGE;
    *table = 6;
    s->pixelexact = vm_check_int32(vm, 4);
    s->noautohide = vm_check_int32(vm, 5);
    return 0;
}

// MakeButton(id, SIMPLEBUTTON, x, y, width, height, callbacks[, userdata]) or
// MakeButton(id, LAYERBUTTON, layer, {callbacks and switches}[, userdata]) or
// MakeButton(id, LAYERBUTTON, layer, pixelexact, noautohide, callbacks[, userdata]).
int cmd_make_button(VMState* vm) {
    check_arg_count(vm, 4, 8, 0, 0);
    BGPic* picture = nullptr;
    if (int rc = button_target(&picture)) return rc;
    const NewObjectId given = get_new_object_id_arg(vm, 1);
    const int32_t type = vm_check_int32(vm, 2);
    ButtonSpec s{};
    s.number = given.number;
    s.automatic = given.nil;
    s.kind = type;
    s.userdata = -1;
    for (int32_t& ref : s.callbacks) ref = -1;
    int table = 7;
    if (type == BUTTON_LAYER) {
        if (int rc = read_layer_button(vm, picture, &s, &table)) return rc;
    } else {
        if (type != BUTTON_SIMPLE || vm_get_top(vm) < 7) return ERR_WRONGUSAGE;
        s.x = vm_check_int32(vm, 3);
        s.y = vm_check_int32(vm, 4);
        s.width = vm_check_int32(vm, 5);
        s.height = vm_check_int32(vm, 6);
    }
    if (int rc = read_callbacks(vm, table, &s)) {
        release_spec(vm, &s);
        return rc;
    }
    // The argument after the callback table, when it is the last, is the user data.
    if (vm_get_top(vm) == table + 1) {
        vm_push_value(vm, table + 1);
        s.userdata = vm_ref(vm, VM_REGISTRY_INDEX);
    }
    Button* b = nullptr;
    if (int rc = button_make(vm, picture, s, &b)) return rc;
    if (!given.nil) return 0;
    vm_push_pointer(vm, b);
    return 1;
}

int cmd_delete_button(VMState* vm) {
    BGPic* p = nullptr;
    Button* b = nullptr;
    if (int rc = button_arg(vm, &p, &b)) return rc;
    return free_button(vm, p, b);
}

int cmd_disable_button(VMState* vm) { return set_button_enabled(vm, 0); }
int cmd_enable_button(VMState* vm) { return set_button_enabled(vm, 1); }

int cmd_dump_buttons(VMState* vm) {
    check_arg_count(vm, 0, 0, 0, 0);
    BGPic* p = nullptr;
    if (int rc = button_target(&p)) return rc;
    dump_buttons(p);
    return 0;
}
