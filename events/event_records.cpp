// Event records, the pending list and the raw-event share of collection. See
// event_records.h for the invariants.
#include "events/event_records.h"

#include <cstdio>
#include <cstring>

#include "events/event_handlers.h"

#include "base/error_codes.h"
#include "core/memory.h"
#include "core/port_backlog.h"
#include "core/text_encoding.h"
#include "display/display.h"
#include "events/raw_events.h"
#include "events/buttons.h"
#include "platform/os_input.h"

// Turns queued raw events into event records and keeps them in a singly linked pending list until
// they are delivered, purged or freed. A raw event becomes a record only when the matching handler
// slot holds a function, whose references are copied into the record at that moment. The record
// then owns the raw data; an event that yields no record has its data freed by the collector.
// Slots are addressed by index, so the name arrays must keep the order of the slot enumerations.
const char* const kDisplaySlotNames[DSLOT_COUNT] = {
    "onkeydown",      "onkeyup",         "onmousemove",   "closewindow",          "movewindow",
    "sizewindow",     "activewindow",    "inactivewindow", "hidewindow",          "showwindow",
    "onmousedown",    "onmouseup",       "onrightmousedown", "onrightmouseup",    "onwheeldown",
    "onwheelup",      "modeswitch",      "ondropfile",    "clipboardchange",      "onmidmousedown",
    "onmidmouseup",   "orientationchange", "showkeyboard", "hidekeyboard",        "hotkey",
    "trayicon",       "ontouch",         "onapplicationmessage", "onmenuselect",  "ondockyclick",
    "vanillakey",     "onrawkeydown",    "onrawkeyup",    "onaccelerometer",      "ongyroscope",
    "showsystembars", "hidesystembars",
};
static_assert(DSLOT_COUNT == DISPLAY_HANDLER_SLOTS, "one display handler slot per name");

const char* const kGlobalSlotNames[GSLOT_COUNT] = {
    "onsampleloop",  "onsampleend",      "onmusicend", "onarexx",       "onconnect",
    "ondisconnect",  "onreceivedata",    "onreceiveudpdata", "onvideoend", "onusermessage",
    "fillmusicbuffer", "runfinished",    "directorychanged", "runoutput",
};

// The -1 pairs must be written out: zero-initialised slots would hold reference 0 and look like
// installed handlers.
HandlerSlot g_global_slots[GSLOT_COUNT] = {
    {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1},
    {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1},
};

// Only overwrites the numbers. Releasing a live reference is the work of
// event_handler_release_ref.
void event_slots_reset() {
    for (HandlerSlot& s : g_global_slots) s = HandlerSlot{-1, -1};
}


// The platform's key name wins if there is one; the switch sees only codes without a name.
// snprintf cuts a name longer than the buffer and still ends it with NUL.
void key_text(uint32_t code, bool raw, char out[EVENT_KEY_SIZE]) {
    if (const char* name = os_key_name(code, raw ? 0 : 1)) {
        std::snprintf(out, EVENT_KEY_SIZE, "%s", name);
        return;
    }
    switch (code) {
    // A tab is given as eight spaces, not as a tab character.
    case KEY_TAB: std::snprintf(out, EVENT_KEY_SIZE, "        "); return;
    case KEY_ENTER:
    case KEY_RETURN: std::snprintf(out, EVENT_KEY_SIZE, "\n"); return;
    case KEY_SPACE: std::snprintf(out, EVENT_KEY_SIZE, " "); return;
    default: text_char_to_string(out, code); return;
    }
}

// ---- the pending list ----

namespace {

// Head and tail are both null or both set, and the tail's next is null. Appending relies on the
// tail, so each unlinking has to keep it right.
EventRecord* g_pending = nullptr;
EventRecord* g_pending_tail = nullptr;

// Unlinks record, whose predecessor is prev (null: it is the head).
void unlink_after(EventRecord* prev, EventRecord* record) {
    if (prev)
        prev->next = record->next;
    else
        g_pending = record->next;
    // Removing the last record moves the tail back to its predecessor. For a one-record list that
    // is null, matching the emptied head.
    if (g_pending_tail == record) g_pending_tail = prev;
}

// The record must already be unlinked, since nothing here touches the list. It does not release
// the function and userdata references, which are copies of the slot's numbers.
void free_record(VMState* vm, EventRecord* record) {
    // The backlog gets the message's data pointer, so this has to come before the data is freed.
    if (record->kind == EVK_USER_MESSAGE) port_backlog_release(record->raw_data);
    free_event_data(vm, static_cast<uint32_t>(record->raw_type), record->raw_data);
    sys_free(record->reply);
    sys_free(record);
}

// The selector decides what object points to: a display, a reference number, or the source of
// records of one kind. PURGE_ALL ignores it.
bool purge_matches(const EventRecord* r, int32_t selector, const void* object) {
    switch (selector) {
    case PURGE_ALL: return true;
    case PURGE_DISPLAY: return r->display == object;
    case PURGE_REFERENCE: {
        // References are compared by number, not by address, so the caller may pass a pointer to a
        // local copy. A match on either the function or the userdata is enough.
        const int32_t ref = *static_cast<const int32_t*>(object);
        return r->function == ref || r->userdata == ref;
    }
    default: return r->kind == selector && r->source == object;
    }
}

}  // namespace

EventRecord* pending_head() { return g_pending; }

// Zero is not an empty value for a reference, so the two are set to -1 after the fill.
void event_record_clear(EventRecord* record) {
    std::memset(record, 0, sizeof *record);
    record->function = -1;
    record->userdata = -1;
}

// Appends a heap copy, so records keep the order of their arrival. On ERR_MEM the caller's record
// is untouched and still owns its data.
int queue_event_record(EventRecord* record, int32_t stamp_at_delivery) {
    auto* copy = static_cast<EventRecord*>(sys_alloc(sizeof(EventRecord), 1));
    if (!copy) return ERR_MEM;
    *copy = *record;
    copy->stamp_at_delivery = stamp_at_delivery;
    copy->next = nullptr;
    if (g_pending_tail)
        g_pending_tail->next = copy;
    else
        g_pending = copy;
    g_pending_tail = copy;
    // The copy now owns the data and reply pointers. Clearing the caller's record leaves one owner
    // and lets it be reused for the next event.
    event_record_clear(record);
    return 0;
}

// Finds the record by address, because the list has no back links and the predecessor is needed. A
// record not in the list is left alone, and one in delivery is removed as well.
void pending_remove(VMState* vm, EventRecord* record) {
    EventRecord* prev = nullptr;
    for (EventRecord* r = g_pending; r; prev = r, r = r->next) {
        if (r == record) {
            unlink_after(prev, r);
            free_record(vm, r);
            return;
        }
    }
}

void purge_display_events(VMState* vm, int32_t selector, const void* object) {
    EventRecord* prev = nullptr;
    EventRecord* r = g_pending;
    while (r) {
        // Read before the record can be freed, as its next pointer is gone afterwards.
        EventRecord* next = r->next;
        // A record in delivery stays even when it matches, because its deliverer is still using
        // it.
        if (!r->in_delivery && purge_matches(r, selector, object)) {
            unlink_after(prev, r);
            free_record(vm, r);
        } else {
            // The predecessor advances only past records that stay. After a removal the old one
            // still precedes the next record.
            prev = r;
        }
        r = next;
    }
}

// Marks the matching records and leaves them linked, so this needs no VM and is harmless to a
// record in delivery. The name must match exactly, since other media events share the same kind.
void cancel_music_end_events(const ObjectId& music) {
    for (EventRecord* r = g_pending; r; r = r->next)
        if (r->kind == EVK_MEDIA && std::strcmp(r->name, "OnMusicEnd") == 0 && object_id_equal(r->object, music))
            r->flags |= EVFLAG_CANCELLED;
}

void pending_free_all(VMState* vm) {
    while (g_pending) {
        EventRecord* r = g_pending;
        // The head moves on before the record is freed, so the list never starts at freed memory.
        g_pending = r->next;
        free_record(vm, r);
    }
    g_pending_tail = nullptr;
}

// ---- turning raw events into records ----

namespace {

HandlerSlot display_slot(const Display* d, int32_t slot) {
    return HandlerSlot{d->handlers[slot], d->handler_userdata[slot]};
}

// Fills record from a display slot when its function is set: 1, else 0.
int fill_from_slot(const FetchedRawEvent& raw, EventRecord* record, int32_t slot, int32_t kind, const char* name) {
    // An event without a display, or with an empty slot, gives no record. The references are
    // copied, so a handler replaced later does not change this record; releasing the old reference
    // purges it instead.
    if (!raw.display) return 0;
    const HandlerSlot s = display_slot(raw.display, slot);
    if (s.function == -1) return 0;
    record->display = raw.display;
    record->kind = kind;
    record->function = s.function;
    record->userdata = s.userdata;
    std::snprintf(record->name, EVENT_NAME_SIZE, "%s", name);
    return 1;
}

// The window and device events that go to one display slot each.
struct SlotEvent {
    uint32_t raw_type;
    const char* name;
    int32_t kind;
    int32_t slot;
};
// Each row ties a raw type to its slot, record kind and name. RAWEV_MOVED, for example, looks in
// DSLOT_MOVEWINDOW and yields an EVK_MOVE record named MoveWindow. Types that need more than this
// have their own cases in raw_event_to_record.
constexpr SlotEvent kSlotEvents[] = {
    {RAWEV_MOVED, "MoveWindow", EVK_MOVE, DSLOT_MOVEWINDOW},
    {RAWEV_RESIZED, "SizeWindow", EVK_SIZE, DSLOT_SIZEWINDOW},
    {RAWEV_INACTIVE, "InactiveWindow", EVK_DISPLAY, DSLOT_INACTIVEWINDOW},
    {RAWEV_CLOSE, "CloseWindow", EVK_DISPLAY, DSLOT_CLOSEWINDOW},
    {RAWEV_ACTIVE, "ActiveWindow", EVK_DISPLAY, DSLOT_ACTIVEWINDOW},
    {RAWEV_HIDDEN, "HideWindow", EVK_DISPLAY, DSLOT_HIDEWINDOW},
    {RAWEV_SHOWN, "ShowWindow", EVK_DISPLAY, DSLOT_SHOWWINDOW},
    {RAWEV_MODE_SWITCH, "ModeSwitch", EVK_MODE_SWITCH, DSLOT_MODESWITCH},
    {RAWEV_DROP, "OnDropFile", EVK_DROP, DSLOT_ONDROPFILE},
    {RAWEV_CLIPBOARD, "ClipboardChange", EVK_DISPLAY, DSLOT_CLIPBOARDCHANGE},
    {RAWEV_ORIENTATION, "OrientationChange", EVK_ORIENTATION, DSLOT_ORIENTATIONCHANGE},
    {RAWEV_KEYBOARD_SHOWN, "ShowKeyboard", EVK_DISPLAY, DSLOT_SHOWKEYBOARD},
    {RAWEV_KEYBOARD_HIDDEN, "HideKeyboard", EVK_DISPLAY, DSLOT_HIDEKEYBOARD},
    {RAWEV_HOTKEY, "Hotkey", EVK_DISPLAY, DSLOT_HOTKEY},
    {RAWEV_TRAY_ICON, "TrayIcon", EVK_DISPLAY, DSLOT_TRAYICON},
    {RAWEV_TOUCH, "OnTouch", EVK_TOUCH, DSLOT_ONTOUCH},
    {RAWEV_APP_MESSAGE, "OnApplicationMessage", EVK_APP_MESSAGE, DSLOT_ONAPPLICATIONMESSAGE},
    {RAWEV_MENU, "OnMenuSelect", EVK_MENU, DSLOT_ONMENUSELECT},
    {RAWEV_DOCK_CLICK, "OnDockyClick", EVK_DISPLAY, DSLOT_ONDOCKYCLICK},
    {RAWEV_ACCELEROMETER, "OnAccelerometer", EVK_ACCELEROMETER, DSLOT_ONACCELEROMETER},
    {RAWEV_GYROSCOPE, "OnGyroscope", EVK_GYROSCOPE, DSLOT_ONGYROSCOPE},
    {RAWEV_BARS_SHOWN, "ShowSystemBars", EVK_DISPLAY, DSLOT_SHOWSYSTEMBARS},
    {RAWEV_BARS_HIDDEN, "HideSystemBars", EVK_DISPLAY, DSLOT_HIDESYSTEMBARS},
};

// Mouse buttons and the wheel: down slot, up slot (-1: none), names.
struct MouseEvent {
    uint32_t raw_type;
    int32_t down_slot, up_slot;
    const char* down_name;
    const char* up_name;
};
constexpr MouseEvent kMouseEvents[] = {
    {RAWEV_LEFT_BUTTON, DSLOT_ONMOUSEDOWN, DSLOT_ONMOUSEUP, "OnMouseDown", "OnMouseUp"},
    {RAWEV_RIGHT_BUTTON, DSLOT_ONRIGHTMOUSEDOWN, DSLOT_ONRIGHTMOUSEUP, "OnRightMouseDown", "OnRightMouseUp"},
    {RAWEV_MIDDLE_BUTTON, DSLOT_ONMIDMOUSEDOWN, DSLOT_ONMIDMOUSEUP, "OnMidMouseDown", "OnMidMouseUp"},
    {RAWEV_WHEEL_UP, DSLOT_ONWHEELUP, -1, "OnWheelUp", nullptr},
    {RAWEV_WHEEL_DOWN, DSLOT_ONWHEELDOWN, -1, "OnWheelDown", nullptr},
};

// Copying the data pointer passes ownership to the record, so this is called only once a slot has
// accepted the event.
void take_raw(const FetchedRawEvent& raw, EventRecord* record) {
    record->x = raw.x;
    record->y = raw.y;
    record->extra = raw.pressed;
    record->raw_data = raw.data;
}

// Clears first, so a record filled halfway for the previous event cannot leak fields into this
// one.
void start_record(const FetchedRawEvent& raw, EventRecord* record) {
    event_record_clear(record);
    record->raw_type = static_cast<int32_t>(raw.type);
    record->timestamp = raw.seconds;
}

}  // namespace

// Makes the display's own mouse record, apart from the button system's. Returns 0 for other raw
// types and for an empty slot.
int raw_mouse_to_record(const FetchedRawEvent& raw, EventRecord* record) {
    for (const MouseEvent& m : kMouseEvents) {
        if (m.raw_type != raw.type) continue;
        start_record(raw, record);
        const bool wheel = m.up_slot == -1;
        // The wheel has no release, so it always uses the down slot. A left button with pressed 0
        // goes to DSLOT_ONMOUSEUP and the name OnMouseUp.
        const bool down = wheel || raw.pressed;
        const int filled = down ? fill_from_slot(raw, record, m.down_slot, EVK_DISPLAY, m.down_name)
                                : fill_from_slot(raw, record, m.up_slot, EVK_DISPLAY, m.up_name);
        if (!filled) return 0;
        // The data pointer is left out on purpose: the same raw event goes on to
        // raw_event_to_record, and two records must not own one block.
        record->x = raw.x;
        record->y = raw.y;
        record->extra = raw.pressed;
        return 1;
    }
    return 0;
}

// Returns 1 when the record has been filled and 0 when nobody wants the event. After a 0 the
// collector still owns the raw data and frees it.
int raw_event_to_record(VMState* vm, const FetchedRawEvent& raw, EventRecord* record) {
    start_record(raw, record);
    switch (raw.type) {
    case RAWEV_LEFT_BUTTON:
    case RAWEV_RIGHT_BUTTON:
    case RAWEV_MIDDLE_BUTTON:
        return button_press_record(raw, record);
    case RAWEV_KEY:
    case RAWEV_RAW_KEY: {
        const bool raw_key = raw.type == RAWEV_RAW_KEY;
        // Two flags select one of four slots. A raw key that was released, for example, goes to
        // DSLOT_ONRAWKEYUP as OnRawKeyUp.
        const int32_t slot = raw_key ? (raw.pressed ? DSLOT_ONRAWKEYDOWN : DSLOT_ONRAWKEYUP)
                                     : (raw.pressed ? DSLOT_ONKEYDOWN : DSLOT_ONKEYUP);
        const char* name = raw_key ? (raw.pressed ? "OnRawKeyDown" : "OnRawKeyUp")
                                   : (raw.pressed ? "OnKeyDown" : "OnKeyUp");
        if (!fill_from_slot(raw, record, slot, EVK_KEY, name)) return 0;
        record->qualifiers = static_cast<int32_t>(raw.qualifiers);
        key_text(raw.key, raw_key, record->key);
        take_raw(raw, record);
        return 1;
    }
    case RAWEV_CHAR:
        if (!fill_from_slot(raw, record, DSLOT_VANILLAKEY, EVK_KEY, "VanillaKey")) return 0;
        // Here the key field is already a character code, so it is converted directly and the key
        // name lookup is skipped.
        text_char_to_string(record->key, raw.key);
        take_raw(raw, record);
        return 1;
    default:
        break;
    }
    // Plugin types are numbered from RAWEV_FIRST_PLUGIN upwards and have no rows in the table, so
    // they branch off before the search.
    if (raw.type >= RAWEV_FIRST_PLUGIN) return event_type_raw_to_record(vm, raw, record);
    for (const SlotEvent& e : kSlotEvents) {
        if (e.raw_type != raw.type) continue;
        if (!fill_from_slot(raw, record, e.slot, e.kind, e.name)) return 0;
        take_raw(raw, record);
        return 1;
    }
    return 0;  // wheel (handled as a display mouse event), quit, call, voided
}

// Drains the raw queue into the pending list until it is empty or an error, a quit or a failing
// call stops it. Records queued before the stop stay pending. Errors inside the loop break instead
// of returning, because the unlock at the end must be reached.
int collect_raw_events(VMState* vm) {
    check_expired_raw_events(vm);
    raw_events_lock();
    int result = 0;
    EventRecord record;
    FetchedRawEvent raw{};
    while (fetch_raw_event(vm, 0, &raw, true)) {
        // The entry is dropped before it is handled, so an early stop cannot leave it in the queue
        // to be handled twice. From here on this loop owns the data.
        flush_raw_events(vm, 0, false);  // the head, its data now taken
        if (raw.type == RAWEV_QUIT) {
            result = ERR_USERABORT;  // what follows stays listed for the next pass
            break;
        }
        if (raw.type == RAWEV_CALL) {
            auto* call = static_cast<RawCallBlock*>(raw.data);
            // A missing block or function counts as success. A non-zero result ends the pass and
            // becomes the return value.
            const int rc = call && call->function ? call->function(vm, call->user) : 0;
            // The block is freed before the result is tested, so a failing call does not leave it
            // behind.
            sys_free(raw.data);
            if (rc) {
                result = rc;
                break;
            }
            continue;
        }
        // Voided and plugin events may come without a display; any other type needs one to find
        // its slots.
        if (raw.type != RAWEV_VOID && raw.type < RAWEV_FIRST_PLUGIN && !raw.display) {
            free_event_data(vm, raw.type, raw.data);  // its display was closed
            continue;
        }
        // One press can give two records, the display's mouse event first and the button event
        // after it. The record is reused for the second, which works because queueing has cleared
        // it.
        if (raw_mouse_to_record(raw, &record) && (result = queue_event_record(&record, 0)) != 0) {
            free_event_data(vm, raw.type, raw.data);
            break;
        }
        if (raw_event_to_record(vm, raw, &record)) {
            if ((result = queue_event_record(&record, 0)) != 0) {
                free_event_data(vm, raw.type, raw.data);
                break;
            }
        } else {
            // Wheel events end here even when a mouse record was queued, because that record did
            // not take the data.
            free_event_data(vm, raw.type, raw.data);
        }
    }
    raw_events_unlock();
    return result;
}
