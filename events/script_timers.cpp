// Interval and timeout timers (see script_timers.h for the invariants).
#include "events/script_timers.h"
#include "core/number_conv.h"

#include <cstdio>

#include "base/error_codes.h"
#include "core/memory.h"
#include "core/timers.h"
#include "events/event_dispatch.h"
#include "events/event_records.h"
#include "graphics/adapter_entry.h"
#include "plugins/plugin_info.h"
#include "runtime/errors.h"
#include "runtime/object_library.h"

namespace {

// Runs periodic and one-shot script timers, timed either by the runtime's timer service or by a
// plugin installed as adapter. The two lists share one set of helpers, and a constant record for
// each supplies the list head, object type, service operations and error code. Creation links a
// node and then starts its timing; removal undoes both. An adapter firing comes back by handle, is
// matched to its node and delivered at once. The lists, the adapter pointer and its flags are
// plain globals, so the calls must not overlap.
ObjectHeader* g_intervals = nullptr;
ObjectHeader* g_timeouts = nullptr;

// The timer adapter plugin and its flags (bit 0: it cannot be replaced).
PluginInfo* g_adapter = nullptr;
uint32_t g_adapter_flags = 0;
int g_timer_adapters_allowed = 1;

using RegisterTimerFn = void* (*)(VMState* vm, int32_t milliseconds, int32_t one_shot);
using FreeTimerFn = void (*)(void* handle);

// g_adapter must be set, which both callers test first. The handle returned is the key by which a
// later firing finds its timer, and callers take null as failure.
void* adapter_register(VMState* vm, int32_t milliseconds, int one_shot) {
    return adapter_entry_call<RegisterTimerFn>(g_adapter, &PluginInfo::RegisterTimer, vm, milliseconds,
                                               static_cast<int32_t>(one_shot));
}

// Skipping a null handle lets timeout_release_fired call this for service timers too, which hold
// no handle.
void adapter_free(void* handle) {
    if (g_adapter && handle) adapter_entry_call<FreeTimerFn>(g_adapter, &PluginInfo::FreeTimer, handle);
}

// The two lists differ only in these.
struct TimerKind {
    // Points at the global head, so append and unlink can change the head itself.
    ObjectHeader** head;
    uint32_t type;
    int create_operation;
    int delete_operation;
    int purge_selector;
    int not_found;
};
constexpr TimerKind kInterval{&g_intervals, OBJTYPE_INTERVAL, TIMERCTL_CREATE_PERIODIC, TIMERCTL_DELETE_PERIODIC,
                              EVK_INTERVAL, ERR_FINDINTERVAL};
constexpr TimerKind kTimeout{&g_timeouts, OBJTYPE_TIMEOUT, TIMERCTL_CREATE_ONESHOT, TIMERCTL_DELETE_ONESHOT,
                             EVK_TIMEOUT, ERR_FINDTIMEOUT};

// The cast holds because header is the first member of ScriptTimer; it must stay there.
ScriptTimer* as_timer(ObjectHeader* h) { return reinterpret_cast<ScriptTimer*>(h); }

ScriptTimer* lookup(const TimerKind& k, const ObjectId& id) {
    for (ObjectHeader* h = *k.head; h; h = h->next)
        if (object_id_equal(h->id, id)) return as_timer(h);
    return nullptr;
}

// Service timers hold a null handle, so searching for null would match one of them. The caller has
// to reject null first.
ScriptTimer* lookup_handle(const TimerKind& k, void* handle) {
    for (ObjectHeader* h = *k.head; h; h = h->next)
        if (as_timer(h)->adapter_handle == handle) return as_timer(h);
    return nullptr;
}

int find(const TimerKind& k, const ObjectId& id, ScriptTimer** out) {
    *out = lookup(k, id);
    if (*out) return 0;
    // An automatic id has no number worth reporting, so it gets its own error code and no error
    // argument.
    if (id.pointer) return ERR_FINDARRAY;
    set_error_arg_number(id.number);
    return k.not_found;
}

void append(const TimerKind& k, ScriptTimer* t) {
    ObjectHeader** p = k.head;
    while (*p) p = &(*p)->next;
    *p = &t->header;
}

// Walks the links rather than the nodes, so the first node needs no special case. A timer that is
// not in the list leaves it unchanged.
void unlink(const TimerKind& k, ScriptTimer* t) {
    for (ObjectHeader** p = k.head; *p; p = &(*p)->next)
        if (*p == &t->header) {
            *p = t->header.next;
            t->header.next = nullptr;
            return;
        }
}

// Removes a listed timer with everything it holds.
void remove(VMState* vm, const TimerKind& k, ScriptTimer* t) {
    // Unlinked first, so nothing that walks the list during the releases below can meet a
    // half-freed timer.
    unlink(k, t);
    script_timer_release_refs(vm, t);
    objdata_free_all(vm, &t->header.user_data);
    // The timer's own handle decides, not g_adapter: a timer created before an adapter was
    // installed still runs on the service and must be deleted there.
    if (t->adapter_handle) {
        adapter_free(t->adapter_handle);
    } else {
        // The node is about to be freed, so events still queued for it have to go as well.
        purge_display_events(vm, k.purge_selector, t);
        timer_control(k.delete_operation, t->header.id, 0);
    }
    sys_free(t);
}

// An id with a pointer asks for an automatic identifier: the node itself, written back.
// The timer takes the references (-1 for none); on failure they are released.
int create(VMState* vm, const TimerKind& k, ObjectId* id, int32_t milliseconds, int32_t function, int32_t userdata) {
    auto* t = static_cast<ScriptTimer*>(sys_alloc(sizeof(ScriptTimer), 1));
    // Without a node there is nothing to hold the references, so a temporary timer carries them to
    // the common release routine.
    if (!t) {
        ScriptTimer refs{};
        refs.function = function;
        refs.userdata = userdata;
        script_timer_release_refs(vm, &refs);
        return ERR_MEM;
    }
    t->header.type = k.type;
    // The node's address serves as the automatic id, unique as long as the timer lives. The
    // pointer passed in is just a marker and is not kept.
    t->header.id = id->pointer ? ObjectId{0, t} : ObjectId{id->number, nullptr};
    t->function = function;
    t->userdata = userdata;
    t->period = milliseconds;
    // Listed before the timing starts, so a firing can find the node; the failure path below has
    // to unlink it again.
    append(k, t);
    int rc = 0;
    if (g_adapter) {
        t->adapter_handle = adapter_register(vm, milliseconds, k.type == OBJTYPE_TIMEOUT);
        if (!t->adapter_handle) rc = ERR_TIMER;
    } else {
        rc = timer_control(k.create_operation, t->header.id, static_cast<uint32_t>(milliseconds));
    }
    if (rc) {
        // The start failed, so there is no handle or service timer to stop. The caller's id keeps
        // its old value, as it is written on success alone.
        unlink(k, t);
        script_timer_release_refs(vm, t);
        sys_free(t);
        return rc;
    }
    *id = t->header.id;
    return 0;
}

// A firing of the adapter delivered at once, stamped now.
int deliver_now(VMState* vm, const ScriptTimer& t, int32_t kind, const char* name) {
    // The record copies id and references out of the timer, so delivery does not need the node to
    // stay alive.
    EventRecord r;
    event_record_clear(&r);
    r.kind = kind;
    std::snprintf(r.name, sizeof r.name, "%s", name);
    r.object = t.header.id;
    r.function = t.function;
    r.userdata = t.userdata;
    r.stamp_at_delivery = 1;
    return deliver_event(vm, &r, 1, 1);
}

const TimerKind& kind_of(int timeout) { return timeout ? kTimeout : kInterval; }

}  // namespace

ObjectHeader** script_timer_intervals() { return &g_intervals; }
ObjectHeader** script_timer_timeouts() { return &g_timeouts; }

int script_timer_create(VMState* vm, int timeout, ObjectId* id, int32_t milliseconds, int32_t function,
                        int32_t userdata) {
    return create(vm, kind_of(timeout), id, milliseconds, function, userdata);
}

ScriptTimer* script_timer_lookup(int timeout, const ObjectId& id) { return lookup(kind_of(timeout), id); }

int script_timer_find(int timeout, const ObjectId& id, ScriptTimer** out) { return find(kind_of(timeout), id, out); }

void script_timer_remove(VMState* vm, int timeout, ScriptTimer* timer) { remove(vm, kind_of(timeout), timer); }

int interval_find(const ObjectId& id, ScriptTimer** out) { return find(kInterval, id, out); }
int timeout_find(const ObjectId& id, ScriptTimer** out) { return find(kTimeout, id, out); }

// Leaves function and userdata unreleased, because the record being dispatched still uses them.
// Calling script_timer_remove here instead would release them before the callback ran.
void timeout_release_fired(VMState* vm, ScriptTimer* t) {
    unlink(kTimeout, t);
    objdata_free_all(vm, &t->header.user_data);
    adapter_free(t->adapter_handle);
    sys_free(t);
}

int timer_adapter_fire(VMState* vm, void* handle) {
    if (events_shutting_down() || !handle) return 0;
    if (ScriptTimer* t = lookup_handle(kInterval, handle)) {
        // An interval without a callback stays listed and running, but its firing delivers
        // nothing.
        if (t->function < 0) return 0;
        return deliver_now(vm, *t, EVK_INTERVAL, "Interval");
    }
    if (ScriptTimer* t = lookup_handle(kTimeout, handle)) {
        // deliver_now reads the id and references from this copy after the node is freed. Freeing
        // first also lets the callback set a new timeout under the same id.
        const ScriptTimer fired = *t;  // the references go with the delivery
        timeout_release_fired(vm, t);
        return deliver_now(vm, fired, EVK_TIMEOUT, "Timeout");
    }
    return 0;
}

int set_timer_adapter(PluginInfo* plugin, uint32_t flags) {
    if (!plugin || !(plugin->capabilities & PLUGINCAPS_TIMERADAPTER)) return ERR_WRONGUSAGE;
    // Bit 0 of the current adapter's flags locks it in: after flags 1 a second plugin is refused,
    // after flags 2 it may take over.
    if (!g_timer_adapters_allowed || (g_adapter && (g_adapter_flags & 1))) return ERR_SETADAPTER;
    g_adapter = plugin;
    g_adapter_flags = flags;
    return 0;
}

void script_timers_allow_adapters(int allow) { g_timer_adapters_allowed = allow; }

void script_timers_free_all(VMState* vm) {
    while (g_intervals) remove(vm, kInterval, as_timer(g_intervals));
    while (g_timeouts) remove(vm, kTimeout, as_timer(g_timeouts));
    // Cleared after both loops, since removing a timer frees its handle through g_adapter.
    g_adapter = nullptr;
    g_adapter_flags = 0;
}

int interval_change(VMState* vm, ScriptTimer* t, int32_t milliseconds) {
    if (g_adapter && t->adapter_handle) {
        // The new handle is obtained before the old one is freed, so a refusal leaves the interval
        // running at its old period.
        void* handle = adapter_register(vm, milliseconds, 0);
        if (!handle) return ERR_TIMER;
        adapter_free(t->adapter_handle);
        t->adapter_handle = handle;
    }
    // Asks the service whether it knows the id; a timer run by the adapter alone ends here with 0.
    if (timer_find(TIMER_PERIODIC, t->header.id))
        return timer_control(TIMERCTL_CHANGE_PERIOD, t->header.id, static_cast<uint32_t>(milliseconds));
    return 0;
}
