// Label events: display-wide areas and keys that make the script jump to a label named
// after them ("ONBUTTONCLICK7", "ONKEYDOWN2", ...). The collector matches raw events and
// the pointer against the list and queues a label record; dispatching it makes the
// waiting command return a jump request, which the VM runs as a gosub to the label.
//
// Invariants kept here:
// - entries stay in creation order (appended at the tail); the first enabled match wins;
// - the mouse-on entry is null or an entry of the list (removing it clears it).
//
// Threads: script thread only.
#pragma once

#include <cstdint>

struct FetchedRawEvent;
struct VMState;

enum : uint32_t { LABEL_OVER = 1, LABEL_CLICK = 2, LABEL_KEY = 3, LABEL_RIGHT_CLICK = 5 };
// The event types of EnableEvent and DisableEvent beyond the entry types.
enum : int32_t {
    LABEL_CLOSE_WINDOW = 10,
    LABEL_CLICK_ALL = 11,
    LABEL_RIGHT_CLICK_ALL = 12,
    LABEL_OVER_ALL = 13,
    LABEL_KEY_ALL = 14,
};

struct LabelRect {
    int32_t x1, y1, x2, y2;  // inclusive, display coordinates
};

// Appends one enabled entry (key copied when given): 0 or ERR_MEM.
int label_event_add(uint32_t type, uint32_t id, const LabelRect& rect, const char* key);
// CreateButton: an over, a click and a right-click area with this id (out of memory
// keeps the entries made so far).
void label_area_create(uint32_t id, const LabelRect& rect);
// ModifyButton and RemoveButton: the first entry of each area type with this id.
void label_area_modify(uint32_t id, const LabelRect& rect);
void label_area_remove(uint32_t id);
// ModifyKeyDown (the rectangle cleared, the key replaced: 0 or ERR_MEM) and RemoveKeyDown.
int label_key_modify(uint32_t id, const char* key);
void label_key_remove(uint32_t id);
// EnableEvent and DisableEvent: the all-switches of types 11 to 14, then the first entry
// of that type and id. (Type 10 belongs to the display and is handled by the caller.)
void label_event_enable(int32_t type, uint32_t id, int on);
// ClearEvents and shut-down.
void label_events_clear();
int label_events_any();

// The id of the entry the last all-label matched.
uint32_t label_event_code();
// The key code of the last matched key label, -1 before any.
int32_t label_last_key();
// The mouse-on entry (the over area last matched): 1 and its rectangle when there is one.
int label_mouse_on(LabelRect* out);
void label_mouse_on_clear();

// The label a raw event matches: 1 and its name (size bytes), else 0.
int match_label_event(const FetchedRawEvent& raw, char* label, int size);
// The label of the over area under the point (display coordinates): 1 and its name.
int match_label_over(int32_t x, int32_t y, char* label, int size);
