// Reading UTF-8 texts inside the platform layer (the window system hands texts over as
// code points): one shared decoder for the files of this folder.
#pragma once

#include <cstdint>

// The next code point of a UTF-8 text, or 0xFFFD for a broken sequence; *p moves past it.
// The text must end with a NUL (a sequence cut by it is broken, never read past).
inline uint32_t os_utf8_next(const unsigned char*& p)
{
    const unsigned char c = *p++;
    if (c < 0x80) return c;
    int more = c >= 0xF0 && c < 0xF5 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 && c < 0xE0 ? 1 : -1;
    if (more < 0) return 0xFFFD;
    uint32_t cp = c & (0x3F >> more);
    for (int i = 0; i < more; ++i) {
        if ((*p & 0xC0) != 0x80) return 0xFFFD;
        cp = (cp << 6) | (*p++ & 0x3F);
    }
    const uint32_t least = more == 1 ? 0x80 : more == 2 ? 0x800 : 0x10000;
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) return 0xFFFD;
    return cp;
}
