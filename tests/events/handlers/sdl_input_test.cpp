// Window-system input through the program's own start-up in this process: a helper
// thread pushes SDL events for the script's window (again and again, since the first
// ones may come before the handlers are installed) and the script prints what its
// handlers received: a TAB as a translated and a raw key, a file drop once a drop
// handler is installed.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <unistd.h>

#include "startup/startup.h"

namespace {

// Pushes the events `push` makes for the first window every 100 ms until stopped.
class Pusher {
public:
    explicit Pusher(std::function<void(uint32_t window)> push) : push_(std::move(push)), thread_([this] { run(); }) {}
    ~Pusher() {
        done_ = true;
        thread_.join();
    }

private:
    void run() {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done_ && std::chrono::steady_clock::now() < until) {
            for (uint32_t id = 1; id < 16; ++id) {
                if (!SDL_WasInit(SDL_INIT_VIDEO) || !SDL_GetWindowFromID(id)) continue;
                push_(id);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    std::function<void(uint32_t)> push_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

std::string run_script(const char* name, const char* text, std::function<void(uint32_t)> push, int* status) {
    // A name of this process alone: another run of the test may write the same script.
    const std::string path = ::testing::TempDir() + std::to_string(getpid()) + "-" + name;
    std::ofstream(path) << text;
    ::testing::internal::CaptureStdout();
    {
        Pusher pusher(std::move(push));
        const char* args[] = {"glimmerix", path.c_str(), "-quiet"};
        *status = startup_main_full(3, args);
    }
    return ::testing::internal::GetCapturedStdout();
}

void push_key(uint32_t window, uint32_t type, SDL_Keycode key, SDL_Scancode scancode) {
    SDL_Event e{};
    e.type = type;
    e.key.windowID = window;
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.sym = key;
    e.key.keysym.scancode = scancode;
    SDL_PushEvent(&e);
}

TEST(WindowInput, TabIsATranslatedAndARawKey) {
    int status = -1;
    const std::string out = run_script("tab.gxs", R"(
Function p_key(msg)
  If msg.action = "OnKeyDown" Then keys = keys .. "[" .. msg.key .. "]"
  If msg.action = "OnRawKeyDown" Then raw = raw .. "[" .. msg.key .. "]"
EndFunction
keys = ""
raw = ""
InstallEventHandler({OnKeyDown = p_key, OnRawKeyDown = p_key})
Repeat
  WaitEvent()
Until keys <> "" And raw <> ""
DebugPrint(LeftStr(keys, 10), LeftStr(raw, 5))
)",
                                       [](uint32_t w) {
                                           push_key(w, SDL_KEYDOWN, SDLK_TAB, SDL_SCANCODE_TAB);
                                           push_key(w, SDL_KEYUP, SDLK_TAB, SDL_SCANCODE_TAB);
                                       },
                                       &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, "[        ] [TAB]\n");
}

TEST(WindowInput, ADropReachesTheDropHandler) {
    int status = -1;
    const std::string out = run_script("drop.gxs", R"(
Function p_drop(msg)
  DebugPrint(msg.action, msg.numdropfiles, msg.dropfiles[0], msg.dropfiles[1])
  End(3)
EndFunction
InstallEventHandler({OnDropFile = p_drop})
Repeat
  WaitEvent()
Forever
)",
                                       [](uint32_t w) {
                                           SDL_Event e{};
                                           e.drop.windowID = w;
                                           e.type = SDL_DROPBEGIN;
                                           SDL_PushEvent(&e);
                                           for (const char* name : {"/tmp/one.png", "/tmp/two words.txt"}) {
                                               e.type = SDL_DROPFILE;
                                               e.drop.file = SDL_strdup(name);
                                               if (SDL_PushEvent(&e) != 1) SDL_free(e.drop.file);
                                           }
                                           e.type = SDL_DROPCOMPLETE;
                                           e.drop.file = nullptr;
                                           SDL_PushEvent(&e);
                                       },
                                       &status);
    EXPECT_EQ(status, 3);
    EXPECT_EQ(out, "OnDropFile 2 /tmp/one.png /tmp/two words.txt\n");
}

}  // namespace
