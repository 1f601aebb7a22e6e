// What plugins get from the font subsystem: the font-file lookup of the plugin service
// table (FontApi), answered by the font folders. The FreeType library (FreeTypeApi) and
// the built-in Vera faces (FontDataApi) plugins get are the ones plugins/ serves by
// default, the same library and the same bytes the TrueType engine uses.
//
// Threads: install on the main thread at start-up (startup/engine.cpp).
#pragma once

#include <cstddef>

// Fills `buffer` with the file of a face found by name in the font folders: 1, or 0 with
// an empty buffer when none is known or the path does not fit.
int font_services_file_find(const char* name, char* buffer, size_t size);
void font_services_install();
