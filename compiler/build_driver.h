// The build driver of the full edition: turns a compiled script into the requested
// outputs (an applet, applet copies for the mobile targets, one program per desktop
// target), compiling again per target when the script tests platform constants.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "compiler/preprocessor.h"
#include "vm/vm_chunk.h"

// One row of the target table.
struct TargetPlatform {
    const char* name;       // the EXETYPE keyword
    const char* suffix;     // appended to output names when several targets are built
    const char* constants;  // platform constants defined while compiling for the target ("|"-joined)
    uint32_t mask;
};

// One row of the architecture table.
struct ArchitectureEntry {
    int32_t message_id;     // catalog id of the message shown after linking
    const char* name;       // also the player's entry name in the player archive
    uint32_t mask;
    uint32_t fallback1, fallback2;
    const char* message;    // the message text ("%s": the processor word)
};

enum : uint32_t {
    TARGET_CLASSIC = 0x1, TARGET_CLASSIC881 = 0x2, TARGET_MORPHOS = 0x4, TARGET_AMIGAOS4 = 0x8,
    TARGET_WARPOS = 0x10, TARGET_AROS = 0x20, TARGET_APPLET = 0x40, TARGET_WIN32 = 0x80,
    TARGET_LINUX = 0x100, TARGET_MACOS = 0x200, TARGET_MACOS86 = 0x400, TARGET_ANDROID = 0x800,
    TARGET_IOS = 0x1000, TARGET_LINUXPPC = 0x2000, TARGET_LINUXARM = 0x4000, TARGET_WIN64 = 0x8000,
    TARGET_LINUX64 = 0x10000, TARGET_MACOS64 = 0x20000, TARGET_MACOSARM64 = 0x40000,
};

extern const TargetPlatform g_target_platforms[];       // 19 rows, then a null name
extern const ArchitectureEntry g_architectures[];       // 18 rows, then a row of zeros

const ArchitectureEntry* build_platform_row(uint32_t mask);
const TargetPlatform* build_target_row(uint32_t mask);

// One compile of the script for a platform mask.
struct BuildCompiled {
    ChunkFunction main;
    PreprocessorInfo info;
    bool platform_constant_used = false;
    bool utf8 = true;
    uint32_t option_bits = 0;     // the run-flags word after the compile (tags 36 and 32)
};

// Compiles the script text afresh with the constants of the target whose mask equals
// `mask` exactly (none for a mask of several targets). quiet: print nothing.
using BuildCompileFn = std::function<int(uint32_t mask, bool quiet, BuildCompiled* out)>;

enum { BUILD_ICON_SLOTS = 20 };

struct BuildRequest {
    std::string output_path;        // COMPILE's output, absolute
    std::string extra_output_path;  // receives "ok" after success (empty: none)
    uint32_t exe_types = TARGET_LINUX64;
    bool quiet = false;
    bool compress = false;
    bool overwrite = false;
    bool lock_settings = false;
    bool console_mode = false;      // Windows players: the console variant
    std::string temp_dir;           // TEMPDIR, else the system's
    std::string archive_path;       // the player archive ("PROGDIR:Glimmerix.sys")
    std::string linker_plugins_dir; // "PROGDIR:LinkerPlugins"
    std::vector<std::string> link_plugins;
    std::vector<std::string> link_files, link_fonts;  // the LINKFILES and LINKFONTS databases' names
    std::string icon_paths[BUILD_ICON_SLOTS];  // slots 0-9 normal 16 ... 1024, 10-19 selected
    bool icon_standard[BUILD_ICON_SLOTS] = {};
    std::string bundle_prefix = "org.glimmerix";
    std::string source_unit;        // the compiled script, the unit of the source map
    // An applet given in place of a script: its container is the applet of the build
    // (copied as it is; `compile` then only reports its header strings and options).
    std::string source_applet;
    BuildCompileFn compile;
};

extern const int g_icon_slot_sizes[10];

// Builds every target of req.exe_types. 0, or an error code (ERR_USERABORT when the
// applet may not be overwritten).
int build_targets(const BuildRequest& req);

// Prints "skipped" and a line end unless quiet.
void build_print_skipped(bool quiet);
void build_print_applet_summary(bool quiet, uint64_t size);

// A new, empty temporary file in dir (the system's when empty), made with mkstemp.
// Empty on failure.
std::string build_temp_file(const std::string& dir);

// Replaces the first "%d" or "%s" of a catalog text.
std::string build_format(const char* text, const std::string& value);
