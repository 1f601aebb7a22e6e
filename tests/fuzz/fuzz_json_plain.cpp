// Plain JSON text in: DeserializeTable in the named and the list mode, and the tables
// they give written back in the same mode.
#include "tests/fuzz/harness.h"

static const char kDriver[] =
    "Function fz_named(s)\n"
    "  SerializeTable(DeserializeTable(s, {mode = #SERIALIZEMODE_NAMED}), {mode = #SERIALIZEMODE_NAMED})\n"
    "EndFunction\n"
    "Function fz_list(s)\n"
    "  SerializeTable(DeserializeTable(s, {mode = #SERIALIZEMODE_LIST}), {mode = #SERIALIZEMODE_LIST})\n"
    "EndFunction\n";

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    VMState* vm = fuzz_reader_vm(kDriver);
    std::string_view text(reinterpret_cast<const char*>(data), size);
    fuzz_call(vm, "fz_named", {text});
    fuzz_call(vm, "fz_list", {text});
    return 0;
}
