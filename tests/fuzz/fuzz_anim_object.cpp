// An anim file in (AVI, IFF ANIM, GIF or whatever the loader chain takes), through the
// anim objects as scripts use them: opened from disk with frames fetched in and out of
// order, loaded whole into memory, and one frame loaded on its own. Every command runs
// whatever the one before it gave (errors do not end the calls).
#include <cstdint>

#include "tests/fuzz/harness.h"

// Frames of more than 2^20 pixels, and whole loads of more than 2^22, are valid but make
// single inputs slow: the disk anim tells the size before anything is decoded.
static const char kDriver[] =
    "ExitOnError(False)\n"
    "Function fz_anim(path)\n"
    "  OpenAnim(1, path)\n"
    "  If GetLastError() <> 0 Then Return\n"
    "  Local w = GetAttribute(#ANIM, 1, #ATTRWIDTH)\n"
    "  Local h = GetAttribute(#ANIM, 1, #ATTRHEIGHT)\n"
    "  Local n = GetAttribute(#ANIM, 1, #ATTRNUMFRAMES)\n"
    "  If w * h > 1048576\n"
    "    FreeAnim(1)\n"
    "    Return\n"
    "  EndIf\n"
    "  For k = 1 To Min(n, 8) Do GetAnimFrame(2, k, 1)\n"
    "  GetAnimFrame(2, n, 1)\n"
    "  GetAnimFrame(2, Int(n / 2) + 1, 1)\n"
    "  GetAnimFrame(2, 1, 1)\n"
    "  GetAnimFrame(2, n + 1, 1)\n"
    "  FreeAnim(1)\n"
    "  If w * h * n <= 4194304\n"
    "    LoadAnim(1, path)\n"
    "    FreeAnim(1)\n"
    "  EndIf\n"
    "  LoadAnimFrame(3, -1, path)\n"
    "  LoadAnimFrame(3, 1, path)\n"
    "  FreeBrush(2)\n"
    "  FreeBrush(3)\n"
    "EndFunction\n";

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    VMState* vm = fuzz_reader_vm(kDriver);
    const std::string path = fuzz_write_file("input.anim", data, size);
    fuzz_call(vm, "fz_anim", {path});
    return 0;
}
