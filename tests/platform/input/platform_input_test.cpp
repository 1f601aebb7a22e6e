// Input translation: window-system events in, the records the event layer copies out.
#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/os.h"
#include "platform/os_display.h"
#include "platform/os_input.h"

namespace {

// The window id the builders stamp on their events. Tests that call the translator directly need
// no real window and only check that the id comes through; the queue test overwrites it with the
// id of a window it opened.
constexpr uint32_t kWin = 7;

SDL_Event key(bool down, SDL_Scancode sc, SDL_Keycode sym, uint16_t mod = 0)
{
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.windowID = kWin;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = sc;
    e.key.keysym.sym = sym;
    e.key.keysym.mod = mod;
    return e;
}

// strncpy fills the rest of the field with zero bytes, so a text shorter than the field ends
// properly. A longer one would be cut at a byte count, possibly inside a UTF-8 character.
SDL_Event text(const char* t)
{
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    e.text.windowID = kWin;
    std::strncpy(e.text.text, t, sizeof e.text.text - 1);
    return e;
}

SDL_Event motion(int x, int y)
{
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = kWin;
    e.motion.x = x;
    e.motion.y = y;
    return e;
}

// A record as the tests spell it: raw type (0: motion), a, c and the key text.
struct Rec {
    uint32_t type;
    int32_t a;
    uint32_t c;
    std::string key;
    // Compares the members in turn, so that whole lists of records can be compared with one
    // EXPECT_EQ.
    bool operator==(const Rec&) const = default;
};

// The test library finds this by argument lookup and uses it to print both lists when a comparison
// fails; without it the records would show as raw bytes.
std::ostream& operator<<(std::ostream& os, const Rec& r)
{
    return os << "{" << r.type << ", " << r.a << ", " << r.c << ", \"" << r.key << "\"}";
}

// Owns one input state for as long as it lives. What one event leaves in the state, such as held
// keys, a key-down waiting for its text or the pointer position, carries over to the next event
// and the next call of run.
struct Translator {
    OsInputState* st = os_input_state_new();
    ~Translator() { os_input_state_free(st); }
    std::vector<OsInputEvent> run(const std::vector<SDL_Event>& events)
    {
        std::vector<OsInputEvent> all;
        for (const SDL_Event& e : events) {
            OsInputEvent out[OS_INPUT_MAX_OUT];
            // Each event is translated alone into a new buffer, and the n records are copied
            // behind the earlier ones. A record's data pointer is copied as it stands, so only the
            // data of the last event translated may still be read after run returns.
            const int n = os_input_translate(st, &e, out, OS_INPUT_MAX_OUT);
            all.insert(all.end(), out, out + n);
        }
        return all;
    }
    // Reduces the records to what the key tables compare. Kind, qualifiers, window and position
    // are dropped, which is why a motion shows up there as {0, 0, 0, ""}.
    std::vector<Rec> keys(const std::vector<SDL_Event>& events)
    {
        std::vector<Rec> r;
        for (const OsInputEvent& e : run(events)) r.push_back(Rec{e.type, e.a, e.c, e.key});
        return r;
    }
};

constexpr uint32_t RK = OS_RAW_KEY, TK = OS_RAW_TRANSLATED_KEY, CH = OS_RAW_CHARACTER;

// The translated flag chooses between what a key types and what it is called: TAB gives eight
// spaces with 1 and "TAB" with 0. Keys that type nothing, such as F13, give their name either way,
// and codes outside the named keys become UTF-8. A control code such as 31, or 0x110000, one past
// the last Unicode code point, gives an empty text.
TEST(InputKeys, NamesAndTexts)
{
    struct Case {
        uint32_t code;
        int translated;
        const char* text;
    } cases[] = {
        {OS_KEY_TAB, 1, "        "}, {OS_KEY_TAB, 0, "TAB"},       {OS_KEY_RETURN, 1, "\n"},
        {OS_KEY_RETURN, 0, "RETURN"}, {OS_KEY_ENTER, 1, "\n"},      {OS_KEY_ENTER, 0, "ENTER"},
        {OS_KEY_SPACE, 1, " "},       {OS_KEY_SPACE, 0, "SPACE"},   {OS_KEY_ESC, 1, "ESC"},
        {287, 1, "F13"},              {290, 0, "F16"},              {270, 1, "F10"},
        {300, 0, "NP9"},              {OS_KEY_RCONTROL, 0, "RCONTROL"}, {OS_KEY_HELP, 1, "HELP"},
        {'a', 1, "a"},                {0xE9, 1, "\xC3\xA9"},        {0x1F600, 0, "\xF0\x9F\x98\x80"},
        {31, 1, ""},                  {0x110000, 1, ""},
    };
    for (const Case& c : cases) {
        char out[32];
        const size_t n = os_key_text(c.code, c.translated, out, sizeof out);
        EXPECT_STREQ(out, c.text) << c.code << " translated " << c.translated;
        EXPECT_EQ(n, std::strlen(c.text));
    }
    char tiny[3];
    // Three bytes hold two spaces and the closing zero. The result is the length written, 2, not
    // the 8 the full text would need, so a caller can't use it to size a buffer.
    EXPECT_EQ(os_key_text(OS_KEY_TAB, 1, tiny, sizeof tiny), 2u);
    EXPECT_STREQ(tiny, "  ");
    // Names are looked up in lower or upper case, and an unknown name gives 0. F16 is the last
    // function key the table above names, and F17 has no code.
    EXPECT_EQ(os_key_code("pagedown"), uint32_t(OS_KEY_PAGEDOWN));
    EXPECT_EQ(os_key_code("LCOMMAND"), uint32_t(OS_KEY_LCOMMAND));
    EXPECT_EQ(os_key_code("F17"), 0u);
    // The translated TAB has a text but no name, so the name lookup gives null and a caller must
    // test for it.
    EXPECT_EQ(os_key_name(OS_KEY_TAB, 1), nullptr);
}

// OS_QUAL_SET is present even when no modifier is down, so a record without qualifiers still
// differs from 0. Left Control together with right Alt counts as AltGr and reports only the Alt,
// while Num Lock and Caps Lock add nothing.
TEST(InputKeys, QualifiersFromModifierState)
{
    struct Case {
        uint16_t mod;
        uint32_t bits;
    } cases[] = {
        {0, 0},
        {KMOD_LSHIFT, OS_QUAL_LSHIFT},
        {KMOD_RSHIFT | KMOD_LALT, OS_QUAL_RSHIFT | OS_QUAL_LALT},
        {KMOD_LCTRL, OS_QUAL_LCONTROL},
        {KMOD_RCTRL | KMOD_RGUI, OS_QUAL_RCONTROL | OS_QUAL_RCOMMAND},
        {KMOD_LCTRL | KMOD_RALT, OS_QUAL_RALT},  // AltGr
        {KMOD_LGUI | KMOD_NUM | KMOD_CAPS, OS_QUAL_LCOMMAND},
    };
    for (const Case& c : cases) EXPECT_EQ(os_qualifiers_from_mod(c.mod), OS_QUAL_SET | c.bits) << c.mod;
}

// A key-down gives a raw key; a text right after it gives the translated key, with its code taken
// from the text, and then the character. Shift+A thus gives raw 'A', translated 'A' and character
// 'A'. The release repeats the codes of the press even if Shift is up by then, and sends a
// translated release only if a translated press went out: B with a motion before its text releases
// as a raw key alone.
TEST(InputKeys, TwoPassesGiveRawTranslatedAndCharacterKeys)
{
    struct Case {
        const char* what;
        std::vector<SDL_Event> in;
        std::vector<Rec> out;
    } cases[] = {
        {"A press and release",
         {key(true, SDL_SCANCODE_A, SDLK_a), text("a"), key(false, SDL_SCANCODE_A, SDLK_a)},
         {{RK, 1, 'A', "A"}, {TK, 1, 'a', "a"}, {CH, 0, 'a', "a"}, {RK, 0, 'A', "A"}, {TK, 0, 'a', "a"}}},
        {"shifted A; the release keeps the code it went down with",
         {key(true, SDL_SCANCODE_A, SDLK_a, KMOD_LSHIFT), text("A"), key(false, SDL_SCANCODE_A, SDLK_a)},
         {{RK, 1, 'A', "A"}, {TK, 1, 'A', "A"}, {CH, 0, 'A', "A"}, {RK, 0, 'A', "A"}, {TK, 0, 'A', "A"}}},
        {"TAB", {key(true, SDL_SCANCODE_TAB, SDLK_TAB)}, {{RK, 1, OS_KEY_TAB, "TAB"}, {TK, 1, OS_KEY_TAB, "        "}}},
        {"RETURN", {key(true, SDL_SCANCODE_RETURN, SDLK_RETURN)},
         {{RK, 1, OS_KEY_RETURN, "RETURN"}, {TK, 1, OS_KEY_RETURN, "\n"}}},
        {"keypad Enter", {key(true, SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER)},
         {{RK, 1, OS_KEY_ENTER, "ENTER"}, {TK, 1, OS_KEY_RETURN, "\n"}}},
        {"F13", {key(true, SDL_SCANCODE_F13, SDLK_F13)}, {{RK, 1, 287, "F13"}, {TK, 1, 287, "F13"}}},
        {"space types its character too", {key(true, SDL_SCANCODE_SPACE, SDLK_SPACE), text(" ")},
         {{RK, 1, OS_KEY_SPACE, "SPACE"}, {TK, 1, OS_KEY_SPACE, " "}, {CH, 0, ' ', " "}}},
        {"right Control is a raw key only", {key(true, SDL_SCANCODE_RCTRL, SDLK_RCTRL), key(false, SDL_SCANCODE_RCTRL, SDLK_RCTRL)},
         {{RK, 1, OS_KEY_RCONTROL, "RCONTROL"}, {RK, 0, OS_KEY_RCONTROL, "RCONTROL"}}},
        {"keypad 5: NP5 raw, the digit translated", {key(true, SDL_SCANCODE_KP_5, SDLK_KP_5), text("5")},
         {{RK, 1, 296, "NP5"}, {TK, 1, '5', "5"}, {CH, 0, '5', "5"}}},
        {"Ctrl+C: raw C only", {key(true, SDL_SCANCODE_C, SDLK_c, KMOD_LCTRL), key(false, SDL_SCANCODE_C, SDLK_c, KMOD_LCTRL)},
         {{RK, 1, 'C', "C"}, {RK, 0, 'C', "C"}}},
        {"AltGr+C types its character", {key(true, SDL_SCANCODE_C, SDLK_c, KMOD_LCTRL | KMOD_RALT), text("\xC2\xA9")},
         {{RK, 1, 'C', "C"}, {TK, 1, 0xA9, "\xC2\xA9"}, {CH, 0, 0xA9, "\xC2\xA9"}}},
        {"text from an input method: characters only", {text("\xE6\x97\xA5\xE6\x9C\xAC")},
         {{CH, 0, 0x65E5, "\xE6\x97\xA5"}, {CH, 0, 0x672C, "\xE6\x9C\xAC"}}},
        {"text not right after its key-down is a character only",
         {key(true, SDL_SCANCODE_B, SDLK_b), motion(3, 4), text("b"), key(false, SDL_SCANCODE_B, SDLK_b)},
         {{RK, 1, 'B', "B"}, {0, 0, 0, ""}, {CH, 0, 'b', "b"}, {RK, 0, 'B', "B"}}},
        {"a broken UTF-8 text gives the replacement character", {text("\xC3")},
         {{CH, 0, 0xFFFD, "\xEF\xBF\xBD"}}},
        {"a key with no code gives nothing", {key(true, SDL_SCANCODE_MUTE, SDLK_MUTE)}, {}},
    };
    for (const Case& c : cases) {
        // A new translator for each case, because several cases end with a key still down, and
        // that would leak into the next one.
        Translator t;
        EXPECT_EQ(t.keys(c.in), c.out) << c.what;
    }
}

TEST(InputKeys, QualifiersAndFlagsTravelWithKeys)
{
    Translator t;
    auto r = t.run({key(true, SDL_SCANCODE_A, SDLK_a, KMOD_RSHIFT | KMOD_LALT), text("A")});
    ASSERT_EQ(r.size(), 3u);
    // Field b carries the qualifiers for the raw and the translated key alike, although the text
    // event that completes the translated key has no modifiers of its own.
    EXPECT_EQ(uint32_t(r[0].b), OS_QUAL_SET | OS_QUAL_RSHIFT | OS_QUAL_LALT);
    EXPECT_EQ(uint32_t(r[1].b), OS_QUAL_SET | OS_QUAL_RSHIFT | OS_QUAL_LALT);
    EXPECT_EQ(r[0].window_id, kWin);

    // Both flags start clear, and taking one also clears it, so one key press is reported once.
    EXPECT_EQ(os_input_take_ctrl_c(t.st), 0);
    EXPECT_EQ(os_input_take_escape(t.st), 0);
    // Right Control counts as well as left. The Escape that follows in the same run leaves the
    // Ctrl+C flag standing, as the two are kept apart.
    t.run({key(true, SDL_SCANCODE_C, SDLK_c, KMOD_RCTRL), key(true, SDL_SCANCODE_ESCAPE, SDLK_ESCAPE)});
    EXPECT_EQ(os_input_take_ctrl_c(t.st), 1);
    EXPECT_EQ(os_input_take_ctrl_c(t.st), 0);
    EXPECT_EQ(os_input_take_escape(t.st), 1);
    EXPECT_EQ(os_input_take_escape(t.st), 0);
    // AltGr arrives with the left Control bit set, yet it types a character and must not count as
    // Ctrl+C. The earlier flag was already taken, so the 0 below speaks for this key alone.
    t.run({key(true, SDL_SCANCODE_C, SDLK_c, KMOD_LCTRL | KMOD_RALT), text("c")});
    EXPECT_EQ(os_input_take_ctrl_c(t.st), 0);
}

SDL_Event button(bool down, uint8_t which, int x, int y)
{
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.windowID = kWin;
    e.button.button = which;
    e.button.x = x;
    e.button.y = y;
    return e;
}

// The pointer is set to 11, 12 because wheel records take their position from the event itself,
// with no motion before it.
SDL_Event wheel(int y, uint32_t direction = SDL_MOUSEWHEEL_NORMAL, int x = 0)
{
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.windowID = kWin;
    e.wheel.x = x;
    e.wheel.y = y;
    e.wheel.direction = direction;
    e.wheel.mouseX = 11;
    e.wheel.mouseY = 12;
    return e;
}

SDL_Event window(uint8_t what, int d1 = 0, int d2 = 0)
{
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = kWin;
    e.window.event = what;
    e.window.data1 = d1;
    e.window.data2 = d2;
    return e;
}

// The translator tests pass arrays on the stack here, so translating must not free the name.
// Events pushed through SDL's queue carry an SDL_strdup copy instead, as SDL's own drops do.
SDL_Event drop(uint32_t type, char* file = nullptr)
{
    SDL_Event e{};
    e.type = type;
    e.drop.windowID = kWin;
    e.drop.file = file;
    return e;
}

// Buttons put the position in a and b as well as in x and y, and c tells down (1) from up (0). A
// wheel event gives one record whatever its distance, so wheel(2) is a single step up, and a
// flipped direction reverses it. Motion keeps coordinates outside the window, such as -2,
// unclipped.
TEST(InputPointer, ButtonsWheelAndMotion)
{
    // Full records: kind, type, a, b, c, x, y.
    struct Want {
        int32_t kind;
        uint32_t type;
        int32_t a, b;
        uint32_t c;
        int32_t x, y;
    };
    struct Case {
        const char* what;
        SDL_Event in;
        std::vector<Want> out;
    } cases[] = {
        {"left down", button(true, SDL_BUTTON_LEFT, 5, 6), {{OS_INPUT_RAW, OS_RAW_LEFT_BUTTON, 5, 6, 1, 5, 6}}},
        {"left up", button(false, SDL_BUTTON_LEFT, 7, 8), {{OS_INPUT_RAW, OS_RAW_LEFT_BUTTON, 7, 8, 0, 7, 8}}},
        {"right down", button(true, SDL_BUTTON_RIGHT, 1, 2), {{OS_INPUT_RAW, OS_RAW_RIGHT_BUTTON, 1, 2, 1, 1, 2}}},
        {"middle up", button(false, SDL_BUTTON_MIDDLE, 3, 4), {{OS_INPUT_RAW, OS_RAW_MIDDLE_BUTTON, 3, 4, 0, 3, 4}}},
        {"side button: nothing", button(true, SDL_BUTTON_X1, 3, 4), {}},
        {"wheel up", wheel(2), {{OS_INPUT_RAW, OS_RAW_WHEEL_UP, 0, 0, 0, 11, 12}}},
        {"wheel down", wheel(-1), {{OS_INPUT_RAW, OS_RAW_WHEEL_DOWN, 0, 0, 0, 11, 12}}},
        {"flipped wheel up is down", wheel(1, SDL_MOUSEWHEEL_FLIPPED), {{OS_INPUT_RAW, OS_RAW_WHEEL_DOWN, 0, 0, 0, 11, 12}}},
        {"sideways scroll: nothing", wheel(0, SDL_MOUSEWHEEL_NORMAL, 3), {}},
        {"motion", motion(-2, 300), {{OS_INPUT_MOTION, 0, 0, 0, 0, -2, 300}}},
    };
    for (const Case& c : cases) {
        Translator t;
        auto r = t.run({c.in});
        // This must stop the test on a mismatch, since the loop below uses the index of r in
        // c.out.
        ASSERT_EQ(r.size(), c.out.size()) << c.what;
        for (size_t i = 0; i < r.size(); ++i) {
            const Want& w = c.out[i];
            EXPECT_EQ(r[i].kind, w.kind) << c.what;
            EXPECT_EQ(r[i].type, w.type) << c.what;
            EXPECT_EQ(r[i].a, w.a) << c.what;
            EXPECT_EQ(r[i].b, w.b) << c.what;
            EXPECT_EQ(r[i].c, w.c) << c.what;
            EXPECT_EQ(r[i].x, w.x) << c.what;
            EXPECT_EQ(r[i].y, w.y) << c.what;
            EXPECT_EQ(r[i].window_id, kWin) << c.what;
            EXPECT_EQ(r[i].data, nullptr) << c.what;
        }
    }
}

// SDL sends SIZE_CHANGED for every change of size and adds RESIZED when the change came from
// outside the program. Only the first gives a record; otherwise such a resize would be reported
// twice.
TEST(InputWindow, WindowChanges)
{
    struct Case {
        uint8_t what;
        uint32_t type;  // 0: no record
    } cases[] = {
        {SDL_WINDOWEVENT_CLOSE, OS_RAW_CLOSE},         {SDL_WINDOWEVENT_MOVED, OS_RAW_MOVED},
        {SDL_WINDOWEVENT_SIZE_CHANGED, OS_RAW_RESIZED}, {SDL_WINDOWEVENT_RESIZED, 0},
        {SDL_WINDOWEVENT_FOCUS_GAINED, OS_RAW_ACTIVE},  {SDL_WINDOWEVENT_FOCUS_LOST, OS_RAW_INACTIVE},
        {SDL_WINDOWEVENT_MINIMIZED, OS_RAW_HIDDEN},     {SDL_WINDOWEVENT_RESTORED, OS_RAW_SHOWN},
        {SDL_WINDOWEVENT_EXPOSED, 0},                   {SDL_WINDOWEVENT_ENTER, 0},
    };
    for (const Case& c : cases) {
        Translator t;
        auto r = t.run({window(c.what, 40, 50)});
        if (!c.type) {
            EXPECT_TRUE(r.empty()) << int(c.what);
            continue;
        }
        ASSERT_EQ(r.size(), 1u) << int(c.what);
        EXPECT_EQ(r[0].type, c.type);
        EXPECT_EQ(r[0].a, 0);
        EXPECT_EQ(r[0].c, 0u);
        EXPECT_EQ(r[0].window_id, kWin);
        // The event's two data values mean different things by type: 40 and 50 become x and y for
        // a move, but width and height for a resize.
        if (c.type == OS_RAW_MOVED) {
            EXPECT_TRUE(r[0].x == 40 && r[0].y == 50);
        }
        if (c.type == OS_RAW_RESIZED) {
            EXPECT_TRUE(r[0].width == 40 && r[0].height == 50);
        }
    }
}

// Splits a drop's block, in which each name ends with a zero byte and an empty name closes the
// list. For "/x" the block is four bytes: the name moves i from 0 to 3, the zero there stops the
// loop, and i + 1 equals the size.
std::vector<std::string> names_of(const OsInputEvent& e)
{
    std::vector<std::string> names;
    size_t i = 0;
    while (i < e.data_size && e.data[i]) {
        names.emplace_back(e.data + i);
        i += names.back().size() + 1;
    }
    EXPECT_EQ(i + 1, e.data_size) << "one empty name ends the list";
    return names;
}

TEST(InputDrop, NamesOfOneDropMakeOneRecordAtThePointer)
{
    char a[] = "/tmp/a b.png", b[] = "/tmp/\xC3\xA9.txt", c[] = "/x", empty[] = "";
    Translator t;
    // The motion comes first because drop events bring no position; the record uses the last
    // pointer position known. The empty name must be skipped, since inside the block it would read
    // as the end of the list.
    auto r = t.run({motion(30, 40), drop(SDL_DROPBEGIN), drop(SDL_DROPFILE, a), drop(SDL_DROPFILE, empty),
                    drop(SDL_DROPFILE, b), drop(SDL_DROPFILE, c), drop(SDL_DROPCOMPLETE)});
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1].type, OS_RAW_DROP);
    EXPECT_TRUE(r[1].a == 30 && r[1].b == 40 && r[1].x == 30 && r[1].y == 40);
    // The names must be read before the next run, which may reuse the block they lie in.
    EXPECT_EQ(names_of(r[1]), (std::vector<std::string>{a, b, c}));

    // A name without its begin is a drop of its own; a drop of nothing gives nothing.
    auto single = t.run({drop(SDL_DROPFILE, c)});
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(names_of(single[0]), (std::vector<std::string>{c}));
    EXPECT_TRUE(t.run({drop(SDL_DROPBEGIN), drop(SDL_DROPCOMPLETE)}).empty());
    EXPECT_TRUE(t.run({drop(SDL_DROPBEGIN), drop(SDL_DROPFILE, empty), drop(SDL_DROPCOMPLETE)}).empty());
}

// The poll calls this once for each record, with user pointing to the vector that gathers them.
// The record is copied because it belongs to the poll.
void collect(const OsInputEvent* e, void* user)
{
    auto* v = static_cast<std::vector<OsInputEvent>*>(user);
    OsInputEvent copy = *e;
    if (copy.data) {
        // The block lives only until the translator's next call: keep our own.
        static std::vector<std::string> kept;
        // The size is given because the block has zero bytes inside; copying up to the first one
        // would lose the later names and the closing empty name.
        kept.emplace_back(e->data, e->data_size);
        copy.data = kept.back().data();
    }
    v->push_back(copy);
}

TEST(InputQueue, PushedEventsReachTheirDisplayThroughThePoll)
{
    ASSERT_EQ(os_display_init(), 0);
    ASSERT_EQ(os_input_init(), 0);
    OsDisplaySpec spec{"input", 0, 0, 64, 48, 0, 0, 0, 0};
    OsDisplay* d = nullptr;
    ASSERT_EQ(os_display_open(&spec, &d), 0);
    SDL_Window* w = nullptr;
    // Opening a display doesn't tell its window id, so the first 63 ids are tried until one maps
    // back to it.
    for (uint32_t id = 1; id < 64 && !w; ++id)
        if (os_display_from_window_id(id) == d) w = SDL_GetWindowFromID(id);
    ASSERT_NE(w, nullptr);
    const uint32_t id = SDL_GetWindowID(w);
    EXPECT_EQ(os_display_from_window_id(0), nullptr);
    EXPECT_EQ(os_display_from_window_id(id + 1000), nullptr);

    OsInputState* st = os_input_state_new();
    os_input_poll(st, nullptr, nullptr);  // what opening the window queued
    SDL_Event evs[] = {key(true, SDL_SCANCODE_TAB, SDLK_TAB), button(true, SDL_BUTTON_LEFT, 9, 10),
                       drop(SDL_DROPFILE, SDL_strdup("/tmp/one"))};
    // The real id replaces the builders' one, because the poll finds a record's display through
    // its window id.
    evs[0].key.windowID = id;
    evs[1].button.windowID = id;
    evs[2].drop.windowID = id;
    for (SDL_Event& e : evs) ASSERT_EQ(SDL_PushEvent(&e), 1);
    std::vector<OsInputEvent> got;
    // Three events make four records: TAB gives a raw and a translated key, the button and the
    // drop one each.
    EXPECT_EQ(os_input_poll(st, collect, &got), 4);
    ASSERT_EQ(got.size(), 4u);
    const uint32_t types[] = {OS_RAW_KEY, OS_RAW_TRANSLATED_KEY, OS_RAW_LEFT_BUTTON, OS_RAW_DROP};
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].type, types[i]);
        EXPECT_EQ(got[i].display, d);
    }
    EXPECT_STREQ(got[1].key, "        ");
    // No motion was sent; the button event alone moved the remembered pointer to 9, 10.
    EXPECT_TRUE(got[3].a == 9 && got[3].b == 10) << "the drop lands where the pointer was";
    // Ten bytes: eight for the name, its own zero and the zero that closes the list. The explicit
    // length keeps both zeros in the expected string.
    EXPECT_EQ(std::string(got[3].data, got[3].data_size), std::string("/tmp/one\0\0", 10));
    EXPECT_EQ(os_input_poll(st, collect, &got), 0);
    os_input_state_free(st);
    os_display_close(d);
    os_input_quit();
    os_display_quit();
}

TEST(InputWake, WakesAndInputEndTheWait)
{
    // Before SDL is started the wait runs without its event queue: a wake still ends it.
    ASSERT_EQ(os_input_init(), 0);
    // The wake event type is 0 as long as SDL's event queue isn't running, which is how these
    // tests tell the two ways of waiting apart.
    EXPECT_EQ(os_input_wake_type(), 0u);
    EXPECT_EQ(os_gui_wait(0), 0);
    os_gui_wake();
    // A wake sent before the wait isn't lost: it stays pending, ends the next wait with 1 and is
    // used up, so the one after it times out with 0.
    EXPECT_EQ(os_gui_wait(0), 1);
    EXPECT_EQ(os_gui_wait(0), 0);

    // The first window starts SDL, and with it the queue that carries the wake.
    ASSERT_EQ(os_display_init(), 0);
    ASSERT_NE(os_input_wake_type(), 0u);
    EXPECT_EQ(os_gui_wait(0), 0);
    os_gui_wake();
    os_gui_wake();  // a second wake before the wait adds no second event
    // Peeking without an array counts the queued events of this one type and leaves them there for
    // the wait below.
    EXPECT_EQ(SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, os_input_wake_type(), os_input_wake_type()), 1);
    EXPECT_EQ(os_gui_wait(0), 1);
    EXPECT_EQ(os_gui_wait(0), 0);

    auto start = std::chrono::steady_clock::now();
    std::thread waker([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        os_gui_wake();
    });
    // The result 1 and the elapsed time together show that the wake ended the wait and not the
    // time-out: it comes after about 30 ms, far below the 5 second limit, which leaves room for a
    // slow machine.
    EXPECT_EQ(os_gui_wait(10000), 1);
    waker.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

    // Input ends the wait too and stays queued for the poll.
    std::thread pusher([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        SDL_Event e = key(true, SDL_SCANCODE_F1, SDLK_F1);
        SDL_PushEvent(&e);
    });
    EXPECT_EQ(os_gui_wait(10000), 1);
    pusher.join();
    OsInputState* st = os_input_state_new();
    std::vector<OsInputEvent> got;
    // F1 gives a raw and a translated record. The wait left the event in the queue, and this poll
    // empties it, so the 20 ms wait below can run to its time-out.
    EXPECT_EQ(os_input_poll(st, collect, &got), 2);
    os_input_state_free(st);
    EXPECT_EQ(os_gui_wait(20), 0);
    os_input_quit();
    // Stopping input takes the wake type back to 0 even though the display side is still running.
    EXPECT_EQ(os_input_wake_type(), 0u);
    // Without the event queue the wake still reaches the wait.
    os_gui_wake();
    EXPECT_EQ(os_gui_wait(0), 1);
    os_display_quit();
}

// A handle that turns readable ends the wait, before SDL's queue runs and after; one
// that stays readable ends the next wait at once; with nothing to read the wait runs to
// its time-out, and a wait that a handle ended leaves no wake behind.
TEST(InputWake, ReadyHandlesEndTheWait)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(os_input_init(), 0);
    // The order of the passes matters: the second one starts the display, which stays up until the
    // end, so the pass without the queue has to come first.
    for (int queue = 0; queue < 2; ++queue) {
        SCOPED_TRACE(queue ? "with SDL's queue" : "without SDL's queue");
        if (queue) {
            ASSERT_EQ(os_display_init(), 0);
            ASSERT_NE(os_input_wake_type(), 0u);
        }
        // The count of 1 means that only fds[0], the reading end, is watched. The pipe is still
        // empty, so the wait times out.
        EXPECT_EQ(os_gui_wait_handles(20, fds, 1), 0);
        auto start = std::chrono::steady_clock::now();
        std::thread writer([w = fds[1]] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            const char c = 'x';
            EXPECT_EQ(write(w, &c, 1), 1);
        });
        EXPECT_EQ(os_gui_wait_handles(10000, fds, 1), 1);
        writer.join();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_EQ(os_gui_wait(0), 0) << "the handle's wake was consumed with the wait";
        start = std::chrono::steady_clock::now();
        // The byte hasn't been read yet, so the handle is still readable and the wait ends at once
        // without a new write.
        EXPECT_EQ(os_gui_wait_handles(10000, fds, 1), 1);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        char c = 0;
        // Reading the one byte empties the pipe again. The time-out below and the first wait of
        // the next pass both depend on that.
        EXPECT_EQ(read(fds[0], &c, 1), 1);
        EXPECT_EQ(os_gui_wait_handles(20, fds, 1), 0);
        // A wake ends a wait on handles as it ends the plain one.
        os_gui_wake();
        EXPECT_EQ(os_gui_wait_handles(10000, fds, 1), 1);
        EXPECT_EQ(os_gui_wait(0), 0);
    }
    os_input_quit();
    os_display_quit();
    close(fds[0]);
    close(fds[1]);
}

}  // namespace
