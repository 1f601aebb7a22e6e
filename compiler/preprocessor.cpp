/*
 * Carries out the compiler's source directives: the '@' commands, the older '%' commands and named
 * constant declarations. pp_dispatch reads the directive word and hands over to a handler, which
 * takes its arguments token by token through pp_next and stores them in ctx.info, as list entries
 * or as settings. The handlers share a convention: when they return, the token after the last
 * argument is current. Conditional commands keep a stack in ls.conditions and move the lexer past
 * branches that are not compiled. ctx.command_line has to be set first, because errors and entries
 * carry it.
 */
#include "compiler/preprocessor.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "compiler/compiler.h"
#include "compiler/const_expr.h"
#include "base/error_codes.h"
#include "runtime/errors.h"

// Indexed by the Command enum below: find_command returns a position in this table and pp_dispatch
// switches on it, so a name and its enumerator have to stand at the same position. IF, for
// example, has index 26 in both. The names are lowered for the comparison, so their case here does
// not matter.
const char* const pp_command_names[PP_COMMAND_COUNT] = {
    "BGPIC",  "BRUSH",    "ANIM",          "SPRITE",         "SAMPLE",       "MUSIC",
    "FILE",   "FONT",     "VIDEO",         "VERSION",        "APPTITLE",     "APPAUTHOR",
    "APPCOPYRIGHT", "APPDESCRIPTION", "APPVERSION", "APPICON", "BACKFILL",   "SCREEN",
    "DISPLAY", "INCLUDE", "OPTIONS",       "REQUIRE",        "MENU",         "APPIDENTIFIER",
    "WARNING", "ERROR",   "IF",            "ELSEIF",         "ELSE",         "ENDIF",
    "ICON",   "DIRECTORY", "LINKER",       "PALETTE",        "CATALOG",      "APPENTRY"};

namespace {

// Positions in pp_command_names, in the same order. A new command goes into both lists at the same
// place and needs a case in pp_dispatch, or it ends in ERR_UNIMPLCMD.
enum Command {
    CMD_BGPIC, CMD_BRUSH, CMD_ANIM, CMD_SPRITE, CMD_SAMPLE, CMD_MUSIC, CMD_FILE, CMD_FONT,
    CMD_VIDEO, CMD_VERSION, CMD_APPTITLE, CMD_APPAUTHOR, CMD_APPCOPYRIGHT, CMD_APPDESCRIPTION,
    CMD_APPVERSION, CMD_APPICON, CMD_BACKFILL, CMD_SCREEN, CMD_DISPLAY, CMD_INCLUDE,
    CMD_OPTIONS, CMD_REQUIRE, CMD_MENU, CMD_APPIDENTIFIER, CMD_WARNING, CMD_ERROR, CMD_IF,
    CMD_ELSEIF, CMD_ELSE, CMD_ENDIF, CMD_ICON, CMD_DIRECTORY, CMD_LINKER, CMD_PALETTE,
    CMD_CATALOG, CMD_APPENTRY,
};

// Lower-case words of the '%' commands. Their order carries no meaning, since percent_dispatch
// uses the list just to reject unknown words and then compares the word itself. A word added here
// without a branch of its own falls through to percent_display, which takes it for a title.
const char* const kPercentCommands[] = {
    "bgpic", "brush", "anim", "sample", "module", "button", "keydown", "code", "glimmerix",
    "displaysize", "title", "displaycolor", "displaydesktop", "constant"};

constexpr size_t kAppletStringMax = 255;
// Covers the whole message, including the file and line put in front of the text.
constexpr size_t kWarningMax = 1023;
constexpr size_t kConstantNameMax = 127;

// Raises the error at the line where the command began, not at the line the lexer has reached
// since, so command_line must be set before a helper here runs. Callers rely on it not returning:
// lookup_name, for one, ends with this call and has no return after it.
[[noreturn]] void fail(PPContext& ctx, int code, std::string arg = {})
{
    lex_error(ctx.ls, code, ctx.command_line, std::move(arg));
}

// Returns the Command value of a directive word, or -1 when the table has no such name. The table
// side is lowered here while word is taken as it comes, so a caller has to pass it in lower case.
int find_command(const std::string& word)
{
    for (int i = 0; i < PP_COMMAND_COUNT; i++)
        if (word == lex_lower(pp_command_names[i])) return i;
    return -1;
}

// The text of a string argument (the current token); 1197 for anything else.
std::string string_arg(PPContext& ctx)
{
    if (ctx.ls.token != TK_STRING) fail(ctx, ERR_STRINGEXPECTED);
    return ctx.ls.value.text;
}

double number_arg(PPContext& ctx)
{
    double v = 0;
    pp_eval_constant(ctx, -1, false, v);
    return v;
}

// Drops the fraction, with the range tests first because casting a double outside the int32_t
// range is undefined in C++. Values out of range stick to the nearest limit: 3000000000 becomes
// 2147483647, -2.7 becomes -2 and NaN becomes 0.
int32_t truncate_int(double v)
{
    if (std::isnan(v)) return 0;
    if (v <= -2147483648.0) return INT32_MIN;
    if (v >= 2147483647.0) return INT32_MAX;
    return static_cast<int32_t>(v);
}

// Demands a comma as the current token and steps past it, so the first token of the next argument
// is current on return.
void expect_comma(PPContext& ctx)
{
    if (ctx.ls.token != ',') fail(ctx, ERR_NOCOMMA);
    pp_next(ctx, false);
}

// `{ key = value, ... }`: `value` reads the value of a key (the current token is its
// first token) and raises 1222 for a key it does not know.
void read_options(PPContext& ctx, const std::function<void(const std::string& key)>& value)
{
    LexerState& ls = ctx.ls;
    if (ls.token != '{') fail(ctx, ERR_BRACEOPEN);
    pp_next(ctx, false);
    // An empty table is accepted, and so is a comma before the closing brace, because the test for
    // '}' comes again after a comma is consumed.
    while (ls.token != '}') {
        if (ls.token != TK_NAME) fail(ctx, ERR_TAGEXPECTED);
        // Copied before moving on, since pp_next replaces ls.value with that of the next token.
        std::string key = ls.value.text;
        pp_next(ctx, false);
        if (ls.token != '=') fail(ctx, ERR_EQUALEXPECTED);
        pp_next(ctx, false);
        // The callback must consume the whole value and stop on the token behind it; anything but
        // ',' or '}' there is reported as a missing brace.
        value(key);
        if (ls.token == ',') pp_next(ctx, false);
        else if (ls.token != '}') fail(ctx, ERR_BRACECLOSE);
    }
    pp_next(ctx, false);
}

// Rejects a program that asks for a newer compiler than this one. Major and minor are compared as
// separate integers, not as one decimal number, so 4.10 is newer than 4.9, and a lower major
// passes whatever its minor is.
void check_version(PPContext& ctx, int32_t major, int32_t minor)
{
    if (major > PP_VERSION_MAJOR || (major == PP_VERSION_MAJOR && minor > PP_VERSION_MINOR)) {
        // Two int32_t values take at most 11 characters each, so with the dot and the terminator
        // 24 bytes would do.
        char buf[32];
        std::snprintf(buf, sizeof buf, "%d.%d", major, minor);
        fail(ctx, ERR_VERSION, buf);
    }
}

// Enters the constant in three places: the lexer's own table, the list in ctx.info and, when a
// callback is set, whatever the caller keeps. An existing entry in the lexer's table is
// overwritten, so check_new_constant has to run first.
void declare_constant(PPContext& ctx, const std::string& name, const LexConstant& value)
{
    std::string key = name.substr(0, kConstantNameMax);
    ctx.ls.declared_constants[key] = value;
    ctx.info->constants.emplace_back(key, value);
    if (ctx.options && ctx.options->declare_constant) ctx.options->declare_constant(key, value);
}

// Fails with 1077 when a constant of that name exists already.
void check_new_constant(PPContext& ctx, const std::string& name)
{
    // Cut to the same length as in declare_constant, so two long names that share their first 127
    // characters count as one constant and clash.
    std::string key = name.substr(0, kConstantNameMax);
    // Only receives the value from the lookup callback; what matters here is whether the callback
    // finds one.
    LexConstant k;
    if (ctx.ls.declared_constants.count(key) || (ctx.ls.constants && ctx.ls.constants(key, k)))
        fail(ctx, ERR_CSTDOUBLEDEF, key);
}


// ---- resource declarations ----

constexpr size_t kDirectoryMax = 1023;
constexpr size_t kLoaderMax = 255;
constexpr size_t kMaxGradientStops = 64;

// Working directory of the running process, the fallback when the source has no directory of its
// own. The error_code overload keeps a failed query from throwing; the result is then empty.
std::string current_directory()
{
    std::error_code ec;
    std::string dir = std::filesystem::current_path(ec).string();
    if (ec) dir.clear();
    if (dir.size() > kDirectoryMax) dir.resize(kDirectoryMax);
    return dir;
}

// The comparison is exact, upper and lower case included.
bool is_builtin_font(const std::string& name)
{
    static const char* const kFonts[] = {":::default_sans", ":::default_serif", ":::default_mono",
                                         ":::default_bitmap", ":::default_truetype"};
    for (const char* f : kFonts)
        if (name == f) return true;
    return false;
}

// Completes an entry and appends it to ctx.info->entries, so the list keeps the order of
// declaration. Handlers move their entry in and must not use it afterwards.
void add_entry(PPContext& ctx, PreprocessorEntry entry)
{
    auto& list = ctx.info->entries;
    // An application icon or a catalog replaces the earlier one, and the new one goes to the end
    // of the list. Erasing one entry is enough as long as these types are added through this
    // function.
    if (entry.type == RES_APPICON || entry.type == RES_CATALOG) {
        for (auto it = list.begin(); it != list.end(); ++it)
            if (it->type == entry.type) {
                list.erase(it);
                break;
            }
    }
    // Overrides even an explicit link key, as a built-in font is a name and not a file.
    if (entry.type == RES_FONT && is_builtin_font(entry.name)) entry.linked = 0;
    // These four kinds get no directory. The others record the one in force at the declaration, so
    // a relative file name keeps its meaning after the source has been read.
    if (entry.type != RES_KEYDOWN && entry.type != RES_REQUIRE &&
        entry.type != RES_WARNING && entry.type != RES_BUTTON) {
        std::string dir = pp_current_directory(ctx);
        entry.directory = dir.empty() ? current_directory() : dir.substr(0, kDirectoryMax);
    }
    list.push_back(std::move(entry));
}

// An object id: a constant expression with no fractional part.
int32_t read_id(PPContext& ctx)
{
    double v = number_arg(ctx);
    // 3.0 passes and 3.5 fails. NaN fails too, because it never equals itself.
    if (v != std::floor(v)) fail(ctx, ERR_INTEXPECTED);
    return truncate_int(v);
}

// Signed values stick to the int32_t limits. Colours and similar values go through unsigned_value
// instead, as they may need the range above 2147483647.
int32_t int_value(PPContext& ctx) { return truncate_int(number_arg(ctx)); }
uint32_t unsigned_value(PPContext& ctx) { return ce_to_unsigned(number_arg(ctx)); }

// Reads a string argument and cuts it silently to max bytes. The text is copied before pp_next
// replaces the token, and the token after the string is current on return.
std::string bounded_string(PPContext& ctx, size_t max)
{
    std::string s = string_arg(ctx);
    pp_next(ctx, false);
    if (s.size() > max) s.resize(max);
    return s;
}

// "usertags" = { name = value, ... }: strings are kept as text, anything else is a
// constant expression.
void read_user_tags(PPContext& ctx, std::vector<PPUserTag>& tags)
{
    // Runs inside the read_options call of the surrounding command. The nesting works because the
    // reading state lives in the lexer and the inner call ends right after its own '}'.
    read_options(ctx, [&](const std::string& key) {
        PPUserTag tag;
        tag.key = key;
        if (ctx.ls.token == TK_STRING) {
            tag.is_string = true;
            tag.text = ctx.ls.value.text;
            pp_next(ctx, false);
        } else {
            tag.number = number_arg(ctx);
        }
        tags.push_back(std::move(tag));
    });
}

// "scalewidth" / "scaleheight": a number, or text whose leading integer is stored
// negated ("50%" gives -50).
int32_t scale_value(PPContext& ctx)
{
    if (ctx.ls.token == TK_STRING) {
        // atol stops at the first character that does not belong to the number, so the percent
        // sign needs no handling; text without leading digits gives 0. The sign keeps "50%",
        // stored as -50, apart from a plain 50 in the same field.
        long v = std::atol(ctx.ls.value.text.c_str());
        pp_next(ctx, false);
        return static_cast<int32_t>(-v);
    }
    return int_value(ctx);
}

// Reads pairs of colour and position: { 255, 0, 128, 100 } gives two stops, colour 255 at position
// 0 and colour 128 at position 100. The old stops are cleared first, so a repeated key replaces
// the earlier list instead of extending it.
void read_gradient_colors(PPContext& ctx, PPGradient& g)
{
    LexerState& ls = ctx.ls;
    if (ls.token != '{') fail(ctx, ERR_BRACEOPEN);
    pp_next(ctx, false);
    g.stops.clear();
    while (ls.token != '}') {
        // Tested before a pair is read, so the list never grows beyond kMaxGradientStops.
        if (g.stops.size() >= kMaxGradientStops) fail(ctx, ERR_INTERNAL);
        PPGradientStop stop;
        stop.color = unsigned_value(ctx);
        expect_comma(ctx);
        stop.position = number_arg(ctx);
        g.stops.push_back(stop);
        if (ls.token == ',') pp_next(ctx, false);
    }
    pp_next(ctx, false);
}

// Handles the image declarations, which share the form id, "file", { options }. Most option values
// go straight into the entry. Those that depend on one another wait in locals until the table is
// complete, so their keys may come in any order.
void image_command(PPContext& ctx, int32_t type)
{
    LexerState& ls = ctx.ls;
    PreprocessorEntry e;
    e.type = type;
    e.line = ctx.command_line;
    e.linked = 1;
    // 64 bits wide so that -1 can mean "not given" while the whole uint32_t range, 0xFFFFFFFF
    // included, stays usable as a value.
    int64_t transparency = -1;
    int64_t pen = -1;
    bool alpha = false, transp = false, palette = false;
    pp_next(ctx, false);
    e.id = read_id(ctx);
    expect_comma(ctx);
    e.name = string_arg(ctx);
    pp_next(ctx, false);
    const bool bgpic = type == RES_BGPIC, brush = type == RES_BRUSH;
    const bool anim = type == RES_ANIM, sprite = type == RES_SPRITE;
    if (ls.token == ',') {
        pp_next(ctx, false);
        read_options(ctx, [&](const std::string& k) {
            PPImageOptions& im = e.image;
            PPBGPicOptions& bg = e.bgpic;
            // A key is accepted just for the types that know it: scalewidth goes to the bgpic
            // options for @BGPIC, to the image options for @BRUSH, and ends as an unknown tag for
            // @ANIM. The comparison is exact, so keys have to arrive in lower case.
            if (k == "loader") e.loader = bounded_string(ctx, kLoaderMax);
            else if (k == "adapter") e.adapter = bounded_string(ctx, kLoaderMax);
            else if (k == "transparency") transparency = unsigned_value(ctx);
            else if (k == "transparentpen") pen = unsigned_value(ctx);
            else if (k == "loadalpha") alpha = number_arg(ctx) != 0;
            else if (k == "loadtransparency") transp = number_arg(ctx) != 0;
            else if (k == "loadpalette") palette = number_arg(ctx) != 0;
            else if (k == "link") e.linked = number_arg(ctx) != 0;
            else if (k == "usertags") read_user_tags(ctx, e.user_tags);
            else if (bgpic && k == "gradientcolors") read_gradient_colors(ctx, bg.gradient);
            else if (bgpic && k == "scalewidth") bg.scale_width = scale_value(ctx);
            else if (bgpic && k == "scaleheight") bg.scale_height = scale_value(ctx);
            else if (bgpic && k == "fillstyle") bg.fill_style = int_value(ctx);
            else if (bgpic && k == "fillcolor") bg.fill_color = unsigned_value(ctx);
            else if (bgpic && k == "fillpen") bg.fill_pen = unsigned_value(ctx);
            else if (bgpic && k == "texturebrush") bg.texture_brush = int_value(ctx);
            else if (bgpic && k == "texturex") bg.texture_x = int_value(ctx);
            else if (bgpic && k == "texturey") bg.texture_y = int_value(ctx);
            else if (bgpic && k == "smoothscale") bg.smooth_scale = int_value(ctx);
            else if (bgpic && k == "gradientstyle") bg.gradient.style = int_value(ctx);
            else if (bgpic && k == "gradientstartcolor") bg.gradient.start_color = unsigned_value(ctx);
            else if (bgpic && k == "gradientendcolor") bg.gradient.end_color = unsigned_value(ctx);
            else if (bgpic && k == "gradientangle") bg.gradient.angle = unsigned_value(ctx);
            else if (bgpic && k == "gradientcenterx") bg.gradient.center_x = number_arg(ctx);
            else if (bgpic && k == "gradientcentery") bg.gradient.center_y = number_arg(ctx);
            else if (bgpic && k == "gradientbalance") bg.gradient.balance = number_arg(ctx);
            else if (bgpic && k == "gradientborder") bg.gradient.border = number_arg(ctx);
            else if (!bgpic && k == "width") im.width = int_value(ctx);
            else if (!bgpic && k == "height") im.height = int_value(ctx);
            else if (!bgpic && k == "x") im.x = int_value(ctx);
            else if (!bgpic && k == "y") im.y = int_value(ctx);
            else if ((anim || sprite) && k == "frames") im.frames = int_value(ctx);
            else if ((anim || sprite) && k == "fpr") im.frames_per_row = int_value(ctx);
            else if (anim && k == "fromdisk") im.from_disk = int_value(ctx);
            else if (anim && k == "skiploopframes") im.skip_loop_frames = int_value(ctx);
            else if (anim && k == "deinterlace") im.deinterlace = int_value(ctx);
            else if (brush && k == "scalewidth") im.scale_width = scale_value(ctx);
            else if (brush && k == "scaleheight") im.scale_height = scale_value(ctx);
            else if (brush && k == "globalalpha") im.global_alpha = int_value(ctx);
            else if (brush && k == "hardware") im.hardware = int_value(ctx);
            else if (brush && k == "smoothscale") im.smooth_scale = int_value(ctx);
            else if (brush && k == "display") im.display = int_value(ctx);
            else fail(ctx, ERR_UNKNOWNTAG, k);
        });
    }
    // Alpha wins when loadalpha and loadtransparency are both given; the two flags are not set
    // together.
    if (alpha) e.flags |= IMAGE_LOAD_ALPHA;
    else if (transp) e.flags |= IMAGE_LOAD_TRANSPARENCY;
    if (palette) {
        e.flags |= IMAGE_LOAD_PALETTE;
        // The pen travels in the top byte of the flags: pen 5 adds 5 << 24, which is 0x05000000.
        // Its low 8 bits alone survive the shift, and without loadpalette the pen is ignored.
        if (pen >= 0) e.flags |= IMAGE_LOAD_TRANSPEN | (static_cast<uint32_t>(pen) << 24);
    }
    // Stays -1 when no transparent colour was given, the same mark that read_old_image_spec uses.
    e.value = transparency;
    add_entry(ctx, std::move(e));
}

// @ICON id, { {image = ...}, ... }
void read_icon_images(PPContext& ctx, std::vector<PPIconImage>& list)
{
    LexerState& ls = ctx.ls;
    pp_next(ctx, false);  // the outer '{'
    // Needs at least one image: an empty outer table fails at the first test, and a comma has to
    // be followed by another '{'.
    for (;;) {
        if (ls.token != '{') fail(ctx, ERR_MISSINGFIELD, "Image");
        PPIconImage img;
        // Each image keeps a directory of its own, with the same fallback as in add_entry, besides
        // the one stored for the whole entry.
        img.directory = pp_current_directory(ctx);
        if (img.directory.empty()) img.directory = current_directory();
        bool has_image = false;
        read_options(ctx, [&](const std::string& k) {
            if (k == "type") {
                int32_t kind = int_value(ctx);
                if (kind != ICON_KIND_FILE && kind != ICON_KIND_BRUSH) fail(ctx, ERR_WRONGUSAGE);
                img.kind = kind;
            } else if (k == "image" || k == "selimage") {
                bool selected = k == "selimage";
                // The kind in force at this moment decides whether a file name or a brush id is
                // read, so within one table type has to come before image and selimage.
                if (img.kind == ICON_KIND_FILE) {
                    std::string f = string_arg(ctx);
                    pp_next(ctx, false);
                    (selected ? img.selected_image : img.image) = f;
                } else {
                    (selected ? img.selected_brush : img.brush) = int_value(ctx);
                }
                if (selected) img.flags |= ICON_SELECTED;
                else has_image = true;
            } else if (k == "loader") {
                img.loader = bounded_string(ctx, kLoaderMax);
            } else if (k == "adapter") {
                img.adapter = bounded_string(ctx, kLoaderMax);
            } else if (k == "link") {
                img.linked = number_arg(ctx) != 0;
            } else if (k == "loadpalette") {
                if (number_arg(ctx) != 0) img.flags |= ICON_LOADPALETTE;
            } else if (k == "standard") {
                if (number_arg(ctx) != 0) img.flags |= ICON_STANDARD;
            } else {
                fail(ctx, ERR_UNKNOWNTAG, k);
            }
        });
        // A selimage key alone is not enough: it sets ICON_SELECTED but leaves has_image false.
        if (!has_image) fail(ctx, ERR_MISSINGFIELD, "Image");
        list.push_back(std::move(img));
        if (ls.token == '}') break;
        if (ls.token != ',') fail(ctx, ERR_BRACECLOSE);
        pp_next(ctx, false);
    }
    pp_next(ctx, false);
}

// @PALETTE id, { depth = ..., colors = {...} }
void read_palette_table(PPContext& ctx, PPPalette& pal)
{
    LexerState& ls = ctx.ls;
    bool depth_given = false;
    read_options(ctx, [&](const std::string& k) {
        if (k == "depth") {
            int32_t d = int_value(ctx);
            // One to eight bits, which matches the limit of 256 colours below.
            if (d < 1 || d > 8) fail(ctx, ERR_DEPTHRANGE);
            pal.depth = d;
            depth_given = true;
        } else if (k == "type") {
            pal.type = int_value(ctx);
        } else if (k == "transparentpen") {
            pal.transparent_pen = static_cast<int32_t>(unsigned_value(ctx));
        } else if (k == "colors") {
            if (ls.token != '{') fail(ctx, ERR_BRACEOPEN);
            pp_next(ctx, false);
            // Counting starts again, so a second colors key writes over the first.
            pal.color_count = 0;
            while (ls.token != '}') {
                // Tested before the store, so the highest index written is 255.
                if (pal.color_count >= 256) fail(ctx, ERR_DEPTHRANGE);
                pal.colors[pal.color_count++] = unsigned_value(ctx);
                if (ls.token == ',') pp_next(ctx, false);
                else if (ls.token != '}') fail(ctx, ERR_BRACECLOSE);
            }
            pp_next(ctx, false);
        } else {
            fail(ctx, ERR_UNKNOWNTAG, k);
        }
    });
    // A colour list overrides the type key. Without a depth key, the depth becomes the smallest
    // one with room for the colours: for five colours d goes from 1 (room for 2) over 2 (room for
    // 4) to 3 (room for 8) and stops, while 256 colours end at 8.
    if (pal.color_count > 0) {
        pal.type = PALETTE_GIVEN;
        if (!depth_given) {
            int d = 1;
            while (d < 8 && (1 << d) < pal.color_count) d++;
            pal.depth = d;
        }
    }
}

// Handles the declarations that name a file, a directory or a catalog. After the id, @ICON and
// @PALETTE may go on with an inline table instead of a string; these forms change the entry type
// and return early, so the code further down deals with named resources alone.
void resource_command(PPContext& ctx, int32_t type)
{
    LexerState& ls = ctx.ls;
    PreprocessorEntry e;
    e.type = type;
    e.line = ctx.command_line;
    e.linked = 1;
    pp_next(ctx, false);
    // A catalog has no id, in line with add_entry, which keeps a single one.
    if (type != RES_CATALOG) {
        e.id = read_id(ctx);
        expect_comma(ctx);
    }
    if (type == RES_ICON && ls.token == '{') {
        e.type = RES_ICON_IMAGES;
        // The inline table as a whole has nothing to link; its images carry their own linked
        // setting.
        e.linked = 0;
        read_icon_images(ctx, e.icons);
        add_entry(ctx, std::move(e));
        return;
    }
    if (type == RES_PALETTE && ls.token == '{') {
        e.type = RES_PALETTE_TABLE;
        e.linked = 0;
        read_palette_table(ctx, e.palette);
        add_entry(ctx, std::move(e));
        return;
    }
    e.name = string_arg(ctx);
    pp_next(ctx, false);
    if (type == RES_FONT) {
        // A font must give a number right after its name; the options table, if there is one,
        // comes behind it.
        expect_comma(ctx);
        e.value = unsigned_value(ctx);
    }
    // Recursive unless the recursive key says otherwise.
    if (type == RES_DIRECTORY) e.value = 1;
    // Decides which types accept the loader and adapter keys. RES_FILE takes an adapter but no
    // loader, and RES_DIRECTORY and RES_CATALOG take neither.
    const bool takes_loader = type == RES_SAMPLE || type == RES_MUSIC ||
                              type == RES_VIDEO || type == RES_ICON ||
                              type == RES_PALETTE || type == RES_FONT;
    const bool takes_adapter = takes_loader || type == RES_FILE;
    uint32_t engine = 0, charmap = 0;
    bool no_cache = false, use_points = false;
    if (ls.token == ',') {
        pp_next(ctx, false);
        read_options(ctx, [&](const std::string& k) {
            if (takes_loader && k == "loader") e.loader = bounded_string(ctx, kLoaderMax);
            else if (takes_adapter && k == "adapter") e.adapter = bounded_string(ctx, kLoaderMax);
            else if (k == "link") e.linked = number_arg(ctx) != 0;
            else if (k == "usertags") read_user_tags(ctx, e.user_tags);
            else if (type == RES_FONT && k == "engine") engine = unsigned_value(ctx);
            else if (type == RES_FONT && k == "cache") no_cache = number_arg(ctx) == 0;
            else if (type == RES_FONT && k == "usepoints") use_points = number_arg(ctx) != 0;
            else if (type == RES_FONT && k == "charmap") charmap = unsigned_value(ctx);
            else if (type == RES_DIRECTORY && k == "recursive") e.value = int_value(ctx);
            else fail(ctx, ERR_UNKNOWNTAG, k);
        });
    }
    if (type == RES_FONT) {
        // Packs the font options into one word: the engine number at the bottom, 0x10000 when the
        // cache is off, 0x20000 for points, and the charmap in the top byte. Engine 1 with the
        // cache off and points on gives 0x30001. The parts are collected in locals first, so the
        // keys can come in any order.
        e.flags = engine | (no_cache ? 0x10000u : 0) | (use_points ? 0x20000u : 0);
        if (charmap) e.flags |= charmap << 24;
    }
    add_entry(ctx, std::move(e));
}

// ---- display, screen, backfill, application icon and menu declarations ----

int32_t lookup_name(PPContext& ctx, const AppletNamedValue* table, size_t n)
{
    // The text is lowered before the comparison, so the table has to hold lower-case names. The
    // original spelling is kept for the error message.
    std::string name = string_arg(ctx);
    std::string lower = lex_lower(name);
    for (size_t i = 0; i < n; i++)
        if (lower == table[i].name) {
            pp_next(ctx, false);
            return table[i].value;
        }
    fail(ctx, ERR_UNKNOWNTAG, name);
}

int32_t read_display_mode(PPContext& ctx)
{
    return lookup_name(ctx, APPLET_DISPLAY_MODE_NAMES, std::size(APPLET_DISPLAY_MODE_NAMES));
}

// Automatic ids of brushes declared by backfill tables; they count up for the run.
int32_t g_backfill_brush_id = PP_BACKFILL_BRUSH_BASE;

// Reads a backfill table into bf, for @BACKFILL as well as for the backfill key of @DISPLAY.
// Whether the chosen type has what it needs is tested after the whole table is read, so the order
// of the keys does not matter.
void read_backfill(PPContext& ctx, PPBackfill& bf)
{
    std::string brush_file;
    bool link_brush = true;
    read_options(ctx, [&](const std::string& k) {
        // The two keys that take strings are handled before number_arg below, which evaluates the
        // value of the remaining keys before the key itself is looked at.
        if (k == "type") {
            bf.type = lookup_name(ctx, APPLET_BACKFILL_NAMES, std::size(APPLET_BACKFILL_NAMES));
            return;
        }
        if (k == "brushfile") {
            brush_file = string_arg(ctx);
            pp_next(ctx, false);
            return;
        }
        double v = number_arg(ctx);
        if (k == "color" || k == "startcolor") bf.color = ce_to_unsigned(v);
        else if (k == "endcolor") bf.end_color = ce_to_unsigned(v);
        else if (k == "x") bf.x = truncate_int(v);
        else if (k == "y") bf.y = truncate_int(v);
        else if (k == "brush") bf.brush = truncate_int(v);
        else if (k == "scalepicture") bf.scale_picture = truncate_int(v);
        else if (k == "transparency") bf.transparency = ce_to_unsigned(v);
        else if (k == "linkbrushfile") link_brush = v != 0;
        else if (k == "smoothscale") bf.smooth_scale = truncate_int(v);
        else if (k == "hidetitlebar") bf.hide_title_bar = truncate_int(v);
        else fail(ctx, ERR_UNKNOWNTAG, k);
    });
    bool ok = true;
    switch (bf.type) {
    // 0xFFFFFFFF counts as no colour and brush 0 as no brush. A texture or picture is content with
    // either a brush id or a brush file.
    case BACKFILL_COLOR: ok = bf.color != 0xFFFFFFFFu; break;
    case BACKFILL_GRADIENT: ok = bf.color != 0xFFFFFFFFu && bf.end_color != 0xFFFFFFFFu; break;
    case BACKFILL_TEXTURE:
    case BACKFILL_PICTURE: ok = bf.brush != 0 || !brush_file.empty(); break;
    default: break;
    }
    if (!ok) fail(ctx, ERR_BACKFILL);
    // A brush file becomes a brush entry of its own with an automatic id: the first gets
    // PP_BACKFILL_BRUSH_BASE, the next one that plus 1. This id replaces one given with the brush
    // key. In @DISPLAY the brush lands in the list ahead of its display, which is added later.
    if (!brush_file.empty()) {
        PreprocessorEntry e;
        e.type = RES_BRUSH;
        e.id = g_backfill_brush_id++;
        e.name = brush_file;
        e.value = bf.transparency;
        e.linked = link_brush ? 1 : 0;
        e.line = ctx.command_line;
        bf.brush = e.id;
        add_entry(ctx, std::move(e));
    }
}

// Reads a list of rectangles. An empty inner table is skipped, but one with at least one key must
// give x, y, width and height: { x = 0, y = 0, width = 50 } fails because height is absent.
void read_regions(PPContext& ctx, std::vector<PPRegion>& regions)
{
    LexerState& ls = ctx.ls;
    if (ls.token != '{') fail(ctx, ERR_BRACEOPEN);
    pp_next(ctx, false);
    while (ls.token != '}') {
        PPRegion r;
        // Same order as vals below: x, y, width, height.
        bool given[4] = {false, false, false, false};
        bool empty = true;
        read_options(ctx, [&](const std::string& k) {
            empty = false;
            int32_t v = int_value(ctx);
            if (k == "type") r.shape = v;
            else if (k == "x") { r.x = v; given[0] = true; }
            else if (k == "y") { r.y = v; given[1] = true; }
            else if (k == "width") { r.width = v; given[2] = true; }
            else if (k == "height") { r.height = v; given[3] = true; }
            else fail(ctx, ERR_UNKNOWNTAG, k);
        });
        if (!empty) {
            // a coordinate given as 100000 counts as not given
            const int32_t vals[4] = {r.x, r.y, r.width, r.height};
            for (int i = 0; i < 4; i++)
                if (!given[i] || vals[i] == 100000) fail(ctx, ERR_MISSINGPARAMTR);
            if (regions.size() >= PP_MAX_REGIONS) fail(ctx, ERR_INTERNAL);
            regions.push_back(r);
        }
        if (ls.token == ',') pp_next(ctx, false);
        else if (ls.token != '}') fail(ctx, ERR_BRACECLOSE);
    }
    pp_next(ctx, false);
}

// Clears the bit as well as setting it, so a key given as 0 takes back a default or an earlier
// key.
void set_bit(uint32_t& word, uint32_t bit, bool on)
{
    if (on) word |= bit;
    else word &= ~bit;
}

// Lets a caller with keys of its own share the gradient keys. For a key it does not know it sets
// known to false and reads no token, so the caller can still read the value itself.
void read_gradient_key(PPContext& ctx, PPGradient& g, const std::string& k, bool* known)
{
    *known = true;
    if (k == "gradientcolors") read_gradient_colors(ctx, g);
    else if (k == "gradientstyle") g.style = int_value(ctx);
    else if (k == "gradientstartcolor") g.start_color = unsigned_value(ctx);
    else if (k == "gradientendcolor") g.end_color = unsigned_value(ctx);
    else if (k == "gradientangle") g.angle = unsigned_value(ctx);
    else if (k == "gradientcenterx") g.center_x = number_arg(ctx);
    else if (k == "gradientcentery") g.center_y = number_arg(ctx);
    else if (k == "gradientbalance") g.balance = number_arg(ctx);
    else if (k == "gradientborder") g.border = number_arg(ctx);
    else *known = false;
}

// Builds a display entry; without an id the display is number 1. Keys are looked up in stages:
// first the on/off table DISPLAY_SWITCHES, then the gradient keys, then the chain below. A name in
// an earlier stage hides the same name in a later one.
void cmd_display(PPContext& ctx)
{
    LexerState& ls = ctx.ls;
    pp_next(ctx, false);
    PreprocessorEntry e;
    e.type = RES_DISPLAY;
    e.line = ctx.command_line;
    e.value = -1;
    e.id = 1;
    if (ls.token != '{') {
        e.id = read_id(ctx);
        expect_comma(ctx);
    }
    PPDisplay& d = e.display;
    // Set ahead of the options, so a switch for the same bit could still clear it.
    if (e.id == 1) d.flags |= DISP_ACTIVE;
    if (ls.token != '{') fail(ctx, ERR_BRACEOPEN);
    auto text = [&](std::string& target, size_t max) { target = bounded_string(ctx, max); };
    read_options(ctx, [&](const std::string& k) {
        for (const DisplaySwitch& sw : DISPLAY_SWITCHES)
            if (k == sw.name) {
                // The table entry says which of the two flag words its bit belongs to, as the same
                // bit value can stand for different switches in them.
                set_bit((sw.kind & DISPSWITCH_WORD2) ? d.flags2 : d.flags, sw.bit, number_arg(ctx) != 0);
                return;
            }
        bool known = false;
        read_gradient_key(ctx, d.gradient, k, &known);
        if (known) return;
        if (k == "title") text(d.title, kAppletStringMax);
        else if (k == "pubscreen") text(d.pubscreen, 63);
        else if (k == "screenname") text(d.screenname, 63);
        else if (k == "screentitle") text(d.screentitle, 255);
        else if (k == "subtitle") text(d.subtitle, 255);
        else if (k == "xserver") text(d.xserver, 255);
        else if (k == "x") d.x = int_value(ctx);
        else if (k == "y") d.y = int_value(ctx);
        else if (k == "width") d.width = int_value(ctx);
        else if (k == "height") d.height = int_value(ctx);
        else if (k == "color") d.color = unsigned_value(ctx);
        else if (k == "bgpic") {
            d.bgpic = int_value(ctx);
            // The flag records that a picture was given, since the id alone may be any integer.
            d.flags |= DISP_BGPIC;
        } else if (k == "scalemode") {
            int32_t m = int_value(ctx);
            if (m == 1) d.flags |= DISP_AUTOSCALE;
            else if (m == 2) d.flags |= DISP_LAYERSCALE;
            else if (m != 0) fail(ctx, ERR_WRONGUSAGE);
        } else if (k == "scalewidth") d.scale_width = scale_value(ctx);
        else if (k == "scaleheight") d.scale_height = scale_value(ctx);
        else if (k == "scalefactor") d.scale_factor = number_arg(ctx);
        else if (k == "smoothscale") {
            set_bit(d.flags, DISP_SMOOTHSCALE, number_arg(ctx) != 0);
            // The GIVEN bit tells smoothscale = 0 apart from a key that is absent; keepproportions
            // and scaleswitch work the same way.
            d.flags2 |= DISP2_SMOOTHSCALE_GIVEN;
        } else if (k == "keepproportions") {
            set_bit(d.flags, DISP_KEEPPROPORTIONS, number_arg(ctx) != 0);
            d.flags2 |= DISP2_KEEPPROPORTIONS_GIVEN;
        } else if (k == "scaleswitch") {
            set_bit(d.flags2, DISP2_SCALESWITCH, number_arg(ctx) != 0);
            d.flags2 |= DISP2_SCALESWITCH_GIVEN;
        } else if (k == "dragregion") read_regions(ctx, d.drag_regions);
        else if (k == "sizeregion") read_regions(ctx, d.size_regions);
        else if (k == "fillstyle") d.fill_style = int_value(ctx);
        else if (k == "texturebrush") d.texture_brush = int_value(ctx);
        else if (k == "texturex") d.texture_x = int_value(ctx);
        else if (k == "texturey") d.texture_y = int_value(ctx);
        else if (k == "fillpen") d.fill_pen = int_value(ctx);
        else if (k == "palette") d.palette = int_value(ctx);
        else if (k == "backfill") read_backfill(ctx, d.screen.backfill);
        else if (k == "mode") d.screen.mode = read_display_mode(ctx);
        else if (k == "scrwidth") d.screen.width = int_value(ctx);
        else if (k == "scrheight") d.screen.height = int_value(ctx);
        else if (k == "scrdepth") d.screen.depth = int_value(ctx);
        else if (k == "desktop") d.screen.desktop = int_value(ctx);
        else if (k == "hidetitlebar") d.hide_title_bar = int_value(ctx);
        else if (k == "orientation") d.orientation = int_value(ctx);
        else if (k == "monitor") d.monitor = int_value(ctx) - 1;
        else if (k == "menu") d.menu = int_value(ctx);
        else if (k == "immersivemode") d.immersive_mode = int_value(ctx);
        else if (k == "usertags") read_user_tags(ctx, e.user_tags);
        else fail(ctx, ERR_UNKNOWNTAG, k);
    });
    add_entry(ctx, std::move(e));
}

// Fills the screen settings of the whole program in ctx.info instead of adding an entry. Keys that
// are absent leave their fields alone, so a second @SCREEN changes just what it names.
void cmd_screen(PPContext& ctx)
{
    PPScreen& scr = ctx.info->screen;
    pp_next(ctx, false);
    read_options(ctx, [&](const std::string& k) {
        // This value is a string, so the key has to be caught before int_value below, which
        // expects a number.
        if (k == "mode") {
            scr.mode = read_display_mode(ctx);
            return;
        }
        int32_t v = int_value(ctx);  // the value is read before the key is looked at
        if (k == "desktop") scr.desktop = v;
        else if (k == "width") scr.width = v;
        else if (k == "height") scr.height = v;
        else if (k == "depth") scr.depth = v;
        else if (k == "hidetitlebar") scr.backfill.hide_title_bar = v, scr.hide_title_bar = v;
        else fail(ctx, ERR_UNKNOWNTAG, k);
    });
}

// Stores the backfill inside the @SCREEN settings. The hidetitlebar key of @SCREEN writes to the
// same structure, so when both commands give it, the later one wins in that field.
void cmd_backfill(PPContext& ctx)
{
    pp_next(ctx, false);
    read_backfill(ctx, ctx.info->screen.backfill);
}

// Accepts two forms. A single string adds an entry, which replaces an earlier icon entry through
// add_entry; a table fills the fixed icon slots in ctx.info and adds no entry.
void cmd_appicon(PPContext& ctx)
{
    LexerState& ls = ctx.ls;
    pp_next(ctx, false);
    if (ls.token == TK_STRING) {
        PreprocessorEntry e;
        e.type = RES_APPICON;
        e.line = ctx.command_line;
        e.linked = 1;
        e.name = ls.value.text;
        pp_next(ctx, false);
        add_entry(ctx, std::move(e));
        return;
    }
    PPIconSlot* slots = ctx.info->icons;
    read_options(ctx, [&](const std::string& k) {
        // Even defaulticon takes a string, a size such as "48x48". The string stays the current
        // token until its key has been handled, hence the pp_next at the end.
        std::string text = string_arg(ctx);
        if (k == "defaulticon") {
            std::string want = lex_lower(text);
            bool found = false;
            // Goes through the whole table instead of stopping at a match, so the standard mark is
            // taken away from the other slots. A size that fits no slot is an error.
            for (int i = 0; i < PP_ICON_SLOTS; i++) {
                char size[32];
                std::snprintf(size, sizeof size, "%dx%d", slots[i].width, slots[i].height);
                slots[i].standard = want == size;
                found = found || slots[i].standard;
            }
            if (!found) fail(ctx, ERR_WRONGUSAGE);
        } else {
            int slot = -1;
            for (int i = 0; i < PP_ICON_SLOTS; i++)
                if (k == slots[i].name) slot = i;
            if (slot < 0) fail(ctx, ERR_UNKNOWNTAG, k);
            slots[slot].file = text;
        }
        pp_next(ctx, false);
    });
}

// Two bits of the menu flags that exclude each other: flags = 9 sets both 1 and 8 and is refused.
constexpr uint32_t kMenuToggle = 1, kMenuRadio = 8;
// Levels count from 0 at the top, so 0, 1 and 2 are allowed and a submenu below level 2 fails.
constexpr int kMenuMaxLevels = 3;

// Reads one menu level and calls itself for a nested one. An item starts with its title, followed
// by key = value pairs and at most one nested table in any order; the nested table fills the
// item's own submenu list, so the result is a tree. On return the token after the closing brace of
// the level is current, and the parent level goes on from there.
void read_menu_tree(PPContext& ctx, std::vector<PPMenuNode>& nodes, int level)
{
    LexerState& ls = ctx.ls;
    if (level >= kMenuMaxLevels) fail(ctx, ERR_MENUCOMPLEXITY);
    if (ls.token != '{') fail(ctx, ERR_BRACEOPEN);
    pp_next(ctx, false);
    while (ls.token != '}') {
        if (ls.token != '{') fail(ctx, ERR_BRACEOPEN);
        pp_next(ctx, false);
        PPMenuNode node;
        // An item written as {} gets no title and counts as a separator, subject to the level test
        // below.
        if (ls.token != '}') {
            if (ls.token != TK_STRING) fail(ctx, ERR_STRINGEXPECTED);
            node.title = ls.value.text;
            pp_next(ctx, false);
            bool tree_seen = false;
            while (ls.token == ',') {
                pp_next(ctx, false);
                if (ls.token == '{') {
                    if (tree_seen) fail(ctx, ERR_DOUBLEMENU);
                    tree_seen = true;
                    read_menu_tree(ctx, node.submenu, level + 1);
                    // The token behind the nested table is current already, so the loop test can
                    // look for the next comma at once.
                    continue;
                }
                if (ls.token != TK_NAME) fail(ctx, ERR_TAGEXPECTED);
                std::string key = ls.value.text;
                pp_next(ctx, false);
                if (ls.token != '=') fail(ctx, ERR_EQUALEXPECTED);
                pp_next(ctx, false);
                if (key == "flags") {
                    node.flags = unsigned_value(ctx);
                    if ((node.flags & kMenuToggle) && (node.flags & kMenuRadio))
                        fail(ctx, ERR_RADIOTOGGLEMENU);
                } else if (key == "id") {
                    node.id = string_arg(ctx);
                    node.has_id = true;
                    pp_next(ctx, false);
                } else if (key == "hotkey") {
                    node.hotkey = string_arg(ctx);
                    node.has_hotkey = true;
                    pp_next(ctx, false);
                } else {
                    fail(ctx, ERR_UNKNOWNTAG, key);
                }
            }
            if (ls.token != '}') fail(ctx, ERR_BRACECLOSE);
        }
        // a separator (no title) is not allowed at the top level
        if (node.title.empty() && level == 0) fail(ctx, ERR_STRINGEXPECTED);
        pp_next(ctx, false);
        nodes.push_back(std::move(node));
        if (ls.token == ',') pp_next(ctx, false);
        else if (ls.token != '}') fail(ctx, ERR_BRACECLOSE);
    }
    // Holds for submenus as well as for the top level: a table that is written must have at least
    // one item.
    if (nodes.empty()) fail(ctx, ERR_EMPTYMENUTREE);
    pp_next(ctx, false);
}

void cmd_menu(PPContext& ctx)
{
    pp_next(ctx, false);
    PreprocessorEntry e;
    e.type = RES_MENU;
    e.line = ctx.command_line;
    e.id = read_id(ctx);
    expect_comma(ctx);
    read_menu_tree(ctx, e.menu, 0);
    add_entry(ctx, std::move(e));
}

// ---- conditional compilation ----

bool is_true(double v) { return v != 0 || std::isnan(v); }

// After a condition: returns to the text after it, then compiles or skips it.
void continue_after_condition(PPContext& ctx, bool compile, int32_t if_line)
{
    // Evaluating the condition has read one token beyond it. Going back to the state saved before
    // that token lets the skipper start right behind the condition, or lets the token be read
    // again in normal mode.
    lex_restore(ctx.ls, ctx.before_last);
    if (!compile) lex_skip_conditional(ctx.ls, if_line, ctx.ls.conditions.size());
    pp_next(ctx, false);
}

// Both steps run in pp mode, which percent_dispatch also uses where a name must not fail as an
// unknown constant.
double read_condition(PPContext& ctx)
{
    pp_next(ctx, true);
    double v = 0;
    pp_eval_constant(ctx, -1, true, v);
    return v;
}

void check_first_in_line(PPContext& ctx)
{
    if (!pp_at_line_start(ctx.ls)) fail(ctx, ERR_FIRSTPREPROC);
}

// Opens a conditional block. The block is pushed before the jump, because continue_after_condition
// passes the depth of the stack to the skipper and that depth has to include this block. taken
// remembers whether a branch has been compiled yet.
void cmd_if(PPContext& ctx)
{
    if (ctx.ls.conditions.size() >= LEX_MAX_CONDITIONS) fail(ctx, ERR_INTERNAL);
    check_first_in_line(ctx);
    bool taken = is_true(read_condition(ctx));
    ctx.ls.conditions.push_back(LexCondition{ctx.command_line, taken, false});
    continue_after_condition(ctx, taken, ctx.command_line);
}

// Compiles its branch when no earlier branch was taken and its own condition holds. After an @IF
// 0, a first @ELSEIF 1 is compiled and sets taken, so a second @ELSEIF 1 is skipped. The condition
// is evaluated in either case, so an error in it is reported even if the branch cannot be taken.
void cmd_elseif(PPContext& ctx)
{
    auto& conds = ctx.ls.conditions;
    if (conds.empty()) fail(ctx, ERR_ELSEWOIF);
    if (conds.back().else_seen) fail(ctx, ERR_ELSEIFAFTERELSE);
    check_first_in_line(ctx);
    bool value = is_true(read_condition(ctx));
    LexCondition& top = conds.back();
    bool compile = !top.taken && value;
    if (compile) top.taken = true;
    continue_after_condition(ctx, compile, top.line);
}

// Takes its branch when none before it was taken. else_seen makes a second @ELSE or a later
// @ELSEIF of the same block an error. The lexer needs no restoring here, unlike after a condition,
// because no token past the word has been read.
void cmd_else(PPContext& ctx)
{
    auto& conds = ctx.ls.conditions;
    if (conds.empty()) fail(ctx, ERR_ELSEWOIF);
    check_first_in_line(ctx);
    LexCondition& top = conds.back();
    if (top.else_seen) fail(ctx, ERR_ELSETWICE);
    top.else_seen = true;
    if (top.taken) {
        // skipping starts right after the word, before any token of the branch is read
        lex_skip_conditional(ctx.ls, top.line, conds.size());
    } else {
        top.taken = true;
    }
    pp_next(ctx, false);
}

// Removes the innermost block, so the enclosing one, if there is one, is on top of the stack
// again.
void cmd_endif(PPContext& ctx)
{
    auto& conds = ctx.ls.conditions;
    if (conds.empty()) fail(ctx, ERR_ENDIFWOIF);
    check_first_in_line(ctx);
    conds.pop_back();
    pp_next(ctx, false);
}

// ---- other commands ----

void cmd_version(PPContext& ctx)
{
    pp_next(ctx, false);
    double major = number_arg(ctx);
    expect_comma(ctx);
    double minor = number_arg(ctx);
    check_version(ctx, truncate_int(major), truncate_int(minor));
}

// Keeps at most kAppletStringMax bytes of the text. target may be null: the string is then checked
// and passed over without being stored, as for @APPENTRY.
void cmd_applet_string(PPContext& ctx, std::string* target)
{
    pp_next(ctx, false);
    std::string text = string_arg(ctx);
    if (target) *target = text.substr(0, kAppletStringMax);
    pp_next(ctx, false);
}

// Records two things: run_flags_mask says that the source gave the option, and run_flags holds its
// value. An option set to 0 can so be told from one left out.
void set_option_flag(PPContext& ctx, uint32_t bit)
{
    double v = number_arg(ctx);
    bool on = v != 0;
    // The enabledebug key is stored as the opposite flag: enabledebug = 1 clears PP_OPT_NODEBUG
    // and enabledebug = 0 sets it.
    if (bit == PP_OPT_NODEBUG) on = !on;
    PreprocessorInfo& info = *ctx.info;
    info.run_flags_mask |= bit;
    if (on) info.run_flags |= bit;
    else info.run_flags &= ~bit;
}

// UTF-8 bytes to ISO-8859-1 (one byte per character, '?' above U+00FF; a byte that does
// not start a well-formed sequence stays as it is). Returns the bytes written.
size_t text_utf8_to_latin1_n(const char* src, char* dst, size_t n)
{
    // The range tests below need unsigned bytes; a signed char above 0x7F would be negative.
    const auto* s = reinterpret_cast<const unsigned char*>(src);
    // No step writes more bytes than it reads, so n bytes are enough for dst.
    size_t o = 0;
    for (size_t i = 0; i < n;) {
        unsigned c = s[i];
        // Sequence length taken from the lead byte. ASCII and stray continuation bytes get 1 and
        // are copied unchanged below.
        size_t k = c >= 0xF0 && c < 0xF8 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        // Bytes from 0xF8 up come out of the line above with length 3, but they start no valid
        // sequence.
        if (c >= 0xF8) k = 1;
        // A sequence cut off by the end of the input counts as malformed, which also keeps the
        // test of the following bytes from reading past n.
        bool ok = k > 1 && i + k <= n;
        for (size_t j = 1; ok && j < k; ++j) ok = (s[i + j] & 0xC0) == 0x80;
        if (!ok) {
            dst[o++] = static_cast<char>(c);
            ++i;
            continue;
        }
        // The mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three,
        // 0x07 for four. C3 A9 gives 3, then (3 << 6) | 0x29 = 0xE9, which fits one byte; E2 82 AC
        // gives 0x20AC, which is above 255 and becomes '?'.
        uint32_t v = c & (0x7F >> k);
        for (size_t j = 1; j < k; ++j) v = (v << 6) | (s[i + j] & 0x3F);
        dst[o++] = v < 256 ? static_cast<char>(v) : '?';
        i += k;
    }
    return o;
}

// The text being read was made UTF-8 from ISO-8859-1 on loading: it becomes ISO-8859-1
// again, and reading goes on in the new text at the same character.
void convert_input_to_latin1(PPContext& ctx)
{
    LexerState& ls = ctx.ls;
    if (ls.gen_active || !ls.input_begin) return;
    const char* begin = reinterpret_cast<const char*>(ls.input_begin);
    // pos and remaining describe the unread part, so together they mark the end of the text.
    const char* end = reinterpret_cast<const char*>(ls.pos + ls.remaining);
    const char* cur = reinterpret_cast<const char*>(lex_current_pos(ls));
    const size_t total = static_cast<size_t>(end - begin);
    // The result is never longer than the UTF-8 text, so this size is enough for both conversions
    // below; the resize then cuts it to what was written.
    auto text = std::make_shared<std::string>(total + 1, '\0');
    // characters before the current one give its offset in the new text
    const size_t offset = text_utf8_to_latin1_n(begin, text->data(), static_cast<size_t>(cur - begin));
    // Converted as a second piece so that the new place of the current character is known: if the
    // six bytes before it shrink to five, it stands at offset 5.
    const size_t rest = text_utf8_to_latin1_n(cur, text->data() + offset, static_cast<size_t>(end - cur));
    text->resize(offset + rest);
    const bool main_text = ls.include_level == 0;
    // The lexer keeps a share of the text, because input_begin and pos point straight into it from
    // here on.
    ls.owned_texts.push_back(text);
    const unsigned char* nb = reinterpret_cast<const unsigned char*>(text->data());
    ls.input_begin = nb;
    // At the end of input there is no current character to load again, so pos just moves to the
    // end of the new text.
    if (ls.current == -1) {
        ls.pos = nb + text->size();
        ls.remaining = 0;
    } else {
        ls.pos = nb + offset;
        ls.remaining = text->size() - offset;
        if (ls.remaining > 0) {
            // The lexer holds the current character in ls.current with pos already one past it;
            // the same arrangement is rebuilt here.
            ls.current = *ls.pos++;
            ls.remaining--;
        } else {
            ls.current = -1;
        }
    }
    // The converted copy is kept for the main source but not for an included file.
    if (main_text) {
        ctx.info->has_latin1_source = true;
        ctx.info->latin1_source = *text;
    }
}

// Switches the source encoding, where 1 stands for UTF-8 and 0 for ISO-8859-1. Asking for the
// encoding already in force does nothing, even when the options have fixed it. The one change
// possible is from UTF-8 to ISO-8859-1; the other way round is refused.
void set_encoding(PPContext& ctx, int32_t value)
{
    int32_t current = ctx.ls.utf8 ? 1 : 0;
    if (value == current) return;
    if (ctx.options && ctx.options->encoding_fixed) fail(ctx, ERR_DBLENCODING);
    if (value != 0) fail(ctx, ERR_BADENCODING);
    ctx.ls.utf8 = false;
    ctx.info->encoding = 0;
    if (ctx.options && ctx.options->source_converted) convert_input_to_latin1(ctx);
}

void cmd_options(PPContext& ctx)
{
    static const struct { const char* key; uint32_t bit; } kFlags[] = {
        {"softtimer", PP_OPT_SOFTTIMER}, {"nocommodity", PP_OPT_NOCOMMODITY},
        {"registerapplication", PP_OPT_REGISTERAPPLICATION}, {"nochdir", PP_OPT_NOCHDIR},
        {"globalplugins", PP_OPT_GLOBALPLUGINS}, {"dpiaware", PP_OPT_DPIAWARE},
        {"consolemode", PP_OPT_CONSOLEMODE}, {"quiet", PP_OPT_QUIET},
        {"enabledebug", PP_OPT_NODEBUG}};
    PreprocessorInfo& info = *ctx.info;
    pp_next(ctx, false);
    read_options(ctx, [&](const std::string& key) {
        // Flag keys are tried first. The return ends the work on this key, whose value
        // set_option_flag has consumed.
        for (const auto& f : kFlags)
            if (key == f.key) return set_option_flag(ctx, f.bit);
        if (key == "locksettings") {
            info.has_lock_settings = true;
            info.lock_settings = truncate_int(number_arg(ctx));
        } else if (key == "dockybrush") {
            info.dock_brush = truncate_int(number_arg(ctx));
        } else if (key == "dockycontextmenu") {
            info.dock_context_menu = truncate_int(number_arg(ctx));
        } else if (key == "nodocky") {
            info.no_docky = truncate_int(number_arg(ctx));
        } else if (key == "encoding") {
            // The token behind the number has been read by now, so a change of encoding affects
            // the text from the character after that token.
            set_encoding(ctx, truncate_int(number_arg(ctx)));
        } else {
            fail(ctx, ERR_UNKNOWNTAG, key);
        }
    });
}

// A backslash and a colon count too, so drive and volume names are refused along with directories.
bool has_path(const std::string& name)
{
    return name.find_first_of("/\\:") != std::string::npos;
}

// Reads a plugin name with its requirements and lets the require_plugin callback judge them.
// Besides the table there is a short form with two plain numbers, version and revision, where both
// must be given.
void cmd_require(PPContext& ctx)
{
    LexerState& ls = ctx.ls;
    pp_next(ctx, false);
    PPRequirement req;
    req.name = string_arg(ctx);
    if (has_path(req.name)) fail(ctx, ERR_NOABSPATH);
    pp_next(ctx, false);
    bool link = false;
    if (ls.token == ',') {
        pp_next(ctx, false);
        if (ls.token == '{') {
            read_options(ctx, [&](const std::string& key) {
                if (key == "version") {
                    req.version = ce_to_unsigned(number_arg(ctx));
                } else if (key == "revision") {
                    req.revision = ce_to_unsigned(number_arg(ctx));
                } else if (key == "link") {
                    link = number_arg(ctx) != 0;
                } else {
                    // An unknown key is no error here; it is kept as a tag with its text or
                    // number.
                    PPUserTag tag;
                    tag.key = key;
                    if (ls.token == TK_STRING) {
                        tag.is_string = true;
                        tag.text = ls.value.text;
                        pp_next(ctx, false);
                    } else {
                        tag.number = number_arg(ctx);
                    }
                    req.tags.push_back(std::move(tag));
                }
            });
        } else {
            req.version = ce_to_unsigned(number_arg(ctx));
            expect_comma(ctx);
            req.revision = ce_to_unsigned(number_arg(ctx));
        }
    }
    if (link) pp_add_link_plugin(ctx.info->link_plugins, req.name);
    // Without a callback the command fails with the plugin name as the error argument. With one, 0
    // means success, and another code is raised together with the text from error_arg_string.
    int rc = ERR_FINDPLUGIN;
    if (ctx.options && ctx.options->require_plugin)
        rc = ctx.options->require_plugin(req.name, static_cast<int>(req.version),
                                         static_cast<int>(req.revision));
    if (rc) fail(ctx, rc, ctx.options && ctx.options->require_plugin ? std::string(error_arg_string()) : req.name);
    PreprocessorEntry e;
    e.type = RES_REQUIRE;
    e.line = ctx.command_line;
    e.name = req.name;
    e.value = req.version;
    e.flags = req.revision;
    // Copied, not moved, because req goes into the requirements list as a whole at the end.
    e.user_tags = req.tags;
    add_entry(ctx, std::move(e));
    ctx.info->requirements.push_back(std::move(req));
}

// Appends the strings of an inner table to the list its key stands for, so the names from repeated
// keys or commands add up.
void cmd_linker(PPContext& ctx)
{
    pp_next(ctx, false);
    read_options(ctx, [&](const std::string& key) {
        std::vector<std::string>* list = nullptr;
        if (key == "files") list = &ctx.info->linked_files;
        else if (key == "fonts") list = &ctx.info->linked_fonts;
        else fail(ctx, ERR_UNKNOWNTAG, key);
        LexerState& ls = ctx.ls;
        if (ls.token != '{') fail(ctx, ERR_BRACEOPEN);
        pp_next(ctx, false);
        while (ls.token != '}') {
            list->push_back(string_arg(ctx));
            pp_next(ctx, false);
            if (ls.token == ',') pp_next(ctx, false);
            else if (ls.token != '}') fail(ctx, ERR_BRACECLOSE);
        }
        pp_next(ctx, false);
    });
}

std::string file_part(const std::string& path)
{
    size_t p = path.find_last_of('/');
    return p == std::string::npos ? path : path.substr(p + 1);
}

// Builds a message of the form (file: line): text and stores it twice: as an entry, which keeps
// its place among the declarations, and in the warnings list. Compilation goes on afterwards,
// unlike after @ERROR.
void cmd_warning(PPContext& ctx)
{
    pp_next(ctx, false);
    std::string text = string_arg(ctx);
    std::string file = pp_current_file(ctx);
    int32_t line = ctx.command_line;
    std::string mapped;
    // Without a mapping the line of the command itself is used, whatever the failed call left in
    // line.
    if (!pp_map_line(*ctx.info, ctx.command_line, &mapped, &line)) line = ctx.command_line;
    std::string msg = "(" + file_part(file) + ": " + std::to_string(line) + "): " + text;
    if (msg.size() > kWarningMax) msg.resize(kWarningMax);
    pp_next(ctx, false);
    PreprocessorEntry e;
    e.type = RES_WARNING;
    e.line = ctx.command_line;
    // Copied here, since msg itself is moved into the warnings list below.
    e.name = msg;
    add_entry(ctx, std::move(e));
    ctx.info->warnings.push_back(std::move(msg));
}

void cmd_error(PPContext& ctx)
{
    pp_next(ctx, false);
    fail(ctx, ERR_ERRORCALLED, string_arg(ctx));
}

// The parentheses are optional, so another token is left alone, but an opened pair has to be
// empty.
void skip_empty_parens(PPContext& ctx)
{
    if (ctx.ls.token != '(') return;
    pp_next(ctx, false);
    if (ctx.ls.token != ')') fail(ctx, ERR_BRACKETCLOSE);
    pp_next(ctx, false);
}

void expect_slash(PPContext& ctx)
{
    if (ctx.ls.token != '/') fail(ctx, ERR_TOKENEXPECTED, "/");
    pp_next(ctx, false);
}

// Reads = name / value. The value is a literal and not an expression: a string, or a number with
// optional minus signs.
void percent_constant(PPContext& ctx)
{
    LexerState& ls = ctx.ls;
    if (ls.token != '=') fail(ctx, ERR_EQUALEXPECTED);
    // the name is read from the text right after the '='
    std::string name = lex_read_constant_name(ls, true);
    check_new_constant(ctx, name);
    pp_next(ctx, false);
    expect_slash(ctx);
    bool negative = false;
    // Each minus flips the sign, so --5 is 5 again.
    while (ls.token == '-') {
        negative = !negative;
        pp_next(ctx, false);
    }
    LexConstant value;
    if (ls.token == TK_NUMBER) {
        value.number = negative ? -ls.value.number : ls.value.number;
    } else if (ls.token == TK_STRING) {
        value.is_string = true;
        value.text = ls.value.text;
    } else {
        fail(ctx, ERR_UNEXPECTEDSYM);
    }
    declare_constant(ctx, name, value);
    pp_next(ctx, false);
}

// The id of a percent command: a number token, bare or in parentheses.
int32_t percent_id(PPContext& ctx)
{
    LexerState& ls = ctx.ls;
    bool parens = ls.token == '(';
    if (parens) pp_next(ctx, false);
    if (ls.token != TK_NUMBER) fail(ctx, ERR_VALUEEXPECTED);
    int32_t id = truncate_int(ls.value.number);
    pp_next(ctx, false);
    if (parens) {
        if (ls.token != ')') fail(ctx, ERR_BRACKETCLOSE);
        pp_next(ctx, false);
    }
    return id;
}

bool blank(int c) { return c == ' ' || c == '\t'; }

void skip_blank_chars(LexerState& ls)
{
    while (blank(ls.current)) lex_advance(ls);
}

// The image spec of the older image commands, read from the characters after the '=':
// optional ALPHACHANNEL/ and TRANSPARENTCOLOR/number/ prefixes, then a quoted or bare
// file name. The token after the spec is current on return.
void read_old_image_spec(PPContext& ctx, PreprocessorEntry& e)
{
    LexerState& ls = ctx.ls;
    // -1 means no transparent colour; a TRANSPARENTCOLOR prefix replaces it.
    e.value = -1;
    // A round takes either one prefix or the file name, which ends the loop.
    // TRANSPARENTCOLOR/255/ALPHACHANNEL/pic.iff needs three rounds: the first sets value to 255,
    // the second sets the alpha flag, the third reads the name pic.iff.
    for (;;) {
        skip_blank_chars(ls);
        if (ls.current == '"') {
            pp_next(ctx, false);
            e.name = string_arg(ctx);
            pp_next(ctx, false);
            return;
        }
        std::string text;
        bool prefix = false;
        // A bare name is collected character by character, because a path such as gfx/pic.iff
        // would fall apart into several tokens.
        for (;;) {
            int c = ls.current;
            if (c == -1 || c == '\n') break;
            // The start of a comment ends the name. remaining is tested first, so the look at the
            // next character stays inside the text.
            if (c == '/' && ls.remaining > 0 && *ls.pos == '*') break;
            if (blank(c)) {
                // blanks end the name unless a '/' follows them
                skip_blank_chars(ls);
                if (ls.current != '/' && lex_lower(text) != "transparentcolor") break;
                // A blank may stand in for the slash after TRANSPARENTCOLOR, so c is changed to
                // enter the prefix branch below; ls.current is then already at the number.
                if (ls.current != '/') c = '/';  // "TRANSPARENTCOLOR number"
                else continue;
            }
            // text holds the name from its very start, so in gfx/alphachannel/pic.iff the middle
            // part is an ordinary directory. A slash that ends no prefix is added to the name like
            // other characters.
            if (c == '/') {
                std::string word = lex_lower(text);
                if (word == "alphachannel" || word == "transparentcolor") {
                    // There is no slash to consume when a blank took its place.
                    if (ls.current == '/') lex_advance(ls);
                    if (word == "alphachannel") {
                        e.flags |= IMAGE_LOAD_ALPHA;
                    } else {
                        pp_next(ctx, false);
                        if (ls.token != TK_NUMBER) fail(ctx, ERR_SYNTAXERROR);
                        e.value = ce_to_unsigned(ls.value.number);
                        skip_blank_chars(ls);
                        if (ls.current != '/') fail(ctx, ERR_SYNTAXERROR);
                        // Moves past the slash that closes the number, so the next round starts on
                        // the following prefix or name.
                        lex_advance(ls);
                    }
                    prefix = true;
                    break;
                }
            }
            text.push_back(static_cast<char>(c));
            lex_advance(ls);
        }
        if (prefix) continue;
        // The loop stops at the line feed, so CR LF line ends leave the CR as the last character
        // of the name.
        if (!text.empty() && text.back() == '\r') text.pop_back();
        e.name = text;
        pp_next(ctx, false);
        return;
    }
}

// Handles the older declarations of the form word(id) = value. Images, samples and modules end up
// with the same entry types as their '@' counterparts.
void percent_entry(PPContext& ctx, const std::string& word)
{
    LexerState& ls = ctx.ls;
    PreprocessorEntry e;
    e.line = ctx.command_line;
    e.id = percent_id(ctx);
    if (ls.token != '=') fail(ctx, ERR_EQUALEXPECTED);
    // Has to come before the pp_next below: the image spec is read from the characters after the
    // '=', and reading another token would already have consumed some of them.
    if (word == "bgpic" || word == "brush" || word == "anim") {
        e.type = word == "bgpic" ? RES_BGPIC : word == "brush" ? RES_BRUSH : RES_ANIM;
        e.linked = 1;
        read_old_image_spec(ctx, e);
        add_entry(ctx, std::move(e));
        return;
    }
    pp_next(ctx, false);
    if (word == "button") {
        e.type = RES_BUTTON;
        for (int i = 0; i < 4; i++) {
            // Four numbers with slashes between them, as in 10/20/100/40, fill rect in that order.
            if (i > 0) expect_slash(ctx);
            e.rect[i] = pp_read_int_arg(ctx, ctx.command_line);
        }
    } else {
        e.type = word == "sample" ? RES_SAMPLE
                 : word == "module" ? RES_MUSIC : RES_KEYDOWN;
        e.linked = e.type == RES_KEYDOWN ? 0 : 1;
        e.name = string_arg(ctx);
        pp_next(ctx, false);
    }
    add_entry(ctx, std::move(e));
}

// The newest declaration of display 1, made when there is none (the older display
// commands all write into it).
PPDisplay& display_one(PPContext& ctx)
{
    auto& list = ctx.info->entries;
    // Searched from the end, so the latest display 1 gets the values when there are several. The
    // returned reference points into the entry list; callers use it at once, before another
    // add_entry can change the list.
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        if (it->type == RES_DISPLAY && it->id == 1) return it->display;
    PreprocessorEntry e;
    e.type = RES_DISPLAY;
    e.id = 1;
    e.value = -1;
    e.line = ctx.command_line;
    e.display.flags |= DISP_ACTIVE;
    add_entry(ctx, std::move(e));
    return list.back().display;
}

// In each branch the arguments are read before display_one is called, so a faulty argument raises
// its error before a display is created or changed.
void percent_display(PPContext& ctx, const std::string& word)
{
    LexerState& ls = ctx.ls;
    if (word == "displaydesktop") {
        skip_empty_parens(ctx);
        display_one(ctx).screen.desktop = 1;
        return;
    }
    if (ls.token != '=') fail(ctx, ERR_EQUALEXPECTED);
    pp_next(ctx, false);
    if (word == "displaysize") {
        int32_t w = pp_read_int_arg(ctx, ctx.command_line);
        expect_slash(ctx);
        int32_t h = pp_read_int_arg(ctx, ctx.command_line);
        PPDisplay& d = display_one(ctx);
        d.width = w;
        d.height = h;
    } else if (word == "displaycolor") {
        int32_t c = pp_read_int_arg(ctx, ctx.command_line);
        display_one(ctx).color = static_cast<uint32_t>(c);
    } else {  // title
        std::string t = bounded_string(ctx, kAppletStringMax);
        display_one(ctx).title = t;
    }
}

// Reads the word after the '%' from the text and picks a handler by it. Unknown words fail first,
// which is why percent_display can be the last stop and treat what it does not compare as title.
void percent_dispatch(PPContext& ctx)
{
    LexerState& ls = ctx.ls;
    std::string word = lex_read_directive_word(ls);
    int index = -1;
    for (int i = 0; i < static_cast<int>(std::size(kPercentCommands)); i++)
        if (word == kPercentCommands[i]) index = i;
    if (index < 0) fail(ctx, ERR_KEYWORD, word);
    if (word == "constant") {
        // the name after the '=' is read from the text; a name where the '=' should
        // stand must not fail as an unknown constant
        pp_next(ctx, true);
        if (ls.token == '(') {
            pp_next(ctx, false);
            if (ls.token != ')') fail(ctx, ERR_BRACKETCLOSE);
            pp_next(ctx, true);
        }
        percent_constant(ctx);
        return;
    }
    pp_next(ctx, false);
    // Accepted with optional empty parentheses, but it declares nothing.
    if (word == "code") {
        skip_empty_parens(ctx);
        return;
    }
    if (word == "glimmerix") {
        skip_empty_parens(ctx);
        if (ls.token != '=') fail(ctx, ERR_EQUALEXPECTED);
        pp_next(ctx, false);
        int32_t major = pp_read_int_arg(ctx, ctx.command_line);
        expect_slash(ctx);
        int32_t minor = pp_read_int_arg(ctx, ctx.command_line);
        check_version(ctx, major, minor);
        return;
    }
    if (word == "sample" || word == "module" || word == "button" || word == "keydown" ||
        word == "bgpic" || word == "brush" || word == "anim") {
        percent_entry(ctx, word);
        return;
    }
    percent_display(ctx, word);
}

}  // namespace

// Saves the lexer state and then reads a token, so ctx.before_last is the state just before the
// current token. continue_after_condition relies on this to go back by one token, so handlers use
// this function and not ctx.next_token directly.
void pp_next(PPContext& ctx, bool pp_mode)
{
    ctx.before_last = lex_save(ctx.ls);
    ctx.next_token(pp_mode);
}

// Like pp_next, but in pp mode an error in the token is not raised: PP_TOKEN_DEFERRED takes its
// place. Text behind a condition may belong to a skipped branch and need not be valid. If the
// branch is compiled, continue_after_condition restores before_last and reads the same token
// again, and the error comes up then.
void pp_next_after_operand(PPContext& ctx, bool pp_mode)
{
    ctx.before_last = lex_save(ctx.ls);
    if (!pp_mode) {
        ctx.next_token(false);
        return;
    }
    try {
        ctx.next_token(true);
    } catch (const CompileFailure&) {
        ctx.ls.token = PP_TOKEN_DEFERRED;
    }
}

// Judged by the position of the directive, because the current position has already moved past its
// word.
bool pp_at_line_start(const LexerState& ls)
{
    return lex_line_start_at(ls, ls.directive_pos);
}

// Meant for the end of a text. It blames the innermost block still open, at the line of its @IF.
void pp_check_conditions_closed(LexerState& ls)
{
    if (!ls.conditions.empty()) lex_error(ls, ERR_IFWOENDIF, ls.conditions.back().line);
}

// Reads an integer literal with optional minus signs, not an expression, since the '/' between the
// arguments of the older commands could otherwise be taken for a division.
int32_t pp_read_int_arg(PPContext& ctx, int32_t line)
{
    LexerState& ls = ctx.ls;
    bool negative = false;
    while (ls.token == '-') {
        negative = !negative;
        pp_next(ctx, false);
    }
    if (ls.token != TK_NUMBER) lex_error(ls, ERR_VALUEEXPECTED, line);
    int32_t v = truncate_int(ls.value.number);
    // INT32_MIN has no positive counterpart, so its negation would overflow; INT32_MAX is used
    // instead.
    if (negative) v = v == INT32_MIN ? INT32_MAX : -v;
    pp_next(ctx, false);
    return v;
}

// Adds a plugin name unless it is listed already, ignoring case and a suffix left out in name: Foo
// is not added when the list holds foo.gxp. A new name is stored in the spelling given.
void pp_add_link_plugin(std::vector<std::string>& list, const std::string& name)
{
    std::string bare = lex_lower(name);
    std::string with_ext = bare;
    // The length is tested first, because for a shorter name size() - 4 would wrap around and
    // compare would throw.
    if (with_ext.size() < 4 || with_ext.compare(with_ext.size() - 4, 4, ".gxp") != 0)
        with_ext += ".gxp";
    for (const std::string& s : list) {
        std::string l = lex_lower(s);
        if (l == bare || l == with_ext) return;
    }
    list.push_back(name);
}

// Reads name = value with the same duplicate check and storage as the '%' form. A number can be a
// full constant expression here, and a string can be several literals joined by the concatenation
// token.
void pp_declare_const(PPContext& ctx)
{
    LexerState& ls = ctx.ls;
    // Set here because this function does not go through pp_dispatch, while fail reports this
    // line.
    ctx.command_line = ls.line;
    std::string name = lex_read_constant_name(ls, false);
    check_new_constant(ctx, name);
    pp_next(ctx, false);
    if (ls.token != '=') fail(ctx, ERR_EQUALEXPECTED);
    pp_next(ctx, false);
    LexConstant value;
    if (ls.token == TK_STRING) {
        value.is_string = true;
        value.text = ls.value.text;
        pp_next(ctx, false);
        while (ls.token == TK_CONCAT) {
            pp_next(ctx, false);
            if (ls.token != TK_STRING) lex_error(ls, ERR_SYNTAXERROR);
            value.text += ls.value.text;
            pp_next(ctx, false);
        }
    } else {
        pp_eval_constant(ctx, -1, false, value.number);
    }
    // Entered once the value is complete, so the name is not yet in the table while its own value
    // is read.
    declare_constant(ctx, name, value);
}

// Entry point for a directive, with its '@' or '%' as the current token and the word behind it
// still unread in the text.
void pp_dispatch(PPContext& ctx, bool /*in_function*/, bool /*main_block*/)
{
    LexerState& ls = ctx.ls;
    ctx.command_line = ls.line;
    // The directive word is read from the characters of the text, so a token already taken ahead
    // would have swallowed it.
    if (ls.lookahead != TK_EOS) fail(ctx, ERR_UNEXPECTEDSYM);
    if (ls.token == '%') {
        percent_dispatch(ctx);
        return;
    }
    std::string word = lex_read_directive_word(ls);
    PreprocessorInfo& info = *ctx.info;
    switch (find_command(word)) {
    case CMD_IF: cmd_if(ctx); return;
    case CMD_ELSEIF: cmd_elseif(ctx); return;
    case CMD_ELSE: cmd_else(ctx); return;
    case CMD_ENDIF: cmd_endif(ctx); return;
    case CMD_VERSION: cmd_version(ctx); return;
    case CMD_APPTITLE: cmd_applet_string(ctx, &info.title); return;
    case CMD_APPAUTHOR: cmd_applet_string(ctx, &info.author); return;
    case CMD_APPCOPYRIGHT: cmd_applet_string(ctx, &info.copyright); return;
    case CMD_APPDESCRIPTION: cmd_applet_string(ctx, &info.description); return;
    case CMD_APPVERSION: cmd_applet_string(ctx, &info.version); return;
    case CMD_APPIDENTIFIER: cmd_applet_string(ctx, &info.identifier); return;
    case CMD_APPENTRY: cmd_applet_string(ctx, nullptr); return;
    case CMD_OPTIONS: cmd_options(ctx); return;
    case CMD_REQUIRE: cmd_require(ctx); return;
    case CMD_LINKER: cmd_linker(ctx); return;
    case CMD_WARNING: cmd_warning(ctx); return;
    case CMD_ERROR: cmd_error(ctx); return;
    case CMD_BGPIC: image_command(ctx, RES_BGPIC); return;
    case CMD_BRUSH: image_command(ctx, RES_BRUSH); return;
    case CMD_ANIM: image_command(ctx, RES_ANIM); return;
    case CMD_SPRITE: image_command(ctx, RES_SPRITE); return;
    case CMD_SAMPLE: resource_command(ctx, RES_SAMPLE); return;
    case CMD_MUSIC: resource_command(ctx, RES_MUSIC); return;
    case CMD_FILE: resource_command(ctx, RES_FILE); return;
    case CMD_FONT: resource_command(ctx, RES_FONT); return;
    case CMD_VIDEO: resource_command(ctx, RES_VIDEO); return;
    case CMD_ICON: resource_command(ctx, RES_ICON); return;
    case CMD_DIRECTORY: resource_command(ctx, RES_DIRECTORY); return;
    case CMD_PALETTE: resource_command(ctx, RES_PALETTE); return;
    case CMD_CATALOG: resource_command(ctx, RES_CATALOG); return;
    case CMD_DISPLAY: cmd_display(ctx); return;
    case CMD_SCREEN: cmd_screen(ctx); return;
    case CMD_BACKFILL: cmd_backfill(ctx); return;
    case CMD_APPICON: cmd_appicon(ctx); return;
    case CMD_MENU: cmd_menu(ctx); return;
    case CMD_INCLUDE:
        pp_include_command(ctx, ctx.options ? ctx.options->include_file : PPIncludeReader());
        return;
    // find_command gives -1 for a word that is not in the table. fail does not return, so nothing
    // falls into the default case.
    case -1: fail(ctx, ERR_PREPROCSYM, word);
    // Reached by a name that is in the table but has no case above; at present each name in the
    // table has one.
    default: fail(ctx, ERR_UNIMPLCMD);
    }
}
