/*
 * Puts questions to the user (buttons, text, files, a path, a font, a list entry, a colour) and
 * turns the reply into the caller's out-parameters. Each request goes first to the active
 * requester adapter if its flags cover that kind, then to a queue of prepared answers, and last to
 * a dialog of the program or, for buttons, the system's message box. The queue is read once, from
 * the file an environment variable names, and its lines are used up in the order the requests
 * come, whatever their kind. ERR_UNSUPPORTEDFEAT from next_answer is the signal to go on to the
 * dialog; other errors go back to the caller. No lock guards the queue.
 */
#include "events/requester.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <initializer_list>

#include "base/error_codes.h"
#include "core/file_text.h"
#include "display/display.h"
#include "display/display_adapter.h"
#include "files/vfs_names.h"
#include "graphics/adapter_entry.h"
#include "platform/os.h"
#include "platform/os_display.h"
#include "runtime/errors.h"

namespace {

// A queue that is present but empty differs from none at all: the first makes requests fail with
// ERR_USERABORT, the second lets the dialogs answer.
struct Queue {
    bool loaded = false, present = false;
    std::deque<std::string> lines;
};
Queue g_queue;

void load_queue() {
    if (g_queue.loaded) return;
    // Set before the file is tried, so a missing variable or an unreadable file is not tried again
    // on the next request.
    g_queue.loaded = true;
    char* name = os_getenv(kRequesterAnswersVariable);
    if (!name) return;
    std::string text;
    if (read_text_file(name, &text) == 0) {
        g_queue.present = true;
        size_t start = 0;
        // "a\r\nb\n" gives the two lines "a" and "b": the last newline adds no empty answer, but
        // an empty line in the middle is kept as one.
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(start, end - start);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            g_queue.lines.push_back(std::move(line));
            start = end + 1;
        }
    }
    // The text from os_getenv belongs to this function and is released whether or not the file
    // could be read.
    std::free(name);
}

// The next answer: 0 with *cancel set for "!cancel"; ERR_UNSUPPORTEDFEAT without a
// queue; ERR_USERABORT when the queue is used up.
int next_answer(std::string* answer, bool* cancel) {
    load_queue();
    if (!g_queue.present) return ERR_UNSUPPORTEDFEAT;
    if (g_queue.lines.empty()) return ERR_USERABORT;
    *answer = std::move(g_queue.lines.front());
    g_queue.lines.pop_front();
    *cancel = *answer == "!cancel";
    return 0;
}

// The whole text has to be one decimal number in the 32-bit range: "12" passes, "12x" and an empty
// text fail. On failure *out keeps its value, which callers use as their default.
bool parse_int(const std::string& text, int32_t* out) {
    if (text.empty()) return false;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (*end != 0 || v < INT32_MIN || v > INT32_MAX) return false;
    *out = static_cast<int32_t>(v);
    return true;
}

// Keeps empty parts: "a||b" gives "a", "" and "b". Even an empty text gives one part, so callers
// may read parts[0] without a test.
std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t bar = text.find('|', start);
        parts.push_back(text.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos) return parts;
        start = bar + 1;
    }
}

// ---- the requester adapter ----------------------------------------------------------

enum : uint32_t {
    SERVES_SYSTEM = 0x02, SERVES_FILE = 0x04, SERVES_PATH = 0x08, SERVES_STRING = 0x10,
    SERVES_LIST = 0x20, SERVES_FONT = 0x40, SERVES_COLOR = 0x80,
};
// Tells the adapter's FreeRequest which kind of request the string came from; it must match the
// call that returned it.
enum : int32_t { FREE_FILE = 0, FREE_PATH = 1, FREE_STRING = 2, FREE_FONT = 3 };

using SystemFn = int (*)(void*, const char*, const char*, uint32_t, int32_t*, const PluginTagItem*);
using PathFn = int (*)(void*, const char*, int32_t, char**, const PluginTagItem*);
using FileFn = int (*)(void*, const char*, uint32_t, char**, const PluginTagItem*);
using StringFn = int (*)(void*, const char*, const char*, uint32_t, char**, const PluginTagItem*);
using ListFn = int (*)(void*, const char*, const char*, const char*, int32_t, int32_t*, const PluginTagItem*);
using FontFn = int (*)(void*, const char*, int32_t, char**, uint32_t*, const PluginTagItem*);
using ColorFn = int (*)(void*, const char*, int32_t, int32_t*, const PluginTagItem*);
using FreeFn = void (*)(int32_t, char*);

// The adapter's handle of the request's display: the display's platform state (the
// display adapter's handle, or the platform's window), null without a display or window.
void* adapter_display(const RequestArgs& args) {
    const Display* d = args.display;
    if (!d) return nullptr;
    // A display adapter's own handle goes before the platform window.
    return d->adapter_handle ? d->adapter_handle : static_cast<void*>(d->os);
}

// Null when there is no adapter or it does not serve this kind; the request then falls through to
// the queue.
const PluginInfo* adapter_for(uint32_t flag) {
    const PluginInfo* a = g_active_requester_adapter;
    return a && (a->requester_flags & flag) ? a : nullptr;
}

// A tag list built for one call; pointers in it point into the caller's strings.
struct Tags {
    // The first item is always tag 1 with the script value. The other tag numbers have a meaning
    // per request: tag 2 is the button text in req_system but the initial path in req_path.
    std::vector<PluginTagItem> items;
    explicit Tags(int32_t script) { add(1, script); }
    void add(uint32_t tag, int64_t value) { items.push_back(PluginTagItem{tag, 0, value}); }
    // Stores the address of the characters, not a copy, so the string has to live, unchanged,
    // until the adapter call is over. A temporary must not be passed.
    void add(uint32_t tag, const std::string& text) { add(tag, int64_t(reinterpret_cast<intptr_t>(text.c_str()))); }
    // Adds the zero item that ends the list, so it comes after the last add. Another add could
    // move the items and leave the returned pointer dangling.
    const PluginTagItem* end() {
        items.push_back(PluginTagItem{0, 0, 0});
        return items.data();
    }
};

// The adapter's string is copied and handed back at once.
std::string take_string(const PluginInfo* a, int32_t kind, char* text) {
    // The copy is made before FreeRequest ends the adapter's block. A null text gives an empty
    // string and there is nothing to hand back.
    std::string out = text ? text : "";
    if (text) adapter_entry_call<FreeFn>(a, &PluginInfo::FreeRequest, kind, text);
    return out;
}

bool equal_nocase(const std::string& a, const char* b) {
    const size_t n = std::strlen(b);
    // Equal lengths are checked first, so the loop can index both texts up to n.
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Without a queue the program's own dialog answers, when there is one.
template <typename Hook, typename... Out>
int own_dialog(Hook hook, const RequestArgs& args, Out... out) {
    // With no hook installed the caller gets ERR_UNSUPPORTEDFEAT, the same code that led here.
    return hook ? hook(args, out...) : ERR_UNSUPPORTEDFEAT;
}

}  // namespace

ReqDialogHooks g_req_dialog_hooks{};

namespace {

// A button text of the message catalog (its translation, else the English text); joined
// texts are cut to 255 bytes as the requester's buffers hold.
std::string req_catalog_text(int id, const char* english) {
    // The English text is used both when no catalog hook is set and when the hook has no text for
    // the id.
    const char* t = g_error_hooks.catalog ? g_error_hooks.catalog(id, english) : nullptr;
    return t ? t : english;
}

// Puts a bar between the parts only: {"Yes", "No"} becomes "Yes|No", the form in which a script
// writes its buttons.
std::string req_joined(std::initializer_list<std::string> parts) {
    std::string out;
    bool first = true;
    for (const std::string& part : parts) {
        if (!first) out += '|';
        out += part;
        first = false;
    }
    if (out.size() > 255) out.resize(255);
    return out;
}

}  // namespace

// One of the low five bits names the button set, with 0x10 for any set that is not a standard one.
// The standard sets are recognised in English and in the catalog's language, ignoring case. The
// icon adds one bit above them: "yes|no" with icon 2 gives 0x04 | (0x20 << 2) = 0x84, and an icon
// outside 0 to 4 adds none.
uint32_t req_system_flags(const std::string& buttons, int32_t icon) {
    uint32_t flags = 0x10;
    const std::string yes = req_catalog_text(338, "Yes"), no = req_catalog_text(339, "No");
    if (buttons.empty() || equal_nocase(buttons, "OK")) flags = 0x01;
    else if (equal_nocase(buttons, "OK|Cancel") || equal_nocase(buttons, req_catalog_text(217, "OK|Cancel").c_str()))
        flags = 0x02;
    else if (equal_nocase(buttons, "Yes|No") || equal_nocase(buttons, req_joined({yes, no}).c_str())) flags = 0x04;
    else if (equal_nocase(buttons, "Yes|No|Cancel") ||
             equal_nocase(buttons, req_joined({yes, no, req_catalog_text(307, "Cancel")}).c_str()))
        flags = 0x08;
    if (icon >= 0 && icon <= 4) flags |= 0x20u << icon;
    return flags;
}

int req_system(const RequestArgs& args, int* button) {
    if (const PluginInfo* a = adapter_for(SERVES_SYSTEM)) {
        const uint32_t flags = req_system_flags(args.buttons, args.mode);
        Tags tags(args.script);
        // The button text is sent only when the flags cannot express the set.
        if (flags & 0x10) tags.add(2, args.buttons);
        // Starts as the caller's value, so an adapter that writes no answer leaves *button as it
        // was.
        int32_t answer = *button;
        const int rc = adapter_entry_call<SystemFn>(a, &PluginInfo::SystemRequest, adapter_display(args), args.title.c_str(),
                                                    args.body.c_str(), flags, &answer, tags.end());
        *button = answer;
        return rc;
    }
    // Empty button text still gives one label, so count is at least 1.
    const std::vector<std::string> labels = split(args.buttons);
    const int32_t count = static_cast<int32_t>(labels.size());
    std::string answer;
    bool cancel = false;
    int32_t position = 0;
    const int err = next_answer(&answer, &cancel);
    if (err == ERR_UNSUPPORTEDFEAT) {
        // No queue: the window system's message box, buttons left to right.
        std::vector<const char*> texts;
        for (const std::string& l : labels) texts.push_back(l.c_str());
        const int32_t kind = args.mode;
        const int32_t os_kind = kind == 1 || kind == 4 ? OS_MESSAGE_INFORMATION
                                : kind == 2            ? OS_MESSAGE_ERROR
                                : kind == 3            ? OS_MESSAGE_WARNING
                                                       : OS_MESSAGE_PLAIN;
        // The message box counts from 0 and a negative value means no choice. Adding 1 brings it
        // to the 1-based positions that the queue's answers use.
        int32_t chosen = -1;
        if (int rc = os_message_box(args.title.c_str(), args.body.c_str(), texts.data(), count, os_kind, &chosen))
            return rc;
        cancel = chosen < 0;
        position = chosen + 1;
    } else if (err) {
        return err;
    } else if (!cancel && !parse_int(answer, &position)) {
        // An answer that is not a number ends up as position 0, which the range test below treats
        // as a cancel.
        position = 0;
    }
    // The last button reports 0 and the others their position: with "Yes|No|Cancel" position 1
    // gives 1, 2 gives 2 and 3 gives 0. A cancel also stores 0, so only the return value tells it
    // from the last button.
    if (cancel || position < 1 || position > count) {
        *button = 0;
        return ERR_USERABORT;
    }
    *button = position == count ? 0 : position;
    return 0;
}

int req_string(const RequestArgs& args, std::string* text, int* confirmed) {
    if (const PluginInfo* a = adapter_for(SERVES_STRING)) {
        const int32_t type = args.mode;
        // Types 1 to 4 become the single bits 1, 2, 4 and 8, so type 3 gives 4. Other types set no
        // bit; the password bit is independent of them.
        uint32_t flags = type >= 1 && type <= 4 ? 1u << (type - 1) : 0;
        if (args.password) flags |= 0x10;
        Tags tags(args.script);
        if (!args.text.empty()) tags.add(2, args.text);
        if (args.number) tags.add(3, args.number);
        // Null after a successful call means that the user cancelled. An empty string still counts
        // as confirmed.
        char* answer = nullptr;
        if (int rc = adapter_entry_call<StringFn>(a, &PluginInfo::StringRequest, adapter_display(args), args.title.c_str(),
                                                  args.body.c_str(), flags, &answer, tags.end()))
            return rc;
        *confirmed = answer ? 1 : 0;
        *text = take_string(a, FREE_STRING, answer);
        return 0;
    }
    bool cancel = false;
    // The answer is read straight into *text, so a cancel has to clear the "!cancel" line out of
    // it below.
    if (int err = next_answer(text, &cancel)) {
        if (err == ERR_UNSUPPORTEDFEAT) return own_dialog(g_req_dialog_hooks.string_dialog, args, text, confirmed);
        return err;
    }
    *confirmed = cancel ? 0 : 1;
    if (cancel) text->clear();
    return 0;
}

int req_file(const RequestArgs& args, std::string* directory, std::vector<std::string>* names) {
    if (const PluginInfo* a = adapter_for(SERVES_FILE)) {
        const bool multi = args.mode == 1;
        Tags tags(args.script);
        // The filter list as the adapter reads it: its texts stay the caller's.
        std::vector<PluginFileFilter> filters(args.filters.size());
        // Links the filters into a list. The vector already has its final size, so the addresses
        // stored in next stay valid for the whole call.
        for (size_t i = 0; i < filters.size(); ++i) {
            filters[i].next = i + 1 < filters.size() ? &filters[i + 1] : nullptr;
            filters[i].description = args.filters[i].description.c_str();
            filters[i].pattern = args.filters[i].pattern.c_str();
            filters[i].flags = args.filters[i].hide ? PLUGINFILTER_HIDE : 0;
        }
        // The pattern text is sent only when there is no filter list, and only if it narrows the
        // choice.
        if (!filters.empty()) tags.add(5, int64_t(reinterpret_cast<intptr_t>(filters.data())));
        else if (!req_is_all_files_pattern(args.text)) tags.add(2, args.text);
        if (!args.path.empty()) tags.add(3, args.path);
        if (!args.file.empty()) tags.add(4, args.file);
        char* answer = nullptr;
        if (int rc = adapter_entry_call<FileFn>(a, &PluginInfo::FileRequest, adapter_display(args), args.title.c_str(),
                                                uint32_t(multi ? 1 : args.mode == 2 ? 2 : 0), &answer, tags.end()))
            return rc;
        // Cleared before the answer is looked at: a cancel is a return of 0 with no names, and
        // *directory then keeps its old value.
        names->clear();
        if (!answer) return 0;
        // A multi-selection is a list of full paths, each ended by a zero byte, ended by
        // an empty one.
        std::vector<std::string> paths;
        // "d/a", "d/b" and an empty text end to end give two paths. A single selection stops after
        // the first, because only a list has the extra empty text that ends the loop.
        for (const char* p = answer; *p; p += std::strlen(p) + 1) {
            paths.emplace_back(p);
            if (!multi) break;
        }
        // The paths have been copied by now, so the adapter's block can go back before they are
        // taken apart.
        adapter_entry_call<FreeFn>(a, &PluginInfo::FreeRequest, FREE_FILE, answer);
        if (paths.empty()) return 0;
        // The directory is cut from the first path alone, up to where its file part begins, and
        // the other paths give just their names. This relies on the whole selection lying in one
        // directory.
        const char* first_file = vfs_file_part(paths[0].c_str());
        *directory = paths[0].substr(0, size_t(first_file - paths[0].c_str()));
        for (const std::string& path : paths) {
            const std::string name = vfs_file_part(path.c_str());
            if (!name.empty()) names->push_back(name);
        }
        return 0;
    }
    std::string answer;
    bool cancel = false;
    if (int err = next_answer(&answer, &cancel)) {
        if (err == ERR_UNSUPPORTEDFEAT) return own_dialog(g_req_dialog_hooks.file_dialog, args, directory, names);
        return err;
    }
    names->clear();
    if (cancel) return 0;
    // A queue line holds the directory and then the names: "work/|a.txt|b.txt" gives "work/" and
    // two names. Empty names are dropped, so "work/" alone returns a directory without files.
    std::vector<std::string> parts = split(answer);
    *directory = parts[0];
    for (size_t i = 1; i < parts.size(); ++i)
        if (!parts[i].empty()) names->push_back(parts[i]);
    return 0;
}

int req_path(const RequestArgs& args, std::string* directory, int* chosen) {
    if (const PluginInfo* a = adapter_for(SERVES_PATH)) {
        Tags tags(args.script);
        if (!args.path.empty()) tags.add(2, args.path);
        // As with the text request, null means cancelled and a string, even an empty one, means
        // chosen.
        char* answer = nullptr;
        if (int rc = adapter_entry_call<PathFn>(a, &PluginInfo::PathRequest, adapter_display(args), args.title.c_str(),
                                                int32_t(args.mode == 2 ? 1 : 0), &answer, tags.end()))
            return rc;
        *chosen = answer ? 1 : 0;
        *directory = take_string(a, FREE_PATH, answer);
        return 0;
    }
    bool cancel = false;
    if (int err = next_answer(directory, &cancel)) {
        if (err == ERR_UNSUPPORTEDFEAT) return own_dialog(g_req_dialog_hooks.path_dialog, args, directory, chosen);
        return err;
    }
    *chosen = cancel ? 0 : 1;
    return 0;
}

// Reads "family|size|weight" with an optional slant: "Sans|12|200|100" gives size 12 and sets both
// bold (weight from 200) and italic (slant from 100). *answer is written only when every part is
// valid.
bool req_parse_font(const std::string& text, FontAnswer* answer) {
    const std::vector<std::string> parts = split(text);
    if (parts.size() < 3 || parts.size() > 4 || parts[0].empty()) return false;
    FontAnswer a;
    a.family = parts[0];
    if (!parse_int(parts[1], &a.size) || !parse_int(parts[2], &a.weight)) return false;
    if (parts.size() == 4 && !parse_int(parts[3], &a.slant)) return false;
    a.bold = a.weight >= 200 ? 1 : 0;
    a.italic = a.slant >= 100 ? 1 : 0;
    a.chosen = 1;
    *answer = a;
    return true;
}

// Here the text is "family|size|colour" and the style comes in flags. Starting from the caller's
// answer means that a weight or slant with no bit set keeps its old value. A refused text changes
// nothing.
bool req_parse_adapter_font(const char* text, uint32_t flags, FontAnswer* answer) {
    static const int32_t kWeights[] = {0, 40, 50, 75, 80, 100, 180, 200, 205, 210, 215};
    const std::vector<std::string> parts = split(text ? text : "");
    FontAnswer a = *answer;
    if (parts.size() != 3 || parts[0].empty() || !parse_int(parts[1], &a.size) || !parse_int(parts[2], &a.color))
        return false;
    a.family = parts[0].substr(0, 255);
    // The lowest set bit of 0 to 10 decides the weight: bit 7 gives kWeights[7] = 200, whatever
    // higher weight bits are set.
    for (int bit = 0; bit <= 10; ++bit)
        if (flags & (1u << bit)) {
            a.weight = kWeights[bit];
            break;
        }
    if (flags & (1u << 11)) a.slant = 0;
    else if (flags & (1u << 12)) a.slant = 100;
    else if (flags & (1u << 13)) a.slant = 110;
    a.underline = (flags >> 14) & 1;
    a.strikeout = (flags >> 15) & 1;
    // Bold and italic have bits of their own and are not worked out from weight and slant as in
    // req_parse_font.
    a.bold = (flags >> 16) & 1;
    a.italic = (flags >> 17) & 1;
    a.chosen = 1;
    *answer = a;
    return true;
}

int req_font(const RequestArgs& args, FontAnswer* answer) {
    if (const PluginInfo* a = adapter_for(SERVES_FONT)) {
        Tags tags(args.script);
        if (!args.text.empty()) tags.add(2, args.text);
        if (args.number) tags.add(3, args.number);
        char* text = nullptr;
        uint32_t flags = 0;
        if (int rc = adapter_entry_call<FontFn>(a, &PluginInfo::FontRequest, adapter_display(args), args.title.c_str(), 0, &text,
                                                &flags, tags.end()))
            return rc;
        // A null text is a cancel: success, with *answer untouched and nothing to free.
        if (!text) return 0;
        // An answer without both separators or its numbers is refused, never read past.
        const bool ok = req_parse_adapter_font(text, flags, answer);
        adapter_entry_call<FreeFn>(a, &PluginInfo::FreeRequest, FREE_FONT, text);
        return ok ? 0 : ERR_WRONGUSAGE;
    }
    std::string text;
    bool cancel = false;
    if (int err = next_answer(&text, &cancel)) {
        if (err == ERR_UNSUPPORTEDFEAT) return own_dialog(g_req_dialog_hooks.font_dialog, args, answer);
        return err;
    }
    if (cancel) return 0;
    // An answer without its separators or numbers is refused, never read past.
    return req_parse_font(text, answer) ? 0 : ERR_WRONGUSAGE;
}

int req_list(const RequestArgs& args, int32_t* index) {
    const int32_t count = static_cast<int32_t>(args.choices.size());
    if (const PluginInfo* a = adapter_for(SERVES_LIST)) {
        // The choices one after another, each ended by a zero byte, then an empty one.
        std::string block;
        // Measured with strlen, so a choice is cut at a zero byte inside it and cannot split into
        // two entries. "a" and "bc" become a, 0, b, c, 0 and the closing 0.
        for (const std::string& c : args.choices) block.append(c.c_str(), std::strlen(c.c_str()) + 1);
        block.push_back('\0');
        Tags tags(args.script);
        // -1 stands for no preselected entry, so 0 is sent as a real index.
        if (args.number != -1) tags.add(2, args.number);
        int32_t answer = *index;
        const int rc = adapter_entry_call<ListFn>(a, &PluginInfo::ListRequest, adapter_display(args), args.title.c_str(),
                                                  args.body.c_str(), block.c_str(), 0, &answer, tags.end());
        *index = answer;
        return rc;
    }
    std::string answer;
    bool cancel = false;
    if (int err = next_answer(&answer, &cancel)) {
        if (err == ERR_UNSUPPORTEDFEAT) return own_dialog(g_req_dialog_hooks.list_dialog, args, index);
        return err;
    }
    // An index outside the list counts as no choice: with 3 choices "2" gives 2, while "3", "-1",
    // a word or a cancel gives -1.
    int32_t v = -1;
    *index = !cancel && parse_int(answer, &v) && v >= 0 && v < count ? v : -1;
    return 0;
}

int req_color(const RequestArgs& args, int32_t* color) {
    if (const PluginInfo* a = adapter_for(SERVES_COLOR)) {
        Tags tags(args.script);
        // 0 is a colour of its own (black), so -1 is the value that means none was given.
        if (args.number != -1) tags.add(2, args.number);
        int32_t answer = *color;
        const int rc = adapter_entry_call<ColorFn>(a, &PluginInfo::ColorRequest, adapter_display(args), args.title.c_str(), 0,
                                                   &answer, tags.end());
        *color = answer;
        return rc;
    }
    std::string answer;
    bool cancel = false;
    if (int err = next_answer(&answer, &cancel)) {
        if (err == ERR_UNSUPPORTEDFEAT) return own_dialog(g_req_dialog_hooks.color_dialog, args, color);
        return err;
    }
    // The mask keeps a chosen colour within 24 bits, which leaves -1 free to mean no choice: the
    // answer "-1" becomes 16777215, not a cancel.
    int32_t v = -1;
    *color = !cancel && parse_int(answer, &v) ? (v & 0xFFFFFF) : -1;
    return 0;
}

// An empty pattern, a leading '*' or "#?" asks for no narrowing, and req_file then sends no
// pattern tag.
bool req_is_all_files_pattern(const std::string& pattern) {
    return pattern.empty() || pattern[0] == '*' || pattern == "#?";
}
