// What the run keeps of its declarations until start-up creates them: the declared
// resources (from the compile or the applet reader), the legacy display settings, and
// the applet's labels, constants and source map.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "files/applet_format.h"
#include "files/applet_reader.h"

struct VMState;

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
// Forgets the declarations, labels, constants and kept display declarations.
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
