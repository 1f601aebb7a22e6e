// Command-line options and the option file: the option tables of both editions, the
// parser of the argument vector, the ".ini" reader, the apply step and the small
// parsers these need.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "startup/run_state.h"

enum { OPTION_SLOT_COUNT = 126 };

// Slot numbers that start-up reads by name.
enum OptionSlot {
    SLOT_SCRIPT = 0, SLOT_WINDOW = 1, SLOT_BORDERLESS = 2, SLOT_SIZEABLE = 3, SLOT_BACKFILL = 4,
    SLOT_HIDETITLEBAR = 5, SLOT_BRUSH = 6, SLOT_STARTCOLOR = 7, SLOT_ENDCOLOR = 8, SLOT_SCRDEPTH = 9,
    SLOT_COMPILE = 10, SLOT_QUIET = 11, SLOT_BRUSHFILE = 13, SLOT_FIXED = 15, SLOT_NOSOUND = 16,
    SLOT_EXETYPE = 17, SLOT_SCALEPICTURE = 18, SLOT_PICXPOS = 19, SLOT_PICYPOS = 20, SLOT_PICTRANS = 21,
    SLOT_FULLSCREEN = 22, SLOT_EXPORTCOMMANDS = 23, SLOT_EXPORTCONSTANTS = 24, SLOT_USEQUARTZ = 25,
    SLOT_NOHIDE = 26, SLOT_SCRWIDTH = 27, SLOT_SCRHEIGHT = 28, SLOT_FAKEFULLSCREEN = 29,
    SLOT_HIDEPOINTER = 30, SLOT_NOMODESWITCH = 31, SLOT_LINKFILES = 32, SLOT_DEBUGDEVICE = 33,
    SLOT_COMPRESS = 34, SLOT_OVERWRITE = 35, SLOT_AUTOSCALE = 36, SLOT_SCALEWIDTH = 37,
    SLOT_SCALEHEIGHT = 38, SLOT_SMOOTHSCALE = 39, SLOT_LAYERSCALE = 40, SLOT_VIDEOOUT = 43,
    SLOT_VIDEOFPS = 44, SLOT_VIDEOSTRATEGY = 45, SLOT_VIDEOQUALITY = 46, SLOT_LOCKSETTINGS = 47,
    SLOT_LINKFONTS = 48, SLOT_PRIVATE3 = 49, SLOT_RESOURCEMONITOR = 50, SLOT_SCRIPTALIAS = 51,
    SLOT_ICON_FIRST = 52, SLOT_ICON_LAST = 61, SLOT_KEEPPROPORTIONS = 62, SLOT_FITSCALE = 63,
    SLOT_VIDEOPOINTER = 64, SLOT_EXPORTPLUGINS = 67, SLOT_SKIPPLUGINS = 68, SLOT_SOFTTIMER = 71,
    SLOT_EXPORTPREPROCS = 74, SLOT_REQUIREPLUGINS = 75, SLOT_DISABLEBLANKER = 76, SLOT_TEMPDIR = 79,
    SLOT_MODEREQUESTER = 80, SLOT_ASKDISPLAYMODE = 81, SLOT_MONITOR = 82, SLOT_ALLDISPLAYS = 83,
    SLOT_REQUIRETAGS = 87, SLOT_DEBUGOUTPUT = 88, SLOT_NUMCHANNELS = 89, SLOT_FORCEFLUSH = 90,
    SLOT_HELP = 91, SLOT_OVERRIDEPLACEMENT = 92, SLOT_NOCHDIR = 93, SLOT_LINKPLUGINS = 94,
    SLOT_NODEBUG = 95, SLOT_MAXIMIZED = 96, SLOT_ENCODING = 97, SLOT_FULLSCREENSCALE = 98,
    SLOT_SETCONSTANTS = 99, SLOT_EXPORTHELPSTRINGS = 100, SLOT_WINWIDTH = 101, SLOT_WINHEIGHT = 102,
    SLOT_NOSCALEENGINE = 103, SLOT_NATIVEUNITS = 104, SLOT_NOLIVERESIZE = 105, SLOT_ALWAYSONTOP = 106,
    SLOT_SYSTEMSCALE = 107, SLOT_SCALEFACTOR = 108, SLOT_FORCESOUND = 111, SLOT_PRINTERROR = 112,
    SLOT_FORMATERROR = 113, SLOT_GLOBALPLUGINS = 115, SLOT_SCALESWITCH = 116, SLOT_NOSCALESWITCH = 117,
    SLOT_NOKEEPPROPORTIONS = 118, SLOT_NOSMOOTHSCALE = 119, SLOT_SOFTWARERENDERER = 120,
    SLOT_VSYNC = 121, SLOT_DPIAWARE = 122, SLOT_CONSOLEMODE = 123, SLOT_AUTOFULLSCREEN = 124,
    SLOT_LAYERFULLSCREEN = 125,
};

// One row of an option table; a table ends with a row whose name is null. help_group is
// the heading printed before the row in the help listing (null for none); rows without
// help text are hidden and end the listing.
struct OptionEntry {
    const char* name;
    int32_t slot;
    int32_t takes_value;
    const char* help_group;
    const char* help_text;
    const char* value_template;
    const char* value_choices;
};

extern const OptionEntry g_player_options[];
extern const OptionEntry g_full_options[];

// Parsed option values: a value option's text, or a flag's state.
struct OptionSlots {
    std::array<std::string, OPTION_SLOT_COUNT> text{};
    std::array<uint8_t, OPTION_SLOT_COUNT> set{};  // 1 when the slot was given (and, for flags, on)
    bool has(int slot) const { return set[slot] != 0; }
    const char* value(int slot) const { return set[slot] ? text[slot].c_str() : nullptr; }
};

// Finds a row by name, case-insensitively; null when the table lacks it.
const OptionEntry* option_find(const OptionEntry* table, const char* name, size_t length);

// Joins args[1..count-1] ("-" items as they are, others in double quotes, one blank
// between, at most 4095 characters) and scans the line into slots and user arguments.
// allow_no_script: an empty slot 0 is no error (full edition). Returns 0, ERR_ARGS,
// ERR_CONFIG or ERR_MEM. Fills script_path, script_arg and script_full_path.
int startup_parse_argv(int count, const char* const* args, const OptionEntry* table, RunState* rs,
                       OptionSlots* slots, bool allow_no_script);
// The scan of an already joined line (the full edition's bundle line uses it too).
int startup_parse_line(const std::string& line, const OptionEntry* table, RunState* rs, OptionSlots* slots);

// The option file beside the script ("x.gxs" -> "x.ini").
std::string startup_ini_path(const std::string& script_path);
// Reads the option file into the slots; a missing file is no error.
int startup_read_ini(RunState* rs, const OptionEntry* table, OptionSlots* slots);
// Parses option-file text (used by startup_read_ini; separate for tests).
int startup_parse_ini_text(const std::string& text, const OptionEntry* table, RunState* rs, OptionSlots* slots);

// Applies the slots to the run state and the applet settings. full: the full edition's
// additions (VIDEOOUT and friends, PRIVATE3).
int startup_apply_options(VMState* vm, const OptionSlots& slots, RunState* rs, AppletSettings* as, bool full);

int startup_peek_quiet(const std::string& path, std::string* appentry);
int startup_scan_options(const char* text, size_t length, std::string* appentry);

// Number text: "-", "$"/"0x" hexadecimal, "%" binary, decimal with fraction and
// exponent. *used counts the characters of the number; *error 0, ERR_VALUEEXPECTED or
// ERR_SYNTAXERROR.
double parse_number_text(const char* text, int* used, int* error);

int startup_parse_backfill(const char* mode, const char* brush, const char* start_color,
                           const char* end_color, const char* brush_file, DisplayOverrides* out);

std::vector<std::string> split_bar_list(const char* text);

// The help listing of an option table.
std::string startup_help_listing(const OptionEntry* table);

// Target table of the build driver: name, mask, platform constants.
struct TargetEntry {
    const char* name;
    uint32_t mask;
    const char* constants;
};
extern const TargetEntry g_targets[];
int parse_exe_types(const char* text, uint32_t* mask);
