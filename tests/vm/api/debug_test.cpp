/*
 * Checks what the debug interface reports about functions, both while they run and as plain values
 * on the stack. Bytecode is assembled by hand in a ProtoSpec, so the registers, constants and line
 * numbers behind a report are set in the test itself. In the first test the chunk calls probe,
 * which looks up its own call record and its caller's and appends a Seen to a shared vector for
 * the test to compare afterwards.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/error_codes.h"
#include "tests/vm/interp/vm_fixture.h"
#include "vm/vm_debug.h"
#include "vm/vm_hooks.h"

using namespace proto_builder;

namespace {

struct Seen {
    std::string name, namewhat, caller_what;
    int caller_linedefined, caller_line;
};
std::vector<Seen> seen;

int probe(VMState* L) {
    VMDebugInfo self{}, caller{};
    Seen s;
    // Level 0 is probe itself and level 1 the code that called it. EXPECT is used because a fatal
    // ASSERT cannot appear in a function that returns a value.
    EXPECT_EQ(vm_get_stack_level(L, 0, &self), 1);
    EXPECT_EQ(vm_get_info(L, "nS", &self), 1);
    s.name = self.name ? self.name : "";
    s.namewhat = self.namewhat ? self.namewhat : "";
    EXPECT_STREQ(self.what, "C");
    EXPECT_EQ(vm_get_stack_level(L, 1, &caller), 1);
    EXPECT_EQ(vm_get_info(L, "Sl", &caller), 1);
    s.caller_what = caller.what;
    s.caller_linedefined = caller.linedefined;
    s.caller_line = caller.currentline;
    VMDebugInfo beyond{};
    EXPECT_EQ(vm_get_stack_level(L, 5, &beyond), 0);
    seen.push_back(s);
    return 0;
}

class Debug : public VMFixture {};

}  // namespace

TEST_F(Debug, NamesTheCalledFunctionAndTheMainChunk) {
    seen.clear();
    vm_new_table(L);
    vm_push_string(L, "foo");
    vm_push_cfunction(L, probe);
    vm_raw_set(L, -3);
    vm_push_string(L, "t");
    vm_insert(L, -2);
    vm_raw_set(L, VM_GLOBALS_INDEX);
    vm_push_string(L, "probe");
    vm_push_cfunction(L, probe);
    vm_raw_set(L, VM_GLOBALS_INDEX);

    ProtoSpec f;
    f.k = {str("t"), str("foo"), str("probe")};
    // The name holds from instruction 5 up to 7, which covers the call at 6. Register 0 held t
    // before that, so the range decides when it counts as "mine".
    f.locals = {{"mine", 5, 7}};
    f.code = {
        vm_make_abx(OP_READ_GLOBAL, 0, 0),
        vm_make_abc(OP_READ_FIELD, 1, 0, vm_rk_const(1)),
        vm_make_abc(OP_INVOKE, 1, 1, 1),                    // t.foo()
        vm_make_abx(OP_READ_GLOBAL, 2, 2),
        vm_make_abc(OP_INVOKE, 2, 1, 1),                    // probe()
        vm_make_abx(OP_READ_GLOBAL, 0, 2),                  // local mine = probe
        vm_make_abc(OP_INVOKE, 0, 1, 1),                    // mine()
        vm_make_abc(OP_LEAVE, 0, 1, 0),
    };
    f.lines = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(run(f), 0);
    ASSERT_EQ(seen.size(), 3u);
    const Seen want[] = {{"foo", "field", "main", 0, 3},
                         {"probe", "global", "main", 0, 5},
                         {"mine", "local", "main", 0, 7}};
    for (size_t k = 0; k < 3; k++) {
        EXPECT_EQ(seen[k].name, want[k].name) << k;
        EXPECT_EQ(seen[k].namewhat, want[k].namewhat) << k;
        EXPECT_EQ(seen[k].caller_what, want[k].caller_what) << k;
        EXPECT_EQ(seen[k].caller_linedefined, want[k].caller_linedefined) << k;
        EXPECT_EQ(seen[k].caller_line, want[k].caller_line) << k;
    }
}

TEST_F(Debug, InfoOfAFunctionOnTheStackTop) {
    ProtoSpec f;
    f.line_defined = 12;
    f.source = "@scripts/demo.gxs";
    f.code = {vm_make_abc(OP_LEAVE, 0, 1, 0)};
    push_closure(L, f);
    VMDebugInfo info{};
    EXPECT_EQ(vm_get_info(L, ">Slu", &info), 1);
    EXPECT_STREQ(info.what, "Glimmerix");
    EXPECT_EQ(info.linedefined, 12);
    EXPECT_EQ(info.currentline, -1);
    EXPECT_STREQ(info.short_src, "scripts/demo.gxs");
    EXPECT_EQ(vm_get_top(L), 0);

    vm_push_number(L, 1);
    auto no_function = [](VMState* S, void* d) {
        vm_get_info(S, ">S", static_cast<VMDebugInfo*>(d));
    };
    EXPECT_EQ(vm_run_protected(L, no_function, &info), ERR_FUNCEXPECTED);
    vm_set_top(L, 0);
    vm_push_cfunction(L, probe);
    EXPECT_EQ(vm_get_info(L, ">Sq", &info), 0);  // unknown letter, the rest still done
    EXPECT_STREQ(info.source, "=[C]");
}

TEST_F(Debug, CallingAnUndefinedFieldNamesIt) {
    // t has an __index function that finds nothing, so t.foo reads as nil.
    vm_new_table(L);
    vm_new_table(L);
    vm_push_string(L, "__index");
    vm_push_cfunction(L, [](VMState* S) { vm_push_nil(S); return 1; });
    vm_raw_set(L, -3);
    vm_set_metatable(L, -2);
    vm_push_string(L, "t");
    vm_insert(L, -2);
    vm_raw_set(L, VM_GLOBALS_INDEX);

    ProtoSpec f;
    f.k = {str("t"), str("foo")};
    f.code = {
        vm_make_abx(OP_READ_GLOBAL, 0, 0),
        vm_make_abc(OP_READ_FIELD, 1, 0, vm_rk_const(1)),
        vm_make_abc(OP_INVOKE, 1, 1, 1),
        vm_make_abc(OP_LEAVE, 0, 1, 0),
    };
    EXPECT_EQ(run(f), ERR_FUNCDECLA);
    EXPECT_EQ(std::string(vm_error_arg_text()).rfind("foo", 0), 0u) << vm_error_arg_text();

    // The same register named by the debug interface at the call.
    VMProto* p = build_proto(L, f);
    // At instruction 2, register 1 traces back to the instruction that filled it: the field read
    // at index 1, whose constant gives the name foo.
    EXPECT_EQ(vm_symbolic_exec(p, 2, 1), f.code[1]);
    EXPECT_EQ(vm_verify_code(p), 1);
}

TEST_F(Debug, InterfaceEqualityAndConcatenation) {
    vm_push_nil(L);
    vm_push_string(L, "");
    EXPECT_EQ(vm_equal(L, 1, 2), 0);  // types differ, although the language calls them equal
    EXPECT_EQ(vm_equal(L, 1, 5), 0);  // no value
    // Joining no values pushes an empty string, so the top goes from 2 to 3.
    vm_concat(L, 0);
    EXPECT_STREQ(vm_to_string(L, -1), "");
    vm_push_string(L, "a");
    vm_push_number(L, 12.5);
    vm_push_nil(L);
    // Three values become one, so the top drops from 6 to 4; the nil adds nothing to the text.
    vm_concat(L, 3);
    EXPECT_STREQ(vm_to_string(L, -1), "a12.5");
    EXPECT_EQ(vm_get_top(L), 4);
}
