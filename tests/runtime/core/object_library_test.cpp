/*
 * Tests the commands for object data, types, attributes and object lists by calling their handlers
 * directly, with no script. The fixture registers one list of type 3 with two objects: a, known by
 * the number 1, and b, known by its own address. The call method looks a handler up in the VM's
 * globals, gives it a stack holding just the arguments and folds returned and raised errors into
 * one code, leaving results on the stack for the test. The data items hang on the object headers
 * rather than on the VM, so they carry over between calls and are released per object at teardown.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "runtime/errors.h"
#include "runtime/library_registry.h"
#include "runtime/object_library.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"
#include "vm/vm_call.h"
#include "vm/vm_error.h"

namespace {

struct Obj {
    ObjectHeader h;
};

class ObjectLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        errors_reset();
        command_tables_reset();
        objreg_free_all(nullptr);
        vm = vm_open();
        ASSERT_NE(vm, nullptr);
        // The globals table is on top of the stack when object_lib_init runs, and call later finds
        // the handlers in it.
        vm_push_value(vm, VM_GLOBALS_INDEX);
        ASSERT_EQ(object_lib_init(vm), 0);
        vm_set_top(vm, 0);
        a = Obj{{3, {1, nullptr}, nullptr, nullptr}};
        b = Obj{{3, {0, nullptr}, nullptr, nullptr}};
        // Must follow the assignment of b, which replaces the whole object and would wipe the
        // pointer.
        b.h.id.pointer = &b;
        a.h.next = &b.h;
        brushes = &a.h;
        // The registry is given the address of the head pointer, not the first object, so brushes
        // is a fixture member and outlives the registration.
        ASSERT_EQ(objreg_register_list(&brushes), 0);
    }
    void TearDown() override {
        // The items are released while the VM is still open, because objdata_free_all is given the
        // VM.
        objdata_free_all(vm, &a.h.user_data);
        objdata_free_all(vm, &b.h.user_data);
        vm_close(vm);
        objreg_free_all(nullptr);
        command_tables_reset();
        errors_reset();
    }

    enum Kind { NUM, STR, PTR, NIL };
    // One handler argument; kind selects which of n, s and p is pushed. The pointers are borrowed
    // and must stay valid until call returns.
    struct Arg {
        Kind kind;
        double n = 0;
        const char* s = nullptr;
        void* p = nullptr;
    };
    static Arg N(double n) { return Arg{NUM, n}; }
    static Arg S(const char* s) { return Arg{STR, 0, s}; }
    static Arg P(void* p) { return Arg{PTR, 0, nullptr, p}; }

    // Runs a command's handler with the arguments as its whole stack; returns the
    // handler's result (a result count, or an error code), leaving results on the stack.
    int call(const char* name, std::initializer_list<Arg> args) {
        vm_set_top(vm, 0);
        // Handlers are stored under lower-case names, so "GetObjectData" is looked up as
        // "getobjectdata".
        std::string lower = name;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        vm_push_string(vm, lower.c_str());
        vm_raw_get(vm, VM_GLOBALS_INDEX);
        VMCFunction fn = vm_to_cfunction(vm, -1);
        EXPECT_NE(fn, nullptr) << name;
        // Drops the looked-up function so that the handler finds its first argument at index 1; fn
        // stays usable as a plain C function pointer.
        vm_set_top(vm, 0);
        for (const Arg& a : args) {
            switch (a.kind) {
                case NUM: vm_push_number(vm, a.n); break;
                case STR: vm_push_string(vm, a.s); break;
                case PTR: vm_push_pointer(vm, a.p); break;
                case NIL: vm_push_nil(vm); break;
            }
        }
        try {
            int r = fn(vm);
            // Values below ERR_FIRST_BUILTIN are result counts, not errors. They become 0, so a
            // test can compare with 0 however many results the command leaves.
            return r < ERR_FIRST_BUILTIN ? 0 : r;
        } catch (const VMError& e) {
            return e.code;
        }
    }

    VMState* vm = nullptr;
    Obj a{}, b{};
    ObjectHeader* brushes = nullptr;
};

TEST_F(ObjectLibrary, SetTwiceKeepsOneItemWithTheSecondValue) {
    // Keys match without regard to case: "Score", "score" and "SCORE" name the same item. The
    // second set therefore replaces 10 with 20 in place, and the item has no successor.
    ASSERT_EQ(call("SetObjectData", {N(3), N(1), S("Score"), N(10)}), 0);
    ASSERT_EQ(call("SetObjectData", {N(3), N(1), S("score"), N(20)}), 0);
    ASSERT_NE(a.h.user_data, nullptr);
    EXPECT_EQ(a.h.user_data->next, nullptr);
    ASSERT_EQ(call("GetObjectData", {N(3), N(1), S("SCORE")}), 0);
    EXPECT_EQ(vm_to_number(vm, -1), 20);
    ASSERT_EQ(call("HaveObjectData", {N(3), N(1), S("score")}), 0);
    EXPECT_EQ(vm_to_number(vm, -1), 1);
}

TEST_F(ObjectLibrary, ErrorsOfTheDataCommands) {
    char buf[256];
    EXPECT_EQ(call("GetObjectData", {N(3), N(1), S("nope")}), ERR_FINDOBJECTDATA);
    // The text includes the key of the failed command, so it is fetched before another command can
    // record something else.
    EXPECT_STREQ(error_message_for_code(ERR_FINDOBJECTDATA, buf, sizeof buf),
                 "Data item \"nope\" not found in specified object!");
    EXPECT_EQ(call("ClearObjectData", {N(3), N(1), S("nope")}), ERR_FINDOBJECTDATA);
    // Object 1 exists, so it is the empty key that gets refused.
    EXPECT_EQ(call("GetObjectData", {N(3), N(1), S("")}), ERR_WRONGUSAGE);
    EXPECT_EQ(call("GetObjectData", {N(3), N(9), S("x")}), ERR_FINDARRAY);
    EXPECT_EQ(call("HaveObjectData", {N(3), N(9), S("")}), ERR_FINDARRAY);  // object first, then key
    EXPECT_EQ(call("GetObjectData", {N(3), N(0), S("x")}), ERR_FINDARRAY);  // 0 is not b's pointer
    // GetObjectData needs three arguments and gets two; the next call gives SetObjectData five
    // where four is the limit.
    EXPECT_EQ(call("GetObjectData", {N(3), N(1)}), ERR_MISSINGPARAMTR);
    EXPECT_EQ(call("SetObjectData", {N(3), N(1), S("k"), N(1), N(2)}), ERR_TOOMANYARGS);
}

TEST_F(ObjectLibrary, ClearAndCopy) {
    ASSERT_EQ(call("SetObjectData", {N(3), N(1), S("a"), N(1)}), 0);
    ASSERT_EQ(call("SetObjectData", {N(3), N(1), S("b"), N(2)}), 0);
    ASSERT_EQ(call("SetObjectData", {N(3), P(&b), S("a"), N(100)}), 0);
    // Before the copy a holds a=1 and b=2, and the target holds a=100. The trailing 0 forbids
    // overwriting, so only the item b=2 is added.
    ASSERT_EQ(call("CopyObjectData", {N(3), N(1), N(3), P(&b), N(0)}), 0);
    ASSERT_EQ(call("GetObjectData", {N(3), P(&b), S("a")}), 0);
    EXPECT_EQ(vm_to_number(vm, -1), 100);  // kept without overwrite
    ASSERT_EQ(call("GetObjectData", {N(3), P(&b), S("b")}), 0);
    EXPECT_EQ(vm_to_number(vm, -1), 2);
    // Without the fifth argument the copy overwrites, and the target's 100 turns into 1.
    ASSERT_EQ(call("CopyObjectData", {N(3), N(1), N(3), P(&b)}), 0);
    ASSERT_EQ(call("GetObjectData", {N(3), P(&b), S("a")}), 0);
    EXPECT_EQ(vm_to_number(vm, -1), 1);

    ASSERT_EQ(call("ClearObjectData", {N(3), N(1), S("a")}), 0);
    ASSERT_EQ(call("HaveObjectData", {N(3), N(1), S("a")}), 0);
    EXPECT_EQ(vm_to_number(vm, -1), 0);
    // With no key given, all items of the object go, both the original and the copied one, and the
    // list head returns to null.
    ASSERT_EQ(call("ClearObjectData", {N(3), P(&b)}), 0);
    EXPECT_EQ(b.h.user_data, nullptr);
}

TEST_F(ObjectLibrary, TypesCountsAndLists) {
    int stray;
    ASSERT_EQ(call("GetObjectType", {P(&b)}), 0);
    EXPECT_EQ(vm_to_number(vm, -1), 3);
    // The address of an unregistered variable is no error; the command answers -1.
    ASSERT_EQ(call("GetObjectType", {P(&stray)}), 0);
    EXPECT_EQ(vm_to_number(vm, -1), -1);

    ASSERT_EQ(call("GetAttribute", {N(3), N(12345), N(ATTRCOUNT)}), 0);  // no such object needed
    EXPECT_EQ(vm_to_number(vm, -1), 2);
    // Type 44 has no registered objects and counts as 0, whereas 200 below is refused with
    // ERR_WRONGUSAGE.
    ASSERT_EQ(call("GetAttribute", {N(44), N(7), N(ATTRCOUNT)}), 0);
    EXPECT_EQ(vm_to_number(vm, -1), 0);
    // Attributes other than the count need an existing object, so the unknown id that was fine
    // above now fails.
    EXPECT_EQ(call("GetAttribute", {N(3), N(12345), N(0)}), ERR_FINDARRAY);
    EXPECT_EQ(call("GetAttribute", {N(200), N(1), N(ATTRCOUNT)}), ERR_WRONGUSAGE);

    ASSERT_EQ(call("GetObjects", {N(3)}), 0);
    ASSERT_EQ(vm_get_top(vm), 3);  // the argument, the table and the count
    EXPECT_EQ(vm_to_number(vm, 3), 2);
    // The result table starts at index 0 and follows list order: first a by its number, then b by
    // its pointer.
    vm_raw_get_index(vm, 2, 0);
    EXPECT_EQ(vm_to_number(vm, -1), 1);
    vm_pop(vm, 1);
    vm_raw_get_index(vm, 2, 1);
    EXPECT_EQ(vm_to_pointer(vm, -1), &b);
}

TEST_F(ObjectLibrary, RegistersConstantsAndItsCommandTable) {
    // The command table keeps the mixed-case spelling although the global is stored in lower case.
    EXPECT_STREQ(find_command_name("getobjectdata"), "GetObjectData");
    const char* text = nullptr;
    double number = -1;
    // Constants are found by lower-case and upper-case queries alike. A match returns 1 and writes
    // the value over the starting -1.
    ASSERT_EQ(vm_find_constant(vm, "attrcount", &text, &number), 1);
    EXPECT_EQ(number, 60);
    ASSERT_EQ(vm_find_constant(vm, "ATTRFONTFORMAT", &text, &number), 1);
    EXPECT_EQ(number, 128);
    ASSERT_EQ(vm_find_constant(vm, "consolewindow", &text, &number), 1);
    EXPECT_EQ(number, 64);
}

}  // namespace
