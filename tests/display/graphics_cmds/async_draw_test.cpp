// Asynchronous drawing objects driven by scripts in-process, on the program's own
// libraries. The owners here stand in for the transition effects, moving objects and
// anims that create such objects: they count frames and record every call the object
// list makes of them, so the tests see which callbacks ran, in which order, with which
// flags.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "display/async_draw.h"
#include "display/display.h"
#include "display/layer.h"
#include "tests/pictures/bgpics/bgpic_fixture.h"

namespace {

struct Owner {
    int32_t total = 3;    // frames
    int32_t current = 0;  // the frame drawn last
    int32_t fail_at = 0;  // the step that draws this frame fails with ERR_WRONGUSAGE
    int steps = 0, redraws = 0;
    int finish_calls = 0, finish_flag = -1;
    int release_calls = 0, release_flag = -1;
    int collecting = 0;  // message 8 state
    Layer* layer = nullptr;
    Layer* ends_with = nullptr;  // a notification about this layer answers 1066
    BGPic* picture = nullptr;
    std::string* log = nullptr;
    char name = '?';
};

int owner_step(void* state, int32_t* done) {
    auto* o = static_cast<Owner*>(state);
    if (o->log) *o->log += o->name;
    if (o->fail_at && o->current + 1 == o->fail_at) return ERR_WRONGUSAGE;
    ++o->current;
    ++o->steps;
    if (o->current >= o->total) *done = 1;
    return 0;
}
void owner_finish(void* state, int flag) {
    auto* o = static_cast<Owner*>(state);
    ++o->finish_calls;
    o->finish_flag = flag;
}
void owner_release(void* state, int flag) {
    auto* o = static_cast<Owner*>(state);
    ++o->release_calls;
    o->release_flag = flag;
}
intptr_t owner_message(int32_t message, void* argument, void* state) {
    auto* o = static_cast<Owner*>(state);
    switch (message) {
    case ADMSG_LAYER_REPLACED:
    case ADMSG_LAYER_REBUILT: return argument == o->ends_with ? ADMSG_ANSWER_DONE : 0;
    case ADMSG_TOTAL_FRAMES: return o->total;
    case ADMSG_CURRENT_FRAME: return o->current;
    case ADMSG_SEEK: o->current = *static_cast<int32_t*>(argument); return 0;
    case ADMSG_REDRAW: ++o->redraws; return 0;
    case ADMSG_GET_LAYER: *static_cast<Layer**>(argument) = o->layer; return 0;
    case ADMSG_GET_BGPIC:
        if (o->picture) *static_cast<BGPic**>(argument) = o->picture;
        return 0;
    case ADMSG_COLLECT: o->collecting = argument != nullptr; return 0;
    default: return 0;
    }
}

// The picture libraries with the display, layers and graphics libraries on top, and
// display 2 open and current.
class AsyncDraw : public BGPicLibraries {
protected:
    std::vector<LibraryEntry> more;
    Owner owners[3];  // outlive the objects, which the libraries drop at shut-down

    void SetUp() override {
        BGPicLibraries::SetUp();
        for (const LibraryEntry& row : g_library_registry)
            if (!std::strcmp(row.name, "display") || !std::strcmp(row.name, "graphics") ||
                !std::strcmp(row.name, "layers") || !std::strcmp(row.name, "system"))
                more.push_back(row);
        int run_state = 0, applet = 0;
        ASSERT_EQ(startup_register_libraries(vm, &run_state, &applet, more.data(), int(more.size())), 0);
        ASSERT_EQ(run("CreateDisplay(2, {Width = 64, Height = 48, Color = $102030})\nOpenDisplay(2)\n"), 0);
        ASSERT_NE(display_current(), nullptr);
    }
    void TearDown() override {
        startup_free_libraries(vm, more.data(), int(more.size()));
        BGPicLibraries::TearDown();
    }

    // The number in a global variable of the script (-1000 when it is no number).
    double global(const char* name) {
        vm_push_string(vm, name);
        vm_raw_get(vm, VM_GLOBALS_INDEX);
        double v = vm_is_number(vm, -1) ? vm_to_number(vm, -1) : -1000;
        vm_set_top(vm, 0);
        return v;
    }
    // A new object for the owner; the script finds its handle in the global `name`.
    AsyncDrawObject* add(Owner& owner, const char* name = "h", bool with_finish = true) {
        AsyncDrawObject* o = nullptr;
        EXPECT_EQ(gfx_add_async_object(ADF_FX, owner_step, with_finish ? owner_finish : nullptr, owner_release,
                                       owner_message, &owner, &o),
                  0);
        vm_push_string(vm, name);
        vm_push_pointer(vm, o);
        vm_raw_set(vm, VM_GLOBALS_INDEX);
        return o;
    }
    // Runs `r = AsyncDrawFrame(args)`: the error, and the result in *result.
    int frame(const std::string& args, double* result) {
        int e = run("r = AsyncDrawFrame(" + args + ")");
        *result = e ? -1 : global("r");
        return e;
    }
};

// Each call draws one frame; the call after the last frame reports True and ends the
// object with finish(1) and release(1); its handle no longer finds anything.
TEST_F(AsyncDraw, StepsUntilDoneThenEndsNormally) {
    Owner& owner = owners[0];
    AsyncDrawObject* o = add(owner);
    EXPECT_EQ(o->header.type, uint32_t(OBJTYPE_ASYNCDRAW));
    EXPECT_EQ(o->display, display_current());
    double r = 0;
    for (int i = 1; i <= 3; ++i) {
        ASSERT_EQ(frame("h", &r), 0);
        EXPECT_EQ(r, 0) << i;
        EXPECT_EQ(owner.current, i);
    }
    EXPECT_EQ(o->done, 1);
    EXPECT_EQ(owner.finish_calls, 0);
    ASSERT_EQ(frame("h", &r), 0);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(owner.steps, 3);
    EXPECT_EQ(owner.finish_calls, 1);
    EXPECT_EQ(owner.finish_flag, 1);
    EXPECT_EQ(owner.release_calls, 1);
    EXPECT_EQ(owner.release_flag, 1);
    EXPECT_EQ(g_async_draw_objects, nullptr);
    EXPECT_EQ(frame("h", &r), ERR_FINDARRAY);
    EXPECT_EQ(run("CancelAsyncDraw(h)"), ERR_FINDARRAY);
}

// An object belongs to the display that was current when it was made: stepping it from
// another display is refused and draws nothing; its display cannot be freed until the
// object is gone.
TEST_F(AsyncDraw, BelongsToItsDisplay) {
    Owner& owner = owners[0];
    add(owner);
    ASSERT_EQ(run("CreateDisplay(3, {Width = 20, Height = 20})\nOpenDisplay(3)\nSelectDisplay(3)"), 0);
    double r = 0;
    EXPECT_EQ(frame("h", &r), ERR_ADFWRONGDISP);
    EXPECT_EQ(owner.steps, 0);
    EXPECT_EQ(run("FreeDisplay(2)"), ERR_ADFFREEDISP);
    // Finishing half-way passes "not done" to finish and release.
    EXPECT_EQ(run("FinishAsyncDraw(h)"), 0);
    EXPECT_EQ(owner.finish_calls, 1);
    EXPECT_EQ(owner.finish_flag, 0);
    EXPECT_EQ(owner.release_flag, 0);
    EXPECT_EQ(run("FreeDisplay(2)"), 0);
}

// CancelAsyncDraw releases without finishing; a second cancel finds nothing.
TEST_F(AsyncDraw, CancelNeverFinishes) {
    Owner& owner = owners[0];
    add(owner);
    double r = 0;
    ASSERT_EQ(frame("h", &r), 0);
    EXPECT_EQ(run("CancelAsyncDraw(h)"), 0);
    EXPECT_EQ(owner.finish_calls, 0);
    EXPECT_EQ(owner.release_calls, 1);
    EXPECT_EQ(owner.release_flag, 0);
    EXPECT_EQ(run("CancelAsyncDraw(h)"), ERR_FINDARRAY);
    EXPECT_EQ(run("CancelAsyncDraw(12)"), ERR_FINDASYNCDRAW);
}

// A redirected output refuses stepping before the object is even looked up.
TEST_F(AsyncDraw, RedirectedOutputRefuses) {
    Owner& owner = owners[0];
    add(owner);
    ASSERT_EQ(run("CreateBrush(1, 4, 4)\nSelectBrush(1)"), 0);
    double r = 0;
    EXPECT_EQ(frame("h", &r), ERR_SELECTBRUSH);
    EXPECT_EQ(frame("77", &r), ERR_SELECTBRUSH);
    ASSERT_EQ(run("EndSelect()"), 0);
    EXPECT_EQ(owner.steps, 0);
    EXPECT_EQ(frame("h", &r), 0);
    EXPECT_EQ(owner.steps, 1);
}

// A group is stepped member by member, done members skipped; a failing step ends the
// call there and leaves the rest untouched; when every member is done the group ends.
TEST_F(AsyncDraw, GroupsStepTogether) {
    std::string log;
    Owner &a = owners[0], &b = owners[1], &c = owners[2];
    a.name = 'a', b.name = 'b', c.name = 'c';
    a.log = b.log = c.log = &log;
    a.total = 1, b.total = 3, c.total = 2;
    AsyncDrawObject* first = add(a);
    AsyncDrawObject* second = add(b, "h2");
    AsyncDrawObject* third = add(c, "h3", false);
    first->group_next = second;
    second->group_next = third;
    double r = 0;
    ASSERT_EQ(frame("h", &r), 0);
    ASSERT_EQ(frame("h", &r), 0);
    EXPECT_EQ(log, "abcbc");  // a finished after its one frame
    b.fail_at = 3;
    EXPECT_EQ(frame("h", &r), ERR_WRONGUSAGE);
    EXPECT_EQ(log, "abcbcb");
    EXPECT_EQ(c.current, 2);
    b.fail_at = 0;
    ASSERT_EQ(frame("h", &r), 0);
    EXPECT_EQ(r, 0);
    // A frame number is for single objects on displays with layers.
    EXPECT_EQ(frame("h, 2", &r), ERR_NOLAYERS);
    ASSERT_EQ(run("EnableLayers()"), ERR_LAYERSWITCH);
    ASSERT_EQ(frame("h", &r), 0);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(a.finish_flag, 1);
    EXPECT_EQ(b.release_flag, 1);
    EXPECT_EQ(c.finish_calls, 0);  // it has no finish function
    EXPECT_EQ(c.release_flag, 1);
    EXPECT_EQ(g_async_draw_objects, nullptr);
}

// With a frame number: the frame drawn last draws nothing, the next one is one normal
// step, any other is a seek that redraws; the last frame by seek reports True and keeps
// the object until a call that finishes it.
TEST_F(AsyncDraw, FrameNumbersSeek) {
    Owner& owner = owners[0];
    owner.total = 5;
    ASSERT_EQ(run("EnableLayers()"), 0);
    add(owner);

    struct Step {
        const char* args;
        int error;
        double result;
        int32_t current;  // afterwards
        int steps, redraws;
    } steps[] = {
        {"h, 0", 0, 0, 1, 1, 0},               // 0 while not done: a normal step, even before frame 1
        {"h, 1", 0, 0, 1, 1, 0},               // the frame drawn last: nothing
        {"h, 2", 0, 0, 2, 2, 0},               // the next frame: a normal step
        {"h, 4", 0, 0, 4, 2, 1},               // a jump: seek and redraw
        {"h, 9", ERR_ANIMFRAME, -1, 4, 2, 1},  // beyond the total while not done
        {"h, 2", 0, 0, 2, 2, 2},               // a jump back
        {"h, 5", 0, 1, 5, 2, 3},               // the last frame by seek: done, kept
        {"h, 5", 0, 0, 5, 2, 3},               // the frame drawn last again: nothing
        {"h, 9", 0, 1, 5, 2, 3},               // beyond the total once done: finished
    };
    for (const Step& s : steps) {
        double r = 0;
        EXPECT_EQ(frame(s.args, &r), s.error) << s.args;
        EXPECT_EQ(r, s.result) << s.args;
        EXPECT_EQ(owner.current, s.current) << s.args;
        EXPECT_EQ(owner.steps, s.steps) << s.args;
        EXPECT_EQ(owner.redraws, s.redraws) << s.args;
    }
    EXPECT_EQ(owner.finish_flag, 1);
    EXPECT_EQ(owner.release_flag, 1);
    EXPECT_EQ(g_async_draw_objects, nullptr);
    double r = 0;
    EXPECT_EQ(frame("h", &r), ERR_FINDARRAY);
}

// The layer code's questions: which layer an object draws on, which picture an effect
// renders into, and notifications that end an object.
TEST_F(AsyncDraw, LayerQueriesAndNotifications) {
    Layer first{}, second{};
    BGPic picture{};
    Owner &a = owners[0], &b = owners[1];
    a.layer = &first;
    b.layer = &second;
    b.ends_with = &second;
    b.picture = &picture;
    AsyncDrawObject* oa = add(a);
    AsyncDrawObject* ob = add(b, "h2");
    EXPECT_EQ(gfx_async_is_object(&first), 1);
    EXPECT_EQ(gfx_async_is_object(&second), 1);
    Layer other{};
    EXPECT_EQ(gfx_async_is_object(&other), 0);
    EXPECT_EQ(gfx_async_query_bgpic(), &picture);
    EXPECT_EQ(gfx_async_uses_display(display_current()), 1);
    EXPECT_EQ(gfx_async_notify(1, &first), 0);
    EXPECT_EQ(oa->done + ob->done, 0);
    EXPECT_EQ(gfx_async_notify(0, &second), 0);
    EXPECT_EQ(ob->done, 1);
    EXPECT_EQ(oa->done, 0);
    // A group its creator could not finish setting up goes with release(0).
    oa->group_next = ob;
    async_node_list_free(vm, oa);
    EXPECT_EQ(a.release_flag, 0);
    EXPECT_EQ(b.release_flag, 0);
    EXPECT_EQ(a.finish_calls + b.finish_calls, 0);
    EXPECT_EQ(g_async_draw_objects, nullptr);
    EXPECT_EQ(gfx_async_uses_display(display_current()), 0);
    EXPECT_EQ(gfx_async_query_bgpic(), nullptr);
}

}  // namespace
