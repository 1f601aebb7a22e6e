// The display scale factor and the screen's resolution. A program that asks to be
// scale-aware (os_dpi_aware) takes the resolution the desktop chose for its programs:
// the X server's "Xft.dpi" resource, which desktops set when they scale. Without it,
// or without an X server, or before the program asks, the screen counts as 96 dots per
// inch and the scale factor is 1.
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/linux/x11_lib.h"
#include "platform/os_display.h"

namespace {

constexpr int kBaseDpi = 96;
std::atomic<int> g_screen_dpi{kBaseDpi};

// "Xft.dpi" in the resource text ("name:\tvalue" lines); 0 when absent or unusable.
int dpi_from_resources(const char* text) {
    if (!text) return 0;
    for (const char* line = text; *line;) {
        const char* end = std::strchr(line, '\n');
        if (!end) end = line + std::strlen(line);
        static const char kName[] = "Xft.dpi:";
        if (size_t(end - line) > sizeof kName - 1 && std::strncmp(line, kName, sizeof kName - 1) == 0) {
            char* after = nullptr;
            const double v = std::strtod(line + sizeof kName - 1, &after);
            while (after && after < end && (*after == ' ' || *after == '\t' || *after == '\r')) ++after;
            // A resolution far from any screen's is taken for a typing error.
            if (after == end && std::isfinite(v) && v >= 48 && v <= 960) return int(std::lround(v));
            return 0;
        }
        line = *end ? end + 1 : end;
    }
    return 0;
}

}  // namespace

void os_dpi_aware() {
    const X11Lib* xl = x11_lib();
    if (!xl) return;
    Display* x11 = xl->XOpenDisplay(nullptr);
    if (!x11) return;
    const int dpi = dpi_from_resources(xl->XResourceManagerString(x11));
    xl->XCloseDisplay(x11);
    if (dpi) g_screen_dpi.store(dpi);
}

double os_dpi_scale() { return g_screen_dpi.load() / double(kBaseDpi); }

void os_screen_dpi(int32_t* x, int32_t* y) {
    const int dpi = g_screen_dpi.load();
    if (x) *x = dpi;
    if (y) *y = dpi;
}
