/* A system tray for the tray icon test: it owns the screen's "_NET_SYSTEM_TRAY_S<n>"
 * selection, docks the window of a dock request into a window of its own, and prints one
 * line per event on stdout:
 *   "ready"                                     the selection is owned
 *   "docked <w>x<h> <name> <rrggbb> <rrggbb>"   the icon's size, its window name and the
 *                                               colours of its pixels (0, 0) and (w-1, h-1)
 *   "removed"                                   the docked window went away; then it ends
 * It ends by itself after 40 seconds. */
#define _DEFAULT_SOURCE 1
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

static void print_docked(Display* x11, Window icon) {
    XWindowAttributes a;
    XSync(x11, False);
    usleep(300000);
    if (!XGetWindowAttributes(x11, icon, &a)) return;
    char* name = NULL;
    Atom type;
    int format;
    unsigned long count, rest;
    unsigned char* data = NULL;
    if (XGetWindowProperty(x11, icon, XInternAtom(x11, "_NET_WM_NAME", False), 0, 256, False,
                           XInternAtom(x11, "UTF8_STRING", False), &type, &format, &count, &rest, &data) == Success &&
        data)
        name = (char*)data;
    XImage* image = XGetImage(x11, icon, 0, 0, (unsigned)a.width, (unsigned)a.height, AllPlanes, ZPixmap);
    unsigned long first = image ? XGetPixel(image, 0, 0) : 0;
    unsigned long last = image ? XGetPixel(image, a.width - 1, a.height - 1) : 0;
    printf("docked %dx%d %s %06lx %06lx\n", a.width, a.height, name ? name : "-", first & 0xFFFFFF, last & 0xFFFFFF);
    fflush(stdout);
    if (image) XDestroyImage(image);
    if (data) XFree(data);
}

static int ignore_errors(Display* x11, XErrorEvent* e) {
    (void)x11;
    (void)e;
    return 0;
}

int main(void) {
    alarm(40);
    Display* x11 = XOpenDisplay(NULL);
    if (!x11) return 2;
    XSetErrorHandler(ignore_errors);
    const int screen = DefaultScreen(x11);
    Window tray = XCreateSimpleWindow(x11, RootWindow(x11, screen), 0, 0, 64, 64, 0, 0, 0x808080);
    XSelectInput(x11, tray, SubstructureNotifyMask);
    XMapWindow(x11, tray);
    char selection[64];
    snprintf(selection, sizeof selection, "_NET_SYSTEM_TRAY_S%d", screen);
    XSetSelectionOwner(x11, XInternAtom(x11, selection, False), tray, CurrentTime);
    const Atom opcode = XInternAtom(x11, "_NET_SYSTEM_TRAY_OPCODE", False);
    XSync(x11, False);
    printf("ready\n");
    fflush(stdout);
    Window docked = 0;
    for (;;) {
        XEvent e;
        XNextEvent(x11, &e);
        if (e.type == ClientMessage && e.xclient.message_type == opcode && e.xclient.data.l[1] == 0) {
            docked = (Window)e.xclient.data.l[2];
            XSelectInput(x11, docked, StructureNotifyMask);
            XReparentWindow(x11, docked, tray, 0, 0);
            XMapWindow(x11, docked);
            print_docked(x11, docked);
        } else if (e.type == DestroyNotify && docked && e.xdestroywindow.window == docked) {
            printf("removed\n");
            fflush(stdout);
            break;
        }
    }
    XCloseDisplay(x11);
    return 0;
}
