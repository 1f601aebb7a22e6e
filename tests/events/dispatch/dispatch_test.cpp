// Collection and dispatch on a VM without a script: a port message's command text in the
// message table, results of a result-mode delivery, notices nobody handles, label jumps,
// and a freed display taking its raw events and pending records with it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/command_text.h"
#include "core/event_queue.h"
#include "core/memory.h"
#include "display/display.h"
#include "events/event_collect.h"
#include "events/event_dispatch.h"
#include "events/event_records.h"
#include "events/event_sync.h"
#include "events/raw_events.h"
#include "events/script_timers.h"
#include "base/error_codes.h"
#include "plugins/plugin_info.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"
#include "vm/vm_call.h"
#include "vm/vm_state.h"

namespace {

// What the handler saw of its message table.
struct Seen {
    std::string action, command, args, rawargs;
    // Starts at -1 so that a handler that never ran can't be mistaken for one that was given no
    // arguments, where argc is 0.
    double argc = -1;
    int calls = 0;
};
// The handler is a plain function the VM calls with nothing but its state, so what it saw has to
// leave through this global. SetUp clears it, which keeps the call counts of one test out of the
// next.
Seen g_seen;

// Reads from stack index 1, the handler's first argument, so it only works inside a handler call.
// It pops what it pushed and leaves the stack as it was.
std::string field(VMState* vm, const char* key) {
    vm_push_string(vm, key);
    vm_raw_get(vm, 1);
    size_t n = 0;
    const char* s = vm_is_string(vm, -1) ? vm_to_string(vm, -1) : nullptr;
    // The length is asked for separately because args may hold zero bytes between arguments, and a
    // plain C string copy would stop at the first one.
    if (s) n = vm_string_length(vm, -1);
    std::string out = s ? std::string(s, n) : std::string("<none>");
    vm_pop(vm, 1);
    return out;
}

// Takes the table's stack index, positive or negative, and gives -999 when the field is missing or
// no number, so an expected 0 also proves that the field is there.
double number(VMState* vm, int table, const char* key) {
    vm_push_string(vm, key);
    // Pushing the key moves everything one place further from the top: a table at -1 is at -2 by
    // now. Positive indices count from the bottom and stay valid.
    vm_raw_get(vm, table < 0 ? table - 1 : table);
    const double d = vm_is_number(vm, -1) ? vm_to_number(vm, -1) : -999;
    vm_pop(vm, 1);
    return d;
}

// The handler: records the table, returns 5 and "x".
int handler(VMState* vm) {
    ++g_seen.calls;
    g_seen.action = field(vm, "action");
    g_seen.command = field(vm, "command");
    g_seen.args = field(vm, "args");
    g_seen.rawargs = field(vm, "rawargs");
    g_seen.argc = number(vm, 1, "argc");
    vm_push_number(vm, 5);
    vm_push_string(vm, "x");
    // Tells the VM that the top two stack values, 5 and then "x", are the results; the result-mode
    // test finds them in that order.
    return 2;
}

class Dispatch : public ::testing::Test {
protected:
    void SetUp() override {
        vm = vm_open();
        ASSERT_NE(vm, nullptr);
        ASSERT_EQ(evq_init(), 0);
        ASSERT_EQ(raw_events_init(), 0);
        // The handler slots are global and outlive a test, while a reference stored in them
        // belongs to the VM of the test that made it.
        event_slots_reset();
        g_seen = Seen{};
    }
    void TearDown() override {
        // Records and raw events are released while the VM they are handed is still open; closing
        // it comes last.
        pending_free_all(vm);
        flush_raw_events(vm, -1, true);
        int kind = 0, a = 0, b = 0;
        ObjectId id{};
        // Whoever pops a notice owns its data block. Only kinds that carry data have one in
        // id.pointer, so the kind is asked before freeing.
        while (evq_pop(&kind, &id, &a, &b))
            if (evq_kind_has_data(kind)) sys_free(id.pointer);
        vm_close(vm);
    }
    int handler_ref() {
        vm_push_cfunction(vm, handler);
        return vm_ref(vm, VM_REGISTRY_INDEX);
    }
    VMState* vm = nullptr;
};

void post_message(const char* text) { command_text_post_port_message("port", text, std::strlen(text), nullptr); }

TEST_F(Dispatch, PortMessageReachesTheHandlerWithItsCommandText) {
    // The slot has to be filled before collecting, because collection drops a message that has no
    // handler.
    g_global_slots[GSLOT_ONUSERMESSAGE] = HandlerSlot{handler_ref(), -1};
    // The text: play, then the quoted three characters a, space, b, then c.
    post_message("play \"a b\" c");
    ASSERT_EQ(collect_events(vm, 1, 0), 0);
    const int top = vm_get_top(vm);
    // With 1 as its last argument the step pushes one result table and returns 1, the count of
    // pushed values; with 0 it pushes nothing.
    ASSERT_EQ(check_event_step(vm, 1), 1);
    ASSERT_EQ(vm_get_top(vm), top + 1);
    EXPECT_EQ(g_seen.calls, 1);
    EXPECT_EQ(g_seen.action, "OnUserMessage");
    EXPECT_EQ(g_seen.command, "play");
    EXPECT_EQ(g_seen.argc, 2);
    // The raw text keeps its quotes and spacing, while args below holds the split arguments
    // without the quotes.
    EXPECT_EQ(g_seen.rawargs, "\"a b\" c");
    // Five characters: a, space, b, a zero byte, c. Without the explicit length the literal would
    // end at the zero byte and compare as "a b".
    EXPECT_EQ(g_seen.args, std::string("a b\0c", 5));
    // The result table: the same message, with the handler's two results.
    EXPECT_EQ(number(vm, -1, "triggered"), 1);
    EXPECT_EQ(number(vm, -1, "nresults"), 2);
    vm_push_string(vm, "results");
    // The key on top is replaced by the value found, so the results table is now at -1 and the
    // message table below it.
    vm_raw_get(vm, -2);
    ASSERT_TRUE(vm_is_table(vm, -1));
    // Results are numbered from 0, so the handler's 5 is at index 0 and its "x" at index 1.
    vm_raw_get_index(vm, -1, 0);
    EXPECT_EQ(vm_to_number(vm, -1), 5);
    vm_pop(vm, 1);
    vm_raw_get_index(vm, -1, 1);
    EXPECT_STREQ(vm_to_string(vm, -1), "x");
    vm_set_top(vm, top);
    EXPECT_EQ(pending_head(), nullptr);
}

TEST_F(Dispatch, CommandTextsWithoutArguments) {
    g_global_slots[GSLOT_ONUSERMESSAGE] = HandlerSlot{handler_ref(), -1};
    post_message("quit");
    ASSERT_EQ(collect_events(vm, 2, 0), 0);
    ASSERT_EQ(dispatch_pending_event(vm, nullptr), 0);
    EXPECT_EQ(g_seen.command, "quit");
    EXPECT_EQ(g_seen.argc, 0);
    EXPECT_EQ(g_seen.args, "");
    EXPECT_EQ(g_seen.rawargs, "");
}

TEST_F(Dispatch, NoticesWithoutHandlerAreDroppedNotKept) {
    post_message("early");  // no handler yet: freed at collection
    ASSERT_EQ(collect_events(vm, 2, 0), 0);
    EXPECT_EQ(pending_head(), nullptr);
    g_global_slots[GSLOT_ONUSERMESSAGE] = HandlerSlot{handler_ref(), -1};
    // Collecting again with a handler in place shows that the early message was really discarded
    // and doesn't turn up late.
    ASSERT_EQ(collect_events(vm, 2, 0), 0);
    EXPECT_EQ(pending_head(), nullptr);
    EXPECT_EQ(g_seen.calls, 0);
}

TEST_F(Dispatch, NothingPendingGivesTheEmptyResult) {
    const int top = vm_get_top(vm);
    EXPECT_EQ(check_event_step(vm, 0), 0);
    EXPECT_EQ(vm_get_top(vm), top);
    ASSERT_EQ(check_event_step(vm, 1), 1);
    // The table is complete even when nothing happened: a missing field would read as -999, not 0.
    EXPECT_EQ(number(vm, -1, "triggered"), 0);
    EXPECT_EQ(number(vm, -1, "nresults"), 0);
    EXPECT_EQ(number(vm, -1, "id"), 0);
    vm_set_top(vm, top);
}

TEST_F(Dispatch, LabelJumpAsksTheVmForAGosub) {
    EventRecord r;
    event_record_clear(&r);
    r.kind = EVK_LABEL;
    r.value1 = 40;  // the label's position
    ASSERT_EQ(queue_event_record(&r, 1), 0);
    vm->global->call_position = 10;
    EXPECT_EQ(dispatch_pending_event(vm, nullptr), -1);
    // The jump is relative to the current call position: label 40 minus position 10 gives 30. The
    // -1 above sets this outcome apart from the 0 of an ordinary dispatch.
    EXPECT_EQ(vm->global->label_jump_offset, 30);
    EXPECT_EQ(pending_head(), nullptr);
}

TEST_F(Dispatch, FreedDisplayTakesItsEventsAlong) {
    event_sync_install();
    ASSERT_EQ(display_list_init(vm), 0);
    Display* gone = display_new_record();
    Display* kept = display_new_record();
    display_link(gone, 71, false);
    display_link(kept, 72, false);
    EventRecord r;
    // The freed display owns the first and the last record, so removal has to work at both ends of
    // the list and keep the one between. The same local record is refilled for every call, so the
    // queue can't hold on to its address.
    for (Display* d : {gone, kept, gone}) {
        event_record_clear(&r);
        r.kind = EVK_DISPLAY;
        r.display = d;
        std::snprintf(r.name, sizeof r.name, "%s", d == gone ? "Gone" : "Kept");
        ASSERT_EQ(queue_event_record(&r, 1), 0);
    }
    ASSERT_EQ(post_raw_event(gone, RAWEV_LEFT_BUTTON, 1, 2, 1, nullptr), 1);
    ASSERT_EQ(display_free_by_id(ObjectId{71, nullptr}, true), 0);
    std::vector<std::string> names;
    for (EventRecord* p = pending_head(); p; p = p->next) names.push_back(p->name);
    EXPECT_EQ(names, std::vector<std::string>{"Kept"});
    raw_events_lock();
    ASSERT_NE(raw_events_head(), nullptr);
    // The raw event stays in the list but no longer names a display, so nothing can follow it to
    // the freed record.
    EXPECT_EQ(raw_events_head()->display, nullptr);
    raw_events_unlock();
    ASSERT_EQ(display_free_by_id(ObjectId{72, nullptr}, true), 0);
}

}  // namespace

// ---- the timer adapter ----

namespace {

std::vector<intptr_t> g_registered;  // periods handed to RegisterTimer, one per handle
std::vector<void*> g_freed;
int g_fired = 0;

void* register_timer(VMState*, int32_t milliseconds, int32_t) {
    g_registered.push_back(milliseconds);
    // The handle is the count after adding, so the first timer gets 1, the second 2, and none is
    // null. Handles are plain numbers, never addresses to read from.
    return reinterpret_cast<void*>(static_cast<intptr_t>(g_registered.size()));
}
void free_timer(void* handle) { g_freed.push_back(handle); }
int timer_handler(VMState*) {
    ++g_fired;
    return 0;
}

class TimerAdapter : public Dispatch {
protected:
    void SetUp() override {
        Dispatch::SetUp();
        g_registered.clear();
        g_freed.clear();
        g_fired = 0;
        info.capabilities = PLUGINCAPS_TIMERADAPTER;
        info.call_kind = GXP_CALL_NATIVE;
        info.RegisterTimer = reinterpret_cast<GxpEntry>(register_timer);
        info.FreeTimer = reinterpret_cast<GxpEntry>(free_timer);
    }
    void TearDown() override {
        // The timers go first, while the VM and the plugin record with its FreeTimer entry still
        // exist; the base class then closes the VM.
        script_timers_free_all(vm);
        Dispatch::TearDown();
    }
    // Runs a timer command with (id, handler, milliseconds): its result code.
    int command(VMCFunction cmd, double id, double milliseconds) {
        vm_push_cfunction(vm, cmd);
        vm_push_number(vm, id);
        vm_push_cfunction(vm, timer_handler);
        vm_push_number(vm, milliseconds);
        return vm_pcall(vm, 3, 0, 0);
    }
    PluginInfo info{};
};

TEST_F(TimerAdapter, OnlyATimerAdapterMayBeSetAndAFixedOneStays) {
    PluginInfo plain{};
    EXPECT_EQ(set_timer_adapter(&plain, 0), ERR_WRONGUSAGE);
    EXPECT_EQ(set_timer_adapter(&info, 1), 0);
    // The copy has the same capabilities, so its refusal can only come from the adapter set with
    // flag 1 above, not from a missing capability.
    PluginInfo other = info;
    EXPECT_EQ(set_timer_adapter(&other, 0), ERR_SETADAPTER);
}

TEST_F(TimerAdapter, FiringsRunAtOnceAndATimeoutOnlyOnce) {
    ASSERT_EQ(set_timer_adapter(&info, 0), 0);
    ASSERT_EQ(command(cmd_set_interval, 1, 20), 0);
    ASSERT_EQ(command(cmd_set_timeout, 2, 30), 0);
    ASSERT_EQ(g_registered, (std::vector<intptr_t>{20, 30}));
    // These follow from the order of registration: the interval was registered first and got
    // handle 1, the timeout second and got 2.
    void* interval = reinterpret_cast<void*>(1);
    void* timeout = reinterpret_cast<void*>(2);
    EXPECT_EQ(timer_adapter_fire(vm, interval), 0);
    EXPECT_EQ(timer_adapter_fire(vm, interval), 0);
    EXPECT_EQ(g_fired, 2);
    EXPECT_EQ(timer_adapter_fire(vm, timeout), 0);
    EXPECT_EQ(timer_adapter_fire(vm, timeout), 0);  // gone after its firing
    EXPECT_EQ(g_fired, 3);
    // Only the timeout's handle was given back; the interval stays registered after its two
    // firings.
    EXPECT_EQ(g_freed, std::vector<void*>{timeout});
    ScriptTimer* t = nullptr;
    EXPECT_EQ(timeout_find(ObjectId{2, nullptr}, &t), ERR_FINDTIMEOUT);
    EXPECT_EQ(pending_head(), nullptr);  // nothing was queued
    // A new period registers a new adapter timer and frees the old one.
    vm_push_cfunction(vm, cmd_change_interval);
    vm_push_number(vm, 1);
    vm_push_number(vm, 50);
    ASSERT_EQ(vm_pcall(vm, 2, 0, 0), 0);
    EXPECT_EQ(g_registered.back(), 50);
    EXPECT_EQ(g_freed.back(), interval);
    vm_push_cfunction(vm, cmd_clear_interval);
    vm_push_number(vm, 1);
    ASSERT_EQ(vm_pcall(vm, 1, 0, 0), 0);
    // The changed period was the third registration, so the interval now runs under handle 3, and
    // clearing it must free that one and not handle 1 again.
    EXPECT_EQ(g_freed.back(), reinterpret_cast<void*>(3));
    // Firing a handle that has been freed is no error but runs nothing, so the count stays at 3.
    EXPECT_EQ(timer_adapter_fire(vm, reinterpret_cast<void*>(3)), 0);
    EXPECT_EQ(g_fired, 3);
}

}  // namespace
