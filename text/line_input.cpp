// Line input (see line_input.h).
#include "text/line_input.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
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
#include "platform/os.h"
#include "platform/os_clipboard.h"
#include "platform/os_display.h"
#include "platform/os_input.h"
#include "text/text_output.h"

LineInputHooks g_line_input_hooks;

namespace {

constexpr int32_t kMaxChars = 1024;

struct Echo {
    Layer* layer;  // the print layer of the character, null when none was made
    int32_t x, y;  // the cursor where it was printed
    size_t bytes;  // its length in the text
};

// echoes holds one entry per character and one more for the position behind the last
// (no layer, no bytes); point is the insertion point, 0 before the first character.
struct LineState {
    Display* display;
    const LineInputSpec& spec;
    std::string text;
    std::vector<Echo> echoes;
    size_t point = 0;
    Layer* cursor = nullptr;  // the cursor box, null without the cursor
    bool finished = false;

    size_t count() const { return echoes.size() - 1; }
    size_t byte_offset(size_t index) const {
        size_t at = 0;
        for (size_t i = 0; i < index; ++i) at += echoes[i].bytes;
        return at;
    }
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

int32_t font_height() { return g_print_state.font ? g_print_state.font->height : 8; }

// The cursor box and the display cursor go to the insertion point's entry.
void place_cursor(VMState* vm, LineState& s) {
    const Echo& at = s.echoes[s.point];
    s.display->cursor_x = at.x;
    s.display->cursor_y = at.y;
    if (s.cursor) layer_move(vm, s.cursor, nullptr, at.x, at.y, 0, nullptr);
}

// Shifts the entries from index on (and their echo layers) by dx, dy.
void shift_entries(VMState* vm, LineState& s, size_t from, int32_t dx, int32_t dy) {
    if (!dx && !dy) return;
    for (size_t i = from; i < s.echoes.size(); ++i) {
        Echo& e = s.echoes[i];
        e.x += dx;
        e.y += dy;
        if (e.layer) layer_move(vm, e.layer, nullptr, dx, dy, LAYERMOVE_X_RELATIVE | LAYERMOVE_Y_RELATIVE, nullptr);
    }
}

int add_char(VMState* vm, LineState& s, uint32_t c) {
    const size_t count = s.count();
    if (s.spec.max_length && count >= size_t(s.spec.max_length)) return 0;
    if (!in_class(c, s.spec.char_class)) return 0;
    if (count >= size_t(kMaxChars)) {
        s.finished = true;
        return 0;
    }
    char bytes[8];
    const int n = text_char_to_string(bytes, c);
    if (n <= 0) return 0;
    Display* d = s.display;
    const bool inserting = s.point < count;
    Layer* before = top_layer(d);
    Echo e{nullptr, d->cursor_x, d->cursor_y, size_t(n)};
    if (int rc = text_print_string(vm, s.spec.password ? "*" : bytes, 1, inserting ? 1 : 0)) return rc;
    Layer* made = top_layer(d);
    e.layer = made != before ? made : nullptr;
    s.text.insert(s.byte_offset(s.point), bytes, size_t(n));
    if (inserting) {
        // The later characters make room for the new one's advance.
        s.echoes.insert(s.echoes.begin() + std::ptrdiff_t(s.point), e);
        shift_entries(vm, s, s.point + 1, d->cursor_x - e.x, 0);
    } else {
        s.echoes.back() = e;
        s.echoes.push_back(Echo{nullptr, d->cursor_x, d->cursor_y, 0});
    }
    ++s.point;
    if (s.cursor) layer_move(vm, s.cursor, nullptr, d->cursor_x, d->cursor_y, 0, nullptr);
    return 0;
}

// Deletes the character at index k: its echo goes, the later ones close the gap.
void delete_at(VMState* vm, LineState& s, size_t k) {
    const Echo gone = s.echoes[k];
    const Echo& next = s.echoes[k + 1];
    const int32_t dx = gone.x - next.x, dy = gone.y - next.y;
    if (gone.layer) layer_remove(vm, gone.layer, 0, nullptr, nullptr, 0);
    s.text.erase(s.byte_offset(k), gone.bytes);
    s.echoes.erase(s.echoes.begin() + std::ptrdiff_t(k));
    shift_entries(vm, s, k, dx, dy);
}

void take_key(VMState* vm, LineState& s, int32_t key, int* rc) {
    switch (key) {
    case OS_KEY_RIGHT:
        if (s.cursor && s.point < s.count()) {
            ++s.point;
            place_cursor(vm, s);
        }
        break;
    case OS_KEY_LEFT:
        if (s.cursor && s.point > 0) {
            --s.point;
            place_cursor(vm, s);
        }
        break;
    case OS_KEY_BACKSPACE:
        if (s.point > 0) {
            --s.point;
            delete_at(vm, s, s.point);
            place_cursor(vm, s);
        }
        break;
    case OS_KEY_DEL:
        if (s.point < s.count()) delete_at(vm, s, s.point);
        break;
    case OS_KEY_TAB: *rc = add_char(vm, s, ' '); break;
    case OS_KEY_ENTER:
    case OS_KEY_RETURN:
        s.display->cursor_x = s.display->left_margin;
        s.display->cursor_y += font_height();
        s.finished = true;
        break;
    default: break;  // help, function keys, ESC and the rest: nothing
    }
}

// What stays in the raw list for the normal event path: close and quit requests.
bool keep_for_event_path(uint32_t type) { return type == RAWEV_CLOSE || type == RAWEV_QUIT; }

bool is_control_key(const FetchedRawEvent& ev) {
    return ev.type == RAWEV_RAW_KEY && (ev.key == OS_KEY_LCONTROL || ev.key == OS_KEY_RCONTROL);
}

// Whether a control key was down when the n-th pending raw event was posted. Raw key
// events carry no qualifiers, so the pending control key events tell: the last one of
// the display before it, else the first one after it (a release: it was down), else the
// display's key state, which nothing pending has changed since. Caller holds the lock.
bool control_down_at(VMState* vm, const Display* d, int n) {
    bool known[2] = {false, false}, down[2] = {false, false};
    FetchedRawEvent ev{};
    for (int i = 0; fetch_raw_event(vm, i, &ev, false); ++i) {
        if (ev.display != d || !is_control_key(ev)) continue;
        const int k = ev.key == OS_KEY_LCONTROL ? 0 : 1;
        if (i < n) {
            known[k] = true;
            down[k] = ev.pressed != 0;
        } else if (!known[k]) {
            known[k] = true;
            down[k] = ev.pressed == 0;
        }
    }
    for (int k = 0; k < 2; ++k)
        if (!known[k]) down[k] = d->input.raw_keys[k ? OS_KEY_RCONTROL : OS_KEY_LCONTROL] != 0;
    return down[0] || down[1];
}

// Ctrl+V: each character of the clipboard's text is added until the line is full. An
// unreadable clipboard beeps and ends the input with its error; empty text or something
// other than text only beeps.
int paste(VMState* vm, LineState& s) {
    int kind = 0;
    char* data = nullptr;
    size_t length = 0;
    if (int e = os_clipboard_get(&kind, &data, &length)) {
        os_beep(0);
        return e;
    }
    int rc = 0;
    if (kind != OS_CLIPBOARD_TEXT || !data || !length) {
        os_beep(0);
    } else {
        const char* end = data + length;
        for (const char* p = data; p < end && !rc && !s.finished;) {
            uint32_t c = static_cast<unsigned char>(*p);
            if (text_utf8_mode) {
                const int n = text_utf8_decode_bounded(p, end, &c);
                p += n > 0 ? n : 1;
            } else {
                ++p;
            }
            rc = add_char(vm, s, c);
        }
    }
    std::free(data);
    return rc;
}

int take_events(VMState* vm, LineState& s) {
    raw_events_lock();
    int rc = 0;
    FetchedRawEvent ev{};
    for (int i = 0; !rc && !s.finished && fetch_raw_event(vm, i, &ev, false); ++i) {
        if (ev.type == RAWEV_CHAR) {
            rc = add_char(vm, s, ev.key);
        } else if (ev.type == RAWEV_KEY && ev.pressed) {
            take_key(vm, s, int32_t(ev.key), &rc);
        } else if (ev.type == RAWEV_RAW_KEY && ev.pressed && ev.key == 'V' && ev.display &&
                   control_down_at(vm, ev.display, i)) {
            rc = paste(vm, s);
        }
    }
    flush_raw_events_except(vm, keep_for_event_path);
    raw_events_unlock();
    return rc;
}

// Removes the echo layers, newest first, and the cursor box.
void remove_echoes(VMState* vm, LineState& s) {
    for (size_t i = s.echoes.size(); i-- > 0;)
        if (Layer* l = s.echoes[i].layer) layer_remove(vm, l, 0, nullptr, nullptr, 0);
    if (s.cursor) layer_remove(vm, s.cursor, 0, nullptr, nullptr, 0);
    s.cursor = nullptr;
}

// The cursor box at the display cursor, as wide as the display scale factor (one pixel
// unless the run is scale-aware) and one font height high, in the print colour.
int add_cursor_box(VMState* vm, LineState& s) {
    if (!g_line_input_hooks.box_add) return ERR_UNSUPPORTEDFEAT;
    Display* d = s.display;
    Layer* before = top_layer(d);
    const int32_t width = std::max(1, int32_t(os_dpi_scale()));
    if (int e = g_line_input_hooks.box_add(vm, d->cursor_x, d->cursor_y, width, font_height(),
                                           g_print_state.style.colour, g_print_state.style.pen))
        return e;
    Layer* made = top_layer(d);
    s.cursor = made != before ? made : nullptr;
    return 0;
}

}  // namespace

int line_input(VMState* vm, const LineInputSpec& spec, std::string* out) {
    Display* d = display_current();
    if (!d) return ERR_WRONGUSAGE;
    if (int e = gfx_output_redirect_error(d, 1)) return e;
    if (events_modal_forbidden()) return ERR_FORBIDMODAL;
    if (d->refresh_batching) return ERR_BEGINREFRESH;
    const int32_t saved_margin = d->right_margin;
    const int32_t saved_layers = d->layers_on;
    if (int e = layers_enable_check(vm, d)) return e;
    d->right_margin = 32768;
    LineState s{d, spec, {}, {Echo{nullptr, d->cursor_x, d->cursor_y, 0}}};
    int rc = spec.cursor ? add_cursor_box(vm, s) : 0;
    while (!rc && !s.finished) {
        int error = 0;
        if (pump_events(vm, PUMP_WAITING, &error)) {
            // A stop request ends the line as RETURN would, without the line feed; the
            // quit stays set, so the run stops at its next look at events.
            if (error == ERR_USERABORT || quit_requested()) {
                set_quit_requested(1);
                break;
            }
            rc = error;
            break;
        }
        if ((rc = take_events(vm, s))) break;
        if (s.finished) break;
        if ((rc = wait_events(vm, 1))) break;
    }
    const size_t chars = s.count();
    const bool typed = chars > 0;
    const int32_t start_x = s.echoes.front().x, start_y = s.echoes.front().y;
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
