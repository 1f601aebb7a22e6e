// Dispatch and waiting (see event_dispatch.h for the invariants).
#include "events/event_dispatch.h"

#include <atomic>
#include <cstring>
#include <string>
#include <utility>

#include "base/error_codes.h"
#include "core/command_text.h"
#include "core/memory.h"
#include "screen/backend.h"
#include "screen/window_dispatch.h"
#include "display/display.h"
#include "display/display_pump.h"
#include "events/event_collect.h"
#include "events/event_handlers.h"
#include "events/event_records.h"
#include "events/event_sync.h"
#include "events/raw_events.h"
#include "events/script_timers.h"
#include "files/dos_lib.h"
#include "libs/system_lib.h"
#include "platform/os.h"
#include "platform/os_input.h"
#include "plugins/plugin_adapter.h"
#include "plugins/plugin_api_services.h"
#include "plugins/plugin_info.h"
#include "runtime/handler_helpers.h"
#include "runtime/tags.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"
#include "vm/vm_call.h"

namespace {

std::atomic<int> g_quit{0};
int g_in_wait_event = 0;
int g_shutting_down = 0;
int g_check_disabled = 0;
int g_modal_forbidden = 0;
double g_start_time = 0;
TimeValue g_last_sweep{0, 0};

// A blocked wait ends at the latest after this long, so a lost wake costs a pause, not a
// hang.
constexpr int kWaitSafetyMs = 500;

bool adapter_offers(GxpEntry PluginInfo::*member) {
    return g_active_display_adapter && g_active_display_adapter->*member;
}

int adapter_handle_events(VMState* vm, int flags) {
    return screen_adapter_handle_events(vm, flags);
}

// The pump's answer for a stop: 1 with the quit as ERR_USERABORT.
int report_quit(int* out_error) {
    *out_error = ERR_USERABORT;
    return 1;
}

// Pushes the registry value of a reference (nil for -1).
void push_ref(VMState* vm, int32_t ref) {
    if (ref < 0) vm_push_nil(vm);
    else vm_raw_get_index(vm, VM_REGISTRY_INDEX, ref);
}

void release_ref(VMState* vm, int32_t* ref) {
    if (*ref >= 0) vm_unref(vm, VM_REGISTRY_INDEX, *ref);
    *ref = -1;
}

// The display's position in display coordinates: (pointer - offset) / scale, truncated.
void display_point(Display* d, int32_t wx, int32_t wy, int32_t* x, int32_t* y) {
    double sx = d->scale_factor_on && d->scale_factor > 0 ? d->scale_factor : 1.0;
    double fx = d->x_factor > 0 ? d->x_factor : 1.0, fy = d->y_factor > 0 ? d->y_factor : 1.0;
    *x = static_cast<int32_t>((wx - d->border_l) / (fx * sx));
    *y = static_cast<int32_t>((wy - d->border_t) / (fy * sx));
}

double scale_of(const Display* d) { return d->scale_factor_on && d->scale_factor > 0 ? d->scale_factor : 1.0; }

// "id" from an identifier: also the record's result id.
void set_id(VMState* vm, EventRecord* r, const char* key, const ObjectId& id) {
    set_field_object_id(vm, key, id);
    r->result_id = id;
    r->has_result_id = 1;
}

void set_display_id(VMState* vm, EventRecord* r) {
    if (r->display) set_id(vm, r, "id", r->display->id());
}

// The key modifiers of a raw key: qualifier bits as 1 lshift ... 128 rcommand.
int32_t modifiers_of(uint32_t q) {
    static constexpr struct {
        uint32_t qualifier;
        int32_t bit;
    } kBits[] = {{QUAL_LSHIFT, 1},   {QUAL_RSHIFT, 2},    {QUAL_LALT, 4},      {QUAL_RALT, 8},
                 {QUAL_LCONTROL, 16}, {QUAL_RCONTROL, 32}, {QUAL_LCOMMAND, 64}, {QUAL_RCOMMAND, 128}};
    int32_t m = 0;
    for (const auto& b : kBits)
        if (q & b.qualifier) m |= b.bit;
    return m;
}

// "command", "args", "rawargs" and "argc" of a command text.
void set_command_fields(VMState* vm, const char* text) {
    const CommandText split = command_text_split(text ? text : "");
    const std::pair<const char*, const std::string*> strings[] = {
        {"command", &split.command}, {"args", &split.args}, {"rawargs", &split.rawargs}};
    for (const auto& [key, value] : strings) {
        vm_push_string(vm, key);
        vm_push_lstring(vm, value->data(), value->size());
        vm_raw_set(vm, -3);
    }
    set_field_int(vm, "argc", split.argc);
}

// "id" the directory handle of a monitor, "directory" and "monitoruserdata" its own.
void set_monitor_fields(VMState* vm, EventRecord* r, const DosDir* dir) {
    set_id(vm, r, "id", dir ? dir->id : r->object);
    const DirMonitor* m = dir ? dir->monitor : nullptr;
    if (!m) return;
    set_field_string(vm, "directory", m->path);
    if (m->user_data >= 0) {
        vm_push_string(vm, "monitoruserdata");
        push_ref(vm, m->user_data);
        vm_raw_set(vm, -3);
    }
}

// The directory handle of a monitor's events, or null when it is gone.
const DosDir* monitor_dir(const ObjectId& id) {
    DosDir* d = nullptr;
    return dos_find_directory(id, &d) == 0 && d && d->monitor ? d : nullptr;
}

// The directory handle of a file-change notice when it still has the notice's monitor.
const DosDir* notice_dir(const FileChangeNotice* n) {
    if (!n) return nullptr;
    for (DosDir* d = *dos_dir_list(); d; d = d->next)
        if (d->monitor && d->monitor == n->monitor) return d;
    return nullptr;
}

// The fields of the message table by record kind (the table is on top of the stack).
void fill_message(VMState* vm, EventRecord* r) {
    Display* d = r->display;
    switch (r->kind) {
    case EVK_BUTTON:
        set_id(vm, r, "id", r->object);
        if (d) set_field_object_id(vm, "display", d->id());
        break;
    case EVK_KEY:
        set_field_string(vm, "key", r->key);
        set_display_id(vm, r);
        if (d && (!std::strcmp(r->name, "OnRawKeyDown") || !std::strcmp(r->name, "OnRawKeyUp")))
            set_field_int(vm, "modifiers",
                          modifiers_of(display_adapter_active() ? display_get_qualifiers(d) : os_key_qualifiers()));
        break;
    case EVK_SIZE:
        if (d) {
            const double s = scale_of(d);
            set_field_int(vm, "width", static_cast<int32_t>(d->width / s));
            set_field_int(vm, "height", static_cast<int32_t>(d->height / s));
        }
        set_display_id(vm, r);
        break;
    case EVK_MOVE:
        if (d) {
            set_field_int(vm, "x", d->x);
            set_field_int(vm, "y", d->y);
        }
        set_display_id(vm, r);
        break;
    case EVK_INTERVAL:
    case EVK_TIMEOUT: set_id(vm, r, "id", r->object); break;
    case EVK_MOUSE_MOVE:
        if (d) {
            int32_t wx = 0, wy = 0, x = 0, y = 0;
            display_get_mouse_pos(d, &wx, &wy);
            display_point(d, wx, wy, &x, &y);
            set_field_int(vm, "x", x);
            set_field_int(vm, "y", y);
        }
        set_display_id(vm, r);
        break;
    case EVK_MEDIA:
        if (!std::strcmp(r->name, "OnSampleEnd") || !std::strcmp(r->name, "OnSampleLoop")) {
            set_field_int(vm, "time", r->value1);
            set_field_int(vm, "starts", r->value2);
        }
        set_id(vm, r, "id", r->object);
        break;
    case EVK_AREXX:
    case EVK_USER_MESSAGE: set_command_fields(vm, r->text); break;
    case EVK_MODE_SWITCH:
        if (d) {
            set_field_int(vm, "mode", d->full_screen ? 2 : 1);
            set_field_int(vm, "width", d->width);
            set_field_int(vm, "height", d->height);
        }
        set_display_id(vm, r);
        break;
    case EVK_DROP: {
        int32_t x = r->x, y = r->y;
        if (d) display_point(d, r->x, r->y, &x, &y);
        set_field_int(vm, "x", x);
        set_field_int(vm, "y", y);
        vm_push_string(vm, "dropfiles");
        vm_new_table(vm);
        int32_t count = 0;
        for (const char* name = static_cast<const char*>(r->raw_data); name && *name; name += std::strlen(name) + 1) {
            vm_push_string(vm, name);
            vm_raw_set_index(vm, -2, count++);
        }
        vm_raw_set(vm, -3);
        set_field_int(vm, "numdropfiles", count);
        set_display_id(vm, r);
        break;
    }
    case EVK_CONNECT:
        set_id(vm, r, "serverid", r->object);
        break;
    case EVK_DISCONNECT:
    case EVK_RECEIVE:
    case EVK_RECEIVE_UDP: set_id(vm, r, "id", r->object); break;
    case EVK_ORIENTATION:
        if (d) set_field_int(vm, "orientation", d->orientation);
        set_display_id(vm, r);
        break;
    case EVK_FILL_MUSIC:
        set_id(vm, r, "id", r->object);
        set_field_int(vm, "samples", r->value1);
        set_field_int(vm, "count", r->value2);
        break;
    case EVK_PLUGIN:
        if (r->event_type && r->event_type->ops.fill) r->event_type->ops.fill(vm, r->event_type->id, r->type_data);
        break;
    case EVK_APP_MESSAGE: {
        const char* message = static_cast<const char*>(r->raw_data);
        set_field_string(vm, "message", message ? message : "");
        set_field_string(vm, "sender", message ? message + std::strlen(message) + 1 : "");
        break;
    }
    case EVK_MENU:
        set_field_string(vm, "item", r->raw_data ? static_cast<const char*>(r->raw_data) : "");
        set_field_int(vm, "selected", r->extra);
        set_display_id(vm, r);
        break;
    case EVK_RUN_FINISHED:
    case EVK_RUN_OUTPUT:
        break;
    case EVK_DIRECTORY_CHANGED: set_monitor_fields(vm, r, monitor_dir(r->object)); break;
    case EVK_DIR_CHANGED_ENTRY: {
        const auto* notice = static_cast<const FileChangeNotice*>(r->raw_data);
        set_monitor_fields(vm, r, notice_dir(notice));
        if (notice) {
            set_field_int(vm, "type", notice->kind);
            set_field_string(vm, "name", notice->name);
        }
        break;
    }
    case EVK_DISPLAY: set_display_id(vm, r); break;
    default: break;  // touch, sensors, RunCallback and others: "action" only
    }
    set_field_string(vm, "action", r->kind == EVK_PLUGIN && r->event_type ? r->event_type->name : r->name);
}

// The running-callback count of the runtime settings, raised around a callback.
struct CallbackCount {
    CallbackCount() { ++g_rtag_callbacks; }
    ~CallbackCount() { --g_rtag_callbacks; }
};

// A plugin type whose plugin pushes its own call.
int deliver_plugin_call(VMState* vm, EventRecord* r) {
    EventType* t = r->event_type;
    int result = 0;
    const int n = t->ops.push ? t->ops.push(vm, t->id, r->type_data) : -1;
    if (n >= 0) {
        CallbackCount count;
        result = vm_pcall(vm, n, 0, 0);
    } else if (n != -1) {
        result = -n;
    }
    if (t->ops.after_call) t->ops.after_call(vm, t->id, r->type_data);
    return result;
}

}  // namespace

// ---- flags ----

int quit_requested() { return g_quit.load(); }
void set_quit_requested(int on) { g_quit.store(on ? 1 : 0); }

int request_quit() {
    g_quit.store(1);
    const int posted = post_raw_event(nullptr, RAWEV_QUIT, 0, 0, 0, nullptr);
    wake_event_wait();
    return posted;
}

int events_shutting_down() { return g_shutting_down; }
void events_set_shutting_down(int on) { g_shutting_down = on; }
void events_set_check_disabled(int on) { g_check_disabled = on; }
int events_check_disabled() { return g_check_disabled; }
void events_set_modal_forbidden(int on) { g_modal_forbidden = on; }
int events_modal_forbidden() { return g_modal_forbidden; }
void events_set_start_time(double seconds) { g_start_time = seconds; }
double events_start_time() { return g_start_time; }
void events_restart_sweep_clock() { os_get_time(&g_last_sweep); }
int events_in_wait_event() { return g_in_wait_event; }

// ---- the pump ----

int pump_events(VMState* vm, int flags, int* out_error) {
    *out_error = 0;
    if (flags & PUMP_LINE_HOOK) {
        if (int rc = call_system_callbacks(vm, SYSCB_EVENTLOOP, nullptr, 0)) {
            *out_error = rc;
            return 1;
        }
        TimeValue now{};
        os_get_time(&now);
        if (now.seconds - g_last_sweep.seconds >= 10) {
            check_expired_raw_events(vm);
            g_last_sweep = now;
        }
    }
    if (adapter_offers(&PluginInfo::HandleEvents)) {
        const int rc = adapter_handle_events(vm, flags);
        if (rc == ERR_USERABORT) {
            g_quit.store(1);
            return 1;
        }
        if (rc == 0 && !g_quit.load()) return 0;
        *out_error = rc;
        return 1;
    }
    sync_displays(vm);
    return g_quit.load() ? report_quit(out_error) : 0;
}

int hook_pump_events(VMState* vm, int* out_error) {
    if (g_events_frozen) {
        *out_error = 0;
        return 0;
    }
    return pump_events(vm, PUMP_LINE_HOOK, out_error);
}

int wait_events(VMState* vm, int flags) {
    if (adapter_offers(&PluginInfo::WaitEvents)) {
        void* tags[2] = {nullptr, nullptr};
        return screen_adapter_wait_events(vm, flags, static_cast<void*>(tags));
    }
    // What callbacks drew is shown before the wait, which may be long.
    display_present_all();
    if (g_quit.load()) return 0;
    os_gui_wait(kWaitSafetyMs);
    return 0;
}

void wake_event_wait() {
    display_adapter_wake();
    os_gui_wake();
}

// ---- delivery ----

int deliver_event(VMState* vm, EventRecord* r, int callback_mode, int stamp_at_delivery) {
    r->stack_base = vm_get_top(vm);
    r->has_result_id = 0;
    int result = 0;
    if (r->kind == EVK_PLUGIN && r->event_type && r->event_type->mode == 1) {
        result = deliver_plugin_call(vm, r);
    } else {
        push_ref(vm, r->function);
        vm_new_table(vm);
        fill_message(vm, r);
        if (r->userdata >= 0) {
            vm_push_string(vm, "userdata");
            push_ref(vm, r->userdata);
            vm_raw_set(vm, -3);
        }
        const double stamp = stamp_at_delivery ? os_get_seconds(0) : r->timestamp;
        set_field_double(vm, "timestamp", stamp - g_start_time);
        if (!callback_mode) {
            vm_push_value(vm, -1);
            vm_insert(vm, -3);  // the table stays below the call's results
        }
        {
            CallbackCount count;
            result = vm_pcall(vm, 1, callback_mode ? 0 : -1, 0);
        }
        if (result && !callback_mode) vm_set_top(vm, r->stack_base);
    }
    if (r->kind == EVK_TIMEOUT || r->kind == EVK_RUN_CALLBACK) {
        release_ref(vm, &r->function);
        release_ref(vm, &r->userdata);
    }
    if (r->kind == EVK_AREXX && result == 0 && !callback_mode && vm_get_top(vm) > r->stack_base + 1) {
        size_t length = 0;
        int status = 0;
        const char* reply = vm_try_get_string(vm, r->stack_base + 2, &length, &status);
        if (reply && !status) {
            sys_free(r->reply);
            r->reply = static_cast<char*>(sys_alloc(length + 1, 0));
            if (r->reply) std::memcpy(r->reply, reply, length + 1);
        }
    }
    if (g_quit.load() && result == 0) result = ERR_USERABORT;
    return result;
}

int dispatch_pending_event(VMState* vm, EventRecord* copy) {
    if (copy) event_record_clear(copy);
    bool handled = false;
    for (;;) {
        EventRecord* r = pending_head();
        while (r && r->in_delivery) r = r->next;
        if (!r) break;
        handled = true;
        if (r->kind == EVK_TIMEOUT && r->source) {
            timeout_release_fired(vm, static_cast<ScriptTimer*>(r->source));
            r->source = nullptr;
        }
        if (r->kind == EVK_LABEL) {
            vm->global->label_jump_offset = r->value1 - vm->global->call_position;
            if (copy) *copy = *r;
            pending_remove(vm, r);
            return -1;
        }
        r->in_delivery = 1;
        const int result = deliver_event(vm, r, copy ? 0 : 1, r->stamp_at_delivery);
        r->in_delivery = 0;
        if (copy) {
            *copy = *r;
            copy->next = nullptr;
            copy->raw_data = nullptr;  // freed with the record
            copy->reply = nullptr;
        }
        sys_free(r->reply);
        r->reply = nullptr;
        pending_remove(vm, r);
        if (copy || result) return result;
    }
    if (!handled && copy) copy->kind = 0;
    return 0;
}

// ---- the waiting commands ----

int check_event_step(VMState* vm, int mode) {
    if (mode != 0 && mode != 1) return dispatch_pending_event(vm, nullptr);
    const int top = vm_get_top(vm);
    EventRecord copy;
    const int rc = dispatch_pending_event(vm, &copy);
    if (rc) return rc;  // an error, or -1 for a label jump
    const bool delivered = copy.kind != 0;
    if (!delivered && mode == 0) return 0;
    int32_t nresults = 0;
    if (delivered && vm_get_top(vm) > top) {
        nresults = vm_get_top(vm) - top - 1;
        if (nresults > 0) {
            vm_new_table(vm);
            for (int32_t i = 0; i < nresults; ++i) {
                vm_push_value(vm, top + 2 + i);
                vm_raw_set_index(vm, -2, i);
            }
            vm_push_string(vm, "results");
            vm_insert(vm, -2);
            vm_raw_set(vm, top + 1);
        }
        vm_set_top(vm, top + 1);
        set_field_int(vm, "triggered", 1);
    } else {
        vm_set_top(vm, top);
        vm_new_table(vm);
        set_field_int(vm, "triggered", 0);
    }
    set_field_string(vm, "action", delivered ? copy.name : "");
    set_field_object_id(vm, "id", copy.has_result_id ? copy.result_id : ObjectId{0, nullptr});
    set_field_int(vm, "nresults", nresults);
    return 1;
}

int run_event_loop(VMState* vm, int mode) {
    for (;;) {
        if (int rc = check_event_step(vm, 0)) return rc;
        if (int rc = collect_events(vm, mode, 0)) return rc;
        if (int rc = check_event_step(vm, mode)) return rc;
        if (mode != 0) return 0;
        if (int rc = wait_events(vm, 0)) return rc;
        int error = 0;
        if (adapter_offers(&PluginInfo::HandleEvents)) {
            const int rc = adapter_handle_events(vm, PUMP_EVENT_LOOP);
            if (rc == ERR_USERABORT) {
                g_quit.store(1);
                return 0;
            }
            error = rc;
        } else {
            sync_displays(vm);
        }
        if (error) return error;
        if (g_quit.load()) return ERR_USERABORT;
    }
}

namespace {

// The opening of CheckEvent and CheckEvents: 1 to go on, else *rc is the result.
bool check_opening(VMState* vm, int* rc) {
    *rc = 0;
    if (display_adapter_active()) {
        int error = 0;
        if (pump_events(vm, PUMP_CHECK, &error) && error) {
            *rc = error;
            return false;
        }
    }
    return !g_check_disabled;
}

}  // namespace

int cmd_wait_event(VMState* vm) {
    check_arg_count(vm, 0, 0, 0, 0);
    if (g_in_wait_event) return ERR_WRONGUSAGE;
    struct InWait {
        InWait() { g_in_wait_event = 1; }
        ~InWait() { g_in_wait_event = 0; }
    } in_wait;
    return run_event_loop(vm, 0);
}

int cmd_check_event(VMState* vm) {
    check_arg_count(vm, 0, 0, 0, 0);
    int rc = 0;
    if (!check_opening(vm, &rc)) return rc;
    return run_event_loop(vm, 1);
}

int cmd_check_events(VMState* vm) {
    check_arg_count(vm, 0, 0, 0, 0);
    int rc = 0;
    if (!check_opening(vm, &rc)) return rc;
    if ((rc = check_event_step(vm, 2))) return rc;
    if ((rc = collect_events(vm, 2, 0))) return rc;
    rc = dispatch_pending_event(vm, nullptr);
    return rc;
}

// ---- the plugins' event-loop slots ----

namespace {

// One pass of the event loop for a plugin: collect, then every pending callback.
int event_loop_pass(VMState* vm) {
    if (int rc = collect_events(vm, 2, 0)) return rc;
    return dispatch_pending_event(vm, nullptr);
}

int plugin_process_events(VMState* vm, uint32_t flags) {
    if (g_shutting_down || !vm) return 0;
    return (flags & 1) ? event_loop_pass(vm) : 0;
}

int plugin_pump_events(VMState* vm, uint32_t flags, int* out) {
    int result = 0;
    if (g_shutting_down || !vm) {
        if (out) *out = 0;
        return 0;
    }
    pump_events(vm, static_cast<int>(flags & 0xF), &result);
    if (out) *out = result;
    if ((flags & 0x10) && !result && !g_quit.load()) return event_loop_pass(vm);
    return g_quit.load() ? ERR_USERABORT : 0;
}

int plugin_wait_events(VMState* vm, int argument) {
    if (g_shutting_down || !vm) return 0;
    return wait_events(vm, argument);
}

const PluginEventLoopServices kEventLoopServices{plugin_process_events, plugin_pump_events, plugin_wait_events,
                                                 timer_adapter_fire, set_timer_adapter};

}  // namespace

void event_dispatch_install_plugin_services() { plugin_api_set_event_loop(&kEventLoopServices); }
