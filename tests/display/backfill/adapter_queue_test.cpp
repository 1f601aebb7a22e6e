// Display adapter registration and the host services plugins reach through the service
// table, hooks on real displays, and the posted-frame queue drawing into a real window
// (SDL's dummy driver) through the display pump, with video-like producer threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "base/error_codes.h"
#include "screen/backend.h"
#include "display/backfill.h"
#include "display/display.h"
#include "display/display_adapter.h"
#include "display/display_pump.h"
#include "display/frame_queue.h"
#include "graphics/bitmap.h"
#include "graphics/bitmap_prims.h"
#include "platform/os_display.h"
#include "plugins/plugin_adapter.h"
#include "plugins/plugin_api.h"
#include "plugins/plugin_info.h"
#include "runtime/errors.h"
#include "tests/display/lib/display_fixture.h"

namespace {

// ---- registration, through the plugins' service tables ----

struct Registration : ::testing::Test {
    // Registration is global and one test shuts it with display_adapters_allow(0), so the set-up
    // has to leave it open again with no adapter active.
    void SetUp() override {
        startup_engine_init();  // fills the service tables as the program does
        display_adapters_reset();
    }
    // The registered records are locals of the tests; the reset drops the global pointers to them
    // before another test can follow one.
    void TearDown() override { display_adapters_reset(); }
    static int display_register(PluginInfo* p, uint32_t flags, PluginTagItem* tags = nullptr) {
        return plugin_api_table()->gfx->display_register_adapter(p, flags, tags);
    }
    static int requester_register(PluginInfo* p, uint32_t flags) {
        return plugin_api_table()->requester->display_register_adapter2(p, flags, nullptr);
    }
    // The zeroed record carries nothing but its capabilities, so registration is decided by these
    // and the flags.
    static PluginInfo plugin(uint32_t caps) {
        PluginInfo p;
        std::memset(&p, 0, sizeof p);
        p.capabilities = caps;
        return p;
    }
};

TEST_F(Registration, AFixedAdapterCannotBeReplacedAndOnlyStartUpRegisters) {
    // The fields first and second are the codes expected from the two registrations; the second
    // one is made with flags 0 in each case.
    struct Case {
        const char* what;
        bool requester;
        uint32_t first_caps, first_flags, second_caps;
        int first, second;
    };
    const uint32_t D = PLUGINCAPS_DISPLAYADAPTER, R = PLUGINCAPS_REQUESTERADAPTER;
    const Case cases[] = {
        {"display: fixed first", false, D, ADAPTER_FIXED, D, 0, ERR_SETADAPTER},
        {"display: replaceable first", false, D, 0, D, 0, 0},
        {"display: not an adapter", false, R, 0, D, ERR_WRONGUSAGE, 0},
        {"requester: fixed first", true, R, ADAPTER_FIXED, R, 0, ERR_SETADAPTER},
        {"requester: replaceable first", true, R, 0x2, R, 0, 0},
        {"requester: not an adapter", true, D, 0, R, ERR_WRONGUSAGE, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The records of the previous round no longer exist, so the pointers to them have to go
        // before anything is registered again.
        display_adapters_reset();
        PluginInfo first = plugin(c.first_caps), second = plugin(c.second_caps);
        auto reg = [&](PluginInfo* p, uint32_t flags) {
            return c.requester ? requester_register(p, flags) : display_register(p, flags);
        };
        EXPECT_EQ(reg(&first, c.first_flags), c.first);
        EXPECT_EQ(reg(&second, 0), c.second);
        PluginInfo* active = c.requester ? g_active_requester_adapter : g_active_display_adapter;
        // The last successful registration is the active one. After a fixed first adapter the
        // second is refused and the first stays; after a wrong first one nothing stands in the way
        // of the second.
        EXPECT_EQ(active, c.second == 0 ? &second : (c.first == 0 ? &first : nullptr));
    }
    // Once the script runs, nothing registers any more.
    display_adapters_reset();
    display_adapters_allow(0);
    PluginInfo late = plugin(PLUGINCAPS_DISPLAYADAPTER | PLUGINCAPS_REQUESTERADAPTER);
    EXPECT_EQ(display_register(&late, 0), ERR_SETADAPTER);
    EXPECT_EQ(requester_register(&late, 0), ERR_SETADAPTER);
    EXPECT_EQ(g_active_display_adapter, nullptr);
}

TEST_F(Registration, TagsSetThePixelFormatOperationsAndFeatures) {
    PluginInfo a = plugin(PLUGINCAPS_DISPLAYADAPTER);
    EXPECT_EQ(display_register(&a, 0x20000), 0);
    EXPECT_EQ(a.display_pixel_format, 10u) << "the default pixel format";
    EXPECT_EQ(a.display_flags, 0x20000u);
    PluginInfo b = plugin(PLUGINCAPS_DISPLAYADAPTER);
    // Tag 1 sets the pixel format, 2 the operation mask and 3 the features; the entry with tag 0
    // ends the list.
    PluginTagItem tags[] = {{1, 0, 12}, {2, 0, 0x7}, {3, 0, 0x400}, {0, 0, 0}};
    // This succeeds because a was registered without ADAPTER_FIXED and may be replaced.
    EXPECT_EQ(display_register(&b, ADAPTER_FIXED, tags), 0);
    EXPECT_EQ(b.display_pixel_format, 12u);
    EXPECT_EQ(b.display_op_mask, 0x7u);
    EXPECT_EQ(b.display_features, 0x400u);
    EXPECT_EQ(g_active_display_adapter, &b);
}

// ---- hooks and host services on real displays ----

class Displays : public DisplayLibraries {
protected:
    // Reads back what is on the window and drops the top byte, so that only the colour is
    // compared.
    uint32_t pixel(int32_t x, int32_t y) {
        uint32_t p = 0;
        EXPECT_EQ(os_display_read_pixels(display->os, x, y, 1, 1, &p), 0);
        return p & 0xFFFFFF;
    }
    // The tests pass the bitmap to display_post_frame and do not free it afterwards, as the queue
    // owns the frames it has accepted.
    static Bitmap* frame(int32_t w, int32_t h, uint32_t colour) {
        Bitmap* b = bitmap_new(w, h, 0, nullptr);
        bitmap_fill_rect(b, 0, 0, w, h, colour);
        return b;
    }
};

// Keeps the messages a hook received, in order, and the last size it was told.
struct Heard {
    std::vector<int> messages;
    int32_t size[2] = {0, 0};
};
int heard_fn(DisplayHook*, int message, void* data, void* user) {
    auto* h = static_cast<Heard*>(user);
    h->messages.push_back(message);
    // The data is read only for this message, where it holds two 32-bit integers, width and
    // height.
    if (message == HOOKMSG_SIZE) std::memcpy(h->size, data, sizeof h->size);
    return 0;
}

TEST_F(Displays, HooksAnswerTheirTagsHearSizesAndKeepTheDisplay) {
    int32_t w = 0, h = 0, pw = 0, ph = 0;
    // Tags 1, 2, 6 and 7 carry addresses into which sizes are written while the hook is added; 3,
    // 4 and 9 switch on the three wishes checked below.
    PluginTagItem tags[] = {{1, 0, reinterpret_cast<intptr_t>(&w)}, {2, 0, reinterpret_cast<intptr_t>(&h)},
                            {6, 0, reinterpret_cast<intptr_t>(&pw)}, {7, 0, reinterpret_cast<intptr_t>(&ph)},
                            {3, 0, 1}, {4, 0, 1}, {9, 0, 1}, {0, 0, 0}};
    Heard heard;
    DisplayHook* hook = display_hook_add(display->id(), heard_fn, &heard, tags, 0);
    ASSERT_NE(hook, nullptr);
    EXPECT_EQ(display->hooks, hook);
    EXPECT_EQ(display_of_hook(hook), display);
    EXPECT_EQ(w, 200);
    EXPECT_EQ(h, 100);
    EXPECT_EQ(pw, 200);
    EXPECT_EQ(ph, 100);
    EXPECT_TRUE(hook->wants_vwait && hook->wants_refresh_batching && hook->wants_pointer);
    EXPECT_FALSE(hook->wants_unscaled);

    // This only sends the message. The display keeps its size, which is why the questions further
    // down still get 200 and 100 as answers.
    display_hooks_notify_size(display, 300, 40);
    ASSERT_EQ(heard.messages, std::vector<int>{HOOKMSG_SIZE});
    EXPECT_EQ(heard.size[0], 300);
    EXPECT_EQ(heard.size[1], 40);

    // The adapter's questions: width and height answered, an unknown tag not counted.
    int32_t aw = 0, ah = 0, other = 7;
    PluginTagItem ask[] = {{1, 0, reinterpret_cast<intptr_t>(&aw)}, {2, 0, reinterpret_cast<intptr_t>(&ah)},
                           {99, 0, reinterpret_cast<intptr_t>(&other)}, {0, 0, 0}};
    // The result counts the tags that were answered: two of the three here, and the variable of
    // the unknown tag keeps its 7.
    EXPECT_EQ(plugin_api_table()->gfx->display_adapter_attrs(display->os, ask), 2);
    EXPECT_EQ(aw, 200);
    EXPECT_EQ(ah, 100);
    EXPECT_EQ(other, 7);
    // Tag 10 says that the handle is a hook and not a window. It does not count as an answered
    // tag, so the result is 1.
    PluginTagItem by_hook[] = {{10, 0, 1}, {1, 0, reinterpret_cast<intptr_t>(&aw)}, {0, 0, 0}};
    EXPECT_EQ(display_adapter_attrs(hook, by_hook), 1);
    // Its address belongs to no window and no hook, so the calls must recognise a handle by
    // looking it up and not by reading through it.
    static int unknown;
    EXPECT_EQ(display_adapter_attrs(&unknown, ask), -1);
    EXPECT_EQ(display_refresh_by_window(&unknown), ERR_FINDDISPLAY);
    EXPECT_EQ(display_refresh_by_window(display->os), 0);

    // A display with a hook is not freed; removing it (twice: unknown the second time)
    // lets it go.
    EXPECT_EQ(run("CreateDisplay(3)\nSelectDisplay(3)\nFreeDisplay(2)\n"), ERR_SATFREEDISP);
    plugin_api_table()->gfx->display_hook_remove(hook);
    display_hook_remove(reinterpret_cast<DisplayHook*>(&unknown));
    EXPECT_EQ(display->hooks, nullptr);
    // From here on the display pointer of the fixture must not be used, because the object behind
    // it is gone.
    EXPECT_EQ(run("FreeDisplay(2)\n"), 0);
}

TEST_F(Displays, HooksAreRefusedWhereTheyCannotSeeTheDrawing) {
    EXPECT_EQ(display_hook_add(ObjectId{9, nullptr}, heard_fn, nullptr, nullptr, 0), nullptr);
    ASSERT_EQ(run("CreateBGPic(7, 16, 16, $FF00FF)\nCreateDisplay(3, {BGPic = 7})\n"), 0);
    BGPic* p = picture(7);
    // The mask is put in by hand to make a picture that hooks are refused on.
    p->base.mask = plane_new(16, 16, 1, nullptr, 0);
    EXPECT_EQ(display_hook_add(ObjectId{3, nullptr}, heard_fn, nullptr, nullptr, 0), nullptr)
        << "a picture with a mask";
    bitmap_free(p->base.mask);
    // Cleared after freeing, so the picture holds no pointer to the freed mask. The same display
    // then accepts the hook, which shows that the mask was the reason for the refusal.
    p->base.mask = nullptr;
    DisplayHook* hook = display_hook_add(ObjectId{3, nullptr}, heard_fn, nullptr, nullptr, 0);
    EXPECT_NE(hook, nullptr);
    display_hook_remove(hook);
}

TEST_F(Displays, AnAdapterResizeChangesTheDisplayAndAnUnknownHookIsReported) {
    static int unknown;
    EXPECT_EQ(display_adapter_resized(reinterpret_cast<DisplayHook*>(&unknown), 10, 10, nullptr), ERR_FINDDISPLAY);
    Heard heard;
    // Added without tags, which is allowed: the hook simply asks for nothing.
    DisplayHook* hook = display_hook_add(display->id(), heard_fn, &heard, nullptr, 0);
    ASSERT_NE(hook, nullptr);
    EXPECT_EQ(display_adapter_resized(hook, 320, 160, nullptr), 0);
    EXPECT_EQ(display->width, 320);
    EXPECT_EQ(display->height, 160);
    for (int m : heard.messages) EXPECT_NE(m, HOOKMSG_SIZE) << "the hooks are not told of their own adapter's resize";
    display_hook_remove(hook);
}

// ---- posted frames ----

const char kVideoA[] = "video a", kVideoB[] = "video b";

TEST_F(Displays, OnlyTheNewestFrameOfASourceIsDrawn) {
    // A source is known by the address passed here. The second post from the same address replaces
    // the waiting frame, so the queue length stays at 1.
    ASSERT_EQ(display_post_frame(kVideoA, nullptr, frame(20, 20, 0xFF0000), display, 10, 10, 20, 20, nullptr), 0);
    ASSERT_EQ(display_post_frame(kVideoA, nullptr, frame(20, 20, 0x0000FF), display, 10, 10, 20, 20, nullptr), 0);
    EXPECT_EQ(display_frame_queue_length(display), 1) << "the first frame went, with its bitmap";
    display_pump_pass(vm);
    EXPECT_EQ(display_frame_queue_length(display), 0);
    EXPECT_EQ(pixel(15, 15), 0x0000FFu);
    EXPECT_EQ(pixel(5, 5), 0x00FF00u) << "outside the frame the picture stays";
}

TEST_F(Displays, FramesOfTwoSourcesDrawInPostingOrder) {
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, uint32_t>> posts;
        uint32_t overlap;
    };
    const Case cases[] = {
        {"a then b", {{kVideoA, 0xFF0000}, {kVideoB, 0x0000FF}}, 0x0000FF},
        {"b then a", {{kVideoB, 0x0000FF}, {kVideoA, 0xFF0000}}, 0xFF0000},
        {"a, b, then a again: the new a comes after b", {{kVideoA, 0xFF0000}, {kVideoB, 0x0000FF}, {kVideoA, 0xFFFF00}},
         0xFFFF00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& [source, colour] : c.posts) {
            // Compares addresses, not text, in keeping with how the queue tells sources apart.
            const int32_t at = source == kVideoA ? 0 : 20;  // the frames overlap in 20..39
            ASSERT_EQ(display_post_frame(source, nullptr, frame(40, 40, colour), display, at, at, 40, 40, nullptr), 0);
        }
        EXPECT_EQ(display_drain_all_frame_queues(vm), 0);
        // The pixel lies in both frames and shows the one drawn last. In the third case yellow
        // replaces the waiting red but moves behind blue, so the order is blue, yellow and the
        // pixel is yellow.
        EXPECT_EQ(pixel(30, 30), c.overlap);
    }
}

TEST_F(Displays, FramesAreClippedToTheWindowAndRefusedWithoutADisplay) {
    // The window is 200 by 100, so of this frame only the 15 by 15 pixels from 185, 85 to 199, 99
    // are visible.
    ASSERT_EQ(display_post_frame(kVideoA, nullptr, frame(30, 30, 0xFF00FF), display, 185, 85, 30, 30, nullptr), 0);
    // Starting at -20, the 30 pixels end at 9, so 0, 0 is covered and 10, 10 still shows the
    // picture.
    ASSERT_EQ(display_post_frame(kVideoB, nullptr, frame(30, 30, 0x00FFFF), display, -20, -20, 30, 30, nullptr), 0);
    EXPECT_EQ(display_drain_frame_queue(vm, display), 0);
    EXPECT_EQ(pixel(199, 99), 0xFF00FFu);
    EXPECT_EQ(pixel(184, 84), 0x00FF00u);
    EXPECT_EQ(pixel(0, 0), 0x00FFFFu);
    EXPECT_EQ(pixel(10, 10), 0x00FF00u);
    // Without a display or without a bitmap there is nothing to queue, and the caller gets
    // ERR_WRONGUSAGE.
    EXPECT_EQ(display_post_frame(kVideoA, nullptr, frame(4, 4, 0), nullptr, 0, 0, 4, 4, nullptr), ERR_WRONGUSAGE);
    EXPECT_EQ(display_post_frame(kVideoA, nullptr, nullptr, display, 0, 0, 4, 4, nullptr), ERR_WRONGUSAGE);
}

// A frame aimed at a layer goes into that layer, never onto the window: one for a layer
// that is no video layer of the display's picture (gone, or never one) is dropped, the
// frames after it are drawn in their turn, and the queue lets every frame go.
TEST_F(Displays, AFrameForAGoneVideoLayerIsDropped) {
    int layer = 0;
    // The address of a plain local is not null but matches no layer of the picture, as with a
    // layer that has gone.
    void* slot = &layer;
    const uint32_t before = pixel(5, 5);
    ASSERT_EQ(display_post_frame(kVideoA, nullptr, frame(20, 20, 0xFF0000), display, 0, 0, 20, 20, &slot), 0);
    // Covers 10 to 19 in both directions, inside the area of the dropped frame, so 15, 15 must
    // turn blue while 5, 5 would be red if the first frame had reached the window.
    ASSERT_EQ(display_post_frame(kVideoB, nullptr, frame(10, 10, 0x0000FF), display, 10, 10, 10, 10, nullptr), 0);
    EXPECT_EQ(display_drain_frame_queue(vm, display), 0);
    EXPECT_EQ(pixel(5, 5), before) << "the layer's frame is not drawn on the window";
    EXPECT_EQ(pixel(15, 15), 0x0000FFu);
    EXPECT_EQ(display_frame_queue_length(display), 0);
}

TEST_F(Displays, FreeingADisplayFreesItsQueuedFrames) {
    ASSERT_EQ(run("CreateDisplay(3, {Width = 20, Height = 20})\n"), 0);
    Display* three = nullptr;
    ASSERT_EQ(display_find(ObjectId{3, nullptr}, &three), 0);
    ASSERT_EQ(display_post_frame(kVideoA, nullptr, frame(8, 8, 0xFF0000), three, 0, 0, 8, 8, nullptr), 0);
    EXPECT_EQ(run("FreeDisplay(3)\n"), 0);  // the leak checker sees the bitmap go
}

// Producer threads post as video players do while the script thread drains; every
// source's last frame is the one left on screen.
TEST_F(Displays, ProducersAndTheDrainingPumpShareTheQueue) {
    constexpr int kThreads = 4, kFrames = 400;
    // Each element serves twice: its value is the final colour of a thread, and its address is the
    // source that the thread posts under.
    const uint32_t last[kThreads] = {0xFF0000, 0x0000FF, 0xFFFF00, 0xFF00FF};
    std::atomic<int> running{kThreads};
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t)
        producers.emplace_back([&, t] {
            for (int i = 0; i < kFrames; ++i) {
                // The frames before the last are greys of at most 199 in each channel, so none of
                // them can be mistaken for a final colour, whose channels are 0 or 255.
                const uint32_t colour = i == kFrames - 1 ? last[t] : 0x010101u * uint32_t(i % 200);
                EXPECT_EQ(display_post_frame(&last[t], nullptr, frame(10, 10, colour), display, t * 20, 0, 10, 10,
                                             nullptr),
                          0);
            }
            // Counted down only after the thread's last post, so the loop below keeps drawing as
            // long as frames may still arrive.
            --running;
        });
    while (running > 0) display_drain_all_frame_queues(vm);
    for (std::thread& p : producers) p.join();
    // A frame posted after the loop's last pass may still be waiting; with the producers joined,
    // one more pass empties the queue for good.
    display_drain_all_frame_queues(vm);
    EXPECT_EQ(display_frame_queue_length(display), 0);
    // The frames are 10 wide and 20 apart, so the sources do not cover each other and each spot
    // shows its own last colour.
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(pixel(t * 20 + 5, 5), last[t]) << "source " << t;
}

// ---- the desktop ----

TEST_F(Displays, AWindowGrabHandsBackItsPixels) {
    Bitmap* grabbed = nullptr;
    // The area ends exactly at the right and bottom edges of the window, 190 + 10 and 90 + 10,
    // which is the furthest a grab may reach.
    ASSERT_EQ(display_grab_bitmap(display, 190, 90, 10, 10, 0, nullptr, &grabbed), 0);
    ASSERT_NE(grabbed, nullptr);
    EXPECT_EQ(bitmap_read_pixel(grabbed, 9, 9, 0) & 0xFFFFFF, 0x00FF00u);
    // The grabbed bitmap belongs to the caller.
    bitmap_free(grabbed);
    // 195 + 10 goes past the width of 200. Unlike a posted frame, a grab is refused and not
    // clipped.
    EXPECT_EQ(display_grab_bitmap(display, 195, 0, 10, 10, 0, nullptr, &grabbed), ERR_GRABSCREEN)
        << "an area leaving the window";
}

TEST(DesktopGrab, WithoutAnXServerTheGrabReportsItsError) {
    const char* saved = std::getenv("DISPLAY");
    // Copied before the variable is removed, since the pointer from getenv need not stay valid
    // after unsetenv.
    std::string keep = saved ? saved : "";
    unsetenv("DISPLAY");
    uint32_t px[4];
    EXPECT_EQ(os_desktop_grab(0, 0, 2, 2, px), ERR_GRABSCREEN);
    // An empty area gives the same error code as the missing server.
    EXPECT_EQ(os_desktop_grab(0, 0, 0, 2, px), ERR_GRABSCREEN);
    // Puts the variable back for the tests that follow, and leaves it unset if it was unset
    // before.
    if (saved) setenv("DISPLAY", keep.c_str(), 1);
}

}  // namespace
