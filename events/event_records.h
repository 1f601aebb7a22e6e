// Event records and the pending list. Every script callback the event system runs
// starts as an EventRecord in the one pending list; the collector appends records, the
// dispatcher takes them from the front.
//
// Invariants kept here:
// - the pending list keeps collection order; records are appended at the tail through a
//   tail pointer (constant-time), and the tail is null exactly when the list is empty;
// - a record owns its raw data block until it is freed (free_event_data);
// - a record in delivery is never purged.
//
// Threads: script thread only. The raw-event lock is held while raw events are read.
#pragma once

#include <cstdint>

#include "core/object_id.h"

struct Display;
struct VMState;
struct FetchedRawEvent;

// Record kinds.
enum : int32_t {
    EVK_BUTTON = 1,
    EVK_KEY = 2,
    EVK_DISPLAY = 3,
    EVK_SIZE = 4,
    EVK_MOVE = 5,
    EVK_INTERVAL = 6,
    EVK_TIMEOUT = 7,
    EVK_MOUSE_MOVE = 8,
    EVK_MEDIA = 9,
    EVK_AREXX = 10,
    EVK_LABEL = 11,
    EVK_MODE_SWITCH = 12,
    EVK_DROP = 13,
    EVK_CONNECT = 14,
    EVK_DISCONNECT = 15,
    EVK_RECEIVE = 16,
    EVK_RECEIVE_UDP = 17,
    EVK_USER_MESSAGE = 18,
    EVK_ORIENTATION = 19,
    EVK_FILL_MUSIC = 20,
    EVK_PLUGIN = 21,
    EVK_TOUCH = 22,
    EVK_APP_MESSAGE = 23,
    EVK_MENU = 24,
    EVK_RUN_FINISHED = 25,
    EVK_DIRECTORY_CHANGED = 26,
    EVK_ACCELEROMETER = 27,
    EVK_GYROSCOPE = 28,
    EVK_RUN_OUTPUT = 29,
    EVK_RUN_CALLBACK = 30,
    EVK_DIR_CHANGED_ENTRY = 34,
};

// Selectors of purge_display_events besides record kinds.
enum : int32_t { PURGE_DISPLAY = 31, PURGE_REFERENCE = 32, PURGE_ALL = 33 };

constexpr int EVENT_NAME_SIZE = 64;
constexpr int EVENT_KEY_SIZE = 32;

struct EventType;

struct EventRecord {
    EventRecord* next;
    Display* display;
    int32_t kind;
    void* source;
    void* source2;
    int32_t function;  // registry reference, -1 none
    int32_t userdata;  // registry reference, -1 none
    int32_t value1, value2;
    ObjectId object;
    int32_t qualifiers;
    int32_t x, y, extra;
    char name[EVENT_NAME_SIZE];
    char key[EVENT_KEY_SIZE];
    const char* text;
    char* reply;
    int32_t raw_type;
    void* raw_data;
    int32_t stack_base;
    int32_t has_result_id;
    ObjectId result_id;
    EventType* event_type;
    void* type_data;
    double timestamp;
    int32_t stamp_at_delivery;
    int32_t in_delivery;
    int32_t flags;
};

enum : int32_t { EVFLAG_CANCELLED = 1 };

struct HandlerSlot {
    int32_t function;
    int32_t userdata;
};

// The display's handler slots, in the order of their names.
enum : int32_t {
    DSLOT_ONKEYDOWN,
    DSLOT_ONKEYUP,
    DSLOT_ONMOUSEMOVE,
    DSLOT_CLOSEWINDOW,
    DSLOT_MOVEWINDOW,
    DSLOT_SIZEWINDOW,
    DSLOT_ACTIVEWINDOW,
    DSLOT_INACTIVEWINDOW,
    DSLOT_HIDEWINDOW,
    DSLOT_SHOWWINDOW,
    DSLOT_ONMOUSEDOWN,
    DSLOT_ONMOUSEUP,
    DSLOT_ONRIGHTMOUSEDOWN,
    DSLOT_ONRIGHTMOUSEUP,
    DSLOT_ONWHEELDOWN,
    DSLOT_ONWHEELUP,
    DSLOT_MODESWITCH,
    DSLOT_ONDROPFILE,
    DSLOT_CLIPBOARDCHANGE,
    DSLOT_ONMIDMOUSEDOWN,
    DSLOT_ONMIDMOUSEUP,
    DSLOT_ORIENTATIONCHANGE,
    DSLOT_SHOWKEYBOARD,
    DSLOT_HIDEKEYBOARD,
    DSLOT_HOTKEY,
    DSLOT_TRAYICON,
    DSLOT_ONTOUCH,
    DSLOT_ONAPPLICATIONMESSAGE,
    DSLOT_ONMENUSELECT,
    DSLOT_ONDOCKYCLICK,
    DSLOT_VANILLAKEY,
    DSLOT_ONRAWKEYDOWN,
    DSLOT_ONRAWKEYUP,
    DSLOT_ONACCELEROMETER,
    DSLOT_ONGYROSCOPE,
    DSLOT_SHOWSYSTEMBARS,
    DSLOT_HIDESYSTEMBARS,
    DSLOT_COUNT
};
extern const char* const kDisplaySlotNames[DSLOT_COUNT];

// The global handler slots, in the order of their names.
enum : int32_t {
    GSLOT_ONSAMPLELOOP,
    GSLOT_ONSAMPLEEND,
    GSLOT_ONMUSICEND,
    GSLOT_ONAREXX,
    GSLOT_ONCONNECT,
    GSLOT_ONDISCONNECT,
    GSLOT_ONRECEIVEDATA,
    GSLOT_ONRECEIVEUDPDATA,
    GSLOT_ONVIDEOEND,
    GSLOT_ONUSERMESSAGE,
    GSLOT_FILLMUSICBUFFER,
    GSLOT_RUNFINISHED,
    GSLOT_DIRECTORYCHANGED,
    GSLOT_RUNOUTPUT,
    GSLOT_COUNT
};
extern const char* const kGlobalSlotNames[GSLOT_COUNT];
extern HandlerSlot g_global_slots[GSLOT_COUNT];
// Empties the global slots.
void event_slots_reset();

// The key names are the platform's one table (os_key_name, platform/os_input.h).
enum : uint32_t { KEY_TAB = 272, KEY_ENTER = 273, KEY_RETURN = 274, KEY_SPACE = 276 };
// The key text of a key code: translated keys (raw = false) skip the first four names
// and spell TAB, ENTER, RETURN and SPACE as the characters they type.
void key_text(uint32_t code, bool raw, char out[EVENT_KEY_SIZE]);

// ---- the pending list ----

EventRecord* pending_head();
// Appends a copy of record (stamp set, next null) and clears record for reuse: 0 or ERR_MEM.
int queue_event_record(EventRecord* record, int32_t stamp_at_delivery);
// A cleared record: all zero, function and userdata -1.
void event_record_clear(EventRecord* record);
// Unlinks a record (it must be in the list) and frees it with its raw data.
void pending_remove(VMState* vm, EventRecord* record);
// Removes records (not those in delivery): selector PURGE_ALL all, PURGE_DISPLAY those of
// the display object, PURGE_REFERENCE those whose function or userdata equals
// *(int32_t*)object, any other selector k those of kind k whose source is object.
void purge_display_events(VMState* vm, int32_t selector, const void* object);
// Sets the cancelled bit of pending "OnMusicEnd" records of that music.
void cancel_music_end_events(const ObjectId& music);

// ---- turning raw events into records ----

// A display mouse-button or wheel record: 1 when filled.
int raw_mouse_to_record(const FetchedRawEvent& raw, EventRecord* record);
// A display-slot, key or plugin record: 1 when filled (the record then takes the data).
int raw_event_to_record(VMState* vm, const FetchedRawEvent& raw, EventRecord* record);

// Mouse presses and releases on a picture's button become that button's records; raw
// types 34 and up are those of plugin event types (event_type_raw_to_record).

// The raw-event share of a collection pass: expired raw events are dropped, then every
// raw event is taken from the head, converted and queued. 0, ERR_MEM, ERR_USERABORT (a
// quit request; the rest stays listed) or the error of a script-thread call.
int collect_raw_events(VMState* vm);

// At shut-down: frees every pending record with its data.
void pending_free_all(VMState* vm);
