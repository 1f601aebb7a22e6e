// Display and requester adapter plugins and display hooks: registering an adapter, the
// flag word exchanged with a display adapter, satellites (hooks) that plugins attach to
// displays, the host services plugins call about displays, and running the main chunk
// under an adapter's own main loop.
//
// An adapter can register only while the start-up sets up the applet's declarations
// and plugins (display_adapters_allow(0) closes that phase); it then stays active for
// the whole run. An adapter that registered with flag 0x1 cannot be replaced.
//
// Threads: script thread, except hook removal, which takes the display-list lock.
#pragma once

#include <cstdint>

#include "core/object_id.h"
#include "screen/backend.h"
#include "plugins/plugin_api.h"

struct Display;
struct VMState;

// Adapter flag words.
constexpr uint32_t ADAPTER_FIXED = 0x1;         // may not be replaced
constexpr uint32_t ADAPTER_MENUS = 0x20000;     // SetMenuBar and menu handles

// The active requester adapter (null: the platform's requesters).
extern PluginInfo* g_active_requester_adapter;

// What the host services ask of the event system (filled at start-up; null: nothing
// posted, no handler installed).
struct DisplayAdapterHooks {
    // Posts a size-window raw event for the display.
    void (*post_size_event)(Display* display, int32_t width, int32_t height) = nullptr;
    // 1 when the display has a file-drop handler.
    int (*drop_handler_installed)(const Display* display) = nullptr;
};
extern DisplayAdapterHooks g_display_adapter_hooks;

// Opens (1) or closes (0) the registration phase.
void display_adapters_allow(int allow);
// Makes the plugin the active display adapter: 0, ERR_WRONGUSAGE (no display adapter
// capability) or ERR_SETADAPTER (outside the registration phase, or the active adapter
// is fixed). Tags: 1 pixel format (default 10), 2 the drawing-operation mask, 3 the
// feature word (bits 0x01 to 0x20 what it does with video bitmaps, 0x40 it fades a
// presented composite itself: the crossfade's fast path; see adapter_caps_mask).
int display_register_adapter(PluginInfo* plugin, uint32_t flags, const PluginTagItem* tags);
// The same for requester adapters.
int display_register_adapter2(PluginInfo* plugin, uint32_t flags, const PluginTagItem* tags);
// Shut-down: forgets both adapters.
void display_adapters_reset();
// Forgets the plugin where it is the active display or requester adapter (its load failed
// after it registered).
void display_adapters_forget(const PluginInfo* plugin);

// The display flag word of a display adapter (bits of the display's options and
// states), and the settable bits applied back to the display.
enum : uint32_t {
    DAFLAG_BORDERLESS = 0x1,
    DAFLAG_SIZEABLE = 0x2,
    DAFLAG_FIXED = 0x4,
    DAFLAG_NOHIDE = 0x8,
    DAFLAG_NOCLOSE = 0x10,
    DAFLAG_AUTOSCALE = 0x20,
    DAFLAG_LAYERSCALE = 0x40,
    DAFLAG_LAYERS = 0x80,
    DAFLAG_DOUBLEBUFFER = 0x100,
    DAFLAG_HWDOUBLEBUFFER = 0x200,
    DAFLAG_FULLSCREEN = 0x400,
    DAFLAG_DISABLEBLANKER = 0x800,
    DAFLAG_ALWAYSONTOP = 0x1000,
    DAFLAG_SCALEFACTOR = 0x2000,
    DAFLAG_TRAPRMB = 0x4000,
    DAFLAG_KEEPPROPORTIONS = 0x8000,
};
uint32_t display_adapter_flags(const Display* display);
void display_flags_from_adapter(Display* display, uint32_t flags);

// Hook message 4: the display's size changed; data is eight integers, the new width and
// height first.
constexpr int HOOKMSG_SIZE = 4;

// Attaches a hook to the display with the identifier. Null when no display has it (the
// number is recorded for the message), when its picture has a mask, alpha channel or
// transparent pen, when it has a hardware double buffer, or when out of memory. Tags
// ({tag, value}, 0-ended): 1 and 2 write the visible width and height through the
// pointer given as value, 6 and 7 the picture's current size; 3 wants vwait, 4 wants
// refresh batching, 5 wants the unscaled picture, 8 no remap, 9 wants pointer changes.
DisplayHook* display_hook_add(const ObjectId& id, DisplayHookFn callback, void* user_data, const PluginTagItem* tags,
                              int foreign);
// Unlinks and frees the hook from whichever display has it; unknown hooks are ignored.
void display_hook_remove(DisplayHook* hook);
// The display that has the hook, or null.
Display* display_of_hook(const DisplayHook* hook);
// Tells every hook of the display the new size (message 4).
void display_hooks_notify_size(Display* display, int32_t width, int32_t height);
// Refreshes the display that has the hook so that only this hook hears the drawing.
void display_hook_refresh(DisplayHook* hook);
// The adapter's window of the hook's display now has this size (tags 1 and 2: the
// window's size when it differs). 0, ERR_FINDDISPLAY for an unknown hook, or the size
// change's error.
int display_adapter_resized(DisplayHook* hook, int32_t width, int32_t height, const PluginTagItem* tags);
// Refreshes the display with the platform or adapter window handle: 0 or ERR_FINDDISPLAY.
int display_refresh_by_window(void* handle);
// Answers attribute queries about the display with the handle (or, with tag 10 set, the
// one that has the hook given as handle). The number of tags answered; -1 when no
// display matches.
int display_adapter_attrs(void* handle, const PluginTagItem* tags);
// 0 when "scaleswitch" was given as false; else 1 when a display adapter is active.
int display_is_accelerated(const Display* display);

// Runs the main chunk (on the stack top): through the adapter's AdapterMainLoop when it
// has one, else as a protected call. The result of the call.
int display_run_script(VMState* vm);
// The body an adapter's main loop calls: a protected call of the main chunk.
int display_run_main_chunk(VMState* vm);

// Fills the display slots of the plugins' graphics and requester service tables (the
// other slots of the installed tables are kept) and the frame queue's drain in the
// plugins' event pumping.
void display_adapter_install_plugin_services();
