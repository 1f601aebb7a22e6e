/*
 * Copies the path that the font folder hook finds for a face name into the caller's buffer, and
 * offers that lookup in a FontApi table.
 */
#include "text/font_services.h"

#include <cstring>

#include "plugins/plugin_api_services.h"
#include "text/font.h"

int font_services_file_find(const char* name, char* buffer, size_t size)
{
    if (!buffer || size == 0) return 0;
    buffer[0] = 0;
    FontFileMatch match{};
    if (!name || !g_font_folder_hooks.find || !g_font_folder_hooks.find(name, &match)) return 0;
    const size_t length = strnlen(match.path, sizeof match.path);
    // An equal length fails too, as the terminator needs a byte.
    if (length >= size) return 0;
    std::memcpy(buffer, match.path, length + 1);
    return 1;
}

namespace {
const FontApi kFontApi = {font_services_file_find};
}

void font_services_install() { plugin_api_set_font(&kFontApi); }
