// The platform's windows and the display adapter's entries as the layers above reach
// them: the display records, the pump, the double buffer and the event system call
// these, never platform/os_display.h's operations or an adapter's slot themselves, so
// screen/ is the one place a driver is called (backend.h holds the operations that pick
// between an adapter and the platform; these are the ones whose caller already knows).
// Each platform call has the meaning, the arguments and the result of the os_display_
// operation of the same name; each adapter call answers 0 without an active adapter or
// entry.
//
// Threads: script thread only.
#pragma once

#include <cstdint>

#include "plugins/plugin_info.h"

struct OsDisplay;
struct OsDisplayEvent;
struct OsDisplaySpec;
struct OsRegion;
struct PluginTagItem;
struct TagItem;
struct VMState;

// ---- The platform's windows -------------------------------------------------------------

int screen_init();
int screen_open(const OsDisplaySpec* spec, OsDisplay** out);
void screen_close(OsDisplay* window);
void screen_set_user(OsDisplay* window, void* user);
int screen_activate(OsDisplay* window);
int screen_is_maximized(OsDisplay* window);
int screen_frame_size(OsDisplay* window, int32_t* left, int32_t* top, int32_t* right, int32_t* bottom);
int screen_geometry(OsDisplay* window, int32_t* x, int32_t* y, int32_t* width, int32_t* height);
int screen_buffer_size(OsDisplay* window, int32_t* width, int32_t* height);
int screen_set_regions(OsDisplay* window, const OsRegion* drag, int drag_count, const OsRegion* size,
                       int size_count);
int screen_present(OsDisplay* window);
int screen_present_all();
int screen_flip(OsDisplay* window);
int64_t screen_present_count(OsDisplay* window, int64_t* flips);
int screen_read_pixels(OsDisplay* window, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t* out);
int screen_pump(void (*sink)(const OsDisplayEvent* event, void* user), void* user);
int screen_accept_drops(OsDisplay* window, int accept);
int screen_accepts_drops(OsDisplay* window);
int screen_clipboard_viewer(OsDisplay* window, int on);
int screen_set_mode(OsDisplay* window, int monitor, int32_t width, int32_t height, int32_t depth);
int screen_restore_mode(OsDisplay* window);
void screen_minimum_size(int32_t* width, int32_t* height);

// ---- The menu bar the program draws over a display's picture -------------------------------
// A window with a bar is that many pixels higher than its picture: the bar's rows come
// first, and every call here and in backend.h takes and gives the picture's coordinates,
// sizes and pixels (the bar's rows are the bar's own).

// The bar's height of the window (0: none).
int32_t screen_bar_height(const OsDisplay* window);
// Shows width x bar height pixels (stride = width) as the window's bar.
void screen_show_bar(OsDisplay* window, const uint32_t* pixels, int32_t width);
// Where the window's client area (the bar's top left) stands on the screen.
void screen_client_origin(OsDisplay* window, int32_t* x, int32_t* y);

// ---- The active display adapter's entries ------------------------------------------------

// An entry of the (handle, tags) form: BeginDoubleBuffer, EndDoubleBuffer, Flip.
int screen_adapter_handle_call(GxpEntry PluginInfo::*member, void* handle, TagItem* tags);
// SetDisplayAttributes with the plugin's tag list.
int screen_adapter_set_attributes(void* handle, PluginTagItem* tags);
// HandleEvents and WaitEvents (tags: the entry's reserved argument).
int screen_adapter_handle_events(VMState* vm, int flags);
int screen_adapter_wait_events(VMState* vm, int flags, void* tags);
// The script's main chunk under the adapter's AdapterMainLoop: the main function is
// handed in; without the entry it runs directly.
int screen_adapter_main_loop(VMState* vm, int (*run_main)(VMState* vm));
