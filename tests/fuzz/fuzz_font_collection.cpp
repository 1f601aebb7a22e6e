// A font file in, written into a font folder as a collection (".ttc"), a single face
// (".ttf") and a resource font (".dfont"): the folder is scanned as GetAvailableFonts
// scans it, and every face it lists is opened by its name with the inbuilt engine (a
// collection face is written out to a file of its own first) and text is laid out with it.
#include <filesystem>

#include "platform/os_fonts.h"
#include "tests/fuzz/harness.h"

static const char kDriver[] =
    "Function fz_open_all(folder)\n"
    "  AddFontPath(folder)\n"
    "  Local list = GetAvailableFonts()\n"
    "  ExitOnError(False)\n"
    "  For i = 0 To Min(ListItems(list), 8) - 1\n"
    "    If list[i].bitmap = 0\n"
    "      OpenFont(1, list[i].name, 14, {engine = #FONTENGINE_INBUILT})\n"
    "      If GetLastError() = 0\n"
    "        UseFont(1)\n"
    "        TextOut(0, 0, \"Ag\")\n"
    "        SetFont(\"topaz\", 8)\n"
    "        CloseFont(1)\n"
    "      EndIf\n"
    "    EndIf\n"
    "  Next\n"
    "  ExitOnError(True)\n"
    "EndFunction\n";

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string folder = fuzz_scratch_dir() + "/fzfonts";
    std::filesystem::create_directories(folder);
    VMState* vm = fuzz_reader_vm(kDriver);
    for (const char* name : {"fzfonts/c.ttc", "fzfonts/c.ttf", "fzfonts/c.dfont"}) fuzz_write_file(name, data, size);
    fuzz_call(vm, "fz_open_all", {folder});
    // A face that does not open falls through to the platform's font look-up; its set-up
    // ends with the input (as listing the fonts ends it), so no input leaves it behind.
    os_font_shutdown();
    return 0;
}
