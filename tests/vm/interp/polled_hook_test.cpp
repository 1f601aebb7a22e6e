// The polled line hook (run on a clock instead of at every line) and code whose jumps
// leave the function's bounds.
#include <vector>

#include "base/error_codes.h"
#include "tests/vm/interp/vm_fixture.h"

using namespace proto_builder;

namespace {

int g_calls = 0;
int g_stop_at = 0;
std::vector<int> g_lines;

void pump_hook(VMState* L, VMDebug* ar, int32_t*)
{
    EXPECT_EQ(ar->event, HOOKEV_LINE);
    if (++g_calls == g_stop_at) vm_request_stop(L);
}

void exact_hook(VMState*, VMDebug* ar, int32_t*) { g_lines.push_back(ar->currentline); }

// for i = 0, limit: one line per statement, so an exact hook fires twice per round.
ProtoSpec counting_loop(double limit)
{
    ProtoSpec s;
    s.k = {num(limit)};
    s.code = {abc(OP_LOAD_NUMBER, 0, 0, 0), abx(OP_LOAD_CONST, 1, 0), abc(OP_LOAD_NUMBER, 2, 1, 0),
              abc(OP_LOAD_NUMBER, 3, 0, 0), asbx(OP_NUMERIC_LOOP, 0, -2), abc(OP_LEAVE, 0, 1, 0)};
    s.lines = {1, 1, 1, 2, 3, 4};
    return s;
}

class PolledHookTest : public VMFixture {
protected:
    void SetUp() override
    {
        VMFixture::SetUp();
        g_calls = 0;
        g_stop_at = 0;
        g_lines.clear();
        vm_register_polled_hook(pump_hook);
    }
    void TearDown() override
    {
        vm_register_polled_hook(nullptr);
        VMFixture::TearDown();
    }
};

}  // namespace

TEST_F(PolledHookTest, RunsOnItsClockInsteadOfAtEveryLine)
{
    constexpr double rounds = 3e6;  // 6e6 new lines
    vm_set_hook(L, pump_hook, HOOK_LINE, 0);
    ASSERT_EQ(run(counting_loop(rounds)), 0);
    EXPECT_GE(g_calls, 1);
    EXPECT_LT(g_calls, rounds / VM_POLL_CHECKPOINTS + 2);
    EXPECT_EQ(L->hook_mask, HOOK_LINE);
}

TEST_F(PolledHookTest, StopRequestFromThePolledHookEndsTheRun)
{
    g_stop_at = 1;
    vm_set_hook(L, pump_hook, HOOK_LINE, 0);
    EXPECT_EQ(run(counting_loop(1e9)), ERR_USERABORT);
    EXPECT_EQ(g_calls, 1);
}

TEST_F(PolledHookTest, OtherHooksAndOtherMasksStayExact)
{
    const std::vector<int> every_line = {2, 3, 2, 3, 2, 3, 4};
    // Another function as line hook: every new line and backward jump.
    vm_set_hook(L, exact_hook, HOOK_LINE, 0);
    ASSERT_EQ(run(counting_loop(2)), 0);
    EXPECT_EQ(g_lines, every_line);
    // The polled function with a count part as well: exact again (count 1000, never due).
    vm_set_hook(L, pump_hook, HOOK_LINE | HOOK_COUNT, 1000);
    ASSERT_EQ(run(counting_loop(2)), 0);
    EXPECT_EQ(g_calls, 7);  // as many calls as the exact hook had lines
    // Removing the hook and setting it again switches between the two kinds.
    g_lines.clear();
    vm_set_hook(L, nullptr, 0, 0);
    vm_set_hook(L, exact_hook, HOOK_LINE, 0);
    ASSERT_EQ(run(counting_loop(2)), 0);
    EXPECT_EQ(g_lines, every_line);
}

TEST_F(PolledHookTest, JumpsOutsideTheCodeAreRefused)
{
    struct Case {
        const char* what;
        std::vector<uint32_t> code;
    };
    const std::vector<Case> cases = {
        {"jump past the end", {jump(5), abc(OP_LEAVE, 0, 1, 0)}},
        {"jump before the start", {jump(-3), abc(OP_LEAVE, 0, 1, 0)}},
        {"loop back before the start",
         {abc(OP_LOAD_NUMBER, 0, 0, 0), abc(OP_LOAD_NUMBER, 1, 9, 0), abc(OP_LOAD_NUMBER, 2, 1, 0),
          asbx(OP_NUMERIC_LOOP, 0, -9), abc(OP_LEAVE, 0, 1, 0)}},
        {"test whose jump leaves the code",
         {abc(OP_TEST_LESS, 1, kst(0), kst(1)), jump(40), abc(OP_LEAVE, 0, 1, 0)}},
        {"skip over the final return", {abc(OP_LOAD_NUMBER, 0, 1, 1), abc(OP_LEAVE, 0, 1, 0)}},
        {"no return at the end", {abc(OP_LOAD_NUMBER, 0, 1, 0)}},
    };
    for (const Case& c : cases) {
        ProtoSpec s;
        s.k = {num(1), num(2)};
        s.code = c.code;
        EXPECT_EQ(run(s), ERR_INTERNAL) << c.what;
        vm_set_top(L, 0);
    }
}
