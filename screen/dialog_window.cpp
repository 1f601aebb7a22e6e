/*
 * Hands each dialog window call to the platform's os_display_ operations and keeps no state of its
 * own. The two open functions also fill the window spec and activate the new window; the OsDisplay
 * they return is what the other calls take, until dialog_window_close.
 */
#include "screen/dialog_window.h"

#include "platform/os_display.h"

// Asking starts the window system as a side effect; the headless question is put only once that
// start succeeded.
int dialog_window_available() { return os_display_init() == 0 && !os_display_headless() ? 1 : 0; }

int dialog_window_open(const char* title, int32_t width, int32_t height, OsDisplay** out) {
    OsDisplaySpec spec{};
    spec.title = title;
    spec.x = spec.y = OS_DISPLAY_CENTERED;
    spec.width = width;
    spec.height = height;
    // On failure the platform's code is returned at once and nothing is activated.
    if (int err = os_display_open(&spec, out)) return err;
    os_display_activate(*out);
    return 0;
}

int dialog_window_open_at(const char* title, int32_t x, int32_t y, int32_t width, int32_t height, OsDisplay** out) {
    OsDisplaySpec spec{};
    spec.title = title;
    spec.x = x;
    spec.y = y;
    spec.width = width;
    spec.height = height;
    spec.flags = OS_DISPLAY_BORDERLESS | OS_DISPLAY_FIXED | OS_DISPLAY_SKIP_TASKBAR | OS_DISPLAY_ALWAYS_ON_TOP;
    if (int err = os_display_open(&spec, out)) return err;
    os_display_activate(*out);
    return 0;
}

void dialog_window_close(OsDisplay* window) { os_display_close(window); }

void dialog_window_activate(OsDisplay* window) { os_display_activate(window); }

void dialog_window_origin(OsDisplay* window, int32_t* x, int32_t* y) {
    *x = *y = 0;
    // The zeros set before stay as the answer wherever the platform writes none.
    os_display_geometry(window, x, y, nullptr, nullptr);
}

int dialog_window_pump(void (*sink)(const OsDisplayEvent* event, void* user), void* user) {
    return os_display_pump(sink, user);
}

void dialog_window_show(OsDisplay* window, const uint32_t* pixels, int32_t width, int32_t height) {
    // The first width is the row length in pixels, so rows must follow each other without padding.
    os_display_blit(window, pixels, width, width, height, 0, 0, 0, 0, width, height, 0, 0, nullptr, OS_BLIT_UNSCALED);
}

void dialog_window_present(OsDisplay* window) { os_display_present(window); }
