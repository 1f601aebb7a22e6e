// The system clipboard: text goes to and comes from the window system's clipboard, so
// other programs see what the script puts there. platform/linux/os_clipboard.cpp serves
// it through SDL2, which starts its video system for it when no display has done so
// yet (under the headless "dummy" driver the clipboard lives inside the process).
//
// Text is UTF-8. What is read comes back with every line break as a single line feed
// (carriage returns alone or before a line feed become one line feed).
//
// Threads: main thread only (SDL's video system belongs to it). Results are 0 or an ERR_
// code of base/error_codes.h.
#pragma once

#include <cstddef>

// Kinds of data on the clipboard.
enum { OS_CLIPBOARD_EMPTY = 0, OS_CLIPBOARD_TEXT = 1, OS_CLIPBOARD_OTHER = 4 };

// The kind the clipboard would give: OS_CLIPBOARD_TEXT or OS_CLIPBOARD_EMPTY.
// ERR_CLIPOPEN when the video system cannot start.
int os_clipboard_peek(int* kind);
// Empties the clipboard: 0, ERR_CLIPOPEN or ERR_CLIPWRITE.
int os_clipboard_clear();
// Puts length bytes of text on the clipboard (the text ends at its first NUL byte when
// it holds one): 0, ERR_CLIPOPEN, ERR_MEM or ERR_CLIPWRITE.
int os_clipboard_set_text(const char* text, size_t length);
// The clipboard's text as a new NUL-ended block (release with free) in *text with its
// length, and OS_CLIPBOARD_TEXT in *kind; OS_CLIPBOARD_EMPTY and no text when it holds
// none. 0, ERR_CLIPOPEN or ERR_MEM.
int os_clipboard_get_text(int* kind, char** text, size_t* length);
