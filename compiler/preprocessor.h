// The preprocessor of the script compiler: commands written `@WORD` (and the older
// `%WORD`) that the parser carries out while it compiles, `Const` declarations and
// conditional compilation. What the commands declare is collected in PreprocessorInfo.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "compiler/lexer.h"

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

// Entry types of the declared resources.
enum : int32_t {
    PP_ENTRY_BGPIC = 0, PP_ENTRY_BRUSH = 1, PP_ENTRY_ANIM = 2, PP_ENTRY_MUSIC = 3,
    PP_ENTRY_SAMPLE = 4, PP_ENTRY_BUTTON = 5, PP_ENTRY_KEYDOWN = 6, PP_ENTRY_SPRITE = 7,
    PP_ENTRY_FILE = 8, PP_ENTRY_FONT = 9, PP_ENTRY_DISPLAY = 10, PP_ENTRY_VIDEO = 11,
    PP_ENTRY_REQUIRE = 12, PP_ENTRY_MENU = 13, PP_ENTRY_WARNING = 14, PP_ENTRY_ICON = 15,
    PP_ENTRY_ICON_IMAGES = 16, PP_ENTRY_APPICON = 17, PP_ENTRY_DIRECTORY = 18,
    PP_ENTRY_PALETTE = 19, PP_ENTRY_CATALOG = 20, PP_ENTRY_PALETTE_TABLE = 21,
};

// Image load flags of the image entries.
enum : uint32_t {
    PP_LOAD_ALPHA = 1, PP_LOAD_TRANSPARENCY = 2, PP_LOAD_PALETTE = 4, PP_LOAD_TRANSPEN = 8,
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
    std::vector<std::string> link_plugins;
    std::vector<std::string> linked_files, linked_fonts;
    std::vector<PPRequirement> requirements;
    std::vector<std::string> warnings;  // "(file: line): text"
    std::vector<PreprocessorEntry> entries;  // in the order declared
};

// What the preprocessor works with during one compile.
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
