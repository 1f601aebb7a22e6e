/*
 * Drives VM states through their native stack interface and compares the resulting slots, tops and
 * internal pointers with worked-out states. Misuse is expected to raise an error code, which
 * thrown_code hands back so that the test can go on with the same state. Later tests look beneath
 * that interface at stack and call record growth, closing a VM, local variable names, the input
 * stream and the scratch buffer.
 */
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "vm/vm_func.h"
#include "vm/vm_mem.h"
#include "vm_fixture.h"

namespace {

// The stack as text: numbers, strings and type names for the rest.
std::string dump(VMState* L)
{
    std::string out;
    for (int i = 1; i <= vm_get_top(L); i++) {
        if (i > 1) out += ' ';
        int t = vm_type(L, i);
        // Numbers must not go through vm_to_string, which converts the slot in place: the dump
        // would then change the stack it shows.
        if (t == VT_NUMBER) out += std::to_string(static_cast<int>(vm_to_number(L, i)));
        else if (t == VT_STRING) out += vm_to_string(L, i);
        else out += vm_type_name(L, t);
    }
    return out;
}

}  // namespace

TEST_F(VMTest, FrameRoomAndCheckStack)
{
    // A frame has room for 20 values without asking; the 21st push raises an error and leaves the
    // top where it was.
    for (int i = 0; i < 20; i++) vm_push_number(L, i);
    EXPECT_EQ(thrown_code([&] { vm_push_nil(L); }), ERR_STACK);
    EXPECT_EQ(vm_get_top(L), 20);
    vm_set_top(L, 0);
    ASSERT_EQ(vm_check_stack(L, 2000), 1);
    for (int i = 0; i < 2000; i++) vm_push_number(L, i);
    // The limit is 2048 slots: with 2000 in use, 48 more fit and 49 do not. A refusal returns 0
    // and raises nothing.
    EXPECT_EQ(vm_check_stack(L, 49), 0);
    EXPECT_EQ(vm_check_stack(L, 48), 1);
    // Indices start at 1 and the pushed numbers at 0, so slot 1999 holds 1998.
    EXPECT_EQ(vm_to_number(L, 1999), 1998);
    expect_counted();
}

TEST_F(VMTest, IndexRules)
{
    vm_push_number(L, 1);
    vm_push_number(L, 2);
    EXPECT_EQ(thrown_code([&] { vm_index_address(L, 0); }), ERR_STACK);
    EXPECT_EQ(thrown_code([&] { vm_index_address(L, -3); }), ERR_STACK);  // below the frame
    EXPECT_EQ(thrown_code([&] { vm_index_address(L, 3); }), ERR_STACK);   // above the top
    // Just above the top, vm_type answers VT_NONE where vm_index_address raises an error.
    EXPECT_EQ(vm_type(L, 3), VT_NONE);
    EXPECT_STREQ(vm_type_name(L, vm_type(L, 3)), "no value");
    EXPECT_EQ(thrown_code([&] { vm_type(L, 500); }), ERR_STACK);  // beyond the usable stack
    EXPECT_EQ(vm_type(L, VM_REGISTRY_INDEX), VT_TABLE);
    EXPECT_EQ(vm_type(L, VM_GLOBALS_INDEX), VT_TABLE);
    // No upvalues outside a native closure.
    EXPECT_EQ(thrown_code([&] { vm_type(L, vm_upvalue_index(1)); }), ERR_STACK);
}

TEST_F(VMTest, SetTopInsertRemoveReplace)
{
    for (int i = 1; i <= 4; i++) vm_push_number(L, i);
    struct Step {
        void (*op)(VMState*, int);
        int idx;
        const char* after;
    };
    // The steps share one stack, so each starts from the text of the step before and their order
    // matters. A negative top counts from the present one: -3 on five values leaves 5 - 3 + 1 = 3.
    const Step steps[] = {
        {vm_set_top, -1, "1 2 3 4"},      {vm_insert, 1, "4 1 2 3"},
        {vm_remove, 2, "4 2 3"},          {vm_replace, 1, "3 2"},
        {vm_push_value, -2, "3 2 3"},     {vm_set_top, 5, "3 2 3 nil nil"},
        {vm_set_top, -3, "3 2 3"},        {vm_remove, -1, "3 2"},
        {vm_insert, -1, "3 2"},           {vm_set_top, 0, ""},
    };
    for (const Step& s : steps) {
        s.op(L, s.idx);
        EXPECT_EQ(dump(L), s.after);
    }
    vm_push_number(L, 1);
    // With one value, -2 would empty the frame (1 - 2 + 1 = 0); -3 would put the top below its
    // base.
    EXPECT_EQ(thrown_code([&] { vm_set_top(L, -3); }), ERR_STACK);  // -(size + 2)
    EXPECT_EQ(thrown_code([&] { vm_set_top(L, 500); }), ERR_STACK);
    vm_set_top(L, 0);
    EXPECT_EQ(thrown_code([&] { vm_replace(L, 1); }), ERR_STACK);
    vm_push_number(L, 1);
    EXPECT_EQ(thrown_code([&] { vm_replace(L, VM_GLOBALS_INDEX); }), ERR_STACK);  // not a table
}

TEST_F(VMTest, ConversionsOfQueries)
{
    // Slots 1 to 7 hold nil, 0, "$10", "12a", false, a pointer and 2.5; slot 9 is still above the
    // top when it is queried.
    vm_push_nil(L);
    vm_push_number(L, 0);
    vm_push_string(L, "$10");
    vm_push_string(L, "12a");
    vm_push_boolean(L, 0);
    vm_push_pointer(L, &L);
    vm_push_number(L, 2.5);
    // Nil counts as a number with the value 0.
    EXPECT_EQ(vm_is_number(L, 1), 1);
    EXPECT_EQ(vm_to_number(L, 1), 0);
    EXPECT_EQ(vm_to_boolean(L, 2), 1);   // the number 0 is true for native code
    EXPECT_EQ(vm_to_boolean(L, 1), 0);
    EXPECT_EQ(vm_to_boolean(L, 5), 0);
    EXPECT_EQ(vm_to_boolean(L, 9), 0);   // no value
    EXPECT_EQ(vm_to_number(L, 3), 16);
    EXPECT_EQ(vm_is_number(L, 4), 0);
    // A failed conversion also reads as 0, so only vm_is_number tells it from a real zero.
    EXPECT_EQ(vm_to_number(L, 4), 0);
    EXPECT_EQ(vm_is_userdata(L, 6), 1);
    EXPECT_EQ(vm_to_pointer(L, 6), &L);
    // A number counts as a string because it converts to one; nil does not count, although
    // vm_to_string converts it as well.
    EXPECT_EQ(vm_is_string(L, 7), 1);
    EXPECT_EQ(vm_is_string(L, 1), 0);
    EXPECT_STREQ(vm_to_string(L, 1), "");  // nil becomes the empty string in place
    EXPECT_EQ(vm_type(L, 1), VT_STRING);
    EXPECT_STREQ(vm_to_string(L, 7), "2.5");
    EXPECT_EQ(vm_type(L, 7), VT_STRING);
    // The number 0 is measured by its text "0", one character long.
    EXPECT_EQ(vm_string_length(L, 2), 1u);
    EXPECT_EQ(vm_to_string(L, 5), nullptr);
    EXPECT_EQ(vm_to_string(L, 9), nullptr);
    vm_push_string(L, nullptr);
    EXPECT_EQ(vm_type(L, -1), VT_NIL);
    vm_push_lstring(L, "a\0b", 3);
    EXPECT_EQ(vm_string_length(L, -1), 3u);
    // An index without a value makes the comparison false instead of raising an error.
    EXPECT_EQ(vm_raw_equal(L, 1, 20), 0);
}

TEST_F(VMTest, RawTableAccessAndTraversal)
{
    vm_new_table(L);
    vm_push_nil(L);
    vm_push_string(L, "zero");
    vm_raw_set(L, 1);  // t[nil] = "zero" stores key 0
    vm_push_string(L, "one");
    vm_raw_set_index(L, 1, 1);
    // Key 0 finds the value stored under nil.
    vm_raw_get_index(L, 1, 0);
    EXPECT_STREQ(vm_to_string(L, -1), "zero");
    vm_set_top(L, 1);
    vm_push_number(L, 1);
    vm_raw_get(L, 1);
    EXPECT_STREQ(vm_to_string(L, -1), "one");
    vm_set_top(L, 1);
    int n = 0;
    // A nil key starts the traversal. Each step replaces the key with the next key and its value;
    // the last call takes the key and pushes nothing, so only the table remains.
    vm_push_nil(L);
    while (vm_next(L, 1)) {
        n++;
        vm_set_top(L, -2);  // keep the key
    }
    EXPECT_EQ(n, 2);
    EXPECT_EQ(vm_get_top(L), 1);
    vm_push_string(L, "missing");
    // A key that is not in the table gives no place to continue from.
    EXPECT_EQ(thrown_code([&] { vm_next(L, 1); }), ERR_INVNEXTKEY);
    vm_set_top(L, 1);
    vm_push_number(L, 3);
    EXPECT_EQ(thrown_code([&] { vm_raw_get(L, 2); }), ERR_STACK);  // not a table
    // Metatables: the default one reads as none.
    EXPECT_EQ(vm_get_metatable(L, 1), 0);
    vm_set_top(L, 1);
    vm_new_table(L);
    EXPECT_EQ(vm_set_metatable(L, 1), 1);
    EXPECT_EQ(vm_get_metatable(L, 1), 1);
    // Nil in place of a metatable takes the present one away, and the table reads as having none
    // again.
    vm_push_nil(L);
    EXPECT_EQ(vm_set_metatable(L, 1), 1);
    EXPECT_EQ(vm_get_metatable(L, 1), 0);
    vm_push_number(L, 1);
    EXPECT_EQ(thrown_code([&] { vm_set_metatable(L, 1); }), ERR_STACK);
}

TEST_F(VMTest, ClosuresAndMovesBetweenThreads)
{
    vm_push_number(L, 7);
    vm_push_string(L, "up");
    // The closure takes both values off the stack as its upvalues, in push order, so 7 becomes
    // upvalue 0 and only the closure is left.
    vm_push_closure(L, [](VMState*) { return 0; }, 2);
    EXPECT_EQ(vm_get_top(L), 1);
    EXPECT_EQ(vm_is_cfunction(L, 1), 1);
    EXPECT_NE(vm_to_cfunction(L, 1), nullptr);
    VMClosure* c = val_closure(vm_index_address(L, 1));
    EXPECT_EQ(val_number(&c->c_upvalues()[0]), 7);
    // Five upvalues are asked for, but the stack holds a single value.
    EXPECT_EQ(thrown_code([&] { vm_push_closure(L, nullptr, 5); }), ERR_STACK);
    VMState* co = vm_new_thread(L);
    EXPECT_EQ(vm_to_thread(L, 2), co);
    vm_push_number(L, 1);
    vm_push_number(L, 2);
    // The values leave L and arrive on the coroutine in the same order.
    vm_move_values(L, co, 2);
    EXPECT_EQ(vm_get_top(L), 2);
    EXPECT_EQ(dump(co), "1 2");
    vm_collect_garbage(L);  // the thread is on the stack: kept
    EXPECT_EQ(dump(co), "1 2");
}

TEST_F(VMTest, StackGrowthRebasesOpenUpvaluesAndFrames)
{
    vm_push_number(L, 11);
    // The open upvalue points into the stack itself, at the slot holding 11, so moving the stack
    // must redirect it.
    VMUpvalue* uv = vm_find_upvalue(L, L->top - 1);
    VMValue* old = L->stack;
    ASSERT_EQ(vm_check_stack(L, 1500), 1);
    EXPECT_NE(L->stack, old);  // the stack moved
    EXPECT_EQ(uv->v, L->base);
    EXPECT_EQ(val_number(uv->v), 11);
    EXPECT_EQ(L->base_ci->base, L->base);
    // Closing copies the value into the upvalue, which then points at its own storage and no
    // longer depends on the stack.
    vm_close_upvalues(L, L->base);
    EXPECT_EQ(uv->v, &uv->value);
    EXPECT_EQ(val_number(&uv->value), 11);
    EXPECT_EQ(L->open_upval, nullptr);
    expect_counted();
}

TEST_F(VMTest, CallRecordsGrowToTheLimit)
{
    int code = thrown_code([&] {
        for (int i = 0; i < 5000; i++) {
            VMCallInfo* ci = vm_next_ci(L);
            ci->base = L->base;
            ci->top = L->top;
        }
    });
    EXPECT_EQ(code, ERR_STACK);
    // The first record has index 0, so this index means that VM_MAX_CALLS records are in use.
    EXPECT_EQ(L->ci - L->base_ci, VM_MAX_CALLS - 1);
    // The doubled array serves the recovery (an error handler, say) until it is full;
    // then the overflow is raised at once.
    code = thrown_code([&] {
        for (int i = 0; i < 5000; i++) vm_next_ci(L);
    });
    EXPECT_EQ(code, ERR_STACK);
    EXPECT_EQ(L->ci - L->base_ci, 2 * VM_MAX_CALLS - 1);
    // The current record must lie within the normal limit again before the array is cut back to
    // it.
    L->ci = L->base_ci;
    vm_restore_stack_limit(L);
    EXPECT_EQ(L->size_ci, VM_MAX_CALLS);
    expect_counted();
}

TEST(VMLifecycle, CloseThroughACoroutineClosesTheVM)
{
    VMState* L = vm_open();
    ASSERT_NE(L, nullptr);
    VMState* co = vm_new_thread(L);
    vm_push_string(co, "on the coroutine");
    // Both states belong to one VM, so L is gone after this and must not be closed again.
    vm_close(co);  // LeakSanitizer checks that everything went
}

TEST(VMLifecycle, LocalNamesActiveAtAnInstruction)
{
    VMState* L = vm_open();
    ASSERT_NE(L, nullptr);
    VMProto* p = vm_new_proto(L);
    const char* names[] = {"a", "b", "c", "d"};
    // Each pair is the first instruction where the name is active and the end of its range. Names
    // are numbered from 1 among those active: at instruction 6 they are a, c, d, so number 2 is
    // "c".
    const int ranges[][2] = {{0, 10}, {2, 4}, {3, 10}, {5, 10}};
    p->locvars = vm_new_array<VMLocVar>(L, 4);
    p->sizelocvars = 4;
    for (int i = 0; i < 4; i++) p->locvars[i] = {vm_intern_cstring(L, names[i]), ranges[i][0], ranges[i][1]};
    EXPECT_STREQ(vm_local_name(p, 2, 3), "b");   // a, b, c active
    EXPECT_STREQ(vm_local_name(p, 3, 3), "c");
    EXPECT_STREQ(vm_local_name(p, 2, 6), "c");   // b ended, d began
    EXPECT_EQ(vm_local_name(p, 4, 6), nullptr);
    EXPECT_EQ(vm_local_name(p, 1, 20), nullptr);
    vm_close(L);
}

TEST(InputStream, ReadsAcrossBlocksAndReportsTheEnd)
{
    struct Blocks {
        std::vector<std::string> parts;
        size_t next = 0;
    } blocks{{"ab", "", "cdef", "g"}};
    // An empty block ends the stream, like the end itself.
    auto reader = [](VMState* L, void* data, size_t* size) -> const char* {
        // The stream was set up without a VM state, so the reader gets a null one.
        EXPECT_EQ(L, nullptr);
        auto* b = static_cast<Blocks*>(data);
        if (b->next >= b->parts.size()) return nullptr;
        const std::string& s = b->parts[b->next++];
        *size = s.size();
        return s.data();
    };
    VMInputStream z;
    vm_stream_init(&z, reader, &blocks, "=test");
    EXPECT_EQ(vm_stream_peek(&z), 'a');
    EXPECT_EQ(vm_stream_getc(&z), 'a');
    char out[8] = {};
    // The result counts the bytes that could not be read, so 0 means success.
    EXPECT_EQ(vm_stream_read(&z, out, 1), 0u);
    EXPECT_EQ(out[0], 'b');
    EXPECT_EQ(vm_stream_peek(&z), -1);

    blocks = Blocks{{"ab", "cdef", "g"}};
    vm_stream_init(&z, reader, &blocks, "=test");
    // Five bytes take all of "ab" and "cde" from the next block, leaving "f" there and "g" in the
    // last.
    EXPECT_EQ(vm_stream_read(&z, out, 5), 0u);
    EXPECT_EQ(std::string(out, 5), "abcde");
    EXPECT_EQ(vm_stream_read(&z, out, 4), 2u);  // "fg" and then the end: 2 bytes unread
    EXPECT_EQ(std::string(out, 2), "fg");
    EXPECT_EQ(vm_stream_getc(&z), -1);
}

TEST_F(VMTest, ScratchBufferReserveAndShrink)
{
    char* b = vm_buffer_reserve(L, &g()->buff, 5);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(g()->buff.size, 32u);  // never below 32
    // Above the minimum the size is taken exactly, not rounded up to a power of two.
    vm_buffer_reserve(L, &g()->buff, 1000);
    EXPECT_EQ(g()->buff.size, 1000u);
    expect_counted();
    // A collection halves the unused buffer, from 1000 to 500 bytes.
    vm_collect_garbage(L);
    EXPECT_EQ(g()->buff.size, 500u);
    expect_counted();
}
