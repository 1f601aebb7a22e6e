// The start-up step that creates the declared resources, in a fixed order: the plugins
// required at start-up, then every other declared type in file order (each in the
// directory it was declared in), then the displays, then the declared warnings.
#include "startup/applet_resources.h"

#include <climits>
#include <cstdio>
#include <string>

#include "base/error_codes.h"
#include "graphics/image_cache.h"
#include "media/audio_adapter.h"
#include "runtime/errors.h"
#include "runtime/handler_helpers.h"
#include "runtime/tags.h"
#include "startup/applet_options.h"
#include "startup/run_state.h"
#include "platform/os.h"

namespace {

std::string current_directory()
{
    char buf[PATH_MAX];
    return os_current_dir(buf, sizeof buf) ? buf : "";
}

}  // namespace

int applet_run_preprocessor(VMState* vm, RunState* rs, AppletSettings* as)
{
    DeclaredResources& declared = applet_declared();
    std::vector<AppletEntry>& entries = declared.entries;

    // Plugins the command line and the applet require.
    // Audio adapters register only while these are required.
    sound_adapters_allow(1);
    int rc = applet_require_startup_plugins(vm, rs, entries);
    sound_adapters_allow(0);
    if (rc) {
        entries.clear();
        return rc;
    }
    int require_flags = applet_require_flags();

    // Display 1 is always declared; the legacy and command-line settings apply to it
    // (to every display with ALLDISPLAYS) unless the applet locked them.
    bool bgpic1 = false;
    for (const AppletEntry& e : entries) bgpic1 = bgpic1 || (e.type == RES_BGPIC && e.id == 1);
    applet_apply_display_overrides(declared, rs, *as);

    std::vector<int> marks = applet_mark_shared_images(entries);

    set_runtime_tags(vm, RTAG_LOADER_FLAG, 1, RTAG_LINE_INFO, 1, 0);
    int saved_line = error_context_line();
    std::string start_dir = current_directory();
    auto quiet_for = [&](const AppletEntry& e) { return (rs->is_applet || rs->quiet) ? 1 : (e.from_include ? 1 : 0); };
    for (size_t i = 0; i < entries.size() && !rc; ++i) {
        const AppletEntry& e = entries[i];
        if (e.type < 0 || e.type >= RES_TYPE_COUNT) continue;
        if (e.type == RES_DISPLAY || e.type == RES_REQUIRE || e.type == RES_WARNING || e.type == RES_APPICON)
            continue;
        set_runtime_tags(vm, RTAG_QUIET, quiet_for(e), 0);
        error_context_set(nullptr, applet_resource_command(e.type), e.line);
        std::string dir = applet_string_field(e, "directory");
        if (!dir.empty() && dir != current_directory() && os_change_dir(dir.c_str(), nullptr) != 0) {
            set_error_arg_string(dir.c_str());
            rc = ERR_LOCK;
            break;
        }
        rc = applet_create_resource(vm, rs, e, marks[i]);
        if (rc) {
            // reported at the declaration: its file (through the source map) and line
            std::string file = rs->script_path;
            int32_t line = e.line;
            if (!applet_map_line(e.line, &file, &line)) line = e.line;
            error_context_set(file.c_str(), applet_resource_command(e.type), line);
            break;
        }
        error_context_set(nullptr, "----", e.line);
    }
    if (current_directory() != start_dir && os_change_dir(start_dir.c_str(), nullptr) != 0 && !rc) rc = ERR_LOCK;
    // The decoded images the declared resources shared are not needed any more.
    image_cache_free_all();

    if (!rc) {
        // Displays: the declarations stay available to the display library either way.
        for (const AppletEntry& e : entries) {
            if (e.type != RES_DISPLAY) continue;
            set_runtime_tags(vm, RTAG_QUIET, quiet_for(e), 0);
            error_context_set(nullptr, "CreateDisplay", e.line);
            if ((rc = applet_create_display(vm, rs, e, require_flags, bgpic1))) break;
            error_context_set(nullptr, "----", e.line);
        }
    }
    if (!rc) {
        for (const AppletEntry& e : entries)
            if (e.type == RES_WARNING) console_printf("*** WARNING %s ***\n", e.name.c_str());
        error_context_set(nullptr, "----", saved_line);
    }
    // after a failure the position stays available to the report
    set_runtime_tags(vm, RTAG_LOADER_FLAG, 0, RTAG_QUIET, rs->quiet, RTAG_LINE_INFO, rc ? 1 : 0, 0);
    entries.clear();
    return rc;
}
