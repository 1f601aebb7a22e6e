// The two ways a rectangle of a display's buffers reaches its window (blit_to_display,
// refresh_rect), the frame-rate limit wait, and the display layer's answers to the blit
// core's questions (display_blit_install fills g_blit_core_hooks; start-up calls it).
//
// Threads: script thread only.
#pragma once

#include <cstdint>

#include "screen/backend.h"

struct Bitmap;
struct VMState;
struct BlitDisplayView;

// blit_to_display flags.
constexpr uint32_t TODISPLAY_BUFFER = 0x01;         // the source is a whole display buffer (auto scaling applies)
constexpr uint32_t TODISPLAY_NO_RECORDING = 0x02;   // bypass the recording check
constexpr uint32_t TODISPLAY_NO_RECORDING2 = 0x04;  // the same
constexpr uint32_t TODISPLAY_IGNORE_BATCH = 0x80;   // ignore refresh batching

// What the display layer tells the blit core about the displays. The display records'
// owner fills it (display/display.cpp); until then no display is ever current.
struct DisplayBlitHooks {
    // The current display, or null.
    DisplayPort* (*current)() = nullptr;
    // Fills the blit core's view of a display; 1, or 0 when it has none.
    int (*view)(DisplayPort* display, BlitDisplayView* out) = nullptr;
    // Recomposes a rectangle from the layers (COMPOSE_ flags of graphics/blit_core.h).
    void (*compose_rect)(DisplayPort* display, int32_t x, int32_t y, int32_t width, int32_t height,
                         uint32_t flags) = nullptr;
    // Shows the areas a display collected for its window (show_pending set); the backend
    // calls it before drawing into the window or reading it back.
    void (*show_pending)(DisplayPort* display) = nullptr;
    // The areas of a width x height back buffer that videos drawn straight into the
    // display's window cover, as a 1-bit mask plane the caller frees (plane_free); null
    // when nothing covers it. The backend's blits leave those pixels of the window alone.
    Bitmap* (*overlay_mask)(DisplayPort* display, int32_t width, int32_t height) = nullptr;
};
extern DisplayBlitHooks g_display_blit_hooks;

// The display recorder above (media/display_recorder.h), told after every blit that
// reaches a display's window unless the blit asks to bypass the recording.
struct DisplayRecordHooks {
    void (*presented)(DisplayPort* display) = nullptr;
    // Each pass of the display pump: the frames the recording clock asks for are written
    // also while nothing is presented (their sound with them).
    void (*tick)() = nullptr;
};
extern DisplayRecordHooks g_display_record_hooks;

// The graphics library's frame-rate limit (frames per second, default 60).
extern int32_t g_display_fps_limit;
// The display library's scale-refresh setting (default 2): 0 redraws the whole source
// of a scaled refresh, anything else the rectangle given.
extern int32_t g_display_scale_refresh;

void blit_to_display(Bitmap* source, int32_t sx, int32_t sy, DisplayPort* display, int32_t dx, int32_t dy,
                     int32_t width, int32_t height, Bitmap* palette_source, const uint32_t* palette, uint32_t flags);
// Refreshes a rectangle of the window from the display's buffers (the composition
// buffer when it touches an overlay, else the background buffer).
void refresh_rect(VMState* vm, int32_t sx, int32_t sy, DisplayPort* display, int32_t dx, int32_t dy, int32_t width,
                  int32_t height);
// Sleeps what is left of the frame time since the display's last refresh.
void display_fps_limit_wait(VMState* vm, DisplayPort* display);

// Fills g_blit_core_hooks with the answers above.
// The display attributes of the common bitmap query (graphics/gfx_output.h,
// display_query) for a display record: 1 the screen depth, 2 and 3 the pointer position
// relative to the display's window (0 when unknown), 7 and 8 the system pointer's size;
// every other attribute 0.
int64_t display_bitmap_query(void* display, int attribute);
void display_blit_install();
