// The CLIPBOARD selection of the X server, shared with every other program on it.
//
// What this program puts there is served by a worker thread with its own connection and
// its own unmapped window, holding a private copy of the bytes, so other programs are
// answered while the script runs. It offers TARGETS and, for text, UTF8_STRING,
// "text/plain;charset=utf-8", STRING (ISO-8859-1, '?' for other characters) and TEXT;
// for an image, "image/png". Transfers larger than one request go by the INCR protocol
// both ways.
//
// Reading asks the owner on a connection of the calling thread; every wait has a
// deadline, and an owner that does not answer in time, or announces more than
// kX11ClipboardMax bytes, gives ERR_CLIPREAD. Reading prefers "image/png", then
// "image/bmp", "image/jpeg" and "image/gif", then text.
//
// Threads: the calling side is the main thread's.
#pragma once

#include <cstddef>
#include <string>

constexpr size_t kX11ClipboardMax = size_t(128) << 20;

// 1 when libX11 is loaded and the X server of DISPLAY accepts a connection.
int x11_clipboard_ready();
// Offers UTF-8 text (image 0) or PNG file bytes (image 1): 0, ERR_CLIPOPEN or ERR_CLIPWRITE.
int x11_clipboard_set(const std::string& bytes, int image);
// While changed is not null, a worker thread calls it with user whenever the selection
// gets a new owner (this program included); null stops it. Nothing without XFixes.
void x11_clipboard_watch(void (*changed)(void* user), void* user);
// Leaves the selection without owner: 0 or ERR_CLIPOPEN.
int x11_clipboard_clear();
// The kind of OS_CLIPBOARD_*; with bytes, also the data: UTF-8 text, or the image's file
// bytes. 0, ERR_CLIPOPEN, ERR_CLIPREAD or ERR_MEM.
int x11_clipboard_read(int* kind, std::string* bytes);
