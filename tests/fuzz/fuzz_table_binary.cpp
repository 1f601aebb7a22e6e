// The library's binary table format in: DeserializeTable with the "inbuilt" adapter, and
// the table it gives written back.
#include "tests/fuzz/harness.h"

static const char kDriver[] =
    "Function fz_read(s)\n"
    "  SerializeTable(DeserializeTable(s, \"inbuilt\"), \"inbuilt\")\n"
    "EndFunction\n";

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    VMState* vm = fuzz_reader_vm(kDriver);
    fuzz_call(vm, "fz_read", {std::string_view(reinterpret_cast<const char*>(data), size)});
    return 0;
}
