// A pattern and a subject in (the pattern, a 0 byte, the subject): the four pattern
// commands, byte-wise and in UTF-8, with captures in the replacement.
#include "tests/fuzz/harness.h"

static const char kDriver[] =
    "Function fz_find(s, p, u)\n"
    "  PatternFindStrDirect(s, p, 0, u = \"1\")\n"
    "  PatternFindStrShort(s, p, Min(2, StrLen(s)), u = \"1\")\n"
    "EndFunction\n"
    "Function fz_iterate(s, p, u)\n"
    "  Local n = 0\n"
    "  For w In PatternFindStr(s, p, u = \"1\") Do n = n + 1\n"
    "EndFunction\n"
    "Function fz_replace(s, p, u)\n"
    "  PatternReplaceStr(s, p, \"<%0%1>\", 100, u = \"1\")\n"
    "  PatternReplaceStr(s, p, Function(a, b) Return(b) EndFunction, 5, u = \"1\")\n"
    "EndFunction\n";

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    VMState* vm = fuzz_reader_vm(kDriver);
    auto [pattern, subject] = fuzz_split(data, size);
    for (std::string_view utf8 : {"0", "1"}) {
        fuzz_call(vm, "fz_find", {subject, pattern, utf8});
        fuzz_call(vm, "fz_iterate", {subject, pattern, utf8});
        fuzz_call(vm, "fz_replace", {subject, pattern, utf8});
    }
    return 0;
}
