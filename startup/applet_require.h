// Plugins required at start-up: the ones the command line names (REQUIREPLUGINS, with
// the user tags of REQUIRETAGS) and the ones the applet declares, required before any
// other resource is created.
#pragma once

#include <vector>

#include "files/applet_reader.h"

struct VMState;
struct RunState;
struct UserTagList;

// Requires one plugin for the start-up run: name, version, revision and user tags (or
// null); *require_flags receives the bits the plugin asks of the run (1 hidden displays,
// 2 mode "systemscale", 4 smooth scaling). 0 or an error code. The plugin layer installs
// it; without one an applet's plugin requirement is met by the creator registered for
// RES_REQUIRE, or cannot be met.
using PluginRequirer = int (*)(VMState* vm, const char* name, int version, int revision, UserTagList* tags,
                               int* require_flags);
void applet_set_plugin_requirer(PluginRequirer requirer);
// The OR of the require flags of the last start-up run.
int applet_require_flags();

// Requires the command line's plugins, then the declared ones (RES_REQUIRE entries),
// in order; 0 or the first error code. applet_require_flags() then holds their flags.
int applet_require_startup_plugins(VMState* vm, const RunState* rs, const std::vector<AppletEntry>& entries);

// The user tags that REQUIRETAGS text ("name[KEY=value, KEY='quoted value'] ...") gives
// the named plugin (case-insensitive): *out is null when the text has no group for it.
// "true"/"false" become 1/0, numbers numbers, anything else a string. 0, or
// ERR_REQUIRETAGFMT for text of another form, ERR_MEM. Free the list with free_tag_list.
int applet_parse_require_tags(const char* text, const char* plugin, UserTagList** out);
