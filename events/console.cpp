/*
 * Holds the console's shared state and the window list that the console commands work on.
 * console_enable has to succeed before windows or colours are used; console_disable undoes it,
 * freeing the windows before it ends the screen. Windows hang in one list with new ones at its
 * tail, so a child, which needs an existing parent, stands behind that parent. console_window_free
 * will not remove a window that still has children, and it falls back to the standard screen if
 * the current window goes.
 */
#include "events/console.h"

#include <new>

#include "base/error_codes.h"
#include "platform/os_console.h"

ConsoleState g_console;
ObjectHeader* g_console_windows = nullptr;

void console_reset_pens() {
    for (int32_t& p : g_console.pens) p = -1;
}

int console_enable() {
    if (g_console.advanced) return 0;
    if (os_console_start() != 0) return ERR_CONSOLE;
    g_console.win = nullptr;
    g_console.advanced = true;
    return 0;
}

void console_disable() {
    if (!g_console.advanced) return;
    // Taking the tail each time frees children ahead of their parents, the order curses asks for
    // with subwindows.
    while (g_console_windows) {
        ObjectHeader** last = &g_console_windows;
        while ((*last)->next) last = &(*last)->next;
        auto* w = reinterpret_cast<ConsoleWindow*>(*last);
        *last = nullptr;
        os_console_window_free(w->win);
        delete w;
    }
    g_console.win = nullptr;
    os_console_end();
    g_console.advanced = false;
}

int console_start_colors() {
    if (g_console.color_mode) return 0;
    if (!os_console_op(OsConsoleOp::HasColors, nullptr)) return ERR_COLORTERMINAL;
    if (g_console.default_colors) os_console_op(OsConsoleOp::DefaultColors, nullptr);
    os_console_op(OsConsoleOp::StartColor, nullptr);
    g_console.color_mode = true;
    return 0;
}

int console_window_find(const ObjectId& id, ConsoleWindow** out) {
    ObjectHeader* h = objlist_find(g_console_windows, id);
    if (!h) return objlist_not_found(id, ERR_FINDCONWIN);
    *out = reinterpret_cast<ConsoleWindow*>(h);
    return 0;
}

int console_window_create(ObjectId* id, int32_t width, int32_t height, int32_t x, int32_t y, ConsoleWindow* parent,
                          int relative) {
    OsConsoleWindow* made = os_console_window_new(parent ? parent->win : nullptr, parent ? (relative ? 1 : 2) : 0,
                                                  width, height, x, y);
    if (!made) return ERR_CONWIN;
    auto* w = new (std::nothrow) ConsoleWindow{};
    if (!w) {
        os_console_window_free(made);
        return ERR_MEM;
    }
    w->header.type = OBJTYPE_CONSOLEWINDOW;
    // An id of {0, null} asks for an automatic one: the window's own address becomes the id, and
    // the caller gets it back through id.
    if (!id->pointer && id->number == 0) id->pointer = w;
    w->header.id = *id;
    w->win = made;
    w->parent = parent ? parent->win : nullptr;
    ObjectHeader** tail = &g_console_windows;
    while (*tail) tail = &(*tail)->next;
    *tail = &w->header;
    return 0;
}

int console_window_free(const ObjectId& id) {
    ConsoleWindow* w = nullptr;
    if (int err = console_window_find(id, &w)) return err;
    for (ObjectHeader* h = g_console_windows; h; h = h->next)
        if (reinterpret_cast<ConsoleWindow*>(h)->parent == w->win) return ERR_FREEPARENT;
    for (ObjectHeader** p = &g_console_windows; *p; p = &(*p)->next)
        if (*p == &w->header) {
            *p = w->header.next;
            break;
        }
    if (g_console.win == w->win) g_console.win = nullptr;
    os_console_window_free(w->win);
    delete w;
    return 0;
}

int console_set_pen(int pen, int32_t rgb) {
    os_console_op(OsConsoleOp::InitColor, nullptr, pen, rgb);
    g_console.pens[pen] = rgb;
    return 0;
}

int32_t console_pen_rgb(int color) {
    int r = 0, g = 0, b = 0;
    if (os_console_color_content(color, &r, &g, &b) != 0) return 0;
    // Components arrive on the curses scale of 0 to 1000; 0.255 maps them to 0 to 255, cut to
    // whole numbers. So 680, 0, 0 gives 173 * 65536 = 11337728.
    return static_cast<int32_t>(r * 0.255) * 65536 + static_cast<int32_t>(g * 0.255) * 256 +
           static_cast<int32_t>(b * 0.255);
}
