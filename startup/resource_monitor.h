// The resource monitor: a small extra display that lists how many objects of each kind
// the running script holds, refreshed from the display pump at most twice a second. It
// is made of script commands called by name (CreateDisplay, TextOut, RemoveLayer, ...)
// and counts through the object registry and the picture and layer lists.
//
// When the environment names a file in GX_RESOURCE_MONITOR_FILE, every refresh also
// writes the monitor's text there (for tests and for watching a run from outside).
//
// Threads: script thread only.
#pragma once

#include <cstdint>
#include <string>

struct VMState;

// OpenResourceMonitor: 0 or an error code (ERR_WRONGCMDRECVIDEO while recording video,
// the error of the display's creation).
int resmon_open(VMState* vm);
// CloseResourceMonitor and the monitor window's close event: frees the monitor display
// when it is open. 0.
int resmon_close(VMState* vm);
// Refreshes the text, at most once per half second unless force is set.
void resmon_update(VMState* vm, int force);
// The monitor text: one line per kind, the label padded to 20 columns, then the count.
std::string resmon_format();
// Objects of the type in all lists of the registry (the monitor's own display left out).
int resmon_count_type(uint32_t type);
// Layers of all pictures (the monitor's left out).
int resmon_count_layers();
// Object types handed out to plugins.
int resmon_plugin_type_count();
// Fills the object library's monitor commands and the display pump's refresh slot.
void resmon_install();
