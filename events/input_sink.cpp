// The window system's input into display state and raw events. See input_sink.h.
#include "events/input_sink.h"

#include <cstring>

#include "core/memory.h"
#include "display/display.h"
#include "events/event_dispatch.h"
#include "events/event_handlers.h"
#include "events/menu.h"
#include "platform/os_display.h"
#include "screen/window_dispatch.h"
#include "platform/os_input.h"

namespace {

OsInputState* g_state = nullptr;
bool g_failed = false;

InputEventBlock block_of(const OsInputEvent& e) {
    InputEventBlock b{};
    b.handle = e.display;
    return b;
}

// The input type and block of one record: 0 when the record posts nothing.
int32_t translate(const OsInputEvent& e, InputEventBlock* b) {
    *b = block_of(e);
    int32_t* v = b->value;
    if (e.kind == OS_INPUT_MOTION) {
        v[0] = e.x;
        v[1] = e.y;
        return INPUT_MOUSE;  // button 0: motion
    }
    switch (e.type) {
    case OS_RAW_LEFT_BUTTON:
    case OS_RAW_RIGHT_BUTTON:
    case OS_RAW_MIDDLE_BUTTON:
        v[0] = e.a;
        v[1] = e.b;
        v[2] = e.type == OS_RAW_LEFT_BUTTON ? 1 : e.type == OS_RAW_RIGHT_BUTTON ? 2 : 3;
        v[3] = static_cast<int32_t>(e.c);
        return INPUT_MOUSE;
    case OS_RAW_TRANSLATED_KEY:
        v[0] = static_cast<int32_t>(e.c);
        v[1] = e.a;
        v[2] = e.b;
        return INPUT_KEY;
    case OS_RAW_KEY:
        v[0] = static_cast<int32_t>(e.c);
        v[1] = e.a;
        return INPUT_RAW_KEY;
    case OS_RAW_CHARACTER:
        v[0] = static_cast<int32_t>(e.c);
        return INPUT_CHAR;
    case OS_RAW_WHEEL_UP:
    case OS_RAW_WHEEL_DOWN:
        v[1] = e.type == OS_RAW_WHEEL_UP ? 1 : -1;
        return INPUT_WHEEL;
    case OS_RAW_DROP: {
        // Only a window whose display has a drop handler takes drops (the window
        // system switches drops for all windows at once).
        if (!e.data || !e.data_size || !screen_accepts_drops(e.display)) return 0;
        void* names = sys_alloc(e.data_size, 0);
        if (!names) return 0;
        std::memcpy(names, e.data, e.data_size);
        v[0] = e.a;
        v[1] = e.b;
        b->pointer = names;
        return INPUT_DROP;
    }
    default: return 0;  // window changes come through the display pump
    }
}

}  // namespace

void input_sink_event(const OsInputEvent* event, void*) {
    if (!event || !event->display) return;
    Display* d = display_find_by_window(event->display);
    if (!d) return;
    // A window with a menu bar: what the bar takes stays there, the rest is moved to the
    // picture's coordinates.
    OsInputEvent moved;
    if (const int32_t bar = screen_bar_height(event->display)) {
        if (menu_bar_input(d, event, bar)) return;
        moved = *event;
        moved.y -= bar;
        if (moved.kind == OS_INPUT_RAW && moved.type != OS_RAW_KEY && moved.type != OS_RAW_TRANSLATED_KEY &&
            moved.type != OS_RAW_CHARACTER)
            moved.b -= bar;
        event = &moved;
    }
    InputEventBlock b;
    const int32_t type = translate(*event, &b);
    if (type) post_display_input(d, type, b);
}

int input_pump_pass(VMState* vm) {
    if (!g_state) {
        if (g_failed || os_input_init() != 0) {
            g_failed = true;
            return 0;
        }
        g_state = os_input_state_new();
        if (!g_state) {
            g_failed = true;
            return 0;
        }
    }
    const int n = os_input_poll(g_state, input_sink_event, vm);
    menu_bar_open_pending();  // a menu opened from a bar runs outside the pass
    // Control and C give no translated key, so the translator notes them itself.
    if (os_input_take_ctrl_c(g_state) && input_ctrl_c_quit()) request_quit();
    os_input_take_escape(g_state);  // escape is seen in its key event
    return n;
}

void input_sink_free() {
    os_input_state_free(g_state);
    g_state = nullptr;
    g_failed = false;
}
