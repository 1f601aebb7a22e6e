// Event handlers, plugin event types and plugin input. See event_handlers.h for the
// invariants.
#include "events/event_handlers.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "base/error_codes.h"
#include "core/event_queue.h"
#include "core/memory.h"
#include "core/port_backlog.h"
#include "screen/backend.h"
#include "display/display.h"
#include "display/display_open.h"
#include "events/event_collect.h"
#include "events/event_dispatch.h"
#include "events/raw_events.h"
#include "events/event_ports.h"
#include "events/menu.h"
#include "plugins/plugin_adapter.h"
#include "plugins/plugin_api_services.h"
#include "platform/os_clipboard.h"
#include "platform/os_display.h"
#include "screen/window_dispatch.h"
#include "platform/os_input.h"
#include "runtime/errors.h"
#include "runtime/tags.h"

namespace {

// ---- the quit switches ----

std::atomic<int> g_ctrl_c_quit{1};
// Input may be posted on any thread, and post_mouse and post_key read the switches there, so they
// are atomics and not fields under a lock. This one and the next start at 0: a left press or
// Escape ends nothing until a setter turns its switch on.
std::atomic<int> g_left_mouse_quit{0};
std::atomic<int> g_escape_quit{0};

// ---- the event-type list ----

EventType* g_types = nullptr;
// Gives event_type_register an append without a walk, and the last id to count on from. It is null
// exactly when g_types is null.
EventType* g_types_tail = nullptr;

bool name_equal(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
    // The loop stops at the first NUL of either name, so this is true only when both end together:
    // "key" against "keys" compares NUL with 's' and fails.
    return *a == *b;
}

// Keeps a plugin type from taking the name of a built-in slot, which would leave two slots under
// one key in the handler table.
bool reserved_name(const char* name) {
    for (const char* n : kDisplaySlotNames)
        if (name_equal(n, name)) return true;
    for (const char* n : kGlobalSlotNames)
        if (name_equal(n, name)) return true;
    return false;
}

// Passing over removed nodes frees their names for use: a type registered again after removal gets
// a new node and a new id.
EventType* find_listed(const char* name) {
    if (!name) return nullptr;
    for (EventType* t = g_types; t; t = t->next)
        if (!t->removed && name_equal(t->name, name)) return t;
    return nullptr;
}

// Any node with the id, removed or not (its data still has to be freed its own way).
EventType* find_any(int32_t id) {
    for (EventType* t = g_types; t; t = t->next)
        if (t->id == id) return t;
    return nullptr;
}

void call_free_data(VMState* vm, EventType* t, void* data) {
    // Mode 0 types never get past this check, as registration copies no free_data for them. A mode
    // 1 type without the callback is left alone too.
    if (t->mode != 1 || !t->ops.free_data) return;
    if (t->foreign)
        call_foreign(reinterpret_cast<void*>(t->ops.free_data), 3);
    else
        t->ops.free_data(vm, t->id, data);
}

}  // namespace

// The data of a plugin type goes back to the plugin that pushes its own calls; a type
// whose plugin fills tables keeps its data itself.
void event_type_data_free(VMState* vm, uint32_t type, void* data) {
    // The lookup takes in removed types, so data of events queued before a type was unregistered
    // still reaches its plugin. An unknown id does nothing.
    if (EventType* t = find_any(static_cast<int32_t>(type))) call_free_data(vm, t, data);
}

// A raw event of a plugin type becomes a record when the type is listed and the script
// handles it (or the plugin pushes the call itself).
int event_type_raw_to_record(VMState*, const FetchedRawEvent& raw, EventRecord* record) {
    // The listed lookup means that an event still queued when its type is unregistered gives no
    // record.
    EventType* t = event_type_by_id(static_cast<int32_t>(raw.type));
    // A mode 0 type needs an installed function. A mode 1 type goes on even with the function at
    // -1, since its push operation supplies the function itself.
    if (!t || (t->mode != 1 && t->slot.function == -1)) return 0;
    record->kind = EVK_PLUGIN;
    // snprintf cuts a longer name to fit the record and still ends it with NUL.
    std::snprintf(record->name, EVENT_NAME_SIZE, "%s", t->name);
    record->function = t->slot.function;
    record->userdata = t->slot.userdata;
    record->event_type = t;
    // Only the pointer goes into the record, so the data must outlive the record's use.
    record->type_data = raw.data;
    record->raw_data = raw.data;
    return 1;
}

int post_script_call(int (*function)(VMState* vm, void* user), void* user) {
    auto* call = static_cast<RawCallBlock*>(sys_alloc(sizeof(RawCallBlock), 0));
    if (!call) return ERR_MEM;
    call->function = function;
    call->user = user;
    // The block belongs to the queue only when posting returns 1. On 0 or a negative result it is
    // freed here, and just the negative one is reported, so a return of 0 does not prove that the
    // function will run.
    const int posted = post_raw_event(nullptr, RAWEV_CALL, 0, 0, 0, call);
    if (posted != 1) sys_free(call);
    os_gui_wake();
    return posted < 0 ? ERR_ADDSYSEVENT : 0;
}

namespace {

// ---- clipboard changes ----
// The platform tells of new clipboard contents on a worker thread; each notice becomes a
// call on the script thread that gives every display with a "clipboardchange" handler
// raw event 15.

int clipboard_change_call(VMState*, void*) {
    // Runs on the script thread and goes by the clipboard_viewer flag that switch_window_notices
    // keeps in step with the handler, so displays without a handler get no event.
    for (Display* d = display_list_head(); d; d = display_of(d->header.next))
        if (d->input.clipboard_viewer) post_raw_event(d, RAWEV_CLIPBOARD, 0, 0, 0, nullptr);
    return 0;
}

// The worker thread does no more than post the call. The walk over the display list is left to the
// script thread.
void clipboard_notice(void*) { post_script_call(clipboard_change_call, nullptr); }

// The notices run while any display has a "clipboardchange" handler.
void update_clipboard_watch() {
    // Remembers what the platform was last told, so the watch is switched only on a real change:
    // with handlers on two displays it starts once, and it stops when the second of them goes.
    static bool watching = false;
    bool wanted = false;
    for (Display* d = display_list_head(); d && !wanted; d = display_of(d->header.next))
        wanted = d->handlers[DSLOT_CLIPBOARDCHANGE] != -1;
    if (wanted == watching) return;
    watching = wanted;
    os_clipboard_watch(wanted ? clipboard_notice : nullptr, nullptr);
}

// Drops and clipboard notices follow the display's handlers.
int switch_window_notices(VMState* vm, Display* d, bool drops_changed, bool clipboard_changed) {
    const bool drops = d->handlers[DSLOT_ONDROPFILE] != -1;
    const bool clipboard = d->handlers[DSLOT_CLIPBOARDCHANGE] != -1;
    // The input fields are shared with the threads that post input, so both flags change in one
    // hold. The lock is let go before the calls to the adapter or the window below.
    raw_events_lock();
    d->input.accepts_drops = drops;
    d->input.clipboard_viewer = clipboard;
    raw_events_unlock();
    const PluginInfo* adapter = g_active_display_adapter;
    if (drops_changed) {
        // With an adapter active, its system callbacks are told of the drop setting through the
        // adapter's handle; otherwise the window itself is set, if the display has one.
        if (adapter)
            call_system_callbacks(vm, SYSCB_DROPTARGET, d->adapter_handle, drops ? 1 : 0);
        else if (d->os)
            if (int e = screen_accept_drops(d->os, drops)) return e;
    }
    // The platform's clipboard watch serves all displays and is brought up to date even when this
    // display has no window. The viewer setting belongs to the window and needs one.
    if (!adapter) {
        if (clipboard_changed) update_clipboard_watch();
        if (clipboard_changed && d->os)
            if (int e = screen_clipboard_viewer(d->os, clipboard)) return e;
    } else if (d->adapter_handle) {
        // The first item carries close_reported, which event_handlers_installed must have
        // refreshed before it calls this function.
        PluginTagItem tags[2] = {{1, 0, d->input.close_reported}, {0, 0, 0}};
        screen_adapter_set_attributes(d->adapter_handle, tags);
    }
    return 0;
}

// ---- input ----

Display* find_display(void* handle) {
    if (!handle) return nullptr;
    // What a handle means depends on the adapter: with one active it is compared with each
    // display's adapter handle, without one it is taken as the platform window.
    if (g_active_display_adapter) {
        for (Display* d = display_list_head(); d; d = display_of(d->header.next))
            if (d->adapter_handle == handle) return d;
        return nullptr;
    }
    return display_find_by_window(static_cast<const OsDisplay*>(handle));
}

// Guards the per-key arrays, which a code indexes directly. A code outside the range is still
// posted as an event but leaves no state behind.
bool in_key_range(int32_t code) { return code >= 0 && code < DISPLAY_KEY_STATES; }

bool control_held(uint32_t qualifiers) { return qualifiers & (QUAL_LCONTROL | QUAL_RCONTROL); }
bool alt_held(uint32_t qualifiers) { return qualifiers & (QUAL_LALT | QUAL_RALT); }

// Posting's result as an error code: a refused post (posting disabled) is no error.
int post_result(int posted) { return posted < 0 ? ERR_ADDSYSEVENT : 0; }

// Stores the state and posts the raw event in one hold of the raw-event lock, so the
// script thread never sees the one without the other.
struct RawLock {
    // The lock must let one thread take it again: display_post_event holds it while post_mouse,
    // post_key and post_raw_key each take it once more.
    RawLock() { raw_events_lock(); }
    ~RawLock() { raw_events_unlock(); }
    // A copy would unlock a second time when it is destroyed, so copying is ruled out.
    RawLock(const RawLock&) = delete;
    RawLock& operator=(const RawLock&) = delete;
};

// Updates the pointer position for every call, then either queues a button event (buttons 1 to 3)
// or just flags a movement.
int post_mouse(Display* d, int32_t x, int32_t y, int32_t button, int32_t pressed) {
    RawLock hold;
    DisplayInput& in = d->input;
    in.pointer_x = x;
    in.pointer_y = y;
    uint32_t type = 0;
    switch (button) {
    case 1: in.left_button = pressed ? 1 : 0; type = RAWEV_LEFT_BUTTON; break;
    case 2: in.right_button = pressed ? 1 : 0; type = RAWEV_RIGHT_BUTTON; break;
    case 3: in.middle_button = pressed ? 1 : 0; type = RAWEV_MIDDLE_BUTTON; break;
    // Any other button number, 0 included, is a plain movement. It queues no raw event; the time
    // and the pointer_moved flag are the only trace, so a run of movements does not fill the
    // queue.
    default:
        os_get_time(&in.moved_time);
        in.pointer_moved = 1;
        return 0;
    }
    // The default case has returned by now, so button is 1 to 3 and the index 0 to 2. Releases are
    // not counted.
    if (pressed) ++in.button_presses[button - 1];
    const int rc = post_result(post_raw_event(d, type, static_cast<uint32_t>(x), static_cast<uint32_t>(y),
                                              pressed ? 1u : 0u, nullptr));
    // The quit is asked for after the press has been posted, so the press stands ahead of it. A
    // failed post asks for no quit, while a refused one counts as rc 0 and still does.
    if (rc == 0 && type == RAWEV_LEFT_BUTTON && pressed && g_left_mouse_quit.load()) request_quit();
    return rc;
}

// A display may switch modes when its flags allow it.
bool may_switch_mode(const Display* d) { return !(d->flags & DFLAG_NOMODESWITCH); }

int post_key(Display* d, int32_t code, int32_t pressed, uint32_t qualifiers) {
    RawLock hold;
    // Only the low byte counts, since the state is kept in a byte: 1 stays a press, while 256
    // becomes 0 and is handled as a release. Masking first keeps the stored state, the event and
    // the tests below in agreement.
    pressed &= 0xFF;
    if (in_key_range(code)) {
        d->input.keys[code] = static_cast<uint8_t>(pressed);
        // Counts every posted press, so a key posted as pressed twice with no release between adds
        // two.
        if (pressed) ++d->input.key_presses[code];
    }
    d->input.qualifiers = qualifiers;
    int rc = post_result(post_raw_event(d, RAWEV_KEY, static_cast<uint32_t>(pressed), qualifiers,
                                        static_cast<uint32_t>(code), nullptr));
    if (rc) return rc;
    // The quit keys act on the press and the mode switch on the release. In each case the key
    // event itself was queued first and the script still gets it.
    if (pressed) {
        const bool escape = code == static_cast<int32_t>(OS_KEY_ESC) && g_escape_quit.load();
        const bool ctrl_c = (code == 'C' || code == 'c') && control_held(qualifiers) && g_ctrl_c_quit.load();
        // Return let go while either Alt key is held queues a mode switch behind the key event,
        // unless the display's flags forbid it.
        if (escape || ctrl_c) request_quit();
    } else if (code == static_cast<int32_t>(OS_KEY_RETURN) && alt_held(qualifiers) && may_switch_mode(d)) {
        rc = post_result(post_raw_event(d, RAWEV_MODE_SWITCH, 0, 0, 0, nullptr));
    }
    return rc;
}

// Raw keys have arrays of their own and touch neither the qualifiers nor the quit switches, so one
// physical key posted both ways is not counted twice in either array.
int post_raw_key(Display* d, int32_t code, int32_t pressed) {
    RawLock hold;
    pressed &= 0xFF;
    if (in_key_range(code)) {
        d->input.raw_keys[code] = static_cast<uint8_t>(pressed);
        if (pressed) ++d->input.raw_key_presses[code];
    }
    return post_result(post_raw_event(d, RAWEV_RAW_KEY, static_cast<uint32_t>(pressed), 0,
                                      static_cast<uint32_t>(code), nullptr));
}

// Takes no lock hold of its own: a caller that changes display state along with the event must
// hold RawLock around both. On failure the data stays with the caller.
int post_plain(Display* d, uint32_t type, uint32_t a = 0, uint32_t b = 0, uint32_t c = 0, void* data = nullptr) {
    return post_result(post_raw_event(d, type, a, b, c, data));
}

// The names of a drop were handed over: a node that does not take them frees them here.
int post_drop(Display* d, int32_t x, int32_t y, void* names) {
    const int posted = post_raw_event(d, RAWEV_DROP, static_cast<uint32_t>(x), static_cast<uint32_t>(y), 0, names);
    if (posted != 1) sys_free(names);
    return post_result(posted);
}

// A copy of a message for the port notice: "x", NUL, the message, NUL.
int post_port_message(const void* message, int32_t length) {
    // An empty message is allowed, even with a null pointer; a null pointer with a length above 0
    // is not.
    if (length < 0 || (length > 0 && !message)) return ERR_WRONGUSAGE;
    // The backlog is asked before the allocation, so a message it turns down costs no memory.
    if (!port_backlog_admit(static_cast<size_t>(length), nullptr)) return ERR_SENDMESSAGE;
    // Three bytes go to the 'x' and the two NULs. A message of 5 bytes takes a block of 8: text at
    // offsets 2 to 6, the closing NUL at 7.
    auto* block = static_cast<char*>(sys_alloc(static_cast<size_t>(length) + 3, 0));
    if (!block) return ERR_MEM;
    block[0] = 'x';
    block[1] = 0;
    if (length) std::memcpy(block + 2, message, static_cast<size_t>(length));
    block[length + 2] = 0;
    // The block is handed over here and must not be touched afterwards.
    port_backlog_post(block);
    return 0;
}

}  // namespace

int post_display_input(Display* d, int32_t type, const InputEventBlock& b) {
    const int32_t* v = b.value;
    switch (type) {
    case INPUT_MOUSE: return post_mouse(d, v[0], v[1], v[2], v[3]);
    case INPUT_KEY: return post_key(d, v[0], v[1], static_cast<uint32_t>(v[2]));
    case INPUT_CLOSE: return post_plain(d, RAWEV_CLOSE);
    // A width or height below 1 is turned down before anything changes, so the display never takes
    // on an empty size by this path.
    case INPUT_SIZE: {
        // The window has the new size already; the display keeps its position.
        if (v[0] < 1 || v[1] < 1) return ERR_WRONGUSAGE;
        RawLock hold;
        d->width = v[0];
        d->height = v[1];
        return post_plain(d, RAWEV_RESIZED, static_cast<uint32_t>(v[0]), static_cast<uint32_t>(v[1]));
    }
    case INPUT_MOVE: {
        RawLock hold;
        d->x = v[0];
        d->y = v[1];
        // The event carries no coordinates; the new position is found only in the display's x and
        // y, which were set in the same hold.
        return post_plain(d, RAWEV_MOVED);
    }
    case INPUT_SHOW: {
        int rc;
        {
            // The inner block ends the hold before the wake and the refresh, so the refresh does
            // not keep other input threads waiting for the lock.
            RawLock hold;
            rc = post_plain(d, v[0] ? RAWEV_SHOWN : RAWEV_HIDDEN);
            d->state = v[0] ? DISPLAY_OPEN : DISPLAY_MINIMIZED;
        }
        // This case wakes the script itself, ahead of the refresh, and does not leave that to the
        // caller.
        wake_event_wait();
        if (v[0]) display_refresh(d);
        return rc;
    }
    case INPUT_ACTIVE: {
        RawLock hold;
        d->input.active = v[0] ? 1 : 0;
        return post_plain(d, v[0] ? RAWEV_ACTIVE : RAWEV_INACTIVE);
    }
    // The character travels in the third value, the place where key events carry their code.
    case INPUT_CHAR: return post_plain(d, RAWEV_CHAR, 0, 0, static_cast<uint32_t>(v[0]));
    case INPUT_DROP: return post_drop(d, v[0], v[1], b.pointer);
    case INPUT_RAW_KEY: return post_raw_key(d, v[0], v[1]);
    // Only the sign of the second value matters: 120 is up, -120 is down, and 0 counts as down.
    case INPUT_WHEEL: return post_plain(d, v[1] <= 0 ? RAWEV_WHEEL_DOWN : RAWEV_WHEEL_UP);
    default: return 0;
    }
}

namespace {

// Relies on the input numbers from INPUT_MOUSE to INPUT_WHEEL being one unbroken run of display
// events. A new type placed inside that run would be sent to a display as well.
bool needs_display(int32_t type) {
    return (type >= INPUT_MOUSE && type <= INPUT_WHEEL) || type == INPUT_MENU;
}

}  // namespace

// ---- the quit switches ----

void input_set_ctrl_c_quit(int on) { g_ctrl_c_quit.store(on ? 1 : 0); }
// Any nonzero value is stored as 1, so the getters report just 0 or 1.
void input_set_left_mouse_quit(int on) { g_left_mouse_quit.store(on ? 1 : 0); }
void input_set_escape_quit(int on) { g_escape_quit.store(on ? 1 : 0); }
int input_ctrl_c_quit() { return g_ctrl_c_quit.load(); }
int input_left_mouse_quit() { return g_left_mouse_quit.load(); }
int input_escape_quit() { return g_escape_quit.load(); }

// ---- installing handlers ----

void event_handler_slots_each(Display* d, void (*visit)(void* context, const char* name, int32_t* function,
                                                         int32_t* userdata), void* context) {
    // The visitor gets pointers to the live references, not copies, and can replace them in place.
    // Without a display only the global and plugin slots are visited.
    if (d)
        for (int i = 0; i < DSLOT_COUNT; ++i) visit(context, kDisplaySlotNames[i], &d->handlers[i], &d->handler_userdata[i]);
    for (int i = 0; i < GSLOT_COUNT; ++i)
        visit(context, kGlobalSlotNames[i], &g_global_slots[i].function, &g_global_slots[i].userdata);
    for (EventType* t = g_types; t; t = t->next) {
        if (t->removed) continue;
        // Registration refuses names above EVENT_TYPE_NAME_MAX, so a whole name and its NUL fit.
        // The buffer lasts for one visit only: a visitor that keeps the key must copy it.
        char lower[EVENT_TYPE_NAME_MAX + 1];
        size_t n = 0;
        for (; t->name[n] && n < EVENT_TYPE_NAME_MAX; ++n)
            lower[n] = static_cast<char>(std::tolower(static_cast<unsigned char>(t->name[n])));
        lower[n] = 0;
        visit(context, lower, &t->slot.function, &t->slot.userdata);
    }
}

int event_handlers_installed(VMState* vm, Display* d, int32_t old_drop, int32_t old_clipboard) {
    int result = 0;
    if (d) {
        {
            // Has to come before switch_window_notices, which passes close_reported on to an
            // adapter. The hold ends with this block, ahead of the calls to the window.
            RawLock hold;
            d->input.close_reported = d->handlers[DSLOT_CLOSEWINDOW] != -1;
        }
        // A changed reference is a changed handler (every install makes a new one).
        result = switch_window_notices(vm, d, d->handlers[DSLOT_ONDROPFILE] != old_drop,
                                       d->handlers[DSLOT_CLIPBOARDCHANGE] != old_clipboard);
    }
    // The arguments are pairs of tag and value, closed by the final 0. The tags are set even when
    // the window notices failed; that error is still returned.
    set_runtime_tags(vm, 12, g_global_slots[GSLOT_ONSAMPLELOOP].function != -1 ? 1 : 0, 13,
                     g_global_slots[GSLOT_ONSAMPLEEND].function != -1 ? 1 : 0, 18,
                     g_global_slots[GSLOT_ONMUSICEND].function != -1 ? 1 : 0, 23,
                     g_global_slots[GSLOT_ONVIDEOEND].function != -1 ? 1 : 0, 0);
    return result;
}

// ---- plugin event types ----

int32_t event_type_register(const char* name, int32_t mode, const EventTypeOps* ops, int32_t foreign) {
    if (!name || !*name) return 0;
    const size_t length = std::strlen(name);
    if (length > EVENT_TYPE_NAME_MAX || (mode != 0 && mode != 1)) return 0;
    // Only listed types block a name, so the name of an unregistered type passes.
    if (reserved_name(name) || find_listed(name)) return 0;
    // Node and name share one block, so a single sys_free releases both. The code below does not
    // assign next, removed or the operations left out, so it relies on the block arriving zeroed.
    auto* t = static_cast<EventType*>(sys_alloc(sizeof(EventType) + length + 1, 1));
    if (!t) return 0;
    char* copy = reinterpret_cast<char*>(t + 1);
    std::memcpy(copy, name, length + 1);
    t->name = copy;
    // The first type gets RAWEV_FIRST_PLUGIN, the second that plus 1, and so on. Counting from the
    // tail works because removed nodes stay in the list; unlinking one at the end would hand out
    // its id again.
    t->id = g_types_tail ? g_types_tail->id + 1 : static_cast<int32_t>(RAWEV_FIRST_PLUGIN);
    t->mode = mode;
    t->slot = HandlerSlot{-1, -1};
    t->foreign = foreign;
    if (ops) {
        // Copies just the operations of the given mode. The others stay null, which is what
        // call_free_data tests, whatever else the plugin filled in.
        if (mode == 0) {
            t->ops.fill = ops->fill;
        } else {
            t->ops.push = ops->push;
            t->ops.after_call = ops->after_call;
            t->ops.free_data = ops->free_data;
        }
    }
    if (g_types_tail)
        g_types_tail->next = t;
    else
        g_types = t;
    g_types_tail = t;
    return t->id;
}

void event_type_unregister(int32_t id) {
    // Only marks the node. Its handler references stay in the slot until event_types_free_all, and
    // a second call finds no listed type and does nothing.
    if (EventType* t = event_type_by_id(id)) t->removed = 1;
}

HandlerSlot* event_type_find_slot(const char* name) {
    EventType* t = find_listed(name);
    // The pointer leads into the node, which stays allocated until shut-down, so it outlasts an
    // unregistering of the type.
    return t ? &t->slot : nullptr;
}

EventType* event_type_by_id(int32_t id) {
    EventType* t = find_any(id);
    return t && !t->removed ? t : nullptr;
}

int32_t api_find_event_type(const char* name, int32_t* userdata) {
    EventType* t = find_listed(name);
    // A missing type leaves *userdata untouched. A listed type without a handler also returns -1
    // but does write its userdata reference.
    if (!t) return -1;
    if (userdata) *userdata = t->slot.userdata;
    return t->slot.function;
}

int api_post_event(VMState* vm, int32_t type, void* data) {
    EventType* t = event_type_by_id(type);
    int result = 0;
    // The same condition as in event_type_raw_to_record: without a handler, a mode 0 event is not
    // delivered and the result stays 0.
    if (t && (t->mode == 1 || t->slot.function != -1)) {
        EventRecord record;
        event_record_clear(&record);
        record.kind = EVK_PLUGIN;
        record.raw_type = type;
        std::snprintf(record.name, EVENT_NAME_SIZE, "%s", t->name);
        record.function = t->slot.function;
        record.userdata = t->slot.userdata;
        record.event_type = t;
        record.type_data = data;
        record.timestamp = os_get_seconds(0);
        result = deliver_event(vm, &record, 1, 1);
    }
    // Reached whether or not the event was delivered, and after the delivery has finished with the
    // data. The caller gives the data up with the call.
    free_event_data(vm, static_cast<uint32_t>(type), data);
    return result;
}

void event_types_free_all(VMState* vm) {
    while (g_types) {
        EventType* t = g_types;
        // The head moves on before the node is freed, as the link to the next one lies inside it.
        g_types = t->next;
        // Without a VM there is no registry to release the references in, so only the nodes are
        // freed.
        if (vm) {
            event_handler_release_ref(vm, &t->slot.function);
            event_handler_release_ref(vm, &t->slot.userdata);
        }
        sys_free(t);
    }
    // Otherwise the next registration would read its id from a freed node.
    g_types_tail = nullptr;
}

// ---- input posted by plugins ----

int post_input_event(VMState*, int32_t type, void* block) {
    if (events_shutting_down()) return 0;
    InputEventBlock b{};
    // Only the types that use this layout are copied. INPUT_CALL passes a shorter block of its
    // own, and from RAWEV_FIRST_PLUGIN up the block is the plugin's data, whose size is not known
    // here.
    if (block && type >= INPUT_MOUSE && type < static_cast<int32_t>(RAWEV_FIRST_PLUGIN))
        std::memcpy(&b, block, sizeof b);
    int result = 0;
    if (type == INPUT_QUIT) {
        result = post_result(request_quit());
    } else if (type == INPUT_CALL) {
        if (!block) return ERR_WRONGUSAGE;
        // The event is handled after this function has returned, so the caller's block is copied
        // to the heap and may live on the caller's stack.
        auto* call = static_cast<RawCallBlock*>(sys_alloc(sizeof(RawCallBlock), 0));
        if (!call) return ERR_MEM;
        std::memcpy(call, block, sizeof *call);
        result = post_result(post_raw_event(nullptr, RAWEV_CALL, 0, 0, 0, call));
        if (result) sys_free(call);
    } else if (needs_display(type)) {
        if (!block) return ERR_WRONGUSAGE;
        Display* d = find_display(b.handle);
        if (!d) {
            set_error_arg_number(0);
            // Ownership of the file list passed in with the call, so it is freed here when there
            // is no display to post it to.
            if (type == INPUT_DROP) sys_free(b.pointer);
            return ERR_FINDDISPLAY;
        }
        // A plugin's menu choice goes through the menu code as the program's own menus do.
        result = type == INPUT_MENU ? post_menu_event(d, static_cast<const MenuNode*>(b.pointer), b.value[0])
                                   : post_display_input(d, type, b);
    } else if (type == INPUT_PORT_MESSAGE) {
        if (!block) return ERR_WRONGUSAGE;
        result = post_port_message(b.pointer, b.value[0]);
    } else if (type == INPUT_TRAY_ICON) {
        // The event goes to the first display in the list. With no display open it is dropped and
        // the result is 0.
        if (Display* first = display_list_head()) result = post_plain(first, RAWEV_TRAY_ICON);
    } else if (type >= static_cast<int32_t>(RAWEV_FIRST_PLUGIN)) {
        // An unlisted id returns before posting and leaves the block alone. For a listed one the
        // pointer itself is queued, so the block must stay valid until the event has been handled.
        if (!event_type_by_id(type)) return 0;
        result = post_plain(nullptr, static_cast<uint32_t>(type), 0, 0, 0, block);
    } else {
        return 0;  // nothing to do for this type
    }
    // Comes after the posting helpers have let go of the lock. It also runs when a post failed;
    // just the early returns skip it.
    wake_event_wait();
    return result;
}

int api_post_input_event(int32_t type, void* block) { return post_input_event(display_vm(), type, block); }

int display_post_event(void* hook, int32_t kind, const void* data) {
    if (events_shutting_down()) return 0;
    Display* d = nullptr;
    for (Display* n = display_list_head(); n && !d; n = display_of(n->header.next)) {
        if (!hook) {
            d = n;
            break;
        }
        // The hook is only compared by address and never read through, so an unknown one simply
        // matches no display and the call returns 0.
        for (const DisplayHook* h = n->hooks; h; h = h->next)
            if (h == hook) d = n;
    }
    if (!d) return 0;
    struct Data {
        int32_t a, b, c;
    } v{};
    void* pointer = nullptr;
    // Without data all values stay 0 and the pointer null.
    if (data) {
        std::memcpy(&v, data, 2 * sizeof(int32_t));
        // Two 32-bit integers take 8 bytes, so the third item starts at offset 8: the file list
        // for a drop, an integer otherwise. memcpy reads it there without asking for any
        // alignment.
        if (kind == 7)
            std::memcpy(&pointer, static_cast<const char*>(data) + 2 * sizeof(int32_t), sizeof pointer);
        else
            std::memcpy(&v.c, static_cast<const char*>(data) + 2 * sizeof(int32_t), sizeof(int32_t));
    }
    int result = 0;
    {
        // One hold covers the adapter's own fields and the event, so no thread sees the new
        // pointer position or qualifiers without the event that goes with them.
        RawLock hold;
        // Pointer, button and wheel input all carry a position, which is kept here apart from the
        // pointer fields that post_mouse sets.
        if (kind >= 0 && kind <= 4) {
            d->adapter_pointer_x = v.a;
            d->adapter_pointer_y = v.b;
        }
        switch (kind) {
        case 0: post_mouse(d, v.a, v.b, 0, 0); break;
        case 1:
        case 2:
        case 3: result = post_mouse(d, v.a, v.b, kind, v.c); break;
        // Here a nonzero third value means down, unlike the sign test of post_display_input, so
        // the two forms cannot be swapped.
        case 4: result = post_plain(d, v.c ? RAWEV_WHEEL_DOWN : RAWEV_WHEEL_UP); break;
        case 5:
            d->adapter_qualifiers = static_cast<uint32_t>(v.c);
            // A key code of 0 updates the qualifiers alone and posts no key.
            if (v.a) result = post_key(d, v.a, v.b, static_cast<uint32_t>(v.c));
            break;
        case 6: result = post_plain(d, RAWEV_CHAR, 0, 0, static_cast<uint32_t>(v.a)); break;
        case 7:
            result = post_drop(d, v.a, v.b, pointer);
            break;
        case 8: result = post_raw_key(d, v.a, v.b); break;
        default: break;
        }
    }
    wake_event_wait();
    return result;
}

// ---- wiring ----

int display_pointer_moved(const Display* d) {
    RawLock hold;
    return d->input.pointer_moved;
}
void display_clear_pointer_moved(Display* d) {
    // The same lock that post_mouse holds while it sets the flag with the position and time, so
    // the clear falls wholly before or after a movement.
    RawLock hold;
    d->input.pointer_moved = 0;
}

DisplayInput display_input_read(const Display* display) {
    RawLock hold;
    // The copy is made before hold is destroyed, so the whole structure is read under the lock.
    return display->input;
}

// ---- the plugins' system table ----

namespace {

int sys_register_event(const char* name, void* callback) {
    // The other operations stay null; a mode 0 type uses fill alone.
    EventTypeOps ops{};
    ops.fill = reinterpret_cast<void (*)(VMState*, int32_t, void*)>(callback);
    return event_type_register(name, 0, &ops, 0);
}

// flags bit 0: the plugin pushes its own calls; the block then holds push, after-call
// and free-data, else the fill operation alone.
int sys_register_event2(const char* name, uint32_t flags, void* callbacks) {
    const int32_t mode = (flags & 1) ? 1 : 0;
    EventTypeOps ops{};
    if (callbacks) {
        void* fns[3] = {};
        // Reads three pointers for mode 1 and one for mode 0; reading three each time would run
        // past the end of a block that holds just the fill operation.
        std::memcpy(fns, callbacks, (mode ? 3 : 1) * sizeof(void*));
        if (mode) {
            ops.push = reinterpret_cast<int (*)(VMState*, int32_t, void*)>(fns[0]);
            ops.after_call = reinterpret_cast<void (*)(VMState*, int32_t, void*)>(fns[1]);
            ops.free_data = reinterpret_cast<void (*)(VMState*, int32_t, void*)>(fns[2]);
        } else {
            ops.fill = reinterpret_cast<void (*)(VMState*, int32_t, void*)>(fns[0]);
        }
    }
    return event_type_register(name, mode, &ops, 0);
}

int sys_post_input_event(void* event) {
    const auto* e = static_cast<const PluginInputEvent*>(event);
    if (!e) return ERR_WRONGUSAGE;
    if (e->type == INPUT_CALL) {
        // For a call the handle field holds the function and the pointer field its argument. The
        // block may live on the stack, as post_input_event copies it before returning.
        RawCallBlock call{reinterpret_cast<int (*)(VMState*, void*)>(e->handle), e->pointer};
        return api_post_input_event(INPUT_CALL, &call);
    }
    // A plugin type gets only the pointer field as its data; the handle and the values are not
    // passed on.
    if (e->type >= static_cast<int32_t>(RAWEV_FIRST_PLUGIN)) return api_post_input_event(e->type, e->pointer);
    InputEventBlock b{e->handle, {e->value[0], e->value[1], e->value[2], e->value[3]}, e->pointer};
    return api_post_input_event(e->type, &b);
}

int sys_display_post_event(void* hook, void* event) {
    const auto* e = static_cast<const PluginDisplayEvent*>(event);
    if (!e) return 0;
    if (e->kind == 7) {
        // Rebuilds the layout that display_post_event reads for a drop: two integers, then the
        // pointer at offset 8, with either 4-byte or 8-byte pointers.
        struct {
            int32_t x, y;
            void* names;
        } drop{e->value[0], e->value[1], e->pointer};
        return display_post_event(hook, e->kind, &drop);
    }
    return display_post_event(hook, e->kind, e->value);
}

int sys_post_event(int type, void* data) { return api_post_event(display_vm(), type, data); }

int sys_find_event_type(const char* name, int* out) { return api_find_event_type(name, out); }

void sys_unregister(int type) { event_type_unregister(type); }

int sys_set_ipc_adapter(PluginInfo* plugin, uint32_t flags) { return set_ipc_adapter(plugin, flags); }

// The entries are matched by position, so their order must follow the members of
// PluginEventServices.
const PluginEventServices kEventServices = {
    sys_register_event, sys_post_input_event, sys_display_post_event, sys_register_event2,
    sys_post_event,     sys_find_event_type,  sys_unregister,         sys_set_ipc_adapter,
};

}  // namespace

// The table has static storage, so the address handed over stays valid for the whole run.
void event_handlers_install_plugin_services() { plugin_api_set_events(&kEventServices); }
