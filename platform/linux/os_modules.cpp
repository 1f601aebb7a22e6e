// Loadable modules over the dynamic linker.
#include <dlfcn.h>

#include <cstring>

#include "platform/os.h"

OsModule* os_module_open(const char* path, char* error, size_t size)
{
    if (error && size) error[0] = '\0';
    if (!path) return nullptr;
    // RTLD_NOW resolves the module's function references here, so an unresolved one fails the open
    // instead of a later call.
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!handle && error && size) {
        const char* why = dlerror();
        if (why) {
            std::strncpy(error, why, size - 1);
            // strncpy adds no terminator when the reason fills all size - 1 bytes.
            error[size - 1] = '\0';
        }
    }
    return static_cast<OsModule*>(handle);
}

void* os_module_symbol(OsModule* module, const char* name) { return module && name ? dlsym(module, name) : nullptr; }

void os_module_close(OsModule* module)
{
    if (module) dlclose(module);
}
