// libX11 through dlopen (see x11_lib.h).
#include "platform/linux/x11_lib.h"
#include "platform/linux/x11_errors.h"

#include "platform/linux/os_lazy_lib.h"

#include <dlfcn.h>

#include <mutex>

namespace {

// Opens the library and fills the table from the list; null when anything is missing.
// The library stays loaded to the end of the process: connections may outlive any one
// caller.
template <typename Table, typename Resolve>
const Table* load(const char* file, Table* table, Resolve resolve) {
    // Quietly: without the X server's libraries the callers fall back or fail with their codes.
    void* handle = lazy_open({file}, nullptr);
    if (!handle) return nullptr;
    if (!resolve(handle, table)) {
        dlclose(handle);
        return nullptr;
    }
    return table;
}

#define GX_X11_RESOLVE(name, ret, params)                                        \
    table->name = reinterpret_cast<ret(*) params>(lazy_symbol(handle, #name, nullptr));          \
    complete = complete && table->name != nullptr;

bool resolve_x11(void* handle, X11Lib* table) {
    bool complete = true;
    GX_X11_FUNCTIONS(GX_X11_RESOLVE)
    return complete;
}

bool resolve_xfixes(void* handle, XFixesLib* table) {
    bool complete = true;
    GX_XFIXES_FUNCTIONS(GX_X11_RESOLVE)
    return complete;
}

#undef GX_X11_RESOLVE

}  // namespace

const X11Lib* x11_lib() {
    static std::once_flag once;
    static X11Lib storage;
    static const X11Lib* table = nullptr;
    std::call_once(once, [] {
        table = load("libX11.so.6", &storage, resolve_x11);
        if (table) table->XInitThreads();
    });
    return table;
}

namespace {

XErrorHandler g_x11_previous_handler = nullptr;

int x11_error_filter(Display* display, XErrorEvent* error) {
    constexpr unsigned char kSendEvent = 25;  // X_SendEvent
    if (error->error_code == BadWindow && error->request_code == kSendEvent) return 0;
    return g_x11_previous_handler ? g_x11_previous_handler(display, error) : 0;
}

}  // namespace

void x11_survive_sends_to_vanished_windows() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (const X11Lib* xl = x11_lib()) g_x11_previous_handler = xl->XSetErrorHandler(x11_error_filter);
    });
}

const XFixesLib* xfixes_lib() {
    static std::once_flag once;
    static XFixesLib storage;
    static const XFixesLib* table = nullptr;
    std::call_once(once, [] {
        if (x11_lib()) table = load("libXfixes.so.3", &storage, resolve_xfixes);
    });
    return table;
}
