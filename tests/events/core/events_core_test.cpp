// The raw-event list and the raw-event share of collection: posting order (also from
// several threads), resize coalescing, the age rule under a test clock, flushing and
// fetching, closed displays, and raw events turned into display and key records.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/error_codes.h"
#include "core/memory.h"
#include "display/display.h"
#include "events/event_records.h"
#include "events/raw_events.h"

namespace {

// Time stands still unless a test assigns this variable. Both clock functions read it, so the two
// always agree.
TimeValue g_now{1000, 0};
void fake_time(TimeValue* out) { *out = g_now; }
double fake_seconds(int) { return g_now.seconds + g_now.microseconds / 1e6; }
const RawEventClock kFakeClock{fake_time, fake_seconds};

struct DisplayDeleter {
    void operator()(Display* d) const { delete d; }
};
using DisplayPtr = std::unique_ptr<Display, DisplayDeleter>;

DisplayPtr make_display() { return DisplayPtr(display_new_record()); }

// The lock is held for the whole walk because other threads may post; the values are copied out so
// that checks can run after it is released.
std::vector<uint32_t> listed_types() {
    std::vector<uint32_t> out;
    raw_events_lock();
    for (const RawEvent* n = raw_events_head(); n; n = n->next) out.push_back(n->type);
    raw_events_unlock();
    return out;
}

// Tests post a serial number in the first argument, so this list shows which events are left and
// in what order.
std::vector<uint32_t> listed_a() {
    std::vector<uint32_t> out;
    raw_events_lock();
    for (const RawEvent* n = raw_events_head(); n; n = n->next) out.push_back(n->a);
    raw_events_unlock();
    return out;
}

// A copy of the record fields the tests compare. The strings are owned, so a snapshot stays
// readable after its record is purged or freed.
struct Seen {
    int32_t kind;
    std::string name;
    std::string key;
    Display* display;
    int32_t function;
};

std::vector<Seen> pending() {
    std::vector<Seen> out;
    for (EventRecord* r = pending_head(); r; r = r->next) out.push_back({r->kind, r->name, r->key, r->display, r->function});
    return out;
}

// Data attached to an event is released along with it, so it has to come from sys_alloc; a string
// literal could not be passed directly.
void* owned_text(const char* s) {
    auto* p = static_cast<char*>(sys_alloc(std::strlen(s) + 1, 0));
    std::strcpy(p, s);
    return p;
}

class RawEvents : public ::testing::Test {
protected:
    // The clock and time limit are process-wide settings, so they are put in a known state before
    // the list is started and each test begins at second 1000.
    void SetUp() override {
        g_now = TimeValue{1000, 0};
        raw_events_set_clock(&kFakeClock);
        raw_events_set_timeout(RAW_EVENT_TIMEOUT_DEFAULT);
        ASSERT_EQ(raw_events_init(), 0);
    }
    // Drops raw events first, then the records already made from them, and only then goes back to
    // the default clock, so nothing leaks into the next test.
    void TearDown() override {
        flush_raw_events(nullptr, -1, true);
        pending_free_all(nullptr);
        raw_events_set_clock(nullptr);
        raw_events_set_timeout(RAW_EVENT_TIMEOUT_DEFAULT);
    }
};

TEST_F(RawEvents, KeepsPostingOrderForALargeBurst) {
    constexpr uint32_t kCount = 10000;
    for (uint32_t i = 0; i < kCount; ++i) ASSERT_EQ(post_raw_event(nullptr, RAWEV_CLIPBOARD, i, 0, 0, nullptr), 1);
    const std::vector<uint32_t> a = listed_a();
    ASSERT_EQ(a.size(), kCount);
    for (uint32_t i = 0; i < kCount; ++i) ASSERT_EQ(a[i], i);
    // Appending after a partial flush still goes to the end.
    flush_raw_events(nullptr, kCount - 2, true);
    ASSERT_EQ(post_raw_event(nullptr, RAWEV_CLIPBOARD, 77, 0, 0, nullptr), 1);
    // The count names the index of the last node to go: flushing up to 9998 leaves only event
    // 9999, and 77 must land behind it.
    EXPECT_EQ(listed_a(), (std::vector<uint32_t>{kCount - 1, 77}));
    flush_raw_events(nullptr, -1, true);
    // The list is empty again here, so this event has to become both head and tail; a tail still
    // pointing at a freed node would lose it.
    ASSERT_EQ(post_raw_event(nullptr, RAWEV_CLIPBOARD, 5, 0, 0, nullptr), 1);
    EXPECT_EQ(listed_a(), (std::vector<uint32_t>{5}));
}

// Each event carries its thread in the first argument and a serial number in the second. Threads
// may interleave in any way, so only the order within one thread is checked.
TEST_F(RawEvents, WorkerThreadsPostWithoutLosingOrKeepingOrderPerThread) {
    constexpr uint32_t kThreads = 4, kEach = 2500;
    std::vector<std::thread> workers;
    for (uint32_t t = 0; t < kThreads; ++t)
        workers.emplace_back([t] {
            for (uint32_t i = 0; i < kEach; ++i) post_raw_event(nullptr, RAWEV_HOTKEY, t, i, 0, owned_text("x"));
        });
    // All workers must be done before the walk, or the total could fall short of 10000.
    for (std::thread& w : workers) w.join();
    // Holds the serial number expected next from each thread: after events 0 and 1 of thread 2,
    // next[2] is 2, so a lost, repeated or swapped event shows up at once.
    std::vector<uint32_t> next(kThreads, 0);
    raw_events_lock();
    size_t total = 0;
    for (const RawEvent* n = raw_events_head(); n; n = n->next, ++total) {
        // Checked first because the value is used as an index into next.
        ASSERT_LT(n->a, kThreads);
        ASSERT_EQ(n->b, next[n->a]) << "thread " << n->a << " out of order";
        ++next[n->a];
    }
    raw_events_unlock();
    EXPECT_EQ(total, kThreads * kEach);
}

TEST_F(RawEvents, OnlyTheNewestResizeOfADisplayStaysLive) {
    DisplayPtr one = make_display(), two = make_display();
    // Collection makes records only for filled slots, so both displays need a handler here for
    // their resizes to show up.
    one->handlers[DSLOT_SIZEWINDOW] = 11;
    two->handlers[DSLOT_SIZEWINDOW] = 22;
    post_raw_event(one.get(), RAWEV_RESIZED, 1, 0, 0, nullptr);
    post_raw_event(two.get(), RAWEV_RESIZED, 2, 0, 0, nullptr);
    post_raw_event(one.get(), RAWEV_RESIZED, 3, 0, 0, nullptr);
    post_raw_event(one.get(), RAWEV_RESIZED, 4, 0, 0, nullptr);
    // The older resizes of the first display are voided in place.
    EXPECT_EQ(listed_types(), (std::vector<uint32_t>{RAWEV_VOID, RAWEV_RESIZED, RAWEV_VOID, RAWEV_RESIZED}));
    ASSERT_EQ(collect_raw_events(nullptr), 0);
    const std::vector<Seen> got = pending();
    // Four nodes give two records, as voided nodes produce none. The second display comes first
    // because its only resize was posted second, while the surviving one of the first display was
    // posted last.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].display, two.get());
    EXPECT_EQ(got[1].display, one.get());
    for (const Seen& s : got) {
        EXPECT_EQ(s.kind, EVK_SIZE);
        EXPECT_EQ(s.name, "SizeWindow");
    }
    EXPECT_TRUE(listed_types().empty());
}

TEST_F(RawEvents, SelfScalingDisplayReportsNoResizeUnlessAFactorIsSet) {
    struct Case {
        int32_t auto_scale, layer_scale, factor_on, posted;
    };
    // Either scaling flag alone makes the post return 0; with scale_factor_on also set, the resize
    // is accepted again.
    const Case cases[] = {{0, 0, 0, 1}, {1, 0, 0, 0}, {0, 1, 0, 0}, {1, 0, 1, 1}, {0, 1, 1, 1}};
    for (const Case& c : cases) {
        DisplayPtr d = make_display();
        d->auto_scale = c.auto_scale;
        d->layer_scale = c.layer_scale;
        d->scale_factor_on = c.factor_on;
        EXPECT_EQ(post_raw_event(d.get(), RAWEV_RESIZED, 0, 0, 0, nullptr), c.posted)
            << c.auto_scale << c.layer_scale << c.factor_on;
        // Empties the list while d still exists, so no node keeps a pointer to a deleted display
        // in the next round.
        flush_raw_events(nullptr, -1, true);
    }
}

TEST_F(RawEvents, AgeRuleDropsOnlyTheExpiredPrefix) {
    struct Case {
        int32_t timeout;
        uint32_t age_ms;
        bool kept;
    };
    // The limit is in milliseconds. An event aged exactly 60000 is kept and one aged 1001 under a
    // limit of 1000 is dropped, so only a greater age expires; -1 switches the rule off.
    const Case cases[] = {
        {60000, 60500, false}, {60000, 59000, true}, {60000, 60000, true},
        {-1, 60500, true},     {-1, 100000000, true}, {1000, 1001, false},
    };
    for (const Case& c : cases) {
        raw_events_set_timeout(c.timeout);
        g_now = TimeValue{1000, 0};
        post_raw_event(nullptr, RAWEV_HOTKEY, 1, 0, 0, owned_text("data"));
        // Splits the age into seconds and microseconds: 60500 ms becomes second 1060 and 500000
        // microseconds.
        g_now = TimeValue{1000 + c.age_ms / 1000, (c.age_ms % 1000) * 1000};
        check_expired_raw_events(nullptr);
        EXPECT_EQ(listed_types().size(), c.kept ? 1u : 0u) << c.timeout << " " << c.age_ms;
        flush_raw_events(nullptr, -1, true);
    }
    // An old node behind a younger one waits until the nodes before it go.
    raw_events_set_timeout(60000);
    g_now = TimeValue{2000, 0};
    post_raw_event(nullptr, RAWEV_HOTKEY, 1, 0, 0, nullptr);
    g_now = TimeValue{2030, 0};
    post_raw_event(nullptr, RAWEV_HOTKEY, 2, 0, 0, nullptr);
    g_now = TimeValue{1990, 0};  // a clock set back: this node counts as brand new
    post_raw_event(nullptr, RAWEV_HOTKEY, 3, 0, 0, nullptr);
    g_now = TimeValue{2070, 0};
    check_expired_raw_events(nullptr);
    // At second 2070 the first node is 70 seconds old and goes. The second is 40 seconds old and
    // ends the walk, so the third stays behind it whatever its own time says.
    EXPECT_EQ(listed_a(), (std::vector<uint32_t>{2, 3}));
}

// The count is an index from the current head, not a number of nodes: 0 removes one, 1 removes
// two, and 9 on a single remaining node just empties the list.
TEST_F(RawEvents, FlushAndFetchCountFromTheHead) {
    for (uint32_t i = 0; i < 4; ++i) post_raw_event(nullptr, RAWEV_HOTKEY, i, 0, 0, owned_text("d"));
    flush_raw_events(nullptr, 0, true);
    EXPECT_EQ(listed_a(), (std::vector<uint32_t>{1, 2, 3}));
    flush_raw_events(nullptr, 1, true);
    EXPECT_EQ(listed_a(), (std::vector<uint32_t>{3}));
    flush_raw_events(nullptr, 9, true);
    EXPECT_TRUE(listed_a().empty());

    FetchedRawEvent f{};
    raw_events_lock();
    // A result of 0 means there is no event at that index. The lock is held around the fetch
    // calls, since they read the shared list.
    EXPECT_EQ(fetch_raw_event(nullptr, 0, &f, false), 0);
    raw_events_unlock();

    struct Case {
        uint32_t type, a, b, c;
        int32_t x, y, pressed;
        uint32_t qualifiers, key;
    };
    // Each row gives the posted type and three arguments, then the fields expected back. Mouse
    // buttons and drops take their position from the first two, keys use the three as pressed,
    // qualifiers and key code, and a menu event takes only its pressed state from the third. The
    // close event passes none of its arguments on.
    const Case cases[] = {
        {RAWEV_LEFT_BUTTON, 10, 20, 1, 10, 20, 1, 0, 0},
        {RAWEV_MIDDLE_BUTTON, 3, 4, 0, 3, 4, 0, 0, 0},
        {RAWEV_DROP, 7, 8, 9, 7, 8, 0, 0, 0},
        {RAWEV_KEY, 1, QUAL_VALID | QUAL_LSHIFT, 'a', 0, 0, 1, QUAL_VALID | QUAL_LSHIFT, 'a'},
        {RAWEV_RAW_KEY, 0, QUAL_VALID, KEY_TAB, 0, 0, 0, QUAL_VALID, KEY_TAB},
        {RAWEV_MENU, 5, 6, 1, 0, 0, 1, 0, 0},
        {RAWEV_CLOSE, 5, 6, 7, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) post_raw_event(nullptr, c.type, c.a, c.b, c.c, nullptr);
    raw_events_lock();
    int n = 0;
    for (const Case& c : cases) {
        // The result is the index to ask for next, so it can be fed straight back in. Reading
        // index n after earlier fetches still yields case n, which shows that these fetches leave
        // the nodes in the list.
        const int next = fetch_raw_event(nullptr, n, &f, false);
        ASSERT_EQ(next, n + 1);
        n = next;
        EXPECT_EQ(f.type, c.type);
        EXPECT_EQ(f.x, c.x) << c.type;
        EXPECT_EQ(f.y, c.y) << c.type;
        EXPECT_EQ(f.pressed, c.pressed) << c.type;
        EXPECT_EQ(f.qualifiers, c.qualifiers) << c.type;
        EXPECT_EQ(f.key, c.key) << c.type;
    }
    EXPECT_EQ(fetch_raw_event(nullptr, n, &f, false), 0);
    raw_events_unlock();
}

// After raw_events_free a post returns 0 to say it was refused, and a new raw_events_init is
// enough to accept events again.
TEST_F(RawEvents, PostingStopsAfterShutdownAndResumesAfterInit) {
    raw_events_free(nullptr);
    EXPECT_EQ(post_raw_event(nullptr, RAWEV_HOTKEY, 0, 0, 0, nullptr), 0);
    ASSERT_EQ(raw_events_init(), 0);
    EXPECT_EQ(post_raw_event(nullptr, RAWEV_HOTKEY, 0, 0, 0, nullptr), 1);
}

// Needs no fixture, as it only converts codes to text. With false the result is the text a key
// produces, such as eight spaces for tab; with true it is the key's name. Keys without a text of
// their own, such as 275 or 287, give their name both times.
TEST(KeyText, NamesAndCharactersOfKeyCodes) {
    struct Case {
        uint32_t code;
        const char* translated;
        const char* raw;
    };
    const Case cases[] = {
        {KEY_TAB, "        ", "TAB"}, {KEY_RETURN, "\n", "RETURN"}, {KEY_ENTER, "\n", "ENTER"},
        {KEY_SPACE, " ", "SPACE"},    {275, "ESC", "ESC"},          {287, "F13", "F13"},
        {313, "RCONTROL", "RCONTROL"}, {'a', "a", "a"},
    };
    for (const Case& c : cases) {
        char out[EVENT_KEY_SIZE];
        key_text(c.code, false, out);
        EXPECT_STREQ(out, c.translated) << c.code;
        key_text(c.code, true, out);
        EXPECT_STREQ(out, c.raw) << c.code;
    }
}

using Collect = RawEvents;

TEST_F(Collect, KeysGoToTheirOwnSlotsWithTheirTexts) {
    DisplayPtr d = make_display();
    // The slot values are arbitrary handler numbers that come back in the record's function field,
    // which tells which slot was used.
    d->handlers[DSLOT_ONKEYDOWN] = 1;
    d->handlers[DSLOT_ONRAWKEYDOWN] = 2;
    d->handlers[DSLOT_ONRAWKEYUP] = 3;
    post_raw_event(d.get(), RAWEV_KEY, 1, 0, KEY_TAB, nullptr);
    post_raw_event(d.get(), RAWEV_RAW_KEY, 1, QUAL_VALID | QUAL_LCONTROL, KEY_TAB, nullptr);
    post_raw_event(d.get(), RAWEV_KEY, 0, 0, KEY_TAB, nullptr);  // no "onkeyup": nothing
    post_raw_event(d.get(), RAWEV_RAW_KEY, 0, 0, KEY_RETURN, nullptr);
    post_raw_event(d.get(), RAWEV_CHAR, 0, 0, 'q', nullptr);  // no "vanillakey": nothing
    ASSERT_EQ(collect_raw_events(nullptr), 0);
    const std::vector<Seen> got = pending();
    // Five events are posted but only three find a filled slot; the others leave no record and do
    // not stop the collection.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].name, "OnKeyDown");
    EXPECT_EQ(got[0].key, "        ");
    EXPECT_EQ(got[0].function, 1);
    EXPECT_EQ(got[1].name, "OnRawKeyDown");
    EXPECT_EQ(got[1].key, "TAB");
    // Qualifiers are not part of the snapshot, so they are read from the second record itself; the
    // cast matches its signed field.
    EXPECT_EQ(pending_head()->next->qualifiers, static_cast<int32_t>(QUAL_VALID | QUAL_LCONTROL));
    EXPECT_EQ(got[2].name, "OnRawKeyUp");
    EXPECT_EQ(got[2].key, "RETURN");
    for (const Seen& s : got) EXPECT_EQ(s.kind, EVK_KEY);
}

TEST_F(Collect, MouseAndWindowEventsNeedAFilledSlot) {
    DisplayPtr d = make_display();
    d->handlers[DSLOT_ONMOUSEDOWN] = 5;
    // The user data sits in a second array under the same slot index as the handler, and both must
    // be set for the record to carry it.
    d->handler_userdata[DSLOT_ONMOUSEDOWN] = 6;
    d->handlers[DSLOT_ONWHEELUP] = 7;
    d->handlers[DSLOT_CLOSEWINDOW] = 8;
    post_raw_event(d.get(), RAWEV_LEFT_BUTTON, 3, 4, 1, nullptr);
    post_raw_event(d.get(), RAWEV_LEFT_BUTTON, 3, 4, 0, nullptr);  // no "onmouseup"
    post_raw_event(d.get(), RAWEV_WHEEL_UP, 0, 0, 0, nullptr);
    post_raw_event(d.get(), RAWEV_WHEEL_DOWN, 0, 0, 0, nullptr);  // no "onwheeldown"
    post_raw_event(d.get(), RAWEV_DROP, 9, 9, 0, owned_text("a.txt\0"));  // no slot: data freed
    post_raw_event(d.get(), RAWEV_CLOSE, 0, 0, 0, nullptr);
    ASSERT_EQ(collect_raw_events(nullptr), 0);
    const std::vector<Seen> got = pending();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].name, "OnMouseDown");
    EXPECT_EQ(pending_head()->userdata, 6);
    EXPECT_EQ(pending_head()->x, 3);
    EXPECT_EQ(pending_head()->y, 4);
    EXPECT_EQ(got[1].name, "OnWheelUp");
    EXPECT_EQ(got[2].name, "CloseWindow");
    for (const Seen& s : got) EXPECT_EQ(s.kind, EVK_DISPLAY);
}

// The queue holds a close for each display, a quit request, and one more close marked with 1, so
// one collection meets a forgotten display, a normal event and an early stop.
TEST_F(Collect, ClosedDisplaysAndQuitRequests) {
    DisplayPtr gone = make_display(), open = make_display();
    gone->handlers[DSLOT_CLOSEWINDOW] = 1;
    open->handlers[DSLOT_CLOSEWINDOW] = 2;
    post_raw_event(gone.get(), RAWEV_CLOSE, 0, 0, 0, owned_text("data of a closed display"));
    post_raw_event(open.get(), RAWEV_CLOSE, 0, 0, 0, nullptr);
    post_raw_event(nullptr, RAWEV_QUIT, 0, 0, 0, nullptr);
    post_raw_event(open.get(), RAWEV_CLOSE, 1, 0, 0, nullptr);
    // Comes after posting and before collecting, so the display's event is already queued; its
    // filled handler slot must still yield no record.
    raw_events_forget_display(gone.get());
    EXPECT_EQ(collect_raw_events(nullptr), ERR_USERABORT);
    const std::vector<Seen> got = pending();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].display, open.get());
    EXPECT_EQ(listed_a(), (std::vector<uint32_t>{1}));  // what follows the quit request waits
    // A second collection goes on behind the quit request and appends to the pending records,
    // which makes two in all.
    EXPECT_EQ(collect_raw_events(nullptr), 0);
    EXPECT_EQ(pending().size(), 2u);
}

int g_calls = 0;
// The user pointer refers to the int to return, so each posted block decides whether its call
// succeeds.
int count_call(VMState*, void* user) {
    ++g_calls;
    return *static_cast<int*>(user);
}

TEST_F(Collect, CallsOnTheScriptThreadRunDuringCollection) {
    static int ok = 0, failure = ERR_WRONGUSAGE;
    g_calls = 0;
    // The posted calls return success, failure, success. The block is allocated with sys_alloc
    // because the event takes it over, and the results are static so that the pointers in it stay
    // valid.
    for (int* result : {&ok, &failure, &ok}) {
        auto* block = static_cast<RawCallBlock*>(sys_alloc(sizeof(RawCallBlock), 1));
        *block = RawCallBlock{count_call, result};
        ASSERT_EQ(post_raw_event(nullptr, RAWEV_CALL, 0, 0, 0, block), 1);
    }
    // The error of the second call ends the collection and is returned as it is. Two calls have
    // run by then, and the third waits for the next collection.
    EXPECT_EQ(collect_raw_events(nullptr), ERR_WRONGUSAGE);
    EXPECT_EQ(g_calls, 2);
    EXPECT_EQ(collect_raw_events(nullptr), 0);
    EXPECT_EQ(g_calls, 3);
}

TEST_F(Collect, PurgingKeepsOtherRecordsInOrderAndSparesOneInDelivery) {
    DisplayPtr one = make_display(), two = make_display();
    for (Display* d : {one.get(), two.get()}) d->handlers[DSLOT_ACTIVEWINDOW] = 4;
    two->handlers[DSLOT_HIDEWINDOW] = 9;
    post_raw_event(one.get(), RAWEV_ACTIVE, 0, 0, 0, owned_text("one"));
    post_raw_event(two.get(), RAWEV_ACTIVE, 0, 0, 0, owned_text("two"));
    post_raw_event(one.get(), RAWEV_ACTIVE, 0, 0, 0, nullptr);
    post_raw_event(two.get(), RAWEV_HIDDEN, 0, 0, 0, nullptr);
    ASSERT_EQ(collect_raw_events(nullptr), 0);
    // The records now belong to one, two, one, two in that order. Marking the head as in delivery
    // protects it, so purging the first display removes only the third record.
    pending_head()->in_delivery = 1;
    purge_display_events(nullptr, PURGE_DISPLAY, one.get());
    std::vector<Seen> got = pending();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].display, one.get());  // in delivery
    EXPECT_EQ(got[1].display, two.get());
    EXPECT_EQ(got[2].name, "HideWindow");
    // Equals the handler number in the second display's hide slot, so purging by reference removes
    // just that record, which is the last in the list.
    const int32_t ref = 9;
    purge_display_events(nullptr, PURGE_REFERENCE, &ref);
    got = pending();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].name, "ActiveWindow");
    // The tail moves back with a removed last record: a new record goes after the rest.
    post_raw_event(two.get(), RAWEV_HIDDEN, 0, 0, 0, nullptr);
    ASSERT_EQ(collect_raw_events(nullptr), 0);
    got = pending();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[2].name, "HideWindow");
    // The mark is cleared first so that nothing shields the head any more and the final purge can
    // leave the list empty.
    pending_head()->in_delivery = 0;
    purge_display_events(nullptr, PURGE_ALL, nullptr);
    EXPECT_EQ(pending_head(), nullptr);
}

}  // namespace
