// A window's close request, pushed into the window system's queue from a helper thread
// while the engine runs a script in this process through the program's own start-up:
// with a "CloseWindow" handler it reaches the handler, without one it ends the run with
// exit status 0; the window system's request to end the program counts as a close
// request of every open display.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>

#include "startup/startup.h"

namespace {

// Waits for the script's first window, then pushes the event `make` builds for it.
class Pusher {
public:
    explicit Pusher(bool quit) : thread_([this, quit] { run(quit); }) {}
    ~Pusher() {
        done_ = true;
        thread_.join();
    }
    bool pushed() const { return pushed_; }

private:
    void run(bool quit) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done_ && std::chrono::steady_clock::now() < until) {
            for (uint32_t id = 1; id < 16 && !pushed_; ++id) {
                if (!SDL_WasInit(SDL_INIT_VIDEO) || !SDL_GetWindowFromID(id)) continue;
                SDL_Event e{};
                if (quit) {
                    e.type = SDL_QUIT;
                } else {
                    e.type = SDL_WINDOWEVENT;
                    e.window.event = SDL_WINDOWEVENT_CLOSE;
                    e.window.windowID = id;
                }
                pushed_ = SDL_PushEvent(&e) == 1;
            }
            if (pushed_) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    std::atomic<bool> done_{false};
    std::atomic<bool> pushed_{false};
    std::thread thread_;
};

std::string script_file(const char* name, const char* text) {
    // One name per process: ctest runs the cases of this file side by side.
    std::string path = ::testing::TempDir() + std::to_string(getpid()) + "-" + name;
    std::ofstream(path) << text;
    return path;
}

int run_script(const std::string& path) {
    const char* args[] = {"glimmerix", path.c_str(), "-quiet"};
    return startup_main_full(3, args);
}

struct CloseCase {
    const char* name;
    bool quit;  // the window system's end request instead of a window's close box
    const char* script;
    int status;
    const char* output;  // what the script prints, on stdout
};

const CloseCase kCases[] = {
    {"handled", false, R"(
Function p_close(msg)
  DebugPrint("closing", msg.action, msg.id)
  End(4)
EndFunction
InstallEventHandler({CloseWindow = p_close})
Repeat
  WaitEvent()
Forever
)",
     4, "closing CloseWindow 1\n"},
    {"unhandled", false, R"(
Repeat
  WaitEvent()
Forever
)",
     0, ""},
    {"quit_handled", true, R"(
Function p_close(msg)
  DebugPrint("closing", msg.action)
  End(5)
EndFunction
InstallEventHandler({CloseWindow = p_close})
Repeat
  WaitEvent()
Forever
)",
     5, "closing CloseWindow\n"},
    {"quit_unhandled_computing", true, R"(
Repeat
  x = 1
Forever
)",
     0, ""},
};

void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }

class CloseRequest : public ::testing::TestWithParam<CloseCase> {};

TEST_P(CloseRequest, EndsOrReachesTheHandler) {
    const CloseCase& c = GetParam();
    const std::string path = script_file((std::string(c.name) + ".gxs").c_str(), c.script);
    ::testing::internal::CaptureStdout();
    int status = -1;
    bool pushed = false;
    {
        Pusher pusher(c.quit);
        status = run_script(path);
        pushed = pusher.pushed();
    }
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(pushed);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(out, c.output);
}

INSTANTIATE_TEST_SUITE_P(Window, CloseRequest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CloseCase>& info) { return info.param.name; });

}  // namespace
