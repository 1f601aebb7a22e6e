/*
 * Tests the helpers that read options, constants, strings and functions from the VM, and the
 * notices printed while things load. Each test pushes its values onto a fresh VM state and
 * addresses many of them by stack index, so the order of the pushes matters: a raw set with index
 * -3 takes key and value off the top and stores them in the table below. Failures come back as a
 * returned code or as a thrown VMError.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "runtime/errors.h"
#include "runtime/handler_helpers.h"
#include "runtime/tags.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"
#include "vm/vm_error.h"
#include "vm/vm_labels.h"

namespace {

class HandlerExtras : public ::testing::Test {
protected:
    void SetUp() override {
        errors_reset();
        runtime_tags_reset();
        vm = vm_open();
        ASSERT_NE(vm, nullptr);
    }
    void TearDown() override {
        vm_close(vm);
        // The console hook points at a lambda of one test and must not outlast it.
        g_console_output = nullptr;
        runtime_tags_reset();
        errors_reset();
    }
    // Turns a thrown VMError into its code, with 0 for no error; other exceptions pass through and
    // fail the test.
    int code_of(const std::function<void()>& fn) {
        try {
            fn();
        } catch (const VMError& e) {
            return e.code;
        }
        return 0;
    }
    VMState* vm = nullptr;
};

TEST_F(HandlerExtras, UserTagsFromOptionTables) {
    vm_new_table(vm);             // options
    vm_push_string(vm, "usertags");
    vm_new_table(vm);
    vm_push_string(vm, "Quality");
    vm_push_number(vm, 90);
    vm_raw_set(vm, -3);
    vm_push_string(vm, "Mode");
    // The length is given because the text holds a zero byte, which must survive the way into the
    // list.
    vm_push_lstring(vm, "a\0b", 3);
    vm_raw_set(vm, -3);
    vm_raw_set(vm, -3);
    int top = vm_get_top(vm);

    UserTagList* list = nullptr;
    ASSERT_EQ(read_usertags_option(vm, -1, nullptr, nullptr, &list), 0);
    EXPECT_EQ(vm_get_top(vm), top);
    ASSERT_NE(list, nullptr);
    ASSERT_NE(list->next, nullptr);
    // The two tags may come in either order, so the one with text is looked up.
    const UserTagList* text = list->text ? list : list->next;
    EXPECT_EQ(text->length, 3u);
    EXPECT_EQ(std::string(text->text, text->length), std::string("a\0b", 3));

    UserTagList* copy = copy_tag_list(list);
    EXPECT_EQ(tag_lists_equal(list, copy), 1);
    // Raises the number tag in the copy, whichever node it is. If the copy shared its nodes with
    // the list, both would change and still compare equal.
    copy->next->number += copy->next->text ? 0 : 1;
    copy->number += copy->text ? 0 : 1;
    EXPECT_EQ(tag_lists_equal(list, copy), 0);

    vm_new_table(vm);
    push_usertags_field(vm, list);
    vm_push_string(vm, "usertags");
    vm_raw_get(vm, -2);
    vm_push_string(vm, "quality");  // names are lower-cased
    vm_raw_get(vm, -2);
    EXPECT_EQ(vm_to_number(vm, -1), 90);
    vm_set_top(vm, top);
    free_tag_list(copy, 0);
    free_tag_list(list, 0);

    // A numeric key fails with 1055 and produces no list; a missing field changes nothing.
    vm_new_table(vm);
    vm_push_string(vm, "usertags");
    vm_new_table(vm);
    vm_push_number(vm, 1);
    vm_push_number(vm, 2);
    vm_raw_set(vm, -3);
    vm_raw_set(vm, -3);
    UserTagList* none = nullptr;
    EXPECT_EQ(read_usertags_option(vm, -1, nullptr, nullptr, &none), ERR_WRONGUSAGE);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(read_usertags_option(vm, -1, "other", nullptr, &none), 0);
    EXPECT_EQ(none, nullptr);
}

TEST_F(HandlerExtras, UserTagsWithASkipList) {
    vm_new_table(vm);
    vm_push_string(vm, "Width");
    vm_push_number(vm, 3);
    vm_raw_set(vm, -3);
    vm_push_string(vm, "custom");
    vm_push_string(vm, "x");
    vm_raw_set(vm, -3);
    // With a skip list the tags come from the options table itself, not from a usertags field
    // inside it. The list ends with a null, and its "width" also matches the key "Width".
    const char* const skip[] = {"width", nullptr};
    UserTagList* list = nullptr;
    ASSERT_EQ(read_usertags_option(vm, -1, nullptr, skip, &list), 0);
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list->name, "custom");
    EXPECT_EQ(list->next, nullptr);
    free_tag_list(list, 0);
}

TEST_F(HandlerExtras, ConstantNames) {
    const ConstantEntry consts[] = {{"MYVALUE", nullptr, 42}, {"MY_TEXT$", "hi", 0}, {nullptr, nullptr, 0}};
    vm_register_constants(vm, consts, 0);
    struct Case {
        const char* text;
        int code, used;
        double number;
    } cases[] = {
        {"#MYVALUE+1", 0, 8, 42}, {"#myvalue", 0, 8, 42}, {"MYVALUE", ERR_WRONGUSAGE, 0, 0},
        {"#1abc", ERR_SYNTAXERROR, 0, 0}, {"#nosuch", ERR_FINDCST, 0, 0}, {"#my_text$", 0, 9, 0},
    };
    // `used` counts the # and the name: #MYVALUE+1 gives 8 and stops at the +, #my_text$ gives 9
    // with the $. A text constant sets `s`, a number leaves it null.
    for (const Case& c : cases) {
        int used = 0;
        const char* s = nullptr;
        double n = 0;
        EXPECT_EQ(parse_constant_name(vm, c.text, &used, &s, &n), c.code) << c.text;
        if (c.code == 0) {
            EXPECT_EQ(used, c.used) << c.text;
            if (s)
                EXPECT_STREQ(s, "hi");
            else
                EXPECT_EQ(n, c.number);
        }
    }
}

int answer(VMState* L) {
    vm_push_number(L, vm_to_number(L, 1) + vm_to_number(L, 2));
    return 1;
}

TEST_F(HandlerExtras, FieldsFunctionsAndCalls) {
    vm_new_table(vm);
    vm_push_string(vm, "cb");
    vm_push_cfunction(vm, answer);
    vm_raw_set(vm, -3);
    vm_push_string(vm, "rect");
    vm_new_table(vm);
    // Fills indexes 0 to 2, so the read of four numbers below lacks one and fails with the field's
    // name as argument.
    for (int k = 0; k < 3; ++k) {
        vm_push_number(vm, k * 10);
        vm_raw_set_index(vm, -2, k);
    }
    vm_raw_set(vm, -3);
    vm_push_string(vm, "title");
    vm_push_string(vm, "a long title");
    vm_raw_set(vm, -3);

    int found = 0;
    // The function is kept in the registry and the result is its index there, or -1 for a missing
    // field.
    int ref = get_field_function(vm, -1, "cb", &found);
    EXPECT_EQ(found, 1);
    vm_raw_get_index(vm, VM_REGISTRY_INDEX, ref);
    EXPECT_TRUE(vm_is_function(vm, -1));
    vm_pop(vm, 1);
    EXPECT_EQ(get_field_function(vm, -1, "absent", nullptr), -1);

    double r[4];
    set_error_arg_string("");
    EXPECT_EQ(code_of([&] { get_field_double4(vm, -1, "rect", r, nullptr); }), ERR_MISSINGPARAMTR);
    EXPECT_STREQ(error_arg_string(), "rect");
    EXPECT_EQ(code_of([&] { get_field_double4(vm, -1, "title", r, nullptr); }), ERR_TABEXPECTED);

    char small[7];
    EXPECT_EQ(get_field_string(vm, -1, "title", small, sizeof small, nullptr), 1);
    EXPECT_STREQ(small, "a long");

    vm_push_string(vm, "plus");
    vm_push_cfunction(vm, answer);
    vm_raw_set(vm, VM_GLOBALS_INDEX);
    int top = vm_get_top(vm);
    // PLUS finds the global `plus`, so case does not matter here. The call asks for one result and
    // passes two arguments, 40 and 2, which `answer` adds.
    EXPECT_EQ(call_script_function(vm, "PLUS", 1, 2, 0, 40, 1, 2u), 0);
    EXPECT_EQ(vm_to_number(vm, -1), 42);
    vm_set_top(vm, top);
    EXPECT_EQ(call_script_function(nullptr, "plus", 1, 0), 0);
}

TEST_F(HandlerExtras, LoadingNotices) {
    // Static so that the lambda can write to it without a capture.
    static std::string out;
    out.clear();
    g_console_output = [](const char* t) { out += t; };
    // The path is cut to %s.png and put in as data, so its own %s is not filled again.
    print_catalog_message("Loading sprite %s", "/x/y/%s.png", 1);
    print_done();
    print_catalog_message("Linking applet", nullptr, 0);
    print_failed();
    EXPECT_EQ(out, "Loading sprite %s.png...done\nLinking applet\nfailed\n");
    set_runtime_tags(nullptr, RTAG_QUIET, 1, 0);
    out.clear();
    print_catalog_message("Linking applet", nullptr, 0);
    print_done();
    EXPECT_EQ(out, "");
}

}  // namespace

namespace {

TEST_F(HandlerExtras, Utf8ArgumentsAndSubstrings) {
    vm_push_string(vm, "h\xC3\xA9llo");
    vm_push_string(vm, "bad\xC3");
    size_t chars = 0, bytes = 0;
    get_string_arg_utf8(vm, 1, &chars, 1, &bytes);
    EXPECT_EQ(chars, 5u);
    EXPECT_EQ(bytes, 6u);
    // The lone lead byte C3 fails when checking is on; with it off the same text counts as 4
    // characters.
    EXPECT_EQ(code_of([&] { get_string_arg_utf8(vm, 2, &chars, 1, &bytes); }), ERR_INVALIDUTF8ARG);
    EXPECT_EQ(error_arg_number(), 2);
    get_string_arg_utf8(vm, 2, &chars, 0, &bytes);
    EXPECT_EQ(chars, 4u);

    struct Case {
        long start, length;
        int utf8;
        const char* expect;
    } cases[] = {
        {1, 2, 1, "\xC3\xA9l"}, {1, -1, 1, "\xC3\xA9llo"}, {1, 2, 0, "\xC3\xA9"},
        {4, 99, 0, "lo"},       {50, 2, 0, ""},            {50, 2, 1, ""},
    };
    // With utf8 set, start and length count characters, otherwise bytes: (1, 2) gives the accented
    // letter and the l, or just the two bytes of that letter. A length of -1 runs to the end, and
    // a start past the end gives an empty string.
    for (const Case& c : cases) {
        push_substring(vm, "h\xC3\xA9llo", c.start, c.length, c.utf8);
        EXPECT_STREQ(vm_to_string(vm, -1), c.expect) << c.start << "," << c.length << "," << c.utf8;
        vm_pop(vm, 1);
    }
}

}  // namespace
