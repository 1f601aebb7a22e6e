// Metamethods through the loop, script-to-script calls across a yield, the disassembler.
#include <string>

#include "base/error_codes.h"
#include "tests/vm/interp/vm_fixture.h"

using namespace proto_builder;

namespace {

int index_fn(VMState* L)
{
    // (table, key) -> key .. "!"
    std::string t = vm_to_string(L, 2);
    t += "!";
    vm_push_string(L, t.c_str());
    return 1;
}
// The result ignores both operands, so reading 100 proves the handler ran.
int add_fn(VMState* L)
{
    vm_push_number(L, 100);
    return 1;
}
int call_fn(VMState* L)
{
    vm_push_number(L, vm_get_top(L));  // the called table is the first argument
    return 1;
}

class MetaTest : public VMFixture {
protected:
    // Sets global "obj" to a table whose metatable has field = fn.
    void make_object(const char* field, VMCFunction fn)
    {
        // The stack grows to object, metatable, field, fn. vm_raw_set takes the top two and
        // vm_set_metatable the next, leaving the object on top. It stays there until the global
        // holds it, so it is reachable while the name is interned.
        vm_new_table(L);
        vm_new_table(L);
        vm_push_string(L, field);
        vm_push_cfunction(L, fn);
        vm_raw_set(L, -3);
        vm_set_metatable(L, -2);
        VMValue t = L->top[-1];
        *table_set_str(L, val_table(&L->globals), vm_intern_cstring(L, "obj")) = t;
        vm_pop(L, 1);
    }
};

}  // namespace

TEST_F(MetaTest, IndexArithmeticAndCallEvents)
{
    make_object("__index", index_fn);
    ProtoSpec rd;
    rd.k = {str("obj"), str("key")};
    rd.code = {abx(OP_READ_GLOBAL, 1, 0), abc(OP_READ_FIELD, 0, 1, kst(1)), abc(OP_LEAVE, 0, 2, 0)};
    ASSERT_EQ(run(rd, 1), 0);
    EXPECT_STREQ(vm_to_string(L, -1), "key!");
    vm_pop(L, 1);

    make_object("__add", add_fn);
    ProtoSpec ad;
    ad.k = {str("obj"), num(1)};
    // The number is the left operand and obj the right, so the handler has to be found through the
    // second operand.
    ad.code = {abx(OP_READ_GLOBAL, 1, 0), abc(OP_PLUS, 0, kst(1), 1), abc(OP_LEAVE, 0, 2, 0)};
    ASSERT_EQ(run(ad, 1), 0);
    EXPECT_EQ(vm_to_number(L, -1), 100);
    vm_pop(L, 1);

    make_object("__call", call_fn);
    ProtoSpec cl;
    cl.k = {str("obj"), num(5)};
    // B = 2 passes one argument and C = 2 asks for one result. The call puts the table in front of
    // 5, so call_fn counts 2.
    cl.code = {abx(OP_READ_GLOBAL, 0, 0), abx(OP_LOAD_CONST, 1, 1), abc(OP_INVOKE, 0, 2, 2),
               abc(OP_LEAVE, 0, 2, 0)};
    ASSERT_EQ(run(cl, 1), 0);
    EXPECT_EQ(vm_to_number(L, -1), 2);  // the table and 5
}

namespace {
int yield_all(VMState* L) { return vm_yield(L, vm_get_top(L)); }
}  // namespace

TEST_F(MetaTest, YieldInsideANestedScriptCallResumesTheWholeChain)
{
    // Set through L but read by code running on co, so the test relies on both threads seeing the
    // same globals.
    set_global_function(L, "yield", yield_all);
    // g(): return yield(1) + 10 ; main: return g() * 2
    ProtoSpec g;
    g.k = {str("yield"), num(1), num(10)};
    g.code = {abx(OP_READ_GLOBAL, 0, 0), abx(OP_LOAD_CONST, 1, 1), abc(OP_INVOKE, 0, 2, 2),
              abc(OP_PLUS, 0, 0, kst(2)), abc(OP_LEAVE, 0, 2, 0)};
    ProtoSpec main;
    main.protos = {g};
    main.k = {num(2)};
    main.code = {abx(OP_MAKE_CLOSURE, 0, 0), abc(OP_INVOKE, 0, 1, 2), abc(OP_TIMES, 0, 0, kst(0)),
                 abc(OP_LEAVE, 0, 2, 0)};
    VMState* co = vm_new_thread(L);
    push_closure(co, main);
    ASSERT_EQ(vm_resume(co, 0), 0);
    EXPECT_EQ(vm_to_number(co, -1), 1);
    // Clears the yielded 1, so that only the 5 is handed back as the result of yield. Then g
    // returns 5 + 10 = 15 and main returns 15 * 2 = 30.
    vm_pop(co, 1);
    vm_push_number(co, 5);
    ASSERT_EQ(vm_resume(co, 1), 0);
    ASSERT_EQ(vm_get_top(co), 1);
    EXPECT_EQ(vm_to_number(co, -1), 30);
}

TEST_F(MetaTest, DisassemblerPrintsOperandsAndTargets)
{
    ProtoSpec s;
    s.k = {str("print"), num(2.5)};
    s.lines = {3, 3, 4, 5};
    // kst(1) prints as 251 because constants start at 250 in operands that can also name a
    // register. The jump at 2 counts from the next instruction: 2 + 1 - 3 = 0.
    s.code = {abx(OP_READ_GLOBAL, 0, 0), abc(OP_PLUS, 1, 1, kst(1)), gosub(-3), abc(OP_LEAVE, 0, 1, 0)};
    std::string out;
    vm_disassemble(build_proto(L, s), out);
    EXPECT_NE(out.find("0 [3] READ_GLOBAL       0 0\t; \"print\""), std::string::npos) << out;
    EXPECT_NE(out.find("1 [3] PLUS              1 1 251\t; R1 2.5"), std::string::npos) << out;
    EXPECT_NE(out.find("2 [4] JUMP              -3\t; -> 0 (gosub)"), std::string::npos) << out;
}

namespace {
int g_offered;
int failing_cmd(VMState*) { return ERR_NUMEXPECTED; }
int abort_cmd(VMState*) { return ERR_USERABORT; }
}  // namespace

TEST_F(MetaTest, ErrorHandlerIsOfferedCommandErrorsExceptUserAbort)
{
    g_offered = 0;
    vm_command_hooks.error_handler_ready = [] { return 1; };
    vm_command_hooks.call_error_handler = [](VMState*, int) { g_offered++; return 0; };
    set_global_function(L, "failing", failing_cmd);
    set_global_function(L, "abort", abort_cmd);
    ProtoSpec s;
    s.k = {str("failing")};
    // The call asks for one result (C = 2). A handled command delivers none, so R0 becomes nil and
    // is returned.
    s.code = {abx(OP_READ_GLOBAL, 0, 0), abc(OP_INVOKE, 0, 1, 2), abc(OP_LEAVE, 0, 2, 0)};
    ASSERT_EQ(run(s, 1), 0);  // the handler dealt with it: no results
    EXPECT_TRUE(vm_is_nil(L, -1));
    EXPECT_EQ(g_offered, 1);
    ProtoSpec a = s;
    a.k = {str("abort")};
    EXPECT_EQ(run(a, 1), ERR_USERABORT);
    EXPECT_EQ(g_offered, 1);
}

namespace {
// iterator (state, control) -> control + 1, control * 10 while control < 3
int iter_fn(VMState* L)
{
    double c = vm_to_number(L, 2);
    // A nil first result ends the loop. Starting from control 0, the calls give 10, 20 and 30, and
    // control 3 stops it: the sum is 60.
    if (c >= 3) { vm_push_nil(L); return 1; }
    vm_push_number(L, c + 1);
    vm_push_number(L, (c + 1) * 10);
    return 2;
}
}  // namespace

TEST_F(MetaTest, IteratorLoopAndUpvalues)
{
    set_global_function(L, "iter", iter_fn);
    // R0 iterator, R1 state, R2 control, R3 value, R4.. call area; sum of values in R8
    ProtoSpec s;
    s.k = {str("iter"), num(0)};
    s.max_stack = 12;
    // The jump at 4 lands on 4 + 1 + 1 = 6, so the iterator is called before the body first runs.
    // C = 1 stores two results, the new control in R2 and the value in R3. While control is not
    // nil the jump at 7 goes to 7 + 1 - 3 = 5; otherwise it is skipped.
    s.code = {abx(OP_READ_GLOBAL, 0, 0), abc(OP_LOAD_NUMBER, 1, 0, 0), abc(OP_LOAD_NUMBER, 2, 0, 0),
              abx(OP_LOAD_CONST, 8, 1),
              jump(1),                                    // to the loop test
              abc(OP_PLUS, 8, 8, 3),                      // 5: body
              abc(OP_ITERATOR_LOOP, 0, 0, 1), jump(-3),   // 6, 7: back to the body
              abc(OP_LEAVE, 8, 2, 0)};
    ASSERT_EQ(run(s, 1), 0);
    EXPECT_EQ(vm_to_number(L, -1), 60);
    vm_pop(L, 1);

    // counter closure: an upvalue shared with the enclosing frame and closed on return
    ProtoSpec inc;
    inc.upvalues = 1;
    inc.k = {num(1)};
    inc.code = {abc(OP_READ_UPVALUE, 0, 0, 0), abc(OP_PLUS, 0, 0, kst(0)), abc(OP_WRITE_UPVALUE, 0, 0, 0),
                abc(OP_LEAVE, 0, 2, 0)};
    ProtoSpec outer;
    outer.protos = {inc};
    outer.k = {num(40)};
    // The first OP_COPY is not run as a copy: it follows OP_MAKE_CLOSURE and names R0 as the
    // register to capture. The call through R2 raises the captured 40 to 41 and drops its result,
    // and R1 still holds the closure to return.
    outer.code = {abx(OP_LOAD_CONST, 0, 0), abx(OP_MAKE_CLOSURE, 1, 0), abc(OP_COPY, 0, 0, 0),
                  abc(OP_COPY, 2, 1, 0), abc(OP_INVOKE, 2, 1, 1),   // inc()
                  abc(OP_LEAVE, 1, 2, 0)};                          // returns the closure
    ASSERT_EQ(run(outer, 1), 0);
    ASSERT_EQ(vm_pcall(L, 0, 1, 0), 0);  // the closed upvalue kept 41
    EXPECT_EQ(vm_to_number(L, -1), 42);
}

namespace {
int g_counts;
void count_hook(VMState*, VMDebug* ar, int32_t* result)
{
    // Only the third count event sets an error, so a final count of 3 shows that the run stopped
    // right there.
    if (ar->event == HOOKEV_COUNT && ++g_counts == 3) *result = ERR_NUMEXPECTED;
}
}  // namespace

TEST_F(MetaTest, CountHookAndHookErrorCode)
{
    g_counts = 0;
    vm_set_hook(L, count_hook, HOOK_COUNT, 2);
    ProtoSpec s;
    s.code = {jump(-1)};  // endless loop, ended by the hook's error code
    EXPECT_EQ(run(s), ERR_NUMEXPECTED);
    EXPECT_EQ(g_counts, 3);
}
