// The tray icon over X11: the freedesktop system-tray protocol. The tray is the owner of
// the selection "_NET_SYSTEM_TRAY_S<screen>"; an icon is a small window of ours that
// asks the tray to dock it (a "_NET_SYSTEM_TRAY_OPCODE" message, request 0) and that
// carries its picture as its background pixmap, so that the X server repaints it
// itself. The window's name is the tooltip as well, for trays that show names.
//
// One connection of our own holds the window from the first SetTrayIcon to its removal,
// and a watcher thread reads its events: a left click (the button going up over the
// icon) is handed to the click notice; a pointer resting on the icon for half a second
// shows the tooltip in a small window of its own (override-redirect, so no window
// manager frames it) below the pointer, which goes again when the pointer leaves or a
// button goes down. The tooltip is drawn with the X server's own "fixed" font (every X
// server has it), in its Unicode encoding where the server has that. The main thread
// and the watcher share the state under one lock; Xlib runs in its thread-safe mode.
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/error_codes.h"
#include "platform/linux/os_utf8.h"
#include "platform/linux/x11_lib.h"
#include "platform/os.h"
#include "platform/os_display.h"

namespace {

constexpr unsigned long kTipBack = 0xFFFFE1, kTipInk = 0x000000;
constexpr double kTipDelaySeconds = 0.5;
constexpr int kTipPad = 4;
constexpr long kTrayIconEvents =
    ButtonPressMask | ButtonReleaseMask | EnterWindowMask | LeaveWindowMask | PointerMotionMask;

struct TrayState {
    Display* x11 = nullptr;
    Window window = 0;
    Pixmap picture = 0;
    int32_t width = 0, height = 0;
    std::string tooltip;
    // The tooltip window and its font (made when first shown).
    Window tip = 0;
    XFontStruct* font = nullptr;
    GC tip_gc = nullptr;
    bool tip_shown = false;
    // The pointer over the icon: since when, and where on the screen.
    bool hovering = false;
    double hover_since = 0;
    int pointer_x = 0, pointer_y = 0;
    // The watcher and the pipe that stops it.
    std::thread watcher;
    int stop[2] = {-1, -1};
};
TrayState g_tray;
std::mutex g_tray_lock;  // guards g_tray; the watcher's thread object is the main thread's

std::atomic<void (*)(void*)> g_tray_clicked{nullptr};
std::atomic<void*> g_tray_clicked_user{nullptr};

// ---- the tooltip --------------------------------------------------------------------

// The tooltip's characters for the font: code points it has, '?' for the others.
std::vector<XChar2b> tray_tip_chars(const std::string& text, const XFontStruct* font) {
    std::vector<XChar2b> out;
    const auto* p = reinterpret_cast<const unsigned char*>(text.c_str());
    while (*p) {
        uint32_t cp = os_utf8_next(p);
        const unsigned row = cp >> 8, column = cp & 0xFF;
        if (cp > 0xFFFF || row < font->min_byte1 || row > font->max_byte1 || column < font->min_char_or_byte2 ||
            column > font->max_char_or_byte2)
            cp = '?';
        out.push_back(XChar2b{static_cast<unsigned char>(cp >> 8), static_cast<unsigned char>(cp & 0xFF)});
    }
    return out;
}

void tray_tip_draw(const X11Lib* xl) {
    TrayState& t = g_tray;
    if (!t.tip || !t.font || !t.tip_gc) return;
    const std::vector<XChar2b> chars = tray_tip_chars(t.tooltip, t.font);
    xl->XSetForeground(t.x11, t.tip_gc, kTipInk);
    xl->XDrawString16(t.x11, t.tip, t.tip_gc, kTipPad, kTipPad + t.font->ascent, chars.data(), int(chars.size()));
}

void tray_tip_hide(const X11Lib* xl) {
    if (g_tray.tip && g_tray.tip_shown) xl->XUnmapWindow(g_tray.x11, g_tray.tip);
    g_tray.tip_shown = false;
}

void tray_tip_show(const X11Lib* xl) {
    TrayState& t = g_tray;
    if (t.tooltip.empty() || t.tip_shown) return;
    Display* x11 = t.x11;
    const int screen = DefaultScreen(x11);
    if (!t.font) {
        t.font = xl->XLoadQueryFont(x11, "-misc-fixed-medium-r-normal--13-*-*-*-*-*-iso10646-1");
        if (!t.font) t.font = xl->XLoadQueryFont(x11, "fixed");
        if (!t.font) return;
    }
    const std::vector<XChar2b> chars = tray_tip_chars(t.tooltip, t.font);
    const int width = xl->XTextWidth16(t.font, chars.data(), int(chars.size())) + 2 * kTipPad;
    const int height = t.font->ascent + t.font->descent + 2 * kTipPad;
    // Below and right of the pointer, kept on the screen.
    int x = t.pointer_x + 8, y = t.pointer_y + 18;
    const int screen_w = DisplayWidth(x11, screen), screen_h = DisplayHeight(x11, screen);
    if (x + width + 2 > screen_w) x = screen_w - width - 2;
    if (y + height + 2 > screen_h) y = t.pointer_y - height - 6;
    if (x < 0) x = 0;
    if (y < 0) y = 0;
    if (!t.tip) {
        XSetWindowAttributes a{};
        a.override_redirect = True;
        a.background_pixel = kTipBack;
        a.border_pixel = kTipInk;
        a.save_under = True;
        a.event_mask = ExposureMask;
        t.tip = xl->XCreateWindow(x11, RootWindow(x11, screen), x, y, unsigned(width), unsigned(height), 1,
                                  CopyFromParent, InputOutput, nullptr,
                                  CWOverrideRedirect | CWBackPixel | CWBorderPixel | CWSaveUnder | CWEventMask, &a);
        if (!t.tip) return;
        t.tip_gc = xl->XCreateGC(x11, t.tip, 0, nullptr);
        xl->XSetFont(x11, t.tip_gc, t.font->fid);
    } else {
        xl->XMoveResizeWindow(x11, t.tip, x, y, unsigned(width), unsigned(height));
    }
    xl->XMapRaised(x11, t.tip);
    t.tip_shown = true;
    xl->XFlush(x11);
}

// ---- the watcher --------------------------------------------------------------------

// One event of the connection (under the lock): true when the icon was clicked.
bool tray_event(const X11Lib* xl, const XEvent& e) {
    TrayState& t = g_tray;
    if (t.tip && e.xany.window == t.tip) {
        if (e.type == Expose && e.xexpose.count == 0) tray_tip_draw(xl);
        return false;
    }
    if (e.xany.window != t.window) return false;
    // The pointer on the icon: the rest starts when it comes (or first moves there).
    auto pointer_at = [](bool entered, int x_root, int y_root) {
        TrayState& t = g_tray;
        if (entered || !t.hovering) t.hover_since = os_get_seconds(0);
        t.hovering = true;
        t.pointer_x = x_root;
        t.pointer_y = y_root;
    };
    switch (e.type) {
    case EnterNotify: pointer_at(true, e.xcrossing.x_root, e.xcrossing.y_root); break;
    case MotionNotify: pointer_at(false, e.xmotion.x_root, e.xmotion.y_root); break;
    case LeaveNotify:
    case ButtonPress:
        t.hovering = false;
        tray_tip_hide(xl);
        break;
    case ButtonRelease:
        // A click: the left button going up over the icon.
        return e.xbutton.button == Button1 && e.xbutton.x >= 0 && e.xbutton.y >= 0 && e.xbutton.x < t.width &&
               e.xbutton.y < t.height;
    default: break;
    }
    return false;
}

void tray_watch(Display* x11, int stop_fd) {
    const X11Lib* xl = x11_lib();
    for (;;) {
        int clicks = 0;
        int wait_ms = 250;
        {
            std::lock_guard<std::mutex> hold(g_tray_lock);
            while (xl->XPending(x11) > 0) {
                XEvent e;
                xl->XNextEvent(x11, &e);
                if (tray_event(xl, e)) ++clicks;
            }
            if (g_tray.hovering && !g_tray.tip_shown && !g_tray.tooltip.empty()) {
                const double left = g_tray.hover_since + kTipDelaySeconds - os_get_seconds(0);
                if (left <= 0) tray_tip_show(xl);
                else wait_ms = int(left * 1000) + 1;
            }
        }
        void (*clicked)(void*) = g_tray_clicked.load();
        for (; clicks > 0 && clicked; --clicks) clicked(g_tray_clicked_user.load());
        pollfd fds[2] = {{ConnectionNumber(x11), POLLIN, 0}, {stop_fd, POLLIN, 0}};
        poll(fds, 2, wait_ms);
        if (fds[1].revents) return;
    }
}

// Stops the watcher (main thread, not under the lock).
void tray_stop_watcher() {
    if (g_tray.watcher.joinable()) {
        const char one = 1;
        [[maybe_unused]] ssize_t n = write(g_tray.stop[1], &one, 1);
        g_tray.watcher.join();
    }
    for (int& fd : g_tray.stop) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
}

bool tray_start_watcher() {
    if (g_tray.watcher.joinable()) return true;
    if (pipe(g_tray.stop) != 0) {
        g_tray.stop[0] = g_tray.stop[1] = -1;
        return false;
    }
    try {
        g_tray.watcher = std::thread(tray_watch, g_tray.x11, g_tray.stop[0]);
    } catch (...) {
        tray_stop_watcher();
        return false;
    }
    return true;
}

int tray_ignore_x_error(Display*, XErrorEvent*) { return 0; }

void tray_close() {
    // Without a connection of ours there is nothing to close, and libX11 stays unloaded.
    if (!g_tray.x11) return;
    const X11Lib* xl = x11_lib();
    if (!xl) return;
    tray_stop_watcher();
    std::lock_guard<std::mutex> hold(g_tray_lock);
    TrayState& t = g_tray;
    if (t.tip_gc) xl->XFreeGC(t.x11, t.tip_gc);
    if (t.tip) xl->XDestroyWindow(t.x11, t.tip);
    if (t.font) xl->XFreeFont(t.x11, t.font);
    if (t.window) xl->XDestroyWindow(t.x11, t.window);
    if (t.picture) xl->XFreePixmap(t.x11, t.picture);
    xl->XCloseDisplay(t.x11);
    t.x11 = nullptr;
    t.window = t.tip = 0;
    t.picture = 0;
    t.width = t.height = 0;
    t.tooltip.clear();
    t.font = nullptr;
    t.tip_gc = nullptr;
    t.tip_shown = t.hovering = false;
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

// Shows or changes the icon on the open connection (under the lock); 0 or an error, after
// which the caller closes everything.
int tray_show(const X11Lib* xl, const uint32_t* argb, int32_t width, int32_t height, const char* tooltip) {
    TrayState& t = g_tray;
    Display* x11 = t.x11;
    const int screen = DefaultScreen(x11);
    const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
    const Window tray = xl->XGetSelectionOwner(x11, xl->XInternAtom(x11, selection.c_str(), False));
    if (!tray) return ERR_TRAYICON;
    bool dock = false;
    if (!t.window || width != t.width || height != t.height) {
        if (t.window) xl->XDestroyWindow(x11, t.window);
        t.hovering = false;
        tray_tip_hide(xl);
        t.window = xl->XCreateSimpleWindow(x11, RootWindow(x11, screen), 0, 0, unsigned(width), unsigned(height), 0, 0,
                                           0);
        if (!t.window) return ERR_TRAYICON;
        xl->XSelectInput(x11, t.window, kTrayIconEvents);
        // Embedding info: protocol version 0, mapped once docked.
        const long info[2] = {0, 1};
        const Atom xembed = xl->XInternAtom(x11, "_XEMBED_INFO", False);
        xl->XChangeProperty(x11, t.window, xembed, xembed, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(info), 2);
        t.width = width;
        t.height = height;
        dock = true;
    }
    const Pixmap picture = tray_pixmap(xl, x11, t.window, argb, width, height);
    if (!picture) return ERR_MEM;
    xl->XSetWindowBackgroundPixmap(x11, t.window, picture);
    if (t.picture) xl->XFreePixmap(x11, t.picture);
    t.picture = picture;
    tray_set_name(xl, x11, t.window, tooltip);
    t.tooltip = tooltip ? tooltip : "";
    if (t.tooltip.empty()) tray_tip_hide(xl);
    xl->XClearWindow(x11, t.window);
    if (dock) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = tray;
        e.xclient.message_type = xl->XInternAtom(x11, "_NET_SYSTEM_TRAY_OPCODE", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = CurrentTime;
        e.xclient.data.l[1] = 0;  // request to dock
        e.xclient.data.l[2] = long(t.window);
        xl->XSendEvent(x11, tray, False, NoEventMask, &e);
    }
    xl->XSync(x11, False);
    return 0;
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
        std::lock_guard<std::mutex> hold(g_tray_lock);
        g_tray.x11 = xl->XOpenDisplay(nullptr);
        if (!g_tray.x11) return ERR_TRAYICON;
        // A tray that goes away between our requests must not end the program through
        // Xlib's default handler: its errors are ignored, as the clipboard's are.
        xl->XSetErrorHandler(tray_ignore_x_error);
    }
    int rc;
    {
        std::lock_guard<std::mutex> hold(g_tray_lock);
        rc = tray_show(xl, argb, width, height, tooltip);
    }
    if (!rc && !tray_start_watcher()) rc = ERR_MEM;
    if (rc) tray_close();
    return rc;
}

void os_tray_icon_watch(void (*clicked)(void* user), void* user) {
    g_tray_clicked_user.store(user);
    g_tray_clicked.store(clicked);
}

void os_tray_quit() { tray_close(); }
