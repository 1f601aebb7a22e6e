// libX11 through dlopen (see x11_lib.h).
#include "platform/linux/x11_lib.h"

#include <dlfcn.h>

#include <mutex>

namespace {

const X11Lib* load() {
    void* handle = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!handle) return nullptr;
    static X11Lib table;
    bool complete = true;
#define GX_X11_RESOLVE(name, ret, params)                                              \
    table.name = reinterpret_cast<ret(*) params>(dlsym(handle, #name));                \
    complete = complete && table.name != nullptr;
    GX_X11_FUNCTIONS(GX_X11_RESOLVE)
#undef GX_X11_RESOLVE
    if (!complete) {
        dlclose(handle);
        return nullptr;
    }
    // The library stays loaded to the end of the process: connections may outlive any
    // one caller.
    table.XInitThreads();
    return &table;
}

}  // namespace

const X11Lib* x11_lib() {
    static std::once_flag once;
    static const X11Lib* table = nullptr;
    std::call_once(once, [] { table = load(); });
    return table;
}
