#include <gtest/gtest.h>

#include "tests/vm/interp/vm_fixture.h"
#include "vm/vm_labels.h"

class Registries : public VMFixture {};

TEST_F(Registries, ConstantsAreCaseInsensitiveAndBuiltInsWin) {
    const ConstantEntry builtins[] = {{"MixedCase", nullptr, 5}, {"#Text", "hello", 0},
                                      {nullptr, nullptr, 0}};
    const ConstantEntry user[] = {{"MIXEDCASE", nullptr, 99}, {"OnlyUser", nullptr, 3},
                                  {nullptr, nullptr, 0}};
    vm_register_constants(L, builtins, 0);
    vm_register_constants(L, user, 1);

    const char* text = "unset";
    double n = 0;
    ASSERT_EQ(vm_find_constant(L, "MIXEDCASE", &text, &n), 1);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(n, 5);  // the built-in value wins over the user's
    ASSERT_EQ(vm_find_constant(L, "#TEXT", &text, &n), 1);
    EXPECT_STREQ(text, "hello");
    ASSERT_EQ(vm_find_constant(L, "onlyuser", nullptr, &n), 1);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(vm_find_constant(L, "missing", &text, &n), 0);
    EXPECT_EQ(vm_find_constant_in(L, "onlyuser", &text, &n, "constants"), 0);

    vm_clear_user_constants(L);
    EXPECT_EQ(vm_find_constant(L, "onlyuser", nullptr, &n), 0);
}

TEST_F(Registries, PlatformConstantsAreRemovedFromBothTablesOnlyWhenBuiltInsExist) {
    const ConstantEntry plat[] = {{"GX_LINUX", nullptr, 1}, {"GX_64BIT", nullptr, 1},
                                  {nullptr, nullptr, 0}};
    vm_register_constants(L, plat, 1);
    vm_remove_platform_constants(L);  // no "constants" table: stops before the user table
    double n = 0;
    EXPECT_EQ(vm_find_constant(L, "gx_linux", nullptr, &n), 1);

    const ConstantEntry other[] = {{"Keep", nullptr, 1}, {"GX_WINDOWS", nullptr, 1},
                                   {nullptr, nullptr, 0}};
    vm_register_constants(L, other, 0);
    vm_remove_platform_constants(L);
    EXPECT_EQ(vm_find_constant(L, "gx_linux", nullptr, &n), 0);
    EXPECT_EQ(vm_find_constant(L, "gx_windows", nullptr, &n), 0);
    EXPECT_EQ(vm_find_constant(L, "keep", nullptr, &n), 1);
}

TEST_F(Registries, LabelsByLowerCasedName) {
    EXPECT_EQ(vm_find_label(L, "start"), -1);  // no "labels" table
    vm_push_string(L, "labels");
    vm_new_table(L);
    vm_push_string(L, "start");
    vm_push_number(L, 12.9);
    vm_raw_set(L, -3);
    vm_push_string(L, "asstring");
    vm_push_string(L, "12");
    vm_raw_set(L, -3);
    vm_raw_set(L, VM_REGISTRY_INDEX);
    EXPECT_EQ(vm_find_label(L, "START"), 12);
    EXPECT_EQ(vm_find_label(L, "AsString"), -1);
    EXPECT_EQ(vm_find_label(L, "nothere"), -1);
}
