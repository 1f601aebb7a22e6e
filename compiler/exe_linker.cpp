// The executable linker and the applet tail writers.
#include "compiler/exe_linker.h"

#include "compiler/build_image_hooks.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <zlib.h>

#include "base/error_codes.h"
#include "runtime/errors.h"
#include "runtime/handler_helpers.h"
#include "runtime/tags.h"
#include "core/memory.h"
#include "core/util.h"
#include "platform/os.h"
#include "files/vfs_stream.h"

namespace {

// The casts to uint32_t come before the shifts, so a first byte of 0x80 or more does not run into
// the sign bit of an int. The bytes 00 00 01 02 give 258.
uint32_t be32_at(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// The inverse of be32_at; p must have room for four bytes.
void put_be32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// The words of the two marker blocks. The player carries each block once; the linker
// keeps the words apart so its own code never holds a whole block.
constexpr uint32_t kAppendedMarker[3] = {0xDEADC0DEu, 0xC0DECAFEu, 0xC0CAC01Au};
// The version slot is the 256 bytes right in front of this block, see exe_patch_version.
constexpr uint32_t kVersionMarker[3] = {0xDEADBEEFu, 0xFEEDF00Du, 0xBEEFF00Du};

// The text that opens the Linux icon area, kept shifted by one so that it does not
// occur in this code as it does in the player. The shifted bytes are read through a
// volatile: an optimiser could otherwise fold the loop into a second copy of the text.
std::string icon_area_text() {
    static const volatile char shifted[] = "```HYTJDPOSFTFSWFE``";
    // sizeof counts the literal's closing zero, so one is taken off; the text has 20 characters,
    // the 20 that linux_slot_at steps over.
    std::string s(sizeof shifted - 1, '\0');
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(shifted[i] - 1);
    return s;
}

// The next place at or after `from` and before `end` where the n bytes of `block` start
// (they may reach past `end`, not past the image), or -1. Candidates are found by their
// first byte with memchr: the players these searches go through run to tens of megabytes.
int64_t exe_find_next(const std::vector<uint8_t>& image, const uint8_t* block, size_t n, size_t from, size_t end) {
    const uint8_t* base = image.data();
    // The last start that still leaves room for n bytes: with 100 bytes and n = 12 the limit is
    // 89, so 88 is the last start tried. An image shorter than the block gives 0 instead of an
    // unsigned wrap, and the loop is not entered.
    end = std::min(end, image.size() >= n ? image.size() - n + 1 : 0);
    while (from < end) {
        const void* hit = std::memchr(base + from, block[0], end - from);
        if (!hit) return -1;
        from = size_t(static_cast<const uint8_t*>(hit) - base);
        // Reading n bytes here stays inside the image because `end` was lowered above.
        if (std::memcmp(base + from, block, n) == 0) return static_cast<int64_t>(from);
        ++from;
    }
    return -1;
}

// The one place before `end`, at a multiple of `step`, where `block` starts:
// EXE_BLOCK_MISSING without one, EXE_BLOCK_TWICE when there are more.
int64_t exe_find_once(const std::vector<uint8_t>& image, const uint8_t* block, size_t n, size_t end, size_t step) {
    // The test `found >= 0` below tells a real offset from this start value, so the code must stay
    // negative.
    int64_t found = EXE_BLOCK_MISSING;
    // The search goes on one byte behind the last hit, not n bytes, so copies that overlap are
    // seen too.
    for (int64_t at = exe_find_next(image, block, n, 0, end); at >= 0;
         at = exe_find_next(image, block, n, size_t(at) + 1, end)) {
        // A hit off the step is passed over and does not count as a second copy: with step 2, hits
        // at 1001 and 2000 give 2000.
        if (size_t(at) % step != 0) continue;
        if (found >= 0) return EXE_BLOCK_TWICE;
        found = at;
    }
    return found;
}

// A block found more than once cannot be told from its copies: the link stops.
int duplicated_block(const char* what) {
    // The text becomes an error code that the callers hand back as the result of the link.
    const std::string text = std::string("The player carries its ") + what +
                             " more than once, so it cannot be linked!";
    return register_user_error(text.c_str());
}

// The order is that of the slots in the player's icon area: linux_slot_at adds up the sizes in
// this order to find a slot, and link_icons adds them up for the length of the area.
constexpr int kLinuxIconSizes[5] = {16, 24, 32, 48, 256};

bool linker_ends_with_ci(const std::string& s, const char* suffix) {
    size_t n = std::strlen(suffix);
    // The length test must come first; for a shorter string the pointer would start before the
    // text. "Demo.EXE" ends with ".exe" here.
    return s.size() >= n && ascii_casecmp(s.c_str() + s.size() - n, suffix) == 0;
}

// For these targets exe_link_target puts two words between the player and the appended data and
// closes the data with a padded end, which moves the appended data 8 bytes back. TARGET_AMIGAOS4
// is not among them.
bool is_amiga_wrapped(uint32_t m) { return m == TARGET_CLASSIC || m == TARGET_CLASSIC881 || m == TARGET_WARPOS; }
// Compared for equality, as in the tests beside it: m must be one target, not a combination of
// several.
bool is_mac(uint32_t m) {
    return m == TARGET_MACOS || m == TARGET_MACOS86 || m == TARGET_MACOS64 || m == TARGET_MACOSARM64;
}
bool is_linux(uint32_t m) {
    return m == TARGET_LINUX || m == TARGET_LINUX64 || m == TARGET_LINUXPPC || m == TARGET_LINUXARM;
}
bool is_windows(uint32_t m) { return m == TARGET_WIN32 || m == TARGET_WIN64; }

// The word is put into the architecture's message in the link summary; a target without a case
// gives an empty word.
const char* processor_word(uint32_t m) {
    switch (m) {
        case TARGET_LINUXPPC: case TARGET_MACOS: return "ppc";
        case TARGET_LINUX: case TARGET_WIN32: case TARGET_MACOS86: return "x86";
        case TARGET_LINUX64: case TARGET_WIN64: case TARGET_MACOS64: return "x64";
        case TARGET_LINUXARM: return "arm";
        case TARGET_MACOSARM64: return "arm64";
        default: return "";
    }
}

// Icons can be placed into a program only when the start-up gave the linker an image
// decoder (and, for bundle icons, a PNG writer).
int icons_unavailable() {
    // The message is registered on the first call and its code kept, so a link that asks again
    // gets the same code rather than a new message.
    static int code = 0;
    if (!code)
        code = register_user_error(
            "Icons cannot be linked into executables yet: this build has no image loader for icon images!");
    return code;
}

std::string slot_icon(const BuildRequest& req, int slot) { return req.icon_paths[slot]; }
// Slots that are 10 apart share a size: slot 3 and slot 13 both use entry 3.
int slot_size(int slot) { return g_icon_slot_sizes[slot % 10]; }

bool is_placeholder(const std::vector<uint8_t>& data) {
    // The size is compared first, and memcmp then reads sizeof SYSARCHIVE_PLACEHOLDER bytes, so
    // the size constant must not be smaller than that array.
    if (data.size() != SYSARCHIVE_PLACEHOLDER_SIZE) return false;
    return std::memcmp(data.data(), SYSARCHIVE_PLACEHOLDER, sizeof SYSARCHIVE_PLACEHOLDER) == 0;
}

// Replaces the contents of *out with the file. If the file cannot be opened, *out is left as it
// was; after a read error it holds what was read up to then, so callers must go by the return
// value.
int read_file(const std::string& path, std::vector<uint8_t>* out) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        set_error_arg_string(path.c_str());
        return ERR_READFILE;
    }
    out->clear();
    uint8_t buf[16384];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + n);
    // fread returns 0 at the end of the file and on an error alike; ferror tells them apart and
    // has to be asked before fclose ends the stream.
    bool bad = std::ferror(f) != 0;
    std::fclose(f);
    return bad ? ERR_READ : 0;
}

// "PLPK", four zero bytes, one zlib stream of the whole file.
int pack_plugin(const std::vector<uint8_t>& data, std::vector<uint8_t>* out) {
    // compressBound gives the largest size the stream can take. compress2 reads that capacity from
    // `bound` and replaces it with the real length, which the resize below uses to cut the buffer.
    uLongf bound = compressBound(static_cast<uLong>(data.size()));
    // Filling with zeros also supplies the four zero bytes behind "PLPK".
    out->assign(8 + bound, 0);
    std::memcpy(out->data(), "PLPK", 4);
    if (compress2(out->data() + 8, &bound, data.data(), static_cast<uLong>(data.size()), Z_DEFAULT_COMPRESSION) !=
        Z_OK)
        return ERR_MEM;
    out->resize(8 + bound);
    return 0;
}

// Finds a linked plugin for the architecture or its fallbacks.
int find_linked_plugin(const BuildRequest& req, const ArchitectureEntry* row, const std::string& name,
                       std::string* path, const char** arch_used) {
    // The name may come with or without its suffix; exe_link_target later cuts four characters off
    // the file name and relies on the suffix being there.
    std::string file = linker_ends_with_ci(name, ".gxp") ? name : name + ".gxp";
    // The order is the preference: the target's own folder, then its two fallbacks. A fallback of
    // 0 becomes a null entry that the loop skips.
    const ArchitectureEntry* tries[3] = {row, row->fallback1 ? build_platform_row(row->fallback1) : nullptr,
                                         row->fallback2 ? build_platform_row(row->fallback2) : nullptr};
    for (const ArchitectureEntry* a : tries) {
        if (!a) continue;
        std::string p = req.linker_plugins_dir + "/" + a->name + "/" + file;
        OsFileStat st;
        // A folder or an unreadable file of that name does not end the search; the next
        // architecture is tried.
        if (os_stat_path(p.c_str(), &st) && st.is_regular && os_path_readable(p.c_str())) {
            *path = p;
            *arch_used = a->name;
            return 0;
        }
    }
    // The error names the architecture that was asked for, not the fallbacks that were tried as
    // well.
    std::string arg = std::string(applet_file_part(file)) + " [" + get_catalog_message(790) + ": " + row->name + "]";
    set_error_arg_string(arg.c_str());
    return ERR_LINKPLUGIN;
}

// Picks the first "digits.digits" out of a free version text, or "1.0" when there is none. In
// "$VER: Demo 2 v1.25.3" the 2 is dropped because no dot and digit follow it, then 1.25 is
// returned without the ".3".
std::string plist_version(const std::string& version) {
    for (size_t i = 0; i < version.size(); ++i) {
        if (!isdigit(static_cast<unsigned char>(version[i]))) continue;
        size_t j = i;
        while (j < version.size() && isdigit(static_cast<unsigned char>(version[j]))) ++j;
        // The length test keeps the look at the character behind the dot inside the text, so a
        // version ending in "3." is not taken.
        if (j + 1 < version.size() && version[j] == '.' && isdigit(static_cast<unsigned char>(version[j + 1]))) {
            size_t k = j + 1;
            while (k < version.size() && isdigit(static_cast<unsigned char>(version[k]))) ++k;
            return version.substr(i, k - i);
        }
        // The loop's own ++i then steps over the character at j, which is known not to be a digit,
        // so no number is missed.
        i = j;
    }
    return "1.0";
}

// Works character by character, so the "&" of an entity it has just written is not escaped again.
// The values stand between tags and not in attributes, so quotes can stay as they are.
std::string xml_escape(const std::string& s) {
    std::string r;
    for (char c : s) {
        if (c == '&') r += "&amp;";
        else if (c == '<') r += "&lt;";
        else if (c == '>') r += "&gt;";
        else r += c;
    }
    return r;
}

// n is the bundle's name without ".app". It must match the file names exe_link_target uses,
// MacOS/n for the program and Resources/n.icns for the icon, since the list refers to both by this
// name.
std::string info_plist(uint32_t mask, const std::string& n, const BuildRequest& req, const BuildCompiled& c) {
    std::string s =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple Computer//DTD PLIST 1.0//EN\" "
        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n<dict>\n";
    // Writes string values and escapes them; keys go in as they are, so they must be plain text.
    // The two false and true entries below are not strings and are added by hand.
    auto kv = [&](const char* key, const std::string& value) {
        s += std::string("\t<key>") + key + "</key>\n\t<string>" + xml_escape(value) + "</string>\n";
    };
    if (mask == TARGET_MACOS64 || mask == TARGET_MACOSARM64) {
        kv("NSPrincipalClass", "NSApplication");
        s += "\t<key>NSRequiresAquaSystemAppearance</key>\n\t<false/>\n";
        s += "\t<key>NSHighResolutionCapable</key>\n\t<true/>\n";
    }
    kv("CFBundleDevelopmentRegion", "English");
    kv("CFBundleExecutable", n);
    kv("CFBundleExecutableArgs", "");
    kv("CFBundleIconFile", n);
    // Without an identifier in the script one is put together from the request's prefix and the
    // name: prefix "com.example" and "Demo" give "com.example.Demo".
    kv("CFBundleIdentifier", c.info.identifier.empty() ? req.bundle_prefix + "." + n : c.info.identifier);
    kv("CFBundleInfoDictionaryVersion", "6.0");
    kv("CFBundlePackageType", "APPL");
    kv("CFBundleSignature", "????");
    kv("CFBundleVersion", plist_version(c.info.version));
    kv("LSMinimumSystemVersion", mask == TARGET_MACOS ? "10.4.0" : mask == TARGET_MACOSARM64 ? "11.0.0" : "10.6.0");
    s += "</dict>\n</plist>\n";
    return s;
}

int write_whole(const std::string& path, const void* data, size_t n) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        set_error_arg_string(path.c_str());
        return ERR_WRITEFILE;
    }
    bool ok = std::fwrite(data, 1, n, f) == n;
    // fclose stands first in the test so that it runs after a failed fwrite too. Its result
    // counts, because buffered bytes may reach the disk only then and a full disk can show up
    // here.
    ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        set_error_arg_string(path.c_str());
        return ERR_WRITEFILE;
    }
    return 0;
}

int make_dir(const std::string& path) {
    if (os_make_directory(path.c_str(), 0755) >= 0) return 0;
    set_error_arg_string(path.c_str());
    return ERR_CREATEDIR;
}

// Removes a bundle folder with what the linker put in it.
int remove_tree(const std::string& path) {
    OsFileStat st;
    // os_lstat_path looks at the entry itself, so a link to a folder is removed as a link and the
    // folder it points to is not entered.
    if (os_lstat_path(path.c_str(), &st) && st.is_directory) {
        if (OsDir* d = os_dir_open(path.c_str())) {
            char name[4096];
            while (os_dir_next(d, name, sizeof name, nullptr)) {
                // The first entry that cannot be removed ends the walk; the folder handle is
                // closed before the error goes up through the outer calls.
                if (int rc = remove_tree(path + "/" + name)) {
                    os_dir_close(d);
                    return rc;
                }
            }
            os_dir_close(d);
        }
        // The folder comes after its contents, as it has to be empty to be removed. If it could
        // not be opened above, this call decides whether that is an error.
        if (os_remove_directory(path.c_str()) < 0) {
            set_error_arg_string(path.c_str());
            return ERR_DELETEFILE;
        }
        return 0;
    }
    if (os_remove_file(path.c_str()) < 0) {
        set_error_arg_string(path.c_str());
        return ERR_DELETEFILE;
    }
    return 0;
}

}  // namespace

// Either function may be null: load_icon_pixels and encode_png test the one they need and return
// the code of icons_unavailable without it.
BuildImageHooks g_build_image_hooks;

// The archive is a 10-byte head, then a directory, with the data at offsets the directory gives.
// An entry is a 4-byte name length, the name, a 4-byte offset and a 4-byte size, high byte first.
// The directory is read in order, names are compared without regard to case, and the first match
// wins. shown_name stands for the archive in the error when it cannot be opened or measured.
int sysarchive_read_entry(const std::string& archive_path, const std::string& name, std::vector<uint8_t>* out,
                          const char* shown_name) {
    FILE* f = std::fopen(archive_path.c_str(), "rb");
    if (!f) {
        set_error_arg_string(shown_name);
        return ERR_READFILE;
    }
    // Closes the file on each way out of the function, including the early error returns inside
    // the loop.
    struct Closer {
        FILE* f;
        ~Closer() { std::fclose(f); }
    } closer{f};
    OsFileStat st;
    if (!os_stat_file(f, &st)) {
        set_error_arg_string(shown_name);
        return ERR_READFILE;
    }
    const uint64_t total = static_cast<uint64_t>(st.size);
    uint8_t head[10];
    // Byte 8 holds the format version. A file too short for the head is reported like one of
    // another version.
    if (std::fread(head, 1, 10, f) != 10 || head[8] != SYSARCHIVE_VERSION) return ERR_SYSTOOOLD;
    for (;;) {
        uint8_t word[4];
        if (std::fread(word, 1, 4, f) != 4) return ERR_READ;
        uint32_t n = be32_at(word);
        // A name length of 0 ends the directory, so the name was not found.
        if (n == 0) {
            set_error_arg_string(name.c_str());
            return ERR_KEYNOTFOUND;
        }
        // The archive comes from outside: a directory that does not fit its own bounds
        // is refused rather than read past.
        if (n > SYSARCHIVE_NAME_MAX) return ERR_READ;
        // The extra byte, zero from the start, keeps the name terminated even when it has the full
        // SYSARCHIVE_NAME_MAX characters.
        char entry[SYSARCHIVE_NAME_MAX + 1] = {};
        uint8_t pos[8];
        if (std::fread(entry, 1, n, f) != n || std::fread(pos, 1, 8, f) != 8) return ERR_READ;
        uint64_t offset = be32_at(pos), size = be32_at(pos + 4);
        // Subtracting after the first test cannot wrap. With a total of 1000, offset 900 and size
        // 200, 200 is more than the 100 bytes left and the archive is refused. This comes before
        // the name test, so entries that are passed over are checked as well.
        if (offset > total || size > total - offset) return ERR_READ;
        // A name with a zero byte inside is shorter for strlen than n and does not match. The
        // stream already stands at the next entry, so `continue` simply reads on.
        if (std::strlen(entry) != n || ascii_casecmp(entry, name.c_str()) != 0) continue;
        // The size comes from the archive and can be near 4 GB, so a failed allocation is turned
        // into an error code here.
        try {
            out->assign(static_cast<size_t>(size), 0);
        } catch (const std::bad_alloc&) {
            return ERR_MEM;
        }
        // An empty entry skips the read and succeeds with an empty vector. After a failure *out is
        // emptied, so no half-read entry is left behind.
        if (std::fseek(f, static_cast<long>(offset), SEEK_SET) != 0 ||
            (size && std::fread(out->data(), 1, static_cast<size_t>(size), f) != size)) {
            out->clear();
            return ERR_READ;
        }
        return 0;
    }
}

int64_t exe_find_marker(const std::vector<uint8_t>& image, uint32_t w0, uint32_t w1, uint32_t w2) {
    // Keeps the subtraction below from wrapping. The marker has to start before the last 32 bytes
    // and at an even offset; a 40-byte image is searched at offsets 0 to 7.
    if (image.size() <= 32) return EXE_BLOCK_MISSING;
    uint8_t block[12];
    put_be32(block, w0);
    put_be32(block + 4, w1);
    put_be32(block + 8, w2);
    return exe_find_once(image, block, sizeof block, image.size() - 32, 2);
}

int64_t exe_find_icon_area(const std::vector<uint8_t>& image) {
    const std::string text = icon_area_text();
    if (image.size() < 513) return EXE_BLOCK_MISSING;
    // The text has to start before the last 512 bytes, and with a step of 1 any offset will do.
    // Whether the whole area fits behind it is checked by link_icons.
    return exe_find_once(image, reinterpret_cast<const uint8_t*>(text.data()), text.size(), image.size() - 512, 1);
}

bool exe_patch_version(std::vector<uint8_t>& image, int64_t marker, const std::string& version) {
    // The slot lies in front of the marker, so a marker nearer than 256 bytes to the start has
    // none. The test also turns away the negative codes of exe_find_marker.
    if (marker < 256 || static_cast<uint64_t>(marker) > image.size()) return false;
    // At most 255 bytes are taken, which leaves a closing zero in the slot, and strlen stops at a
    // zero inside the text. For a longer text whose byte 255 continues the character begun at byte
    // 254, n goes down to 254 and that character is left out whole.
    size_t n = std::min<size_t>(std::strlen(version.c_str()), 255);
    // Cut before a continuation byte, so no character is left half.
    while (n > 0 && n < version.size() && (static_cast<uint8_t>(version[n]) & 0xC0) == 0x80) --n;
    uint8_t* slot = image.data() + marker - 256;
    // The whole slot is cleared first, so nothing of its old contents remains behind a shorter
    // version.
    std::memset(slot, 0, 256);
    std::memcpy(slot, version.data(), n);
    return true;
}

int exe_make_executable(const std::string& path) {
    // The same rights as mode 755: the owner may write, everyone may read and run.
    if (!os_set_file_attributes(path.c_str(), FILEATTR_READ_USR | FILEATTR_WRITE_USR | FILEATTR_EXECUTE_USR |
                                                  FILEATTR_READ_GRP | FILEATTR_EXECUTE_GRP | FILEATTR_READ_OTH |
                                                  FILEATTR_EXECUTE_OTH)) {
        set_error_arg_string(path.c_str());
        return ERR_SETFILEATTR;
    }
    return 0;
}

int exe_append_version(const BuildRequest& req, const std::string& path, const std::string& version,
                       uint64_t* end) {
    // Applies to compressed applets whose version starts with "$VER:"; otherwise the call succeeds
    // without opening the file and *end keeps its value.
    if (!req.compress || version.compare(0, 5, "$VER:") != 0) return 0;
    AppletOut out;
    if (!out.open(path, true)) {
        set_error_arg_string(path.c_str());
        return ERR_WRITEFILE;
    }
    uint64_t before = out.length();
    out.u8(0);
    out.bytes(version.c_str(), std::strlen(version.c_str()));
    out.u8(0);
    out.u8(0);
    if (int rc = out.close()) return rc;
    // The 3 counts the zero in front of the text and the two behind it: 1000 bytes and a text of
    // 20 give 1023.
    if (end) *end = before + std::strlen(version.c_str()) + 3;
    return 0;
}

int applet_append_icons_to(const BuildRequest& req, AppletOut& out, const std::string& version, int kind,
                           bool progress, int* written) {
    if (written) *written = 0;
    // Kind 64 takes the icons of all filled slots, kind 8 those marked as standard; for other
    // kinds nothing is written and the call succeeds.
    if (kind != 64 && kind != 8) return 0;
    bool any = false;
    for (int s = 0; s < BUILD_ICON_SLOTS; ++s)
        any = any || (!req.icon_paths[s].empty() && (kind == 64 || req.icon_standard[s]));
    // Must be decided before `out` is touched, so that an applet without matching icons keeps its
    // tail as it is.
    if (!any) return 0;
    const bool quiet = req.quiet || !progress;
    // An uncompressed applet has its last three bytes taken back, so that the icon block takes
    // their place; applet_write_trailer closes the data again after the icons.
    if (!req.compress) out.rewind_tail(3);
    out.bytes("ICO", 3);
    for (int s = 0; s < BUILD_ICON_SLOTS; ++s) {
        const std::string& file = req.icon_paths[s];
        if (file.empty() || (kind == 8 && !req.icon_standard[s])) continue;
        applet_notice(quiet, get_catalog_message(467), file.c_str(), true);
        // Width, then height; icons are square, so the slot's size is written twice.
        out.be16(static_cast<uint32_t>(slot_size(s)));
        out.be16(static_cast<uint32_t>(slot_size(s)));
        // Bit 0 marks the second group of slots, from 10 up, and bit 1 a standard icon: slot 12
        // marked as standard gives 3.
        out.u8((s >= 10 ? 1u : 0u) | (req.icon_standard[s] ? 2u : 0u));
        // The file's length is known only after the copy, so its place is remembered, filled with
        // 0 and patched below.
        uint64_t at = out.length();
        out.be32(0);
        uint32_t size = 0;
        if (int rc = applet_copy_file(file, out, false, &size)) return rc;
        out.patch_be32(at, size);
        if (out.error()) return out.error();
        applet_notice_done(quiet);
    }
    // A width of 0 stands where the next icon would start and ends the list.
    out.be16(0);
    // The same bytes as exe_append_version writes: zero, text, two zeros. exe_link_target passes
    // an empty version, so nothing is added here for it.
    if (req.compress && version.compare(0, 5, "$VER:") == 0) {
        out.u8(0);
        out.bytes(version.c_str(), std::strlen(version.c_str()));
        out.u8(0);
        out.u8(0);
    }
    applet_write_trailer(out);
    if (out.error()) return out.error();
    // Set last, so it stays 0 when an error stopped the block half-way.
    if (written) *written = 1;
    return 0;
}

int applet_append_icons(const BuildRequest& req, const std::string& path, const std::string& version, int kind,
                        uint64_t* size, bool progress, int* written) {
    if (written) *written = 0;
    bool any = false;
    // Looks at the slots without regard to `kind`; applet_append_icons_to makes the finer choice
    // and may still write nothing.
    for (int s = 0; s < BUILD_ICON_SLOTS; ++s) any = any || !req.icon_paths[s].empty();
    if (!any) return 0;
    AppletOut out;
    if (!out.open(path, true)) {
        set_error_arg_string(path.c_str());
        return ERR_WRITEFILE;
    }
    int rc = applet_append_icons_to(req, out, version, kind, progress, written);
    // The length is taken before the close and is set even when adding the icons failed.
    if (size) *size = out.length();
    // The file is closed whatever happened before; an error from the icons takes precedence over
    // one from closing.
    int crc = out.close();
    return rc ? rc : crc;
}

namespace {

// A decoded icon image: sys_alloc pixels, freed with the holder.
struct IconPixels {
    uint32_t* pixels = nullptr;
    int width = 0, height = 0;
    // The holder owns the pixels, so hand it on by pointer or reference: a copy would free the
    // same memory again.
    ~IconPixels() { sys_free(pixels); }
};

// Decodes an icon file (data == null) or archive bytes and checks it against the slot's
// size w x w. Pixels of an image without alpha channel become opaque.
int load_icon_pixels(const std::string& name, const std::vector<uint8_t>* data, int w, IconPixels* out) {
    if (!g_build_image_hooks.load_argb) return icons_unavailable();
    int has_alpha = 0;
    // The pixels land in the holder straight away, so the caller's IconPixels frees them even when
    // the size check below refuses the image.
    if (int rc = g_build_image_hooks.load_argb(name.c_str(), data ? data->data() : nullptr, data ? data->size() : 0,
                                               &out->width, &out->height, &out->pixels, &has_alpha))
        return rc;
    if (out->width != w || out->height != w || !out->pixels) {
        // The error shows the size the slot needs, such as "32x32", not the size the file has.
        set_error_arg_string((std::to_string(w) + "x" + std::to_string(w)).c_str());
        return ERR_ICONDIMS;
    }
    // A pixel is 0xAARRGGBB; without an alpha channel the top byte is set to 255, or write_dib
    // would mark pixels with a 0 there as transparent.
    if (!has_alpha)
        for (size_t i = 0; i < size_t(w) * size_t(w); ++i) out->pixels[i] |= 0xFF000000u;
    return 0;
}

// Low byte first, the order of the Windows header fields; put_be32 is its counterpart for the
// other formats.
void linker_put_le32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// Bytes of a Windows icon image's pixel data behind its header: the colour rows and the
// transparency mask rows.
uint64_t dib_bytes(int w) { return uint64_t(w) * w * 4 + uint64_t((w + 31) / 32) * 4 * w; }

// The first reserved Windows icon image for w x w pixels: its header offset, or -1. A
// header whose pixel data would run past the image does not count.
int64_t find_dib_header(const std::vector<uint8_t>& image, int w) {
    if (image.size() < 513) return -1;
    // The header's first fields: its size 40, the width, twice the height (colour and
    // mask rows), one plane, 32 bits a pixel.
    uint8_t head[16] = {40, 0, 0, 0};
    // For w = 32 the width field is 32 and the height field 64, so the pattern is particular to
    // one icon size.
    linker_put_le32(head + 4, uint32_t(w));
    linker_put_le32(head + 8, uint32_t(2 * w));
    head[12] = 1;
    head[14] = 32;
    const size_t end = image.size() - 512;
    // Unlike the markers, a header may occur more than once. The first one with room for its 40
    // bytes and the pixel data wins; a hit too near the end is passed over.
    for (int64_t at = exe_find_next(image, head, sizeof head, 0, end); at >= 0;
         at = exe_find_next(image, head, sizeof head, size_t(at) + 1, end))
        if (uint64_t(at) + 40 + dib_bytes(w) <= image.size()) return at;
    return -1;
}

// Colour rows bottom row first (blue, green, red, alpha), then the mask rows bottom row
// first, one bit per pixel from the most significant bit, set where alpha is 0.
void write_dib(uint8_t* dst, const uint32_t* px, int w) {
    // The destination needs dib_bytes(w) bytes. The source has its top row first, so y counts down
    // to turn the image over.
    for (int y = w - 1; y >= 0; --y)
        for (int x = 0; x < w; ++x) {
            uint32_t v = px[size_t(y) * w + x];
            *dst++ = uint8_t(v);
            *dst++ = uint8_t(v >> 8);
            *dst++ = uint8_t(v >> 16);
            *dst++ = uint8_t(v >> 24);
        }
    // The length of a mask row in bytes: 4 for w = 16 or 32, 8 for w = 48, 32 for w = 256.
    const size_t row = size_t((w + 31) / 32) * 4;
    for (int y = w - 1; y >= 0; --y, dst += row) {
        // Clears the row before the bits are set, which also zeroes the padding behind the last
        // pixel. Pixel 10 is in byte 1 as 0x80 >> 2 = 0x20.
        std::memset(dst, 0, row);
        for (int x = 0; x < w; ++x)
            if ((px[size_t(y) * w + x] >> 24) == 0) dst[x >> 3] |= uint8_t(0x80 >> (x & 7));
    }
}

// Offset of the w-pixel slot's header inside the Linux icon area that starts at `area`,
// or -1 for a size the area has no slot for.
int64_t linux_slot_at(int64_t area, int w) {
    // The 20 steps over the text that opens the area. A slot is 8 header bytes and 4 bytes a
    // pixel, so the 32-pixel slot starts at 20 + 1032 + 2312 = 3364 behind `area`.
    int64_t at = area + 20;
    for (int size : kLinuxIconSizes) {
        if (size == w) return at;
        at += 8 + int64_t(size) * size * 4;
    }
    return -1;
}

// One row of the bundle icon file's size table.
struct IcnsSize {
    int size;
    // A coded size is stored as a PNG in one element, with the alpha inside it and no mask
    // element; the others are stored as raw pixels plus a mask.
    bool coded;
    // The archive entry that fills this size when the script gives no icon for it; null leaves the
    // size out.
    const char* default_entry;
    // Four characters and the closing zero; append_element copies just the four.
    char image_type[5];
    char mask_type[5];
};
constexpr IcnsSize kIcnsSizes[8] = {
    {16, false, "mac16", "is32", "s8mk"},     {32, false, "mac32", "il32", "l8mk"},
    {48, false, nullptr, "ih32", "h8mk"},     {64, true, "mac64", "icp6", ""},
    {128, false, "mac128", "it32", "t8mk"},   {256, true, "mac256", "ic08", ""},
    {512, true, "mac512", "ic09", ""},        {1024, true, "mac1024", "ic10", ""},
};

// Null for a size without a row, such as 24; link_icons then passes the slot over for bundles.
const IcnsSize* icns_row(int w) {
    for (const IcnsSize& r : kIcnsSizes)
        if (r.size == w) return &r;
    return nullptr;
}

void append_be32(std::vector<uint8_t>& v, uint32_t x) {
    uint8_t b[4];
    put_be32(b, x);
    v.insert(v.end(), b, b + 4);
}

void append_element(std::vector<uint8_t>& icns, const char* type, const uint8_t* data, size_t n) {
    icns.insert(icns.end(), type, type + 4);
    // The length field counts the element's own 8-byte header: 1024 bytes of data are entered as
    // 1032.
    append_be32(icns, static_cast<uint32_t>(n + 8));
    icns.insert(icns.end(), data, data + n);
}

// A coded size: the pixels as a PNG file, made in a temporary file and read back.
int encode_png(const IconPixels& img, std::vector<uint8_t>* out) {
    if (!g_build_image_hooks.write_png) return icons_unavailable();
    char tmp[4096];
    if (!os_temp_file_name(tmp, sizeof tmp)) {
        set_error_arg_string("temporary file");
        return ERR_WRITEFILE;
    }
    int rc = g_build_image_hooks.write_png(tmp, img.pixels, img.width, img.height);
    if (!rc) rc = read_file(tmp, out);
    // The temporary file is removed after a failed write or read too; rc keeps the first error.
    os_remove_file(tmp);
    return rc;
}

// The image and mask elements (uncoded) or the coded element of one bundle icon.
int append_icns_image(std::vector<uint8_t>& icns, const IcnsSize& row, const IconPixels& img) {
    const size_t n = size_t(img.width) * size_t(img.height);
    std::vector<uint8_t> data;
    if (row.coded) {
        if (int rc = encode_png(img, &data)) return rc;
        append_element(icns, row.image_type, data.data(), data.size());
        return 0;
    }
    data.resize(n * 4);
    // Written high byte first, so a pixel's bytes are alpha, red, green, blue. A 16-pixel icon
    // gives 1024 bytes here and 256 in the mask element below.
    for (size_t i = 0; i < n; ++i) put_be32(data.data() + i * 4, img.pixels[i]);
    append_element(icns, row.image_type, data.data(), data.size());
    data.resize(n);
    // The mask is the alpha value of the pixels, one byte for each, in the same order as the
    // colours.
    for (size_t i = 0; i < n; ++i) data[i] = uint8_t(img.pixels[i] >> 24);
    append_element(icns, row.mask_type, data.data(), data.size());
    return 0;
}

// Puts the script's icons into the places the player reserves for them (Windows, Linux)
// or builds the bundle's icon file from them (macOS; icns_path names it).
int link_icons(const BuildRequest& req, uint32_t mask, std::vector<uint8_t>& image, const std::string& icns_path,
               bool verbose, bool* line_open) {
    const bool quiet = req.quiet || !verbose;
    bool custom = false;
    // One icon from the script is enough to go on; for a bundle the whole icon file is then built
    // anew.
    for (int s = 0; s < BUILD_ICON_SLOTS; ++s) custom = custom || !slot_icon(req, s).empty();
    if (!custom) return 0;  // a bundle keeps its template icon file
    bool area_searched = false;
    int64_t area = EXE_BLOCK_MISSING;
    std::vector<uint8_t> icns;
    for (int s = 0; s < BUILD_ICON_SLOTS; ++s) {
        const std::string file = slot_icon(req, s);
        const int w = slot_size(s);
        // Bundles use the first ten slots, and of those the sizes that have a row in kIcnsSizes.
        const IcnsSize* row = is_mac(mask) && s < 10 ? icns_row(w) : nullptr;
        if (is_mac(mask) && !row) continue;
        std::vector<uint8_t> archived;
        if (file.empty()) {
            // An empty slot matters for a bundle alone, where the archive's own image fills the
            // gap. From here on an empty `file` means that row and row->default_entry are set,
            // which the load below relies on.
            if (!row || !row->default_entry) continue;
            if (int rc = sysarchive_read_entry(req.archive_path, row->default_entry, &archived)) return rc;
        }
        // Images taken from the archive are linked without a notice; the progress lines speak of
        // the script's icons.
        const bool announced = !file.empty();
        if (announced) {
            if (*line_open) {
                applet_notice_done(quiet);
                *line_open = false;
            }
            applet_notice(quiet, get_catalog_message(467), file.c_str(), true);
        }
        int64_t place = -1;
        if (is_linux(mask)) {
            // The area is looked for once, at the first filled slot, and the result is kept for
            // the others.
            if (!area_searched) {
                area_searched = true;
                area = exe_find_icon_area(image);
                if (area == EXE_BLOCK_TWICE) return duplicated_block("icon area");
                // The whole area must lie inside the image before anything is written into it.
                uint64_t need = 20;
                // 20 bytes of text and the five slots come to 278844 bytes. An area cut short by
                // the end of the image is treated as missing, so its icons are skipped.
                for (int size : kLinuxIconSizes) need += 8 + uint64_t(size) * size * 4;
                if (area >= 0 && uint64_t(area) + need > image.size()) area = -1;
            }
            place = area >= 0 ? linux_slot_at(area, w) : -1;
        } else if (is_windows(mask)) {
            // Writing an icon leaves its header as it was, so a later slot of the same size finds
            // the same place and its picture replaces the earlier one.
            place = find_dib_header(image, w);
        } else if (is_mac(mask)) {
            place = 0;
        }
        // A player without room for this size is no error: the icon is reported as skipped and the
        // link goes on.
        if (place < 0) {
            if (announced) build_print_skipped(quiet);
            continue;
        }
        IconPixels img;
        if (int rc = load_icon_pixels(file.empty() ? row->default_entry : file, file.empty() ? &archived : nullptr,
                                      w, &img))
            return rc;
        if (is_linux(mask)) {
            // The 8 bytes passed over are the slot's header, which stays as the player has it. The
            // pixels go in low byte first: blue, green, red, alpha.
            uint8_t* dst = image.data() + place + 8;
            for (size_t i = 0; i < size_t(w) * size_t(w); ++i, dst += 4) {
                const uint32_t v = img.pixels[i];
                dst[0] = uint8_t(v);
                dst[1] = uint8_t(v >> 8);
                dst[2] = uint8_t(v >> 16);
                dst[3] = uint8_t(v >> 24);
            }
        } else if (is_windows(mask)) {
            // Skips the 40-byte header that find_dib_header matched; the player's header already
            // describes this image.
            write_dib(image.data() + place + 40, img.pixels, w);
        } else {
            // The file's head is started with the first image; its length is a 0 until the end of
            // the loop.
            if (icns.empty()) {
                icns.assign({'i', 'c', 'n', 's'});
                append_be32(icns, 0);
            }
            if (int rc = append_icns_image(icns, *row, img)) return rc;
        }
        if (announced) applet_notice_done(quiet);
    }
    if (!icns.empty()) {
        // The length counts the whole file, including this 8-byte head, so it can be set only
        // after the last image.
        put_be32(icns.data() + 4, static_cast<uint32_t>(icns.size()));
        // Takes the place of the template icon file that exe_link_target wrote under the same
        // path.
        if (int rc = write_whole(icns_path, icns.data(), icns.size())) return rc;
    }
    return 0;
}

struct Bundle {
    std::string root;  // N.app; removed again when the link fails
    // True while the folder exists and the link is unfinished; the destructor removes the folder
    // only then, on whichever error return is taken.
    bool made = false;
    ~Bundle() {
        if (made) remove_tree(root);
    }
};

}  // namespace

// Writes player, plugins and applet one behind the other into a single file, after patching into
// the player where the appended data starts. TARGET_MACOSARM64 differs: its player is left without
// that offset, and plugins and applet become files in the bundle's Resources folder. *written_path
// is empty if the user declines to overwrite, which returns 0, and is set once the output is open,
// so after a later error it names the file that was begun.
int exe_link_target(const BuildRequest& req, const BuildCompiled& compiled, uint32_t mask,
                    const std::string& output_name, const std::string& applet_path, bool verbose,
                    uint32_t version_offset, std::string* summary, std::string* written_path) {
    written_path->clear();
    const bool quiet = req.quiet;
    const bool vq = quiet || !verbose;  // per-step progress only for a single target
    const ArchitectureEntry* row = build_platform_row(mask);
    if (!row) return ERR_WRONGUSAGE;
    if (verbose) {
        applet_notice(quiet, get_catalog_message(253), output_name.c_str(), true);
        if (!quiet) console_printf("\n");
    } else {
        std::string line = build_format(get_catalog_message(253), applet_file_part(output_name));
        applet_notice(quiet, (line + " [" + row->name + "]").c_str(), nullptr, true);
    }

    // 2., 3. The output file (a bundle for the macOS targets).
    std::string output = output_name;
    // Declared before `out`, so on an error return it is destroyed after it, and the folder is
    // removed once the output object is gone.
    Bundle bundle;
    std::string bundle_n, resources;
    if (is_windows(mask)) {
        if (!linker_ends_with_ci(output, ".exe")) output += ".exe";
    } else if (is_mac(mask)) {
        // "Demo.app" and "Demo" both give the folder "Demo.app" and the inner name "Demo".
        std::string stem = linker_ends_with_ci(output_name, ".app") ? output_name.substr(0, output_name.size() - 4)
                                                               : output_name;
        bundle.root = stem + ".app";
        bundle_n = applet_file_part(stem);
        OsFileStat st;
        if (os_lstat_path(bundle.root.c_str(), &st)) {
            if (!req.overwrite && !build_confirm_overwrite(bundle.root)) {
                build_print_skipped(quiet);
                return 0;
            }
            if (int rc = remove_tree(bundle.root)) return rc;  // a bundle that stays is reported
        }
        // The player must exist before a bundle is made for it.
        std::vector<uint8_t> probe;
        if (int rc = sysarchive_read_entry(req.archive_path, row->name, &probe)) return rc;
        if (is_placeholder(probe)) {
            set_error_arg_string(row->name);
            return ERR_BADPLATFORM;
        }
        const std::string contents = bundle.root + "/Contents";
        if (int rc = make_dir(bundle.root)) return rc;
        // From here on an error return removes the folder; it must not be set before make_dir has
        // succeeded.
        bundle.made = true;
        if (int rc = make_dir(contents)) return rc;
        if (int rc = make_dir(contents + "/MacOS")) return rc;
        std::string plist = info_plist(mask, bundle_n, req, compiled);
        if (int rc = write_whole(contents + "/Info.plist", plist.data(), plist.size())) return rc;
        resources = contents + "/Resources";
        if (int rc = make_dir(resources)) return rc;
        std::vector<uint8_t> icns;
        const char* templ = (mask == TARGET_MACOS || mask == TARGET_MACOS86) ? "macos_icns" : "macos_icns_new";
        if (int rc = sysarchive_read_entry(req.archive_path, templ, &icns)) return rc;
        // The template is written first; link_icons replaces it if the script has icons of its
        // own.
        if (int rc = write_whole(resources + "/" + bundle_n + ".icns", icns.data(), icns.size())) return rc;
        // From here `output` is the program inside the bundle, which is what gets opened, filled
        // and made executable.
        output = contents + "/MacOS/" + bundle_n;
    }

    // 4. The player's name.
    std::string player = row->name;
    // The console player is a separate archive entry, named like the normal one with "-console"
    // behind it.
    if (is_windows(mask) && req.console_mode) player += "-console";
    bool line_open = false;
    if (verbose) {
        applet_notice(quiet, (std::string(get_catalog_message(102)) + " [" + player + "]").c_str(), nullptr, true);
        // Remembers that a progress line is still unfinished; whoever prints next has to end it
        // and clear the flag.
        line_open = !quiet;
    }

    // 5. The applet's size.
    OsFileStat ast;
    if (!os_stat_path(applet_path.c_str(), &ast)) {
        set_error_arg_string(applet_path.c_str());
        return ERR_READFILE;
    }
    const uint64_t applet_size = static_cast<uint64_t>(ast.size);

    // 6. An existing output.
    if (!is_mac(mask) && !req.overwrite && os_path_exists(output.c_str()) && !build_confirm_overwrite(output)) {
        if (line_open) console_printf("\n");
        build_print_skipped(quiet);
        return 0;
    }

    // 7. The output.
    AppletOut out;
    if (!out.open(output)) {
        set_error_arg_string(output.c_str());
        return ERR_WRITEFILE;
    }
    *written_path = output;

    // 8. The player.
    std::vector<uint8_t> image;
    if (int rc = sysarchive_read_entry(req.archive_path, player, &image)) return rc;
    if (is_placeholder(image)) {
        set_error_arg_string(row->name);
        return ERR_BADPLATFORM;
    }
    const uint64_t player_size = image.size();
    // The marker receives this as a 32-bit offset, hence the limit below. A player of 1000000
    // bytes gives 1000000, or 1000008 with the two Amiga words in between.
    const uint64_t appended_at = player_size + (is_amiga_wrapped(mask) ? 8 : 0);
    if (appended_at > 0xFFFFFFFFu) return ERR_MAGICKEY;

    // 9. The markers.
    bool version_placed = false;
    if (mask != TARGET_MACOSARM64) {
        int64_t m = exe_find_marker(image, kAppendedMarker[0], kAppendedMarker[1], kAppendedMarker[2]);
        if (m == EXE_BLOCK_TWICE) return duplicated_block("appended-data marker");
        if (m < 0) return ERR_MAGICKEY;
        // Replaces the first word of the marker; the two words behind it stay. The offset must
        // equal `p`, the length of the output once the player and the Amiga words are written.
        put_be32(image.data() + m, static_cast<uint32_t>(appended_at));
        const std::string& version = compiled.info.version;
        if (version.compare(0, 5, "$VER:") == 0) {
            int64_t v = exe_find_marker(image, kVersionMarker[0], kVersionMarker[1], kVersionMarker[2]);
            if (v == EXE_BLOCK_TWICE) return duplicated_block("version slot");
            // A player without a version slot still links; version_placed then stays false and the
            // applet's own version text is left untouched.
            if (v >= 0) version_placed = exe_patch_version(image, v, version);
        }
    }

    // 10. Icons.
    if (is_windows(mask) || is_linux(mask) || is_mac(mask))
        if (int rc = link_icons(req, mask, image, resources + "/" + bundle_n + ".icns", verbose, &line_open))
            return rc;

    // 11. The player, and the Amiga hunk header.
    out.bytes(image.data(), image.size());
    image.clear();
    image.shrink_to_fit();
    if (is_amiga_wrapped(mask)) {
        out.be32(0x3F1);
        // Holds the place of the length, which is patched at p - 4 when the end of the data is
        // known.
        out.be32(0);
    }
    if (out.error()) return out.error();
    const uint64_t p = out.length();

    // 12. Linked plugins.
    std::vector<std::string> plugins = req.link_plugins;
    for (const std::string& name : compiled.info.link_plugins) {
        bool listed = false;
        // Names from the request come first; one the script lists as well is not added again, even
        // if it is written in other case.
        for (const std::string& have : plugins) listed = listed || ascii_casecmp(have.c_str(), name.c_str()) == 0;
        if (!listed) plugins.push_back(name);
    }
    bool block_open = false;
    for (const std::string& name : plugins) {
        if (name.empty()) continue;
        std::string path;
        const char* arch_used = nullptr;
        if (int rc = find_linked_plugin(req, row, name, &path, &arch_used)) return rc;
        // The block's head is written with the first plugin, after that plugin was found, so a
        // link without plugins has no block.
        if (!block_open) {
            if (line_open) {
                applet_notice_done(vq);
                line_open = false;
            }
            if (mask != TARGET_MACOSARM64) {
                out.bytes("GXP!", 4);
                out.be32(req.compress ? 1 : 0);
            }
            block_open = true;
        }
        std::string file = applet_file_part(path);
        applet_notice(vq, build_format(build_format(get_catalog_message(788), file).c_str(), arch_used).c_str(),
                      nullptr, true);
        std::vector<uint8_t> data;
        if (int rc = read_file(path, &data)) return rc;
        if (mask == TARGET_MACOSARM64) {
            if (int rc = write_whole(resources + "/" + file, data.data(), data.size())) return rc;
        } else {
            // find_linked_plugin returns a path ending in ".gxp", so four characters can be cut
            // off. An entry is then the name, the 32-bit length and the data, and the length is
            // that of the packed data when compressing.
            std::string stem = file.substr(0, file.size() - 4);
            out.cstr(stem);
            if (req.compress) {
                std::vector<uint8_t> packed;
                if (int rc = pack_plugin(data, &packed)) return rc;
                data.swap(packed);
            }
            out.be32(static_cast<uint32_t>(data.size()));
            out.bytes(data.data(), data.size());
            if (out.error()) return out.error();
        }
        applet_notice_done(vq);
    }
    // A zero byte where the next name would start ends the list.
    if (block_open && mask != TARGET_MACOSARM64) out.u8(0);

    // 13. The applet.
    const uint64_t a = out.length();
    if (line_open) {
        applet_notice_done(vq);
        line_open = false;
    }
    applet_notice(vq, get_catalog_message(250), nullptr, true);
    if (mask == TARGET_MACOSARM64) {
        std::vector<uint8_t> data;
        if (int rc = read_file(applet_path, &data)) return rc;
        if (int rc = write_whole(resources + "/Applet.gxa", data.data(), data.size())) return rc;
    } else {
        uint32_t copied = 0;
        if (int rc = applet_copy_file(applet_path, out, false, &copied)) return rc;
        // The applet was measured before the link began; a different count means it changed or was
        // not copied whole.
        if (copied != applet_size) return ERR_READ;
        if (mask == TARGET_AMIGAOS4) {
            int written = 0;
            // Kind 8 takes the standard icons, and the empty version keeps the version text from
            // being added again.
            if (int rc = applet_append_icons_to(req, out, "", 8, false, &written)) return rc;
        }
        // Done when the player's slot holds the version and the offset, where 0 means none, lies
        // inside the applet. The last seek goes back to the end because what follows is appended
        // there.
        if (version_placed && version_offset != 0 && version_offset < applet_size) {
            // The applet's own copy of the version no longer starts with "$".
            uint64_t at = a + version_offset;
            if (std::fseek(out.handle(), static_cast<long>(at), SEEK_SET) != 0 || std::fputc(0xFF, out.handle()) == EOF ||
                std::fseek(out.handle(), 0, SEEK_END) != 0)
                return ERR_WRITE;
        }
        if (is_amiga_wrapped(mask)) {
            uint64_t total = out.length() - p;
            // Fills the data up to whole 32-bit words: 1002 bytes need 2 more and are entered as
            // 251 words, while 1004 need none. The closing word behind the padding is not counted.
            uint64_t padding = (4 - total % 4) % 4;
            out.patch_be32(p - 4, static_cast<uint32_t>((total + padding) / 4));
            out.zeros(static_cast<size_t>(padding));
            out.be32(0x3F2);
        }
    }
    if (out.error()) return out.error();
    applet_notice_done(quiet);  // closes "Linking applet..." or, for one of several targets, the target's line

    // 14. The summary.
    const uint64_t program_size = out.length();
    // A write error that shows up on closing is returned here, before the file is made executable.
    if (int rc = out.close()) return rc;
    if (!quiet && verbose) {
        *summary = "\n" + build_format(get_catalog_message(105), std::to_string(program_size)) + "\n";
        *summary += std::string("\n") + get_catalog_message(373) + " " + build_format(row->message, processor_word(mask)) +
                    "\n";
    }
    // 15. Executable.
    if (int rc = exe_make_executable(output)) return rc;
    // Must come after the last step that can fail, or an unfinished bundle would be left on the
    // disk.
    bundle.made = false;  // the bundle is the result now
    if (is_mac(mask)) *written_path = output;
    return 0;
}
