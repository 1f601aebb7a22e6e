// Compiles each script in scripts/ and runs it; its printed output must equal the .out
// file beside it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include "compiler/compiler.h"
#include "vm/vm_api.h"
#include "vm/vm_call.h"
#include "vm/vm_hooks.h"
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

// Loops on a plain variable count in their step's direction, whether the step is written
// as a number, folded from one, or only known when the loop runs.
TEST(Scripts, PlainForLoopsCountInTheirStepsDirection)
{
    const struct {
        const char* loop;
        const char* out;
    } cases[] = {
        {"For i = 1 To 4", "1,2,3,4, 5"},
        {"For i = 4 To 1", " 4"},
        {"For i = 4 To 1 Step -1", "4,3,2,1, 0"},
        {"For i = 1 To 4 Step -1", " 1"},
        {"For i = 5 To 1 Step -(2)", "5,3,1, -1"},
        {"For i = 0 To 1 Step 0.25", "0,0.25,0.5,0.75,1, 1.25"},
        {"For i = 1 To -1 Step -0.5", "1,0.5,0,-0.5,-1, -1.5"},
        {"For i = 1 To 4 Step up", "1,3, 5"},
        {"For i = 4 To 1 Step down", "4,2, 0"},
        {"For i = 1 To 3 Step up - 4", " 1"},
        {"For i = 3 To 1 Step up - 4", "3,1, -1"},
        {"For (i, 6, 1, -2)", "6,4,2, 0"},
    };
    for (const auto& c : cases) {
        const std::string src = std::string("up = 2\ndown = -2\ns = \"\"\n") + c.loop +
                                "\n  s = s .. i .. \",\"\nNext\nprint(s, i)";
        EXPECT_EQ(run_script(src), std::string(c.out) + "\n") << c.loop;
    }
    // The body may move the variable; the test reads it back each time.
    EXPECT_EQ(run_script("s = \"\"\nFor i = 10 To 1 Step -1\n  s = s .. i .. \",\"\n  i = i - 2\nNext\n"
                         "print(s, i)"),
              "10,7,4,1, -2\n");
}

// A loop on a global does what its step and test do one instruction at a time, also when
// the body makes the variable a string, Nil or a table, when the limit or the step is
// not a number, and with Continue and Break.
TEST(Scripts, LoopsOnGlobalsStepAsTheirInstructionsWould)
{
    const struct {
        const char* body;
        const char* out;
    } cases[] = {
        {"For i = 1 To 5\n  s = s .. i .. \",\"\n  If i = 2 Then i = \"3\"\nNext\nprint(s, i)", "1,2,4,5, 6\n"},
        {"For i = 1 To 3\n  s = s .. i .. \",\"\n  If i = 2 Then i = Nil\n  c = c + 1\n  If c = 5 Then Break\n"
         "Next\nprint(s, i)",
         "1,2,1,2,1, 1\n"},
        {"For i = 1 To 3\n  s = s .. i .. \",\"\n  If i = 2 Then i = {}\nNext\nprint(s, i)", "run error 1030\n"},
        {"For i = 1 To \"3\"\n  s = s .. i\nNext", "run error 1130\n"},
        {"st = \"2\"\nFor i = 1 To 6 Step st\n  s = s .. i\nNext", "run error 1130\n"},
        {"For i = 1 To 2\n  For j = 3 To 1 Step -1\n    s = s .. i .. j .. \",\"\n  Next\nNext\nprint(s, i, j)",
         "13,12,11,23,22,21, 3 0\n"},
        {"For i = 1 To 6\n  If i = 3 Then Continue\n  If i = 5 Then Break\n  s = s .. i .. \",\"\nNext\nprint(s, i)",
         "1,2,4, 5\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run_script(std::string("s = \"\"\nc = 0\n") + c.body), c.out) << c.body;
}

namespace {
int g_instructions;
void count_instructions(VMState*, VMDebug* ar, int32_t*)
{
    if (ar->event == HOOKEV_COUNT) ++g_instructions;
}
}  // namespace

// An instruction hook sees every instruction of a loop on a global: five or more for each
// step and test.
TEST(Scripts, InstructionHooksSeeEveryStepOfALoopOnAGlobal)
{
    VMState* L = vm_open();
    const char* src = "For i = 1 To 1000\nNext";
    ASSERT_EQ(compile_script(L, src, std::strlen(src), "loop", nullptr), 0);
    g_instructions = 0;
    vm_set_hook(L, count_instructions, HOOK_COUNT, 1);
    ASSERT_EQ(vm_pcall(L, 0, 0, 0), 0);
    EXPECT_GE(g_instructions, 5 * 1000);
    vm_close(L);
}

// A global read or written again and again stays right while the globals table grows,
// loses the global and gets it back, and while one function runs with two tables whose
// nodes hold it in different places.
TEST(Scripts, GlobalsStayRightAcrossTheirTablesChanges)
{
    std::string grow = "Function grow()\n";
    for (int n = 0; n < 3000; n++) grow += " a" + std::to_string(n) + " = " + std::to_string(n) + "\n";
    grow += "EndFunction\n";
    const std::string src = grow +
                            "g = 5\ns = \"\"\n"
                            "For Local r = 1 To 4\n"
                            "  s = s .. g .. \",\"\n"
                            "  g = g + 1\n"
                            "  If r = 1 Then grow()\n"
                            "  If r = 2 Then g = Nil\n"
                            "  If r = 2 Then g = 100\n"
                            "  If r = 3 Then a2999 = g\n"
                            "Next\n"
                            "print(s, g, a0, a2999)";
    EXPECT_EQ(run_script(src), "5,6,100,101, 102 0 101\n");

    VMState* L = vm_open();
    const char* body = "Function reader()\n  x = x + 1\n  Return(x)\nEndFunction";
    ASSERT_EQ(compile_script(L, body, std::strlen(body), "reader", nullptr), 0);
    ASSERT_EQ(vm_pcall(L, 0, 0, 0), 0);
    vm_push_string(L, "reader");
    vm_raw_get(L, VM_GLOBALS_INDEX);
    // a small table and a large one holding x at another node
    vm_new_table(L);
    vm_push_string(L, "x");
    vm_push_number(L, 10);
    vm_raw_set(L, -3);
    vm_new_table_sized(L, 0, 12);
    for (int n = 0; n < 3000; n++) {
        const std::string key = "k" + std::to_string(n);
        vm_push_string(L, key.c_str());
        vm_push_number(L, n);
        vm_raw_set(L, -3);
    }
    vm_push_string(L, "x");
    vm_push_number(L, 20);
    vm_raw_set(L, -3);
    std::string seen;
    for (int run = 0; run < 6; run++) {
        vm_push_value(L, 1);
        vm_push_value(L, run % 2 ? 3 : 2);
        ASSERT_EQ(vm_set_environment(L, -2), 1);
        ASSERT_EQ(vm_pcall(L, 0, 1, 0), 0);
        seen += std::to_string(static_cast<int>(vm_to_number(L, -1))) + " ";
        vm_set_top(L, 3);
    }
    EXPECT_EQ(seen, "11 21 12 22 13 23 ");
    vm_close(L);
}

}  // namespace
