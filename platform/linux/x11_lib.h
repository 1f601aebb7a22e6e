// libX11, loaded on first use: the programs do not need it to start, and a machine
// without it (or without an X server) only loses the operations that talk to one. Every
// Xlib function the platform layer calls is listed once in GX_X11_FUNCTIONS; x11_lib()
// opens the library the first time it is asked and resolves the whole list, and answers
// null from then on when the library or any symbol is missing. Callers turn null into
// their operation's own error code.
//
// Xlib's macros (DefaultScreen, RootWindow, ConnectionNumber, XGetPixel, XDestroyImage)
// read the Display and XImage records and call no library symbol, so they stay usable.
//
// Threads: any. The first call resolves the table under a once-flag; Xlib is put into
// its thread-safe mode before any connection is opened, as each worker that serves the
// clipboard owns its own connection.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

// X(name, return type, parameter list)
#define GX_X11_FUNCTIONS(X)                                                                                       \
    X(XInitThreads, Status, (void))                                                                               \
    X(XOpenDisplay, Display*, (const char*))                                                                      \
    X(XCloseDisplay, int, (Display*))                                                                             \
    X(XSetErrorHandler, XErrorHandler, (XErrorHandler))                                                           \
    X(XGetWindowAttributes, Status, (Display*, Window, XWindowAttributes*))                                       \
    X(XGetImage, XImage*, (Display*, Drawable, int, int, unsigned, unsigned, unsigned long, int))                 \
    X(XSync, int, (Display*, Bool))                                                                               \
    X(XFlush, int, (Display*))                                                                                    \
    X(XPending, int, (Display*))                                                                                  \
    X(XNextEvent, int, (Display*, XEvent*))                                                                       \
    X(XSendEvent, Status, (Display*, Window, Bool, long, XEvent*))                                                \
    X(XSelectInput, int, (Display*, Window, long))                                                                \
    X(XInternAtom, Atom, (Display*, const char*, Bool))                                                           \
    X(XCreateSimpleWindow, Window,                                                                                \
      (Display*, Window, int, int, unsigned, unsigned, unsigned, unsigned long, unsigned long))                   \
    X(XDestroyWindow, int, (Display*, Window))                                                                    \
    X(XSetSelectionOwner, int, (Display*, Atom, Window, Time))                                                    \
    X(XGetSelectionOwner, Window, (Display*, Atom))                                                               \
    X(XConvertSelection, int, (Display*, Atom, Atom, Atom, Window, Time))                                         \
    X(XChangeProperty, int, (Display*, Window, Atom, Atom, int, int, const unsigned char*, int))                  \
    X(XGetWindowProperty, int,                                                                                    \
      (Display*, Window, Atom, long, long, Bool, Atom, Atom*, int*, unsigned long*, unsigned long*,               \
       unsigned char**))                                                                                          \
    X(XDeleteProperty, int, (Display*, Window, Atom))                                                             \
    X(XMaxRequestSize, long, (Display*))                                                                          \
    X(XCreatePixmap, Pixmap, (Display*, Drawable, unsigned, unsigned, unsigned))                                  \
    X(XFreePixmap, int, (Display*, Pixmap))                                                                       \
    X(XCreateGC, GC, (Display*, Drawable, unsigned long, XGCValues*))                                             \
    X(XFreeGC, int, (Display*, GC))                                                                               \
    X(XCreateImage, XImage*, (Display*, Visual*, unsigned, int, int, char*, unsigned, unsigned, int, int))        \
    X(XPutImage, int, (Display*, Drawable, GC, XImage*, int, int, int, int, unsigned, unsigned))                  \
    X(XSetWindowBackgroundPixmap, int, (Display*, Window, Pixmap))                                                \
    X(XClearWindow, int, (Display*, Window))                                                                      \
    X(XCreateWindow, Window,                                                                                      \
      (Display*, Window, int, int, unsigned, unsigned, unsigned, int, unsigned, Visual*, unsigned long,           \
       XSetWindowAttributes*))                                                                                    \
    X(XMapRaised, int, (Display*, Window))                                                                        \
    X(XUnmapWindow, int, (Display*, Window))                                                                      \
    X(XMoveResizeWindow, int, (Display*, Window, int, int, unsigned, unsigned))                                   \
    X(XLoadQueryFont, XFontStruct*, (Display*, const char*))                                                      \
    X(XFreeFont, int, (Display*, XFontStruct*))                                                                   \
    X(XTextWidth16, int, (XFontStruct*, const XChar2b*, int))                                                     \
    X(XDrawString16, int, (Display*, Drawable, GC, int, int, const XChar2b*, int))                                \
    X(XSetForeground, int, (Display*, GC, unsigned long))                                                         \
    X(XSetFont, int, (Display*, GC, Font))                                                                        \
    X(XResourceManagerString, char*, (Display*))                                                                  \
    X(XFree, int, (void*))

struct X11Lib {
#define GX_X11_FIELD(name, ret, params) ret(*name) params;
    GX_X11_FUNCTIONS(GX_X11_FIELD)
#undef GX_X11_FIELD
};

// The resolved table, or null when libX11 or one of its functions is missing.
const X11Lib* x11_lib();

// libXfixes, for the notices of new selection owners: the same, loaded on first use
// (the extension's header is not needed; its two numbers are below).
constexpr int kXFixesSelectionNotify = 0;                   // added to the event base
constexpr unsigned long kXFixesSetSelectionOwnerMask = 1;  // new owners of the selection
#define GX_XFIXES_FUNCTIONS(X)                                                 \
    X(XFixesQueryExtension, Bool, (Display*, int*, int*))                      \
    X(XFixesQueryVersion, Status, (Display*, int*, int*))                      \
    X(XFixesSelectSelectionInput, void, (Display*, Window, Atom, unsigned long))

struct XFixesLib {
#define GX_X11_FIELD(name, ret, params) ret(*name) params;
    GX_XFIXES_FUNCTIONS(GX_X11_FIELD)
#undef GX_X11_FIELD
};

// The resolved table, or null when libXfixes (or libX11) or one of its functions is
// missing.
const XFixesLib* xfixes_lib();
