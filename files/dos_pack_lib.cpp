// The compression and checksum commands of the "dos" library.
#include "base/error_codes.h"
#include "files/dos_ops.h"
#include "files/dos_pack.h"
#include "runtime/handler_helpers.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"

namespace {

const char* name_arg(VMState* vm, int index) {
    const char* s = vm_check_string(vm, index, nullptr);
    return s;
}

}  // namespace

int dos_cmd_compress_file(VMState* vm) {
    check_arg_count(vm, 2, 2, 0, 0);
    const char* source = name_arg(vm, 1);
    const char* destination = name_arg(vm, 2);
    // Refused before anything is opened, so a wrong call creates no destination file.
    if (!*source || !*destination) return ERR_WRONGUSAGE;
    int64_t size = 0;
    // An error code travels back as the return value; on success that value is 1, the number of
    // results pushed.
    if (int e = dos_deflate_file("GXPK", source, destination, nullptr, &size)) return e;
    vm_push_number(vm, static_cast<double>(size));
    return 1;
}

int dos_cmd_decompress_file(VMState* vm) {
    check_arg_count(vm, 2, 2, 0, 0);
    const char* source = name_arg(vm, 1);
    const char* destination = name_arg(vm, 2);
    if (!*source || !*destination) return ERR_WRONGUSAGE;
    int64_t written = 0;
    // Offset 0 expects the header at the very start of the source, and null memory sends the
    // output to the destination file.
    if (int e = dos_inflate("GXPK", source, destination, nullptr, 0, &written, nullptr, nullptr, 0)) return e;
    vm_push_number(vm, static_cast<double>(written));
    return 1;
}

int dos_cmd_crc32(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    uint32_t crc = 0;
    // The empty name needs no test here, since dos_file_crc32 answers it with ERR_WRONGUSAGE.
    if (int e = dos_file_crc32(name_arg(vm, 1), &crc)) return e;
    // The value is unsigned and a double holds it exactly: 0xFFFFFFFF arrives as 4294967295, not
    // -1.
    vm_push_number(vm, static_cast<double>(crc));
    return 1;
}

int dos_cmd_md5(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    char hex[33];
    if (int e = dos_file_md5(name_arg(vm, 1), hex)) return e;
    vm_push_string(vm, hex);
    return 1;
}
