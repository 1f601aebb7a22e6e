// The input state commands' engine (see input_state.h).
#include "events/input_state.h"

#include <cmath>
#include <cstring>
#include "core/util.h"

#include "base/error_codes.h"
#include "display/display.h"
#include "events/buttons.h"
#include "events/event_dispatch.h"
#include "events/event_collect.h"
#include "events/event_handlers.h"
#include "events/event_records.h"
#include "events/label_events.h"
#include "events/raw_events.h"
#include "screen/backend.h"
#include "platform/os_input.h"
#include "vm/vm_state.h"

namespace {

// The modifier codes must be consecutive and in the order of the qualifier bits, since
// modifier_mask turns the distance from the first code into a shift. The third code gives
// 0x80000000 | 0x10000 << 2 = 0x80040000. Codes outside the range must be ruled out by is_modifier
// first.
constexpr int32_t kFirstModifier = static_cast<int32_t>(OS_KEY_LSHIFT);
constexpr int32_t kLastModifier = static_cast<int32_t>(OS_KEY_RCONTROL);

bool is_modifier(int32_t code) { return code >= kFirstModifier && code <= kLastModifier; }

// LSHIFT 0x80010000 up to RCONTROL 0x80800000, one bit per key in table order.
uint32_t modifier_mask(int32_t code) { return QUAL_VALID | (QUAL_LSHIFT << (code - kFirstModifier)); }

int32_t button_state(const DisplayInput& in, int32_t button) {
    switch (button) {
    case INPUT_BUTTON_LEFT: return in.left_button;
    case INPUT_BUTTON_RIGHT: return in.right_button;
    case INPUT_BUTTON_MIDDLE: return in.middle_button;
    // An unknown button reads as up, so waiting for its release ends at once.
    default: return 0;
    }
}

bool key_in(const uint8_t* keys, int32_t code) {
    if (code == KEYARG_ANY) {
        for (int i = 0; i < DISPLAY_KEY_STATES; ++i)
            if (keys[i]) return true;
        return false;
    }
    // The range test keeps codes from outside, such as a script's, within the table; one beyond it
    // reads as up.
    return code >= 0 && code < DISPLAY_KEY_STATES && keys[code];
}

// What a wait tests on each round; presses holds the press count when the wait began.
struct WaitCondition {
    // The test receives the condition itself, so plain functions can serve without captured state.
    int (*test)(const WaitCondition& c);
    int32_t value;
    int raw;
    // Read by the two press tests only; release conditions pass 0.
    uint32_t presses;
};

// The presses of a button or a key (all keys for "any") on the current display so far.
uint32_t button_presses(int32_t button) {
    const Display* d = display_current();
    if (!d || button < INPUT_BUTTON_LEFT || button > INPUT_BUTTON_MIDDLE) return 0;
    return display_input_read(d).button_presses[button - 1];
}

uint32_t key_presses(int32_t code, int raw) {
    const Display* d = display_current();
    if (!d) return 0;
    // A copy of the input state, so the counters summed below belong to one reading; counts points
    // into it.
    const DisplayInput in = display_input_read(d);
    const uint32_t* counts = raw ? in.raw_key_presses : in.key_presses;
    if (code != KEYARG_ANY) return code >= 0 && code < DISPLAY_KEY_STATES ? counts[code] : 0;
    // The sum may wrap around, which does no harm because callers only compare it for being
    // different.
    uint32_t sum = 0;
    for (int i = 0; i < DISPLAY_KEY_STATES; ++i) sum += counts[i];
    return sum;
}

// A press counts once it happened, even when the release came before the wait looked.
int test_button_down(const WaitCondition& c) {
    // If the count was 5 at the start and a quick click came and went between two rounds, the
    // button reads up but the count is 6, so the wait still ends.
    return input_button_down(c.value) || button_presses(c.value) != c.presses;
}
int test_button_up(const WaitCondition& c) { return !input_button_down(c.value); }
int test_key_down(const WaitCondition& c) {
    return input_key_down(c.value, c.raw) || key_presses(c.value, c.raw) != c.presses;
}
int test_key_up(const WaitCondition& c) { return !input_key_down(c.value, c.raw); }

// Loops until the condition holds: 0 when it holds, 1 when a quit request ended the
// wait, else an error (> 1).
int wait_until(VMState* vm, const WaitCondition& c) {
    for (;;) {
        // Tested before any waiting, so a condition that already holds returns without handling
        // events.
        if (c.test(c)) return 0;
        if (quit_requested()) return 1;
        if (int rc = wait_events(vm, 1)) return rc;
        int error = 0;
        if (pump_events(vm, PUMP_WAITING, &error)) {
            if (error == ERR_USERABORT || quit_requested()) {
                // An abort is recorded as a quit request, so the callers can turn the 1 into a
                // plain 0 without losing it.
                set_quit_requested(1);
                return 1;
            }
            if (error) return error;
        }
    }
}

// Press, then release (skipped when a quit ended the first phase), then the raw events
// left are discarded.
int wait_press_release(VMState* vm, const WaitCondition& press, const WaitCondition& release) {
    if (events_modal_forbidden()) return ERR_FORBIDMODAL;
    int rc = wait_until(vm, press);
    if (rc == 0) rc = wait_until(vm, release);
    // Runs after errors and quits too, so input gathered during the wait is not left for later
    // commands.
    flush_raw_events(vm, -1, true);
    return rc == 1 ? 0 : rc;
}

// One phase only, and unlike wait_press_release it leaves the raw events in place.
int wait_while(VMState* vm, const WaitCondition& c) {
    if (events_modal_forbidden()) return ERR_FORBIDMODAL;
    const int rc = wait_until(vm, c);
    return rc == 1 ? 0 : rc;
}

}  // namespace

int input_parse_key(const char* text, int32_t* out_code) {
    if (!text) return ERR_WRONGUSAGE;
    if (ascii_casecmp(text, "any") == 0) {
        *out_code = KEYARG_ANY;
        return 0;
    }
    const auto first = static_cast<unsigned char>(text[0]);
    // A single printable ASCII character is its own code: "A" gives 65. Longer names, and the
    // empty text, go to the name lookup, and out_code is written only on success.
    if (first >= 32 && first < 127 && text[1] == 0) {
        *out_code = first;
        return 0;
    }
    const uint32_t code = os_key_code(text);
    if (code == 0 || code >= OS_KEY_COUNT) return ERR_WRONGUSAGE;
    *out_code = static_cast<int32_t>(code);
    return 0;
}

void display_map_point(const Display* d, int32_t wx, int32_t wy, int32_t* x, int32_t* y) {
    // Undoes border, stretch and scale in turn, taking unset or non-positive factors as 1. With wx
    // 110, border 10, x_factor 2 and scale 1.5 the result is 100 / 3, cut to 33.
    const double s = d->scale_factor_on && d->scale_factor > 0 ? d->scale_factor : 1.0;
    const double fx = d->x_factor > 0 ? d->x_factor : 1.0, fy = d->y_factor > 0 ? d->y_factor : 1.0;
    *x = static_cast<int32_t>(std::trunc((wx - d->border_l) / (fx * s)));
    *y = static_cast<int32_t>(std::trunc((wy - d->border_t) / (fy * s)));
}

int32_t display_mouse_x(const Display* d) {
    if (!d) return 0;
    const DisplayInput in = display_input_read(d);
    int32_t x = 0, y = 0;
    display_map_point(d, in.pointer_x, in.pointer_y, &x, &y);
    return x;
}

int32_t display_mouse_y(const Display* d) {
    if (!d) return 0;
    const DisplayInput in = display_input_read(d);
    int32_t x = 0, y = 0;
    display_map_point(d, in.pointer_x, in.pointer_y, &x, &y);
    return y;
}

uint32_t input_qualifiers(const Display* d) {
    if (!d) return QUAL_VALID;
    // With a display adapter active its answer replaces both the stored qualifiers and the
    // system's key state.
    if (display_adapter_active()) return QUAL_VALID | display_get_qualifiers(const_cast<Display*>(d));
    const DisplayInput in = display_input_read(d);
    return QUAL_VALID | in.qualifiers | os_key_qualifiers();
}

int input_button_down(int32_t button) {
    const Display* d = display_current();
    if (!d) return 0;
    return button_state(display_input_read(d), button) ? 1 : 0;
}

int input_key_down(int32_t code, int raw) {
    const Display* d = display_current();
    if (!d) return 0;
    if (!raw && is_modifier(code)) {
        const uint32_t mask = modifier_mask(code);
        // input_qualifiers sets QUAL_VALID in all its results, so the comparison turns on the
        // modifier's own bit.
        return (input_qualifiers(d) & mask) == mask ? 1 : 0;
    }
    const DisplayInput in = display_input_read(d);
    return key_in(raw ? in.raw_keys : in.keys, code) ? 1 : 0;
}

int input_wait_button(VMState* vm, int32_t button) {
    // The press count is taken before the wait starts, making any press from this moment on count.
    return wait_press_release(vm, {test_button_down, button, 0, button_presses(button)},
                              {test_button_up, button, 0, 0});
}

int input_wait_key(VMState* vm, int32_t code, int raw) {
    return wait_press_release(vm, {test_key_down, code, raw, key_presses(code, raw)}, {test_key_up, code, raw, 0});
}

int input_while_button(VMState* vm, int32_t button) { return wait_while(vm, {test_button_up, button, 0, 0}); }

int input_while_key(VMState* vm) {
    const int32_t code = label_last_key();
    // Without a last key there is nothing to be held, so the command ends at once.
    if (code < 0) return 0;
    return wait_while(vm, {test_key_up, code, 0, 0});
}

void input_reset_states() {
    Display* d = display_current();
    if (!d) return;
    // The lock covers the stored state only and is released before the picture's buttons are
    // reset. Press counters are not cleared, so a wait comparing them sees no false press.
    raw_events_lock();
    std::memset(d->input.keys, 0, sizeof d->input.keys);
    std::memset(d->input.raw_keys, 0, sizeof d->input.raw_keys);
    d->input.left_button = d->input.right_button = d->input.middle_button = 0;
    raw_events_unlock();
    if (d->picture) reset_button_states(d->picture);
}

int input_while_mouse_on(VMState* vm) {
    if (events_modal_forbidden()) return ERR_FORBIDMODAL;
    for (;;) {
        LabelRect r{};
        // Display, label area and pointer are fetched anew in each round, because events handled
        // in between may change them.
        const Display* d = display_current();
        if (!d || !label_mouse_on(&r)) return 0;
        const int32_t x = display_mouse_x(d), y = display_mouse_y(d);
        // Both edges belong to the label: with x1 10 and x2 19, x 19 is still on it and 20 ends
        // the wait.
        if (x < r.x1 || x > r.x2 || y < r.y1 || y > r.y2) return 0;
        if (int rc = collect_events(vm, 0, 1)) return rc;
        // Noted before dispatching, which may take the event off the queue. Once a waiting event
        // has been handled without a result code, the command returns.
        const bool pending = pending_head() != nullptr;
        const int rc = dispatch_pending_event(vm, nullptr);
        if (rc == -1) return VM_NATIVE_GOSUB_LABEL_REPEAT;
        if (rc) return rc;
        if (pending) return 0;
        if (int e = wait_events(vm, 1)) return e;
        int error = 0;
        if (pump_events(vm, PUMP_WAITING, &error)) return error == ERR_USERABORT ? 0 : error;
    }
}

void input_set_close_request(int on) {
    Display* d = display_current();
    if (!d) return;
    raw_events_lock();
    d->input.close_reported = on ? 1 : 0;
    raw_events_unlock();
}
