// The platform's fonts (font type 3, the "native" loader after bitmap fonts): a family
// name, possibly followed by style words ("DejaVu Sans Bold Italic"), is matched among
// the fonts installed on the system (platform/os_fonts.h) by family, weight and slant
// from the style-name table; the file found is opened by the TrueType engine, whose
// record the font keeps. A ":::chunk" name is a font file the applet carries.
//
// Threads: script thread only.
#pragma once

#include <cstdint>

#include "text/font.h"

// 1 opened (font filled as a type 3 font), 0 no such installed face.
int native_font_load(const char* name, int32_t size, int use_points, Font* font);
void native_font_close(Font* font);

// Fills g_native_font_hooks (startup/engine.cpp calls it once).
void native_fonts_install();
