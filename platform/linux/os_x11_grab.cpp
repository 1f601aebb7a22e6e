// The desktop grab over Xlib: the root window's pixels read with XGetImage. The X
// connection is opened for the one read and closed again, so a program that never grabs
// never talks to the X server; without one (no display variable, a refused connection)
// the grab fails with ERR_GRABSCREEN, as it does when libX11 cannot be loaded.
#include <cstdint>

#include "base/error_codes.h"
#include "platform/linux/x11_lib.h"
#include "platform/os_display.h"

namespace {

// Channel shift of a visual's mask: the lowest set bit and the width of the run.
void mask_shape(unsigned long mask, int* shift, int* bits) {
    *shift = 0;
    *bits = 0;
    if (!mask) return;
    while (!(mask & 1)) {
        mask >>= 1;
        ++*shift;
    }
    while (mask & 1) {
        mask >>= 1;
        ++*bits;
    }
}

uint32_t channel(unsigned long pixel, int shift, int bits) {
    if (bits <= 0) return 0;
    const unsigned long v = (pixel >> shift) & ((1ul << bits) - 1);
    return bits >= 8 ? uint32_t(v >> (bits - 8)) : uint32_t((v * 255) / ((1ul << bits) - 1));
}

}  // namespace

int os_desktop_grab(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t* out) {
    if (!out || width <= 0 || height <= 0) return ERR_GRABSCREEN;
    const X11Lib* xl = x11_lib();
    if (!xl) return ERR_GRABSCREEN;
    Display* x11 = xl->XOpenDisplay(nullptr);
    if (!x11) return ERR_GRABSCREEN;
    const int screen = DefaultScreen(x11);
    const Window root = RootWindow(x11, screen);
    XWindowAttributes attrs;
    int rc = ERR_GRABSCREEN;
    if (xl->XGetWindowAttributes(x11, root, &attrs) && x >= 0 && y >= 0 && int64_t(x) + width <= attrs.width &&
        int64_t(y) + height <= attrs.height) {
        // a refused read (an unviewable area) reports an X error; it must not end the program
        XErrorHandler previous = xl->XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
        XImage* image = xl->XGetImage(x11, root, x, y, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
        xl->XSync(x11, False);
        xl->XSetErrorHandler(previous);
        if (image) {
            int rs, rb, gs, gb, bs, bb;
            mask_shape(image->red_mask, &rs, &rb);
            mask_shape(image->green_mask, &gs, &gb);
            mask_shape(image->blue_mask, &bs, &bb);
            if (rb && gb && bb) {
                for (int32_t j = 0; j < height; ++j)
                    for (int32_t i = 0; i < width; ++i) {
                        const unsigned long p = XGetPixel(image, i, j);
                        out[int64_t(j) * width + i] =
                            0xFF000000u | channel(p, rs, rb) << 16 | channel(p, gs, gb) << 8 | channel(p, bs, bb);
                    }
                rc = 0;
            }
            XDestroyImage(image);
        }
    }
    xl->XCloseDisplay(x11);
    return rc;
}
