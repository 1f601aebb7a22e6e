#include "startup/app_icons.h"

#include <cstdint>
#include <string>
#include <vector>

#include "events/icon_app.h"
#include "files/applet_format.h"
#include "files/vfs_names.h"
#include "runtime/handler_helpers.h"
#include "startup/applet_declarations.h"
#include "startup/player_marker.h"
#include "startup/run_state.h"
#include "startup/startup.h"

namespace {

constexpr const char* kLoadingIcon = "Loading icon %s";

bool g_quiet = false;

void notice(const char* path) {
    if (g_quiet) return;
    if (path) print_catalog_message(kLoadingIcon, path, 1);
    else print_done();
}

// The icons linked into this program: the slots of its reserved area that hold pixels,
// each a little-endian header of width and height, then width x width ARGB values.
std::vector<AppIconImage> linked_program_icons() {
    std::vector<AppIconImage> out;
    size_t at = 20;
    for (int32_t size : {16, 24, 32, 48, 256}) {
        const size_t count = size_t(size) * size_t(size);
        if (at + 8 + count * 4 > PLAYER_ICON_AREA_SIZE) break;
        AppIconImage img;
        img.width = img.height = size;
        img.argb.resize(count);
        bool any = false;
        for (size_t i = 0; i < count; ++i) {
            const volatile unsigned char* p = gx_linux_icon_area + at + 8 + i * 4;
            img.argb[i] = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
            any = any || img.argb[i];
        }
        if (any) out.push_back(std::move(img));
        at += 8 + count * 4;
    }
    return out;
}

// The name the icon file is opened by: a file linked into the applet by the ":::chunk"
// name of its data.
std::string icon_file_name(const AppletEntry& e, const RunState* rs) {
    if (!e.linked || e.data_size == 0) return e.name;
    char out[2048];
    const std::string& container = e.container.empty() ? rs->script_path : e.container;
    if (!vfs_make_chunk_name(e.name.c_str(), out, sizeof out, e.data_offset, e.data_size, 0, container.c_str()))
        return e.name;
    return out;
}

}  // namespace

int startup_load_app_icons(AppletSettings*, RunState* rs) {
    g_quiet = rs->quiet != 0;
    if (startup_linked()) icon_set_program_images(linked_program_icons());
    for (int row = 0; row < kIconRowsNormal; ++row) icon_set_row_file(row, rs->icon_paths[row]);
    for (const AppletEntry& e : applet_declared().entries) {
        if (e.type != RES_APPICON || e.name.empty()) continue;
        notice(e.name.c_str());
        if (int rc = icon_load_app_icons(icon_file_name(e, rs).c_str())) return rc;
        notice(nullptr);
        break;
    }
    if (int rc = icon_build_default_set(notice)) return rc;
    return icon_apply_window_icon();
}
