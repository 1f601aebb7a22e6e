// Line input (see line_input.h).
#include "text/line_input.h"

#include <vector>

#include "base/error_codes.h"
#include "core/text_encoding.h"
#include "display/display.h"
#include "display/graphics_cmds.h"
#include "display/layer.h"
#include "display/layer_lookup.h"
#include "display/layer_ops.h"
#include "events/event_dispatch.h"
#include "events/raw_events.h"
#include "platform/os_input.h"
#include "text/text_output.h"

namespace {

constexpr int32_t kMaxChars = 1024;

struct Echo {
    Layer* layer;  // the print layer of the character, null when none was made
    int32_t x, y;  // the cursor where it was printed
    size_t bytes;  // its length in the text
};

struct LineState {
    Display* display;
    const LineInputSpec& spec;
    std::string text;
    std::vector<Echo> echoes;
    bool finished = false;
};

bool in_class(uint32_t c, int32_t cls) {
    switch (cls) {
    case LINECLASS_ALNUM: return c == ' ' || text_isalnum(c);
    case LINECLASS_ALPHA: return c == ' ' || text_isalpha(c);
    case LINECLASS_DIGIT: return c >= '0' && c <= '9';
    case LINECLASS_HEX: return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    default: return c == ' ' || text_isgraph(c);
    }
}

// The print layer made last: the top layer of the display's picture.
Layer* top_layer(Display* d) {
    if (!d->picture) return nullptr;
    const int32_t n = count_layers(d->picture);
    return n ? get_layer_by_index(d->picture, n) : nullptr;
}

int add_char(VMState* vm, LineState& s, uint32_t c) {
    const int32_t count = int32_t(s.echoes.size());
    if (s.spec.max_length && count >= s.spec.max_length) return 0;
    if (!in_class(c, s.spec.char_class)) return 0;
    if (count >= kMaxChars) {
        s.finished = true;
        return 0;
    }
    char bytes[8];
    const int n = text_char_to_string(bytes, c);
    if (n <= 0) return 0;
    Display* d = s.display;
    Layer* before = top_layer(d);
    Echo e{nullptr, d->cursor_x, d->cursor_y, size_t(n)};
    if (int rc = text_print_string(vm, s.spec.password ? "*" : bytes, 1, 0)) return rc;
    Layer* made = top_layer(d);
    e.layer = made != before ? made : nullptr;
    s.text.append(bytes, size_t(n));
    s.echoes.push_back(e);
    return 0;
}

void delete_last(VMState* vm, LineState& s) {
    if (s.echoes.empty()) return;
    const Echo e = s.echoes.back();
    s.echoes.pop_back();
    if (e.layer) layer_remove(vm, e.layer, 0, nullptr, nullptr, 0);
    s.text.resize(s.text.size() - e.bytes);
    s.display->cursor_x = e.x;
    s.display->cursor_y = e.y;
}

// What stays in the raw list for the normal event path: close and quit requests.
bool keep_for_event_path(uint32_t type) { return type == RAWEV_CLOSE || type == RAWEV_QUIT; }

int take_events(VMState* vm, LineState& s) {
    raw_events_lock();
    int rc = 0;
    FetchedRawEvent ev{};
    for (int i = 0; !rc && !s.finished && fetch_raw_event(vm, i, &ev, false); ++i) {
        if (ev.type == RAWEV_CHAR) {
            rc = add_char(vm, s, ev.key);
        } else if (ev.type == RAWEV_KEY && ev.pressed) {
            switch (ev.key) {
            case OS_KEY_BACKSPACE: delete_last(vm, s); break;
            case OS_KEY_TAB: rc = add_char(vm, s, ' '); break;
            case OS_KEY_ENTER:
            case OS_KEY_RETURN:
                s.display->cursor_x = s.display->left_margin;
                s.display->cursor_y += g_print_state.font ? g_print_state.font->height : 8;
                s.finished = true;
                break;
            default: break;  // DEL at the end, LEFT and RIGHT without a cursor: nothing
            }
        }
    }
    flush_raw_events_except(vm, keep_for_event_path);
    raw_events_unlock();
    return rc;
}

void remove_echoes(VMState* vm, LineState& s) {
    while (!s.echoes.empty()) {
        if (Layer* l = s.echoes.back().layer) layer_remove(vm, l, 0, nullptr, nullptr, 0);
        s.echoes.pop_back();
    }
}

}  // namespace

int line_input(VMState* vm, const LineInputSpec& spec, std::string* out) {
    Display* d = display_current();
    if (!d) return ERR_WRONGUSAGE;
    if (int e = gfx_output_redirect_error(d, 1)) return e;
    if (d->refresh_batching) return ERR_BEGINREFRESH;
    const int32_t saved_margin = d->right_margin;
    const int32_t saved_layers = d->layers_on;
    if (int e = layers_enable_check(vm, d)) return e;
    d->right_margin = 32768;
    LineState s{d, spec, {}, {}};
    int rc = 0;
    while (!s.finished) {
        int error = 0;
        if (pump_events(vm, PUMP_WAITING, &error)) {
            rc = error;
            break;
        }
        if ((rc = take_events(vm, s))) break;
        if (s.finished) break;
        if ((rc = wait_events(vm, 1))) break;
    }
    const bool typed = !s.echoes.empty();
    const int32_t start_x = typed ? s.echoes.front().x : 0, start_y = typed ? s.echoes.front().y : 0;
    const size_t chars = s.echoes.size();
    remove_echoes(vm, s);
    d->layers_on = saved_layers;
    d->right_margin = saved_margin;
    if (rc) return rc;
    if (typed) {
        d->cursor_x = start_x;
        d->cursor_y = start_y;
    }
    const std::string shown = spec.password ? std::string(chars, '*') : s.text;
    if (int e = text_print_string(vm, shown.c_str(), 1, 0)) return e;
    *out = std::move(s.text);
    return 0;
}
