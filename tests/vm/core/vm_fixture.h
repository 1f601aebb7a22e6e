// Shared helpers of the VM core tests: an open VM per test and error-code capture.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "vm/vm_api.h"
#include "vm/vm_error.h"
#include "vm/vm_gc.h"
#include "vm/vm_state.h"
#include "vm/vm_string.h"
#include "vm/vm_table.h"

// Runs f and returns the VM error code it raised, 0 when it returned normally.
template <class F>
int thrown_code(F&& f)
{
    try {
        f();
    } catch (const VMError& e) {
        return e.code;
    }
    return 0;
}

class VMTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        L = vm_open();
        ASSERT_NE(L, nullptr);
    }
    void TearDown() override
    {
        if (L) vm_close(L);
    }
    VMString* str(const std::string& s) { return vm_intern_string(L, s.data(), s.size()); }
    VMValue num(double n)
    {
        VMValue v;
        val_set_number(&v, n);
        return v;
    }
    VMValue sval(const std::string& s)
    {
        VMValue v;
        val_set_string(&v, str(s));
        return v;
    }
    VMGlobalState* g() { return L->global; }
    // The byte count equals what the VM's lists and records add up to.
    void expect_counted() { EXPECT_EQ(vm_gc_audit_bytes(L), g()->nblocks); }

    VMState* L = nullptr;
};
