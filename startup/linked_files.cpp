// Lookup of the files linked into the running applet by name.
#include "startup/linked_files.h"

#include <string>

#include "files/applet_reader.h"
#include "files/vfs_names.h"

namespace {

std::vector<AppletLinkedFile> g_linked;
// The returned pointer points into this string, because the local buffer that the chunk name is
// built in ends with the call.
std::string g_result;

char fold(char c) {
    if (c == '\\') return '/';
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

bool same_name(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    // Both names must end here, otherwise "pic" would match "pic.png".
    return i == a.size() && !b[i];
}

}  // namespace

void startup_keep_linked_files(const std::vector<AppletLinkedFile>& files) { g_linked = files; }

const char* startup_resolve_linked_file(VMState*, const char* name) {
    if (!name) return name;
    // An earlier entry wins over a later one of the same name.
    for (const AppletLinkedFile& f : g_linked) {
        // Fonts sit in the same list under a "::font:" prefix and are skipped here.
        if (f.name.compare(0, 7, "::font:") == 0 || !same_name(f.name, name)) continue;
        char out[2048];
        if (!vfs_make_chunk_name(f.name.c_str(), out, sizeof out, f.data_offset, f.data_size, 0,
                                 f.container.c_str()))
            return name;
        g_result = out;
        return g_result.c_str();
    }
    return name;
}
