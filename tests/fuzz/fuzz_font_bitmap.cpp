// A bitmap font in: a big-endian u16 length, a contents file (".font") of that many
// bytes, then the font file it lists as "fzfont/hunk". Both go into a font folder; the
// font is opened by its name at every size the contents file lists (up to four), and
// text is measured and laid out into images with it in plain, bordered and slanted
// styles, with a tab, as scripts do.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/os_fonts.h"
#include "tests/fuzz/harness.h"

// A name no folder holds is first asked for once: the platform's font look-up it falls
// through to sets itself up then, not inside an input.
static const char kDriver[] =
    "ExitOnError(False)\n"
    "OpenFont(1, \"fz no such font\", 8)\n"
    "ExitOnError(True)\n"
    "Function fz_open(folder, size)\n"
    "  AddFontPath(folder)\n"
    "  OpenFont(1, \"fzfont\", ToNumber(size))\n"
    "  UseFont(1)\n"
    "EndFunction\n"
    "Function fz_draw()\n"
    "  TextWidth(\"Ab!~\" .. Chr(1) .. Chr(255))\n"
    "  TextOut(0, 0, \"Ab\\t!\" .. Chr(1) .. Chr(255))\n"
    "  SetFontStyle(#BORDER)\n"
    "  TextOut(#RIGHT, 4, \"xy z\")\n"
    "  SetFontStyle(#UNDERLINED + #ITALIC + #BOLD + #SHADOW)\n"
    "  TextOut(-3, 10, \"Wq\\tw\")\n"
    "EndFunction\n"
    "Function fz_close()\n"
    "  SetFontStyle(#NORMAL)\n"
    "  SetFont(\"topaz\", 8)\n"
    "  CloseFont(1)\n"
    "EndFunction\n";

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool shut_down_at_exit = std::atexit(os_font_shutdown) == 0;
    (void)shut_down_at_exit;
    VMState* vm = fuzz_reader_vm(kDriver);
    const size_t contents = size >= 2 ? std::min<size_t>(size - 2, size_t(data[0]) << 8 | data[1]) : 0;
    const uint8_t* font = data + 2 + contents;
    const size_t font_size = size >= 2 ? size - 2 - contents : 0;
    fuzz_write_file("fzfont.font", size >= 2 ? data + 2 : data, contents);
    std::filesystem::create_directories(fuzz_scratch_dir() + "/fzfont");
    fuzz_write_file("fzfont/hunk", font, font_size);
    // The sizes of the first entries (at 4 + 260 n + 256).
    std::vector<std::string> sizes;
    for (size_t at = 2 + 4 + 256; at + 2 <= 2 + contents && sizes.size() < 4; at += 260) {
        const std::string s = std::to_string(data[at] << 8 | data[at + 1]);
        if (std::find(sizes.begin(), sizes.end(), s) == sizes.end()) sizes.push_back(s);
    }
    for (const std::string& s : sizes) {
        if (fuzz_call(vm, "fz_open", {fuzz_scratch_dir(), s}) == 0) fuzz_call(vm, "fz_draw", {});
        fuzz_call(vm, "fz_close", {});
    }
    return 0;
}
