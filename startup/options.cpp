// Option tables, the command-line scanner, the option-file reader and the apply step.
#include "startup/options.h"
#include "core/number_conv.h"

#include <zlib.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>

#include "base/error_codes.h"
#include "compiler/applet_writer.h"
#include "compiler/preprocessor.h"
#include "files/applet_format.h"
#include "runtime/errors.h"
#include "platform/os.h"

namespace {

// The tables attach a heading to the first row of a group, and startup_help_listing prints it just
// before that row. The rows behind it belong to the group by position alone, so moving a row can
// put it under another heading.
constexpr const char* kGroupWindow = "Arguments controlling the window style:";
constexpr const char* kGroupFullscreen = "Arguments controlling full screen mode:";
constexpr const char* kGroupBackfill = "Arguments controlling the backfill:";
constexpr const char* kGroupCompiler = "Arguments controlling the compiler:";
constexpr const char* kGroupVideo = "Arguments controlling the video recorder:";
constexpr const char* kGroupScale = "Arguments controlling the scaling engine:";
constexpr const char* kGroupAudio = "Arguments controlling audio output:";
constexpr const char* kGroupPlugins = "Arguments controlling plugins:";
constexpr const char* kGroupExport = "Arguments for obtaining information about native functionality:";
constexpr const char* kGroupDebug = "Arguments controlling the debugger:";
constexpr const char* kGroupMisc = "Miscellaneous arguments:";

// These lists are text for the help listing. The parsers below compare against their own words and
// do not read them, so a newly accepted word has to be added in both places.
constexpr const char* kChoicesBackfill = "color|gradient|texture|picture";
constexpr const char* kChoicesColor = "$RRGGBB";
constexpr const char* kChoicesEncoding = "utf8|iso8859_1";
// Holds the names of g_targets in lower case. parse_exe_types reads g_targets and not this text,
// so a new target needs an entry in both.
constexpr const char* kChoicesExetype =
    "classic|classic881|morphos|warpos|amigaos4|aros|win32|win64|macos|macos86|macos64|macosarm64|"
    "linux|linux64|linuxppc|linuxarm|android|ios|applet";
// parse_video_strategy takes "verbose" as well, and words can be joined with '+'.
constexpr const char* kChoicesStrategy = "wait|raw";

}  // namespace

// The row macros fill OptionEntry by position: name, slot, takes_value, help group, help text,
// value template, accepted words. A FLAG row has takes_value 0, so the scanner just marks its
// slot; a VAL row makes it store the next item as the value. The G forms open a help group and the
// C forms add the accepted words.
#define FLAG(n, s, t) {n, s, 0, nullptr, t, nullptr, nullptr}
#define FLAGG(n, s, g, t) {n, s, 0, g, t, nullptr, nullptr}
#define VAL(n, s, tp, t) {n, s, 1, nullptr, t, tp, nullptr}
#define VALC(n, s, tp, t, c) {n, s, 1, nullptr, t, tp, c}
#define VALG(n, s, g, tp, t) {n, s, 1, g, t, tp, nullptr}
#define VALGC(n, s, g, tp, t, c) {n, s, 1, g, t, tp, c}
// These rows take a value and have no help text. startup_help_listing stops at the first row
// without help text, so they must stay behind the visible rows or they would cut the listing
// short.
#define HIDDEN(n, s) {n, s, 1, nullptr, nullptr, nullptr, nullptr}

// Rows shared by both tables, split where the full edition inserts its own.
#define ROWS_WINDOW_TO_HIDETITLEBAR                                                                  \
    FLAGG("WINDOW", 1, kGroupWindow, "open script in a window (default)"),                          \
        FLAG("BORDERLESS", 2, "make window borderless"), FLAG("SIZEABLE", 3, "allow window resizing"), \
        FLAG("FIXED", 15, "forbid window dragging"), FLAG("NOHIDE", 26, "forbid window minimizing"),  \
        FLAG("DISABLEBLANKER", 76, "disable screen blanker while Glimmerix is running"),             \
        FLAG("ALLDISPLAYS", 83, "apply command line options to all displays"),                       \
        FLAG("OVERRIDEPLACEMENT", 92, "override restoration of previous display placements"),        \
        FLAG("MAXIMIZED", 96, "open display in maximized state"),                                   \
        VAL("WINWIDTH", 101, "<width>", "set initial display width"),                               \
        VAL("WINHEIGHT", 102, "<height>", "set initial display height"),                            \
        FLAG("NATIVEUNITS", 104, "use native screen units instead of pixels"),                       \
        FLAG("NOLIVERESIZE", 105, "do not use live resizing for display"),                          \
        FLAG("ALWAYSONTOP", 106, "open display on top of all other windows"),                       \
        FLAGG("FULLSCREEN", 22, kGroupFullscreen, "open script in best available full screen mode"), \
        FLAG("FULLSCREENSCALE", 98, "scale script to current monitor's full resolution"),            \
        FLAG("AUTOFULLSCREEN", 124, "use auto-scaled full screen mode (where available)"),           \
        FLAG("LAYERFULLSCREEN", 125, "use layer-scaled full screen mode (where available)"),         \
        FLAG("FAKEFULLSCREEN", 29, "open script in fake full screen mode"),                          \
        FLAG("MODEREQUESTER", 80, "prompt the user for full screen resolution"),                     \
        FLAG("ASKDISPLAYMODE", 81, "allow the user to select between full screen and window mode"),  \
        VAL("SCRWIDTH", 27, "<width>", "set width for custom full screen mode"),                    \
        VAL("SCRHEIGHT", 28, "<height>", "set height for custom full screen mode"),                 \
        VAL("SCRDEPTH", 9, "<depth>", "set depth for custom full screen mode"),                     \
        VAL("MONITOR", 82, "<num>", "set monitor to use for display"),                              \
        FLAG("HIDEPOINTER", 30, "automatically hide pointer when in full screen mode"),              \
        FLAG("NOMODESWITCH", 31, "forbid hotkey switching between windowed and full screen modes"),  \
        FLAG("SCALESWITCH", 116, "use scaled full screen mode when switching modes"),                \
        FLAG("NOSCALESWITCH", 117, "negated version of the argument above"),                         \
        VALGC("BACKFILL", 4, kGroupBackfill, "<mode>", "enable backfill decoration", kChoicesBackfill), \
        VALC("STARTCOLOR", 7, "<color>", "set start color to use for backfilling", kChoicesColor),    \
        VALC("ENDCOLOR", 8, "<color>", "set end color to use for backfilling", kChoicesColor),        \
        VAL("BRUSHFILE", 13, "<image file>", "set image to be used for backfilling"),               \
        VAL("BRUSH", 6, "<brush id>", "alternative way of specifying backfill image"),              \
        FLAG("SCALEPICTURE", 18, "scale backfill image to fit display size"),                        \
        VAL("PICXPOS", 19, "<pos>", "set x-position of backfill image (defaults to center)"),       \
        VAL("PICYPOS", 20, "<pos>", "set y-position of backfill image (defaults to center)"),       \
        VALC("PICTRANS", 21, "<color>",                                                              \
             "set transparent color for backfill image (defaults to no transparency)", kChoicesColor), \
        FLAG("HIDETITLEBAR", 5, "position backfill above desktop title bar")

// Ends inside the plugin group. The player table relies on this: its GLOBALPLUGINS row has no
// heading of its own and is listed under plugins because it follows directly.
#define ROWS_AUTOSCALE_TO_SKIPPLUGINS                                                                \
    FLAGG("AUTOSCALE", 36, kGroupScale, "enable auto scaling engine"),                               \
        FLAG("LAYERSCALE", 40, "enable layer scaling engine"),                                      \
        FLAG("SYSTEMSCALE", 107, "automatically apply scaling on high dpi display"),                \
        VAL("SCALEFACTOR", 108, "<factor>", "use constant scale factor"),                           \
        VAL("SCALEWIDTH", 37, "<width>", "set scaling engine output width"),                        \
        VAL("SCALEHEIGHT", 38, "<height>", "set scaling engine output height"),                     \
        FLAG("SMOOTHSCALE", 39, "enable antialiased interpolation (slower)"),                       \
        FLAG("NOSMOOTHSCALE", 119, "negated version of the argument above"),                        \
        FLAG("KEEPPROPORTIONS", 62, "do not allow distorted scaling"),                              \
        FLAG("NOKEEPPROPORTIONS", 118, "negated version of the argument above"),                    \
        FLAG("FITSCALE", 63, "choose scaling resolution automatically from current desktop size"),  \
        FLAG("NOSCALEENGINE", 103, "do not use any scale engine for full screen scale"),            \
        FLAGG("NOSOUND", 16, kGroupAudio, "disable sound output"),                                  \
        FLAG("FORCESOUND", 111, "fail if sound hardware isn't available"),                          \
        VAL("NUMCHANNELS", 89, "<count>", "set number of available audio channels"),                \
        VALG("REQUIREPLUGINS", 75, kGroupPlugins, "<list>", "initialize the specified plugins"),    \
        VAL("REQUIRETAGS", 87, "<list>", "specify tags to pass to plugin require functions"),       \
        VAL("SKIPPLUGINS", 68, "<list>", "skip loading specified plugins")

// The last row has no trailing comma, as the tables write one after the macro name. The full table
// puts RESOURCEMONITOR right behind these rows to list it under the debugger heading.
#define ROWS_DEBUGDEVICE_TO_FORMATERROR                                                              \
    VALG("DEBUGDEVICE", 33, kGroupDebug, "<name>", "set device for debug output"),                  \
        FLAG("DEBUGOUTPUT", 88, "enable debug output"),                                             \
        FLAG("FORCEFLUSH", 90, "force buffer flushing after every write to stdout"),                \
        FLAG("NODEBUG", 95, "do not call any debug functions"),                                     \
        FLAG("PRINTERROR", 112, "print fatal errors to stdout"),                                    \
        FLAG("FORMATERROR", 113, "use special debug format when printing errors")

// Opens the last help group, so whatever visible rows a table adds behind it are listed as
// miscellaneous arguments.
#define ROWS_HELP_TO_VSYNC                                                                           \
    FLAGG("HELP", 91, kGroupMisc, "show this help information"),                                    \
        FLAG("QUIET", 11, "suppress Glimmerix's startup output"),                                   \
        VALC("ENCODING", 97, "<name>", "specify script's encoding (default: utf8)", kChoicesEncoding), \
        VAL("TEMPDIR", 79, "<path>", "store temporary files in this directory"),                    \
        FLAG("NOCHDIR", 93, "do not change directory to script's directory"),                       \
        VAL("SETCONSTANTS", 99, "<list>", "list of constants to define"),                           \
        FLAG("SOFTWARERENDERER", 120, "use software renderer (for maximum compatibility)"),         \
        FLAG("VSYNC", 121, "synchronize drawing with vertical refresh")

// Has no compiler, video or export rows. With this table "-compile out" is therefore not an error:
// startup_parse_line finds no entry and keeps a user argument "compile" with the value "out". The
// row with the null name ends the loops in option_find and startup_help_listing and must stay
// last.
const OptionEntry g_player_options[] = {
    ROWS_WINDOW_TO_HIDETITLEBAR,
    ROWS_AUTOSCALE_TO_SKIPPLUGINS,
    FLAG("GLOBALPLUGINS", 115, "load globally installed plugins"),
    ROWS_DEBUGDEVICE_TO_FORMATERROR,
    ROWS_HELP_TO_VSYNC,
    FLAG("SOFTTIMER", 71, "use low resolution software timer"),
    {nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr},
};

// Slot numbers index the OptionSlots arrays and need not be unique. PRIVATE1 shares slot 23 with
// EXPORTCOMMANDS and PRIVATE2 shares slot 24 with EXPORTCONSTANTS, so either name of a pair stores
// into the same place and the one parsed last wins.
const OptionEntry g_full_options[] = {
    ROWS_WINDOW_TO_HIDETITLEBAR,
    VALG("COMPILE", 10, kGroupCompiler, "<output file>", "compile script into an executable or applet"),
    VALC("EXETYPE", 17, "<type>", "configure compiler output type (defaults to current platform)",
         kChoicesExetype),
    FLAG("COMPRESS", 34, "enable compression for compiled script"),
    FLAG("OVERWRITE", 35, "overwrite existing file without asking"),
    FLAG("LOCKSETTINGS", 47, "lock display settings in output file"),
    FLAG("CONSOLEMODE", 123, "compile a console program"),
    FLAG("DPIAWARE", 122, "compile a DPI-aware executable"),
    VAL("LINKFILES", 32, "<database file>", "database containing additional files to link into output file"),
    VAL("LINKFONTS", 48, "<database file>", "database containing additional fonts to link into output file"),
    VAL("LINKPLUGINS", 94, "<list>", "list of plugins to link into output file"),
    VAL("ICON16X16", 52, "<image file>", "16x16 pixel icon to link into output file"),
    VAL("ICON24X24", 53, "<image file>", "24x24 pixel icon to link into output file"),
    VAL("ICON32X32", 54, "<image file>", "32x32 pixel icon to link into output file"),
    VAL("ICON48X48", 55, "<image file>", "48x48 pixel icon to link into output file"),
    VAL("ICON64X64", 56, "<image file>", "64x64 pixel icon to link into output file"),
    VAL("ICON96X96", 57, "<image file>", "96x96 pixel icon to link into output file"),
    VAL("ICON128X128", 58, "<image file>", "128x128 pixel icon to link into output file"),
    VAL("ICON256X256", 59, "<image file>", "256x256 pixel icon to link into output file"),
    VAL("ICON512X512", 60, "<image file>", "512x512 pixel icon to link into output file"),
    VAL("ICON1024X1024", 61, "<image file>", "1024x1024 pixel icon to link into output file"),
    VALG("VIDEOOUT", 43, kGroupVideo, "<output file>", "record script in a video file"),
    VAL("VIDEOFPS", 44, "<fps>", "set output fps for video file (defaults to 50)"),
    VALC("VIDEOSTRATEGY", 45, "<strategy>", "set strategy for video renderer", kChoicesStrategy),
    VALC("VIDEOQUALITY", 46, "<quality>", "set quality for output video file (0=worst, 100=best)", "[0..100]"),
    FLAG("VIDEOPOINTER", 64, "render mouse pointer to video file"),
    ROWS_AUTOSCALE_TO_SKIPPLUGINS,
    VALG("EXPORTCOMMANDS", 23, kGroupExport, "<file>", "export list of native commands to specified file"),
    VAL("EXPORTCONSTANTS", 24, "<file>", "export list of native constants to specified file"),
    VAL("EXPORTPREPROCS", 74, "<file>", "export list of native preprocessor commands to specified file"),
    VAL("EXPORTPLUGINS", 67, "<file>", "export list of loaded plugins to specified file"),
    FLAG("EXPORTHELPSTRINGS", 100, "include help strings and nodes in exported plugin list"),
    ROWS_DEBUGDEVICE_TO_FORMATERROR,
    FLAG("RESOURCEMONITOR", 50, "open a resource monitor"),
    ROWS_HELP_TO_VSYNC,
    FLAG("USEQUARTZ", 25, "use Quartz technology instead of QuickDraw"),
    FLAG("SOFTTIMER", 71, "use low resolution software timer"),
    HIDDEN("PRIVATE1", 23),
    HIDDEN("PRIVATE2", 24),
    HIDDEN("PRIVATE3", 49),
    HIDDEN("SCRIPTALIAS", 51),
    {nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr},
};

// Each mask is a single bit used by no other row, because parse_exe_types combines the masks of
// several targets with OR. A new target needs a free bit. The row with the null name ends the
// search.
const TargetEntry g_targets[] = {
    {"CLASSIC", 0x1, "GX_AMIGA|GX_AMIGAOS3"},
    {"CLASSIC881", 0x2, "GX_AMIGA|GX_AMIGAOS3"},
    {"MORPHOS", 0x4, "GX_AMIGA|GX_MORPHOS"},
    {"WARPOS", 0x10, "GX_AMIGA|GX_WARPOS"},
    {"AMIGAOS4", 0x8, "GX_AMIGA|GX_AMIGAOS4"},
    {"AROS", 0x20, "GX_AMIGA|GX_AROS|GX_LITTLE_ENDIAN"},
    {"WIN32", 0x80, "GX_WINDOWS|GX_LITTLE_ENDIAN"},
    {"WIN64", 0x8000, "GX_WINDOWS|GX_LITTLE_ENDIAN|GX_64BIT"},
    {"LINUX", 0x100, "GX_LINUX|GX_LITTLE_ENDIAN"},
    {"LINUX64", 0x10000, "GX_LINUX|GX_LITTLE_ENDIAN|GX_64BIT"},
    {"LINUXPPC", 0x2000, "GX_LINUX"},
    {"LINUXARM", 0x4000, "GX_LINUX|GX_LITTLE_ENDIAN"},
    {"MACOS", 0x200, "GX_MACOS"},
    {"MACOS86", 0x400, "GX_MACOS|GX_LITTLE_ENDIAN"},
    {"MACOS64", 0x20000, "GX_MACOS|GX_LITTLE_ENDIAN|GX_64BIT"},
    {"MACOSARM64", 0x40000, "GX_MACOS|GX_LITTLE_ENDIAN|GX_64BIT"},
    {"APPLET", 0x40, ""},
    {"ANDROID", 0x800, "GX_ANDROID|GX_LITTLE_ENDIAN"},
    {"IOS", 0x1000, "GX_IOS|GX_LITTLE_ENDIAN"},
    {nullptr, 0, nullptr},
};

namespace {

// Decides where an option name ends, both on the command line and in the option file. The cast
// matters because isalnum is undefined for the negative values that a plain char can hold.
bool is_name_char(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return std::isalnum(u) || c == '_';
}

// Compares without regard to case. The first text comes with a length and needs no terminator, so
// callers can test a piece in the middle of a larger buffer without copying it; the second must be
// terminated.
bool ieq(const char* a, size_t alen, const char* b) {
    size_t blen = std::strlen(b);
    if (alen != blen) return false;
    for (size_t i = 0; i < alen; ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool ieq(const std::string& a, const char* b) { return ieq(a.data(), a.size(), b); }

}  // namespace

// Matches whole names without regard to case, so an abbreviation such as "-full" does not find
// FULLSCREEN. The first matching row wins, and null means that the callers treat the name as a
// user argument.
const OptionEntry* option_find(const OptionEntry* table, const char* name, size_t length) {
    for (const OptionEntry* e = table; e->name; ++e)
        if (ieq(name, length, e->name)) return e;
    return nullptr;
}

// ---------------------------------------------------------------------------------------
// Command line

int startup_parse_line(const std::string& line, const OptionEntry* table, RunState* rs, OptionSlots* slots) {
    const size_t n = line.size();
    size_t i = 0;
    int pending = -1;           // slot waiting for its value
    long last_user = -1;        // user argument waiting for its value
    // Each pass takes one option name or one plain item. An item goes to the first that wants it:
    // the option waiting for a value, then the last user argument, then the script slot. In
    // "-winwidth 640 game -foo 3", 640 goes to slot 101, "game" becomes the script, and 3 becomes
    // the value of the user argument "foo".
    while (true) {
        while (i < n && line[i] == ' ') ++i;
        if (i >= n) break;
        if (line[i] == '-') {
            ++i;
            size_t start = i;
            while (i < n && is_name_char(line[i])) ++i;
            std::string name = line.substr(start, i - start);
            // The character is dropped whatever it is, so "-winwidth=640" reads the same as
            // "-winwidth 640".
            if (i < n) ++i;  // the character that ends the name
            while (i < n && line[i] == ' ') ++i;
            // The previous option still waits for its value, and a new name cannot serve as one.
            // In the line, a value that begins with '-' has to stand in quotes, as in -picxpos
            // "-5".
            if (pending >= 0) return ERR_ARGS;
            const OptionEntry* e = option_find(table, name.data(), name.size());
            if (e) {
                // A known option ends the wait of an earlier user argument. In "-foo -quiet game"
                // the item "game" is the script and not the value of "foo".
                last_user = -1;
                if (e->takes_value) {
                    // The slot is marked as set only when the value arrives, so an option without
                    // its value never looks given.
                    pending = e->slot;
                } else {
                    slots->set[e->slot] = 1;
                }
            } else {
                // An unknown name is no error. It is kept in the order given, and has_value is set
                // later only if a plain item follows.
                UserArg ua;
                ua.name = name;
                rs->user_args.push_back(std::move(ua));
                // An index is kept instead of a pointer, because a later push_back can move the
                // elements of the vector.
                last_user = static_cast<long>(rs->user_args.size()) - 1;
            }
            continue;
        }
        std::string item;
        if (line[i] == '"') {
            // Quotes keep spaces in an item. There is no escape for a quote inside, and a missing
            // closing quote is an error. An empty pair of quotes still counts as an item and can
            // be the value of an option.
            size_t close = line.find('"', i + 1);
            if (close == std::string::npos) return ERR_ARGS;
            item = line.substr(i + 1, close - i - 1);
            i = close + 1;
        } else {
            size_t end = line.find(' ', i);
            if (end == std::string::npos) end = n;
            item = line.substr(i, end - i);
            i = end;
        }
        if (pending >= 0) {
            slots->text[pending] = item;
            slots->set[pending] = 1;
            pending = -1;
        } else if (last_user >= 0) {
            rs->user_args[last_user].value = item;
            rs->user_args[last_user].has_value = true;
            last_user = -1;
        } else if (!slots->set[SLOT_SCRIPT]) {
            // Only the first free item becomes the script; further ones are dropped without an
            // error.
            slots->text[SLOT_SCRIPT] = item;
            slots->set[SLOT_SCRIPT] = 1;
        }
    }
    // The line ended while an option was still waiting for its value.
    if (pending >= 0) return ERR_ARGS;
    return 0;
}

// Puts the current directory in front of a relative path. An empty or absolute path comes back
// unchanged, and so does a relative one if the directory cannot be read. Parts such as ".." are
// not resolved: "../a" in "/home/x" gives "/home/x/../a".
static std::string full_path_of(const std::string& path) {
    if (path.empty() || path[0] == '/') return path;
    char cwd[4096];
    if (!os_current_dir(cwd, sizeof cwd)) return path;
    std::string out = cwd;
    // The test keeps a directory that already ends in a slash, such as "/", from giving "//name".
    if (out.empty() || out.back() != '/') out += '/';
    return out + path;
}

int startup_parse_argv(int count, const char* const* args, const OptionEntry* table, RunState* rs,
                       OptionSlots* slots, bool allow_no_script) {
    // The arguments are joined into one line again so that startup_parse_line is the only scanner.
    // The loop starts at 1 because the first argument is the program's own name.
    std::string line;
    for (int a = 1; a < count; ++a) {
        if (a > 1) line += ' ';
        const char* arg = args[a] ? args[a] : "";
        if (arg[0] == '-') {
            line += arg;
        } else {
            // The shell has already removed the quotes, so they are put back; otherwise a path
            // such as "my game" would be split at the space. Arguments that begin with '-' stay
            // bare, since the scanner would not see a quoted one as an option.
            line += '"';
            line += arg;
            line += '"';
        }
    }
    // What lies beyond 4095 characters is cut off before parsing. If the cut falls inside a quoted
    // item, its closing quote is lost and the scanner returns ERR_ARGS.
    if (line.size() > 4095) line.resize(4095);
    int rc = startup_parse_line(line, table, rs, slots);
    if (rc) return rc;
    // If a missing script is allowed, the function returns here and leaves the script and output
    // paths in rs as they were.
    if (!slots->set[SLOT_SCRIPT]) return allow_no_script ? 0 : ERR_CONFIG;
    rs->script_path = slots->text[SLOT_SCRIPT];
    rs->script_arg = slots->text[SLOT_SCRIPT];
    // The path is made absolute against the directory that is current now, so this has to happen
    // before anything changes the directory.
    rs->script_full_path = full_path_of(rs->script_path);
    if (slots->has(SLOT_COMPILE)) rs->output_path = full_path_of(slots->text[SLOT_COMPILE]);
    return 0;
}

// ---------------------------------------------------------------------------------------
// Option file

std::string startup_ini_path(const std::string& script_path) {
    // Only a dot inside the file name starts an extension. "a/game.x" gives "a/game.ini", but in
    // "dir.d/game" the dot at 3 lies before the file name at 6, so the result is "dir.d/game.ini"
    // and not "dir.ini".
    size_t slash = script_path.find_last_of('/');
    size_t file_start = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = script_path.find_last_of('.');
    if (dot != std::string::npos && dot >= file_start) return script_path.substr(0, dot) + ".ini";
    return script_path + ".ini";
}

// Takes the words true, yes and on in any case, and otherwise a decimal number. Text without a
// number gives 0, so "no", "off", "false" and an empty value switch the flag off without being
// checked as words.
static int flag_value(const std::string& v) {
    if (ieq(v, "true") || ieq(v, "yes") || ieq(v, "on")) return 1;
    return std::strtol(v.c_str(), nullptr, 10) != 0 ? 1 : 0;
}

// Reads lines of the form key = value. Unlike on the command line, a flag needs a value too and
// can thus be switched off. The first bad line ends the parse with ERR_INISYNTAX, while the slots
// and user arguments of the lines before it stay stored.
int startup_parse_ini_text(const std::string& text, const OptionEntry* table, RunState* rs, OptionSlots* slots) {
    const size_t n = text.size();
    size_t i = 0;
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (true) {
        while (i < n && (blank(text[i]) || text[i] == '\r' || text[i] == '\n')) ++i;
        if (i >= n) break;
        char c = text[i];
        // Comment lines and section headings are skipped alike, so a heading does not change how
        // the keys below it are read. Both signs count only where a key could start: in "tempdir =
        // a#b" the '#' belongs to the value.
        if (c == '#' || c == '[') {
            while (i < n && text[i] != '\n') ++i;
            continue;
        }
        if (!std::isalpha(static_cast<unsigned char>(c))) return ERR_INISYNTAX;
        size_t start = i;
        while (i < n && is_name_char(text[i])) ++i;
        // A key may have at most 127 characters.
        if (i - start > 127) return ERR_INISYNTAX;
        std::string key = text.substr(start, i - start);
        while (i < n && blank(text[i])) ++i;
        // Only spaces and tabs were skipped after the key, so the '=' must stand on the same line.
        if (i >= n || text[i] != '=') return ERR_INISYNTAX;
        ++i;
        while (i < n && blank(text[i])) ++i;
        std::string value;
        if (i < n && text[i] == '"') {
            // A quoted value has to close on its own line, and quotes are the way to keep blanks
            // at its start or end.
            size_t close = i + 1;
            while (close < n && text[close] != '"' && text[close] != '\n') ++close;
            if (close >= n || text[close] != '"') return ERR_INISYNTAX;
            value = text.substr(i + 1, close - i - 1);
            i = close + 1;
            while (i < n && (blank(text[i]) || text[i] == '\r')) ++i;
            // After the closing quote only blanks and a carriage return may follow, so a line such
            // as key = "a" b is refused instead of losing its tail.
            if (i < n && text[i] != '\n') return ERR_INISYNTAX;
        } else {
            size_t end = i;
            while (end < n && text[end] != '\n') ++end;
            // An unquoted value runs to the end of the line and keeps its inner spaces. Blanks at
            // its end are removed, and so is the carriage return of files with CR LF line ends.
            // Nothing after the '=' gives an empty value, which is allowed.
            value = text.substr(i, end - i);
            while (!value.empty() && (blank(value.back()) || value.back() == '\r')) value.pop_back();
            i = end;
        }
        const OptionEntry* e = option_find(table, key.data(), key.size());
        if (e) {
            if (e->takes_value) {
                // The slot is written without a look at what it holds, so a repeated key replaces
                // the earlier value, and so does this text when it is parsed into slots that the
                // command line has filled.
                slots->text[e->slot] = value;
                slots->set[e->slot] = 1;
            } else {
                // Stores the value instead of just setting 1, so "quiet = no" also clears a flag
                // that was set earlier.
                slots->set[e->slot] = static_cast<uint8_t>(flag_value(value));
            }
        } else {
            // Unknown keys are kept as user arguments, as on the command line, but here they have
            // a value in every case.
            UserArg ua;
            ua.name = key;
            ua.value = value;
            ua.has_value = true;
            rs->user_args.push_back(std::move(ua));
        }
    }
    return 0;
}

// Needs rs->script_path, which startup_parse_argv fills, because the option file is looked for
// next to the script. A file that cannot be opened counts as no options and gives 0.
int startup_read_ini(RunState* rs, const OptionEntry* table, OptionSlots* slots) {
    std::ifstream in(startup_ini_path(rs->script_path), std::ios::binary);
    if (!in) return 0;  // no option file
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return ERR_READ;
    // A UTF-8 byte order mark is removed first. Its first byte is not a letter, so the parser
    // would otherwise refuse the file at its first key.
    if (text.size() > 2 && static_cast<unsigned char>(text[0]) == 0xEF &&
        static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF)
        text.erase(0, 3);
    return startup_parse_ini_text(text, table, rs, slots);
}

// ---------------------------------------------------------------------------------------
// Small parsers

double parse_number_text(const char* text, int* used, int* error) {
    *error = 0;
    *used = 0;
    // Reads one number at the start of the text: decimal, hexadecimal after '$' or "0x", or binary
    // after '%', each with an optional minus in front. The count in used lets the caller look at
    // what follows. On failure the result is 0, used stays 0 and error holds the code. "-$10"
    // gives -16 with used 4.
    const char* p = text;
    bool neg = false;
    if (*p == '-') {
        neg = true;
        ++p;
    }
    double value = 0;
    auto hexval = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    if (*p == '$' || (p[0] == '0' && (p[1] == 'x' || p[1] == 'X'))) {
        p += (*p == '$') ? 1 : 2;
        // The minus may also follow the '$', so "$-10" equals "-$10". The test of text[0] refuses
        // a second minus: "-$-10" stops at the digit check below.
        if (text[0] != '-' && *p == '-' && p[-1] == '$') {
            neg = true;
            ++p;
        }
        if (hexval(*p) < 0) {
            *error = ERR_SYNTAXERROR;
            return 0;
        }
        // The digits fill 64 bits that are then read as a signed number, so sixteen F digits give
        // -1. With more than sixteen digits the leading ones are shifted out.
        uint64_t v = 0;
        while (hexval(*p) >= 0) v = (v << 4) | static_cast<uint64_t>(hexval(*p++));
        value = static_cast<double>(static_cast<int64_t>(v));
    } else if (*p == '%') {
        ++p;
        if (*p != '0' && *p != '1') {
            *error = ERR_VALUEEXPECTED;
            return 0;
        }
        // Each digit shifts the value by one bit: "%101" goes 1, 2, 5. Only the last 32 digits
        // count.
        uint32_t v = 0;
        while (*p == '0' || *p == '1') v = (v << 1) | static_cast<uint32_t>(*p++ - '0');
        value = v;
    } else if (std::isdigit(static_cast<unsigned char>(*p)) ||
               (*p == '.' && std::isdigit(static_cast<unsigned char>(p[1])))) {
        // strtod would also take leading spaces, a plus sign, "inf" and "nan", but the condition
        // above lets it start only at a digit or at a point followed by one. Exponents do get
        // through: "1e3" is 1000.
        char* end = nullptr;
        value = std::strtod(p, &end);
        p = end;
    } else {
        *error = ERR_VALUEEXPECTED;
        return 0;
    }
    *used = static_cast<int>(p - text);
    return neg ? -value : value;
}

// Stores a 32-bit whole number and drops a fraction towards zero, so "12.9" gives 12. On an error
// the target keeps its old value, which lets callers pass a settings field directly.
static int parse_int_option(const char* text, int32_t* out) {
    int used, err;
    double v = parse_number_text(text, &used, &err);
    if (err) return err;
    // The range is checked before the cast, because converting a double that does not fit into
    // int32_t is undefined. The finite test catches input such as "1e999", which strtod turns into
    // infinity.
    if (!std::isfinite(v) || v > 2147483647.0 || v < -2147483648.0) return ERR_VALUEEXPECTED;
    *out = static_cast<int32_t>(v);
    return 0;
}

// Width or height; "50%" stores -50 (a percentage of the screen).
static int parse_size_option(const char* text, int32_t* out) {
    int used, err;
    double v = parse_number_text(text, &used, &err);
    if (err) return err;
    if (!std::isfinite(v) || v > 2147483647.0 || v < -2147483648.0) return ERR_VALUEEXPECTED;
    // The value of used is the index of the first character behind the number. For "50%" it is 2,
    // where the '%' stands; for "640" it is 3, the end of the text, and 640 is stored as it is.
    int32_t iv = static_cast<int32_t>(v);
    *out = text[used] == '%' ? -iv : iv;
    return 0;
}

int startup_parse_backfill(const char* mode, const char* brush, const char* start_color,
                           const char* end_color, const char* brush_file, DisplayOverrides* out) {
    // Works directly on the caller's settings. The kind is stored before the other arguments are
    // checked, so after an error the settings can be partly changed.
    BackfillSettings& bf = out->backfill;
    std::string m = mode ? mode : "";
    if (ieq(m, "COLOR")) bf.kind = 1;
    else if (ieq(m, "RAINBOW") || ieq(m, "GRADIENT")) bf.kind = 2;
    else if (ieq(m, "TEXTURE")) bf.kind = 3;
    else if (ieq(m, "PICTURE")) bf.kind = 4;
    else return ERR_BACKFILL;
    // The image comes either from a brush number or from a file, not from both. A colour needs the
    // start colour, a gradient needs both colours, and a texture or picture needs one of the two
    // image sources. These checks come before any number is parsed.
    if (brush && brush_file) return ERR_BACKFILL;
    if (bf.kind == 1 && !start_color) return ERR_BACKFILL;
    if (bf.kind == 2 && (!start_color || !end_color)) return ERR_BACKFILL;
    if ((bf.kind == 3 || bf.kind == 4) && !brush && !brush_file) return ERR_BACKFILL;
    int32_t v;
    if (brush) {
        if (int rc = parse_int_option(brush, &v)) return rc;
        bf.brush = v;
    }
    if (brush_file) bf.brush_file = std::string(brush_file).substr(0, RUN_PATH_SIZE - 1);
    int used, err;
    if (start_color) {
        // Colours go through the general number parser, so the '$' is needed for hexadecimal:
        // "$FF0000" gives 16711680, while "FF0000" fails with ERR_VALUEEXPECTED.
        double c = parse_number_text(start_color, &used, &err);
        if (err) return err;
        bf.start_color = num_to_u32(c);
    }
    if (end_color) {
        double c = parse_number_text(end_color, &used, &err);
        if (err) return err;
        bf.end_color = num_to_u32(c);
    }
    return 0;
}

// Splits at each bar and keeps empty parts: "a||b" gives "a", an empty string and "b". A null
// pointer gives an empty list, but an empty text gives a list with one empty string.
std::vector<std::string> split_bar_list(const char* text) {
    std::vector<std::string> out;
    if (!text) return out;
    std::string cur;
    for (const char* p = text;; ++p) {
        if (*p == '|' || *p == 0) {
            out.push_back(cur);
            cur.clear();
            if (*p == 0) break;
        } else {
            cur += *p;
        }
    }
    return out;
}

// Reads target names joined with '+' or '|' and combines their bits: "win32|linux" gives 0x80 |
// 0x100 = 0x180. One unknown name fails the whole list, and the caller's mask is written only on
// success.
int parse_exe_types(const char* text, uint32_t* mask) {
    uint32_t m = 0;
    const char* p = text;
    while (*p) {
        bool found = false;
        for (const TargetEntry* t = g_targets; t->name; ++t) {
            size_t len = std::strlen(t->name);
            // The length is checked first so that neither the comparison nor the look at p[len]
            // reads past the end of the text.
            if (std::strlen(p) < len) continue;
            if (!ieq(p, len, t->name)) continue;
            // A name counts only if a separator or the end follows. Otherwise MACOS would match
            // the start of "macos64" and leave "64" behind. With this test the order of the rows
            // in g_targets does not matter.
            char after = p[len];
            if (after != 0 && after != '+' && after != '|') continue;
            m |= t->mask;
            p += len;
            found = true;
            break;
        }
        if (!found) return ERR_EXETYPE;
        if (*p) ++p;  // the separator
    }
    // Reached with no bit set only if the text was empty, because each name found adds one.
    if (m == 0) return ERR_EXETYPE;
    *mask = m;
    return 0;
}

// Adds up the words joined with '+': RAW is 1, WAIT is 2 and VERBOSE is 4, so "raw+verbose" gives
// 5. A word that is not known, an empty one included, gives ERR_VIDEOSTRATEGY.
static int parse_video_strategy(const char* text, uint32_t* out) {
    uint32_t s = 0;
    bool raw = false, wait = false;
    const char* p = text;
    while (true) {
        const char* start = p;
        while (std::isalpha(static_cast<unsigned char>(*p))) ++p;
        size_t len = static_cast<size_t>(p - start);
        if (ieq(start, len, "RAW")) {
            // RAW is accepted only as the first word, since any word before it has already made
            // the sum non-zero.
            if (s != 0) return ERR_WRONGVSTRATEGY;
            s += 1;
            raw = true;
        } else if (ieq(start, len, "WAIT")) {
            // RAW and WAIT exclude each other.
            if (raw) return ERR_WRONGVSTRATEGY;
            s += 2;
            wait = true;
        } else if (ieq(start, len, "VERBOSE")) {
            s += 4;
        } else {
            return ERR_VIDEOSTRATEGY;
        }
        if (*p == '+') {
            ++p;
            continue;
        }
        if (*p != 0) return ERR_VIDEOSTRATEGY;
        break;
    }
    // VERBOSE alone chooses neither way, so WAIT is added: "verbose" gives 4 + 2 = 6.
    if (!raw && !wait) s += 2;
    *out = s;
    return 0;
}

// ---------------------------------------------------------------------------------------
// Apply step

int startup_apply_options(VMState*, const OptionSlots& sl, RunState* rs, AppletSettings* as, bool full) {
    // Turns the filled slots into run state and applet settings. The steps depend on their order:
    // the overwrite flag is read by the video step, and the display flags decide whether scale
    // values are read. The first error ends the function, and what was stored until then stays.
    DisplayOverrides& ov = as->overrides;
    int rc;
    // 1. Encoding.
    if (const char* enc = sl.value(SLOT_ENCODING)) {
        std::string e = enc;
        if (ieq(e, "iso8859_1")) rs->encoding_latin1 = 1;
        else if (ieq(e, "utf8")) rs->encoding_latin1 = 0;
        else return ERR_BADENCODING;
        // Marks that the user named an encoding. Without it an explicit "utf8" would look the same
        // as no option, since both can leave encoding_latin1 at 0.
        rs->encoding_given = 1;
    }
    // 2. Compile, title bar, display flag bits.
    if (sl.has(SLOT_COMPILE)) rs->compile = 1;
    if (sl.has(SLOT_HIDETITLEBAR)) as->hide_title_bar = 1;
    struct FlagBit { int slot; uint32_t bit; };
    // Pairs each plain flag option with its display bit. The loop only adds bits, so those already
    // present in the settings remain when an option is absent.
    static const FlagBit bits[] = {
        {SLOT_BORDERLESS, DISP_BORDERLESS}, {SLOT_SIZEABLE, DISP_SIZEABLE}, {SLOT_FIXED, DISP_FIXED},
        {SLOT_NOMODESWITCH, DISP_NOMODESWITCH}, {SLOT_HIDEPOINTER, DISP_HIDEPOINTER}, {SLOT_NOHIDE, DISP_NOHIDE},
        {SLOT_AUTOSCALE, DISP_AUTOSCALE}, {SLOT_SMOOTHSCALE, DISP_SMOOTHSCALE}, {SLOT_LAYERSCALE, DISP_LAYERSCALE},
        {SLOT_USEQUARTZ, DISP_USEQUARTZ}, {SLOT_KEEPPROPORTIONS, DISP_KEEPPROPORTIONS},
        {SLOT_FITSCALE, DISP_FITSCALE}, {SLOT_NOLIVERESIZE, DISP_NOLIVERESIZE},
        {SLOT_ALWAYSONTOP, DISP_ALWAYSONTOP}, {SLOT_DISABLEBLANKER, DISP_DISABLEBLANKER},
        {SLOT_MAXIMIZED, DISP_MAXIMIZED}, {SLOT_NOSCALEENGINE, DISP_NOSCALEENGINE},
        {SLOT_NATIVEUNITS, DISP_NATIVEUNITS},
    };
    for (const FlagBit& b : bits)
        if (sl.has(b.slot)) as->display_flags |= b.bit;
    if (sl.has(SLOT_SCALESWITCH)) as->display_flags2 |= DISP2_SCALESWITCH;
    // The negated options come after the positive ones, so the negated form wins if both are
    // given. A cleared bit alone looks like an option that was not used, so a second bit records
    // that the user switched it off.
    if (sl.has(SLOT_NOSCALESWITCH)) {
        as->display_flags2 &= ~uint32_t(DISP2_SCALESWITCH);
        as->display_flags2 |= DISP2_SCALESWITCH_GIVEN;
    }
    if (sl.has(SLOT_NOSMOOTHSCALE)) {
        as->display_flags &= ~uint32_t(DISP_SMOOTHSCALE);
        as->display_flags2 |= DISP2_SMOOTHSCALE_GIVEN;
    }
    if (sl.has(SLOT_NOKEEPPROPORTIONS)) {
        as->display_flags &= ~uint32_t(DISP_KEEPPROPORTIONS);
        as->display_flags2 |= DISP2_KEEPPROPORTIONS_GIVEN;
    }
    if (sl.has(SLOT_SOFTWARERENDERER)) as->display_flags2 |= DISP2_SOFTWARERENDERER;
    if (sl.has(SLOT_VSYNC)) as->display_flags2 |= DISP2_VSYNC;
    // 3. Window size.
    if (const char* v = sl.value(SLOT_WINWIDTH))
        if ((rc = parse_size_option(v, &ov.win_width))) return rc;
    if (const char* v = sl.value(SLOT_WINHEIGHT))
        if ((rc = parse_size_option(v, &ov.win_height))) return rc;
    // 4. Scaling engines and run-state flags.
    if (sl.has(SLOT_AUTOSCALE) && sl.has(SLOT_LAYERSCALE)) return ERR_CONSOLEARG;
    if (sl.has(SLOT_OVERWRITE)) rs->overwrite = 1;
    if (sl.has(SLOT_LOCKSETTINGS)) rs->lock_settings = 1;
    if (sl.has(SLOT_ALLDISPLAYS)) rs->all_displays = 1;
    if (sl.has(SLOT_RESOURCEMONITOR)) rs->resource_monitor = 1;
    if (full && sl.has(SLOT_VIDEOOUT)) {
        // Recording runs the script and compiling does not fit with it, so asking for both is an
        // error.
        if (sl.has(SLOT_COMPILE)) return ERR_CONSOLEARG;
        const std::string& name = sl.text[SLOT_VIDEOOUT];
        // An existing file is replaced only with OVERWRITE or after the user agrees. The test
        // reads rs->overwrite, so it has to come after the line that sets it, and before the file
        // is opened, which would empty it.
        if (!rs->overwrite && os_path_exists(name.c_str()) && !build_confirm_overwrite(name)) return ERR_USERABORT;
        // Opening for writing creates or empties the file, which shows at once whether the output
        // can be written. It is closed again and only its full path is kept.
        FILE* f = std::fopen(name.c_str(), "wb");
        if (!f) {
            set_error_arg_string(name.c_str());
            return ERR_WRITEFILE;
        }
        std::fclose(f);
        rs->video_out_path = full_path_of(name);
        // Recording needs a scaling engine; auto scaling is chosen if the user named none. The
        // scale settings further down then apply to it as well.
        if (!sl.has(SLOT_AUTOSCALE) && !sl.has(SLOT_LAYERSCALE)) as->display_flags |= DISP_AUTOSCALE;
        if (const char* v = sl.value(SLOT_VIDEOFPS)) rs->video_fps = static_cast<uint32_t>(std::strtol(v, nullptr, 10));
        if (const char* v = sl.value(SLOT_VIDEOQUALITY))
            rs->video_quality = static_cast<uint32_t>(std::strtol(v, nullptr, 10));
        if (sl.has(SLOT_VIDEOPOINTER)) rs->video_pointer = 1;
        // This is the value that parse_video_strategy gives for "wait", and it stands when no
        // strategy is named.
        rs->video_strategy = 2;
        if (const char* v = sl.value(SLOT_VIDEOSTRATEGY))
            if ((rc = parse_video_strategy(v, &rs->video_strategy))) return rc;
    }
    if (full && sl.has(SLOT_PRIVATE3)) rs->extra_output_path = sl.text[SLOT_PRIVATE3].substr(0, RUN_PATH_SIZE - 1);
    // 5. Scale settings, only with a scaling engine.
    if (as->display_flags & (DISP_AUTOSCALE | DISP_LAYERSCALE)) {
        if (const char* v = sl.value(SLOT_SCALEFACTOR)) {
            int used, err;
            // A scale factor takes precedence: if one is given, the width and height options are
            // not read.
            ov.scale_factor = parse_number_text(v, &used, &err);
            if (err) return err;
        } else {
            if (const char* v = sl.value(SLOT_SCALEWIDTH))
                if ((rc = parse_size_option(v, &ov.scale_width))) return rc;
            if (const char* v = sl.value(SLOT_SCALEHEIGHT))
                if ((rc = parse_size_option(v, &ov.scale_height))) return rc;
        }
    }
    // 6. Screen and monitor.
    if (const char* v = sl.value(SLOT_SCRDEPTH))
        if ((rc = parse_int_option(v, &ov.scr_depth))) return rc;
    if (const char* v = sl.value(SLOT_SCRWIDTH))
        if ((rc = parse_int_option(v, &ov.scr_width))) return rc;
    if (const char* v = sl.value(SLOT_SCRHEIGHT))
        if ((rc = parse_int_option(v, &ov.scr_height))) return rc;
    if (const char* v = sl.value(SLOT_MONITOR)) {
        int32_t m;
        if ((rc = parse_int_option(v, &m))) return rc;
        // Monitors are counted from 1 on the command line and stored from 0, so "-monitor 2"
        // stores 1 and 0 is refused.
        if (m < 1) return ERR_MONITORRANGE;
        ov.monitor = m - 1;
    }
    // 7. Backfill.
    if (const char* v = sl.value(SLOT_BACKFILL)) {
        if ((rc = startup_parse_backfill(v, sl.value(SLOT_BRUSH), sl.value(SLOT_STARTCOLOR),
                                         sl.value(SLOT_ENDCOLOR), sl.value(SLOT_BRUSHFILE), &ov)))
            return rc;
        // The picture options are read only inside this step, so without BACKFILL they have no
        // effect.
        BackfillSettings& bf = ov.backfill;
        if (sl.has(SLOT_SCALEPICTURE)) bf.scale_picture = 1;
        if (const char* p = sl.value(SLOT_PICXPOS)) {
            if ((rc = parse_int_option(p, &bf.pic_x))) return rc;
            // The position needs a flag of its own, because 0 and negative numbers are valid
            // positions and cannot stand for a missing option.
            bf.has_pic_x = true;
        }
        if (const char* p = sl.value(SLOT_PICYPOS)) {
            if ((rc = parse_int_option(p, &bf.pic_y))) return rc;
            bf.has_pic_y = true;
        }
        if (const char* p = sl.value(SLOT_PICTRANS)) {
            int used, err;
            bf.pic_trans = parse_number_text(p, &used, &err);
            if (err) return err;
        }
    }
    // 8. Quiet and sound.
    if (sl.has(SLOT_QUIET)) rs->quiet = 1;
    if (sl.has(SLOT_NOSOUND)) rs->nosound = 1;
    if (sl.has(SLOT_FORCESOUND)) rs->force_sound = 1;
    if (const char* v = sl.value(SLOT_NUMCHANNELS)) {
        int32_t c;
        if ((rc = parse_int_option(v, &c))) return rc;
        // At least one channel is required; switching sound off has its own option.
        if (c < 1) return ERR_CONSOLEARG;
        rs->num_channels = c;
    }
    // 9. Build targets.
    if (const char* v = sl.value(SLOT_EXETYPE)) {
        // A target type makes sense only for a compile run.
        if (!sl.has(SLOT_COMPILE)) return ERR_ARGS;
        if ((rc = parse_exe_types(v, &rs->exe_types))) return rc;
    } else if (sl.has(SLOT_COMPILE)) {
        // Without a type, an output name that ends in ".gxa" in any case selects an applet. The
        // length test asks for at least one character before the ending. For other names exe_types
        // stays as it was.
        const std::string& o = sl.text[SLOT_COMPILE];
        if (o.size() > 4 && ieq(o.substr(o.size() - 4), ".gxa")) rs->exe_types = EXETYPE_APPLET;
    }
    // 10. Paths, lists and copies.
    if (const char* v = sl.value(SLOT_TEMPDIR)) rs->temp_dir = std::string(v).substr(0, RUN_PATH_SIZE - 1);
    if (sl.has(SLOT_NOCHDIR)) rs->no_chdir = 1;
    if (const char* v = sl.value(SLOT_EXPORTCOMMANDS)) rs->export_commands = v;
    if (const char* v = sl.value(SLOT_EXPORTCONSTANTS)) rs->export_constants = v;
    if (const char* v = sl.value(SLOT_EXPORTPREPROCS)) rs->export_preprocs = v;
    if (const char* v = sl.value(SLOT_EXPORTPLUGINS)) rs->export_plugins = v;
    if (sl.has(SLOT_EXPORTHELPSTRINGS)) rs->export_help_strings = 1;
    // The three plugin lists are divided at bars, so "a|b" names two plugins. The tags below are
    // kept as one text.
    if (const char* v = sl.value(SLOT_SKIPPLUGINS)) rs->skip_plugins = split_bar_list(v);
    if (const char* v = sl.value(SLOT_REQUIREPLUGINS)) rs->require_plugins = split_bar_list(v);
    if (const char* v = sl.value(SLOT_LINKPLUGINS)) rs->link_plugins = split_bar_list(v);
    if (const char* v = sl.value(SLOT_REQUIRETAGS)) rs->require_tags = v;
    if (const char* v = sl.value(SLOT_SCRIPTALIAS)) rs->script_alias = std::string(v).substr(0, RUN_ALIAS_SIZE - 1);
    if (sl.has(SLOT_COMPILE)) {
        if (const char* v = sl.value(SLOT_LINKFILES)) rs->link_files = v;
        if (const char* v = sl.value(SLOT_LINKFONTS)) rs->link_fonts = v;
    }
    if (const char* v = sl.value(SLOT_SETCONSTANTS)) {
        rs->set_constants = v;
        // Tells an empty list that was given from no list at all.
        rs->has_set_constants = true;
    }
    // 11. Debugging and reports.
    if (const char* v = sl.value(SLOT_DEBUGDEVICE)) {
        rs->debug_device = v;
        rs->debug_device_open = 1;
        // Only the first six characters are compared, so the device name may carry more text after
        // "::hwnd".
        rs->debug_host_window = std::strncmp(v, "::hwnd", 6) == 0;
    }
    if (sl.has(SLOT_DEBUGOUTPUT)) rs->debug_output = 1;
    if (sl.has(SLOT_NODEBUG)) rs->no_debug = 1;
    if (sl.has(SLOT_FORCEFLUSH)) rs->force_flush = 1;
    if (sl.has(SLOT_OVERRIDEPLACEMENT)) rs->override_placement = 1;
    if (sl.has(SLOT_PRINTERROR)) rs->print_error = 1;
    if (sl.has(SLOT_FORMATERROR)) rs->format_error = 1;
    // These three options go into the global run flags instead of rs. The bits are only added
    // here, so flags set earlier survive.
    if (sl.has(SLOT_SOFTTIMER)) g_run_flags |= RUNFLAG_SOFTTIMER;
    if (sl.has(SLOT_DPIAWARE)) g_run_flags |= RUNFLAG_DPIAWARE;
    if (sl.has(SLOT_CONSOLEMODE)) g_run_flags |= RUNFLAG_CONSOLE;
    if (sl.has(SLOT_COMPRESS)) rs->compress = 1;
    if (sl.has(SLOT_HELP)) rs->help = 1;
    // 12. Icon files.
    for (int s = SLOT_ICON_FIRST; s <= SLOT_ICON_LAST; ++s)
        if (const char* v = sl.value(s)) rs->icon_paths[s - SLOT_ICON_FIRST] = full_path_of(v);
    // 13. The exclusive display-mode group, in this order of checking.
    struct Mode { int slot; int mode; };
    // At most one of these options may be given. The loop goes on after the first hit to find a
    // second one, so "-window -fullscreen" gives ERR_CONSOLEARG and the order of the rows never
    // picks a winner.
    static const Mode modes[] = {
        {SLOT_WINDOW, 1}, {SLOT_FULLSCREEN, 2}, {SLOT_FULLSCREENSCALE, 7}, {SLOT_FAKEFULLSCREEN, 6},
        {SLOT_MODEREQUESTER, 4}, {SLOT_ASKDISPLAYMODE, 3}, {SLOT_SYSTEMSCALE, 8},
        {SLOT_AUTOFULLSCREEN, 10}, {SLOT_LAYERFULLSCREEN, 11},
    };
    int chosen = 0;
    for (const Mode& m : modes) {
        if (!sl.has(m.slot)) continue;
        if (chosen) return ERR_CONSOLEARG;
        chosen = m.mode;
    }
    // With no mode option the mode already in the settings is kept.
    if (chosen) ov.mode = chosen;
    return 0;
}

// ---------------------------------------------------------------------------------------
// Quiet pre-scan

int startup_scan_options(const char* text, size_t n, std::string* appentry) {
    // Looks through script text for the quiet option and the appentry name without compiling it.
    // Comments and strings are skipped just far enough that an '@' inside them does not count.
    // Malformed text is no error: the scan moves on, and the result is 0 unless a quiet entry with
    // a non-zero value is found.
    size_t i = 0;
    // Tests only that the word starts here, not that it ends, so callers that need a whole word
    // check the next character themselves.
    auto at_word = [&](size_t pos, const char* word) {
        size_t len = std::strlen(word);
        return pos + len <= n && ieq(text + pos, len, word);
    };
    auto ws = [&](size_t pos) {
        while (pos < n && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\r' || text[pos] == '\n')) ++pos;
        return pos;
    };
    while (i < n) {
        char c = text[i];
        if (c == '/' && i + 1 < n && text[i + 1] == '*') {
            size_t end = std::string_view(text, n).find("*/", i + 2);
            i = end == std::string_view::npos ? n : end + 2;
            continue;
        }
        if (c == ';') {
            while (i < n && text[i] != '\n') ++i;
            continue;
        }
        if (c == '"') {
            // A backslash takes the next character with it, so an escaped quote does not end the
            // string. A line end does, which keeps one missing quote from hiding the rest of the
            // script.
            ++i;
            while (i < n && text[i] != '"' && text[i] != '\n') i += (text[i] == '\\' && i + 1 < n) ? 2 : 1;
            ++i;
            continue;
        }
        if (c != '@') {
            ++i;
            continue;
        }
        // From here i stands right behind the '@'. If neither word fits, the loop goes on from
        // this place and reads the word as ordinary text.
        ++i;
        if (at_word(i, "appentry")) {
            size_t p = i + 8;
            while (p < n && (text[p] == ' ' || text[p] == '\t')) ++p;
            if (p < n && text[p] == '"') {
                size_t close = p + 1;
                while (close < n && text[close] != '"' && text[close] != '\n') ++close;
                // The name must close on its line and be shorter than 1023 characters. The first
                // non-empty name is kept, since a later one finds the string already filled. A
                // null appentry means that the caller does not want it.
                if (close < n && text[close] == '"' && appentry && appentry->empty() && close - p - 1 < 1023) {
                    std::string name(text + p + 1, close - p - 1);
                    std::string un;
                    // Two backslashes become one and a single one is kept: the source characters
                    // a\\b give a\b.
                    for (size_t k = 0; k < name.size(); ++k) {
                        un += name[k];
                        if (name[k] == '\\' && k + 1 < name.size() && name[k + 1] == '\\') ++k;
                    }
                    *appentry = un;
                }
                i = close + 1;
            }
            continue;
        }
        if (!at_word(i, "options")) continue;
        size_t p = i + 7;
        // The word must end here, so a longer word that merely begins with "options" is passed
        // over.
        if (p < n && !(text[p] == ' ' || text[p] == '\t' || text[p] == '\r' || text[p] == '\n' || text[p] == '{')) continue;
        p = ws(p);
        if (p >= n || text[p] != '{') {
            i = p;
            continue;
        }
        p = ws(p + 1);
        // Entries: key = value, separated by ",".
        while (p < n && text[p] != '}') {
            size_t ks = p;
            while (p < n && std::isalpha(static_cast<unsigned char>(text[p]))) ++p;
            // A key consists of letters. Anything else ends the block early, and the outer loop
            // continues from that place.
            if (p == ks) break;
            bool is_quiet = ieq(text + ks, p - ks, "quiet");
            p = ws(p);
            if (p >= n || text[p] != '=') break;
            p = ws(p + 1);
            int value = 0;
            // Makes sure that true and false are whole words; "trueish" matches none of the value
            // forms and ends the block.
            auto ends_word = [&](size_t q) {
                return q >= n || text[q] == ' ' || text[q] == '\t' || text[q] == '\r' || text[q] == '\n' ||
                       text[q] == ',' || text[q] == '}';
            };
            if (at_word(p, "true") && ends_word(p + 4)) {
                value = 1;
                p += 4;
            } else if (at_word(p, "false") && ends_word(p + 5)) {
                p += 5;
            } else if (p < n && (text[p] == '$' || (text[p] == '0' && p + 1 < n && (text[p + 1] == 'x' || text[p + 1] == 'X')))) {
                // Only zero or non-zero matters for a number, so the exact value is not kept: "$0"
                // is off and "$10" is on.
                p += text[p] == '$' ? 1 : 2;
                long v = 0;
                while (p < n && std::isxdigit(static_cast<unsigned char>(text[p]))) {
                    char d = text[p++];
                    v = v * 16 + (std::isdigit(static_cast<unsigned char>(d)) ? d - '0' : (std::tolower(d) - 'a' + 10));
                    if (v > 0x7fffffff) v = 0x7fffffff;
                }
                value = v != 0;
            } else if (p < n && std::isdigit(static_cast<unsigned char>(text[p]))) {
                long v = 0;
                while (p < n && std::isdigit(static_cast<unsigned char>(text[p]))) {
                    v = v * 10 + (text[p++] - '0');
                    if (v > 0x7fffffff) v = 0x7fffffff;
                }
                while (p < n && (std::isdigit(static_cast<unsigned char>(text[p])) || text[p] == '.')) ++p;
                // The fraction was skipped without being looked at, so "0.5" counts as 0 and "1.5"
                // as on.
                value = v != 0;
            } else if (p < n && text[p] == '#') {
                // A named constant cannot be looked up here, so its name is skipped and the value
                // stays 0. The same holds for a string.
                ++p;
                while (p < n && is_name_char(text[p])) ++p;
            } else if (p < n && text[p] == '"') {
                ++p;
                while (p < n && text[p] != '"' && text[p] != '\n') p += (text[p] == '\\' && p + 1 < n) ? 2 : 1;
                ++p;
            } else {
                break;
            }
            // The first quiet entry settles the result and ends the whole scan. Other keys are
            // parsed only to find where the next one starts.
            if (is_quiet) return value;
            p = ws(p);
            // The comma is optional; entries separated by blanks alone are read as well.
            if (p < n && text[p] == ',') p = ws(p + 1);
        }
        i = p;
    }
    return 0;
}

// Finds out before the real load whether the file asks for a quiet start. It handles a packed
// applet, a plain applet and script text, and a file that cannot be opened or is too short gives
// 0.
int startup_peek_quiet(const std::string& path, std::string* appentry) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return 0;
    // Only the first 16384 bytes are read, so an option block behind them is not seen. The buffer
    // is then cut to the number of bytes that really arrived.
    std::string head(16384, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<size_t>(in.gcount()));
    if (head.size() < 10) return 0;
    std::string box;
    if (head.compare(0, APPLET_MAGIC_SIZE, APPLET_MAGIC_PACKED, APPLET_MAGIC_SIZE) == 0) {
        // The start of the compressed container's stream: the plain applet's first bytes.
        box.assign(1024, '\0');
        z_stream zs{};
        if (inflateInit(&zs) != Z_OK) return 0;
        zs.next_in = reinterpret_cast<Bytef*>(head.data() + APPLET_PACKED_STREAM_OFFSET);
        zs.avail_in = static_cast<uInt>(head.size() - APPLET_PACKED_STREAM_OFFSET);
        // The output is limited to 1024 bytes, as only the head of the applet is needed. Inflating
        // therefore normally stops in the middle of the stream.
        zs.next_out = reinterpret_cast<Bytef*>(box.data());
        zs.avail_out = static_cast<uInt>(box.size());
        int zr = inflate(&zs, Z_SYNC_FLUSH);
        // Taken from the space left over, as the stream may have filled only part of the buffer.
        // inflateEnd follows before the result is checked, so the zlib state is released on
        // failure too.
        size_t got = box.size() - zs.avail_out;
        inflateEnd(&zs);
        // Z_OK is the usual result when the output is full, and Z_STREAM_END means that the whole
        // stream fitted. In either case enough bytes for the fixed head must have come out,
        // because it is read by offset below.
        if ((zr != Z_OK && zr != Z_STREAM_END && zr != Z_BUF_ERROR) || got < APPLET_FIXED_HEAD_SIZE) return 0;
        box.resize(got);
    } else {
        box = head;
    }
    // Both ways meet here: box holds the first bytes of a plain applet or of a script.
    if (box.compare(0, APPLET_MAGIC_SIZE, APPLET_MAGIC, APPLET_MAGIC_SIZE) == 0) {
        if (box.size() < APPLET_FIXED_HEAD_SIZE) return 0;
        // The run options of an applet of version 9 on say whether it is quiet.
        const auto* b = reinterpret_cast<const unsigned char*>(box.data());
        // A tag byte comes first, and the four option bytes behind it have the highest byte first:
        // 00 00 01 02 is 258. The bytes are joined by shifts, so the result does not depend on the
        // byte order of the machine.
        const unsigned char* o = b + APPLET_HEAD_RUN_OPTIONS_AT + 1;
        const uint32_t options = (uint32_t(o[0]) << 24) | (uint32_t(o[1]) << 16) | (uint32_t(o[2]) << 8) | o[3];
        // The quiet bit counts only if the version is at least 9 and the expected tag stands at
        // its place; otherwise those bytes could mean something else. For an applet appentry is
        // left untouched.
        return (b[APPLET_HEAD_VERSION_AT + 1] >= 9 && b[APPLET_HEAD_RUN_OPTIONS_AT] == APPLET_TAG_RUN_OPTIONS &&
                (options & PP_OPT_QUIET))
                   ? 1
                   : 0;
    }
    // Anything without the applet mark is scanned as script text.
    return startup_scan_options(box.data(), box.size(), appentry);
}

// ---------------------------------------------------------------------------------------
// Help listing

std::string startup_help_listing(const OptionEntry* table) {
    // The first pass finds the widest left column, so that the second can line up the help texts.
    // A row needs its name plus five characters, three for "  -" and two for the gap, and with a
    // value also a space and the template: WINWIDTH with "<width>" takes 8 + 5 + 1 + 7 = 21.
    size_t width = 0;
    for (const OptionEntry* e = table; e->name && e->help_text; ++e) {
        size_t w = std::strlen(e->name) + 5;
        if (e->value_template) w += std::strlen(e->value_template) + 1;
        if (w > width) width = w;
    }
    std::string out;
    for (const OptionEntry* e = table; e->name && e->help_text; ++e) {
        // Only the first row of a group carries a heading, so the blank line and the title appear
        // once per group.
        if (e->help_group) {
            out += '\n';
            out += e->help_group;
            out += '\n';
        }
        std::string line = "  -";
        // The tables hold the names in capitals, and the listing shows them in lower case. Either
        // form works on the command line, since option_find ignores case.
        for (const char* p = e->name; *p; ++p) line += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
        if (e->value_template) {
            line += ' ';
            line += e->value_template;
        }
        line += "  ";
        if (line.size() > width) line.resize(width);
        // The width must not be smaller than the line, because the subtraction is unsigned. Both
        // passes go over the same rows and stop at the same one, which keeps the two in step.
        line.append(width - line.size(), ' ');
        out += line + e->help_text + "\n";
        // The accepted words go on a line of their own, indented to the column where the help
        // texts start.
        if (e->value_choices) out += std::string(width, ' ') + "accepted parameters: " + e->value_choices + "\n";
    }
    out += "\nPlease consult the Glimmerix manual for a detailed description of all arguments.\n";
    return out;
}
