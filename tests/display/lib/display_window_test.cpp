// The display commands run in-process on the program's own libraries; after each, the
// SDL window itself is asked what it became. A second test checks that changing
// attributes leaves what the display owns and shares (window, hook list, handler slots,
// buffers, user tags) in place.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "screen/backend.h"
#include "display/display.h"
#include "platform/os_display.h"
#include "runtime/errors.h"
#include "runtime/library_registry.h"
#include "runtime/object_registry.h"
#include "startup/engine.h"
#include "startup/library_table.h"
#include "tests/display/lib/display_fixture.h"
#include "vm/vm_api.h"
#include "vm/vm_call.h"

namespace {

// A headless driver's window surface is drawn at each present only while the driver
// saves its frames (somebody watches them); otherwise presents only count and a read of
// the window draws the whole picture. These tests look at the surface itself after each
// present, so the frames are saved, into a folder of the run's own that goes at exit.
std::filesystem::path g_frames_folder;
const bool g_frames_saved = [] {
    char folder[] = "/tmp/gx-display-window-XXXXXX";
    if (!mkdtemp(folder)) return false;
    g_frames_folder = folder;
    std::error_code ec;
    std::filesystem::current_path(g_frames_folder, ec);
    if (ec) return false;
    setenv("SDL_VIDEO_DUMMY_SAVE_FRAMES", "1", 1);
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::current_path("/", ignored);
        std::filesystem::remove_all(g_frames_folder, ignored);
    });
    return true;
}();

// The display library's fixture (display 2 open) with the window it opened.
class DisplayWindow : public DisplayLibraries {
protected:
    static Display* current() { return display_current(); }

    // The SDL window of the current display.
    SDL_Window* window() {
        Display* d = current();
        if (!d || !d->os) return nullptr;
        for (uint32_t id = 1; id < 256; ++id)
            if (os_display_from_window_id(id) == d->os) return SDL_GetWindowFromID(id);
        return nullptr;
    }
};

TEST_F(DisplayWindow, CommandsReachTheWindow) {
    struct Step {
        const char* script;
        int x, y, width, height;  // -1: not checked
        uint32_t flags_on, flags_off;
        const char* title;  // null: not checked
    };
    const Step steps[] = {
        {"SetTitle(\"First title\")", -1, -1, 200, 100, SDL_WINDOW_SHOWN, 0, "First title"},
        {"MoveDisplay(30, 40)", 30, 40, 200, 100, 0, 0, nullptr},
        {"HideDisplay()", -1, -1, -1, -1, SDL_WINDOW_HIDDEN, SDL_WINDOW_SHOWN, nullptr},
        {"ShowDisplay()", -1, -1, -1, -1, SDL_WINDOW_SHOWN, SDL_WINDOW_HIDDEN, nullptr},
        {"ChangeDisplaySize(320, 240, {X = 5, Y = 6})", 5, 6, 320, 240, 0, 0, nullptr},
        {"ChangeDisplaySize(\"50%\", \"25%\")", -1, -1, 160, 60, 0, 0, nullptr},
        {"SetDisplayAttributes({Width = 90, Height = 70, Title = \"Second\", X = 11, Y = 12})", 11, 12, 90, 70, 0, 0,
         "Second"},
        {"SetDisplayAttributes({Sizeable = True})", 11, 12, 90, 70, SDL_WINDOW_RESIZABLE, 0, "Second"},
        {"SetDisplayAttributes({Borderless = True, Sizeable = False})", -1, -1, 90, 70, SDL_WINDOW_BORDERLESS,
         SDL_WINDOW_RESIZABLE, nullptr},
        {"MoveDisplay(21, 22)\nChangeDisplayMode(#DISPMODE_MODESWITCH)", -1, -1, -1, -1, SDL_WINDOW_FULLSCREEN, 0,
         nullptr},
        {"ChangeDisplayMode(#DISPMODE_MODESWITCH)", 21, 22, 90, 70, SDL_WINDOW_BORDERLESS, SDL_WINDOW_FULLSCREEN,
         nullptr},
        {"SetDisplayAttributes({Borderless = False})", -1, -1, 90, 70, 0, SDL_WINDOW_BORDERLESS, nullptr},
        {"CreateBGPic(7, 50, 40, $0000FF)\nDisplayBGPic(7)", -1, -1, 50, 40, 0, 0, nullptr},
    };
    for (const Step& s : steps) {
        ASSERT_EQ(run(s.script), 0) << s.script;
        SDL_Window* w = window();
        ASSERT_NE(w, nullptr) << s.script;
        int x = 0, y = 0, width = 0, height = 0;
        SDL_GetWindowPosition(w, &x, &y);
        SDL_GetWindowSize(w, &width, &height);
        if (s.x >= 0) {
            EXPECT_EQ(x, s.x) << s.script;
        }
        if (s.y >= 0) {
            EXPECT_EQ(y, s.y) << s.script;
        }
        if (s.width >= 0) {
            EXPECT_EQ(width, s.width) << s.script;
        }
        if (s.height >= 0) {
            EXPECT_EQ(height, s.height) << s.script;
        }
        const uint32_t flags = SDL_GetWindowFlags(w);
        EXPECT_EQ(flags & s.flags_on, s.flags_on) << s.script;
        EXPECT_EQ(flags & s.flags_off, 0u) << s.script;
        if (s.title) {
            EXPECT_STREQ(SDL_GetWindowTitle(w), s.title) << s.script;
        }
    }
    // The window shows the picture that DisplayBGPic gave.
    uint32_t pixel = 0;
    ASSERT_EQ(os_display_present(current()->os) >= 0, true);
    ASSERT_EQ(os_display_read_pixels(current()->os, 10, 10, 1, 1, &pixel), 0);
    EXPECT_EQ(pixel & 0xFFFFFFu, 0x0000FFu);
}

// A present shows what changed since the last one, also when only small parts did and
// when more parts changed than it tracks one by one; with nothing changed it shows
// nothing, and a flip presents without drawing anything new.
TEST_F(DisplayWindow, PresentsShowEveryChangedRectangle) {
    ASSERT_TRUE(g_frames_saved);
    OsDisplay* os = current()->os;
    SDL_Window* w = window();
    ASSERT_NE(w, nullptr);
    int32_t bw = 0, bh = 0;
    ASSERT_EQ(os_display_buffer_size(os, &bw, &bh), 0);
    ASSERT_GE(bw, 100);
    ASSERT_GE(bh, 40);
    auto shown = [&](int x, int y) {
        SDL_Surface* surface = SDL_GetWindowSurface(w);
        if (!surface || surface->format->BytesPerPixel != 4) return 0xDEADBEEFu;
        const auto* row = static_cast<const uint8_t*>(surface->pixels) + size_t(y) * surface->pitch;
        uint32_t v = 0;
        std::memcpy(&v, row + size_t(x) * 4, 4);
        return v & 0xFFFFFFu;
    };
    ASSERT_EQ(os_display_fill_rect(os, 0, 0, bw, bh, 0xFF0000FFu), 0);
    os_display_present(os);
    EXPECT_EQ(shown(bw - 1, bh - 1), 0x0000FFu);
    EXPECT_EQ(os_display_present(os), 0) << "nothing changed";
    // One small rectangle.
    ASSERT_EQ(os_display_fill_rect(os, 10, 10, 5, 5, 0xFFFF0000u), 0);
    EXPECT_EQ(os_display_present(os), 1);
    EXPECT_EQ(shown(12, 12), 0xFF0000u);
    EXPECT_EQ(shown(15, 12), 0x0000FFu);
    // Fifty single pixels, more than are tracked apart: all of them are shown.
    for (int i = 0; i < 50; ++i) ASSERT_EQ(os_display_fill_rect(os, 2 * i % bw, 30 + i % 8, 1, 1, 0xFF00FF00u), 0);
    EXPECT_EQ(os_display_present(os), 1);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(shown(2 * i % bw, 30 + i % 8), 0x00FF00u) << i;
    EXPECT_EQ(shown(1, 30), 0x0000FFu);
    int64_t flips = 0;
    const int64_t before = os_display_present_count(os, &flips);
    EXPECT_EQ(os_display_flip(os), 1);
    int64_t flips_after = 0;
    EXPECT_EQ(os_display_present_count(os, &flips_after), before + 1);
    EXPECT_EQ(flips_after, flips + 1);
    EXPECT_EQ(shown(12, 12), 0xFF0000u);
}

int count_messages(DisplayHook*, int, void*, void* user) {
    ++*static_cast<int*>(user);
    return 0;
}

TEST_F(DisplayWindow, AttributesLeaveSharedPartsInPlace) {
    int heard = 0;
    DisplayHook hook;
    hook.callback = count_messages;
    hook.user_data = &heard;
    display_hook_add(display, &hook);
    display->handlers[3] = 1234;
    UserTagList* tags = display->user_tags;
    OsDisplay* os = display->os;
    Bitmap* background = display->background;

    // A title alone: same window, same buffers, the hooks hear the refresh.
    ASSERT_EQ(run("SetDisplayAttributes({Title = \"Only the title\"})"), 0);
    EXPECT_EQ(display->os, os);
    EXPECT_EQ(display->background, background);
    EXPECT_EQ(display->hooks, &hook);
    EXPECT_STREQ(display->title, "Only the title");
    EXPECT_EQ(display->title, display->title_text);
    EXPECT_GT(heard, 0);

    // A new size and a failing table: the list, the slots and the tags stay the display's.
    ASSERT_EQ(run("SetDisplayAttributes({Width = 64, Height = 32})"), 0);
    EXPECT_EQ(display->width, 64);
    EXPECT_EQ(run("SetDisplayAttributes({ScaleMode = 3})"), 1055);
    EXPECT_EQ(display->width, 64);
    // A window style that needs a new window: the record keeps its parts all the same.
    ASSERT_EQ(run("SetDisplayAttributes({Sizeable = True})"), 0);
    EXPECT_NE(display->os, nullptr);
    EXPECT_EQ(display->state, DISPSTATE_OPEN);
    EXPECT_EQ(display->hooks, &hook);
    EXPECT_EQ(hook.next, nullptr);
    EXPECT_EQ(display->handlers[3], 1234);
    EXPECT_EQ(display->user_tags, tags);
    EXPECT_EQ(display->output.bitmap, display->background);
    display_hook_remove(display, &hook);
    display->handlers[3] = -1;
}

}  // namespace
