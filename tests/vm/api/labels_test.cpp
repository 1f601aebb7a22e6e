#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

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

// The store keeps static lists by address and copies the rest; whichever way a list came
// in, a later registration of a name replaces the earlier value, a default only fills a
// gap, and lists registered after the first lookup are found at the next.
TEST_F(Registries, ConstantStoreKeepsRegistrationOrder) {
    static const ConstantEntry first[] = {{"Shared", nullptr, 1}, {"FirstOnly", "one", 0}, {nullptr, nullptr, 0}};
    static const ConstantEntry defaults[] = {{"SHARED", nullptr, 50}, {"Fresh", nullptr, 7}, {nullptr, nullptr, 0}};
    vm_register_static_constants(L, first);
    vm_register_default_constants(L, defaults);
    double n = 0;
    const char* text = nullptr;
    ASSERT_EQ(vm_find_constant(L, "shared", &text, &n), 1);
    EXPECT_EQ(n, 1);  // the default left the library's value
    ASSERT_EQ(vm_find_constant(L, "FRESH", &text, &n), 1);
    EXPECT_EQ(n, 7);
    {
        // A plugin's list is freed after it registered: the store holds a copy.
        std::vector<std::string> names = {"Shared", "PLUGIN_Text"};
        std::vector<std::string> texts = {"", "from the plugin"};
        ConstantEntry rows[] = {{names[0].c_str(), nullptr, 2}, {names[1].c_str(), texts[1].c_str(), 0},
                                {nullptr, nullptr, 0}};
        vm_register_constants(L, rows, 0);
        names.assign(2, std::string(40, 'x'));
        texts.assign(2, std::string(40, 'y'));
    }
    ASSERT_EQ(vm_find_constant(L, "shared", &text, &n), 1);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(n, 2);  // registered after the library: replaces its value
    ASSERT_EQ(vm_find_constant(L, "plugin_text", &text, &n), 1);
    EXPECT_STREQ(text, "from the plugin");
    ASSERT_EQ(vm_find_constant(L, "firstonly", &text, &n), 1);
    EXPECT_STREQ(text, "one");

    // A name past the length limit is cut as every registry cuts it.
    const std::string longname = std::string(VM_NAME_MAX, 'L') + "TAIL";
    static std::string long_storage;
    long_storage = longname;
    static ConstantEntry long_rows[2];
    long_rows[0] = ConstantEntry{long_storage.c_str(), nullptr, 9};
    long_rows[1] = ConstantEntry{nullptr, nullptr, 0};
    vm_register_static_constants(L, long_rows);
    ASSERT_EQ(vm_find_constant(L, (std::string(VM_NAME_MAX, 'l') + "other").c_str(), nullptr, &n), 1);
    EXPECT_EQ(n, 9);

    // Many rows at once: the index grows and still finds each.
    static std::vector<std::string> many_names;
    static std::vector<ConstantEntry> many;
    many_names.clear();
    many.clear();
    for (int i = 0; i < 3000; ++i) many_names.push_back("Row" + std::to_string(i));
    for (int i = 0; i < 3000; ++i) many.push_back(ConstantEntry{many_names[i].c_str(), nullptr, double(i)});
    many.push_back(ConstantEntry{nullptr, nullptr, 0});
    vm_register_static_constants(L, many.data());
    for (int i : {0, 1, 511, 512, 2047, 2999}) {
        ASSERT_EQ(vm_find_constant(L, ("ROW" + std::to_string(i)).c_str(), nullptr, &n), 1) << i;
        EXPECT_EQ(n, i);
    }
    EXPECT_EQ(vm_find_constant(L, "row3000", nullptr, &n), 0);

    // Listing gives every live name once, lower-cased; a removed platform constant is
    // gone until a later registration brings it back.
    static const ConstantEntry plat[] = {{"GX_LINUX", nullptr, 1}, {nullptr, nullptr, 0}};
    vm_register_static_constants(L, plat);
    vm_remove_platform_constants(L);
    EXPECT_EQ(vm_find_constant(L, "gx_linux", nullptr, &n), 0);
    std::vector<std::string> listed;
    vm_each_constant(L, [](const char* name, void* data) { static_cast<std::vector<std::string>*>(data)->push_back(name); },
                     &listed);
    EXPECT_EQ(listed.size(), 4u + 1u + 3000u);  // shared, firstonly, fresh, plugin_text, the long one, the rows
    EXPECT_EQ(std::count(listed.begin(), listed.end(), "shared"), 1);
    EXPECT_EQ(std::count(listed.begin(), listed.end(), "plugin_text"), 1);
    EXPECT_EQ(std::count(listed.begin(), listed.end(), "gx_linux"), 0);
    vm_register_constants(L, plat, 0);
    EXPECT_EQ(vm_find_constant(L, "GX_Linux", nullptr, &n), 1);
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
