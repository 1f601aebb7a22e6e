// The resource monitor. The monitor display shows one text layer, made anew at every
// refresh (RemoveLayer, then TextOut), so its counts leave out that display, its picture
// and that layer.
#include "startup/resource_monitor.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/error_codes.h"
#include "core/time_value.h"
#include "display/display.h"
#include "display/display_open.h"
#include "display/display_pump.h"
#include "display/layer.h"
#include "pictures/bgpic.h"
#include "pictures/overlay.h"
#include "platform/os.h"
#include "runtime/handler_helpers.h"
#include "runtime/object_library.h"
#include "runtime/object_registry.h"
#include "runtime/object_types.h"
#include "vm/vm_api.h"
#include "vm/vm_call.h"

namespace {

constexpr size_t kTextMax = 4096;
constexpr uint32_t kRefreshMicroseconds = 500000;

Display* g_monitor = nullptr;  // non-null while open
TimeValue g_last_refresh{};
bool g_in_update = false;

struct Row {
    const char* label;
    int type;  // an object type, or one of the layer and sprite counts below
};
enum : int { kLayersOnScreen = -1, kLayersTotal = -2, kSpritesOnScreen = -3 };

const Row kRows[] = {
    {"Anims", OBJTYPE_ANIM},
    {"Async draws", OBJTYPE_ASYNCDRAW},
    {"Async objects", OBJTYPE_ASYNCOBJ},
    {"BGPics", OBJTYPE_BGPIC},
    {"Brushes", OBJTYPE_BRUSH},
    {"Clip regions", OBJTYPE_CLIPREGION},
    {"Console windows", OBJTYPE_CONSOLEWINDOW},
    {"Directories", OBJTYPE_DIRECTORY},
    {"Displays", OBJTYPE_DISPLAY},
    {"Files", OBJTYPE_FILE},
    {"Fonts", OBJTYPE_FONT},
    {"Icons", OBJTYPE_ICON},
    {"Layers (on screen)", kLayersOnScreen},
    {"Layers (total)", kLayersTotal},
    {"Memory blocks", OBJTYPE_MEMORY},
    {"Menus", OBJTYPE_MENU},
    {"Musics", OBJTYPE_MUSIC},
    {"Palettes", OBJTYPE_PALETTE},
    {"Pointer images", OBJTYPE_POINTER},
    {"Samples", OBJTYPE_SAMPLE},
    {"Serial I/O", OBJTYPE_SERIAL},
    {"Sprites (on screen)", kSpritesOnScreen},
    {"Sprites (total)", OBJTYPE_SPRITE},
    {"Text objects", OBJTYPE_TEXTOBJECT},
    {"Timers", OBJTYPE_TIMER},
    {"Vector paths", OBJTYPE_VECTORPATH},
    {"Videos", OBJTYPE_VIDEO},
};

const BGPic* monitor_picture() { return g_monitor ? g_monitor->picture : nullptr; }

// Calls the global script function name with the nargs values on top of the stack, in
// protected mode; the stack is left as it was below them. 0 or the error code.
int call_global(VMState* vm, const char* name, int nargs, int results = 0) {
    const int base = vm_get_top(vm) - nargs;
    vm_push_string(vm, name);
    vm_get_table(vm, VM_GLOBALS_INDEX);
    vm_insert(vm, base + 1);
    const int rc = vm_pcall(vm, nargs, results, 0);
    if (rc) vm_set_top(vm, base);
    return rc;
}

void push_monitor(VMState* vm) { vm_push_pointer(vm, g_monitor); }

int count_value(int type) {
    switch (type) {
        case kLayersOnScreen: return g_current_bgpic && g_current_bgpic != monitor_picture() ? count_layers(g_current_bgpic) : 0;
        case kLayersTotal: return resmon_count_layers();
        case kSpritesOnScreen: return g_current_bgpic && g_current_bgpic != monitor_picture() ? bgpic_count_sprites(g_current_bgpic) : 0;
        default: return resmon_count_type(static_cast<uint32_t>(type));
    }
}

// The monitor display current, with its picture; restored by the destructor.
struct MonitorSelected {
    Display* previous = display_current();
    explicit MonitorSelected() { display_set_current(g_monitor); }
    ~MonitorSelected() { display_set_current(previous); }
};

void write_text_file(const std::string& text) {
    char* path = os_getenv("GX_RESOURCE_MONITOR_FILE");
    if (!path) return;
    if (*path) os_replace_file(path, text.data(), text.size());
    std::free(path);
}

// Makes the monitor's text layer: a text outside the visible area, restyled by each
// refresh.
void make_text_layer(VMState* vm) {
    MonitorSelected selected;
    vm_push_number(vm, -1000);
    vm_push_number(vm, 0);
    vm_push_string(vm, "xxx");
    call_global(vm, "textout", 3);
}

// Shows text on the monitor's text layer, in the monitor's own style whatever the text
// settings of its display are.
void show_text(VMState* vm, const std::string& text) {
    MonitorSelected selected;
    vm_push_number(vm, 1);
    vm_new_table(vm);
    set_field_int(vm, "x", 0);
    set_field_int(vm, "y", 0);
    set_field_int(vm, "color", 0xFFFFFF);
    set_field_string(vm, "font", "topaz");
    set_field_int(vm, "fontsize", 8);
    set_field_int(vm, "fontstyle", 1);  // NORMAL
    set_field_int(vm, "fontengine", 0);
    vm_push_string(vm, "text");
    vm_push_lstring(vm, text.data(), text.size());
    vm_set_table(vm, -3);
    call_global(vm, "setlayerstyle", 2);
}

// The monitor window's "closewindow" handler: closing the window closes the monitor
// (and never ends the run, as closing a display without a handler does).
int on_close_window(VMState* vm) {
    resmon_close(vm);
    return 0;
}

// Installs on_close_window as the monitor display's handler.
void install_close_handler(VMState* vm) {
    MonitorSelected selected;
    vm_new_table(vm);
    vm_push_string(vm, "closewindow");
    vm_push_cfunction(vm, on_close_window);
    vm_set_table(vm, -3);
    call_global(vm, "installeventhandler", 1);
}

void after_pass(VMState* vm) {
    if (g_monitor) resmon_update(vm, 0);
}

// A freed monitor display (FreeDisplay, the freeing of all displays at the end) closes it.
void forget_display(Display* display) {
    if (display == g_monitor) g_monitor = nullptr;
}

}  // namespace

int resmon_count_type(uint32_t type) {
    int n = objreg_count(type);
    if (g_monitor && type == OBJTYPE_DISPLAY) --n;
    if (g_monitor && type == OBJTYPE_BGPIC && monitor_picture())
        for (const ObjectHeader* h = g_bgpics; h; h = h->next)
            if (h == &monitor_picture()->header) --n;
    return n;
}

int resmon_count_layers() {
    int n = bgpics_count_layers();
    if (const BGPic* own = monitor_picture()) n -= count_layers(own);
    return n;
}

int resmon_plugin_type_count() { return objreg_next_plugin_type() - OBJTYPE_FIRST_PLUGIN; }

std::string resmon_format() {
    std::string text;
    char line[64];
    for (const Row& r : kRows) {
        std::snprintf(line, sizeof line, "%-20s%d\n", r.label, count_value(r.type));
        text += line;
    }
    for (int32_t t = OBJTYPE_FIRST_PLUGIN; t < objreg_next_plugin_type(); ++t) {
        const char* name = "";
        for (const ObjectTypeList* n = objreg_nodes(); n; n = n->next)
            if (n->name && n->type == t) name = n->name;
        const int width = std::strlen(name) > 20 ? 19 : 20;
        std::snprintf(line, sizeof line, "%-*.*s%d\n", width, width, name, objreg_count(static_cast<uint32_t>(t)));
        if (text.size() + std::strlen(line) >= kTextMax) break;
        text += line;
    }
    return text;
}

void resmon_update(VMState* vm, int force) {
    if (!g_monitor || g_in_update) return;
    TimeValue now{};
    os_get_time(&now);
    TimeValue passed = now;
    time_sub(&passed, &g_last_refresh);
    if (!force && passed.seconds == 0 && passed.microseconds < kRefreshMicroseconds) return;
    g_in_update = true;
    const std::string text = resmon_format();
    show_text(vm, text);
    write_text_file(text);
    os_get_time(&g_last_refresh);
    g_in_update = false;
}

int resmon_open(VMState* vm) {
    if (display_video_recording()) return ERR_WRONGCMDRECVIDEO;
    if (g_monitor) return 0;
    Display* previous = display_current();
    vm_push_nil(vm);
    vm_new_table(vm);
    set_field_int(vm, "x", -80000);  // RIGHT
    set_field_int(vm, "y", -70000);  // TOP
    set_field_int(vm, "width", 200);
    set_field_int(vm, "height", 216 + 8 * resmon_plugin_type_count());
    set_field_int(vm, "color", 0);
    set_field_int(vm, "nohide", 1);
    set_field_int(vm, "noclose", 1);
    set_field_int(vm, "layers", 1);
    set_field_string(vm, "title", "Resource monitor");
    set_field_int(vm, "__resourcemonitor", 1);
    if (int rc = call_global(vm, "createdisplay", 2, 1)) return rc;
    auto* monitor = static_cast<Display*>(vm_to_pointer(vm, -1));
    vm_pop(vm, 1);
    if (!monitor) return ERR_WRONGUSAGE;
    g_monitor = monitor;
    push_monitor(vm);
    if (int rc = call_global(vm, "opendisplay", 1)) {
        push_monitor(vm);
        call_global(vm, "freedisplay", 1);
        g_monitor = nullptr;
        return rc;
    }
    install_close_handler(vm);
    make_text_layer(vm);
    if (previous) display_select(previous, true);
    resmon_update(vm, 1);
    return 0;
}

int resmon_close(VMState* vm) {
    if (!g_monitor) return 0;
    push_monitor(vm);
    g_monitor = nullptr;
    call_global(vm, "freedisplay", 1);
    return 0;
}

void resmon_install() {
    g_object_lib_hooks.open_resource_monitor = resmon_open;
    g_object_lib_hooks.close_resource_monitor = resmon_close;
    g_display_pump_hooks.after_pass = after_pass;
    g_display_free_hooks.forget_monitor = forget_display;
}
