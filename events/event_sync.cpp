// The pump pass without a display adapter (see event_sync.h).
#include "events/event_sync.h"

#include "display/display.h"
#include "display/display_pump.h"
#include "events/event_dispatch.h"
#include "events/event_handlers.h"
#include "events/event_records.h"
#include "events/input_sink.h"
#include "events/raw_events.h"
#include "libs/system_errors.h"
#include "platform/os_display.h"
#include "platform/os_input.h"

namespace {

// Whether the running pass saw a window's close request.
bool g_pass_saw_close = false;

// The display's close-request flag: set while a "closewindow" handler is installed.
bool has_close_handler(const Display* d) { return display_input_read(d).close_reported != 0; }

// A close request of a display: reported to the script when it handles it, else the
// run ends as End() ends it (the user closing the window is the normal end of a script
// that waits for events).
void close_request(Display* d) {
    post_raw_event(d, RAWEV_CLOSE, 0, 0, 0, nullptr);
    if (has_close_handler(d)) return;
    g_end_requested = 1;
    set_quit_requested(1);
}

void window_event(const OsDisplayEvent* event) {
    Display* d = display_find_by_window(event->display);
    if (!d) return;
    uint32_t type = RAWEV_VOID;
    switch (event->kind) {
    case OS_DISPLAY_EVENT_CLOSE:
        g_pass_saw_close = true;
        close_request(d);
        return;
    case OS_DISPLAY_EVENT_MOVE: type = RAWEV_MOVED; break;
    case OS_DISPLAY_EVENT_SIZE: type = RAWEV_RESIZED; break;
    case OS_DISPLAY_EVENT_ACTIVE: type = RAWEV_ACTIVE; break;
    case OS_DISPLAY_EVENT_INACTIVE: type = RAWEV_INACTIVE; break;
    case OS_DISPLAY_EVENT_HIDE: type = RAWEV_HIDDEN; break;
    case OS_DISPLAY_EVENT_SHOW: type = RAWEV_SHOWN; break;
    default: return;
    }
    post_raw_event(d, type, 0, 0, 0, nullptr);
}

// The window system asked the program to end: every open display gets a close request.
void quit_request() {
    bool any = false;
    for (Display* d = display_list_head(); d; d = display_of(d->header.next)) {
        if (d->state == DISPSTATE_CLOSED) continue;
        any = true;
        close_request(d);
    }
    if (any) return;
    g_end_requested = 1;
    set_quit_requested(1);
}

// A display about to be freed: its raw events lose it, its records go.
void display_forget(Display* d) {
    raw_events_forget_display(d);
    if (VMState* vm = display_vm()) purge_display_events(vm, PURGE_DISPLAY, d);
}

}  // namespace

void sync_displays(VMState* vm) {
    g_pass_saw_close = false;
    display_pump_pass(vm);
    input_pump_pass(vm);
    if (os_input_take_quit() && !g_pass_saw_close) quit_request();
}

void event_sync_install() {
    g_display_pump_hooks.window_event = window_event;
    g_display_free_hooks.forget_events = display_forget;
}
