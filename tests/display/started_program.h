// A VM with every library of the program's own library table registered after the real
// start-up; tests run script text compiled by the real compiler against it (displays open
// under SDL's dummy driver).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "runtime/library_registry.h"
#include "runtime/object_registry.h"
#include "startup/engine.h"
#include "startup/library_table.h"
#include "vm/vm_api.h"
#include "vm/vm_call.h"

class StartedProgram : public ::testing::Test {
protected:
    VMState* vm = nullptr;

    void SetUp() override {
        startup_engine_init();
        command_tables_reset();
        objreg_free_all(nullptr);
        vm = vm_open();
        ASSERT_NE(vm, nullptr);
        int run_state = 0, applet = 0;
        ASSERT_EQ(startup_register_libraries(vm, &run_state, &applet, g_library_registry, LIBRARY_REGISTRY_ROWS), 0);
    }
    void TearDown() override {
        startup_free_libraries(vm, g_library_registry, LIBRARY_REGISTRY_ROWS);
        vm_close(vm);
        objreg_free_all(nullptr);
        command_tables_reset();
    }

    // Runs script text; "" or the compile/run failure.
    std::string run(const std::string& text) {
        vm_set_top(vm, 0);
        if (int e = g_startup_hooks.compile_script(vm, text.c_str(), text.size(), "case"))
            return "compile error " + std::to_string(e);
        if (int e = vm_pcall(vm, 0, 0, 0)) {
            std::string m = vm_to_string(vm, -1) ? vm_to_string(vm, -1) : "?";
            vm_set_top(vm, 0);
            return "run error " + std::to_string(e) + ": " + m;
        }
        return "";
    }
};
