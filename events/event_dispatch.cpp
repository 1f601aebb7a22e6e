// Dispatch and waiting (see event_dispatch.h for the invariants).
#include "events/event_dispatch.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "base/error_codes.h"
#include "core/memory.h"
#include "screen/backend.h"
#include "screen/window_dispatch.h"
#include "display/display_pump.h"
#include "events/event_collect.h"
#include "events/event_records.h"
#include "events/event_sync.h"
#include "events/raw_events.h"
#include "events/script_timers.h"
#include "libs/system_lib.h"
#include "platform/os.h"
#include "plugins/plugin_adapter.h"
#include "plugins/plugin_api_internal.h"
#include "plugins/plugin_api_services.h"
#include "plugins/plugin_info.h"
#include "runtime/tags.h"
#include "vm/vm_state.h"

namespace {

// Atomic because request_quit may run on any thread, while the plain variables below belong to the
// script thread.
std::atomic<int> g_quit{0};
int g_in_wait_event = 0;
int g_shutting_down = 0;
double g_start_time = 0;
TimeValue g_last_sweep{0, 0};

// A blocked wait ends at the latest after this long, so a lost wake costs a pause, not a
// hang.
constexpr int kWaitSafetyMs = 500;

// True only when an adapter is active and has filled this entry; otherwise callers use the
// built-in display path.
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

}  // namespace

// ---- flags ----

int quit_requested() { return g_quit.load(); }
void set_quit_requested(int on) { g_quit.store(on ? 1 : 0); }

int request_quit() {
    // The flag is set before the wake, so a wait that ends because of it finds the quit already
    // recorded. It stays set even if posting the event fails.
    g_quit.store(1);
    const int posted = post_raw_event(nullptr, RAWEV_QUIT, 0, 0, 0, nullptr);
    wake_event_wait();
    return posted;
}

int events_shutting_down() { return g_shutting_down; }
void events_set_shutting_down(int on) { g_shutting_down = on; }
// A plugin forbids them through its internal-value switch (tag 48).
int events_modal_forbidden() { return g_plugin_internal.waiting_flag; }
void events_set_start_time(double seconds) { g_start_time = seconds; }
double events_start_time() { return g_start_time; }
void events_restart_sweep_clock() { os_get_time(&g_last_sweep); }

// ---- the pump ----

int pump_events(VMState* vm, int flags, int* out_error) {
    *out_error = 0;
    if (flags & PUMP_LINE_HOOK) {
        // An error from a system callback stops the pump before any display work.
        if (int rc = call_system_callbacks(vm, SYSCB_EVENTLOOP, nullptr, 0)) {
            *out_error = rc;
            return 1;
        }
        TimeValue now{};
        os_get_time(&now);
        // Only the seconds fields are compared, so the sweep runs once they differ by 10 or more.
        if (now.seconds - g_last_sweep.seconds >= 10) {
            check_expired_raw_events(vm);
            g_last_sweep = now;
        }
    }
    if (adapter_offers(&PluginInfo::HandleEvents)) {
        const int rc = adapter_handle_events(vm, flags);
        // The adapter's abort is kept in the quit flag and returned as a plain stop, with
        // out_error still 0. The path without an adapter reports a quit as ERR_USERABORT instead.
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

namespace {

// The wait of the event loop; with `network` it also ends when a network object the
// collector watches becomes ready (WaitEvent: its collection reports them).
int wait_events_on(VMState* vm, int flags, bool network) {
    if (adapter_offers(&PluginInfo::WaitEvents)) {
        void* tags[2] = {nullptr, nullptr};
        return screen_adapter_wait_events(vm, flags, static_cast<void*>(tags));
    }
    // What callbacks drew is shown before the wait, which may be long.
    display_present_all();
    // Checked just before blocking, so a quit that is already known does not have to sit out the
    // wait.
    if (g_quit.load()) return 0;
    if (!network) {
        os_gui_wait(kWaitSafetyMs);
        return 0;
    }
    static std::vector<int> handles(16);
    // The result is the full number of handles, even beyond the room given. With 20 handles and 16
    // slots, the buffer grows to 20 and is filled again. The minimum guards against a larger
    // second answer, as only the slots that exist may be passed on. The buffer is static, so its
    // size carries over to later waits.
    int count = collect_network_handles(handles.data(), static_cast<int>(handles.size()));
    if (count > static_cast<int>(handles.size())) {
        handles.resize(static_cast<size_t>(count));
        count = std::min(count, collect_network_handles(handles.data(), static_cast<int>(handles.size())));
    }
    os_gui_wait_handles(kWaitSafetyMs, handles.data(), count);
    return 0;
}

}  // namespace

int wait_events(VMState* vm, int flags) { return wait_events_on(vm, flags, false); }

void wake_event_wait() {
    // The blocked wait may be the adapter's or the system's, so both are woken.
    display_adapter_wake();
    os_gui_wake();
}

// ---- delivery (the script calls are in event_delivery_args.cpp) ----

int dispatch_pending_event(VMState* vm, EventRecord* copy) {
    if (copy) event_record_clear(copy);
    bool handled = false;
    for (;;) {
        // The search restarts from the head each time, because the last callback may have changed
        // the list. Skipping records in delivery keeps a nested dispatch from running a callback's
        // own record again.
        EventRecord* r = pending_head();
        while (r && r->in_delivery) r = r->next;
        if (!r) break;
        handled = true;
        if (r->kind == EVK_TIMEOUT && r->source) {
            // The timer is let go before its callback runs, and the pointer is cleared so the
            // record no longer refers to it.
            timeout_release_fired(vm, static_cast<ScriptTimer*>(r->source));
            r->source = nullptr;
        }
        if (r->kind == EVK_LABEL) {
            // The jump is stored relative to the current call position: a label at 120 with the
            // call at 100 gives 20. No callback runs, and -1 tells the caller to leave so the VM
            // can take the jump.
            vm->global->label_jump_offset = r->value1 - vm->global->call_position;
            if (copy) *copy = *r;
            pending_remove(vm, r);
            return -1;
        }
        r->in_delivery = 1;
        const int result = deliver_event(vm, r, copy ? 0 : 1, r->stamp_at_delivery);
        r->in_delivery = 0;
        // Must come before pending_remove, which ends the record. The copy drops its links to the
        // list and to memory it does not own.
        if (copy) {
            *copy = *r;
            copy->next = nullptr;
            copy->raw_data = nullptr;  // freed with the record
            copy->reply = nullptr;
        }
        sys_free(r->reply);
        r->reply = nullptr;
        pending_remove(vm, r);
        // Result mode stops after one record; callback mode goes on until the list is empty or a
        // delivery fails.
        if (copy || result) return result;
    }
    if (!handled && copy) copy->kind = 0;
    return 0;
}

// ---- the waiting commands ----

int run_event_loop(VMState* vm, int mode) {
    for (;;) {
        // Records left from an earlier pass are delivered before new ones are collected. Mode 0
        // stops at the first step that delivers something or fails. Mode 1 ends at the second step
        // at the latest, since that step pushes a table even when nothing happened, so neither
        // mode 1 nor mode 2 reaches the wait.
        if (int rc = check_event_step(vm, 0)) return rc;
        if (int rc = collect_events(vm, mode, 0)) return rc;
        if (int rc = check_event_step(vm, mode)) return rc;
        if (mode != 0) return 0;
        if (int rc = wait_events_on(vm, 0, true)) return rc;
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
        // Only a stop that carries an error ends the command here; a plain stop lets the check go
        // on.
        if (pump_events(vm, PUMP_CHECK, &error) && error) {
            *rc = error;
            return false;
        }
    }
    // A plugin's switch (internal value 39) makes both do nothing.
    return !g_plugin_internal.check_event_flag;
}

}  // namespace

int wait_event_run(VMState* vm) {
    if (g_in_wait_event) return ERR_WRONGUSAGE;
    // The destructor clears the flag on every return, so a failed wait does not block later ones.
    struct InWait {
        InWait() { g_in_wait_event = 1; }
        ~InWait() { g_in_wait_event = 0; }
    } in_wait;
    return run_event_loop(vm, 0);
}

int check_event_run(VMState* vm) {
    int rc = 0;
    if (!check_opening(vm, &rc)) return rc;
    return run_event_loop(vm, 1);
}

int check_events_run(VMState* vm) {
    int rc = 0;
    if (!check_opening(vm, &rc)) return rc;
    // The old records are emptied first, then one collection runs and its records are delivered.
    // Callback mode is used throughout, so no result table is pushed.
    if ((rc = check_event_step(vm, 2))) return rc;
    if ((rc = collect_events(vm, 2, 0))) return rc;
    return dispatch_pending_event(vm, nullptr);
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
    // The low four bits are pump flags and 0x10 asks for a full pass as well: 0x12 pumps with flag
    // 2, then collects and dispatches if there was neither an error nor a quit. A pump error
    // reaches the plugin only through out.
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

// The table is static, so the pointer handed over stays valid for the whole run.
void event_dispatch_install_plugin_services() { plugin_api_set_event_loop(&kEventLoopServices); }
