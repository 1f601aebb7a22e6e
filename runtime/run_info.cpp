// The run-information questions: see run_info.h.
#include "runtime/run_info.h"

RunInfoHooks g_run_info_hooks;

std::string_view run_text(RunText which) { return g_run_info_hooks.text ? g_run_info_hooks.text(which) : std::string_view(); }

int run_is_applet() { return g_run_info_hooks.is_applet ? g_run_info_hooks.is_applet() : 0; }

int run_debug_output() { return g_run_info_hooks.debug_output ? g_run_info_hooks.debug_output() : 0; }

// Without a hook the 0 leaves the output arguments untouched, so a caller may read them after a 1
// but not after a 0. A loop counting i upwards then ends at once.
int run_user_arg(size_t i, std::string_view* name, std::string_view* value, bool* has_value) {
    return g_run_info_hooks.user_arg ? g_run_info_hooks.user_arg(i, name, value, has_value) : 0;
}
