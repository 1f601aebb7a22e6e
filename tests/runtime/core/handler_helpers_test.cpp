/*
 * Checks the helpers that read and validate the arguments of native commands: argument counts,
 * numbers or percentages, object ids and typed table fields. A test puts values on the stack of a
 * fresh VM, runs the helper inside code_of and compares the raised code with the expected one, 0
 * meaning a normal return. The helpers also record which argument or table key was at fault,
 * outside the VM, so tests reset that record before a failing call and read it afterwards.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "runtime/errors.h"
#include "runtime/handler_helpers.h"
#include "vm/vm_api.h"
#include "vm/vm_error.h"

namespace {

class Helpers : public ::testing::Test {
protected:
    void SetUp() override {
        errors_reset();
        vm = vm_open();
        ASSERT_NE(vm, nullptr);
    }
    void TearDown() override {
        vm_close(vm);
        errors_reset();
    }
    // 0 when fn returned, else the raised code.
    int code_of(const std::function<void()>& fn) {
        // Only VMError is turned into a code; another exception type passes through to the test
        // framework and fails the test there.
        try {
            fn();
        } catch (const VMError& e) {
            return e.code;
        }
        return 0;
    }
    VMState* vm = nullptr;
};

TEST_F(Helpers, ArgumentCounts) {
    struct Case {
        // A max below min sets no upper limit in these rows: 40 arguments pass with 1 and -1, and
        // 9 pass with 2 and 0, while min 0 with max 0 rejects a single argument.
        int args, min, max, code;
    } cases[] = {
        {0, 0, 0, 0},    {1, 0, 0, ERR_TOOMANYARGS},  {0, 1, 2, ERR_MISSINGPARAMTR}, {1, 1, 2, 0},
        {2, 1, 2, 0},    {3, 1, 2, ERR_TOOMANYARGS},  {1, 1, -1, 0},                  {40, 1, -1, 0},
        {0, 1, -1, ERR_MISSINGPARAMTR}, {9, 2, 0, 0}, {3, 0, 2, ERR_TOOMANYARGS},
    };
    for (const Case& c : cases) {
        vm_set_top(vm, 0);
        // The widest row pushes 40 numbers, so stack room for them and five more is reserved
        // before the pushes.
        ASSERT_TRUE(vm_check_stack(vm, c.args + 5));
        for (int i = 0; i < c.args; ++i) vm_push_number(vm, i);
        EXPECT_EQ(code_of([&] { check_arg_count(vm, c.min, c.max, 0, 0); }), c.code)
            << c.args << " args, min " << c.min << " max " << c.max;
    }
    // Accepts major versions up to 9, so asking for 9 passes and 10 raises ERR_OLDAPPLET. The
    // limits 0 and -1 below keep the argument count from deciding the result.
    g_applet_require_version = [](int major, int) { return major <= 9 ? 1 : 0; };
    vm_set_top(vm, 0);
    EXPECT_EQ(code_of([&] { check_arg_count(vm, 0, -1, 9, 0); }), 0);
    EXPECT_EQ(code_of([&] { check_arg_count(vm, 0, -1, 10, 0); }), ERR_OLDAPPLET);
    // The fixture does not touch this global, so it is cleared here before other tests run.
    g_applet_require_version = nullptr;
}

TEST_F(Helpers, NumbersOrPercentages) {
    struct Case {
        const char* text;  // null: the number 7
        // A nonzero reference makes the result a share of it, 50% of 640 being 320, with percent
        // set to 0. Reference 0 returns the bare fraction, 0.25 for 25%, with percent set to 1.
        double reference;
        // Nonzero admits percentages above 100, so 150% of 640 gives 960 instead of
        // ERR_PERCENTFORMAT. Negative ones fail even then.
        int allow;
        double value;
        int percent;
        int code;
    } cases[] = {
        {"50%", 640, 0, 320, 0, 0},   {"150%", 640, 0, 0, 0, ERR_PERCENTFORMAT},
        {"150%", 640, 1, 960, 0, 0},  {"-5%", 640, 1, 0, 0, ERR_PERCENTFORMAT},
        {"25%", 0, 0, 0.25, 1, 0},    {"12", 640, 0, 12, 0, 0},
        {"abc", 640, 0, 0, 0, ERR_PERCENTFORMAT}, {"", 640, 0, 0, 0, ERR_PERCENTFORMAT},
        {nullptr, 640, 0, 7, 0, 0},
    };
    for (const Case& c : cases) {
        vm_set_top(vm, 0);
        // A filler at index 1 moves the tested value to index 2, so the recorded argument number
        // must follow the index passed in.
        vm_push_number(vm, 1);
        if (c.text)
            vm_push_string(vm, c.text);
        else
            vm_push_number(vm, 7);
        double v = -1;
        // Starts at a value no row expects, so a helper that leaves it unwritten fails the
        // comparison.
        int percent = -1;
        // Wipes the number recorded by the previous failing row; the 2 checked below must come
        // from this call.
        set_error_arg_number(0);
        EXPECT_EQ(code_of([&] { v = get_number_or_percent_arg(vm, 2, c.reference, c.allow, &percent); }), c.code)
            << (c.text ? c.text : "7");
        if (c.code == 0) {
            EXPECT_DOUBLE_EQ(v, c.value);
            EXPECT_EQ(percent, c.percent);
        } else {
            EXPECT_EQ(error_arg_number(), 2);  // the argument's index
        }
    }
    vm_set_top(vm, 0);
    vm_new_table(vm);
    EXPECT_EQ(code_of([&] { get_number_or_percent_arg(vm, 1, 640, 0, nullptr); }), ERR_STRORNUM);
}

TEST_F(Helpers, ObjectIdArguments) {
    int obj;
    vm_push_pointer(vm, &obj);
    vm_push_number(vm, 12.9);
    vm_push_string(vm, "x");
    vm_push_nil(vm);
    ObjectId id{};
    get_object_id_arg(&id, vm, 1);
    EXPECT_TRUE(object_id_equal(id, ObjectId{0, &obj}));
    // The fraction is dropped, so 12.9 becomes id 12 with a null pointer.
    get_object_id_arg(&id, vm, 2);
    EXPECT_TRUE(object_id_equal(id, ObjectId{12, nullptr}));
    EXPECT_EQ(code_of([&] { get_object_id_arg(&id, vm, 3); }), ERR_NUMEXPECTED);
    // Nil is accepted here and reported through the nil flag, with no type error raised.
    EXPECT_EQ(get_new_object_id_arg(vm, 4).nil, 1);
    EXPECT_EQ(get_new_object_id_arg(vm, 2).number, 12);
}

TEST_F(Helpers, TypedTableFields) {
    vm_new_table(vm);
    set_field_int(vm, "w", 640);
    set_field_string(vm, "name", "abc");
    set_field_string(vm, "pct", "50%");
    set_field_string(vm, "big", "150%");
    set_field_double(vm, "fn", 1);
    int obj;
    set_field_object_id(vm, "id", ObjectId{0, &obj});
    // The readers must leave the stack at this height: they address the table as -1, and a
    // leftover value would take its place.
    int top = vm_get_top(vm);

    int32_t i = 0;
    int found = 0;
    EXPECT_EQ(get_field_int(vm, -1, "w", &i, &found), 1);
    EXPECT_EQ(i, 640);
    EXPECT_EQ(found, 1);
    found = 0;
    EXPECT_EQ(get_field_int(vm, -1, "missing", &i, &found), 0);
    EXPECT_EQ(found, 0);
    ObjectId id{};
    EXPECT_EQ(get_field_object_id(vm, -1, "id", &id, nullptr), 1);
    EXPECT_EQ(id.pointer, &obj);
    EXPECT_EQ(get_field_int_or_percent(vm, -1, "pct", 0, &i, nullptr), 1);
    // The percentage comes back as a negative integer, which tells 50% (-50) from a plain 50.
    EXPECT_EQ(i, -50);
    double d = 0;
    EXPECT_EQ(get_field_number_or_percent(vm, -1, "pct", 640, 0, &d, nullptr, nullptr), 1);
    EXPECT_DOUBLE_EQ(d, 320);
    EXPECT_EQ(vm_get_top(vm), top);

    struct Case {
        const char* key;
        std::function<void()> read;
        int code;
    } cases[] = {
        {"name", [&] { get_field_int(vm, -1, "name", &i, nullptr); }, ERR_NUMTABLEARG},
        {"name", [&] { get_field_double(vm, -1, "name", &d, nullptr); }, ERR_NUMTABLEARG},
        {"fn", [&] { get_field_function_check(vm, -1, "fn", nullptr); }, ERR_FUNCTABLEARG},
        {"big", [&] { get_field_int_or_percent(vm, -1, "big", 0, &i, nullptr); }, ERR_PERCENTFORMATSTR},
        {"name", [&] { get_field_int_or_percent(vm, -1, "name", 0, &i, nullptr); }, ERR_PERCENTFORMATSTR},
    };
    for (const Case& c : cases) {
        // Cleared per row, so the key read back must have been recorded by this failure.
        set_error_arg_string("");
        EXPECT_EQ(code_of(c.read), c.code) << c.key;
        EXPECT_STREQ(error_arg_string(), c.key);
    }
    char buf[256];
    // The message text quotes the recorded string, so it is set by hand before the text is built.
    set_error_arg_string("name");
    EXPECT_STREQ(error_message_for_code(ERR_NUMTABLEARG, buf, sizeof buf),
                 "Number expected in table argument \"name\"!");
}

}  // namespace
