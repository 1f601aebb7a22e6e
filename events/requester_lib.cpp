// The "requester" library: the command table, the handlers and the constants in their
// fixed order. The answers come from the front ends of requester.cpp.
#include "events/requester_lib.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "core/number_conv.h"
#include "display/display.h"
#include "events/input_state.h"
#include "events/requester.h"
#include "plugins/plugin_api_services.h"
#include "runtime/errors.h"
#include "runtime/handler_helpers.h"
#include "runtime/library_registry.h"
#include "runtime/run_info.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"
#include "vm/vm_labels.h"

namespace {

// Mode values as FileRequest and PathRequest compare them; kHideIcons is a bit that may be added
// to a FileRequest mode and is masked off before the comparison. The REQ_ rows of
// kRequesterConstants repeat these numbers as literals, so a change has to be made in both places.
constexpr int32_t kNormal = 0, kMulti = 1, kSave = 2, kHideIcons = 65536;
// Longest joined path or font name in bytes; join_path and font_name cut longer results.
constexpr size_t kPathMax = 1023;

// The last choices made by script commands, which offer them again when no starting place is
// given. g_last_file holds a full path, g_last_dir a directory; both are empty until something is
// chosen. Plugin requests neither read nor change them.
std::string g_last_file, g_last_dir;

// The options table: the last argument when it is a table (a table followed by more
// arguments: 1193). 0 when there is none.
int options_index(VMState* vm, int first, int* index) {
    *index = 0;
    // The scan starts at first, so a table before that position is not taken for options. With
    // first 2 and the arguments (title, table, 5), i is 2 while top is 3, which is the error; with
    // (title, table) *index becomes 2.
    const int top = vm_get_top(vm);
    for (int i = first; i <= top; ++i)
        if (vm_is_table(vm, i)) {
            if (i != top) return ERR_TOOMANYARGS;
            *index = i;
        }
    return 0;
}

// Serves both call forms: with an options table the field named key is read and index is ignored,
// otherwise the positional argument counts. A missing or Nil value gives the empty text in either
// form. A field that is no string also gives the empty text, while a positional argument goes
// through vm_check_string.
std::string text_arg(VMState* vm, int index, int options, const char* key) {
    if (options) {
        vm_push_string(vm, key);
        vm_raw_get(vm, options);
        // The text is copied with its length before the pop, since the VM's string need not
        // outlive its stack slot.
        std::string out = vm_is_string(vm, -1) ? std::string(vm_to_string(vm, -1), vm_string_length(vm, -1)) : "";
        vm_pop(vm, 1);
        return out;
    }
    if (vm_get_top(vm) < index || vm_is_nil(vm, index)) return "";
    return vm_check_string(vm, index, nullptr);
}

// The number counterpart of text_arg: options is 0 for the positional form, and def stands for an
// argument that is left out or Nil.
int32_t int_arg(VMState* vm, int index, int options, const char* key, int32_t def) {
    if (options) {
        // v starts as def so that a field get_field_int does not fill in yields the default.
        int32_t v = def;
        get_field_int(vm, options, key, &v, nullptr);
        return v;
    }
    if (vm_get_top(vm) < index || vm_is_nil(vm, index)) return def;
    return vm_check_int32(vm, index);
}

std::string join_path(const std::string& dir, const std::string& name) {
    std::string out = dir;
    // A separator is added only where one is needed: "Work:" and "a" give "Work:a", "Work:docs"
    // and "a" give "Work:docs/a", and an empty directory gives the name alone.
    if (!out.empty() && out.back() != '/' && out.back() != ':') out += '/';
    out += name;
    if (out.size() > kPathMax) out.resize(kPathMax);
    return out;
}

// While a front end runs, the display it belongs to has a requester open; afterwards,
// whatever the answer, the display's input starts afresh (keys and buttons pressed in
// the dialog are not left down).
class RequesterOpen {
public:
    explicit RequesterOpen(Display* display) : display_(display) {
        if (display_) display_->input.requester_open = 1;
    }
    // Being a destructor, this also runs when the front end throws, so the flag cannot stay set.
    ~RequesterOpen() {
        if (!display_) return;
        display_->input.requester_open = 0;
        // input_reset_states takes no display, so it is called only if the display that had the
        // requester is still the current one.
        if (display_ == display_current()) input_reset_states();
    }
    RequesterOpen(const RequesterOpen&) = delete;
    RequesterOpen& operator=(const RequesterOpen&) = delete;

private:
    // Not owned, and null when there is no display. It must outlive the front end's run, because
    // the destructor writes to it.
    Display* display_;
};

// Runs a front end with its display's requester open; the front end's error code.
template <typename FrontEnd>
int run_requester(Display* display, FrontEnd front_end) {
    // The guard lives until front_end has returned its code, so callers read the answers their
    // lambdas captured by reference after the display is released.
    RequesterOpen open(display);
    return front_end();
}

// An empty title is the application's.
std::string title_or_app(std::string title) {
    return title.empty() ? std::string(run_text(RunText::Title)) : title;
}

// As in the other handlers here, the return value is either the number of values pushed for the
// script or an error code.
int rq_system(VMState* vm) {
    check_arg_count(vm, 3, 4, 0, 0);
    size_t title_length = 0, body_length = 0, buttons_length = 0;
    const char* title = vm_check_string(vm, 1, &title_length);
    const char* body = vm_check_string(vm, 2, &body_length);
    const char* buttons = vm_check_string(vm, 3, &buttons_length);
    RequestArgs args;
    args.display = display_current();
    // The lengths are passed along so that a zero byte inside a text does not end it.
    args.title.assign(title, title_length);
    args.body.assign(body, body_length);
    args.buttons.assign(buttons, buttons_length);
    args.mode = vm_opt_int32(vm, 4, 0);
    int button = 0;
    args.title = title_or_app(args.title);
    const int err = run_requester(args.display, [&] { return req_system(args, &button); });
    // A cancelled requester is a normal outcome: ERR_USERABORT comes with button set, so the
    // number is still pushed. Other errors go back to the script.
    if (err && err != ERR_USERABORT) return err;
    vm_push_number(vm, button);
    return 1;
}

int rq_string(VMState* vm) {
    check_arg_count(vm, 2, 6, 0, 0);
    int opt = 0;
    if (int err = options_index(vm, 3, &opt)) return err;
    RequestArgs args;
    args.display = display_current();
    args.title = text_arg(vm, 1, 0, "");
    args.body = text_arg(vm, 2, 0, "");
    std::string text = text_arg(vm, 3, opt, "text");
    const int32_t type = int_arg(vm, 4, opt, "type", 0);
    const int32_t maxlength = int_arg(vm, 5, opt, "maxlength", 0);
    // A negative maxlength has to be refused before the cast to size_t below, where it would
    // become a huge length. 0 sets no limit here.
    if ((type != 0 && type != 3) || maxlength < 0) return ERR_WRONGUSAGE;
    // Cutting comes before the number check, so the check sees what will be shown: "123x" with
    // maxlength 3 becomes "123" and passes.
    if (maxlength > 0 && text.size() > static_cast<size_t>(maxlength)) text.resize(static_cast<size_t>(maxlength));
    if (type == 3 && !text.empty()) {
        char* end = nullptr;
        std::strtod(text.c_str(), &end);
        // For type 3 the whole default text must be a number: "abc" leaves end at the start and
        // "12x" leaves it at the "x", and both are refused. An empty default is allowed.
        if (end == text.c_str() || *end != 0) return ERR_WRONGUSAGE;
    }
    args.text = text;
    args.mode = type;
    args.number = maxlength;
    args.password = int_arg(vm, 6, opt, "password", 0);
    std::string answer;
    int confirmed = 0;
    args.title = title_or_app(args.title);
    const int err = run_requester(args.display, [&] { return req_string(args, &answer, &confirmed); });
    if (err) return err;
    // Two results, the text and then the confirmed flag; the flag lets a script tell a cancel from
    // an empty text that was confirmed.
    vm_push_lstring(vm, answer.data(), answer.size());
    vm_push_number(vm, confirmed);
    return 2;
}

// A text field of the table at index, or none (false) when it is missing.
bool filter_text(VMState* vm, int index, const char* key, std::string* out) {
    // index must be an absolute stack position, since pushing the key would shift a negative one.
    vm_push_string(vm, key);
    vm_raw_get(vm, index);
    // Only Nil counts as missing. A value with no text form is present and gives the empty text,
    // so the caller raises no missing-field error for it.
    const bool present = !vm_is_nil(vm, -1);
    if (present) {
        const char* text = vm_to_string(vm, -1);
        out->assign(text ? text : "", text ? vm_string_length(vm, -1) : 0);
    }
    vm_pop(vm, 1);
    return present;
}

// The options' "filters": a pattern text, or a table of {description, filter[,
// hidefilter]} tables from index 0 up to the first Nil.
int read_filters(VMState* vm, int options, std::string* pattern, std::vector<FileFilter>* filters) {
    vm_push_string(vm, "filters");
    vm_raw_get(vm, options);
    // The absolute position of the value, which stays valid while the entries are pushed above it.
    // A value that is neither string nor table leaves both outputs empty without an error.
    const int list = vm_get_top(vm);
    int err = 0;
    if (vm_is_string(vm, list)) {
        pattern->assign(vm_to_string(vm, list), vm_string_length(vm, list));
    } else if (vm_is_table(vm, list)) {
        // Entries at 0, 1 and 3 yield two filters, as the gap at 2 ends the list. The first faulty
        // entry ends the loop too, through err.
        for (int i = 0; !err; ++i) {
            vm_raw_get_index(vm, list, i);
            const int entry = vm_get_top(vm);
            if (vm_is_nil(vm, entry)) {
                vm_pop(vm, 1);
                break;
            }
            FileFilter f;
            if (!vm_is_table(vm, entry)) {
                err = ERR_TABLEORNIL;
            } else if (!filter_text(vm, entry, "description", &f.description)) {
                set_error_arg_string("Description");
                err = ERR_MISSINGFIELD;
            } else if (!filter_text(vm, entry, "filter", &f.pattern)) {
                set_error_arg_string("filter");
                err = ERR_MISSINGFIELD;
            } else {
                get_field_int(vm, entry, "hidefilter", &f.hide, nullptr);
                filters->push_back(std::move(f));
            }
            // Reached by good and faulty entries alike, so the stack holds only the list value
            // when the loop ends.
            vm_pop(vm, 1);
        }
    }
    vm_pop(vm, 1);
    return err;
}

int rq_file(VMState* vm) {
    check_arg_count(vm, 1, 5, 0, 0);
    int opt = 0;
    if (int err = options_index(vm, 2, &opt)) return err;
    RequestArgs args;
    args.display = display_current();
    if (opt) {
        if (int err = read_filters(vm, opt, &args.text, &args.filters)) return err;
    } else {
        args.text = text_arg(vm, 2, 0, "");
    }
    int32_t mode = int_arg(vm, 3, opt, "mode", kNormal);
    std::string path = text_arg(vm, 4, opt, "path");
    std::string file = text_arg(vm, 5, opt, "file");
    // The last file is offered only when neither path nor file was given; one of them alone is
    // enough to switch it off.
    if (path.empty() && file.empty() && !g_last_file.empty()) {
        const size_t slash = g_last_file.find_last_of("/:");
        // The separator stays with the directory: "Work:docs/a.txt" splits into "Work:docs/" and
        // "a.txt". A remembered name without "/" or ":" goes entirely to file.
        path = slash == std::string::npos ? "" : g_last_file.substr(0, slash + 1);
        file = slash == std::string::npos ? g_last_file : g_last_file.substr(slash + 1);
    }
    // 65537, multi-select with hidden icons, becomes 1. The bit is dropped, so req_file does not
    // see it.
    mode &= ~kHideIcons;
    // Compared as whole values, so REQ_GALLERY (4) and REQ_CAMERA (5) are refused, as is the sum
    // of multi-select and save mode.
    if (mode != kNormal && mode != kMulti && mode != kSave) return ERR_WRONGUSAGE;
    args.title = text_arg(vm, 1, 0, "");
    args.mode = mode;
    args.path = path;
    args.file = file;
    std::string dir;
    std::vector<std::string> names;
    const int err = run_requester(args.display, [&] { return req_file(args, &dir, &names); });
    if (err) return err;
    // Only the first chosen name is remembered, and a cancel leaves the earlier one in place.
    if (!names.empty()) g_last_file = join_path(dir, names[0]);
    // Multi-select returns a table from index 0 closed by an empty string: two files fill 0 and 1
    // and put "" at 2. After a cancel the table holds just "" at 0.
    if (mode == kMulti) {
        vm_new_table(vm);
        for (size_t i = 0; i < names.size(); ++i) {
            const std::string full = join_path(dir, names[i]);
            vm_push_lstring(vm, full.data(), full.size());
            // The value to store is on top of the stack, so the table is at -2.
            vm_raw_set_index(vm, -2, static_cast<int>(i));
        }
        vm_push_string(vm, "");
        vm_raw_set_index(vm, -2, static_cast<int>(names.size()));
        return 1;
    }
    const std::string full = names.empty() ? "" : join_path(dir, names[0]);
    vm_push_lstring(vm, full.data(), full.size());
    return 1;
}

int rq_path(VMState* vm) {
    check_arg_count(vm, 1, 3, 0, 0);
    int opt = 0;
    if (int err = options_index(vm, 2, &opt)) return err;
    const int32_t mode = int_arg(vm, 2, opt, "mode", 0);
    // Multi-select makes no sense for one directory, so just 0 and REQ_SAVEMODE pass.
    if (mode != 0 && mode != kSave) return ERR_WRONGUSAGE;
    RequestArgs args;
    args.display = display_current();
    args.title = text_arg(vm, 1, 0, "");
    args.mode = mode;
    args.path = text_arg(vm, 3, opt, "path");
    if (args.path.empty()) args.path = g_last_dir;
    std::string dir;
    int chosen = 0;
    const int err = run_requester(args.display, [&] { return req_path(args, &dir, &chosen); });
    if (err) return err;
    // On a cancel the script gets the empty text whatever req_path left in dir, and the remembered
    // directory is kept.
    if (!chosen) dir.clear();
    else g_last_dir = dir;
    vm_push_lstring(vm, dir.data(), dir.size());
    return 1;
}

struct StyleName {
    const char* name;
    // 0 for a weight, 1 for a slant. The kind is needed because the values overlap: 100 is Medium
    // as a weight and Italic as a slant.
    int kind;
    int32_t value;
};
const StyleName kStyleNames[] = {
    {"Thin", 0, 0},         {"Extralight", 0, 40},  {"Extra-light", 0, 40}, {"Ultralight", 0, 40},
    {"Ultra-light", 0, 40}, {"Light", 0, 50},       {"Book", 0, 75},        {"Normal", 0, 80},
    {"Regular", 0, 80},     {"Medium", 0, 100},     {"Semibold", 0, 180},   {"Semi-bold", 0, 180},
    {"Semi", 0, 180},       {"Demibold", 0, 180},   {"Demi-bold", 0, 180},  {"Demi", 0, 180},
    {"Bold", 0, 200},       {"Extrabold", 0, 205},  {"Extra-bold", 0, 205}, {"Ultrabold", 0, 205},
    {"Ultra-bold", 0, 205}, {"Heavy", 0, 210},      {"Black", 0, 210},      {"Extrablack", 0, 215},
    {"Extra-black", 0, 215}, {"Ultrablack", 0, 215}, {"Ultra-black", 0, 215}, {"Roman", 1, 0},
    {"Italic", 1, 100},     {"Oblique", 1, 110},
};

// Builds the name from the family, the weight word and then the slant word. Weight 80 and slant 0
// are the plain style and add nothing, so "Sans" with 200 and 100 gives "Sans Bold Italic". A
// value that is not in the table adds no word.
std::string font_name(const FontAnswer& f) {
    std::string name = f.family;
    for (int kind = 0; kind < 2; ++kind) {
        const int32_t value = kind == 0 ? f.weight : f.slant;
        if (value == (kind == 0 ? 80 : 0)) continue;
        for (const StyleName& s : kStyleNames)
            if (s.kind == kind && s.value == value) name += std::string(" ") + s.name;
    }
    if (name.size() > kPathMax) name.resize(kPathMax);
    return name;
}

int rq_font(VMState* vm) {
    check_arg_count(vm, 1, 3, 0, 0);
    int opt = 0;
    if (int err = options_index(vm, 2, &opt)) return err;
    RequestArgs args;
    args.display = display_current();
    args.title = text_arg(vm, 1, 0, "");
    args.text = text_arg(vm, 2, opt, "font");
    args.number = int_arg(vm, 3, opt, "size", 0);
    FontAnswer f;
    const int err = run_requester(args.display, [&] { return req_font(args, &f); });
    if (err) return err;
    vm_new_table(vm);
    // An empty name is how the script sees that nothing was chosen; the other fields are set in
    // either case. The temporary string from font_name lives until the call ends, so its pointer
    // is valid throughout it.
    set_field_string(vm, "name", f.chosen ? font_name(f).c_str() : "");
    set_field_string(vm, "family", f.family.c_str());
    set_field_int(vm, "size", f.size);
    set_field_int(vm, "weight", f.weight);
    set_field_int(vm, "slant", f.slant);
    set_field_int(vm, "underline", f.underline);
    set_field_int(vm, "strikeout", f.strikeout);
    set_field_int(vm, "bold", f.bold);
    set_field_int(vm, "italic", f.italic);
    set_field_int(vm, "color", f.color);
    return 1;
}

int rq_list(VMState* vm) {
    check_arg_count(vm, 3, 4, 0, 0);
    // The choices are themselves a table, so options_index cannot be used from here; the options
    // table is looked for at position 4 directly.
    if (!vm_is_table(vm, 3)) return arg_error_code(ERR_TABEXPECTED, 3);
    RequestArgs args;
    args.display = display_current();
    args.title = text_arg(vm, 1, 0, "");
    args.body = text_arg(vm, 2, 0, "");
    int32_t count = 0;
    // Choices are read from index 0 up to the first Nil, which leaves count equal to the number of
    // choices.
    for (;; ++count) {
        vm_raw_get_index(vm, 3, count);
        const bool end = vm_is_nil(vm, -1);
        if (!end) {
            size_t length = 0;
            const char* choice = vm_to_string(vm, -1);
            length = choice ? vm_string_length(vm, -1) : 0;
            // A value without a text form still takes an empty line, so the index answered matches
            // the index in the script's table.
            args.choices.emplace_back(choice ? std::string(choice, length) : std::string());
        }
        vm_pop(vm, 1);
        if (end) break;
    }
    if (count == 0) return ERR_WRONGUSAGE;
    const int opt = vm_get_top(vm) >= 4 && vm_is_table(vm, 4) ? 4 : 0;
    int32_t active = int_arg(vm, 4, opt, "active", -1);
    // An index out of range means no default instead of an error: with three choices, 0 to 2 are
    // kept and 3 becomes -1.
    if (active < -1 || active >= count) active = -1;
    args.number = active;
    int32_t index = -1;
    args.title = title_or_app(args.title);
    const int err = run_requester(args.display, [&] { return req_list(args, &index); });
    if (err) return err;
    vm_push_number(vm, index);
    return 1;
}

int rq_color(VMState* vm) {
    check_arg_count(vm, 1, 2, 0, 0);
    RequestArgs args;
    args.display = display_current();
    args.title = text_arg(vm, 1, 0, "");
    int opt = 0;
    if (int err = options_index(vm, 2, &opt)) return err;
    args.number = int_arg(vm, 2, opt, "color", -1);
    // Keeps the RGB bytes only, 0xFF102030 becoming 0x102030. -1 is left out because masking would
    // turn "no colour" into white.
    if (args.number != -1) args.number &= 0xFFFFFF;
    int32_t color = -1;
    args.title = title_or_app(args.title);
    const int err = run_requester(args.display, [&] { return req_color(args, &color); });
    if (err) return err;
    vm_push_number(vm, color);
    return 1;
}

const CommandEntry kRequesterCommands[] = {
    {"SystemRequest", rq_system},
    {"StringRequest", rq_string},
    {"FileRequest", rq_file},
    {"PathRequest", rq_path},
    {"FontRequest", rq_font},
    {"ListRequest", rq_list},
    {"ColorRequest", rq_color},
    {"ImageRequest", noop_unsupported},
    {"PermissionRequest", noop_unsupported},
    {nullptr, nullptr},
};
// Adding or removing a command means changing this count as well.
static_assert(sizeof kRequesterCommands / sizeof kRequesterCommands[0] == 10, "9 commands and the end row");

// The row with the null name ends the table, as in the command table, so new constants go before
// it.
const ConstantEntry kRequesterConstants[] = {
    {"REQ_NORMAL", nullptr, 0},           {"REQ_MULTISELECT", nullptr, 1},      {"REQ_SAVEMODE", nullptr, 2},
    {"REQ_HIDEICONS", nullptr, 65536},    {"REQ_GALLERY", nullptr, 4},          {"REQ_CAMERA", nullptr, 5},
    {"REQICON_NONE", nullptr, 0},         {"REQICON_INFORMATION", nullptr, 1},  {"REQICON_ERROR", nullptr, 2},
    {"REQICON_WARNING", nullptr, 3},      {"REQICON_QUESTION", nullptr, 4},     {"PERMREQ_READEXTERNAL", nullptr, 1},
    {"PERMREQ_WRITEEXTERNAL", nullptr, 2}, {nullptr, nullptr, 0},
};

// ---- The plugins' requesters -------------------------------------------------------
// A plugin asks on the script thread, for the current display, as a script would; the
// answers follow the service table's forms: no exception and no error code reaches it.

// A plugin's request: not a script command's, for the current display, the title or
// the application's.
RequestArgs plugin_request(const char* title) {
    RequestArgs args;
    // Marks the request as a plugin's; RequestArgs starts with script at 1.
    args.script = 0;
    args.display = display_current();
    args.title = title_or_app(title ? title : "");
    return args;
}

// The chosen button: 1 for the first, 2 for the second, ..., 0 for the last or a
// requester that could not be shown. Null buttons are "OK".
int api_system_request(const char* title, const char* text, const char* buttons) {
    // No exception may cross into the plugin, so whatever is thrown becomes the answer 0. The two
    // functions below do the same.
    try {
        RequestArgs args = plugin_request(title);
        args.body = text ? text : "";
        args.buttons = buttons && *buttons ? buttons : "OK";
        int button = 0;
        const int err = run_requester(args.display, [&] { return req_system(args, &button); });
        // A cancel still hands over the button that req_system set; any other error counts as 0.
        return err && err != ERR_USERABORT ? 0 : button;
    } catch (...) {
        return 0;
    }
}

// Copies a chosen path into the plugin's buffer: 1, or 0 (buffer emptied) when nothing
// was chosen or the path does not fit, which would hand the plugin another path.
int answer_path(const std::string& path, char* buffer, size_t size) {
    if (!buffer || size == 0) return 0;
    buffer[0] = 0;
    // size includes the closing zero, so a path of 10 bytes needs a buffer of at least 11. The
    // copy below takes that zero along.
    if (path.empty() || path.size() >= size) return 0;
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return 1;
}

int api_file_request(const char* title, char* buffer, size_t size) {
    try {
        // Emptied first, so that each later way out, an exception included, leaves the plugin an
        // empty text and not old contents. A null or zero-sized buffer is left alone.
        if (buffer && size) buffer[0] = 0;
        RequestArgs args = plugin_request(title);
        args.text = "#?";
        std::string dir;
        std::vector<std::string> names;
        // An error and a cancel look the same to the plugin: both give 0.
        if (run_requester(args.display, [&] { return req_file(args, &dir, &names); }) || names.empty()) return 0;
        return answer_path(join_path(dir, names[0]), buffer, size);
    } catch (...) {
        return 0;
    }
}

int api_path_request(const char* title, char* buffer, size_t size) {
    try {
        if (buffer && size) buffer[0] = 0;
        RequestArgs args = plugin_request(title);
        std::string dir;
        int chosen = 0;
        if (run_requester(args.display, [&] { return req_path(args, &dir, &chosen); }) || !chosen) return 0;
        return answer_path(dir, buffer, size);
    } catch (...) {
        return 0;
    }
}

}  // namespace

void requester_install_plugin_services() {
    // Static because the service table is given its address, which has to stay valid after this
    // function returns.
    static RequesterApi requester;
    // The current table is copied before the three entries are replaced, so its other entries keep
    // their values.
    requester = *plugin_api_table()->requester;
    requester.api_system_request = api_system_request;
    requester.api_file_request = api_file_request;
    requester.api_path_request = api_path_request;
    plugin_api_set_requester(&requester);
}

int requester_lib_init(VMState* vm) {
    // The constants are registered only once the commands are in place; a failure is passed on to
    // the caller.
    if (int rc = register_library_commands(vm, kRequesterCommands, "requester")) return rc;
    vm_register_static_constants(vm, kRequesterConstants);
    return 0;
}
