// Input over SDL2: key codes and names, the two key passes with SDL_TEXTINPUT,
// qualifiers, pointer, buttons, wheel, window changes, drops and the main-thread wake.
#include "platform/os_input.h"

#include "platform/linux/os_quit_signal.h"
#include "platform/linux/os_sdl_api.h"
#include "platform/linux/os_utf8.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <strings.h>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "base/error_codes.h"
#include "platform/os.h"
#include "platform/os_display.h"

namespace {

struct KeyName {
    const char* name;
    uint32_t code;
};

// Searched front to back; translated keys start at "ESC".
constexpr KeyName kKeyNames[] = {
    {"TAB", OS_KEY_TAB}, {"RETURN", OS_KEY_RETURN}, {"ENTER", OS_KEY_ENTER}, {"SPACE", OS_KEY_SPACE},
    {"ESC", OS_KEY_ESC}, {"UP", OS_KEY_UP}, {"DOWN", OS_KEY_DOWN}, {"RIGHT", OS_KEY_RIGHT},
    {"LEFT", OS_KEY_LEFT}, {"HELP", OS_KEY_HELP}, {"BACKSPACE", OS_KEY_BACKSPACE}, {"DEL", OS_KEY_DEL},
    {"F1", 261}, {"F2", 262}, {"F3", 263}, {"F4", 264}, {"F5", 265},
    {"F6", 266}, {"F7", 267}, {"F8", 268}, {"F9", 269}, {"F10", 270},
    {"F11", OS_KEY_F11}, {"F12", OS_KEY_F12}, {"F13", 287}, {"F14", 288}, {"F15", 289}, {"F16", 290},
    {"INSERT", OS_KEY_INSERT}, {"HOME", OS_KEY_HOME}, {"END", OS_KEY_END}, {"PAGEUP", OS_KEY_PAGEUP},
    {"PAGEDOWN", OS_KEY_PAGEDOWN}, {"PRINT", OS_KEY_PRINT}, {"PAUSE", OS_KEY_PAUSE},
    {"NP0", 291}, {"NP1", 292}, {"NP2", 293}, {"NP3", 294}, {"NP4", 295},
    {"NP5", 296}, {"NP6", 297}, {"NP7", 298}, {"NP8", 299}, {"NP9", 300},
    {"NPMUL", OS_KEY_NPMUL}, {"NPADD", OS_KEY_NPADD}, {"NPSUB", OS_KEY_NPSUB}, {"NPDEC", OS_KEY_NPDEC},
    {"NPDIV", OS_KEY_NPDIV}, {"LSHIFT", OS_KEY_LSHIFT}, {"RSHIFT", OS_KEY_RSHIFT}, {"LALT", OS_KEY_LALT},
    {"RALT", OS_KEY_RALT}, {"LCOMMAND", OS_KEY_LCOMMAND}, {"RCOMMAND", OS_KEY_RCOMMAND},
    {"LCONTROL", OS_KEY_LCONTROL}, {"RCONTROL", OS_KEY_RCONTROL},
};
constexpr size_t kTranslatedFirst = 4;

size_t utf8_encode(uint32_t cp, char* out)
{
    if (cp < 0x80) {
        out[0] = char(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = char(0xC0 | (cp >> 6));
        out[1] = char(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = char(0xE0 | (cp >> 12));
        out[1] = char(0x80 | ((cp >> 6) & 0x3F));
        out[2] = char(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = char(0xF0 | (cp >> 18));
    out[1] = char(0x80 | ((cp >> 12) & 0x3F));
    out[2] = char(0x80 | ((cp >> 6) & 0x3F));
    out[3] = char(0x80 | (cp & 0x3F));
    return 4;
}

bool printable(uint32_t cp) { return cp >= 32 && !(cp >= 127 && cp < 160); }

// Special keys both passes know, by SDL key code. Keypad keys are found by scan code
// (their key codes change with Num Lock); the translated pass stops before them.
uint32_t special_key(SDL_Keycode k)
{
    switch (k) {
    case SDLK_BACKSPACE: return OS_KEY_BACKSPACE;
    case SDLK_TAB: return OS_KEY_TAB;
    case SDLK_RETURN: return OS_KEY_RETURN;
    case SDLK_ESCAPE: return OS_KEY_ESC;
    case SDLK_SPACE: return OS_KEY_SPACE;
    case SDLK_DELETE: return OS_KEY_DEL;
    case SDLK_UP: return OS_KEY_UP;
    case SDLK_DOWN: return OS_KEY_DOWN;
    case SDLK_RIGHT: return OS_KEY_RIGHT;
    case SDLK_LEFT: return OS_KEY_LEFT;
    case SDLK_HELP: return OS_KEY_HELP;
    case SDLK_F11: return OS_KEY_F11;
    case SDLK_F12: return OS_KEY_F12;
    case SDLK_INSERT: return OS_KEY_INSERT;
    case SDLK_HOME: return OS_KEY_HOME;
    case SDLK_END: return OS_KEY_END;
    case SDLK_PAGEUP: return OS_KEY_PAGEUP;
    case SDLK_PAGEDOWN: return OS_KEY_PAGEDOWN;
    case SDLK_PRINTSCREEN: return OS_KEY_PRINT;
    case SDLK_PAUSE: return OS_KEY_PAUSE;
    default: break;
    }
    if (k >= SDLK_F1 && k <= SDLK_F10) return uint32_t(261 + (k - SDLK_F1));
    if (k >= SDLK_F13 && k <= SDLK_F16) return uint32_t(287 + (k - SDLK_F13));
    return 0;
}

uint32_t keypad_key(SDL_Scancode s)
{
    if (s >= SDL_SCANCODE_KP_1 && s <= SDL_SCANCODE_KP_9) return uint32_t(292 + (s - SDL_SCANCODE_KP_1));
    switch (s) {
    case SDL_SCANCODE_KP_0: return 291;
    case SDL_SCANCODE_KP_MULTIPLY: return OS_KEY_NPMUL;
    case SDL_SCANCODE_KP_PLUS: return OS_KEY_NPADD;
    case SDL_SCANCODE_KP_MINUS: return OS_KEY_NPSUB;
    case SDL_SCANCODE_KP_PERIOD: return OS_KEY_NPDEC;
    case SDL_SCANCODE_KP_DIVIDE: return OS_KEY_NPDIV;
    default: return 0;
    }
}

// First pass: the raw key of a key event, 0 when it has none.
uint32_t raw_key(const SDL_Keysym& ks)
{
    switch (ks.scancode) {
    case SDL_SCANCODE_LCTRL: return OS_KEY_LCONTROL;
    case SDL_SCANCODE_RCTRL: return OS_KEY_RCONTROL;
    case SDL_SCANCODE_LSHIFT: return OS_KEY_LSHIFT;
    case SDL_SCANCODE_RSHIFT: return OS_KEY_RSHIFT;
    case SDL_SCANCODE_LALT: return OS_KEY_LALT;
    case SDL_SCANCODE_RALT: return OS_KEY_RALT;
    case SDL_SCANCODE_LGUI: return OS_KEY_LCOMMAND;
    case SDL_SCANCODE_RGUI: return OS_KEY_RCOMMAND;
    case SDL_SCANCODE_KP_ENTER: return OS_KEY_ENTER;
    default: break;
    }
    if (uint32_t k = special_key(ks.sym)) return k;
    if (uint32_t k = keypad_key(ks.scancode)) return k;
    if (ks.sym >= SDLK_a && ks.sym <= SDLK_z) return uint32_t(ks.sym - SDLK_a + 'A');
    if (ks.sym >= SDLK_0 && ks.sym <= SDLK_9) return uint32_t(ks.sym);
    return 0;
}

struct WindowPointer {
    uint32_t window_id;
    int32_t x, y;
};

}  // namespace

struct OsInputState {
    // The key-down waiting for its character: its scan code (0: none), window, qualifiers.
    int pending_scancode = 0;
    uint32_t pending_window = 0;
    uint32_t pending_qualifiers = 0;
    uint32_t translated[SDL_NUM_SCANCODES] = {};  // the code each held key went down with
    std::vector<WindowPointer> pointers;
    bool dropping = false;
    uint32_t drop_window = 0;
    std::string drop_names;  // names gathered since the drop began, each NUL-ended
    std::string drop_out;    // the block handed out last
    bool ctrl_c = false;
    bool escape = false;

    WindowPointer& pointer(uint32_t window_id)
    {
        for (WindowPointer& p : pointers)
            if (p.window_id == window_id) return p;
        pointers.push_back(WindowPointer{window_id, 0, 0});
        return pointers.back();
    }
};

const char* os_key_name(uint32_t code, int translated)
{
    for (size_t i = translated ? kTranslatedFirst : 0; i < std::size(kKeyNames); ++i)
        if (kKeyNames[i].code == code) return kKeyNames[i].name;
    return nullptr;
}

uint32_t os_key_code(const char* name)
{
    if (!name) return 0;
    for (const KeyName& k : kKeyNames)
        if (strcasecmp(k.name, name) == 0) return k.code;
    return 0;
}

size_t os_key_text(uint32_t code, int translated, char* out, size_t size)
{
    if (!out || size == 0) return 0;
    char buf[16];
    size_t n = 0;
    if (const char* name = os_key_name(code, translated)) {
        n = std::strlen(name);
        std::memcpy(buf, name, n);
    } else if (code == OS_KEY_TAB) {
        n = 8;
        std::memset(buf, ' ', n);
    } else if (code == OS_KEY_ENTER || code == OS_KEY_RETURN) {
        buf[n++] = '\n';
    } else if (code == OS_KEY_SPACE) {
        buf[n++] = ' ';
    } else if (code >= 32 && code <= 0x10FFFF) {
        n = utf8_encode(code, buf);
    }
    if (n > size - 1) n = size - 1;
    std::memcpy(out, buf, n);
    out[n] = 0;
    return n;
}

uint32_t os_qualifiers_from_mod(uint32_t mod)
{
    uint32_t q = OS_QUAL_SET;
    if (mod & KMOD_LSHIFT) q |= OS_QUAL_LSHIFT;
    if (mod & KMOD_RSHIFT) q |= OS_QUAL_RSHIFT;
    if (mod & KMOD_LALT) q |= OS_QUAL_LALT;
    if (mod & KMOD_RALT) q |= OS_QUAL_RALT;
    if (mod & KMOD_LGUI) q |= OS_QUAL_LCOMMAND;
    if (mod & KMOD_RGUI) q |= OS_QUAL_RCOMMAND;
    if ((mod & KMOD_LCTRL) && !(mod & KMOD_RALT)) q |= OS_QUAL_LCONTROL;
    if (mod & KMOD_RCTRL) q |= OS_QUAL_RCONTROL;
    return q;
}

uint32_t os_key_qualifiers(void)
{
    return sdl_loaded() ? os_qualifiers_from_mod(uint32_t(sdl().SDL_GetModState())) : OS_QUAL_SET;
}

OsInputState* os_input_state_new(void) { return new (std::nothrow) OsInputState; }

void os_input_state_free(OsInputState* state) { delete state; }

int os_input_take_ctrl_c(OsInputState* state)
{
    if (!state || !state->ctrl_c) return 0;
    state->ctrl_c = false;
    return 1;
}

int os_input_take_escape(OsInputState* state)
{
    if (!state || !state->escape) return 0;
    state->escape = false;
    return 1;
}

namespace {

OsInputEvent blank(uint32_t type, uint32_t window_id)
{
    OsInputEvent e{};
    e.kind = OS_INPUT_RAW;
    e.type = type;
    e.window_id = window_id;
    e.display = os_display_from_window_id(window_id);
    return e;
}

OsInputEvent key_event(uint32_t type, uint32_t window_id, bool down, uint32_t qualifiers, uint32_t code)
{
    OsInputEvent e = blank(type, window_id);
    e.a = down ? 1 : 0;
    e.b = int32_t(qualifiers);
    e.c = code;
    os_key_text(code, type == OS_RAW_TRANSLATED_KEY, e.key, sizeof e.key);
    return e;
}

struct Out {
    OsInputEvent* out;
    int max;
    int n = 0;
    void add(const OsInputEvent& e)
    {
        if (n < max) out[n++] = e;
    }
};

void translate_key(OsInputState* st, const SDL_KeyboardEvent& k, Out& o)
{
    const bool down = k.type == SDL_KEYDOWN;
    const int sc = int(k.keysym.scancode);
    const uint32_t q = os_qualifiers_from_mod(k.keysym.mod);
    if (const uint32_t raw = raw_key(k.keysym); raw >= 32) {
        o.add(key_event(OS_RAW_KEY, k.windowID, down, q, raw));
        if (down && raw == OS_KEY_ESC) st->escape = true;
    }
    if (!down) {
        if (sc > 0 && sc < SDL_NUM_SCANCODES && st->translated[sc]) {
            o.add(key_event(OS_RAW_TRANSLATED_KEY, k.windowID, false, q, st->translated[sc]));
            st->translated[sc] = 0;
        }
        return;
    }
    uint32_t code = k.keysym.scancode == SDL_SCANCODE_KP_ENTER ? OS_KEY_RETURN : special_key(k.keysym.sym);
    if (!code) {
        const bool control = (k.keysym.mod & KMOD_CTRL) && !(k.keysym.mod & KMOD_RALT);
        if (control && k.keysym.sym == SDLK_c) {
            st->ctrl_c = true;
            return;
        }
        // The character comes with the text event that follows.
        st->pending_scancode = sc;
        st->pending_window = k.windowID;
        st->pending_qualifiers = q;
        return;
    }
    if (sc > 0 && sc < SDL_NUM_SCANCODES) st->translated[sc] = code;
    o.add(key_event(OS_RAW_TRANSLATED_KEY, k.windowID, true, q, code));
    if (code == OS_KEY_ESC) st->escape = true;
}

void translate_text(OsInputState* st, const SDL_TextInputEvent& t, Out& o)
{
    std::vector<uint32_t> cps;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(t.text);
    const unsigned char* end = p + strnlen(t.text, sizeof t.text);
    while (p < end) cps.push_back(os_utf8_next(p));
    const int sc = st->pending_scancode;
    if (sc && cps.size() == 1 && cps[0] >= 32 && st->pending_window == t.windowID) {
        st->translated[sc] = cps[0];
        o.add(key_event(OS_RAW_TRANSLATED_KEY, t.windowID, true, st->pending_qualifiers, cps[0]));
    }
    st->pending_scancode = 0;
    for (uint32_t cp : cps) {
        if (!printable(cp)) continue;
        OsInputEvent e = blank(OS_RAW_CHARACTER, t.windowID);
        e.c = cp;
        utf8_encode(cp, e.key);
        o.add(e);
    }
}

void translate_window(const SDL_WindowEvent& w, Out& o)
{
    uint32_t type = 0;
    switch (w.event) {
    case SDL_WINDOWEVENT_CLOSE: type = OS_RAW_CLOSE; break;
    case SDL_WINDOWEVENT_MOVED: type = OS_RAW_MOVED; break;
    case SDL_WINDOWEVENT_SIZE_CHANGED: type = OS_RAW_RESIZED; break;
    case SDL_WINDOWEVENT_FOCUS_GAINED: type = OS_RAW_ACTIVE; break;
    case SDL_WINDOWEVENT_FOCUS_LOST: type = OS_RAW_INACTIVE; break;
    case SDL_WINDOWEVENT_MINIMIZED: type = OS_RAW_HIDDEN; break;
    case SDL_WINDOWEVENT_RESTORED: type = OS_RAW_SHOWN; break;
    default: return;
    }
    OsInputEvent e = blank(type, w.windowID);
    if (type == OS_RAW_MOVED) {
        e.x = w.data1;
        e.y = w.data2;
    } else if (type == OS_RAW_RESIZED) {
        e.width = w.data1;
        e.height = w.data2;
    }
    o.add(e);
}

void emit_drop(OsInputState* st, uint32_t window_id, Out& o)
{
    st->drop_out = st->drop_names;
    st->drop_out.push_back('\0');  // the empty name that ends the list
    const WindowPointer& p = st->pointer(window_id);
    OsInputEvent e = blank(OS_RAW_DROP, window_id);
    e.a = e.x = p.x;
    e.b = e.y = p.y;
    e.data = st->drop_out.data();
    e.data_size = st->drop_out.size();
    o.add(e);
    st->drop_names.clear();
}

void translate_drop(OsInputState* st, const SDL_DropEvent& d, Out& o)
{
    switch (d.type) {
    case SDL_DROPBEGIN:
        st->dropping = true;
        st->drop_window = d.windowID;
        st->drop_names.clear();
        break;
    case SDL_DROPFILE:
        // An empty name would end the list early.
        if (!d.file || !*d.file) break;
        st->drop_names.append(d.file);
        st->drop_names.push_back('\0');
        if (!st->dropping) emit_drop(st, d.windowID, o);  // a drop without its begin
        break;
    case SDL_DROPCOMPLETE:
        if (st->dropping && !st->drop_names.empty()) emit_drop(st, st->drop_window, o);
        st->dropping = false;
        st->drop_names.clear();
        break;
    default: break;
    }
}

}  // namespace

int os_input_translate(OsInputState* st, const void* event, OsInputEvent* out, int max)
{
    if (!st || !event || !out || max <= 0) return 0;
    const SDL_Event& e = *static_cast<const SDL_Event*>(event);
    Out o{out, max};
    // Only the text event right after a key-down carries that key's character.
    if (e.type != SDL_TEXTINPUT && e.type != SDL_TEXTEDITING && e.type != SDL_TEXTEDITING_EXT)
        st->pending_scancode = 0;
    switch (e.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: translate_key(st, e.key, o); break;
    case SDL_TEXTINPUT: translate_text(st, e.text, o); break;
    case SDL_MOUSEMOTION: {
        WindowPointer& p = st->pointer(e.motion.windowID);
        p.x = e.motion.x;
        p.y = e.motion.y;
        OsInputEvent m = blank(0, e.motion.windowID);
        m.kind = OS_INPUT_MOTION;
        m.x = p.x;
        m.y = p.y;
        o.add(m);
        break;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        uint32_t type = 0;
        if (e.button.button == SDL_BUTTON_LEFT) type = OS_RAW_LEFT_BUTTON;
        else if (e.button.button == SDL_BUTTON_RIGHT) type = OS_RAW_RIGHT_BUTTON;
        else if (e.button.button == SDL_BUTTON_MIDDLE) type = OS_RAW_MIDDLE_BUTTON;
        WindowPointer& p = st->pointer(e.button.windowID);
        p.x = e.button.x;
        p.y = e.button.y;
        if (!type) break;
        OsInputEvent b = blank(type, e.button.windowID);
        b.a = b.x = e.button.x;
        b.b = b.y = e.button.y;
        b.c = e.type == SDL_MOUSEBUTTONDOWN ? 1 : 0;
        o.add(b);
        break;
    }
    case SDL_MOUSEWHEEL: {
        int32_t dy = e.wheel.y;
        if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) dy = -dy;
        if (dy == 0) break;  // a sideways scroll is no wheel turn
        OsInputEvent w = blank(dy > 0 ? OS_RAW_WHEEL_UP : OS_RAW_WHEEL_DOWN, e.wheel.windowID);
        w.x = e.wheel.mouseX;
        w.y = e.wheel.mouseY;
        o.add(w);
        break;
    }
    case SDL_WINDOWEVENT: translate_window(e.window, o); break;
    case SDL_DROPBEGIN:
    case SDL_DROPFILE:
    case SDL_DROPCOMPLETE: translate_drop(st, e.drop, o); break;
    default: break;
    }
    return o.n;
}

int os_input_poll(OsInputState* st, void (*sink)(const OsInputEvent* event, void* user), void* user)
{
    if (!st || !sdl_was_init(SDL_INIT_EVENTS)) return 0;
    sdl().SDL_PumpEvents();
    static constexpr struct {
        uint32_t first, last;
    } kRanges[] = {{SDL_KEYDOWN, SDL_MOUSEWHEEL}, {SDL_DROPFILE, SDL_DROPCOMPLETE}};
    int handed = 0;
    OsInputEvent out[OS_INPUT_MAX_OUT];
    for (const auto& r : kRanges) {
        SDL_Event e;
        while (sdl().SDL_PeepEvents(&e, 1, SDL_GETEVENT, r.first, r.last) == 1) {
            const int n = os_input_translate(st, &e, out, OS_INPUT_MAX_OUT);
            for (int i = 0; i < n; ++i)
                if (sink) sink(&out[i], user);
            handed += n;
            if (e.type == SDL_DROPFILE || e.type == SDL_DROPTEXT) sdl().SDL_free(e.drop.file);
        }
    }
    return handed;
}

// ---- Signals and the main-thread wake --------------------------------------------------
// SIGINT and SIGTERM ask to end the program the way the window system's quit request
// does: the handler notes the request and wakes the wait; os_input_take_quit hands it
// on. Before the event queue runs, os_gui_wait waits on an eventfd (which the handler
// may write to); afterwards the wake is also an SDL user event, so the one wait ends
// for input and for wakes alike.

namespace {
std::atomic<int> g_wake_fd{-1};
// Written only by the signal handler: the wakes of os_gui_wake never reach it.
std::atomic<int> g_quit_fd{-1};
std::atomic<int> g_signal_quit{0};
std::atomic<uint32_t> g_wake_type{0};
std::atomic<bool> g_wake_pushed{false};
bool g_input_wanted = false;
// A signal cannot post to SDL's queue, so a wait in SDL looks for its note this often.
constexpr int kSignalSliceMs = 50;

int wake_fd()
{
    static const int fd = [] {
        const int f = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        g_wake_fd = f;
        return f;
    }();
    return fd;
}

void wake_write(int fd)
{
    const uint64_t one = 1;
    if (fd >= 0) [[maybe_unused]] ssize_t n = write(fd, &one, sizeof one);
}

// Async-signal-safe: an atomic store and a write.
void on_signal(int)
{
    g_signal_quit.store(1);
    wake_write(g_wake_fd.load());
    wake_write(g_quit_fd.load());
}

// Our handlers replace only the default action: a signal the program was started with
// ignored (a background job, nohup) stays ignored.
void install_signal_handlers()
{
    static bool done = false;
    if (done) return;
    done = true;
    wake_fd();
    g_quit_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    for (int sig : {SIGINT, SIGTERM}) {
        struct sigaction old{};
        if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) continue;
        struct sigaction sa{};
        sa.sa_handler = on_signal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        sigaction(sig, &sa, nullptr);
    }
}

// Empties the eventfd; 1 when a wake was in it.
bool take_woken()
{
    uint64_t count = 0;
    return read(wake_fd(), &count, sizeof count) == ssize_t(sizeof count) && count > 0;
}

// SDL's queue started and the wake event registered; 0 or ERR_SCREEN.
int start_sdl_queue()
{
    if (g_wake_type.load()) return 0;
    if (sdl().SDL_InitSubSystem(SDL_INIT_EVENTS) != 0) return ERR_SCREEN;
    const uint32_t type = sdl().SDL_RegisterEvents(1);
    if (type == uint32_t(-1)) {
        sdl().SDL_QuitSubSystem(SDL_INIT_EVENTS);
        return ERR_SCREEN;
    }
    g_wake_pushed = false;
    g_wake_type = type;
    return 0;
}

// Waits in SDL's queue; a signal's note ends the wait within one slice.
int wait_sdl(int timeout_ms)
{
    int left = timeout_ms;
    for (;;) {
        const int slice = left < 0 || left > kSignalSliceMs ? kSignalSliceMs : left;
        if (sdl().SDL_WaitEventTimeout(nullptr, slice)) return 1;
        if (g_signal_quit.load()) return 1;
        if (left >= 0 && (left -= slice) <= 0) return 0;
    }
}
}  // namespace

int linux_quit_signal_fd() { return g_quit_fd.load(); }

int os_input_take_quit(void)
{
    // The descriptor is emptied before the note is taken: a signal in between leaves it
    // readable with the request taken, never a request a serial wait cannot see.
    if (g_signal_quit.load()) {
        uint64_t count = 0;
        if (g_quit_fd.load() >= 0) [[maybe_unused]] ssize_t n = read(g_quit_fd.load(), &count, sizeof count);
    }
    int taken = g_signal_quit.exchange(0);
    if (!sdl_was_init(SDL_INIT_EVENTS)) return taken;
    SDL_Event e;
    while (sdl().SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_QUIT, SDL_QUIT) == 1) ++taken;
    return taken;
}

int os_input_init(void)
{
    install_signal_handlers();
    g_input_wanted = true;
    // SDL's queue starts with SDL itself (os_input_sdl_started): a run without windows,
    // input or clipboard never loads it.
    return sdl_loaded() ? start_sdl_queue() : 0;
}

void os_input_sdl_started(void)
{
    if (g_input_wanted) start_sdl_queue();
}

void os_input_quit(void)
{
    g_input_wanted = false;
    if (!g_wake_type.exchange(0)) return;
    sdl().SDL_QuitSubSystem(SDL_INIT_EVENTS);
}

uint32_t os_input_wake_type(void) { return g_wake_type.load(); }

void os_gui_wake(void)
{
    wake_write(wake_fd());
    const uint32_t type = g_wake_type.load();
    if (type && !g_wake_pushed.exchange(true)) {
        SDL_Event e{};
        e.type = type;
        if (sdl().SDL_PushEvent(&e) != 1) g_wake_pushed = false;
    }
}

// ---- Handles the main-thread wait also ends on ---------------------------------------
// Without SDL's queue the wait polls the handles beside the eventfd. With it the main
// thread waits in SDL, and a watcher thread polls the handles meanwhile: when one becomes
// ready it wakes the wait as any other thread may (os_gui_wake) and touches nothing else.
// Each wait arms the watcher with its own list and disarms it before it consumes the
// wake, so a handle that becomes ready late leaves no wake behind for the next wait, and
// a watcher woken once waits for the next arming: a handle that stays ready wakes one
// wait, not every pass.

namespace {

struct HandleWatcher {
    std::mutex lock;
    std::condition_variable armed_changed;
    std::vector<int> handles;   // the armed list
    uint64_t generation = 0;    // changes with every arming and disarming
    bool armed = false;
    bool polling = false;       // the thread is inside poll()
    int control = -1;           // eventfd that ends the thread's poll for a new list
};

void* handle_watch_loop(void* arg)
{
    auto* w = static_cast<HandleWatcher*>(arg);
    std::vector<pollfd> fds;
    for (;;) {
        uint64_t generation = 0;
        {
            std::unique_lock<std::mutex> hold(w->lock);
            w->polling = false;
            w->armed_changed.wait(hold, [w] { return w->armed; });
            generation = w->generation;
            fds.assign(1, pollfd{w->control, POLLIN, 0});
            for (int h : w->handles) fds.push_back(pollfd{h, POLLIN, 0});
            w->polling = true;
        }
        const int n = poll(fds.data(), fds.size(), -1);
        uint64_t drained = 0;
        [[maybe_unused]] ssize_t r = read(w->control, &drained, sizeof drained);
        bool ready = false;
        for (size_t i = 1; n > 0 && i < fds.size(); ++i)
            if (fds[i].revents) ready = true;
        std::lock_guard<std::mutex> hold(w->lock);
        if (ready && w->armed && w->generation == generation) {
            w->armed = false;
            os_gui_wake();
        }
    }
    return nullptr;
}

// Made once, on the first wait with handles while SDL's queue runs, and never freed: its
// thread may be blocked in it when the program ends. Null when it cannot be started
// (the wait then ends on the handles only at its time-out).
HandleWatcher* handle_watcher()
{
    static HandleWatcher* const made = []() -> HandleWatcher* {
        auto* w = new (std::nothrow) HandleWatcher;
        if (!w) return nullptr;
        w->control = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        pthread_t thread;
        if (w->control < 0 || pthread_create(&thread, nullptr, handle_watch_loop, w) != 0) {
            if (w->control >= 0) close(w->control);
            delete w;
            return nullptr;
        }
        pthread_detach(thread);
        return w;
    }();
    return made;
}

void handle_watcher_arm(HandleWatcher* w, const int* handles, int count)
{
    std::lock_guard<std::mutex> hold(w->lock);
    w->handles.assign(handles, handles + count);
    ++w->generation;
    w->armed = true;
    if (w->polling) wake_write(w->control);
    w->armed_changed.notify_one();
}

void handle_watcher_disarm(HandleWatcher* w)
{
    std::lock_guard<std::mutex> hold(w->lock);
    w->armed = false;
    ++w->generation;
}

// Polls the handles (and the wake's eventfd when given) at most timeout_ms; 1 when a
// handle is ready. The poll list is the main thread's own.
bool poll_handles(int wake, const int* handles, int count, int timeout_ms)
{
    static std::vector<pollfd> fds;
    fds.clear();
    if (wake >= 0) fds.push_back(pollfd{wake, POLLIN, 0});
    for (int i = 0; i < count; ++i) fds.push_back(pollfd{handles[i], POLLIN, 0});
    if (poll(fds.data(), fds.size(), timeout_ms < 0 ? -1 : timeout_ms) <= 0) return false;
    for (size_t i = wake >= 0 ? 1 : 0; i < fds.size(); ++i)
        if (fds[i].revents) return true;
    return false;
}

}  // namespace

int os_gui_wait(int timeout_ms) { return os_gui_wait_handles(timeout_ms, nullptr, 0); }

int os_gui_wait_handles(int timeout_ms, const int* handles, int count)
{
    if (count < 0) count = 0;
    const uint32_t type = g_wake_type.load();
    if (!type) {
        if (take_woken()) return 1;
        const bool ready = poll_handles(wake_fd(), handles, count, timeout_ms);
        return take_woken() || ready ? 1 : 0;
    }
    int got;
    if (take_woken()) got = 1;
    else if (count && poll_handles(-1, handles, count, 0)) got = 1;
    else if (timeout_ms == 0) {
        sdl().SDL_PumpEvents();
        got = sdl().SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0 ? 1 : 0;
    } else {
        HandleWatcher* w = count ? handle_watcher() : nullptr;
        if (w) handle_watcher_arm(w, handles, count);
        got = wait_sdl(timeout_ms);
        if (w) handle_watcher_disarm(w);
    }
    // The wake-up is consumed here; input stays queued for the pump.
    g_wake_pushed = false;
    sdl().SDL_FlushEvent(type);
    take_woken();
    return got;
}
