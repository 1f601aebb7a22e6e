/*
 * Wraps dlopen and dlsym so that a failure comes back as null, with a line on stderr when the
 * caller passes a description.
 */
#include "platform/linux/os_lazy_lib.h"

#include <dlfcn.h>

#include <cstdio>

void* lazy_open(std::initializer_list<const char*> names, const char* what)
{
    for (const char* name : names)
        if (void* lib = dlopen(name, RTLD_LAZY | RTLD_LOCAL)) return lib;
    // With several names, this is the reason the last one failed.
    const char* why = dlerror();
    if (!what) return nullptr;
    std::fprintf(stderr, "Cannot load the %s library: %s\n", what, why ? why : "not found");
    return nullptr;
}

void* lazy_symbol(void* lib, const char* name, const char* what)
{
    void* f = dlsym(lib, name);
    if (!f && what) std::fprintf(stderr, "The %s library lacks the function %s.\n", what, name);
    return f;
}
