// The steps of a run that belong to other subsystems, as one table of hooks so start-up
// works (and is testable) before every subsystem exists. A null hook is a step that does
// nothing and succeeds, except where noted.
#pragma once

#include <cstddef>
#include <cstdint>

struct VMState;
struct RunState;
struct AppletSettings;

struct StartupHooks {
    // The VM. Null open: the run has no VM; starting the script then reports that
    // running is not available in this build.
    VMState* (*vm_open)() = nullptr;
    void (*vm_close)(VMState* vm) = nullptr;
    // Library registration (stores "clargs" and "applet" in the registry too).
    int (*register_libraries)(VMState* vm, RunState* rs, AppletSettings* as) = nullptr;
    // Compiles script text to the main function on the VM stack. Null: not available.
    int (*compile_script)(VMState* vm, const char* text, size_t length, const char* chunk_name) = nullptr;
    // Loads an applet's compiled code to the main function. Null: not available.
    int (*load_applet_code)(VMState* vm, const uint8_t* bytes, size_t length) = nullptr;
    // Runs the main function under a protected call; returns 0, 1003 or the error code.
    int (*run_main)(VMState* vm) = nullptr;
    void (*install_line_hook)(VMState* vm) = nullptr;
    // SETCONSTANTS, applied before the script is compiled.
    int (*set_constants)(VMState* vm, const char* text) = nullptr;
    int (*load_startup_plugins)(VMState* vm, RunState* rs) = nullptr;
    int (*load_app_icons)(AppletSettings* as, RunState* rs) = nullptr;
    int (*run_preprocessor)(VMState* vm, AppletSettings* as) = nullptr;
    int (*open_first_display)(VMState* vm, AppletSettings* as) = nullptr;
    // Frees every library's objects at shutdown.
    void (*free_libraries)(VMState* vm) = nullptr;
};

extern StartupHooks g_startup_hooks;

// Installs every upward call of the program, g_startup_hooks among them, with the
// subsystems this build links (engine.cpp: the one place that fills those tables).
void startup_engine_init();
