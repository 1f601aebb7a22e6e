// The fonts installed on the system: the platform finds the file of a face by family,
// weight and slant (the font engine's weight and slant values: 80 regular, 200 bold;
// 0 upright, 100 italic, 110 oblique) and lists the font files installed for the
// system and the user. The font engine opens the file it is given with its own
// outline engine.
//
// Threads: script thread only.
#pragma once

#include <cstddef>
#include <cstdint>

enum { OS_FONT_PATH_SIZE = 1024, OS_FONT_NAME_SIZE = 256 };

struct OsFontMatch {
    char path[OS_FONT_PATH_SIZE];    // the font file
    int32_t face_index;              // the face inside the file (collections: 0 ...)
    char family[OS_FONT_NAME_SIZE];  // the matched face's family, as the system names it
    char style[OS_FONT_NAME_SIZE];
    int32_t weight;  // the matched face's weight and slant (engine values)
    int32_t slant;
};

// 1 and the match when an installed outline face has exactly that family (compared
// without regard to case) with the nearest weight and slant the system offers; 0 when
// no face of that family is installed (a substitute family is never given) or the
// system's font list cannot be read.
int os_font_match(const char* family, int32_t weight, int32_t slant, OsFontMatch* out);

// Calls each(path, context) for every font file installed for the system and the user
// that the system's font list knows as TrueType or OpenType outlines, each file once,
// in path order; returns how many. 0 when the list cannot be read.
int os_font_files(void (*each)(const char* path, void* context), void* context);

// Frees what the system's font list keeps between lookups (font-manager shut-down).
void os_font_shutdown();
