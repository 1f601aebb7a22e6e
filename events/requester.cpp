#include "events/requester.h"

#include <cstdlib>
#include <deque>

#include "base/error_codes.h"
#include "core/file_text.h"
#include "platform/os.h"

namespace {

struct Queue {
    bool loaded = false, present = false;
    std::deque<std::string> lines;
};
Queue g_queue;

void load_queue() {
    if (g_queue.loaded) return;
    g_queue.loaded = true;
    char* name = os_getenv(kRequesterAnswersVariable);
    if (!name) return;
    std::string text;
    if (read_text_file(name, &text) == 0) {
        g_queue.present = true;
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(start, end - start);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            g_queue.lines.push_back(std::move(line));
            start = end + 1;
        }
    }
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

bool parse_int(const std::string& text, int32_t* out) {
    if (text.empty()) return false;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (*end != 0 || v < INT32_MIN || v > INT32_MAX) return false;
    *out = static_cast<int32_t>(v);
    return true;
}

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

}  // namespace

int req_system(const std::string& buttons, int* button) {
    const int32_t count = static_cast<int32_t>(split(buttons).size());
    std::string answer;
    bool cancel = false;
    if (int err = next_answer(&answer, &cancel)) return err;
    int32_t position = 0;
    if (cancel || !parse_int(answer, &position) || position < 1 || position > count) {
        *button = 0;
        return ERR_USERABORT;
    }
    *button = position == count ? 0 : position;
    return 0;
}

int req_string(std::string* text, int* confirmed) {
    bool cancel = false;
    if (int err = next_answer(text, &cancel)) return err;
    *confirmed = cancel ? 0 : 1;
    if (cancel) text->clear();
    return 0;
}

int req_file(std::string* directory, std::vector<std::string>* names) {
    std::string answer;
    bool cancel = false;
    if (int err = next_answer(&answer, &cancel)) return err;
    names->clear();
    if (cancel) return 0;
    std::vector<std::string> parts = split(answer);
    *directory = parts[0];
    for (size_t i = 1; i < parts.size(); ++i)
        if (!parts[i].empty()) names->push_back(parts[i]);
    return 0;
}

int req_path(std::string* directory, int* chosen) {
    bool cancel = false;
    if (int err = next_answer(directory, &cancel)) return err;
    *chosen = cancel ? 0 : 1;
    return 0;
}

bool req_parse_font(const std::string& text, FontAnswer* answer) {
    const std::vector<std::string> parts = split(text);
    if (parts.size() < 3 || parts.size() > 4 || parts[0].empty()) return false;
    FontAnswer a;
    a.family = parts[0];
    if (!parse_int(parts[1], &a.size) || !parse_int(parts[2], &a.weight)) return false;
    if (parts.size() == 4 && !parse_int(parts[3], &a.slant)) return false;
    a.chosen = 1;
    *answer = a;
    return true;
}

int req_font(FontAnswer* answer) {
    std::string text;
    bool cancel = false;
    if (int err = next_answer(&text, &cancel)) return err;
    if (cancel) return 0;
    // An answer without its separators or numbers is refused, never read past.
    return req_parse_font(text, answer) ? 0 : ERR_WRONGUSAGE;
}

int req_list(int32_t count, int32_t* index) {
    std::string answer;
    bool cancel = false;
    if (int err = next_answer(&answer, &cancel)) return err;
    int32_t v = -1;
    *index = !cancel && parse_int(answer, &v) && v >= 0 && v < count ? v : -1;
    return 0;
}

int req_color(int32_t* color) {
    std::string answer;
    bool cancel = false;
    if (int err = next_answer(&answer, &cancel)) return err;
    int32_t v = -1;
    *color = !cancel && parse_int(answer, &v) ? (v & 0xFFFFFF) : -1;
    return 0;
}

bool req_is_all_files_pattern(const std::string& pattern) {
    return pattern.empty() || pattern[0] == '*' || pattern == "#?";
}
