// Declared resources at start-up: before the main chunk runs, every resource that the
// script or applet declares is created by the script command a script would call for it
// (OpenFile for a file, LoadBrush for a brush ...), with the declaration's options as an
// options table. Also kept here for the run: the applet's labels, constants and source
// map, the header pre-scan, and the display declarations (with the command-line and
// legacy overrides applied) for the display library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "files/applet_reader.h"

struct VMState;
struct RunState;
struct AppletSettings;
struct UserTagList;

// Entry types of declared resources.
enum : int32_t {
    RES_BGPIC = 0, RES_BRUSH = 1, RES_ANIM = 2, RES_MUSIC = 3, RES_SAMPLE = 4, RES_BUTTON = 5,
    RES_KEYDOWN = 6, RES_SPRITE = 7, RES_FILE = 8, RES_FONT = 9, RES_DISPLAY = 10, RES_VIDEO = 11,
    RES_REQUIRE = 12, RES_MENU = 13, RES_WARNING = 14, RES_ICON = 15, RES_ICON_IMAGES = 16,
    RES_APPICON = 17, RES_DIRECTORY = 18, RES_PALETTE = 19, RES_CATALOG = 20,
    RES_PALETTE_TABLE = 21, RES_FONT_FILE = 22, RES_TYPE_COUNT = 23,
};

// Legacy display settings (the screen and backfill declared for the whole applet);
// -1 / type -1: not given.
struct LegacyDisplay {
    int32_t mode = -1, width = -1, height = -1, depth = -1, desktop = -1, hide_title_bar = -1;
    AppletBackfill backfill;
    bool backfill_given = false;
};

// What the run keeps of its declarations until they are created.
struct DeclaredResources {
    std::vector<AppletEntry> entries;          // in file order
    std::vector<AppletSourceMap> source_map;
    LegacyDisplay legacy;
    bool locked_display = false;               // the applet locked its display settings
    bool from_applet = false;
};

// The run's declarations (filled by the compile or the applet reader).
DeclaredResources& applet_declared();
void applet_declared_reset();

// Keeps the parts of a read applet that the run needs later (entries, source map,
// legacy display settings, labels and constants for applet_register_names).
void applet_keep_data(AppletData&& data);
// Registers the kept applet's labels (registry "labels") and constants (user constants).
int applet_register_names(VMState* vm);
// Stores a labels table name -> instruction position in the registry under "labels".
void applet_set_labels(VMState* vm, const std::vector<std::pair<std::string, int32_t>>& labels);

// Traces a compiled line back to its source file through the source map; false when
// the map does not cover the line.
bool applet_map_line(int32_t line, std::string* file, int32_t* file_line);

// Header pre-scan of the applet to run: 0, ERR_FILEEXIST (path as error argument),
// ERR_READ (shorter than the magic) or ERR_NOAPPLET. Unless the run is quiet the
// header strings are read into the applet settings.
int applet_read_header(RunState* rs, AppletSettings* as);

// A creator makes the object of one declared resource; 0 or an error code. The file
// name is the declaration's (or the ":::chunk" name of its linked data).
using ResourceCreator = int (*)(VMState* vm, const AppletEntry& entry, const char* file_name);
// Libraries that create declared resources without a script command install their
// creator here; a type with neither creator nor command is reported when declared.
void applet_set_resource_creator(int32_t type, ResourceCreator creator);
// The script command that creates a type ("OpenFile" ...), or null.
const char* applet_resource_command(int32_t type);

// Appends a display-1 declaration with its defaults (active, the given title).
void applet_add_display_decl(std::vector<AppletEntry>& entries, const char* title);
// The display declarations after the start-up run applied every override, in order
// (for the display library). Fields carry the names the applet reader uses; the scale
// factor is kept in millionths ("scalefactor"), the command-line window size as
// "restorewidth" / "restoreheight".
const std::vector<AppletEntry>& applet_display_decls();

// Requires one plugin for the start-up run: name, version, revision and user tags (or
// null); *require_flags receives the bits the plugin asks of the run (1 hidden displays,
// 2 mode "systemscale", 4 smooth scaling). 0 or an error code. The plugin layer installs
// it; without one an applet's plugin requirement cannot be met.
using PluginRequirer = int (*)(VMState* vm, const char* name, int version, int revision, UserTagList* tags,
                               int* require_flags);
void applet_set_plugin_requirer(PluginRequirer requirer);

// The user tags that REQUIRETAGS text ("name[KEY=value, KEY='quoted value'] ...") gives
// the named plugin (case-insensitive): *out is null when the text has no group for it.
// "true"/"false" become 1/0, numbers numbers, anything else a string. 0, or
// ERR_REQUIRETAGFMT for text of another form, ERR_MEM. Free the list with free_tag_list.
int applet_parse_require_tags(const char* text, const char* plugin, UserTagList** out);

// Pushes the application's preferences table (for remembered display placements) and
// returns 0, or returns nonzero with nothing pushed. Installed by the preferences layer.
using PlacementReader = int (*)(VMState* vm);
void applet_set_placement_reader(PlacementReader reader);

// Creates every declared resource, applies the display overrides, prints the declared
// warnings and frees the declarations. 0 or the first error code. Displays are created
// by the "CreateDisplay" command (id, options) when the program has one (or a creator is
// installed for type 10); otherwise they are only kept for applet_display_decls.
int applet_run_preprocessor(VMState* vm, RunState* rs, AppletSettings* as);
