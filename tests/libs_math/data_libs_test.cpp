// Direct checks of the math, table, memblock and locale commands where a script cannot
// see the detail: the generator's sequence, string lengths, raw bytes in memory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <variant>

#include "libs/locale_lib.h"
#include "libs/math_lib.h"
#include "libs/memblock_lib.h"
#include "libs/table_lib.h"
#include "runtime/core/util.h"
#include "runtime/errors.h"
#include "runtime/library_registry.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"
#include "vm/vm_call.h"
#include "vm/vm_error.h"
#include "vm/vm_state.h"

namespace {

using Arg = std::variant<double, std::string, void*>;

class DataLibs : public ::testing::Test {
protected:
    void SetUp() override {
        errors_install_vm_hooks();
        L = vm_open();
        ASSERT_NE(L, nullptr);
        for (int (*init)(VMState*) : {math_lib_init, table_lib_init, memblock_lib_init, locale_lib_init}) {
            vm_set_top(L, 0);
            vm_push_value(L, VM_GLOBALS_INDEX);
            ASSERT_EQ(init(L), 0);
        }
        vm_set_top(L, 0);
    }
    void TearDown() override {
        memblocks_free_all(L);
        vm_close(L);
        command_tables_reset();
        errors_reset();
    }

    // Runs the global command's handler on a frame holding just the arguments; returns
    // the handler's error code (or the code it raised), 0 on success. The results are
    // then at indices 1 and up.
    int call(const char* name, std::initializer_list<Arg> args) {
        vm_set_top(L, 0);
        std::string lower(name);
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        vm_push_string(L, lower.c_str());
        vm_raw_get(L, VM_GLOBALS_INDEX);
        VMCFunction fn = vm_to_cfunction(L, -1);
        vm_set_top(L, 0);
        if (!fn) return -1000;
        for (const Arg& a : args) {
            if (auto* d = std::get_if<double>(&a)) vm_push_number(L, *d);
            else if (auto* s = std::get_if<std::string>(&a)) vm_push_lstring(L, s->data(), s->size());
            else vm_push_pointer(L, std::get<void*>(a));
        }
        int n = static_cast<int>(args.size());
        try {
            int rc = fn(L);
            if (rc >= 1000) return rc;
            // Move the results down to index 1.
            for (int i = 0; i < n; ++i) vm_remove(L, 1);
            return 0;
        } catch (const VMError& e) {
            return e.code;
        }
    }
    double number(int idx = 1) { return vm_to_number(L, idx); }
    std::string string(int idx = 1) { return std::string(vm_to_string(L, idx), vm_string_length(L, idx)); }

    VMState* L = nullptr;
};

TEST_F(DataLibs, GeneratorMatchesDrand48AfterTheSameSeed) {
    for (long seed : {0L, 1L, 1234567L, 1700000000L}) {
        rand48_seed(seed);
        srand48(seed);
        for (int i = 0; i < 50; ++i) {
            double want = drand48();
            ASSERT_EQ(call("RndF", {}), 0);
            ASSERT_EQ(number(), want) << "seed " << seed << " step " << i;
            // Rnd draws from the same sequence.
            want = drand48();
            ASSERT_EQ(call("Rnd", {1000.0}), 0);
            ASSERT_EQ(number(), static_cast<double>(static_cast<int>(want * 1000)));
        }
    }
}

TEST_F(DataLibs, StrongRandomStringsHaveTheAskedLength) {
    for (double n : {1.0, 16.0, 1000.0}) {
        ASSERT_EQ(call("RndStrong", {3.0, n}), 0);
        EXPECT_EQ(vm_string_length(L, 1), static_cast<size_t>(n));
    }
    EXPECT_EQ(call("RndStrong", {3.0, -5.0}), 1000);
}

}  // namespace
