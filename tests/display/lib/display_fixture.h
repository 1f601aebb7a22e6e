// The picture libraries' fixture with the display library on top and display 2 (200 x
// 100, green) open; scripts run as the program runs them.
#pragma once

#include <cstring>
#include <vector>

#include "display/display.h"
#include "tests/pictures/bgpics/bgpic_fixture.h"

class DisplayLibraries : public BGPicLibraries {
protected:
    std::vector<LibraryEntry> display_row;
    Display* display = nullptr;  // display 2

    void SetUp() override {
        BGPicLibraries::SetUp();
        for (const LibraryEntry& row : g_library_registry)
            if (!std::strcmp(row.name, "display")) display_row.push_back(row);
        int run_state = 0, applet = 0;
        ASSERT_EQ(startup_register_libraries(vm, &run_state, &applet, display_row.data(), 1), 0);
        ASSERT_EQ(run("CreateDisplay(2, {Width = 200, Height = 100, Color = $00FF00})\nOpenDisplay(2)\n"), 0);
        display = display_current();
        ASSERT_NE(display, nullptr);
        ASSERT_NE(display->os, nullptr);
    }
    void TearDown() override {
        startup_free_libraries(vm, display_row.data(), static_cast<int>(display_row.size()));
        BGPicLibraries::TearDown();
    }
};
