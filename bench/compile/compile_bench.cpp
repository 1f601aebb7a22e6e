// Compiles a generated 100,000-line script and reports the time taken.
#include <chrono>
#include <cstdio>
#include <string>

#include "compiler/compiler.h"

// Builds the whole script in memory before any clock starts, then compiles the same text three
// times and prints a line for each round. A round with a nonzero code is still printed, then ends
// the program with 1.
int main()
{
    std::string src;
    src.reserve(4 << 20);
    const int lines = 100000;
    // Each pass appends ten lines, nine of a function and one calling it, so 100,000 lines hold
    // 10,000 functions.
    for (int i = 0; i < lines; i += 10) {
        std::string n = std::to_string(i);
        src += "Function f" + n + "(a, b)\n";
        src += "  Local t = {a, b, x = a * 2}\n";
        src += "  If a > b Then Return(a .. b)\n";
        src += "  For Local i = 1 To 10 Do t[i] = i ^ 2 + a % 3\n";
        src += "  While a < 10\n";
        src += "    a = a + 1\n";
        src += "  Wend\n";
        src += "  Return(t.x + b)\n";
        src += "EndFunction\n";
        src += "v" + n + " = f" + n + "(1, 2)\n";
    }
    for (int round = 0; round < 3; round++) {
        ChunkFunction f;
        auto t0 = std::chrono::steady_clock::now();
        CompileResult r = compile_to_chunk(src.data(), src.size(), "bench", f);
        auto t1 = std::chrono::steady_clock::now();
        double ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
        std::printf("compile %d lines: %.1f ms (code %d, %zu functions)\n", lines, ms, r.code,
                    f.protos.size());
        if (r.code != 0) return 1;
    }
    return 0;
}
