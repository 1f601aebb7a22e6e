// The three built-in TrueType faces (Bitstream Vera Sans, Sans Mono and Serif), compiled
// into the program from the system's font files at build time (font_data_*.cpp in the
// build tree).
#pragma once

#include <cstdint>

extern "C" {
extern const uint8_t g_font_vera_sans[];
extern const uint32_t g_font_vera_sans_size;
extern const uint8_t g_font_vera_sans_mono[];
extern const uint32_t g_font_vera_sans_mono_size;
extern const uint8_t g_font_vera_serif[];
extern const uint32_t g_font_vera_serif_size;
}
