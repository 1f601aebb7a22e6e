// The display backend: every operation that touches a real window or screen goes
// through here. Each asks first whether a display adapter plugin is active and offers
// the operation (its PluginInfo entry slot); if so the adapter's entry is called (an
// adapter of the other calling convention through call_foreign), otherwise the
// platform's os_display_ operation (platform/os_display.h). After drawing, pointer and
// VWait operations the display's hooks hear what happened.
//
// The display record keeps what the backend needs in its DisplayPort share: a Display
// is a DisplayPort (struct Display : DisplayPort), so every operation here takes the
// display itself.
//
// Hook notification: every hook's done flag is cleared; then the scan restarts at the
// head of the list after every callback and takes the first hook not yet done (only the
// display's hook being refreshed while one is), so a callback may add or remove hooks
// (a removed hook must be unlinked, not freed, while a pass runs over it: see
// display_hook_remove) and every hook hears each message once.
//
// Threads: script thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "graphics/blit_params.h"

struct Bitmap;
struct OsDisplay;
struct VMState;
struct DisplayHook;

// Display states.
constexpr int32_t DISPLAY_CLOSED = 0;
constexpr int32_t DISPLAY_OPEN = 1;
constexpr int32_t DISPLAY_MINIMIZED = 2;

// The backend's share of a display record.
struct DisplayPort {
    int32_t state = DISPLAY_CLOSED;
    OsDisplay* os = nullptr;           // the platform window while open without an adapter
    void* adapter_handle = nullptr;    // the adapter's handle of the display
    int32_t x = 0, y = 0;              // outer window position
    int32_t width = 0, height = 0;     // client size
    const char* title = nullptr;       // UTF-8, owned by the display record
    uint32_t flags = 0;                // the display's flags word (OS_DISPLAY_ bits among them)
    int32_t border_left = 0, border_top = 0, border_width = 0, border_height = 0;
    int32_t borders_known = 0;
    DisplayHook* hooks = nullptr;
    DisplayHook* hook_refreshing = nullptr;
    int32_t adapter_pointer_x = 0, adapter_pointer_y = 0;
    uint32_t adapter_qualifiers = 0;
    int32_t monitor = 0;  // 0-based
    int32_t smooth_scale = 0;
    int32_t has_shape = 0;
    int32_t hw_double_buffer = 0;
    int32_t scale_width = 0, scale_height = 0;  // of an auto-scaled display, else 0
    uint64_t last_refresh_us = 0;               // the frame-rate limit wait's last time
    int32_t number = 0;                         // the display's identifier number
    // BeginRefresh opened a batch: drawing is presented once, by EndRefresh.
    int32_t refresh_batching = 0;
    // The display collected areas for its window that are not shown yet (the sprite
    // moves of a frame); they go out before anything else reaches the window.
    int32_t show_pending = 0;
};

// Hook messages.
constexpr int HOOKMSG_BLIT = 0;
constexpr int HOOKMSG_RECTFILL = 1;
constexpr int HOOKMSG_LINE = 2;
constexpr int HOOKMSG_PIXEL = 3;
constexpr int HOOKMSG_VWAIT = 5;
constexpr int HOOKMSG_SETPOINTER = 6;
constexpr int HOOKMSG_SHOWPOINTER = 7;
constexpr int HOOKMSG_MOVEPOINTER = 8;

using DisplayHookFn = int (*)(DisplayHook* hook, int message, void* data, void* user_data);

struct DisplayHook {
    DisplayHook* next = nullptr;
    DisplayHookFn callback = nullptr;
    void* user_data = nullptr;
    int32_t foreign = 0;         // called through call_foreign
    int32_t done = 0;            // heard the message being sent
    int32_t wants_vwait = 0;     // tag 3
    int32_t wants_unscaled = 0;  // tag 5
    int32_t no_remap = 0;        // tag 8
    int32_t wants_pointer = 0;   // tag 9
    int32_t wants_refresh_batching = 0;  // tag 4
};

// Appends a hook to the display's list; unlinks one (the caller frees it afterwards;
// a pass in progress goes on with the rest of the list).
void display_hook_add(DisplayPort* display, DisplayHook* hook);
void display_hook_remove(DisplayPort* display, DisplayHook* hook);
// Tells the hooks (every one, or with `only` set those whose flag at that member is 1).
void display_hooks_notify(DisplayPort* display, int message, void* data, int32_t DisplayHook::*only = nullptr);

// The data of hook message 0 (plugin interface, 80 bytes, native byte order).
struct HookBlitInfo {
    void* pixels;  // kinds 1 and 4; the adapter bitmap handle for kind 3
    int32_t kind;  // 1 RGB pixels, 2 adapter video bitmap, 3 adapter-owned bitmap, 4 8-bit palette pixels
    int32_t width;
    int32_t height;
    int32_t row_length;    // pixels per row (kind 1), bytes per row (kind 4)
    int32_t pixel_format;  // kind 1: the bitmap's; kind 4: 14
    int32_t reserved28;
    void* overlay_mask;  // pixels of the video-overlay mask, or null
    int32_t overlay_mask_bytes_per_row;
    int32_t source_x;
    int32_t source_y;
    int32_t dest_x;
    int32_t dest_y;
    int32_t blit_width;
    int32_t blit_height;
    int32_t reserved68;
    const uint32_t* palette;
};
static_assert(offsetof(HookBlitInfo, kind) == 8);
static_assert(offsetof(HookBlitInfo, row_length) == 20);
static_assert(offsetof(HookBlitInfo, overlay_mask) == 32);
static_assert(offsetof(HookBlitInfo, overlay_mask_bytes_per_row) == 40);
static_assert(offsetof(HookBlitInfo, source_x) == 44);
static_assert(offsetof(HookBlitInfo, blit_height) == 64);
static_assert(offsetof(HookBlitInfo, palette) == 72);
static_assert(sizeof(HookBlitInfo) == 80);

// Node of a monitor list; the caller frees every node with sys_free.
struct MonitorRect {
    MonitorRect* next;
    int32_t x, y, width, height;
};

// A display mode record: width, height and three further words (depth, refresh, spare).
struct DisplayModeRecord {
    int32_t width, height;
    int32_t extra[3];
};

// Hardware draw options that reach only an adapter's BltBitMap.
struct HwDrawOptions {
    const double* transform;  // the 2 x 2 matrix {sx, rx, ry, sy} at the start of a TransformSpec, or null
    int32_t opacity;          // 0..255, -1 none
    double anchor_x, anchor_y;
};

// display_blit_bitmap flags.
constexpr uint32_t DBLIT_PLATFORM_ONLY = 0x10;   // straight to the platform: no adapter, no hooks
constexpr uint32_t DBLIT_NO_OVERLAY_MASK = 0x20;  // no video-overlay mask; the platform ignores clips
constexpr uint32_t DBLIT_NO_HOOKS = 0x40;
constexpr uint32_t DBLIT_AT_DISPLAY_SIZE = 0x100;  // already at display size
constexpr uint32_t DBLIT_SCALED_BORDERS = 0x800;   // the display is scaled with borders

// Adapter feature flags tested here.
constexpr uint32_t DADAPTER_SCALES = 0x08;
constexpr uint32_t DADAPTER_VIDEO_BITMAPS = 0x10;
constexpr uint32_t DADAPTER_OWNS_BITMAPS = 0x20;
constexpr uint32_t DADAPTER_CONVERT_COLOURS = 0x80;
constexpr uint32_t DADAPTER_SLEEP = 0x100;
constexpr uint32_t DADAPTER_VWAIT = 0x200;
constexpr uint32_t DADAPTER_MONITORS = 0x400;
constexpr uint32_t DADAPTER_GRAB = 0x800;
constexpr uint32_t DADAPTER_WHILE_CLOSED = 0x1000;
constexpr uint32_t DADAPTER_PALETTE_BLITS = 0x2000;

// One blit to a display, in the order of its arguments.
struct DisplayBlitArgs {
    Bitmap* bitmap = nullptr;  // RGB source, or null with a palette source
    int32_t sx = 0, sy = 0;
    int32_t dx = 0, dy = 0;
    int32_t width = 0, height = 0;
    int32_t target_width = 0, target_height = 0;  // both non-zero: scale to that size
    uint32_t flags = 0;                           // DBLIT_
    Bitmap* mask = nullptr;
    Bitmap* alpha = nullptr;
    Bitmap* palette_bitmap = nullptr;  // 8-bit palette source
    const uint32_t* palette = nullptr;
    int32_t pen = -1;
    const HwDrawOptions* options = nullptr;
};

// What the dispatch asks of the layers above it; the start-up fills it
// (startup/engine.cpp, install_upward_calls). Empty, a wait only sleeps and a VWait
// only keeps the frame-rate limit.
struct BackendHooks {
    // One pass of the display pump: window events, posted frames, presents
    // (display/display_pump.h, display_pump_pass).
    int (*pump_pass)(VMState* vm) = nullptr;
    // The height of the menu bar the display's window shows above its picture (0: none),
    // asked when the window opens (the display record as the window's user); and the
    // bar's drawing, once the window has it and each time the window's pixels were lost.
    int32_t (*menu_bar_height)(void* display) = nullptr;
    void (*menu_bar_draw)(void* display) = nullptr;
};
extern BackendHooks g_backend_hooks;

// ---- The operations ---------------------------------------------------------------------

// Orders screen modes ascending by width, then by height; equal entries keep their
// order.
void display_modes_sort(DisplayModeRecord* modes, int32_t count);

int display_adapter_active();
int display_adapter_wake();
// Waits while handling window events; 0, or the adapter's result.
int wait_with_events(VMState* vm, int32_t milliseconds);
void display_vwait(VMState* vm, DisplayPort* display, int64_t value);
int display_border_sizes(DisplayPort* display);
void display_show_pointer(DisplayPort* display, int show);
void display_move_pointer(DisplayPort* display, int32_t x, int32_t y);
// A pointer image from width x height ARGB pixels with its hot spot: the adapter's
// CreatePointer or the platform's; its size into out_width, out_height. 0,
// ERR_POINTERIMG when the adapter makes none, or the platform's code.
int display_create_pointer(const uint32_t* pixels, int32_t width, int32_t height, int32_t hot_x, int32_t hot_y,
                           void** out_image, int32_t* out_width, int32_t* out_height);
void display_free_pointer_image(void* image);
// Shows the image (type 2) or a standard pointer (0 system, 1 busy) over the display
// (only while it is not closed); the hooks hear of it in every state.
void display_set_pointer(DisplayPort* display, void* image, int32_t type);
int display_set_window_title(DisplayPort* display);
// The program's icon for every window of the platform (w x h ARGB, copied; null: none).
int display_set_program_icon(const uint32_t* argb, int32_t width, int32_t height);
int display_move_window(DisplayPort* display);
// Restores (1) or minimises (0) the window: the adapter's ShowHideDisplay or the
// platform's minimise.
int display_show_window(DisplayPort* display, int show);
// Activates the window (flag 0) or brings it forward without the focus (flag 1).
int display_activate_window(DisplayPort* display, int flag);
int display_resize_window(DisplayPort* display);
void display_get_mouse_pos(DisplayPort* display, int32_t* x, int32_t* y);
uint32_t display_get_qualifiers(DisplayPort* display);
int display_blit_bitmap(DisplayPort* display, const DisplayBlitArgs& args);
void display_rect_fill(DisplayPort* display, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour,
                       uint32_t flags);
void display_write_pixel(DisplayPort* display, int32_t x, int32_t y, uint32_t colour);
void display_draw_line(DisplayPort* display, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour);
int display_cls(DisplayPort* display, uint32_t colour);
// A MonitorRect list, or null.
MonitorRect* display_get_monitors(DisplayPort* display);
// 0 with *modes (sys_alloc, the caller frees) and *count; ERR_NODISPMODES or ERR_MEM.
int display_get_modes(DisplayPort* display, DisplayModeRecord** modes, int32_t* count);
// 0 with a new RGB bitmap of the window's pixels; ERR_GRABSCREEN.
int display_grab_bitmap(DisplayPort* display, int32_t x, int32_t y, int32_t width, int32_t height, int from_screen,
                        void* reserved, Bitmap** out);
// Shut-down, after every display is closed: frees the blit scaling cache and stops the
// window system.
void display_backend_free();
