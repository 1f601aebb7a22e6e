// Monitors, screen modes and the choice of a full-screen mode (see display_modes.h).
#include "display/display_modes.h"

#include "base/error_codes.h"
#include "core/memory.h"
#include "display/backend.h"
#include "display/display.h"
#include "platform/os_display.h"

int display_count_monitors(const Display*) { return os_monitors(nullptr, 0); }

int display_monitor_info(const Display*, int32_t* x, int32_t* y, int32_t* width, int32_t* height) {
    *x = *y = *width = *height = 0;
    return ERR_GETMONITORINFO;
}

int display_monitor_index_in(const MonitorBox*, int, int32_t, int32_t, int32_t, int32_t) { return 0; }
int display_monitor_index(const Display*) { return 0; }
int display_monitor_free(const Display*) { return 1; }
int display_covers_monitor(const Display*) { return 0; }
void display_modes_sort(DisplayModeRecord*, int32_t) {}
int display_fullscreen_size(Display*, int, int32_t*, int32_t*) { return 0; }
int32_t display_pick_fullscreen_mode(Display*, int32_t) { return DISPMODE_FULLSCREEN; }
int display_enter_screen_mode(Display*) { return 0; }
void display_leave_screen_mode(Display*) {}
