// Pointer images in-process on the program's own libraries: the hot spot an image is
// made with, the pending path of a pointer a display still shows, and the window
// system's cursor after SetPointer, ShowPointer and HidePointer. Under SDL's dummy
// driver images are made without a system cursor; run with GX_EXPECT_CURSORS=1 on a
// real X server the cursor SDL shows must be the image's own.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "screen/backend.h"
#include "display/display.h"
#include "display/pointer.h"
#include "platform/os_display.h"
#include "runtime/errors.h"
#include "startup/engine.h"
#include "startup/library_table.h"
#include "tests/pictures/bgpics/bgpic_fixture.h"
#include "vm/vm_api.h"
#include "vm/vm_call.h"

namespace {

// Fixture for the pointer tests. It adds the display, graphics and object libraries to those of
// BGPicLibraries and opens display 2 at 200 x 100, with brush 1 at 32 x 32 and brush 2 at 1 x 1.
// The tests act through scripts given to run() and then look at the native records, so the
// expected numbers below depend on these sizes.
class Pointers : public BGPicLibraries {
protected:
    // The same rows are registered in SetUp and freed in TearDown, so the list must not change in
    // between.
    std::vector<LibraryEntry> more_rows;

    void SetUp() override {
        BGPicLibraries::SetUp();
        for (const LibraryEntry& row : g_library_registry)
            for (const char* name : {"display", "graphics", "object"})
                if (!std::strcmp(row.name, name)) more_rows.push_back(row);
        int run_state = 0, applet = 0;
        ASSERT_EQ(startup_register_libraries(vm, &run_state, &applet, more_rows.data(),
                                             static_cast<int>(more_rows.size())),
                  0);
        ASSERT_EQ(run("CreateDisplay(2, {Width = 200, Height = 100})\nOpenDisplay(2)\n"
                      "CreateBrush(1, 32, 32, $FF0000)\nCreateBrush(2, 1, 1, $00FF00)\n"),
                  0);
        ASSERT_NE(display_current(), nullptr);
    }
    // Undoes SetUp in reverse: the added libraries go first, while the base fixture has not yet
    // been torn down.
    void TearDown() override {
        startup_free_libraries(vm, more_rows.data(), static_cast<int>(more_rows.size()));
        BGPicLibraries::TearDown();
    }

    // The result code is dropped on purpose of brevity: a failed lookup shows as null, because p
    // starts out null.
    PointerImage* find(int32_t number) {
        PointerImage* p = nullptr;
        pointer_find(vm, ObjectId{number, nullptr}, &p);
        return p;
    }
    // Only addresses are compared and p is never read through, so a test may ask about a record
    // that has already been freed.
    static bool listed(const PointerImage* p) {
        for (ObjectHeader* h = g_pointers; h; h = h->next)
            if (h == &p->header) return true;
        return false;
    }
    // Only the first character counts; an unset or empty variable means no.
    static bool expect_cursors() {
        const char* v = std::getenv("GX_EXPECT_CURSORS");
        return v && *v == '1';
    }
};

TEST_F(Pointers, HotSpotDefaultsToTheMiddleAndStaysOnTheImage) {
    struct Case {
        const char* args;  // after the brush number
        int32_t brush, x, y;
    } const cases[] = {
        {"", 1, 16, 16},     {", 40, -1", 1, 31, 16}, {", 5, 7", 1, 5, 7},
        {", -3, 100", 1, 16, 31}, {", Nil, 0", 1, 16, 0}, {", 9, 9", 2, 0, 0},
    };
    // A negative or Nil coordinate gives the middle, 32 / 2 = 16, and one past the image is cut to
    // the last pixel: 40 becomes 31 on brush 1, 9 becomes 0 on the 1 x 1 brush. Each round makes
    // pointer 5 anew.
    for (const Case& c : cases) {
        const std::string script = "CreatePointer(5, #BRUSH, " + std::to_string(c.brush) + c.args + ")";
        ASSERT_EQ(run(script), 0) << script;
        PointerImage* p = find(5);
        ASSERT_NE(p, nullptr) << script;
        ASSERT_NE(p->image, nullptr) << script;
        EXPECT_EQ(p->type, STDPTR_CUSTOM);
        EXPECT_EQ(p->width, c.brush == 1 ? 32 : 1);
        // Starting at -1, which no case expects, keeps an unset result from passing as a hot spot
        // of 0.
        int32_t hx = -1, hy = -1;
        os_pointer_hot_spot(static_cast<OsPointerImage*>(p->image), &hx, &hy);
        EXPECT_EQ(hx, c.x) << script;
        EXPECT_EQ(hy, c.y) << script;
    }
}

TEST_F(Pointers, StandardPointersAndRefusals) {
    ASSERT_EQ(run("CreatePointer(3, #POINTER, #STDPTR_BUSY)"), 0);
    PointerImage* busy = find(3);
    ASSERT_NE(busy, nullptr);
    EXPECT_EQ(busy->type, STDPTR_BUSY);
    // A standard pointer has no image of its own, yet it still reports a box size, which placement
    // needs.
    EXPECT_EQ(busy->image, nullptr);
    EXPECT_GT(busy->width, 0);
    EXPECT_GT(busy->height, 0);
    // Refused arguments leave the pointer of that number alone.
    EXPECT_EQ(run("CreatePointer(3, #POINTER, 2)"), ERR_WRONGUSAGE);
    EXPECT_EQ(run("CreatePointer(3, 99, 1)"), ERR_WRONGUSAGE);
    // Comparing the record's address shows that the refused calls did not replace pointer 3 by an
    // equal one.
    EXPECT_EQ(find(3), busy);
    EXPECT_EQ(run("CreatePointer(4, #BRUSH, 77)"), ERR_FINDBRUSH);
    EXPECT_EQ(run("CreatePointer(4, #SPRITE, 1)"), ERR_FINDSPRITE);
    EXPECT_EQ(run("SetPointer(4)"), ERR_FINDPOINTER);
    EXPECT_EQ(run("FreePointer(4)"), ERR_FINDPOINTER);
    // No pointer 1 exists here, and ShowPointer still succeeds: its argument is not looked up as a
    // pointer.
    EXPECT_EQ(run("ShowPointer(1)"), 0);
}

TEST_F(Pointers, AShownPointerIsFreedOnceNoDisplayShowsIt) {
    Display* d = display_current();
    ASSERT_EQ(run("CreatePointer(1, #BRUSH, 1)\nCreatePointer(2, #POINTER, #STDPTR_SYSTEM)\nSetPointer(1)"), 0);
    PointerImage* first = find(1);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(d->pointer, first);
    // Freed while shown: gone by its number, kept for the display.
    ASSERT_EQ(run("FreePointer(1)"), 0);
    EXPECT_EQ(find(1), nullptr);
    EXPECT_TRUE(listed(first));
    EXPECT_EQ(first->pending, 1);
    EXPECT_EQ(d->pointer, first);
    EXPECT_EQ(run("SetPointer(1)"), ERR_FINDPOINTER);
    ASSERT_EQ(run("SetPointer(2)"), 0);
    // The display let go of the pending record when it took pointer 2, so the record has left the
    // list; from here on `first` is good only as an address.
    EXPECT_FALSE(listed(first));

    // A new pointer under the number of the shown one: the old one waits the same way.
    ASSERT_EQ(run("SetPointer(2)\nCreatePointer(2, #BRUSH, 2)"), 0);
    // Creating a new pointer 2 does not change what the display shows, so d->pointer is still the
    // earlier record and has to be fetched before the next SetPointer.
    PointerImage* replaced = static_cast<PointerImage*>(d->pointer);
    ASSERT_NE(replaced, nullptr);
    EXPECT_EQ(replaced->pending, 1);
    PointerImage* fresh = find(2);
    ASSERT_NE(fresh, nullptr);
    EXPECT_NE(fresh, replaced);
    ASSERT_EQ(run("SetPointer(2)"), 0);
    EXPECT_EQ(d->pointer, fresh);
    EXPECT_FALSE(listed(replaced));

    // An automatic identifier is the record itself.
    ASSERT_EQ(run("p = CreatePointer(Nil, #POINTER, 0)\nSetPointer(p)\nFreePointer(p)\nSetPointer(2)"), 0);
    EXPECT_EQ(d->pointer, fresh);
}

TEST_F(Pointers, TheWindowSystemShowsTheSetPointer) {
    const char* driver = SDL_GetCurrentVideoDriver();
    ASSERT_NE(driver, nullptr);
    const bool headless = !std::strcmp(driver, "dummy") || !std::strcmp(driver, "offscreen");
    // When real cursors are demanded, a headless driver must fail the test; otherwise the early
    // return below would pass it without checking any cursor.
    if (expect_cursors()) {
        ASSERT_FALSE(headless) << driver;
    }
    ASSERT_EQ(run("CreatePointer(1, #BRUSH, 1, 3, 4)\nCreatePointer(2, #POINTER, #STDPTR_BUSY)\nSetPointer(1)"), 0);
    PointerImage* p = find(1);
    ASSERT_NE(p, nullptr);
    SDL_Cursor* own = static_cast<SDL_Cursor*>(os_pointer_native(static_cast<OsPointerImage*>(p->image)));
    if (headless) {
        EXPECT_EQ(own, nullptr);
        return;
    }
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(SDL_GetCursor(), own);
    ASSERT_EQ(run("HidePointer()"), 0);
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);
    EXPECT_EQ(display_current()->pointer_hidden, 1);
    // Setting a pointer while it is hidden also makes it visible again, as the cleared
    // pointer_hidden below shows.
    ASSERT_EQ(run("SetPointer(2)"), 0);
    EXPECT_NE(SDL_GetCursor(), own);
    EXPECT_NE(SDL_GetCursor(), SDL_GetDefaultCursor());
    EXPECT_EQ(display_current()->pointer_hidden, 0);
    ASSERT_EQ(run("SetPointer(1)\nShowPointer()"), 0);
    EXPECT_EQ(SDL_GetCursor(), own);
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE);
    // Freeing the pointer not shown any more brings no stale cursor back.
    ASSERT_EQ(run("SetPointer(2)\nFreePointer(1)"), 0);
    EXPECT_NE(SDL_GetCursor(), nullptr);
}

}  // namespace

namespace {

// What the display's hooks hear of the pointer.
struct PointerHeard {
    int32_t moves = 0, x = -1, y = -1;
    int32_t sets = 0, type = -1;
    void* image = nullptr;
    int32_t shows = 0, shown = -1;
};

// Reads the message data as 32-bit words: x and y for a move, the type for a set, the visible
// state for a show. The image address of a set begins at word 2, byte 8, and is copied out
// bytewise because the data is viewed as integers.
int hear_pointer(DisplayHook*, int message, void* data, void* user) {
    PointerHeard* h = static_cast<PointerHeard*>(user);
    const int32_t* v = static_cast<const int32_t*>(data);
    if (message == HOOKMSG_MOVEPOINTER) {
        ++h->moves;
        h->x = v[0];
        h->y = v[1];
    } else if (message == HOOKMSG_SETPOINTER) {
        ++h->sets;
        h->type = v[0];
        std::memcpy(&h->image, v + 2, sizeof h->image);
    } else if (message == HOOKMSG_SHOWPOINTER) {
        ++h->shows;
        h->shown = v[0];
    }
    return 0;
}

TEST_F(Pointers, MovePointerCentresThePointerBox) {
    struct Case {
        const char* setup;  // run before the move
        const char* move;
        int32_t x, y;       // window pixels the backend is asked for
    } const cases[] = {
        // The system pointer's box (32 x 32) centred on 200 x 100.
        {"", "MovePointer(#CENTER, #CENTER)", 84, 34},
        {"", "MovePointer(10.9, 20)", 10, 20},
        // A 1 x 1 pointer's box at the right and bottom edges.
        {"CreatePointer(7, #BRUSH, 2)\nSetPointer(7)", "MovePointer(#RIGHT, #BOTTOM)", 199, 99},
        // Another display's picture is the reference once it is current.
        {"CreateDisplay(3, {Width = 100, Height = 50})\nOpenDisplay(3)", "MovePointer(#CENTER, 10)", 34, 10},
    };
    PointerHeard heard;
    // Sized up front so that the hooks never move: their addresses are handed to display_hook_add
    // and used again for removal.
    std::vector<DisplayHook> hooks(2);
    int hooked = 0;
    for (const Case& c : cases) {
        ASSERT_EQ(run(c.setup), 0) << c.setup;
        Display* d = display_current();
        // The first round hooks the display then current; a later round adds the second hook once
        // a display other than the list's head is current, as display 3 is in the last case. The
        // limit of 2 keeps the index inside the vector.
        if (hooked < 2 && (hooked == 0 || d != display_list_head())) {
            DisplayHook& h = hooks[size_t(hooked++)];
            h.callback = hear_pointer;
            h.user_data = &heard;
            h.wants_pointer = 1;
            display_hook_add(d, &h);
        }
        const int32_t before = heard.moves;
        ASSERT_EQ(run(c.move), 0) << c.move;
        // Both hooks count into the same record, so a rise of exactly one also shows that a move
        // is not reported by both displays.
        EXPECT_EQ(heard.moves, before + 1) << c.move;
        // Centring leaves half the free space on each side: (200 - 32) / 2 = 84 across and (100 -
        // 32) / 2 = 34 down. At the far edges the box ends on the last pixel, 200 - 1 = 199, and
        // 10.9 is truncated to 10.
        EXPECT_EQ(heard.x, c.x) << c.move;
        EXPECT_EQ(heard.y, c.y) << c.move;
    }
    // Which display got which hook is not recorded, so each hook is taken off every display. This
    // must happen before the vector goes out of scope.
    for (Display* d = display_list_head(); d; d = display_of(d->header.next))
        for (DisplayHook& h : hooks) display_hook_remove(d, &h);
}

TEST_F(Pointers, TheDisplayHearsSetShowAndHide) {
    PointerHeard heard;
    DisplayHook hook;
    hook.callback = hear_pointer;
    hook.user_data = &heard;
    hook.wants_pointer = 1;
    Display* d = display_current();
    display_hook_add(d, &hook);
    ASSERT_EQ(run("CreatePointer(1, #BRUSH, 1)\nSetPointer(1)"), 0);
    // Creating the pointer sends nothing; the one message comes from SetPointer.
    EXPECT_EQ(heard.sets, 1);
    EXPECT_EQ(heard.type, STDPTR_CUSTOM);
    EXPECT_EQ(heard.image, find(1)->image);
    ASSERT_EQ(run("HidePointer()"), 0);
    EXPECT_EQ(heard.shown, 0);
    EXPECT_EQ(d->pointer_hidden, 1);
    ASSERT_EQ(run("CreatePointer(2, #POINTER, #STDPTR_BUSY)\nSetPointer(2)"), 0);
    EXPECT_EQ(heard.sets, 2);
    EXPECT_EQ(heard.type, STDPTR_BUSY);
    EXPECT_EQ(heard.image, nullptr);
    EXPECT_EQ(d->pointer_hidden, 0);
    // Number 99 was never created, and the pointer is still shown: ShowPointer only turns
    // visibility on.
    ASSERT_EQ(run("HidePointer()\nShowPointer(99)"), 0);
    EXPECT_EQ(heard.shown, 1);
    EXPECT_EQ(d->pointer_hidden, 0);
    // The hook is a local variable and the display outlives this test body, so it is removed here
    // and not left to TearDown.
    display_hook_remove(d, &hook);
}

}  // namespace
