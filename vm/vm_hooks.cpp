/*
 * Holds the installed hook tables and the last error argument and line; an argument setter stores
 * its value here first, then forwards it to its hook if installed.
 */
#include "vm/vm_hooks.h"

#include <cstdio>
#include <string>

VMErrorHooks vm_error_hooks;
VMCommandHooks vm_command_hooks;
VMPluginHooks vm_plugin_hooks;
VMTraceHooks vm_trace_hooks;
int vm_plugin_interception = 0;

namespace {
std::string g_arg_text;
bool g_arg_number = false;
int g_error_line = -1;
}  // namespace

// The stored error argument and line survive a reset.
void vm_hooks_reset()
{
    vm_error_hooks = VMErrorHooks{};
    vm_command_hooks = VMCommandHooks{};
    vm_plugin_hooks = VMPluginHooks{};
    vm_trace_hooks = VMTraceHooks{};
    vm_plugin_interception = 0;
}

void vm_set_plugin_interception(int on) { vm_plugin_interception = on ? 1 : 0; }

void vm_set_error_arg_number(int number)
{
    g_arg_text = std::to_string(number);
    g_arg_number = true;
    if (vm_error_hooks.set_error_arg_number) vm_error_hooks.set_error_arg_number(number);
}

void vm_set_error_arg_string(const char* text)
{
    g_arg_text = text ? text : "";
    // A 1500-byte text keeps its first 1023 bytes, and the hook gets this cut copy.
    if (g_arg_text.size() > 1023) g_arg_text.resize(1023);
    g_arg_number = false;
    if (vm_error_hooks.set_error_arg_string) vm_error_hooks.set_error_arg_string(g_arg_text.c_str());
}

// The pointer is good only until either setter stores a new argument.
const char* vm_error_arg_text() { return g_arg_text.c_str(); }
int vm_error_arg_is_number() { return g_arg_number ? 1 : 0; }
int vm_error_line() { return g_error_line; }
void vm_set_error_line(int line) { g_error_line = line; }
