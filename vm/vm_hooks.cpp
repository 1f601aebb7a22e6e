#include "vm/vm_hooks.h"

#include <cstdio>
#include <string>

VMHooks vm_hooks;

namespace {
std::string g_arg_text;
bool g_arg_number = false;
int g_error_line = -1;
}  // namespace

int vm_runtime_tag(int tag)
{
    if (vm_hooks.runtime_tag) return vm_hooks.runtime_tag(tag);
    return tag == 11 ? 1 : 0;
}

void vm_set_error_arg_number(int number)
{
    g_arg_text = std::to_string(number);
    g_arg_number = true;
    if (vm_hooks.set_error_arg_number) vm_hooks.set_error_arg_number(number);
}

void vm_set_error_arg_string(const char* text)
{
    g_arg_text = text ? text : "";
    if (g_arg_text.size() > 1023) g_arg_text.resize(1023);
    g_arg_number = false;
    if (vm_hooks.set_error_arg_string) vm_hooks.set_error_arg_string(g_arg_text.c_str());
}

const char* vm_error_arg_text() { return g_arg_text.c_str(); }
int vm_error_arg_is_number() { return g_arg_number ? 1 : 0; }
int vm_error_line() { return g_error_line; }
void vm_set_error_line(int line) { g_error_line = line; }
