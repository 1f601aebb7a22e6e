// Direct checks of the math, table, memblock and locale commands where a script cannot
// see the detail: the generator's sequence, string lengths, raw bytes in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <variant>
#include <vector>

#include "libs/locale_lib.h"
#include "libs/math_lib.h"
#include "libs/memblock_lib.h"
#include "libs/table_lib.h"
#include "core/util.h"
#include "runtime/errors.h"
#include "runtime/library_registry.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"
#include "vm/vm_call.h"
#include "vm/vm_error.h"
#include "vm/vm_state.h"

namespace {

using Arg = std::variant<double, std::string, void*, std::nullptr_t>;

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
            else if (auto* p = std::get_if<void*>(&a)) vm_push_pointer(L, *p);
            else vm_push_nil(L);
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

TEST_F(DataLibs, FormatDateCutsLongResultsTo255Bytes) {
    std::string format, want;
    for (int i = 0; i < 100; ++i) {
        format += "%Y";  // 200 bytes of format, 400 of result
        want += "2020";
    }
    ASSERT_EQ(call("FormatDate", {format, std::string("01-Jan-2020 10:20:30")}), 0);
    EXPECT_EQ(string(), want.substr(0, 255));
    EXPECT_EQ(call("FormatDate", {std::string(256, 'x'), std::string("01-Jan-2020 10:20:30")}), 1055);
}

// Poke writes exactly the value's bytes in the asked order and nothing around them.
TEST_F(DataLibs, PokeWritesTheBytesOfEachTypeAndOrder) {
    struct Case {
        double type, value, order;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {1, 16909060, 0, {1, 2, 3, 4}},
        {1, 16909060, 2, {4, 3, 2, 1}},
        {1, -2, 0, {0xFF, 0xFF, 0xFF, 0xFE}},
        {6, 258, 0, {1, 2}},
        {6, 258, 2, {2, 1}},
        {6, 70000, 0, {0x11, 0x70}},
        {7, 511, 0, {0xFF}},
        {11, 1.0, 0, {0x3F, 0x80, 0, 0}},
        {11, 1.0, 2, {0, 0, 0x80, 0x3F}},
        {12, -2.0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0}},
        {12, -2.0, 2, {0, 0, 0, 0, 0, 0, 0, 0xC0}},
    };
    ASSERT_EQ(call("AllocMem", {nullptr, 16.0}), 0);
    void* handle = vm_to_pointer(L, 1);
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(call("GetMemPointer", {handle}), 0);
    auto* data = static_cast<uint8_t*>(vm_to_pointer(L, 1));
    for (const Case& c : cases) {
        std::memset(data, 0xAA, 16);
        ASSERT_EQ(call("Poke", {handle, 4.0, c.value, c.type, c.order}), 0);
        for (size_t i = 0; i < 16; ++i) {
            uint8_t want = (i >= 4 && i < 4 + c.bytes.size()) ? c.bytes[i - 4] : 0xAA;
            EXPECT_EQ(data[i], want) << "type " << c.type << " order " << c.order << " byte " << i;
        }
    }
    EXPECT_EQ(call("Poke", {handle, 13.0, 1.0, 1.0}), 1146);
    EXPECT_EQ(call("FreeMem", {handle}), 0);
    EXPECT_EQ(call("Peek", {handle, 0.0}), 1041);
}

// A comparator answering at random: no order at all.
int random_order(VMState* L) {
    vm_push_number(L, (std::rand() & 1) ? 1 : 0);
    return 1;
}

// Sorting keeps the items a permutation of the input, and an inconsistent comparator
// ends with 1362 or an unsorted list, never a write outside the list.
TEST_F(DataLibs, SortIsAPermutationForAnyComparator) {
    std::srand(7);
    for (int round = 0; round < 40; ++round) {
        int n = 1 + std::rand() % 300;
        vm_set_top(L, 0);
        vm_new_table(L);
        std::vector<double> input;
        for (int i = 0; i < n; ++i) {
            input.push_back(std::rand() % 50);
            vm_push_number(L, input.back());
            vm_raw_set_index(L, 1, i);
        }
        vm_push_string(L, "after");
        vm_raw_set_index(L, 1, n + 1);  // past the nil at n: must stay untouched
        bool random = round % 2 == 1;
        if (random) vm_push_cfunction(L, random_order);
        int rc = table_quicksort(L, 1, random ? 1 : 0, 0, n - 1);
        EXPECT_TRUE(rc == 0 || (random && rc == 1362)) << rc;
        EXPECT_EQ(vm_get_top(L), random ? 2 : 1) << "stack balance";
        std::vector<double> output;
        for (int i = 0; i < n; ++i) {
            vm_raw_get_index(L, 1, i);
            ASSERT_TRUE(vm_is_number(L, -1));
            output.push_back(vm_to_number(L, -1));
            vm_pop(L, 1);
        }
        vm_raw_get_index(L, 1, n);
        EXPECT_TRUE(vm_is_nil(L, -1));
        vm_raw_get_index(L, 1, n + 1);
        EXPECT_EQ(string(-1), "after");
        if (!random) {
            EXPECT_TRUE(std::is_sorted(output.begin(), output.end()));
        }
        std::sort(input.begin(), input.end());
        std::sort(output.begin(), output.end());
        EXPECT_EQ(input, output);
    }
}

}  // namespace
