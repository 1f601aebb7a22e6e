// The script side of delivery: the message table each kind of event record hands its
// callback, the protected call of the callback, and the result table of the waiting
// commands (see event_dispatch.h).
#include "events/event_dispatch.h"

#include <cstring>
#include <string>
#include <utility>

#include "base/error_codes.h"
#include "core/command_text.h"
#include "core/memory.h"
#include "display/display.h"
#include "events/buttons.h"
#include "events/event_handlers.h"
#include "events/event_records.h"
#include "events/input_state.h"
#include "events/raw_events.h"
#include "files/dos_lib.h"
#include "platform/os.h"
#include "platform/os_input.h"
#include "runtime/handler_helpers.h"
#include "runtime/tags.h"
#include "screen/window_dispatch.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"
#include "vm/vm_call.h"

namespace {

// Pushes the registry value of a reference (nil for -1).
void push_ref(VMState* vm, int32_t ref) {
    if (ref < 0) vm_push_nil(vm);
    else vm_raw_get_index(vm, VM_REGISTRY_INDEX, ref);
}

// Resetting the slot to -1 makes a second release of the same reference do nothing, so the
// registry entry is given up once.
void release_ref(VMState* vm, int32_t* ref) {
    if (*ref >= 0) vm_unref(vm, VM_REGISTRY_INDEX, *ref);
    *ref = -1;
}

// The display's position in display coordinates: (pointer - offset) / scale, truncated.
void display_point(Display* d, int32_t wx, int32_t wy, int32_t* x, int32_t* y) { display_map_point(d, wx, wy, x, y); }

// Falls back to 1.0 when scaling is off or the factor is not positive, so callers can divide by
// the result without meeting zero.
double scale_of(const Display* d) { return d->scale_factor_on && d->scale_factor > 0 ? d->scale_factor : 1.0; }

// "id" from an identifier: also the record's result id.
void set_id(VMState* vm, EventRecord* r, const char* key, const ObjectId& id) {
    // The identifier goes to two places: the message table under the given key, and the record,
    // from which check_event_step later takes the "id" of a waiting command's result. If it runs
    // twice for one record, the later call decides the result id.
    set_field_object_id(vm, key, id);
    r->result_id = id;
    r->has_result_id = 1;
}

void set_display_id(VMState* vm, EventRecord* r) {
    // Without a display, has_result_id keeps the 0 that deliver_event gave it, and the waiting
    // command reports an empty identifier.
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
    // The bits add up: left shift with right control held gives 1 + 32 = 33.
    for (const auto& b : kBits)
        if (q & b.qualifier) m |= b.bit;
    return m;
}

// "command", "args", "rawargs" and "argc" of a command text.
void set_command_fields(VMState* vm, const char* text) {
    const CommandText split = command_text_split(text ? text : "");
    const std::pair<const char*, const std::string*> strings[] = {
        {"command", &split.command}, {"args", &split.args}, {"rawargs", &split.rawargs}};
    // Key and value are pushed above the message table, which is why the table is addressed as -3.
    // The explicit length means the text is not cut at an embedded zero byte.
    for (const auto& [key, value] : strings) {
        vm_push_string(vm, key);
        vm_push_lstring(vm, value->data(), value->size());
        vm_raw_set(vm, -3);
    }
    set_field_int(vm, "argc", split.argc);
}

// "id" the directory handle of a monitor, "directory" and "monitoruserdata" its own.
void set_monitor_fields(VMState* vm, EventRecord* r, const DosDir* dir) {
    // When the directory handle is gone, the identifier stored in the record still fills "id", and
    // the fields that need the monitor are left out.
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
    // Finds the owner by comparing monitor pointers over the open directories. The notice's
    // monitor is not dereferenced here, because it may no longer belong to any handle; then the
    // result is null.
    for (DosDir* d = *dos_dir_list(); d; d = d->next)
        if (d->monitor && d->monitor == n->monitor) return d;
    return nullptr;
}

// The fields of the message tables of display records (the table is on top of the
// stack): false when the record is of another kind.
bool fill_display_message(VMState* vm, EventRecord* r) {
    // The display may be null, so each case that reads it tests it first and leaves its fields out
    // otherwise. Cases that break get their "id" from the shared call at the end; the key case
    // sets its own and returns early.
    Display* d = r->display;
    switch (r->kind) {
    case EVK_KEY:
        set_field_string(vm, "key", r->key);
        set_display_id(vm, r);
        // Only the two raw key events carry modifiers. They are read while the message is built,
        // so they show the keys held at delivery.
        if (d && (!std::strcmp(r->name, "OnRawKeyDown") || !std::strcmp(r->name, "OnRawKeyUp")))
            set_field_int(vm, "modifiers",
                          modifiers_of(display_adapter_active() ? display_get_qualifiers(d) : os_key_qualifiers()));
        return true;
    case EVK_SIZE:
        if (d) {
            const double s = scale_of(d);
            // Sizes are reported unscaled and truncated: a width of 801 at a factor of 2.0 gives
            // 400.
            set_field_int(vm, "width", static_cast<int32_t>(d->width / s));
            set_field_int(vm, "height", static_cast<int32_t>(d->height / s));
        }
        break;
    case EVK_MOVE:
        if (d) {
            set_field_int(vm, "x", d->x);
            set_field_int(vm, "y", d->y);
        }
        break;
    case EVK_MOUSE_MOVE:
        if (d) {
            int32_t wx = 0, wy = 0, x = 0, y = 0;
            // The position is fetched here and not taken from the record, so the callback sees
            // where the pointer is at delivery.
            display_get_mouse_pos(d, &wx, &wy);
            display_point(d, wx, wy, &x, &y);
            set_field_int(vm, "x", x);
            set_field_int(vm, "y", y);
        }
        break;
    case EVK_MODE_SWITCH:
        if (d) {
            set_field_int(vm, "mode", d->full_screen ? 2 : 1);
            set_field_int(vm, "width", d->width);
            set_field_int(vm, "height", d->height);
        }
        break;
    case EVK_DROP: {
        // The raw drop position stands in when there is no display to map it through.
        int32_t x = r->x, y = r->y;
        if (d) display_point(d, r->x, r->y, &x, &y);
        set_field_int(vm, "x", x);
        set_field_int(vm, "y", y);
        vm_push_string(vm, "dropfiles");
        vm_new_table(vm);
        int32_t count = 0;
        // The names lie back to back, each ended by a zero byte, and an empty name ends the list.
        // "a", "b" and the empty name give entries 0 and 1 and a count of 2; a null block gives an
        // empty table and 0.
        for (const char* name = static_cast<const char*>(r->raw_data); name && *name; name += std::strlen(name) + 1) {
            vm_push_string(vm, name);
            vm_raw_set_index(vm, -2, count++);
        }
        vm_raw_set(vm, -3);
        set_field_int(vm, "numdropfiles", count);
        break;
    }
    case EVK_ORIENTATION:
        if (d) set_field_int(vm, "orientation", d->orientation);
        break;
    case EVK_MENU:
        set_field_string(vm, "item", r->raw_data ? static_cast<const char*>(r->raw_data) : "");
        set_field_int(vm, "selected", r->extra);
        break;
    case EVK_DISPLAY: break;
    // Nothing has been added to the table at this point, so fill_message can pass the same table
    // on to fill_object_message.
    default: return false;
    }
    set_display_id(vm, r);
    return true;
}

// The fields of the other message tables (the table is on top of the stack).
void fill_object_message(VMState* vm, EventRecord* r) {
    switch (r->kind) {
    case EVK_BUTTON: {
        set_id(vm, r, "id", r->object);
        // Zeroed first, so a record whose source is null reports position and size 0 and skips the
        // layer fields.
        ButtonMessageFields f{};
        if (r->source) button_message_fields(static_cast<const Button*>(r->source), &f);
        set_field_int(vm, "x", f.x);
        set_field_int(vm, "y", f.y);
        set_field_int(vm, "width", f.width);
        set_field_int(vm, "height", f.height);
        set_field_int(vm, "mousedown", button_record_pressed(*r, 0));
        set_field_int(vm, "rightmousedown", button_record_pressed(*r, 1));
        set_field_int(vm, "midmousedown", button_record_pressed(*r, 2));
        // Uses the plain field setter instead of set_id, which would replace the button as the
        // record's result id.
        if (r->display) set_field_object_id(vm, "display", r->display->id());
        if (f.is_layer) {
            set_field_int(vm, "layer", f.layer);
            set_field_string(vm, "layername", f.layer_name);
        }
        break;
    }
    case EVK_INTERVAL:
    case EVK_TIMEOUT: set_id(vm, r, "id", r->object); break;
    case EVK_MEDIA:
        if (!std::strcmp(r->name, "OnSampleEnd") || !std::strcmp(r->name, "OnSampleLoop")) {
            set_field_int(vm, "time", r->value1);
            set_field_int(vm, "starts", r->value2);
        }
        set_id(vm, r, "id", r->object);
        break;
    case EVK_AREXX:
    case EVK_USER_MESSAGE: set_command_fields(vm, r->text); break;
    case EVK_CONNECT:
        // The server becomes the result id, so a waiting command's table shows it as "id" too,
        // next to "serverid" and "clientid".
        set_id(vm, r, "serverid", r->object);
        // The accepted peer's connection, which has an automatic identifier.
        set_field_object_id(vm, "clientid", ObjectId{0, r->source2});
        break;
    case EVK_DISCONNECT:
    case EVK_RECEIVE:
    case EVK_RECEIVE_UDP: set_id(vm, r, "id", r->object); break;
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
        // The block holds two strings in a row, and the sender starts just past the message's zero
        // byte: for "hi" it begins at offset 3.
        set_field_string(vm, "sender", message ? message + std::strlen(message) + 1 : "");
        break;
    }
    case EVK_DIRECTORY_CHANGED: set_monitor_fields(vm, r, monitor_dir(r->object)); break;
    case EVK_DIR_CHANGED_ENTRY: {
        const auto* notice = static_cast<const FileChangeNotice*>(r->raw_data);
        // Looks the directory up through the notice's monitor, not through the record's identifier
        // as the case above does.
        set_monitor_fields(vm, r, notice_dir(notice));
        if (notice) {
            set_field_int(vm, "type", notice->kind);
            set_field_string(vm, "name", notice->name);
        }
        break;
    }
    default: break;  // program runs, touch, sensors, RunCallback and others: "action" only
    }
}

// The fields of the message table by record kind (the table is on top of the stack).
void fill_message(VMState* vm, EventRecord* r) {
    if (!fill_display_message(vm, r)) fill_object_message(vm, r);
    // Written after the kind's own fields, so this value stands even if a plugin's fill function
    // has set "action" itself.
    set_field_string(vm, "action", r->kind == EVK_PLUGIN && r->event_type ? r->event_type->name : r->name);
}

// The running-callback count of the runtime settings, raised around a callback.
struct CallbackCount {
    // Tying the count to a scope lowers it again on every way out of the block, whether or not the
    // callback failed.
    CallbackCount() { ++g_rtag_callbacks; }
    ~CallbackCount() { --g_rtag_callbacks; }
};

// A plugin type whose plugin pushes its own call.
int deliver_plugin_call(VMState* vm, EventRecord* r) {
    // The push function answers with the number of arguments it pushed for the call, -1 for no
    // call and no error, or another negative number for an error: -5 is returned as error 5. The
    // after_call function runs in all three cases, so a plugin can rely on it for cleanup.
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

// Callback mode asks the call for no results. Result mode leaves the message table at stack_base +
// 1 and the callback's results from stack_base + 2 upward, a layout check_event_step depends on.
// Plugin types of mode 1 bypass the table and leave no results.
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
        // Either the moment of this call or the time stored in the record is used, then made
        // relative to the library's start: 12.5 with a start of 10.0 gives 2.5.
        const double stamp = stamp_at_delivery ? os_get_seconds(0) : r->timestamp;
        set_field_double(vm, "timestamp", stamp - events_start_time());
        if (!callback_mode) {
            // The stack goes from function, table to function, table, table, and the insert makes
            // it table, function, table. The call consumes the upper two and the lower table
            // survives.
            vm_push_value(vm, -1);
            vm_insert(vm, -3);  // the table stays below the call's results
        }
        {
            CallbackCount count;
            result = vm_pcall(vm, 1, callback_mode ? 0 : -1, 0);
        }
        // After a failure there are no results to read, so the kept table and anything above it
        // are dropped.
        if (result && !callback_mode) vm_set_top(vm, r->stack_base);
    }
    // These two kinds fire once, so their references end with the delivery, even a failed one. For
    // other kinds the references stay untouched here.
    if (r->kind == EVK_TIMEOUT || r->kind == EVK_RUN_CALLBACK) {
        release_ref(vm, &r->function);
        release_ref(vm, &r->userdata);
    }
    // The reply is the callback's first result. The test against stack_base + 1 makes sure that
    // something lies above the message table.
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
    // A quit raised while the callback ran ends the script here, but an error from the callback
    // itself takes precedence.
    if (quit_requested() && result == 0) result = ERR_USERABORT;
    return result;
}

int check_event_step(VMState* vm, int mode) {
    // Modes other than 0 and 1 want no result table, so pending records are delivered in callback
    // mode until none is left or one fails.
    if (mode != 0 && mode != 1) return dispatch_pending_event(vm, nullptr);
    const int top = vm_get_top(vm);
    EventRecord copy;
    const int rc = dispatch_pending_event(vm, &copy);
    if (rc) return rc;  // an error, or -1 for a label jump
    // The copy's kind stays 0 when no record was waiting. Mode 0 then returns 0 so that its caller
    // can go on waiting, while mode 1 still builds a table with "triggered" 0.
    const bool delivered = copy.kind != 0;
    if (!delivered && mode == 0) return 0;
    int32_t nresults = 0;
    if (delivered && vm_get_top(vm) > top) {
        // One slot belongs to the message table. With top 3 and two returned values the stack
        // height is 6, giving 6 - 3 - 1 = 2 results, at slots 5 and 6.
        nresults = vm_get_top(vm) - top - 1;
        if (nresults > 0) {
            vm_new_table(vm);
            for (int32_t i = 0; i < nresults; ++i) {
                vm_push_value(vm, top + 2 + i);
                vm_raw_set_index(vm, -2, i);
            }
            vm_push_string(vm, "results");
            // Slips the key under the new results table, giving the key, value order that the
            // store needs.
            vm_insert(vm, -2);
            vm_raw_set(vm, top + 1);
        }
        // Cuts the loose results, leaving the message table the callback received as the command's
        // result; the fields below are added to it.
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
    // One value, the table, is on the stack for the command to return.
    return 1;
}

