// Compiles each script in scripts/ and runs it; its printed output must equal the .out
// file beside it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include "compiler/compiler.h"
#include "vm/vm_api.h"
#include "vm/vm_call.h"
#include "vm/vm_state.h"

namespace {

std::string g_output;

int test_print(VMState* L)
{
    int n = vm_get_top(L);
    for (int i = 1; i <= n; i++) {
        if (i > 1) g_output += " ";
        switch (vm_type(L, i)) {
        case VT_NIL: g_output += "Nil"; break;
        case VT_NUMBER: {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%.14g", vm_to_number(L, i));
            g_output += buf;
            break;
        }
        case VT_STRING: g_output.append(vm_to_string(L, i), vm_string_length(L, i)); break;
        default: g_output += vm_type_name(L, vm_type(L, i)); break;
        }
    }
    g_output += "\n";
    return 0;
}

// setmeta(t, mt): sets t's metatable, returns t.
int test_setmeta(VMState* L)
{
    vm_set_top(L, 2);
    vm_set_metatable(L, 1);
    return 1;
}

// errorof(f, args...): calls f protected; its error code, or 0.
int test_errorof(VMState* L)
{
    const int rc = vm_pcall(L, vm_get_top(L) - 1, 0, 0);
    vm_set_top(L, 0);
    vm_push_number(L, rc);
    return 1;
}

std::string read_file(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Runs a script; returns its output, or "error <code> line <n>" for a failure.
std::string run_script(const std::string& src)
{
    VMState* L = vm_open();
    g_output.clear();
    const std::pair<const char*, VMCFunction> natives[] = {
        {"print", test_print}, {"setmeta", test_setmeta}, {"errorof", test_errorof}};
    for (const auto& [name, fn] : natives) {
        vm_push_string(L, name);
        vm_push_cfunction(L, fn);
        vm_raw_set(L, VM_GLOBALS_INDEX);
    }
    int line = 0;
    int rc = compile_script(L, src.data(), src.size(), "script", &line);
    std::string out;
    if (rc != 0) {
        out = "compile error " + std::to_string(rc) + " line " + std::to_string(line) + "\n";
    } else {
        rc = vm_pcall(L, 0, 0, 0);
        out = g_output;
        if (rc != 0) out += "run error " + std::to_string(rc) + "\n";
    }
    vm_close(L);
    return out;
}

TEST(Scripts, OutputMatches)
{
    for (const auto& entry : std::filesystem::directory_iterator(GX_COMPILER_SCRIPTS)) {
        if (entry.path().extension() != ".gxs") continue;
        auto expected_path = entry.path();
        expected_path.replace_extension(".out");
        SCOPED_TRACE(entry.path().filename().string());
        EXPECT_EQ(run_script(read_file(entry.path())), read_file(expected_path));
    }
}

TEST(Scripts, RecursiveForLoopsKeepTheirOwnBounds)
{
    const char* src =
        "Function f(d) Local c = 0 Local i For i = 1 To 3 If d > 0 Then f(d - 1)\n c = c + 1 Next "
        "Return(c) EndFunction\nprint(f(1), f(2))\nFor j = 1 To 3 Next\nprint(j)";
    EXPECT_EQ(run_script(src), "3 3\n4\n");
}

}  // namespace
