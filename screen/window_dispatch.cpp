// The platform's windows and the adapter's entries for the layers above (see
// window_dispatch.h).
#include "screen/window_dispatch.h"

#include <algorithm>
#include <vector>

#include "graphics/adapter_entry.h"
#include "screen/backend.h"
#include "platform/os_display.h"
#include "plugins/plugin_adapter.h"

// ---- Menu bars ----------------------------------------------------------------------------

namespace {

// Hides a menu bar's rows from the callers of the platform's window operations, and reaches the
// active adapter's slots. The shared state is a list of window and bar height: screen_set_user
// adds an entry once the window has grown, screen_close drops it, and the size, region, pixel-read
// and pump functions look it up to add or subtract the bar. A window without an entry counts as
// height 0, so its numbers pass through unchanged. Adapter calls go through adapter_entry_call
// with the slot's signature; the main loop falls back to a direct call.
struct ScreenBar {
    const OsDisplay* window;
    int32_t height;
};
std::vector<ScreenBar> g_screen_bars;

// One match is enough: screen_set_user adds no second entry for a window that already has one.
void screen_bar_forget(const OsDisplay* window) {
    for (size_t i = 0; i < g_screen_bars.size(); ++i)
        if (g_screen_bars[i].window == window) {
            g_screen_bars.erase(g_screen_bars.begin() + long(i));
            return;
        }
}

// The window's size events give the picture's size.
struct ScreenPumpSink {
    void (*sink)(const OsDisplayEvent* event, void* user);
    void* user;
};

// Sits between os_display_pump and the caller's sink. Size events of a window with a bar are
// rewritten; other events, and a null event, are forwarded as they came.
void screen_pump_sink(const OsDisplayEvent* event, void* user) {
    auto* s = static_cast<ScreenPumpSink*>(user);
    const int32_t bar = event ? screen_bar_height(event->display) : 0;
    if (!bar || event->kind != OS_DISPLAY_EVENT_SIZE) return s->sink(event, s->user);
    OsDisplayEvent picture = *event;
    // The event is const, so a copy carries the picture's height: 620 rows with a bar of 20 become
    // 600, and 15 rows become 1, never zero or less.
    picture.height = std::max(event->height - bar, 1);
    s->sink(&picture, s->user);
}

}  // namespace

int32_t screen_bar_height(const OsDisplay* window) {
    if (!window) return 0;
    for (const ScreenBar& b : g_screen_bars)
        if (b.window == window) return b.height;
    return 0;
}

void screen_show_bar(OsDisplay* window, const uint32_t* pixels, int32_t width) {
    const int32_t bar = screen_bar_height(window);
    // The blit goes to the platform's row 0 without the bar offset, because these are the rows
    // above the picture. Without an entry nothing is drawn.
    if (bar > 0) os_display_blit(window, pixels, width, width, bar, 0, 0, 0, 0, width, bar, 0, 0, nullptr, OS_BLIT_UNSCALED);
}

void screen_client_origin(OsDisplay* window, int32_t* x, int32_t* y) {
    *x = *y = 0;
    if (window) os_display_geometry(window, x, y, nullptr, nullptr);
}

// ---- The platform's windows -------------------------------------------------------------

int screen_init() { return os_display_init(); }
int screen_open(const OsDisplaySpec* spec, OsDisplay** out) { return os_display_open(spec, out); }

void screen_close(OsDisplay* window) {
    // The entry goes with the window; otherwise a later window at the same address would inherit
    // the bar.
    screen_bar_forget(window);
    os_display_close(window);
}

// The display record comes with its window: a bar the display asks for grows the window.
void screen_set_user(OsDisplay* window, void* user) {
    os_display_set_user(window, user);
    const int32_t bar = g_backend_hooks.menu_bar_height ? g_backend_hooks.menu_bar_height(user) : 0;
    // A second call for a window that has its bar stops here, so the window is not grown twice.
    if (bar <= 0 || screen_bar_height(window) > 0) return;
    int32_t w = 0, h = 0;
    os_display_buffer_size(window, &w, &h);
    // A 640x480 window with a bar of 20 becomes 640x500 and still reports 640x480. If the resize
    // fails, no entry is made and coordinates stay unshifted.
    if (os_display_resize(window, w, h + bar) != 0) return;
    // The entry must exist before the draw hook runs: screen_show_bar shows nothing for a window
    // without one.
    g_screen_bars.push_back({window, bar});
    if (g_backend_hooks.menu_bar_draw) g_backend_hooks.menu_bar_draw(user);
}
int screen_activate(OsDisplay* window) { return os_display_activate(window); }
int screen_is_maximized(OsDisplay* window) { return os_display_is_maximized(window); }

int screen_frame_size(OsDisplay* window, int32_t* left, int32_t* top, int32_t* right, int32_t* bottom)
{
    return os_display_frame_size(window, left, top, right, bottom);
}

int screen_geometry(OsDisplay* window, int32_t* x, int32_t* y, int32_t* width, int32_t* height)
{
    const int rc = os_display_geometry(window, x, y, width, height);
    if (height) *height -= screen_bar_height(window);
    return rc;
}

int screen_buffer_size(OsDisplay* window, int32_t* width, int32_t* height)
{
    const int rc = os_display_buffer_size(window, width, height);
    if (height) *height -= screen_bar_height(window);
    return rc;
}

int screen_set_regions(OsDisplay* window, const OsRegion* drag, int drag_count, const OsRegion* size,
                       int size_count)
{
    const int32_t bar = screen_bar_height(window);
    if (!bar) return os_display_set_regions(window, drag, drag_count, size, size_count);
    // The caller's arrays are const, so shifted copies go to the platform, with both counts capped
    // at the size of these arrays. With a bar of 20, a region at y 5 is sent as y 25.
    OsRegion moved[2][OS_MAX_REGIONS];
    const OsRegion* from[2] = {drag, size};
    const int counts[2] = {std::min(drag_count, OS_MAX_REGIONS), std::min(size_count, OS_MAX_REGIONS)};
    for (int k = 0; k < 2; ++k)
        for (int i = 0; i < counts[k]; ++i) {
            moved[k][i] = from[k][i];
            moved[k][i].y += bar;
        }
    return os_display_set_regions(window, moved[0], counts[0], moved[1], counts[1]);
}

int screen_present(OsDisplay* window) { return os_display_present(window); }
int screen_present_all() { return os_display_present_all(); }
int screen_flip(OsDisplay* window) { return os_display_flip(window); }
int64_t screen_present_count(OsDisplay* window, int64_t* flips) { return os_display_present_count(window, flips); }

int screen_read_pixels(OsDisplay* window, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t* out)
{
    return os_display_read_pixels(window, x, y + screen_bar_height(window), width, height, out);
}

int screen_pump(void (*sink)(const OsDisplayEvent* event, void* user), void* user)
{
    // Lives in this stack frame, so the pointer handed to the platform is valid only during the
    // pump call.
    ScreenPumpSink wrapped{sink, user};
    return os_display_pump(screen_pump_sink, &wrapped);
}

int screen_accept_drops(OsDisplay* window, int accept) { return os_display_accept_drops(window, accept); }
int screen_accepts_drops(OsDisplay* window) { return os_display_accepts_drops(window); }
int screen_clipboard_viewer(OsDisplay* window, int on) { return os_display_clipboard_viewer(window, on); }

int screen_set_mode(OsDisplay* window, int monitor, int32_t width, int32_t height, int32_t depth)
{
    return os_display_set_mode(window, monitor, width, height, depth);
}

int screen_restore_mode(OsDisplay* window) { return os_display_restore_mode(window); }
void screen_minimum_size(int32_t* width, int32_t* height) { os_display_minimum_size(width, height); }

// ---- The active display adapter's entries ------------------------------------------------

namespace {

using HandleCallFn = int (*)(void* handle, TagItem* tags);
using SetAttributesFn = int (*)(void* handle, PluginTagItem* tags);
using HandleEventsFn = int (*)(VMState* vm, int flags, void* reserved);
using WaitEventsFn = int (*)(VMState* vm, int flags, void* tags);
using MainLoopFn = int (*)(VMState*, int (*)(VMState*), VMState*, intptr_t, intptr_t);

}  // namespace

int screen_adapter_handle_call(GxpEntry PluginInfo::*member, void* handle, TagItem* tags)
{
    return adapter_entry_call<HandleCallFn>(g_active_display_adapter, member, handle, tags);
}

int screen_adapter_set_attributes(void* handle, PluginTagItem* tags)
{
    return adapter_entry_call<SetAttributesFn>(g_active_display_adapter, &PluginInfo::SetDisplayAttributes, handle,
                                               tags);
}

int screen_adapter_handle_events(VMState* vm, int flags)
{
    return adapter_entry_call<HandleEventsFn>(g_active_display_adapter, &PluginInfo::HandleEvents, vm, flags,
                                              static_cast<void*>(nullptr));
}

int screen_adapter_wait_events(VMState* vm, int flags, void* tags)
{
    return adapter_entry_call<WaitEventsFn>(g_active_display_adapter, &PluginInfo::WaitEvents, vm, flags, tags);
}

int screen_adapter_main_loop(VMState* vm, int (*run_main)(VMState* vm))
{
    const PluginInfo* a = g_active_display_adapter;
    // The slot is tested here because adapter_entry_call would answer 0 for an empty one, and the
    // main function would then not run at all.
    if (a && a->AdapterMainLoop)
        return adapter_entry_call<MainLoopFn>(a, &PluginInfo::AdapterMainLoop, vm, run_main, vm, intptr_t(0),
                                              intptr_t(0));
    return run_main(vm);
}
