// A VM opened per test, with helpers to run built code protected.
#pragma once

#include <gtest/gtest.h>

#include "tests/vm/interp/proto_builder.h"
#include "vm/vm_api.h"
#include "vm/vm_call.h"
#include "vm/vm_hooks.h"
#include "vm/vm_interp.h"
#include "vm/vm_state.h"

class VMFixture : public ::testing::Test {
protected:
    VMState* L = nullptr;
    void SetUp() override
    {
        L = vm_open();
        ASSERT_NE(L, nullptr);
        vm_pcall_depth = 0;
        vm_hooks_reset();
    }
    void TearDown() override
    {
        vm_hooks_reset();
        vm_close(L);
    }
    // Runs spec protected with no arguments; returns the status, results stay on the stack.
    int run(const proto_builder::ProtoSpec& spec, int nresults = -1)
    {
        proto_builder::push_closure(L, spec);
        return vm_pcall(L, 0, nresults, 0);
    }
};
