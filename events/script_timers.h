// Interval and timeout timers: SetInterval and SetTimeout call a script function
// periodically or once. The timing comes from the runtime's timer service (whose
// firings the collector picks up) or from a timer adapter plugin, which reports each
// firing through timer_adapter_fire (delivered at once).
//
// Invariants kept here:
// - every timer is in exactly one list (intervals or timeouts), in creation order, both
//   lists registered with the object registry;
// - a listed timer owns its registry references and its service timer or adapter handle;
// - a timeout is unlinked before its callback runs, so it fires once.
//
// Threads: script thread only.
#pragma once

#include <cstdint>

#include "runtime/object_registry.h"

struct PluginInfo;
struct VMState;

struct ScriptTimer {
    ObjectHeader header;  // OBJTYPE_INTERVAL or OBJTYPE_TIMEOUT, id, user data, next
    int32_t function;     // registry reference, -1 for a timer without callback
    int32_t period;       // milliseconds given at creation
    int32_t userdata;     // registry reference, -1 none
    void* adapter_handle;
};

// The list heads handed to the object registry.
ObjectHeader** script_timer_intervals();
ObjectHeader** script_timer_timeouts();

int interval_find(const ObjectId& id, ScriptTimer** out);
// The same for either list (timeout 1: the timeouts). create takes the registry
// references (-1 for none) and releases them when it fails.
int script_timer_create(VMState* vm, int timeout, ObjectId* id, int32_t milliseconds, int32_t function,
                        int32_t userdata);
ScriptTimer* script_timer_lookup(int timeout, const ObjectId& id);
int script_timer_find(int timeout, const ObjectId& id, ScriptTimer** out);
// Unlinks and frees a listed timer with everything it holds.
void script_timer_remove(VMState* vm, int timeout, ScriptTimer* timer);
// Gives a listed interval a new period (milliseconds > 0): 0 or an error.
int interval_change(VMState* vm, ScriptTimer* timer, int32_t milliseconds);
// Releases the timer's registry references and sets them to -1.
void script_timer_release_refs(VMState* vm, ScriptTimer* timer);
int timeout_find(const ObjectId& id, ScriptTimer** out);
// Frees a timeout that fired (its record is being dispatched): unlink, object data,
// adapter handle, node. The references go with the record.
void timeout_release_fired(VMState* vm, ScriptTimer* timer);

// The timer adapter's firing report: 0 or an error.
int timer_adapter_fire(VMState* vm, void* handle);
// Makes the plugin the timer adapter: 0, ERR_WRONGUSAGE or ERR_SETADAPTER.
int set_timer_adapter(PluginInfo* plugin, uint32_t flags);
// Whether a timer adapter may be set now (start-up lets it).
void script_timers_allow_adapters(int allow);

// Frees both lists (references, timers, handles).
void script_timers_free_all(VMState* vm);

int cmd_set_interval(VMState* vm);
int cmd_set_timeout(VMState* vm);
int cmd_clear_interval(VMState* vm);
int cmd_clear_timeout(VMState* vm);
int cmd_change_interval(VMState* vm);
