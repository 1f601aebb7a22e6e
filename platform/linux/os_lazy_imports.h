// Functions of a shared library bound on first use without the program linking the
// library: each listed function is defined by GX_IMPORT_DEFINE as a one-instruction stub
// that jumps through a pointer. The pointer starts at a binder that opens the library
// (once, any thread, every listed function resolved), sets all of its pointers to the
// real functions and calls on; callers name the functions as usual. When the library
// cannot be loaded (told once on stderr by lazy_open), the binder answers what
// `Library::fail<R>(args...)` gives instead.
//
// A library is a struct with `static bool bind()` (opens it and sets the pointers with
// GX_IMPORT_FIND and GX_IMPORT_SET, all or none) and `template <typename R, typename...
// A> static R fail(A...)`. A function the program starts to call must be added to its
// library's list (the link fails with an undefined reference until it is). x86-64 only.
#pragma once

#include <cstdlib>
#include <mutex>
#include <type_traits>

#include "platform/linux/os_lazy_lib.h"

#define GX_IMPORT_TEXT2(x) #x
#define GX_IMPORT_TEXT(x) GX_IMPORT_TEXT2(x)

// The pointer of a function, under a name the stub's assembly can reach.
#define GX_IMPORT_DECLARE(name) extern "C" __attribute__((visibility("hidden"))) decltype(&::name) gx_import_##name;

// Inside bind(), with `lib` and `what` in scope: first every function is found (false
// from bind when one is missing), then the pointers are set.
#define GX_IMPORT_FIND(name)                                                                                \
    const auto found_##name = reinterpret_cast<decltype(gx_import_##name)>(lazy_symbol(lib, #name, what)); \
    if (!found_##name) return false;
#define GX_IMPORT_SET(name) __atomic_store_n(&gx_import_##name, found_##name, __ATOMIC_RELEASE);

// True once bind() succeeded; the first caller runs it, later ones wait for it.
template <typename Library>
bool import_bound()
{
    static std::once_flag once;
    static bool loaded = false;
    std::call_once(once, [] { loaded = Library::bind(); });
    return loaded;
}

template <typename Library, auto Slot, typename F = std::remove_pointer_t<decltype(Slot)>>
struct ImportBinder;

template <typename Library, auto Slot, typename R, typename... A>
struct ImportBinder<Library, Slot, R (*)(A...)> {
    static R first(A... args)
    {
        if (!import_bound<Library>()) return Library::template fail<R>(args...);
        return __atomic_load_n(Slot, __ATOMIC_ACQUIRE)(args...);
    }
};

// The stub of `name`: a jump through its pointer.
#define GX_IMPORT_STUB(name)                                                                          \
    asm(".pushsection .text\n\t.globl " #name "\n\t.type " #name ", @function\n\t.p2align 4\n" #name \
        ":\n\tjmp *gx_import_" #name "(%rip)\n\t.size " #name ", . - " #name "\n\t.popsection");

// Defines the function `name` of `Library` (after GX_IMPORT_DECLARE(name)), at namespace scope.
#define GX_IMPORT_DEFINE(Library, name)                                                      \
    decltype(&::name) gx_import_##name = &ImportBinder<Library, &gx_import_##name>::first; \
    GX_IMPORT_STUB(name)

// The same for a function that does not return, with its parameters and the names of
// its arguments (a compiler may count the attribute in the function's type). Such a
// function needs an object of the library, so the library is always bound by then.
#define GX_IMPORT_DEFINE_NORETURN(Library, name, params, args)                  \
    __attribute__((noreturn)) static void gx_import_first_##name params         \
    {                                                                             \
        if (!import_bound<Library>()) std::abort();                              \
        __atomic_load_n(&gx_import_##name, __ATOMIC_ACQUIRE) args;                \
        __builtin_unreachable();                                                 \
    }                                                                             \
    decltype(&::name) gx_import_##name = &gx_import_first_##name;                \
    GX_IMPORT_STUB(name)
