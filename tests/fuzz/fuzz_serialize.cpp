// Serialised tables in, one target per form (GX_FUZZ_FORM, set by CMakeLists.txt):
//   json_typed    typed JSON: DeserializeTable in its default mode
//   json_plain    plain JSON: DeserializeTable in the named and in the list mode
//   table_binary  the library's binary format: DeserializeTable with "inbuilt"
// and each table read is written back in the same form.
#include "tests/fuzz/harness.h"

namespace {

struct Form {
    const char* driver;
    const char* functions[2];  // the second may be null
};

#define GX_FUZZ_READER(name, options)                                                         \
    "Function " name "(s)\n  SerializeTable(DeserializeTable(s" options ")" options ")\n" \
    "EndFunction\n"

const Form kForms[] = {
    {GX_FUZZ_READER("fz_typed", ""), {"fz_typed"}},
    {GX_FUZZ_READER("fz_named", ", {mode = #SERIALIZEMODE_NAMED}")
         GX_FUZZ_READER("fz_list", ", {mode = #SERIALIZEMODE_LIST}"),
     {"fz_named", "fz_list"}},
    {GX_FUZZ_READER("fz_binary", ", \"inbuilt\""), {"fz_binary"}},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Form& form = kForms[GX_FUZZ_FORM];
    VMState* vm = fuzz_reader_vm(form.driver);
    std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const char* f : form.functions)
        if (f) fuzz_call(vm, f, {text});
    return 0;
}
