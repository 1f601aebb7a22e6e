// The preprocessor of the script compiler: commands written `@WORD` (and the older
// `%WORD`) that the parser carries out while it compiles, `Const` declarations and
// conditional compilation. What the commands declare is collected in PreprocessorInfo.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "compiler/lexer.h"
#include "files/applet_format.h"

struct CompileOptions;

constexpr int PP_COMMAND_COUNT = 36;
// The command names in their fixed order, upper case.
extern const char* const pp_command_names[PP_COMMAND_COUNT];

constexpr int PP_VERSION_MAJOR = 10;
constexpr int PP_VERSION_MINOR = 0;

// Run-flag bits that @OPTIONS sets or clears.
enum : uint32_t {
    PP_OPT_SOFTTIMER = 0x01,
    PP_OPT_NOCOMMODITY = 0x02,
    PP_OPT_REGISTERAPPLICATION = 0x04,
    PP_OPT_NOCHDIR = 0x08,
    PP_OPT_NODEBUG = 0x10,
    PP_OPT_GLOBALPLUGINS = 0x20,
    PP_OPT_DPIAWARE = 0x40,
    PP_OPT_CONSOLEMODE = 0x80,
    PP_OPT_QUIET = 0x100,
};

// A user tag given to a required plugin.
struct PPUserTag {
    std::string key;
    bool is_string = false;
    std::string text;
    double number = 0;
};

struct PPRequirement {
    std::string name;
    uint32_t version = 0;
    uint32_t revision = 0;
    std::vector<PPUserTag> tags;
};

// Size and placement options of brushes, anims and sprites.
struct PPImageOptions {
    int32_t width = 0, height = 0, x = 0, y = 0, frames = 0, frames_per_row = 0;
    int32_t global_alpha = -1;
    int32_t cache[3] = {0, 0, 0};
    int32_t from_disk = 0, hardware = 0, skip_loop_frames = 0, deinterlace = 0;
    int32_t scale_width = 0, scale_height = 0, smooth_scale = 0, display = 0;
};

struct PPGradientStop {
    uint32_t color = 0;
    double position = 0;
};

struct PPGradient {
    int32_t style = 2;
    uint32_t start_color = 0, end_color = 0;
    std::vector<PPGradientStop> stops;  // at most 64
    uint32_t angle = 0;
    double center_x = 0.5, center_y = 0.5, balance = 0.5, border = 0;
};

// Fill options of background pictures.
struct PPBGPicOptions {
    int32_t fill_style = 0;
    uint32_t fill_color = 0, fill_pen = 0;
    PPGradient gradient;
    int32_t texture_brush = 0, texture_x = 0, texture_y = 0;
    int32_t scale_width = 0, scale_height = 0, smooth_scale = 0;
};

// A node of a declared menu tree; a node without title is a separator.
struct PPMenuNode {
    std::string title, id, hotkey;
    bool has_id = false, has_hotkey = false;
    uint32_t flags = 0;
    std::vector<PPMenuNode> submenu;
};

// One image of an @ICON image list.
struct PPIconImage {
    int32_t kind = ICON_KIND_FILE;
    uint32_t flags = 0;
    std::string image, selected_image;   // file names (kind FILE)
    int32_t brush = 0, selected_brush = 0;  // brush ids (kind BRUSH)
    std::string loader, adapter;
    int32_t linked = 1;
    std::string directory;
};

// An @PALETTE table.
struct PPPalette {
    int32_t type = PALETTE_DEFAULT;
    int32_t depth = 8;
    int32_t transparent_pen = -1;
    uint32_t colors[256] = {};
    int32_t color_count = 0;
};

// A backfill table (@BACKFILL, "backfill" of @DISPLAY). Type 0: none given.
struct PPBackfill {
    int32_t type = 0;
    uint32_t color = 0xFFFFFFFFu, end_color = 0xFFFFFFFFu;
    int32_t x = 0, y = 0, brush = 0;
    int32_t scale_picture = 0, smooth_scale = 0, hide_title_bar = 0;
    uint32_t transparency = 0;
};

// The screen part of a display declaration; -1 in the legacy record means not given.
struct PPScreen {
    int32_t mode = -1, width = -1, height = -1, depth = -1, desktop = -1, hide_title_bar = -1;
    PPBackfill backfill;
};

// A drag or size region of a display.
struct PPRegion {
    int32_t shape = 14, x = 0, y = 0, width = 0, height = 0;
};
constexpr size_t PP_MAX_REGIONS = 63;

// The declaration of one display (payload of entry type 10).
struct PPDisplay {
    std::string title = "Glimmerix";
    int32_t x = -100000, y = -100000, width = 640, height = 480;
    uint32_t color = 0;
    int32_t bgpic = 0;
    uint32_t flags = 0, flags2 = 0;
    int32_t scale_width = 0, scale_height = 0;
    double scale_factor = 1.0;
    std::vector<PPRegion> drag_regions, size_regions;
    int32_t fill_style = 1;
    PPGradient gradient;
    int32_t texture_brush = 0, texture_x = 0, texture_y = 0;
    int32_t fill_pen = 0, palette = 0;
    PPScreen screen;  // mode 1 (windowed) unless given
    int32_t hide_title_bar = 0, orientation = 0, monitor = 0, menu = -1, immersive_mode = 0;
    std::string pubscreen, screenname, screentitle, subtitle, xserver;

    PPDisplay() { screen = PPScreen{1, 0, 0, 0, 0, 0, {}}; }
};

// A row of the application icon table: the image file for one icon size.
constexpr int PP_ICON_SLOTS = 20;
struct PPIconSlot {
    const char* name;   // "ic16x16" ...
    int32_t width, height;
    std::string file;
    bool standard = false;
};

// A stretch of compiled lines that one source file contributed: global line L in
// [first_line, last_line] is line L - first_line + line_offset + 1 of file.
struct PPSourceSegment {
    int32_t first_line = 0, last_line = 0, line_offset = 0;
    std::string file;
};

// One declared resource, run before the main chunk starts.
struct PreprocessorEntry {
    int32_t type = 0;
    int32_t id = 0;
    int32_t linked = 0;
    std::string name;        // file, font, directory, plugin or key name, warning text
    int64_t value = 0;       // transparent colour (-1 none), font size, recursion, version
    uint32_t flags = 0;      // image load flags, font flags, revision
    int32_t line = 0;
    std::string loader, adapter;
    std::vector<PPUserTag> user_tags;
    std::string directory;   // current directory at the declaration
    PPImageOptions image;    // types 1, 2, 7
    PPBGPicOptions bgpic;    // type 0
    int32_t rect[4] = {0, 0, 0, 0};  // type 5
    PPDisplay display;                 // type 10
    std::vector<PPMenuNode> menu;      // type 13
    std::vector<PPIconImage> icons;    // type 16
    PPPalette palette;                 // type 21
};

struct PPIncludeLevel;

// The include state of one compile.
struct PPIncludes {
    std::vector<std::string> included;        // full paths read during this compile
    std::vector<std::unique_ptr<std::string>> texts;  // included texts (alive to the end)
    std::vector<PPIncludeLevel*> levels;      // open includes, innermost last
    std::vector<PPIncludeLevel*> closed;      // ended includes, last closed last (a read-ahead
                                              // past an include's end may return into it)
    std::string script;                       // file now being compiled
    std::string directory;                    // its folder (names resolve from here)
    int32_t begin_line = 1;                   // global line its current stretch starts at
    bool finished = false;                    // the main text's last stretch is recorded
    ~PPIncludes();
};

struct PreprocessorInfo {
    // applet strings (each at most 255 characters)
    std::string title, author, copyright, description, identifier, version;
    // run flags: the bits of run_flags_mask were given, with the values in run_flags
    uint32_t run_flags = 0;
    uint32_t run_flags_mask = 0;
    bool has_lock_settings = false;
    int32_t lock_settings = 0;
    int32_t dock_brush = 0, dock_context_menu = 0, no_docky = 0;
    int32_t encoding = -1;  // -1: not switched; 0 ISO-8859-1
    // The main text converted back to ISO-8859-1 by the switch (set only when the switch
    // happened while the main text was being read and it had been converted on loading).
    bool has_latin1_source = false;
    std::string latin1_source;
    std::vector<std::string> link_plugins;
    std::vector<std::string> linked_files, linked_fonts;
    std::vector<PPRequirement> requirements;
    std::vector<std::string> warnings;  // "(file: line): text"
    std::vector<PreprocessorEntry> entries;  // in the order declared
    // legacy display settings of @SCREEN and @BACKFILL (merged into display 1 at start)
    PPScreen screen;
    // @APPICON: the icon table (given files and standard flags)
    PPIconSlot icons[PP_ICON_SLOTS] = {
        {"ic16x16", 16, 16, {}, false},       {"ic24x24", 24, 24, {}, false},
        {"ic32x32", 32, 32, {}, false},       {"ic48x48", 48, 48, {}, false},
        {"ic64x64", 64, 64, {}, false},       {"ic96x96", 96, 96, {}, false},
        {"ic128x128", 128, 128, {}, false},   {"ic256x256", 256, 256, {}, false},
        {"ic512x512", 512, 512, {}, false},   {"ic1024x1024", 1024, 1024, {}, false},
        {"ic16x16s", 16, 16, {}, false},      {"ic24x24s", 24, 24, {}, false},
        {"ic32x32s", 32, 32, {}, false},      {"ic48x48s", 48, 48, {}, false},
        {"ic64x64s", 64, 64, {}, false},      {"ic96x96s", 96, 96, {}, false},
        {"ic128x128s", 128, 128, {}, false},  {"ic256x256s", 256, 256, {}, false},
        {"ic512x512s", 512, 512, {}, false},  {"ic1024x1024s", 1024, 1024, {}, false},
    };
    // `Const` declarations in the order written (lower-cased names)
    std::vector<std::pair<std::string, LexConstant>> constants;
    // labels of the main chunk: lower-cased name -> instruction position
    std::map<std::string, int32_t> labels;
    // which file each stretch of compiled lines came from (filled once a file is included)
    std::vector<PPSourceSegment> source_map;
    std::shared_ptr<PPIncludes> includes;  // set by the first @INCLUDE
};

// Automatic brush ids of backfill brush files count up from here, once per run.
constexpr int32_t PP_BACKFILL_BRUSH_BASE = 999999;

// Maps a global compiled line to its file and the line in that file. False when no
// file was included (the line is the main script's own).
bool pp_map_line(const PreprocessorInfo& info, int32_t line, std::string* file, int32_t* file_line);

// What the preprocessor works with during one compile.
// Reads an included file: full path, text ("\n" + file + "\n"), or *skipped when
// already included in this compile. 0 or an error code (the error argument set).
using PPIncludeReader = std::function<int(const std::string& name, std::string* full_path,
                                          std::string* text, bool* skipped)>;

struct PPContext {
    LexerState& ls;
    std::function<void(bool pp_mode)> next_token;  // the parser's next-token step
    const CompileOptions* options = nullptr;
    PreprocessorInfo* info = nullptr;
    int32_t command_line = 0;
    LexSnapshot before_last{};  // read position before the last token read
};

// Token left current when the token after a condition could not be read; the text is
// read again once it is known whether it is compiled.
constexpr int PP_TOKEN_DEFERRED = -2;

void pp_next(PPContext& ctx, bool pp_mode);
// A read after a complete operand: in pp_mode a token that cannot be read ends the
// expression (PP_TOKEN_DEFERRED) instead of failing at once.
void pp_next_after_operand(PPContext& ctx, bool pp_mode);

// A statement starting with '@' or '%': carries the command out; the token after its
// last argument is current on return.
void pp_dispatch(PPContext& ctx, bool in_function, bool main_block);
// `Const #name = value` (the current token is `Const`).
void pp_declare_const(PPContext& ctx);
// True when the last '@' read stands first in its line.
bool pp_at_line_start(const LexerState& ls);
// At the end of the main chunk: an open @IF section raises 1013 at its line.
void pp_check_conditions_closed(LexerState& ls);
// Integer argument of the percent commands: '-' signs, then a number (else 1024 at line).
int32_t pp_read_int_arg(PPContext& ctx, int32_t line);
// Adds a plugin name to the link list unless it (or it plus ".gxp") is listed already.
void pp_add_link_plugin(std::vector<std::string>& list, const std::string& name);

// @INCLUDE (include_files.cpp); reader null reads the file from disk.
void pp_include_command(PPContext& ctx, PPIncludeReader reader);
// The file now being compiled (an included one while its text is read) and the folder
// names in it resolve from (empty: the current directory).
std::string pp_current_file(const PPContext& ctx);
std::string pp_current_directory(const PPContext& ctx);
