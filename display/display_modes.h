// Monitors, screen modes and the choice of a full-screen mode.
//
// A display belongs to one monitor (its 0-based monitor index); the monitor list comes
// from the backend (display_get_monitors) in the window system's order, and screen
// modes from display_get_modes. A full-screen display owns its monitor's screen mode:
// display_enter_screen_mode switches the monitor to the smallest mode that holds the
// screen size, and display_leave_screen_mode puts the desktop's mode back. A switch
// that fails leaves the monitor in the mode it had; the platform layer also puts every
// changed mode back when the program ends, however it ends.
//
// Threads: script thread only.
#pragma once

#include <cstdint>
#include <vector>

struct Display;
struct DisplayPort;
struct DisplayModeRecord;

// A monitor's rectangle on the desktop (the same layout as the platform's).
struct MonitorBox {
    int32_t x, y, width, height;
};

// The backend's monitor list (an adapter's or the window system's) for the display.
std::vector<MonitorBox> display_monitor_boxes(DisplayPort* display);
// Number of monitors (at least 1).
int display_count_monitors(const Display* display);
// The rectangle of the display's monitor: 0, or ERR_GETMONITORINFO with all outputs 0.
int display_monitor_info(const Display* display, int32_t* x, int32_t* y, int32_t* width, int32_t* height);
// The index of the last monitor in the list whose rectangle overlaps the rectangle
// (inclusive edges); 0 when none does. display_monitor_index asks it for the window.
int display_monitor_index_in(const MonitorBox* monitors, int count, int32_t x, int32_t y, int32_t width,
                             int32_t height);
int display_monitor_index(const Display* display);
// The monitor the window shares the largest area with (MONITOR): 0 without a display.
int display_best_monitor(DisplayPort* display);
// The index of the first monitor sharing the largest area with the rectangle (exclusive
// edges); 0 when none overlaps. display_best_monitor (MONITOR) asks it for the window.
int display_monitor_largest_in(const MonitorBox* monitors, int count, int32_t x, int32_t y, int32_t width,
                               int32_t height);
// 0 for a backfill or resource-monitor display; 0 when the display is not full screen
// and another display is full screen on the monitor under this window; else 1.
int display_monitor_free(const Display* display);
// 1 when the display is full screen, full-screen scaled or fake full screen, or when it
// is borderless and its size equals its monitor's; else 0.
int display_covers_monitor(const Display* display);

// The size of the screen mode for a full-screen display (in: the asked size, 0 for the
// monitor's; out: the size to use). A display whose frame does not fit becomes
// borderless. 0 or ERR_GETMONITORINFO.
int display_fullscreen_size(Display* display, int use_monitor, int32_t* screen_width, int32_t* screen_height);
// The mode an automatic full-screen mode ("autofullscreen" 10, "layerfullscreen" 11)
// turns into: without a presentation that scales the picture to the screen by itself
// this is DISPMODE_FULLSCREEN, and nothing else changes.
int32_t display_pick_fullscreen_mode(Display* display, int32_t mode);

// The scale options of a full-screen scaled window (DISPMODE_FULLSCREENSCALE): a
// borderless, fixed window of the monitor's size showing the picture scaled.
// A display opening in that mode: the record becomes such a window, of mode 1 with
// full_screen_scaled set; auto scaling is turned on unless layer scaling is
// (layer_scaling asks for it). 0 or ERR_GETMONITORINFO.
int display_enter_fullscreen_scale(Display* display, bool layer_scaling);
// An open window entering or leaving it: the display options (key and value, in order)
// that display_set_attributes applies; entering keeps the window's placement to go back
// to, leaving puts it back (or centres a framed window when there is none). 0 or
// ERR_GETMONITORINFO (no options then).
struct ScaleSwitchOptions {
    struct Entry {
        const char* key;
        int32_t value;
    };
    Entry entries[8];
    int count = 0;
};
int display_scale_switch_options(Display* display, bool layer_scaling, ScaleSwitchOptions* out);

// Switches the monitor of an open full-screen display to the smallest mode holding its
// screen size (decl.screen_width x decl.screen_height). 0, ERR_FINDMONITOR or
// ERR_SCREEN (no mode fits, or the switch failed: the monitor keeps its mode).
int display_enter_screen_mode(Display* display);
// The monitor's desktop mode again (nothing when the display did not change it).
void display_leave_screen_mode(Display* display);
