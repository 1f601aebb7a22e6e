// The declaration store of the run, and the applet's labels and constants.
#include "startup/applet_declarations.h"

#include <cstring>

#include "startup/applet_display.h"
#include "startup/applet_options.h"
#include "vm/vm_api.h"
#include "vm/vm_labels.h"

namespace {

DeclaredResources g_declared;
std::vector<std::pair<std::string, int32_t>> g_labels;
std::vector<AppletConstant> g_constants;

}  // namespace

DeclaredResources& applet_declared() { return g_declared; }

// Besides this file's three stores, it clears the display list that applet_display.cpp fills, so a
// new run does not see displays of the last one.
void applet_declared_reset()
{
    g_declared = DeclaredResources{};
    g_labels.clear();
    g_constants.clear();
    applet_display_decls_reset();
}

// Moves the vectors out of data, so the caller must not rely on their contents afterwards.
void applet_keep_data(AppletData&& data)
{
    g_declared.entries = std::move(data.entries);
    g_declared.source_map = std::move(data.source_map);
    g_declared.locked_display = data.locked_display;
    g_declared.from_applet = true;
    LegacyDisplay& l = g_declared.legacy;
    // A key outside this list is skipped, and a setting without a key keeps the value it already
    // has, which is -1 after a reset.
    for (const auto& [key, value] : data.legacy_display) {
        int32_t v = static_cast<int32_t>(value);
        if (std::strcmp(key.c_str(), "mode") == 0) l.mode = v;
        else if (std::strcmp(key.c_str(), "desktop") == 0) l.desktop = v;
        else if (std::strcmp(key.c_str(), "scrwidth") == 0) l.width = v;
        else if (std::strcmp(key.c_str(), "scrheight") == 0) l.height = v;
        else if (std::strcmp(key.c_str(), "scrdepth") == 0) l.depth = v;
        else if (std::strcmp(key.c_str(), "hidetitlebar") == 0) l.hide_title_bar = v;
    }
    g_labels = std::move(data.labels);
    g_constants = std::move(data.constants);
}

void applet_set_labels(VMState* vm, const std::vector<std::pair<std::string, int32_t>>& labels)
{
    // The key goes on the stack before the table, because the closing vm_raw_set takes both and
    // stores them in the registry.
    vm_push_string(vm, "labels");
    vm_new_table(vm);
    for (const auto& [name, position] : labels) {
        // Names are cut to 127 characters and lowered in A-Z only, so a lookup has to fold names
        // the same way.
        std::string lower = name.substr(0, 127);
        for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        applet_set_number(vm, lower.c_str(), position);
    }
    vm_raw_set(vm, VM_REGISTRY_INDEX);
}

int applet_register_names(VMState* vm)
{
    if (!g_labels.empty()) applet_set_labels(vm, g_labels);
    for (const AppletConstant& c : g_constants) {
        // The second element, with its null name, ends the list. The strings are borrowed from
        // g_constants.
        ConstantEntry list[2] = {{c.name.c_str(), c.is_string ? c.text.c_str() : nullptr, c.number},
                                 {nullptr, nullptr, 0}};
        vm_register_constants(vm, list, 1);
    }
    return 0;
}

bool applet_map_line(int32_t line, std::string* file, int32_t* file_line)
{
    for (const AppletSourceMap& m : g_declared.source_map) {
        if (line >= m.first_line && line <= m.last_line) {
            *file = m.file;
            *file_line = line - m.first_line + m.line_offset + 1;
            return true;
        }
    }
    // The outputs are left untouched here, so callers must test the result before reading them.
    return false;
}
