// The "display" library: its command table, its constants and the handlers of the
// commands that create, open, close, free and select displays.
#include "display/display_lib.h"

#include <cstring>

#include "base/error_codes.h"
#include "display/display.h"
#include "display/display_decl.h"
#include "display/display_open.h"
#include "platform/os_display.h"
#include "runtime/errors.h"
#include "runtime/handler_helpers.h"
#include "runtime/library_registry.h"
#include "runtime/object_registry.h"
#include "runtime/tags.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"
#include "vm/vm_labels.h"

namespace {

void args(VMState* vm, int min, int max) { check_arg_count(vm, min, max, 0, 0); }

int find_arg(VMState* vm, int index, Display** out) {
    ObjectId id;
    get_object_id_arg(&id, vm, index);
    return display_find(id, out);
}

// The current display, or ERR_FINDDISPLAY naming display 1 when none is current.
int current(Display** out) {
    *out = display_current();
    if (*out) return 0;
    set_error_arg_number(1);
    return ERR_FINDDISPLAY;
}

// The commands of this platform that do nothing but say so.
int noop_unsupported(VMState*) { return ERR_UNSUPPORTEDFEAT; }

int cmd_set_title(VMState* vm) {
    args(vm, 1, 1);
    size_t len = 0;
    const char* title = vm_check_string(vm, 1, &len);
    Display* d;
    if (int rc = current(&d)) return rc;
    size_t n = len < sizeof d->title_text - 1 ? len : sizeof d->title_text - 1;
    std::memcpy(d->title_text, title, n);
    d->title_text[n] = 0;
    if (d->os) return os_display_set_title(d->os, d->title_text);
    return 0;
}

int cmd_create_display(VMState* vm) {
    args(vm, 1, 2);
    NewObjectId id = get_new_object_id_arg(vm, 1);
    int options = vm_get_top(vm) >= 2 && !vm_is_nil(vm, 2) ? 2 : 0;
    ObjectId made{};
    int32_t declared = 0;
    get_runtime_tags(vm, RTAG_LOADER_FLAG, &declared, 0);
    if (int rc = display_create(vm, id.number, id.nil != 0, options, declared != 0, &made)) return rc;
    if (!id.nil) return 0;
    return push_object_id(vm, made);
}

int cmd_free_display(VMState* vm) {
    args(vm, 1, 1);
    ObjectId id;
    get_object_id_arg(&id, vm, 1);
    return display_free_by_id(id, true);
}

int cmd_open_display(VMState* vm) {
    args(vm, 1, 2);
    Display* d;
    if (int rc = find_arg(vm, 1, &d)) return rc;
    if (d->state != DISPSTATE_CLOSED) return ERR_WRONGUSAGE;
    bool noselect = false;
    if (vm_get_top(vm) >= 2 && vm_is_table(vm, 2)) {
        int32_t v = 0;
        int found = 0;
        if (get_field_int(vm, 2, "noselect", &v, &found)) noselect = v != 0;
        found = 0;
        if (get_field_int(vm, 2, "monitor", &v, &found)) {
            if (v <= 0 || v > display_monitor_count()) return ERR_MONITORRANGE;
            if (v - 1 != d->monitor) {
                d->monitor = v - 1;
                d->x = d->y = DISPLAY_CENTER;
                d->x_pending = d->y_pending = 1;
            }
        }
        if (int rc = display_read_mode_options(vm, 2, d)) return rc;
        found = 0;
        if (get_field_int(vm, 2, "x", &d->x, &found)) d->x_pending = 1;
        found = 0;
        if (get_field_int(vm, 2, "y", &d->y, &found)) d->y_pending = 1;
    } else if (vm_get_top(vm) >= 2 && !vm_is_nil(vm, 2)) {
        noselect = vm_check_number(vm, 2) != 0;
    }
    d->activate = (d->flags & DFLAG_ACTIVE) ? 1 : 0;
    if (int rc = display_open(vm, d, DISPLAY_OPEN_EXPLICIT)) return rc;
    if (!noselect) {
        display_set_current(d);
    }
    return 0;
}

int cmd_close_display(VMState* vm) {
    args(vm, 1, 1);
    Display* d;
    if (int rc = find_arg(vm, 1, &d)) return rc;
    if (d->state == DISPSTATE_CLOSED) return ERR_WRONGUSAGE;
    display_close(d, DISPLAY_CLOSE_MENU_SNAPSHOT | DISPLAY_CLOSE_FREE_BACKFILL);
    return 0;
}

int cmd_select_display(VMState* vm) {
    args(vm, 1, 2);
    Display* d;
    if (int rc = find_arg(vm, 1, &d)) return rc;
    bool no_activate = vm_get_top(vm) >= 2 && vm_check_number(vm, 2) != 0;
    display_select(d, no_activate);
    return 0;
}

int cmd_refresh_display(VMState* vm) {
    args(vm, 0, 1);
    Display* d;
    if (int rc = current(&d)) return rc;
    display_refresh(d);
    return 0;
}

const CommandEntry kDisplayCommands[] = {
    {"ChangeDisplaySize", cmd_not_built},
    {"SetTitle", cmd_set_title},
    {"MoveDisplay", cmd_not_built},
    {"HideDisplay", cmd_not_built},
    {"ShowDisplay", cmd_not_built},
    {"SetDisplayAttributes", cmd_not_built},
    {"CreateDisplay", cmd_create_display},
    {"FreeDisplay", cmd_free_display},
    {"OpenDisplay", cmd_open_display},
    {"CloseDisplay", cmd_close_display},
    {"SelectDisplay", cmd_select_display},
    {"ActivateDisplay", cmd_not_built},
    {"ChangeDisplayMode", cmd_not_built},
    {"GetDisplayModes", cmd_not_built},
    {"GetMonitors", cmd_not_built},
    {"GetPubScreens", noop_unsupported},
    {"ShowScreen", noop_unsupported},
    {"HideScreen", noop_unsupported},
    {"SetScreenTitle", noop_unsupported},
    {"GetFrontScreen", noop_unsupported},
    {"SetSubtitle", noop_unsupported},
    {"RefreshDisplay", cmd_refresh_display},
    {nullptr, nullptr},
};

const ConstantEntry kDisplayConstants[] = {
    {"DISPMODE_WINDOWED", nullptr, DISPMODE_WINDOWED},
    {"DISPMODE_FULLSCREEN", nullptr, DISPMODE_FULLSCREEN},
    {"DISPMODE_FULLSCREENSCALE", nullptr, DISPMODE_FULLSCREENSCALE},
    {"DISPMODE_ASK", nullptr, DISPMODE_ASK},
    {"DISPMODE_FAKEFULLSCREEN", nullptr, DISPMODE_FAKEFULLSCREEN},
    {"DISPMODE_MODEREQUESTER", nullptr, DISPMODE_MODEREQUESTER},
    {"DISPMODE_SYSTEMSCALE", nullptr, DISPMODE_SYSTEMSCALE},
    {"DISPMODE_MODESWITCH", nullptr, DISPMODE_MODESWITCH},
    {"DISPSTATE_CLOSED", nullptr, DISPSTATE_CLOSED},
    {"DISPSTATE_OPEN", nullptr, DISPSTATE_OPEN},
    {"DISPSTATE_MINIMIZED", nullptr, DISPSTATE_MINIMIZED},
    {"SCALEMODE_NONE", nullptr, SCALEMODE_NONE},
    {"SCALEMODE_AUTO", nullptr, SCALEMODE_AUTO},
    {"SCALEMODE_LAYER", nullptr, SCALEMODE_LAYER},
    {"KEEPPOSITION", nullptr, DISPLAY_KEEPPOSITION},
    {"ORIENTATION_NONE", nullptr, 0},
    {"ORIENTATION_PORTRAIT", nullptr, 1},
    {"ORIENTATION_PORTRAITREV", nullptr, 2},
    {"ORIENTATION_LANDSCAPE", nullptr, 3},
    {"ORIENTATION_LANDSCAPEREV", nullptr, 4},
    {"DENSITY_NONE", nullptr, 0},
    {"DENSITY_LOW", nullptr, 1},
    {"DENSITY_MEDIUM", nullptr, 2},
    {"DENSITY_HIGH", nullptr, 3},
    {"IMMERSIVE_NONE", nullptr, 0},
    {"IMMERSIVE_NORMAL", nullptr, 1},
    {"IMMERSIVE_LEANBACK", nullptr, 2},
    {"IMMERSIVE_STICKY", nullptr, 3},
    {nullptr, nullptr, 0},
};

}  // namespace

int display_lib_init(VMState* vm) {
    if (int rc = display_list_init(vm)) return rc;
    if (int rc = register_library_commands(vm, kDisplayCommands, "display")) return rc;
    vm_register_constants(vm, kDisplayConstants, 0);
    for (const ObjectTypeList* n = objreg_nodes(); n; n = n->next)
        if (n->head == display_list_anchor()) return 0;
    return objreg_register_list(display_list_anchor());
}

void display_lib_free(VMState*) { displays_free_all(); }
