// A VM with the brush and picture libraries registered from the program's own library
// table, after the start-up's hooks; the tests call commands as scripts do.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "pictures/bgpic.h"
#include "pictures/brush.h"
#include "pictures/brush_create.h"
#include "runtime/errors.h"
#include "runtime/library_registry.h"
#include "runtime/object_registry.h"
#include "startup/engine.h"
#include "startup/library_table.h"
#include "vm/vm_api.h"
#include "vm/vm_call.h"

class BGPicLibraries : public ::testing::Test {
protected:
    VMState* vm = nullptr;
    std::vector<LibraryEntry> rows;

    void SetUp() override {
        startup_engine_init();
        command_tables_reset();
        objreg_free_all(nullptr);
        vm = vm_open();
        ASSERT_NE(vm, nullptr);
        for (const LibraryEntry& row : g_library_registry)
            if (!std::strcmp(row.name, "brush") || !std::strcmp(row.name, "bgpic")) rows.push_back(row);
        int run_state = 0, applet = 0;
        ASSERT_EQ(startup_register_libraries(vm, &run_state, &applet, rows.data(), static_cast<int>(rows.size())), 0);
    }
    void TearDown() override {
        startup_free_libraries(vm, rows.data(), static_cast<int>(rows.size()));
        vm_close(vm);
        objreg_free_all(nullptr);
        command_tables_reset();
    }

    Brush* make_brush(int32_t number, uint32_t colour) {
        ObjectId id{number, nullptr};
        Brush* b = nullptr;
        EXPECT_EQ(brush_create_from_bitmaps(vm, &id, 4, 4, colour, -1, 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr, 0,
                                            nullptr, -1, -1, &b),
                  0);
        return b;
    }
    BGPic* make_picture(int32_t number, int32_t size, uint32_t colour) {
        ObjectId id{number, nullptr};
        BGPic* p = nullptr;
        EXPECT_EQ(bgpic_create_blank(&id, size, size, colour, nullptr, 24, -1, nullptr, 0, &p), 0);
        return p;
    }
    static int count(ObjectHeader* head) {
        int n = 0;
        for (ObjectHeader* h = head; h; h = h->next) ++n;
        return n;
    }

    // Calls the command (its global, lower-cased) with numbers; the error code it raised
    // (0 when none). Results are dropped.
    // With text, that text is the second argument (a file name).
    int call(const char* command, std::initializer_list<double> args, const char* text = nullptr) {
        std::string name(command);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        vm_set_top(vm, 0);
        vm_push_string(vm, name.c_str());
        vm_raw_get(vm, VM_GLOBALS_INDEX);
        int n = 0;
        for (double a : args) {
            vm_push_number(vm, a);
            if (++n == 1 && text) {
                vm_push_string(vm, text);
                ++n;
            }
        }
        int e = vm_pcall(vm, n, 0, 0);
        vm_set_top(vm, 0);
        return e ? last_raised_error() : 0;
    }
    // Compiles and runs script text as the program does; the error it raised, 0 when none.
    int run(const std::string& text) {
        vm_set_top(vm, 0);
        if (int rc = g_startup_hooks.compile_script(vm, text.data(), text.size(), "case")) return rc;
        int e = vm_pcall(vm, 0, 0, 0);
        vm_set_top(vm, 0);
        return e ? last_raised_error() : 0;
    }
    BGPic* picture(int32_t number) {
        BGPic* p = nullptr;
        bgpic_find(vm, ObjectId{number, nullptr}, 0, &p);
        return p;
    }
};
