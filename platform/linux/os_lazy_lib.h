// Shared libraries loaded on first use (SDL2, fontconfig): opening one of its run-time
// names and resolving its functions, each failure told on stderr with what it is for.
#pragma once

#include <initializer_list>

// The first of `names` that dlopen loads, or null after "Cannot load the <what> library"
// (nothing told when `what` is null: the caller has a fallback).
void* lazy_open(std::initializer_list<const char*> names, const char* what);
// The function `name` of `lib`, or null after "The <what> library lacks the function".
void* lazy_symbol(void* lib, const char* name, const char* what);

// Sets `table.name` to the function `name` of `lib`; returns false from the enclosing
// function when the library lacks it. Used with a library's X-macro list of functions.
#define GX_LAZY_RESOLVE(table, lib, what, name)                                         \
    table.name = reinterpret_cast<decltype(table.name)>(lazy_symbol(lib, #name, what)); \
    if (!table.name) return false;
