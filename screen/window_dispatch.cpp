// The platform's windows and the adapter's entries for the layers above (see
// window_dispatch.h).
#include "screen/window_dispatch.h"

#include "graphics/adapter_entry.h"
#include "platform/os_display.h"
#include "plugins/plugin_adapter.h"

// ---- The platform's windows -------------------------------------------------------------

int screen_init() { return os_display_init(); }
int screen_open(const OsDisplaySpec* spec, OsDisplay** out) { return os_display_open(spec, out); }
void screen_close(OsDisplay* window) { os_display_close(window); }
void screen_set_user(OsDisplay* window, void* user) { os_display_set_user(window, user); }
int screen_activate(OsDisplay* window) { return os_display_activate(window); }
int screen_is_maximized(OsDisplay* window) { return os_display_is_maximized(window); }

int screen_frame_size(OsDisplay* window, int32_t* left, int32_t* top, int32_t* right, int32_t* bottom)
{
    return os_display_frame_size(window, left, top, right, bottom);
}

int screen_geometry(OsDisplay* window, int32_t* x, int32_t* y, int32_t* width, int32_t* height)
{
    return os_display_geometry(window, x, y, width, height);
}

int screen_buffer_size(OsDisplay* window, int32_t* width, int32_t* height)
{
    return os_display_buffer_size(window, width, height);
}

int screen_set_regions(OsDisplay* window, const OsRegion* drag, int drag_count, const OsRegion* size,
                       int size_count)
{
    return os_display_set_regions(window, drag, drag_count, size, size_count);
}

int screen_present(OsDisplay* window) { return os_display_present(window); }
int screen_present_all() { return os_display_present_all(); }
int screen_flip(OsDisplay* window) { return os_display_flip(window); }
int64_t screen_present_count(OsDisplay* window, int64_t* flips) { return os_display_present_count(window, flips); }

int screen_read_pixels(OsDisplay* window, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t* out)
{
    return os_display_read_pixels(window, x, y, width, height, out);
}

int screen_pump(void (*sink)(const OsDisplayEvent* event, void* user), void* user)
{
    return os_display_pump(sink, user);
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
    if (a && a->AdapterMainLoop)
        return adapter_entry_call<MainLoopFn>(a, &PluginInfo::AdapterMainLoop, vm, run_main, vm, intptr_t(0),
                                              intptr_t(0));
    return run_main(vm);
}
