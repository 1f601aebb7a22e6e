// Calls, protected runs, coroutines, hooks, the stop flag and the call trace.
#include <new>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "tests/vm/interp/vm_fixture.h"
#include "vm/vm_aux.h"
#include "vm/vm_mem.h"

using namespace proto_builder;

namespace {

int raise_native(VMState* L) { vm_raise_error(L, ERR_NUMEXPECTED); }
int return_code_native(VMState*) { return ERR_NUMEXPECTED; }

// Calls global `name` with no arguments and returns its first result.
ProtoSpec call_global(const char* name, uint32_t op = OP_INVOKE)
{
    ProtoSpec s;
    s.k = {str(name)};
    s.code = {abx(OP_READ_GLOBAL, 0, 0), abc(op, 0, 1, 2), abc(OP_LEAVE, 0, 2, 0)};
    return s;
}

class CallsTest : public VMFixture {};

}  // namespace

TEST_F(CallsTest, ProtectedRunsReturnCodesAndRestoreTheStack)
{
    vm_push_number(L, 1);
    int base = vm_get_top(L);
    vm_push_cfunction(L, raise_native);
    vm_push_number(L, 2);
    EXPECT_EQ(vm_pcall(L, 1, 0, 0), ERR_NUMEXPECTED);
    EXPECT_EQ(vm_get_top(L), base);
    EXPECT_EQ(L->ci, L->base_ci);

    // A returned code is no thrown code for vm_pcall, but vm_call hands it back, and
    // script code raises it.
    vm_push_cfunction(L, return_code_native);
    EXPECT_EQ(vm_pcall(L, 0, 0, 0), 0);
    vm_push_cfunction(L, return_code_native);
    EXPECT_EQ(vm_call(L, 0, 0), ERR_NUMEXPECTED);
    set_global_function(L, "failing", return_code_native);
    EXPECT_EQ(run(call_global("failing")), ERR_NUMEXPECTED);
    EXPECT_EQ(vm_get_top(L), base);

    // The code-returning call form hands the code over as the first result.
    ASSERT_EQ(run(call_global("failing", OP_INVOKE_CODE), 1), 0);
    EXPECT_EQ(vm_to_number(L, -1), ERR_NUMEXPECTED);
    vm_pop(L, 1);

    // With a registered command-error step that drops the code, the call has nil results.
    vm_command_hooks.raise_command_error = [](VMState*, int) {};
    ASSERT_EQ(run(call_global("failing"), 1), 0);
    EXPECT_TRUE(vm_is_nil(L, -1));
}

namespace {
int g_raised, g_inner_ref;
// Pushes results, then its own allocation fails.
int bad_alloc_native(VMState* L)
{
    vm_push_number(L, 1);
    vm_push_number(L, 2);
    throw std::bad_alloc();
}
// Calls the script function g_inner_ref with the VM's memory used up: the script frame
// runs out of memory inside this native.
int exhausting_native(VMState* L)
{
    vm_raw_get_index(L, VM_REGISTRY_INDEX, g_inner_ref);
    vm_mem_set_limit(L, L->global->nblocks);
    vm_call(L, 0, 0);
    return 0;
}
}  // namespace

TEST_F(CallsTest, MemoryRunningOutInsideANativeIsItsErrorCode)
{
    vm_command_hooks.raise_command_error = [](VMState*, int code) { g_raised = code; };
    set_global_function(L, "own", bad_alloc_native);
    set_global_function(L, "inner", exhausting_native);
    ProtoSpec table_maker;
    table_maker.code = {abc(OP_NEW_TABLE, 0, 0, 0), abc(OP_LEAVE, 0, 2, 0)};
    proto_builder::push_closure(L, table_maker);
    g_inner_ref = vm_ref(L, VM_REGISTRY_INDEX);
    const int base = vm_get_top(L);
    const uint16_t ccalls = L->n_ccalls;
    for (const char* name : {"own", "inner"}) {
        // The command-error step gets ERR_MEM (here it drops it: nil results); what the
        // native pushed and the calls it made are gone.
        g_raised = 0;
        ASSERT_EQ(run(call_global(name), 1), 0) << name;
        vm_mem_set_limit(L, SIZE_MAX);
        EXPECT_EQ(g_raised, ERR_MEM) << name;
        EXPECT_TRUE(vm_is_nil(L, -1)) << name;
        vm_pop(L, 1);
        EXPECT_EQ(vm_get_top(L), base) << name;
        EXPECT_EQ(L->ci, L->base_ci) << name;
        EXPECT_EQ(L->n_ccalls, ccalls) << name;
        // The code-returning call form hands it over.
        ASSERT_EQ(run(call_global(name, OP_INVOKE_CODE), 1), 0) << name;
        vm_mem_set_limit(L, SIZE_MAX);
        EXPECT_EQ(vm_to_number(L, -1), ERR_MEM) << name;
        vm_pop(L, 1);
    }
    // The VM goes on: the script function runs whole with memory to spare.
    vm_raw_get_index(L, VM_REGISTRY_INDEX, g_inner_ref);
    ASSERT_EQ(vm_pcall(L, 0, 1, 0), 0);
    EXPECT_EQ(vm_type(L, -1), VT_TABLE);
}

namespace {
int g_depth, g_failed_at;
int nest_native(VMState* L)
{
    ++g_depth;
    vm_push_cfunction(L, nest_native);
    int status = vm_pcall(L, 0, 0, 0);
    if (status != 0 && g_failed_at == 0) g_failed_at = g_depth + 1;
    return 0;
}
}  // namespace

TEST_F(CallsTest, FiftySecondNestedProtectedRunIsRefused)
{
    g_depth = g_failed_at = 0;
    vm_push_cfunction(L, nest_native);
    EXPECT_EQ(vm_pcall(L, 0, 0, 0), 0);
    EXPECT_EQ(g_failed_at, 52);
    EXPECT_EQ(vm_pcall_depth, 0);
    vm_push_cfunction(L, return_code_native);
    EXPECT_EQ(vm_pcall(L, 0, 0, 0), 0);
}

TEST_F(CallsTest, VarargTableHoldsKeysFromZeroAndN)
{
    ProtoSpec s;
    s.vararg = true;
    s.params = 1;
    s.code = {abc(OP_LEAVE, 1, 2, 0)};  // R1 is the argument table
    push_closure(L, s);
    vm_push_string(L, "fixed");
    vm_push_string(L, "a");
    vm_push_string(L, "b");
    vm_push_string(L, "c");
    ASSERT_EQ(vm_pcall(L, 4, 1, 0), 0);
    ASSERT_TRUE(vm_is_table(L, -1));
    const char* want[] = {"a", "b", "c"};
    for (int i = 0; i < 3; i++) {
        vm_raw_get_index(L, -1, i);
        EXPECT_STREQ(vm_to_string(L, -1), want[i]);
        vm_pop(L, 1);
    }
    vm_push_string(L, "n");
    vm_raw_get(L, -2);
    EXPECT_EQ(vm_to_number(L, -1), 3);
}

TEST_F(CallsTest, MillionTailCallsKeepTheCallRecords)
{
    // f(n): if n = 0 then return 42 else return f(n - 1)
    ProtoSpec f;
    f.params = 1;
    f.max_stack = 4;
    f.k = {num(0), str("f"), num(1)};
    f.code = {abc(OP_TEST_EQUAL, 1, 0, kst(0)), jump(3), abx(OP_READ_GLOBAL, 1, 1),
              abc(OP_MINUS, 2, 0, kst(2)), abc(OP_INVOKE_TAIL, 1, 2, 0),
              abc(OP_LOAD_NUMBER, 1, 42, 0), abc(OP_LEAVE, 1, 2, 0)};
    push_closure(L, f);
    VMValue fn = L->top[-1];
    *table_set_str(L, val_table(&L->globals), vm_intern_cstring(L, "f")) = fn;
    vm_push_number(L, 1000000);
    ASSERT_EQ(vm_pcall(L, 1, 1, 0), 0);
    EXPECT_EQ(vm_to_number(L, -1), 42);
    EXPECT_LE(L->size_ci, 16);
}

TEST_F(CallsTest, CallingANonFunctionNamesTheVariable)
{
    ProtoSpec s;
    s.k = {str("foo")};
    s.code = {abx(OP_READ_GLOBAL, 0, 0), abc(OP_INVOKE, 0, 1, 1), abc(OP_LEAVE, 0, 1, 0)};
    vm_new_table(L);
    VMValue t = L->top[-1];
    *table_set_str(L, val_table(&L->globals), vm_intern_cstring(L, "foo")) = t;
    vm_pop(L, 1);
    EXPECT_EQ(run(s), ERR_FUNCDECLA);
    EXPECT_STREQ(vm_error_arg_text(), "foo()");
}

namespace {
int yield_native(VMState* L) { return vm_yield(L, vm_get_top(L)); }
int self_resume_native(VMState* L)
{
    vm_push_number(L, vm_resume(L, 0));
    return 1;
}
}  // namespace

TEST_F(CallsTest, CoroutinesYieldResumeAndRefuseBadStates)
{
    set_global_function(L, "yield", yield_native);
    // co: x = yield("hello"); return x
    ProtoSpec body;
    body.k = {str("yield"), str("hello")};
    body.code = {abx(OP_READ_GLOBAL, 1, 0), abx(OP_LOAD_CONST, 2, 1), abc(OP_INVOKE, 1, 2, 2),
                 abc(OP_LEAVE, 1, 2, 0)};
    VMState* co = vm_new_thread(L);
    push_closure(co, body);
    ASSERT_EQ(vm_resume(co, 0), 0);
    ASSERT_EQ(vm_get_top(co), 1);
    EXPECT_STREQ(vm_to_string(co, -1), "hello");
    vm_pop(co, 1);
    vm_push_number(co, 99);
    ASSERT_EQ(vm_resume(co, 1), 0);
    ASSERT_EQ(vm_get_top(co), 1);
    EXPECT_EQ(vm_to_number(co, -1), 99);
    vm_pop(co, 1);
    EXPECT_EQ(vm_resume(co, 0), ERR_DEADRESUME);

    // a coroutine resuming itself while it runs
    VMState* co2 = vm_new_thread(L);
    vm_push_cfunction(co2, self_resume_native);
    ASSERT_EQ(vm_resume(co2, 0), 0);
    EXPECT_EQ(vm_to_number(co2, -1), ERR_NONSUSPENDEDRESUME);

    // a native coroutine function yielding directly: a yield across a native call
    VMState* co3 = vm_new_thread(L);
    vm_push_cfunction(co3, yield_native);
    EXPECT_EQ(vm_resume(co3, 0), ERR_CYIELD);
    EXPECT_EQ(vm_resume(co3, 0), ERR_DEADRESUME);
}

namespace {
std::vector<int> g_lines;
int g_stop_after;
void line_hook(VMState* L, VMDebug* ar, int32_t*)
{
    if (ar->event == HOOKEV_LINE) g_lines.push_back(ar->currentline);
    if (g_stop_after && static_cast<int>(g_lines.size()) >= g_stop_after) vm_request_stop(L);
}
int g_marks;
int mark_native(VMState*)
{
    g_marks++;
    return 0;
}
int stop_native(VMState* L)
{
    vm_request_stop(L);
    return 0;
}
ProtoSpec loop_program()
{
    ProtoSpec s;
    s.code = {abc(OP_LOAD_NUMBER, 0, 0, 0), abc(OP_LOAD_NUMBER, 1, 2, 0), abc(OP_LOAD_NUMBER, 2, 1, 0),
              abc(OP_LOAD_NUMBER, 3, 0, 0), asbx(OP_NUMERIC_LOOP, 0, -2), abc(OP_LEAVE, 0, 1, 0)};
    s.lines = {1, 1, 1, 2, 3, 4};
    return s;
}
}  // namespace

TEST_F(CallsTest, LineHookFiresAtNewLinesAndBackwardJumps)
{
    g_lines.clear();
    g_stop_after = 0;
    vm_set_hook(L, line_hook, HOOK_LINE, 0);
    ASSERT_EQ(run(loop_program()), 0);
    EXPECT_EQ(g_lines, (std::vector<int>{2, 3, 2, 3, 2, 3, 4}));

    // A stop request from the hook ends the run with the user-abort code.
    g_lines.clear();
    g_stop_after = 2;
    vm_set_hook(L, line_hook, HOOK_LINE, 0);
    EXPECT_EQ(run(loop_program()), ERR_USERABORT);
    EXPECT_EQ(g_lines.size(), 2u);
}

TEST_F(CallsTest, StopFlagEndsTheRunAtTheNextInstruction)
{
    set_global_function(L, "stop", stop_native);
    set_global_function(L, "mark", mark_native);
    g_marks = 0;
    ProtoSpec s;
    s.k = {str("stop"), str("mark")};
    s.code = {abx(OP_READ_GLOBAL, 0, 0), abc(OP_INVOKE, 0, 1, 1), abx(OP_READ_GLOBAL, 0, 1),
              abc(OP_INVOKE, 0, 1, 1), abc(OP_LEAVE, 0, 1, 0)};
    EXPECT_EQ(run(s), ERR_USERABORT);
    EXPECT_EQ(g_marks, 0);
    EXPECT_EQ(L->ci, L->base_ci);
}

namespace {
int quiet_native(VMState*) { return 0; }

// What the call trace printed (to stdout) while run ran.
template <class F>
std::string traced(F run)
{
    testing::internal::CaptureStdout();
    run();
    return testing::internal::GetCapturedStdout();
}
}  // namespace

TEST_F(CallsTest, CallTraceTexts)
{
    vm_trace_hooks.enabled = [] { return 1; };
    set_global_function(L, "quiet", quiet_native);

    EXPECT_EQ(traced([&] {
                  vm_push_value(L, VM_GLOBALS_INDEX);
                  vm_push_string(L, "quiet");
                  vm_raw_get(L, -2);
                  vm_remove(L, -2);
                  vm_push_nil(L);
                  vm_push_number(L, 1.5);
                  vm_push_string(L, "s");
                  vm_push_boolean(L, 1);
                  ASSERT_EQ(vm_pcall(L, 4, 0, 0), 0);
              }),
              "Now calling quiet() with arguments #1=(NIL) #2=(NUMBER)1.5 #3=(STRING)\"s\" "
              "#4=(INTERNAL)1 \n");

    // an unnamed function with two arguments: the metamethod form
    EXPECT_EQ(traced([&] {
                  vm_push_cfunction(L, mark_native);
                  vm_push_number(L, 0);
                  vm_push_string(L, "__index");
                  ASSERT_EQ(vm_pcall(L, 2, 0, 0), 0);
              }),
              "Now trying to find metamethod __index() with arguments #1=(NUMBER)0 "
              "#2=(STRING)\"__index\" \n");

    EXPECT_EQ(traced([&] {
                  vm_push_cfunction(L, mark_native);
                  ASSERT_EQ(vm_pcall(L, 0, 0, 0), 0);
              }),
              "Now calling <unknown>()\n");

    vm_trace_hooks.enabled = [] { return 0; };
    EXPECT_EQ(traced([&] {
                  vm_push_cfunction(L, mark_native);
                  ASSERT_EQ(vm_pcall(L, 0, 0, 0), 0);
              }),
              "");
}

TEST_F(CallsTest, ErrorLineIsRightAfterTheCallRecordsGrew)
{
    // f(n): if n = 0 then read a missing field (line 7) else f(n - 1); 40 levels deep, so
    // the call record array is reallocated while the frames below are suspended.
    ProtoSpec f;
    f.params = 1;
    f.max_stack = 4;
    f.k = {num(0), str("f"), num(1), str("x")};
    f.code = {abc(OP_TEST_EQUAL, 1, 0, kst(0)), jump(4), abx(OP_READ_GLOBAL, 1, 1),
              abc(OP_MINUS, 2, 0, kst(2)), abc(OP_INVOKE, 1, 2, 1), abc(OP_LEAVE, 0, 1, 0),
              abc(OP_NEW_TABLE, 1, 0, 0), abc(OP_READ_FIELD, 1, 1, kst(3)), abc(OP_LEAVE, 0, 1, 0)};
    f.lines = {1, 1, 2, 2, 2, 3, 7, 7, 8};
    push_closure(L, f);
    VMValue fn = L->top[-1];
    *table_set_str(L, val_table(&L->globals), vm_intern_cstring(L, "f")) = fn;
    vm_push_number(L, 40);
    EXPECT_EQ(vm_pcall(L, 1, 0, 0), ERR_FIELDINIT);
    EXPECT_EQ(vm_error_line(), 7);
    EXPECT_EQ(L->ci, L->base_ci);
}
