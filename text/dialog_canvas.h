// The drawing surface of the program's own dialogs and menus: a block of 32-bit ARGB
// pixels drawn whole and shown in a window of its own (screen/dialog_window.h), with
// texts in the built-in Vera Sans face through FreeType. The colours are the ones every
// such window shares. Script thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr uint32_t kDlgBack = 0xFFD8D8D8, kDlgInk = 0xFF000000, kDlgFrame = 0xFF606060;
constexpr uint32_t kDlgPick = 0xFF3060D0, kDlgPickInk = 0xFFFFFFFF, kDlgMark = 0xFFB0C8F0;
constexpr uint32_t kDlgGreyInk = 0xFF909090;  // what cannot be chosen

// False when the face cannot be made (then nothing is drawn or measured).
bool dlg_face_ready();
// The face's size in pixels for the texts from now on.
void dlg_face_pixels(int pixels);

struct DlgCanvas {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;

    void fill(int x, int y, int w, int h, uint32_t argb);
    void frame(int x, int y, int w, int h, uint32_t argb);
    // The width of a text in pixels.
    static int measure(const std::string& text);
    // Draws a text with its top at y, cut at x + clip_width; the pen's end.
    int text(int x, int y, const std::string& text, uint32_t argb, int clip_width);
};
