// Label events (see label_events.h).
#include "events/label_events.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include "core/util.h"

#include "base/error_codes.h"
#include "core/memory.h"
#include "display/display.h"
#include "events/input_state.h"
#include "events/raw_events.h"
#include "platform/os_input.h"

namespace {

// Keeps a linked list of areas and keys and turns a raw event or a pointer position into the name
// of a script label. The walk starts at the head and passes over disabled entries, so among
// overlapping areas the oldest enabled one answers. A match writes the name to the caller's buffer
// and may also update shared state: the event code, the last key or the mouse-on entry, which
// points into the list. For that reason entries are unlinked through remove_entry. An entry owns
// its key text.
struct LabelEvent {
    LabelEvent* next;
    uint32_t type;
    uint32_t id;
    LabelRect rect;
    char* key;
    uint32_t enabled;
};

LabelEvent* g_head = nullptr;
LabelEvent* g_mouse_on = nullptr;
uint32_t g_event_code = 0;
int32_t g_last_key = -1;
int g_all[4] = {};  // ONBUTTONCLICKALL, ONBUTTONRIGHTCLICKALL, ONBUTTONOVERALL, ONKEYDOWNALL

// Types 11 to 14 map to indexes 0 to 3, so LABEL_OVER_ALL (13) is g_all[2]. The index is not
// checked here: callers pass one of these four types.
int& all_switch(int32_t type) { return g_all[type - LABEL_CLICK_ALL]; }

// The caller owns the copy; null means out of memory. The text itself must not be null.
char* copy_text(const char* text) {
    const size_t n = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(sys_alloc(n, 0));
    if (copy) std::memcpy(copy, text, n);
    return copy;
}

LabelEvent* find_first(uint32_t type, uint32_t id) {
    for (LabelEvent* e = g_head; e; e = e->next)
        if (e->type == type && e->id == id) return e;
    return nullptr;
}

// Walks the links rather than the entries, so the head is unlinked in the same way as an entry
// further down.
void remove_entry(LabelEvent* entry) {
    for (LabelEvent** link = &g_head; *link; link = &(*link)->next) {
        if (*link != entry) continue;
        *link = entry->next;
        // Without this, label_mouse_on would read the rectangle of a freed entry.
        if (g_mouse_on == entry) g_mouse_on = nullptr;
        sys_free(entry->key);
        sys_free(entry);
        return;
    }
}

// Both edges belong to the area: x1 = 10 and x2 = 19 cover 10 columns, and areas that share an
// edge both contain it.
bool inside(const LabelRect& r, int32_t x, int32_t y) { return x >= r.x1 && x <= r.x2 && y >= r.y1 && y <= r.y2; }

// The window position of a raw event in the current display's coordinates.
void map_point(int32_t wx, int32_t wy, int32_t* x, int32_t* y) {
    const Display* d = display_current();
    if (!d) {
        *x = wx;
        *y = wy;
        // With no current display there is no scale or border to apply, so the position passes
        // unchanged.
        return;
    }
    display_map_point(d, wx, wy, x, y);
}

// The label of an entry: the all-label (its id becomes the event code) or the numbered one.
void name_label(const LabelEvent& e, const char* base, int32_t all_type, char* label, int size) {
    if (all_switch(all_type)) {
        // The shared label does not tell the script which entry fired, so the id is kept here.
        // With the switch on, click entry 7 gives ONBUTTONCLICKALL and event code 7; with it off,
        // ONBUTTONCLICK7 and the old event code stays.
        g_event_code = e.id;
        std::snprintf(label, static_cast<size_t>(size), "%sALL", base);
    } else {
        std::snprintf(label, static_cast<size_t>(size), "%s%u", base, e.id);
    }
}

// The key name a key label compares with: the name from the key-name table, the
// modifier keys excepted (they have none here), else the character itself.
bool key_name(uint32_t code, char* out, size_t size) {
    // Relies on the modifier codes forming one run from OS_KEY_LSHIFT to OS_KEY_RCONTROL.
    if (code >= OS_KEY_LSHIFT && code <= OS_KEY_RCONTROL) return false;
    return os_key_text(code, 0, out, size) > 0;
}

}  // namespace

int label_event_add(uint32_t type, uint32_t id, const LabelRect& rect, const char* key) {
    auto* e = static_cast<LabelEvent*>(sys_alloc(sizeof(LabelEvent), 1));
    if (!e) return ERR_MEM;
    std::memset(e, 0, sizeof *e);
    // The key is copied before the entry is linked, so a failure leaves the list as it was.
    if (key && !(e->key = copy_text(key))) {
        sys_free(e);
        return ERR_MEM;
    }
    e->type = type;
    e->id = id;
    e->rect = rect;
    e->enabled = 1;
    LabelEvent** link = &g_head;
    while (*link) link = &(*link)->next;
    *link = e;
    return 0;
}

void label_area_create(uint32_t id, const LabelRect& rect) {
    for (uint32_t type : {LABEL_OVER, LABEL_CLICK, LABEL_RIGHT_CLICK})
        if (label_event_add(type, id, rect, nullptr)) return;
}

void label_area_modify(uint32_t id, const LabelRect& rect) {
    for (uint32_t type : {LABEL_OVER, LABEL_CLICK, LABEL_RIGHT_CLICK})
        if (LabelEvent* e = find_first(type, id)) e->rect = rect;
}

void label_area_remove(uint32_t id) {
    for (uint32_t type : {LABEL_OVER, LABEL_CLICK, LABEL_RIGHT_CLICK})
        if (LabelEvent* e = find_first(type, id)) remove_entry(e);
}

int label_key_modify(uint32_t id, const char* key) {
    LabelEvent* e = find_first(LABEL_KEY, id);
    if (!e) return 0;
    // Copied before the old key is freed: when memory runs out the entry keeps its key and
    // rectangle.
    char* copy = copy_text(key);
    if (!copy) return ERR_MEM;
    sys_free(e->key);
    e->key = copy;
    e->rect = LabelRect{0, 0, 0, 0};
    return 0;
}

void label_key_remove(uint32_t id) {
    if (LabelEvent* e = find_first(LABEL_KEY, id)) remove_entry(e);
}

void label_event_enable(int32_t type, uint32_t id, int on) {
    if (type >= LABEL_CLICK_ALL && type <= LABEL_KEY_ALL) all_switch(type) = on ? 1 : 0;
    // A negative type names no entry; leave before the cast to unsigned.
    if (type < 0) return;
    if (LabelEvent* e = find_first(static_cast<uint32_t>(type), id)) e->enabled = on ? 1 : 0;
}

// Empties the list but leaves the all-switches, the event code and the last key as they are.
void label_events_clear() {
    while (g_head) remove_entry(g_head);
    g_mouse_on = nullptr;
}

int label_events_any() { return g_head != nullptr; }
uint32_t label_event_code() { return g_event_code; }
int32_t label_last_key() { return g_last_key; }

int label_mouse_on(LabelRect* out) {
    if (!g_mouse_on) return 0;
    *out = g_mouse_on->rect;
    return 1;
}

void label_mouse_on_clear() { g_mouse_on = nullptr; }

int match_label_event(const FetchedRawEvent& raw, char* label, int size) {
    const bool left = raw.type == RAWEV_LEFT_BUTTON && raw.pressed;
    const bool right = raw.type == RAWEV_RIGHT_BUTTON && raw.pressed;
    const bool key = raw.type == RAWEV_KEY && raw.pressed;
    // Releases and other event types leave here, before the list is walked.
    if (!left && !right && !key) return 0;
    char name[32] = "";
    // The name is resolved once for the whole walk; a key without one cannot match an entry.
    if (key && !key_name(raw.key, name, sizeof name)) return 0;
    int32_t x = 0, y = 0;
    if (!key) map_point(raw.x, raw.y, &x, &y);
    for (LabelEvent* e = g_head; e; e = e->next) {
        if (!e->enabled) continue;
        if (left && e->type == LABEL_CLICK && inside(e->rect, x, y)) {
            name_label(*e, "ONBUTTONCLICK", LABEL_CLICK_ALL, label, size);
            return 1;
        }
        if (right && e->type == LABEL_RIGHT_CLICK && inside(e->rect, x, y)) {
            name_label(*e, "ONBUTTONRIGHTCLICK", LABEL_RIGHT_CLICK_ALL, label, size);
            return 1;
        }
        if (key && e->type == LABEL_KEY && e->key && ascii_casecmp(e->key, name) == 0) {
            name_label(*e, "ONKEYDOWN", LABEL_KEY_ALL, label, size);
            // Kept for label_last_key; the button branches do not touch it.
            g_last_key = static_cast<int32_t>(raw.key);
            return 1;
        }
    }
    return 0;
}

int match_label_over(int32_t x, int32_t y, char* label, int size) {
    for (LabelEvent* e = g_head; e; e = e->next) {
        if (!e->enabled || e->type != LABEL_OVER || !inside(e->rect, x, y)) continue;
        name_label(*e, "ONBUTTONOVER", LABEL_OVER_ALL, label, size);
        // Set on a match only: a miss leaves the earlier entry in place until it is removed or
        // cleared.
        g_mouse_on = e;
        return 1;
    }
    return 0;
}
