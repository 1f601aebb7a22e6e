// Waiting commands in-process on the program's own libraries: a quit request from
// another thread (a closed window, an interrupt) ends a long Wait, Sleep or WaitTimer
// with the user abort, as it ends WaitEvent.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/error_codes.h"
#include "events/event_dispatch.h"
#include "startup/library_table.h"
#include "tests/pictures/bgpics/bgpic_fixture.h"

namespace {

// Registers the event and time libraries on top of those of the base fixture, then runs scripts
// that would wait ten minutes and checks that a quit request cuts them short. SetUp needs the base
// set-up first because it registers into vm, and TearDown undoes this in reverse. more_rows keeps
// the rows for both, so what was registered is what gets freed. The quit request outlives a
// script, so it is cleared before every script and after each test.
class Waits : public BGPicLibraries {
protected:
    std::vector<LibraryEntry> more_rows;

    void SetUp() override {
        BGPicLibraries::SetUp();
        for (const LibraryEntry& row : g_library_registry)
            for (const char* name : {"event", "time"})
                if (!std::strcmp(row.name, name)) more_rows.push_back(row);
        int run_state = 0, applet = 0;
        ASSERT_EQ(startup_register_libraries(vm, &run_state, &applet, more_rows.data(),
                                             static_cast<int>(more_rows.size())),
                  0);
    }
    void TearDown() override {
        set_quit_requested(0);
        startup_free_libraries(vm, more_rows.data(), static_cast<int>(more_rows.size()));
        BGPicLibraries::TearDown();
    }
};

TEST_F(Waits, AQuitRequestEndsALongWait) {
    for (const char* script : {"Wait(600, #SECONDS)", "Sleep(600000)", "StartTimer(1, 600000)\nWaitTimer(1)",
                               "StartTimer(2, 600000)\nWaitTimer({2})"}) {
        set_quit_requested(0);
        const auto start = std::chrono::steady_clock::now();
        // The 150 ms delay lets the script get into its wait before the request comes.
        std::thread quitter([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            request_quit();
        });
        const int rc = run(script);
        quitter.join();
        const auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(rc, ERR_USERABORT) << script;
        // The bound of 60 s is far below the 600 s wait yet leaves room for a slow machine.
        EXPECT_LT(waited, std::chrono::seconds(60)) << script;
    }
}

}  // namespace
