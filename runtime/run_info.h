// What the command libraries may know of the running program. Start-up owns the run's
// records (startup/run_state.h) and answers these questions through a table it fills
// once (startup/engine.cpp); with nothing registered every answer is empty or 0, as
// outside a run.
#pragma once

#include <cstddef>
#include <string_view>

// Texts of the run's records.
enum class RunText {
    ScriptArg,       // the script or applet as named on the command line
    ScriptFullPath,  // its full path
    // the applet's header strings (the applet's, or the script's @APP... declarations)
    Title,
    Version,
    Copyright,
    Author,
    Description,
    Identifier,
};

struct RunInfoHooks {
    // The text; "" when there is none. The view stays valid for the run.
    std::string_view (*text)(RunText which) = nullptr;
    // 1 when the player runs an applet (or a linked program), 0 for a script.
    int (*is_applet)() = nullptr;
    // 1 when debug output was asked for on the command line.
    int (*debug_output)() = nullptr;
    // The i-th argument the option table did not know (GetCommandLine): 1 with name,
    // value and whether a value was given filled, 0 past the last.
    int (*user_arg)(size_t i, std::string_view* name, std::string_view* value, bool* has_value) = nullptr;
};

// The registered answers (start-up's engine fills them).
extern RunInfoHooks g_run_info_hooks;

// The questions, answered through the table or with the empty defaults.
std::string_view run_text(RunText which);
int run_is_applet();
int run_debug_output();
int run_user_arg(size_t i, std::string_view* name, std::string_view* value, bool* has_value);
