// The default loader and adapter lists: what SetDefaultLoader and SetDefaultAdapter
// stored, read by every library that loads or opens something without naming its
// loader or adapter. Main thread only.
#pragma once

#include <cstddef>

enum { LOADER_IMAGE = 0, LOADER_ANIM, LOADER_SOUND, LOADER_VIDEO, LOADER_ICON, LOADER_FONT, LOADER_COUNT };
enum { ADAPTER_FILE = 0, ADAPTER_NETWORK, ADAPTER_SERIALIZE, ADAPTER_COUNT };
enum { DEFAULT_ENTRY_SIZE = 256 };  // one entry of either list, with its terminating zero

// Copies an entry of the lists into dest (at least DEFAULT_ENTRY_SIZE bytes); the
// empty string when nothing was set or the index is out of range.
void get_default_loader(char* dest, int index);
void get_default_adapter(char* dest, int index);

// Stores an entry, cut at DEFAULT_ENTRY_SIZE - 1 bytes; 0, or -1 for an index out of
// range (nothing stored).
int set_default_loader(int index, const char* text, size_t length);
int set_default_adapter(int index, const char* text, size_t length);
