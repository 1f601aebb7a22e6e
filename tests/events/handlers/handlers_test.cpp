// Plugin input against display records directly: the input state every input type
// stores with its raw event, the refusals, and the adapters' input posted from another
// thread while the script thread reads the state (every store and read holds the
// raw-event lock, so a reader never sees half of one event).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "base/error_codes.h"
#include "core/memory.h"
#include "core/port_backlog.h"
#include "display/display.h"
#include "core/event_queue.h"
#include "events/event_handlers.h"
#include "events/event_ports.h"
#include "plugins/plugin_info.h"
#include "events/raw_events.h"

namespace {

// A raw event reduced to what the tests compare. The meaning of a, b and c depends on the type: x,
// y and pressed for a button, but pressed, qualifiers and code for a key.
struct Posted {
    uint32_t type, a, b, c;
};

// Copies the list while holding the lock, so callers can compare the result after the nodes have
// changed or been flushed.
std::vector<Posted> listed() {
    std::vector<Posted> out;
    raw_events_lock();
    for (const RawEvent* n = raw_events_head(); n; n = n->next) out.push_back({n->type, n->a, n->b, n->c});
    raw_events_unlock();
    return out;
}

int g_window;  // stands for the display's platform window
// Only the address matters: input names its window by this pointer, and the display whose os field
// equals it receives the input.
OsDisplay* const kWindow = reinterpret_cast<OsDisplay*>(&g_window);

class PluginInput : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(raw_events_init(), 0);
        ASSERT_EQ(display_list_init(nullptr), 0);
        d = display_new_record();
        ASSERT_NE(d, nullptr);
        d->os = kWindow;
        display_link(d, 1, false);
    }
    void TearDown() override {
        // Raw events refer to their display, so they are flushed before the display records are
        // freed.
        flush_raw_events(nullptr, -1, true);
        d->os = nullptr;  // no real window to close
        displays_free_all();
    }
    // Posts for the fixture's window; values left out are 0. The block lives on the stack, so it
    // is gone once the call returns.
    int post(int32_t type, int32_t v0 = 0, int32_t v1 = 0, int32_t v2 = 0, int32_t v3 = 0) {
        InputEventBlock b{kWindow, {v0, v1, v2, v3}, nullptr};
        return post_input_event(nullptr, type, &b);
    }
    Display* d = nullptr;
};

TEST_F(PluginInput, EachTypeStoresItsStateAndPostsItsRawEvent) {
    struct Case {
        const char* what;
        int32_t type, v0, v1, v2, v3;
        Posted raw;                         // type 0: no raw event
        // A plain function pointer is enough because none of the lambdas below captures anything.
        bool (*state)(const DisplayInput&);  // the state the input leaves
    };
    // The display isn't reset between cases, so its input state carries over from one to the next.
    // For the mouse, v2 picks the button (1 left, 2 right, 3 middle, 0 motion only) and v3 tells
    // pressed from released. The key value 0x101 counts as 1 because only its low byte is used. A
    // wheel value above 0 means up, so 0 falls to down.
    const Case cases[] = {
        {"left press", INPUT_MOUSE, 10, 20, 1, 1, {RAWEV_LEFT_BUTTON, 10, 20, 1},
         [](const DisplayInput& in) { return in.left_button == 1 && in.pointer_x == 10 && in.pointer_y == 20; }},
        {"right press", INPUT_MOUSE, 1, 2, 2, 1, {RAWEV_RIGHT_BUTTON, 1, 2, 1},
         [](const DisplayInput& in) { return in.right_button == 1; }},
        {"middle release", INPUT_MOUSE, 3, 4, 3, 0, {RAWEV_MIDDLE_BUTTON, 3, 4, 0},
         [](const DisplayInput& in) { return in.middle_button == 0; }},
        {"motion", INPUT_MOUSE, 7, 8, 0, 0, {0, 0, 0, 0},
         [](const DisplayInput& in) { return in.pointer_moved == 1 && in.pointer_x == 7 && in.pointer_y == 8; }},
        {"key down, pressed byte only", INPUT_KEY, 65, 0x101, int32_t(QUAL_VALID | QUAL_LSHIFT), 0,
         {RAWEV_KEY, 1, QUAL_VALID | QUAL_LSHIFT, 65},
         [](const DisplayInput& in) { return in.keys[65] == 1 && in.qualifiers == (QUAL_VALID | QUAL_LSHIFT); }},
        {"key code past the state array", INPUT_KEY, 400, 1, 0, 0, {RAWEV_KEY, 1, 0, 400},
         [](const DisplayInput&) { return true; }},
        {"raw key", INPUT_RAW_KEY, 272, 1, 0, 0, {RAWEV_RAW_KEY, 1, 0, 272},
         [](const DisplayInput& in) { return in.raw_keys[272] == 1 && in.keys[272] == 0; }},
        {"activated", INPUT_ACTIVE, 1, 0, 0, 0, {RAWEV_ACTIVE, 0, 0, 0},
         [](const DisplayInput& in) { return in.active == 1; }},
        {"close request", INPUT_CLOSE, 0, 0, 0, 0, {RAWEV_CLOSE, 0, 0, 0}, [](const DisplayInput&) { return true; }},
        {"character", INPUT_CHAR, 0xE9, 0, 0, 0, {RAWEV_CHAR, 0, 0, 0xE9}, [](const DisplayInput&) { return true; }},
        {"wheel up", INPUT_WHEEL, 0, 2, 0, 0, {RAWEV_WHEEL_UP, 0, 0, 0}, [](const DisplayInput&) { return true; }},
        {"wheel zero is down", INPUT_WHEEL, 0, 0, 0, 0, {RAWEV_WHEEL_DOWN, 0, 0, 0},
         [](const DisplayInput&) { return true; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Drops the raw event of the case before, so exactly one can be expected below.
        flush_raw_events(nullptr, -1, true);
        ASSERT_EQ(post(c.type, c.v0, c.v1, c.v2, c.v3), 0);
        const std::vector<Posted> got = listed();
        if (c.raw.type == 0) {
            EXPECT_TRUE(got.empty());
        } else {
            // Stops the test here if the list is empty, before got[0] would read past its end.
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0].type, c.raw.type);
            EXPECT_EQ(got[0].a, c.raw.a);
            EXPECT_EQ(got[0].b, c.raw.b);
            EXPECT_EQ(got[0].c, c.raw.c);
        }
        EXPECT_TRUE(c.state(display_input_read(d)));
    }
}

TEST_F(PluginInput, MovesSizesAndModeSwitch) {
    ASSERT_EQ(post(INPUT_MOVE, 30, 40), 0);
    ASSERT_EQ(post(INPUT_SIZE, 320, 200), 0);
    EXPECT_EQ(d->x, 30);
    EXPECT_EQ(d->width, 320);
    EXPECT_EQ(d->height, 200);
    // A size needs a width: 0 by 200 is refused as wrong usage.
    EXPECT_EQ(post(INPUT_SIZE, 0, 200), ERR_WRONGUSAGE);
    // Alt+RETURN: the release switches modes, the press does not; a display that forbids
    // switching never does.
    flush_raw_events(nullptr, -1, true);
    const int32_t alt = int32_t(QUAL_VALID | QUAL_LALT);
    post(INPUT_KEY, 274, 1, alt);
    post(INPUT_KEY, 274, 0, alt);
    d->flags |= DFLAG_NOMODESWITCH;
    post(INPUT_KEY, 274, 0, alt);
    std::vector<uint32_t> types;
    for (const Posted& p : listed()) types.push_back(p.type);
    // Three key inputs give four events: the press gives a key event, the release a key event
    // followed by the mode switch, and the last release, with switching forbidden, a key event
    // only.
    EXPECT_EQ(types, (std::vector<uint32_t>{RAWEV_KEY, RAWEV_KEY, RAWEV_MODE_SWITCH, RAWEV_KEY}));
}

TEST_F(PluginInput, RefusalsAndCalls) {
    int other = 0;
    InputEventBlock unknown{&other, {1, 1, 1, 1}, nullptr};
    EXPECT_EQ(post_input_event(nullptr, INPUT_MOUSE, &unknown), ERR_FINDDISPLAY);
    // A drop for an unknown display still frees the names that were handed over.
    InputEventBlock drop{&other, {0, 0, 0, 0}, sys_alloc(8, 1)};
    EXPECT_EQ(post_input_event(nullptr, INPUT_DROP, &drop), ERR_FINDDISPLAY);
    EXPECT_EQ(post_input_event(nullptr, INPUT_MOUSE, nullptr), ERR_WRONGUSAGE);
    // These two types are accepted with 0 but leave no raw event, as the empty list further down
    // confirms.
    EXPECT_EQ(post(2), 0);
    EXPECT_EQ(post(20), 0);
    // An unregistered plugin type posts nothing.
    EXPECT_EQ(post_input_event(nullptr, 90, nullptr), 0);
    EXPECT_TRUE(listed().empty());
    // A call is copied into a block of its own and posted without a display.
    RawCallBlock call{[](VMState*, void*) { return 0; }, &other};
    ASSERT_EQ(post_input_event(nullptr, INPUT_CALL, &call), 0);
    raw_events_lock();
    const RawEvent* n = raw_events_head();
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->type, RAWEV_CALL);
    EXPECT_EQ(n->display, nullptr);
    // The local block ends with this function, so the event needs a copy: a different address with
    // the same user pointer inside.
    EXPECT_NE(n->data, &call);
    EXPECT_EQ(static_cast<RawCallBlock*>(n->data)->user, &other);
    raw_events_unlock();
}

TEST_F(PluginInput, PortMessagesBecomePortNotices) {
    // The fixture sets up raw events only, and port messages travel through the event queue, so
    // this test opens it here and frees it at the end.
    ASSERT_EQ(evq_init(), 0);
    const char text[] = "play \"a b\"";
    // The length leaves out the terminator: 11 bytes in the array, 10 in the message. The window
    // is null because a port message belongs to no display.
    InputEventBlock b{nullptr, {int32_t(sizeof text - 1), 0, 0, 0}, const_cast<char*>(text)};
    ASSERT_EQ(post_input_event(nullptr, INPUT_PORT_MESSAGE, &b), 0);
    int kind = 0, first = 0, second = 0;
    ObjectId id{};
    ASSERT_EQ(evq_pop(&kind, &id, &first, &second), 1);
    EXPECT_EQ(kind, EVK_PORT_MESSAGE);
    const char* block = static_cast<const char*>(id.pointer);
    EXPECT_STREQ(block, "x");
    // The block holds two strings in a row. "x" and its terminator take bytes 0 and 1, so the
    // message text starts at byte 2.
    EXPECT_STREQ(block + 2, text);
    // The popped message still counts against the backlog until it is released, and that has to
    // happen while its block still exists.
    port_backlog_release(id.pointer);
    sys_free(id.pointer);
    EXPECT_EQ(evq_pop(&kind, &id, &first, &second), 0);
    // A full backlog refuses the plugin's message with the send error and queues nothing.
    port_backlog_reset();
    for (int i = 0; i < PORT_BACKLOG_MAX_MESSAGES; ++i) ASSERT_EQ(post_input_event(nullptr, INPUT_PORT_MESSAGE, &b), 0);
    EXPECT_EQ(post_input_event(nullptr, INPUT_PORT_MESSAGE, &b), ERR_SENDMESSAGE);
    int queued = 0;
    for (; evq_pop(&kind, &id, &first, &second); ++queued) {
        port_backlog_release(id.pointer);
        sys_free(id.pointer);
    }
    // Exactly the accepted messages came out, so the refused one left no notice behind.
    EXPECT_EQ(queued, PORT_BACKLOG_MAX_MESSAGES);
    EXPECT_EQ(post_input_event(nullptr, INPUT_PORT_MESSAGE, &b), 0);  // drained: room again
    evq_free();
}

TEST(IpcAdapter, OnlyAnIpcPluginAndNotPastAFixedOne) {
    PluginInfo plain{}, first{}, second{};
    first.capabilities = second.capabilities = PLUGINCAPS_IPCADAPTER;
    EXPECT_EQ(set_ipc_adapter(&plain, 0), ERR_WRONGUSAGE);
    EXPECT_EQ(set_ipc_adapter(&first, 0), 0);
    // The first adapter was set without the fixed flag, so a second may replace it; from here on
    // the fixed one blocks any change.
    EXPECT_EQ(set_ipc_adapter(&second, IPC_ADAPTER_FIXED), 0);
    EXPECT_EQ(second.ipc_flags, IPC_ADAPTER_FIXED);
    EXPECT_EQ(set_ipc_adapter(&first, 0), ERR_SETADAPTER);
    event_ports_allow_adapters(0);
    event_ports_shutdown(nullptr);
    // The shutdown has already let go of the fixed adapter, so this refusal comes from the switch
    // alone: turning it back on is enough for the next call to succeed.
    EXPECT_EQ(set_ipc_adapter(&first, 0), ERR_SETADAPTER);
    event_ports_allow_adapters(1);
    EXPECT_EQ(set_ipc_adapter(&first, 0), 0);
    event_ports_shutdown(nullptr);
}

TEST_F(PluginInput, AdapterInputFromAnotherThreadIsNeverSeenHalfDone) {
    // The adapter thread moves the pointer to (i, i) and holds key 65 down with
    // qualifiers i; the script thread must always see x == y and key and qualifiers of
    // one event together.
    std::atomic<bool> done{false};
    std::thread adapter([&] {
        for (int32_t i = 1; i <= 20000; ++i) {
            // Both coordinates carry the same number, so a read that mixes two moves shows up as x
            // differing from y.
            const int32_t move[3] = {i, i, 0};
            display_post_event(nullptr, 0, move);
            // The lowest bit of i goes into both the key state and the qualifiers: for i = 3 the
            // key is down and the bit set, for i = 4 both are 0. A reader can then check one
            // against the other.
            const int32_t key[3] = {65, i & 1, int32_t(QUAL_VALID) | (i & 1)};
            display_post_event(nullptr, 5, key);
            // Empties the list every 1024 rounds so that it doesn't grow to 40000 events. The
            // input state the reader checks is kept apart from the list.
            if ((i & 1023) == 0) flush_raw_events(nullptr, -1, true);
        }
        done = true;
    });
    int torn = 0, reads = 0;
    while (!done) {
        const DisplayInput in = display_input_read(d);
        ++reads;
        // Pointer and key are judged separately because they come from two posts, and a read may
        // rightly fall between the move and the key of one round.
        if (in.pointer_x != in.pointer_y) ++torn;
        // Each key posted here carries QUAL_VALID, so qualifiers of 0 can't come from one of them
        // and such a read isn't judged.
        if (in.keys[65] != (in.qualifiers & 1) && in.qualifiers) ++torn;
    }
    // The thread uses this function's locals by reference, so it has to end before they do. After
    // the join the last round's values are final, and both pointer fields must show 20000.
    adapter.join();
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
    const DisplayInput last = display_input_read(d);
    EXPECT_EQ(last.pointer_x, 20000);
    EXPECT_EQ(d->adapter_pointer_x, 20000);
}

}  // namespace
