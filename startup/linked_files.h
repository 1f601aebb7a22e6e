// The files and fonts linked into the running applet or program by name (its tag-26
// list): file names that the script opens are looked up here first.
#pragma once

#include <vector>

struct VMState;
struct AppletLinkedFile;

// Keeps the linked-file list of the applet that is about to run (replacing any earlier).
void startup_keep_linked_files(const std::vector<AppletLinkedFile>& files);
// The ":::chunk" name of the linked file of that name (case-insensitive, '\' counts as
// '/'), or the name itself when none is linked under it. The result stays valid until the
// next call.
const char* startup_resolve_linked_file(VMState* vm, const char* name);
