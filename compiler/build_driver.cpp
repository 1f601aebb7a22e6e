// The build driver.
#include "compiler/build_driver.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "compiler/applet_writer.h"
#include "compiler/exe_linker.h"
#include "files/applet_format.h"
#include "platform/os.h"
#include "base/error_codes.h"
#include "runtime/errors.h"
#include "runtime/handler_helpers.h"
#include "runtime/tags.h"
#include "core/util.h"

// Builds the output files for the targets set in a request's type mask. build_targets compiles
// once and writes one applet, or copies a ready-made one, then walks the target table: most
// targets get a program linked around the applet, the mobile ones get an applet of their own. If
// the script used platform constants and there are several targets, each is compiled again before
// its output is made. The applet is either a requested product or a temporary file owned by a
// TempApplet, whose destructor clears it up on early returns. Icons or the version are appended to
// a requested applet only after the loop, and the summary and the "ok" file come last.
const TargetPlatform g_target_platforms[] = {
    {"CLASSIC", "OS3", "GX_AMIGA|GX_AMIGAOS3", TARGET_CLASSIC},
    {"CLASSIC881", "68881", "GX_AMIGA|GX_AMIGAOS3", TARGET_CLASSIC881},
    {"MORPHOS", "MorphOS", "GX_AMIGA|GX_MORPHOS", TARGET_MORPHOS},
    {"WARPOS", "WarpOS", "GX_AMIGA|GX_WARPOS", TARGET_WARPOS},
    {"AMIGAOS4", "OS4", "GX_AMIGA|GX_AMIGAOS4", TARGET_AMIGAOS4},
    {"AROS", "AROS", "GX_AMIGA|GX_AROS|GX_LITTLE_ENDIAN", TARGET_AROS},
    {"WIN32", "Win32.exe", "GX_WINDOWS|GX_LITTLE_ENDIAN", TARGET_WIN32},
    {"WIN64", "Win64.exe", "GX_WINDOWS|GX_LITTLE_ENDIAN|GX_64BIT", TARGET_WIN64},
    {"LINUX", "Linux86", "GX_LINUX|GX_LITTLE_ENDIAN", TARGET_LINUX},
    {"LINUX64", "Linux64", "GX_LINUX|GX_LITTLE_ENDIAN|GX_64BIT", TARGET_LINUX64},
    {"LINUXPPC", "LinuxPPC", "GX_LINUX", TARGET_LINUXPPC},
    {"LINUXARM", "LinuxARM", "GX_LINUX|GX_LITTLE_ENDIAN", TARGET_LINUXARM},
    {"MACOS", "MacPPC.app", "GX_MACOS", TARGET_MACOS},
    {"MACOS86", "Mac86.app", "GX_MACOS|GX_LITTLE_ENDIAN", TARGET_MACOS86},
    {"MACOS64", "Mac64.app", "GX_MACOS|GX_LITTLE_ENDIAN|GX_64BIT", TARGET_MACOS64},
    {"MACOSARM64", "MacARM64.app", "GX_MACOS|GX_LITTLE_ENDIAN|GX_64BIT", TARGET_MACOSARM64},
    {"APPLET", nullptr, nullptr, TARGET_APPLET},
    {"ANDROID", "Android.gxa", "GX_ANDROID|GX_LITTLE_ENDIAN", TARGET_ANDROID},
    {"IOS", "iOS.gxa", "GX_IOS|GX_LITTLE_ENDIAN", TARGET_IOS},
    {nullptr, nullptr, nullptr, 0},
};

namespace {
// Holds one %s placeholder, as do the macOS and Linux texts below; the texts written directly in
// the table have none.
const char kMsgWindows[] =
    "Glimmerix has created a program for Windows [%s]. This program will only run on Windows systems!";
const char kMsgMac[] =
    "Glimmerix has created a program for macOS [%s]. Note that if you have compiled this executable on a "
    "non-macOS system, it will be necessary to set execution permission on the executable file inside the app "
    "bundle after you've copied it to your macOS installation or it won't run!";
const char kMsgLinux[] =
    "Glimmerix has created a program for Linux [%s]. Note that if you have compiled this executable on a "
    "non-Linux system, it will be necessary to set execution permission on the file after you've copied it to "
    "your Linux installation or it won't run!";
}  // namespace

// Variants of one system share a number and a text: both Windows rows carry 796 and kMsgWindows.
// The two masks after a row's own list related targets, 0 where there is none; the WarpOS row
// lists both 68k targets. There is no row for TARGET_APPLET, so build_platform_row must be
// expected to return null. The row with the null name ends the search and has to stay last.
const ArchitectureEntry g_architectures[] = {
    {117, "m68k-amigaos", TARGET_CLASSIC, 0, 0,
     "Glimmerix has created an Amiga 68k program. This program will run on any 68k Amiga with a 68020 CPU or "
     "better and it will also run on Amiga emulations."},
    {627, "m881-amigaos", TARGET_CLASSIC881, TARGET_CLASSIC, 0,
     "Glimmerix has created an 68k program for Amigas with a math co-processor. This program will run on any "
     "Amiga with a 68020 CPU and a 68881 FPU."},
    {119, "ppc-morphos", TARGET_MORPHOS, 0, 0,
     "Glimmerix has created a MorphOS program. This program will only run on systems with MorphOS!"},
    {122, "ppc-amigaos", TARGET_AMIGAOS4, 0, 0,
     "Glimmerix has created an AmigaOS4 program. This program will only run on systems with AmigaOS4!"},
    {118, "ppc-warpup", TARGET_WARPOS, TARGET_CLASSIC, TARGET_CLASSIC881,
     "Glimmerix has created a WarpOS PPC program. This program will only run on PPC Amigas with WarpOS v5.1 or "
     "better!"},
    {248, "x86-aros", TARGET_AROS, 0, 0,
     "Glimmerix has created an AROS-i386 program. This program will only run on i386 systems with AROS!"},
    {796, "x86-windows", TARGET_WIN32, 0, 0, kMsgWindows},
    {796, "x64-windows", TARGET_WIN64, 0, 0, kMsgWindows},
    {810, "ppc-macos", TARGET_MACOS, 0, 0, kMsgMac},
    {810, "x86-macos", TARGET_MACOS86, 0, 0, kMsgMac},
    {810, "x64-macos", TARGET_MACOS64, 0, 0, kMsgMac},
    {810, "arm64-macos", TARGET_MACOSARM64, 0, 0, kMsgMac},
    {797, "x86-linux", TARGET_LINUX, 0, 0, kMsgLinux},
    {797, "x64-linux", TARGET_LINUX64, 0, 0, kMsgLinux},
    {797, "ppc-linux", TARGET_LINUXPPC, 0, 0, kMsgLinux},
    {797, "arm-linux", TARGET_LINUXARM, 0, 0, kMsgLinux},
    {646, "arm-ios", TARGET_IOS, 0, 0,
     "Glimmerix has created a program for iOS. This program will only run on devices running iOS 4.0 or better!"},
    {647, "arm-android", TARGET_ANDROID, 0, 0,
     "Glimmerix has created a program for Android. This program will only run on devices running Android 2.3 or "
     "better!"},
    {0, nullptr, 0, 0, 0, nullptr},
};

const int g_icon_slot_sizes[10] = {16, 24, 32, 48, 64, 96, 128, 256, 512, 1024};

// Compares the whole mask, so the caller passes a single target's bit. A combination such as
// TARGET_WIN32 | TARGET_WIN64 matches no row and gives null.
const ArchitectureEntry* build_platform_row(uint32_t mask) {
    for (const ArchitectureEntry* a = g_architectures; a->name; ++a)
        if (a->mask == mask) return a;
    return nullptr;
}

// The same exact match over the target table. The row found for TARGET_APPLET has a null suffix
// and null constants, which a caller must check before using them.
const TargetPlatform* build_target_row(uint32_t mask) {
    for (const TargetPlatform* t = g_target_platforms; t->name; ++t)
        if (t->mask == mask) return t;
    return nullptr;
}

// Fills the first %d or %s with value and returns at once, so a '%' inside value is never
// interpreted and anything after the placeholder stays as it is. Before that point "%%" shrinks to
// "%". With value "x", "100%% of %s" first becomes "100% of %s" and then "100% of x". A null text
// counts as empty, and a text without a placeholder comes back without value.
std::string build_format(const char* text, const std::string& value) {
    std::string s = text ? text : "";
    // Written as i + 1 < size because size() - 1 would wrap around on an empty string; a lone '%'
    // at the very end is left alone.
    for (size_t i = 0; i + 1 < s.size(); ++i) {
        if (s[i] != '%') continue;
        if (s[i + 1] == '%') {
            // Only one of the two signs is erased. The loop then steps past the one that stays, so
            // it cannot pair up with the next character.
            s.erase(i, 1);
            continue;
        }
        if (s[i + 1] == 'd' || s[i + 1] == 's') return s.substr(0, i) + value + s.substr(i + 2);
    }
    return s;
}

void build_print_skipped(bool quiet) {
    if (!quiet) console_printf("%s\n", get_catalog_message(195));
}

namespace {

void build_wait_return() {
    // The console of this platform stays open when the program ends: nothing to wait for.
}

}  // namespace

void build_print_applet_summary(bool quiet, uint64_t size) {
    if (quiet) return;
    // The finished text goes through "%s" rather than being the format itself, so a '%' left in a
    // catalog message is printed and not read as a conversion.
    console_printf("\n%s\n", build_format(get_catalog_message(252), std::to_string(size)).c_str());
    console_printf("\n%s %s\n", get_catalog_message(373), get_catalog_message(249));
    build_wait_return();
}

// An empty string means that no temporary file could be had; callers must test for it before using
// the path.
std::string build_temp_file(const std::string& dir) {
    char name[4096];
    return os_temp_file_in(dir.c_str(), "gx_applet_", name, sizeof name) ? name : "";
}

namespace {

bool ends_with_ci(const std::string& s, const char* suffix) {
    size_t n = std::strlen(suffix);
    // The length test comes first, since the subtraction would wrap for a string shorter than the
    // suffix. "Demo.GXA" matches ".gxa".
    return s.size() >= n && ascii_casecmp(s.c_str() + s.size() - n, suffix) == 0;
}

bool file_exists(const std::string& path) { return os_path_exists(path.c_str()) != 0; }

// Counts bits 0 to 30. A mask with only bit 31 set therefore counts as no target, and
// build_targets rejects it.
int count_targets(uint32_t mask) {
    int n = 0;
    for (int bit = 0; bit <= 30; ++bit) n += (mask >> bit) & 1;
    return n;
}

// Deletes a file the build made; a file that stays behind is reported.
int remove_file(const std::string& path) {
    // An empty path means there is nothing to delete and counts as success. Paths that already
    // return an error call os_remove_file directly instead, so that a failed deletion does not
    // replace the first error.
    if (path.empty()) return 0;
    if (os_remove_file(path.c_str()) >= 0) return 0;
    set_error_arg_string(path.c_str());
    return ERR_DELETEFILE;
}

// The request keeps pointers to c.main and c.info, so c must outlive the applet_write call that
// uses it. quiet is separate from req.quiet because a target that is compiled again is written
// without the writer's own notices.
AppletWriteRequest applet_request(const BuildRequest& req, const BuildCompiled& c, bool quiet) {
    AppletWriteRequest w;
    w.main = &c.main;
    w.info = &c.info;
    w.option_bits = c.option_bits;
    w.utf8 = c.utf8;
    // Either source can switch the lock on; a script that declares it off does not cancel the
    // request's setting.
    w.lock_settings = req.lock_settings || (c.info.has_lock_settings && c.info.lock_settings);
    w.compress = req.compress;
    w.overwrite = req.overwrite;
    w.quiet = quiet;
    w.temp_dir = req.temp_dir;
    // Files and fonts to link by name: @LINKER's lists, then the link databases'.
    for (const std::string& f : c.info.linked_files) applet_add_linked_name(w.linked_files, f, false);
    // applet_add_linked_name skips names already listed, so a file named both by the script and by
    // the request is stored once, at the position the script gave it.
    for (const std::string& f : req.link_files) applet_add_linked_name(w.linked_files, f, false);
    for (const std::string& f : c.info.linked_fonts) applet_add_linked_name(w.linked_files, f, true);
    for (const std::string& f : req.link_fonts) applet_add_linked_name(w.linked_files, f, true);
    for (const auto& [name, position] : c.info.labels) w.labels.emplace_back(name, position);
    for (const auto& [name, value] : c.info.constants)
        w.constants.push_back(AppletUserConstant{name, value.is_string, value.number, value.text});
    for (const PPSourceSegment& seg : c.info.source_map)
        w.source_map.push_back(AppletSourceMapEntry{seg.first_line, seg.last_line, seg.line_offset, seg.file,
                                                    req.source_unit});
    return w;
}

// Copies in pieces of 16384 bytes. On failure it records the name of the file at fault and leaves
// a partly written target behind, which the caller has to delete.
int copy_applet(const std::string& from, const std::string& to) {
    FILE* in = std::fopen(from.c_str(), "rb");
    if (!in) {
        set_error_arg_string(from.c_str());
        return ERR_READFILE;
    }
    FILE* out = std::fopen(to.c_str(), "wb");
    if (!out) {
        std::fclose(in);
        set_error_arg_string(to.c_str());
        return ERR_WRITEFILE;
    }
    std::vector<char> buf(16384);
    int rc = 0;
    for (;;) {
        size_t n = std::fread(buf.data(), 1, buf.size(), in);
        // n is 0 when the file size is an exact multiple of the buffer: 32768 bytes take two full
        // reads and then an empty one, which must not count as a failed write.
        if (n && std::fwrite(buf.data(), 1, n, out) != n) {
            rc = ERR_WRITEFILE;
            break;
        }
        // A short read means either the end of the file or a read error; only ferror tells them
        // apart.
        if (n < buf.size()) {
            if (std::ferror(in)) {
                rc = ERR_READFILE;
                set_error_arg_string(from.c_str());
            }
            break;
        }
    }
    std::fclose(in);
    // Buffered data may reach the disk only here, so a full disk can first show up in fclose. An
    // earlier error keeps priority.
    if (std::fclose(out) != 0 && !rc) rc = ERR_WRITEFILE;
    if (rc == ERR_WRITEFILE) set_error_arg_string(to.c_str());
    return rc;
}

// The offset of the version string's "$" in an uncompressed applet (0 when its version
// does not begin with "$"): the header strings follow the first tags, well within the
// first 2048 bytes.
uint32_t find_version_offset(const std::string& path, const std::string& version) {
    if (version.empty() || version[0] != '$') return 0;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return 0;
    std::vector<char> head(2048);
    size_t n = std::fread(head.data(), 1, head.size(), f);
    std::fclose(f);
    // The size is checked first so that memcmp looks only at bytes really read. A compressed
    // applet begins differently and gives 0.
    if (n < APPLET_MAGIC_SIZE || std::memcmp(head.data(), APPLET_MAGIC, APPLET_MAGIC_SIZE) != 0) return 0;
    std::string needle(1, static_cast<char>(APPLET_TAG_VERSION_STRING));  // the tag, the text and its NUL
    needle += version;
    needle.push_back('\0');
    std::string h(head.data(), n);
    // The needle starts with the tag byte, so the match lies one byte before the "$". A tag found
    // at offset 40 gives 41. Both strings are built with explicit lengths or push_back, so NUL
    // bytes take part in the search.
    size_t at = h.find(needle, APPLET_MAGIC_SIZE);
    return at == std::string::npos ? 0 : static_cast<uint32_t>(at + 1);
}

// An applet given to the build becomes the build's applet unchanged.
int copy_source_applet(const BuildRequest& req, const BuildCompiled& c, const std::string& path, bool temporary,
                       uint32_t* version_offset) {
    *version_offset = 0;
    applet_notice(req.quiet, get_catalog_message(251), path.c_str(), true);
    OsFileStat from, to;
    if (!os_stat_path(req.source_applet.c_str(), &from)) {
        set_error_arg_string(req.source_applet.c_str());
        return ERR_READFILE;
    }
    // Compares device and inode, not names, because two different paths can lead to one file.
    // Opening that file with "wb" in copy_applet would empty the source before it was read.
    const bool same = os_stat_path(path.c_str(), &to) && from.device == to.device && from.inode == to.inode;
    if (!same) {
        if (!temporary && !req.overwrite && file_exists(path) && !build_confirm_overwrite(path))
            return ERR_USERABORT;
        if (int rc = copy_applet(req.source_applet, path)) return rc;
    }
    applet_notice_done(req.quiet);
    *version_offset = find_version_offset(path, c.info.version);
    return 0;
}

// Owns the applet file while temporary is set: the destructor deletes it on any return from
// build_targets. Clearing the flag hands the file over, either because it is a product to keep or
// because it is already gone.
struct TempApplet {
    std::string path;
    bool temporary = false;
    ~TempApplet() {
        if (temporary && !path.empty()) os_remove_file(path.c_str());
    }
};

}  // namespace

// Returns 0 or the first error code. A failing target ends the build, and programs finished for
// earlier targets stay on disk.
int build_targets(const BuildRequest& request) {
    const uint32_t types = request.exe_types;
    const int count = count_targets(types);
    if (count == 0 || !request.compile) return ERR_EXETYPE;
    const bool quiet = request.quiet;

    BuildCompiled first;
    // This first compile sees the mask of all targets together. With a single target that is
    // already the right one, so it is never compiled a second time.
    if (int rc = request.compile(types, quiet, &first)) return rc;
    // Icons named by @APPICON fill the slots that the command line left empty.
    BuildRequest req = request;
    // Bounded by both slot counts, as the two arrays are declared separately. The standard flag
    // moves together with its path, so a slot never mixes the two sources.
    for (int s = 0; s < BUILD_ICON_SLOTS && s < PP_ICON_SLOTS; ++s) {
        if (!req.icon_paths[s].empty() || first.info.icons[s].file.empty()) continue;
        req.icon_paths[s] = first.info.icons[s].file;
        req.icon_standard[s] = first.info.icons[s].standard;
    }

    // 1. Several targets: the output name without its extension is the base of all.
    std::string base = req.output_path;
    if (count > 1) {
        size_t dot = base.find_last_of('.');
        size_t slash = base.find_last_of('/');
        // The dot counts only after the last slash: "out/demo.gxa" becomes "out/demo", while
        // "my.dir/demo" stays whole.
        if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) base.resize(dot);
    }

    // 2. The applet's path.
    TempApplet applet;
    // Equality, not a bit test: true only if Android or iOS is the sole target. The applet is then
    // itself the product and nothing is linked.
    const bool only_mobile = types == TARGET_ANDROID || types == TARGET_IOS;
    if (types & TARGET_APPLET) {
        // With several targets the applet gets the bare base name, so "demo.gxa" does not collide
        // with the Android copy "demo_Android.gxa".
        applet.path = count > 1 ? base + ".gxa" : req.output_path;
    } else if (only_mobile) {
        applet.path = ends_with_ci(req.output_path, ".gxa") ? req.output_path : req.output_path + ".gxa";
    } else {
        applet.path = build_temp_file(req.temp_dir);
        if (applet.path.empty()) {
            set_error_arg_string(req.temp_dir.empty() ? "/tmp" : req.temp_dir.c_str());
            return ERR_WRITEFILE;
        }
        applet.temporary = true;
    }
    // Kept because applet.path may move to other files in the loop, while the mobile copies and
    // the finishing step need this first applet.
    const std::string first_applet = applet.path;

    // 3. The applet.
    uint32_t version_offset = 0;
    int written_rc = req.source_applet.empty()
                         ? applet_write(applet_request(req, first, quiet), applet.path, applet.temporary, &version_offset)
                         : copy_source_applet(req, first, applet.path, applet.temporary, &version_offset);
    if (int rc = written_rc) {
        // After a declined overwrite the file on disk is the user's existing one and must be kept;
        // other errors leave at most a partial file. The flag is cleared next so that the
        // destructor does not try again.
        if (rc != ERR_USERABORT) os_remove_file(applet.path.c_str());
        applet.temporary = false;
        return rc;
    }

    const bool applet_only = types == TARGET_APPLET || only_mobile;
    std::string summary;
    int handled = 0;
    bool permission_note = false;
    if (!applet_only) {
        // 5. The targets, in table order.
        const BuildCompiled* current = &first;
        // Declared outside the loop because current keeps pointing to it when exe_link_target
        // runs. It is replaced by an empty one before each compile, so nothing carries over from
        // the previous target.
        BuildCompiled recompiled;
        for (const TargetPlatform* t = g_target_platforms; t->name; ++t) {
            // The TARGET_APPLET row must be skipped here: its applet already exists, and its null
            // suffix could not be appended below.
            if (!(types & t->mask) || t->mask == TARGET_APPLET) continue;
            const uint32_t m = t->mask;
            const bool mobile = m == TARGET_ANDROID || m == TARGET_IOS;
            if (m & (TARGET_LINUX | TARGET_LINUX64 | TARGET_LINUXPPC | TARGET_LINUXARM | TARGET_MACOS |
                     TARGET_MACOS86 | TARGET_MACOS64 | TARGET_MACOSARM64))
                permission_note = true;
            std::string output = req.output_path;
            bool link = true;
            if (count > 1) {
                // The suffix brings its own extension, which is why base was cut: "demo.exe" for
                // Win32 becomes "demo_Win32.exe".
                output = base + "_" + t->suffix;
                if (first.platform_constant_used) {
                    // Compiled again with this target's constants, quietly.
                    if (mobile) {
                        // A mobile applet is written straight to its output, so the temporary one
                        // is dropped. With the flag cleared, the output is not deleted at the end,
                        // and the next linked target asks for a new temporary file.
                        if (applet.temporary) os_remove_file(applet.path.c_str());
                        applet.path = output;
                        applet.temporary = false;
                        applet_notice(quiet, get_catalog_message(251), output.c_str(), true);
                    } else if (!applet.temporary) {
                        // The current path is a product here, either the requested applet or a
                        // mobile one just made. Writing this target's code there would overwrite
                        // it, so a temporary file takes over.
                        applet.path = build_temp_file(req.temp_dir);
                        if (applet.path.empty()) {
                            set_error_arg_string(req.temp_dir.empty() ? "/tmp" : req.temp_dir.c_str());
                            return ERR_WRITEFILE;
                        }
                        applet.temporary = true;
                    }
                    recompiled = BuildCompiled();
                    if (int rc = req.compile(m, true, &recompiled)) {
                        os_remove_file(applet.path.c_str());
                        return rc;
                    }
                    current = &recompiled;
                    int rc = applet_write(applet_request(req, recompiled, true), applet.path, applet.temporary,
                                          &version_offset);
                    // Declining here skips just this target, whereas declining the first applet
                    // ends the whole build. Only mobile outputs can get here, as a temporary file
                    // raises no question.
                    if (rc == ERR_USERABORT) {
                        build_print_skipped(quiet);
                        ++handled;
                        continue;
                    }
                    if (rc) {
                        os_remove_file(applet.path.c_str());
                        if (!applet.temporary) applet.path.clear();
                        return rc;
                    }
                    if (mobile) {
                        applet_notice_done(quiet);
                        link = false;
                    }
                } else if (mobile) {
                    // A copy of the applet.
                    link = false;
                    applet_notice(quiet, get_catalog_message(251), output.c_str(), true);
                    if (!req.overwrite && file_exists(output) && !build_confirm_overwrite(output)) {
                        build_print_skipped(quiet);
                    } else {
                        // Copies from first_applet, which is still intact: this branch runs only
                        // when no target is compiled again, so applet.path has not moved.
                        if (int rc = copy_applet(first_applet, output)) {
                            os_remove_file(output.c_str());
                            return rc;
                        }
                        applet_notice_done(quiet);
                    }
                }
            }
            if (link) {
                std::string written;
                int rc = exe_link_target(req, *current, m, output, applet.path, count == 1, version_offset,
                                         &summary, &written);
                if (rc) {
                    // written names the output the linker had begun, if any; it is deleted so that
                    // no partial program remains.
                    if (!written.empty()) os_remove_file(written.c_str());
                    return rc;  // the temporary applet goes with `applet`
                }
            }
            // Skipped mobile targets count too, but the plain applet does not, since its row never
            // gets this far.
            ++handled;
        }
        // 6. The temporary applet.
        if (applet.temporary) {
            // Deleted here rather than left to the destructor, which ignores failures: a file that
            // cannot be removed is then reported as an error.
            if (int rc = remove_file(applet.path)) return rc;
            applet.temporary = false;
        }
    }

    // 7. Finishing the applet.
    if ((types & TARGET_APPLET) || only_mobile) {
        uint64_t size = 0;
        if (types & TARGET_APPLET) {
            int written = 0;
            // Runs after the loop, so what is appended here goes into the requested applet alone
            // and not into the copies and programs made from it. If no icons were written, the
            // version is appended by its own call; either one can set size.
            int rc = applet_append_icons(req, first_applet, first.info.version, 64, &size, true, &written);
            if (!rc && !written) rc = exe_append_version(req, first_applet, first.info.version, &size);
            if (rc) {
                os_remove_file(first_applet.c_str());
                return rc;
            }
        }
        if (applet_only && !quiet) {
            // A purely mobile build appends nothing and leaves size at 0, so the size is read from
            // the file.
            if (size == 0) {
                OsFileStat st;
                if (!os_stat_path(first_applet.c_str(), &st)) {
                    set_error_arg_string(first_applet.c_str());
                    return ERR_READFILE;
                }
                size = static_cast<uint64_t>(st.size);
            }
            build_print_applet_summary(quiet, size);
        }
    }

    // 8. The closing summary.
    if (!applet_only && !quiet) {
        // For one target the text gathered by exe_link_target is printed. For several, a count
        // replaces it, and the note on execution permission appears once at most, when a Linux or
        // macOS target was among them.
        if (count == 1) {
            console_printf("%s", summary.c_str());
        } else {
            console_printf("\n%s\n", build_format(get_catalog_message(777), std::to_string(handled)).c_str());
            if (permission_note) console_printf("\n%s\n", get_catalog_message(798));
        }
        build_wait_return();
    }

    // 9. The "ok" file.
    if (!req.extra_output_path.empty()) {
        // Reached only when no step returned an error, so the file's presence signals success.
        // Failing to create it does not fail the build.
        if (FILE* f = std::fopen(req.extra_output_path.c_str(), "wb")) {
            std::fwrite("ok", 1, 2, f);
            std::fclose(f);
        }
    }
    return 0;
}
