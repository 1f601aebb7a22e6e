// The system clipboard, shared with the other programs of the desktop.
//
// platform/linux/os_clipboard.cpp serves it through the X server's CLIPBOARD selection
// (platform/linux/x11_clipboard.h) whenever libX11 loads and the server of DISPLAY
// accepts a connection: text and images then go through one owner, so peek, get and set
// agree. Without an X server (no DISPLAY, a Wayland-only desktop, no libX11) text goes
// through SDL2's clipboard, which starts its video system for it when no display has
// done so yet (under the headless "dummy" driver the clipboard lives inside the process),
// and images cannot be put there or read (ERR_CLIPOPEN).
//
// Text is UTF-8. What is read comes back with every line break as a single line feed
// (carriage returns alone or before a line feed become one line feed). Images travel as
// image files: PNG when put there; PNG, BMP, JPEG or GIF when read.
//
// Threads: main thread only (the change notices come on a worker thread). Results are 0 or an ERR_ code of base/error_codes.h.
#pragma once

#include <cstddef>

// Kinds of data on the clipboard.
enum { OS_CLIPBOARD_EMPTY = 0, OS_CLIPBOARD_TEXT = 1, OS_CLIPBOARD_IMAGE = 2, OS_CLIPBOARD_OTHER = 4 };

// The kind the clipboard would give, without reading the data. ERR_CLIPOPEN when
// neither the X server nor the video system can be reached, ERR_CLIPREAD when the owner
// does not answer.
int os_clipboard_peek(int* kind);
// Empties the clipboard: 0, ERR_CLIPOPEN or ERR_CLIPWRITE.
int os_clipboard_clear();
// Puts length bytes of text on the clipboard (the text ends at its first NUL byte when
// it holds one; an empty text empties the clipboard): 0, ERR_CLIPOPEN, ERR_MEM or
// ERR_CLIPWRITE.
int os_clipboard_set_text(const char* text, size_t length);
// Puts the bytes of a PNG file on the clipboard as an image: 0, ERR_CLIPOPEN (no X
// server), ERR_MEM or ERR_CLIPWRITE.
int os_clipboard_set_image(const void* png, size_t length);
// While changed is not null, it is called with user on a worker thread whenever the
// clipboard gets new contents from any program (this one included); null stops the
// notices. Only the X server's clipboard gives them.
void os_clipboard_watch(void (*changed)(void* user), void* user);
// Reads the clipboard: *kind is one of the kinds above; for OS_CLIPBOARD_TEXT *data is
// the text, for OS_CLIPBOARD_IMAGE the bytes of the image file, each a new NUL-ended
// block (release with free) with its length; otherwise no data. 0, ERR_CLIPOPEN,
// ERR_CLIPREAD (no answer in time, more than the largest transfer) or ERR_MEM.
int os_clipboard_get(int* kind, char** data, size_t* length);
