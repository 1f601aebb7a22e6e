// The tray icon over X11: the freedesktop system-tray protocol. The tray is the owner of
// the selection "_NET_SYSTEM_TRAY_S<screen>"; an icon is a small window of ours that
// asks the tray to dock it (a "_NET_SYSTEM_TRAY_OPCODE" message, request 0) and that
// carries its picture as its background pixmap, so that the X server repaints it
// without our reading any events. The tooltip is the window's name. One connection of
// our own holds the window from the first SetTrayIcon to its removal.
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/error_codes.h"
#include "platform/linux/x11_lib.h"
#include "platform/os_display.h"

namespace {

struct TrayState {
    Display* x11 = nullptr;
    Window window = 0;
    Pixmap picture = 0;
    int32_t width = 0, height = 0;
};
TrayState g_tray;

void tray_close() {
    // Without a connection of ours there is nothing to close, and libX11 stays unloaded.
    if (!g_tray.x11) return;
    const X11Lib* xl = x11_lib();
    if (!xl) return;
    if (g_tray.window) xl->XDestroyWindow(g_tray.x11, g_tray.window);
    if (g_tray.picture) xl->XFreePixmap(g_tray.x11, g_tray.picture);
    xl->XCloseDisplay(g_tray.x11);
    g_tray = TrayState{};
}

// The picture as a pixmap of the screen's depth, blended over black.
Pixmap tray_pixmap(const X11Lib* xl, Display* x11, Window window, const uint32_t* argb, int32_t w, int32_t h) {
    const int screen = DefaultScreen(x11);
    const int depth = DefaultDepth(x11, screen);
    if (depth != 24 && depth != 32) return 0;
    auto* data = static_cast<uint32_t*>(std::malloc(size_t(w) * size_t(h) * 4));
    if (!data) return 0;
    for (size_t i = 0; i < size_t(w) * size_t(h); ++i) {
        const uint32_t p = argb[i], a = p >> 24;
        auto ch = [&](int shift) { return (((p >> shift) & 0xFF) * a / 255) << shift; };
        data[i] = ch(16) | ch(8) | ch(0);
    }
    XImage* image = xl->XCreateImage(x11, DefaultVisual(x11, screen), unsigned(depth), ZPixmap, 0,
                                     reinterpret_cast<char*>(data), unsigned(w), unsigned(h), 32, w * 4);
    if (!image) {
        std::free(data);
        return 0;
    }
    const Pixmap pixmap = xl->XCreatePixmap(x11, window, unsigned(w), unsigned(h), unsigned(depth));
    GC gc = xl->XCreateGC(x11, pixmap, 0, nullptr);
    xl->XPutImage(x11, pixmap, gc, image, 0, 0, 0, 0, unsigned(w), unsigned(h));
    xl->XFreeGC(x11, gc);
    XDestroyImage(image);  // frees data as well
    return pixmap;
}

void tray_set_name(const X11Lib* xl, Display* x11, Window window, const char* tooltip) {
    const char* text = tooltip ? tooltip : "";
    xl->XChangeProperty(x11, window, xl->XInternAtom(x11, "_NET_WM_NAME", False),
                        xl->XInternAtom(x11, "UTF8_STRING", False), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(text), int(std::strlen(text)));
    xl->XChangeProperty(x11, window, XA_WM_NAME, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(text), int(std::strlen(text)));
}

}  // namespace

int os_tray_icon(const uint32_t* argb, int32_t width, int32_t height, const char* tooltip) {
    if (!argb) {
        tray_close();
        return 0;
    }
    if (width <= 0 || height <= 0 || width > 4096 || height > 4096) return ERR_TRAYICON;
    const X11Lib* xl = x11_lib();
    if (!xl) return ERR_TRAYICON;
    if (!g_tray.x11) {
        g_tray.x11 = xl->XOpenDisplay(nullptr);
        if (!g_tray.x11) return ERR_TRAYICON;
    }
    Display* x11 = g_tray.x11;
    const int screen = DefaultScreen(x11);
    const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
    const Window tray = xl->XGetSelectionOwner(x11, xl->XInternAtom(x11, selection.c_str(), False));
    if (!tray) {
        tray_close();
        return ERR_TRAYICON;
    }
    bool dock = false;
    if (!g_tray.window || width != g_tray.width || height != g_tray.height) {
        if (g_tray.window) xl->XDestroyWindow(x11, g_tray.window);
        g_tray.window = xl->XCreateSimpleWindow(x11, RootWindow(x11, screen), 0, 0, unsigned(width),
                                                unsigned(height), 0, 0, 0);
        if (!g_tray.window) {
            tray_close();
            return ERR_TRAYICON;
        }
        // Embedding info: protocol version 0, mapped once docked.
        const long info[2] = {0, 1};
        const Atom xembed = xl->XInternAtom(x11, "_XEMBED_INFO", False);
        xl->XChangeProperty(x11, g_tray.window, xembed, xembed, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(info), 2);
        g_tray.width = width;
        g_tray.height = height;
        dock = true;
    }
    const Pixmap picture = tray_pixmap(xl, x11, g_tray.window, argb, width, height);
    if (!picture) {
        tray_close();
        return ERR_MEM;
    }
    xl->XSetWindowBackgroundPixmap(x11, g_tray.window, picture);
    if (g_tray.picture) xl->XFreePixmap(x11, g_tray.picture);
    g_tray.picture = picture;
    tray_set_name(xl, x11, g_tray.window, tooltip);
    xl->XClearWindow(x11, g_tray.window);
    if (dock) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = tray;
        e.xclient.message_type = xl->XInternAtom(x11, "_NET_SYSTEM_TRAY_OPCODE", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = CurrentTime;
        e.xclient.data.l[1] = 0;  // request to dock
        e.xclient.data.l[2] = long(g_tray.window);
        xl->XSendEvent(x11, tray, False, NoEventMask, &e);
    }
    xl->XSync(x11, False);
    return 0;
}

void os_tray_quit() { tray_close(); }
