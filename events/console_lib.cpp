// The "console" library: the command table, the handlers and the constants in their
// fixed order. Plain mode writes to standard output; advanced mode drives the terminal
// through platform/os_console.h. The state and the windows live in console.cpp.
#include "events/console_lib.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/error_codes.h"
#include "core/number_conv.h"
#include "events/console.h"
#include "libs/system_lib.h"
#include "platform/os_console.h"
#include "runtime/errors.h"
#include "runtime/handler_helpers.h"
#include "runtime/library_registry.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"
#include "vm/vm_labels.h"

namespace {

using Op = OsConsoleOp;
// First of the 32 numbers that scripts use for line-drawing characters (CONSOLECHR_BLOCK to
// CONSOLECHR_VLINE). cn_make_chr subtracts it to get an index, so it must stay equal to the first
// of those constants.
constexpr int kLineCharFirst = 65000;
// Longest input line in bytes; read_line adds one byte for the terminator.
constexpr int kLineMax = 16384;

OsConsoleWindow* win() { return g_console.win; }

// Guard for the commands that need the terminal screen. Handlers call it before their first curses
// call, because the screen exists only after console_enable.
int adv() { return g_console.advanced ? 0 : ERR_ADVANCEDCONSOLE; }

// Sends an operation to the current window; a null window means the standard screen.
int64_t op(Op o, int64_t a = 0, int64_t b = 0, int64_t c = 0) { return os_console_op(o, win(), a, b, c); }

// Curses reports failure as a negative result, which becomes ERR_CONSOLE; zero and positive
// results count as success with no values pushed.
int failed(int64_t rc) { return rc < 0 ? ERR_CONSOLE : 0; }

// Both a missing argument and an explicit nil give def, so a script can skip an argument in the
// middle of the list.
int32_t int_arg(VMState* vm, int index, int32_t def) {
    if (vm_get_top(vm) < index || vm_is_nil(vm, index)) return def;
    return vm_check_int32(vm, index);
}

// Numbers are compared with 0 before vm_to_boolean is asked, so 0 passed by a script counts as
// false.
int truth_arg(VMState* vm, int index, int def) {
    if (vm_get_top(vm) < index || vm_is_nil(vm, index)) return def;
    if (vm_is_number(vm, index)) return vm_to_number(vm, index) != 0;
    return vm_to_boolean(vm, index);
}

// Returns 1, the number of results pushed, so that a handler can end with "return push_int(...)".
int push_int(VMState* vm, int64_t v) {
    vm_push_number(vm, static_cast<double>(v));
    return 1;
}

// Text to standard output through the console print routine, in pieces it takes whole.
void console_out(const std::string& text) {
    // A text of 5000 bytes goes out as 2048, 2048 and 904. The precision in the format bounds each
    // read, as a piece inside the text has no terminator of its own.
    constexpr size_t kPiece = 2048;
    for (size_t at = 0; at < text.size(); at += kPiece) {
        const size_t n = std::min(kPiece, text.size() - at);
        console_printf("%.*s", static_cast<int>(n), text.data() + at);
    }
}

// All arguments as texts joined by blanks.
int joined_args(VMState* vm, std::string* out) {
    const int n = vm_get_top(vm);
    if (n < 1) return ERR_MISSINGPARAMTR;
    for (int i = 1; i <= n; ++i) {
        if (i > 1) *out += ' ';
        *out += value_text(vm, i);
    }
    return 0;
}

// Shared by ConsolePrint and ConsolePrintNR. In advanced mode the text only enters the current
// window, and curses shows it at the next refresh.
int print_args(VMState* vm, bool newline) {
    std::string text;
    if (int err = joined_args(vm, &text)) return err;
    if (newline) text += '\n';
    if (g_console.advanced) return failed(os_console_add_text(win(), text.c_str()));
    console_out(text);
    // Standard output to a terminal is usually line buffered, so text without a newline would stay
    // unseen until later output.
    if (!newline) std::fflush(stdout);
    return 0;
}

// A colour argument: "penN", one of the eight basic RGB values, or -1 for the default.
int color_arg(VMState* vm, int index, int* out) {
    *out = -1;
    if (vm_get_top(vm) < index || vm_is_nil(vm, index)) return 0;
    // Only a string that does not count as a number is read as a pen name; other values go on to
    // the RGB comparison.
    if (vm_is_string(vm, index) && !vm_is_number(vm, index)) {
        const char* s = vm_to_string(vm, index);
        if (std::strncmp(s, "pen", 3) != 0) return ERR_WRONGUSAGE;
        *out = std::atoi(s + 3);
        return 0;
    }
    const double v = vm_check_number(vm, index);
    // The position in this table is the index given to os_console_color_constant: 16711680 stands
    // at 4, so it asks for constant 4. A value outside the table is refused; other colours need a
    // pen.
    const double rgb[8] = {0, 255, 32768, 65535, 16711680, 16711935, 16776960, 16777215};
    if (v == -1) return 0;
    for (int i = 0; i < 8; ++i)
        if (v == rgb[i]) {
            *out = os_console_color_constant(i);
            return 0;
        }
    return ERR_WRONGUSAGE;
}

// "penN" with N in lo..255 and below the terminal's colours.
int pen_arg(VMState* vm, int index, int lo, int* pen) {
    // Callers run cm() first, because the colour count is asked of the running screen. On a
    // terminal with 8 colours "pen12" gives ERR_PENRANGE. Text without digits after "pen" reads as
    // 0, which a lo of 8 refuses.
    const char* s = vm_check_string(vm, index, nullptr);
    if (std::strncmp(s, "pen", 3) != 0) return ERR_WRONGUSAGE;
    *pen = std::atoi(s + 3);
    if (*pen < lo || *pen > 255 || *pen >= op(Op::Colors)) return ERR_PENRANGE;
    return 0;
}

// Guard for the colour commands: the screen must be on, and colour mode is started on first use,
// so scripts need no StartConsoleColorMode before them.
int cm() {
    if (int err = adv()) return err;
    return console_start_colors();
}

// ---- Printing and reading --------------------------------------------------------------

int cn_print(VMState* vm) { return print_args(vm, true); }
int cn_print_nr(VMState* vm) { return print_args(vm, false); }

int cn_print_chr(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    const uint32_t code = num_to_u32(vm_check_number(vm, 1));
    // The whole code is passed on, so a value from MakeConsoleChr keeps its style and colour.
    // Plain mode below keeps only the low byte: 321 prints as 65, "A".
    if (g_console.advanced) return failed(op(Op::AddCh, code));
    console_printf("%c", static_cast<char>(code & 0xFF));
    std::fflush(stdout);
    return 0;
}

// Reads one line in either mode and pushes it without its line end. A failed read or end of input
// gives an empty string, which a script cannot tell from an empty line.
int read_line(VMState* vm, const char* prompt) {
    std::string line(kLineMax + 1, '\0');
    if (g_console.advanced) {
        if (prompt && *prompt) {
            os_console_add_text(win(), prompt);
            // The prompt is only in the window's buffer so far; the refresh brings it to the
            // screen before the read blocks.
            op(Op::Refresh);
        }
        if (os_console_read_line(win(), line.data(), kLineMax + 1) != 0) line[0] = 0;
    } else {
        if (prompt && *prompt) {
            console_out(prompt);
            std::fflush(stdout);
        }
        // Takes at most 16384 bytes. The rest of a longer line stays in stdin and is returned by
        // the next read.
        if (!std::fgets(line.data(), kLineMax + 1, stdin)) line[0] = 0;
    }
    // The buffer was made at full size and filled with zeros, so it is first cut at the
    // terminator; only then does back() look at the last character read.
    line.resize(std::strlen(line.c_str()));
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    vm_push_lstring(vm, line.data(), line.size());
    return 1;
}

int cn_prompt(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    return read_line(vm, vm_check_string(vm, 1, nullptr));
}

// Both modes: ConsolePrompt without a prompt.
int cn_read_str(VMState* vm) {
    check_arg_count(vm, 0, 0, 0, 0);
    return read_line(vm, nullptr);
}

// ---- Mode ----------------------------------------------------------------------------------

int cn_enable(VMState* vm) {
    check_arg_count(vm, 0, 0, 0, 0);
    return console_enable();
}

int cn_disable(VMState* vm) {
    check_arg_count(vm, 0, 0, 0, 0);
    console_disable();
    return 0;
}

// Commands that are one curses call without arguments.
template <Op O, bool Check>
int simple(VMState* vm) {
    (void)vm;
    if (int err = adv()) return err;
    const int64_t rc = op(O);
    // Check is set in the command table for calls whose failure the script should see; the others
    // drop the result and report success.
    return Check ? failed(rc) : 0;
}

// Commands with two results from two queries.
template <Op A, Op B>
int pair_query(VMState* vm) {
    (void)vm;
    if (int err = adv()) return err;
    // Results are pushed in the order of the template arguments, so <CurX, CurY> returns x before
    // y. The push_int in the return adds the second to the count.
    push_int(vm, op(A));
    return 1 + push_int(vm, op(B));
}

int cn_set_cursor(VMState* vm) {
    check_arg_count(vm, 2, 2, 0, 0);
    const int32_t x = int_arg(vm, 1, 0), y = int_arg(vm, 2, 0);
    if (int err = adv()) return err;
    op(Op::Move, x, y);
    return 0;
}

int cn_read_key(VMState* vm) {
    if (int err = adv()) return err;
    // The key is pushed as curses gives it, without failed(): with "delay" switched off, -1 is the
    // normal answer for no key waiting and equals CONSOLEKEY_NONE.
    return push_int(vm, op(Op::GetCh));
}

int cn_set_options(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    if (!vm_is_table(vm, 1)) return arg_error_code(ERR_TABEXPECTED, 1);
    if (int err = adv()) return err;
    // Maps table fields to curses switches. "delay" is inverted because curses has the opposite
    // switch: delay = true turns NoDelay off.
    const struct {
        const char* key;
        Op o;
        bool invert;
    } keys[] = {{"keypad", Op::Keypad, false}, {"scroll", Op::ScrollOk, false}, {"clear", Op::ClearOk, false},
                {"leave", Op::LeaveOk, false}, {"immediate", Op::ImmedOk, false}, {"echo", Op::Echo, false},
                {"delay", Op::NoDelay, true},  {"cbreak", Op::CBreak, false},   {"newline", Op::NewLine, false}};
    for (const auto& k : keys) {
        vm_push_string(vm, k.key);
        vm_raw_get(vm, 1);
        // A field the script left out keeps its present setting. The single pop after it removes
        // the looked-up value in both cases, so the stack is level for the next key.
        if (!vm_is_nil(vm, -1)) {
            const int on = vm_is_number(vm, -1) ? vm_to_number(vm, -1) != 0 : vm_to_boolean(vm, -1);
            op(k.o, k.invert ? !on : on);
        }
        vm_pop(vm, 1);
    }
    int32_t tenths = 0;
    int found = 0;
    // Applied after the loop, since leaving cbreak mode in curses also ends half-delay mode; this
    // way "halfdelay" holds even when the same table sets "cbreak" to false.
    if (get_field_int(vm, 1, "halfdelay", &tenths, &found)) op(Op::HalfDelay, tenths);
    return 0;
}

int cn_set_style(VMState* vm) {
    const uint32_t bits = num_to_u32(vm_check_number(vm, 1));
    if (int err = adv()) return err;
    // Bit 1 is CONSOLESTYLE_NORMAL and wins over the rest: 129 (normal and bold) only resets the
    // attributes. Without it styles add up, so 4 followed by 128 leaves text underlined and bold.
    if (bits & 1) op(Op::AttrSet, 0);
    else op(Op::AttrOn, os_console_style_attrs(bits));
    return 0;
}

int cn_clear_style(VMState* vm) {
    const uint32_t bits = num_to_u32(vm_check_number(vm, 1));
    if (int err = adv()) return err;
    // Switches off the given styles only; others that are on stay on.
    op(Op::AttrOff, os_console_style_attrs(bits));
    return 0;
}

int cn_get_style(VMState* vm) {
    const int screen = truth_arg(vm, 1, 0);
    if (int err = adv()) return err;
    // With a true argument the style comes from the cell under the cursor, otherwise from the
    // attributes that new output will get.
    const int64_t attrs = screen ? op(Op::InCh) : op(Op::AttrGet);
    return push_int(vm, os_console_attrs_style(static_cast<uint64_t>(attrs)));
}

// Common part of SetConsoleColor and InitConsoleColor; only the first also makes the pair current.
// Colours are parsed before cm(), so a bad colour is refused without starting colour mode.
int set_color(VMState* vm, bool switch_to) {
    const int32_t pair = int_arg(vm, 1, 0);
    int fg = -1, bg = -1;
    if (int err = color_arg(vm, 2, &fg)) return err;
    if (int err = color_arg(vm, 3, &bg)) return err;
    if (int err = cm()) return err;
    if (pair < 0 || pair >= op(Op::ColorPairs)) return ERR_WRONGUSAGE;
    // Pair 0 is never redefined, since curses keeps it for the default colours. A call with the
    // pair alone keeps its earlier definition: (3) just selects pair 3, while (3, 16711680)
    // redefines it as red on the default background.
    if (pair > 0 && vm_get_top(vm) > 1) op(Op::InitPair, pair, fg, bg);
    if (switch_to) op(Op::ColorOn, pair);
    return 0;
}

int cn_set_color(VMState* vm) { return set_color(vm, true); }
int cn_init_color(VMState* vm) { return set_color(vm, false); }

int cn_get_color(VMState* vm) {
    const int screen = truth_arg(vm, 1, 0);
    if (int err = cm()) return err;
    int pair = static_cast<int>(op(Op::PairGet));
    // Replaces the current pair with the one stored in the cell under the cursor; the character
    // and style that come with it are not used.
    if (screen) {
        uint32_t ch = 0, style = 0;
        os_console_decompose(static_cast<uint32_t>(op(Op::InCh)), &ch, &style, &pair);
    }
    int fg = 0, bg = 0;
    os_console_pair_content(pair, &fg, &bg);
    // Returns three values: the pair, then its foreground and background as RGB read back from the
    // terminal.
    push_int(vm, pair);
    push_int(vm, console_pen_rgb(fg));
    push_int(vm, console_pen_rgb(bg));
    return 3;
}

int cn_alloc_color(VMState* vm) {
    const int32_t rgb = vm_check_int32(vm, 1);
    if (int err = cm()) return err;
    const int64_t colors = op(Op::Colors);
    // Pens 0 to 7 are left out because they hold the eight basic colours. The search takes the
    // lowest free pen, and the limits mean that a terminal with only 8 colours gets ERR_PENRANGE
    // at once.
    for (int pen = 8; pen < 256 && pen < colors; ++pen)
        if (g_console.pens[pen] == -1) {
            console_set_pen(pen, rgb);
            char text[16];
            std::snprintf(text, sizeof text, "pen%d", pen);
            vm_push_string(vm, text);
            return 1;
        }
    return ERR_PENRANGE;
}

int cn_free_color(VMState* vm) {
    if (int err = cm()) return err;
    int pen = 0;
    if (int err = pen_arg(vm, 1, 8, &pen)) return err;
    // Only the table entry is cleared. The terminal keeps the colour, so text already drawn with
    // the pen does not change until the pen is given a new one.
    g_console.pens[pen] = -1;
    return 0;
}

int cn_set_alloc_color(VMState* vm) {
    if (int err = cm()) return err;
    int pen = 0;
    if (int err = pen_arg(vm, 1, 8, &pen)) return err;
    // console_set_pen also writes the table entry, so with any RGB but -1 the pen counts as taken
    // for AllocConsoleColor from then on.
    return console_set_pen(pen, vm_check_int32(vm, 2));
}

int cn_get_alloc_color(VMState* vm) {
    if (int err = cm()) return err;
    int pen = 0;
    // The lower limit is 0 here, so the basic colours can be read too. The answer comes from the
    // terminal and not from the pen table, and may differ slightly from the RGB set because of the
    // change of scale.
    if (int err = pen_arg(vm, 1, 0, &pen)) return err;
    return push_int(vm, console_pen_rgb(pen));
}

// ---- Characters and lines ----------------------------------------------------------------

template <Op O>
int char_call(VMState* vm) {
    // Converted as unsigned 32 bits, so a value from MakeConsoleChr arrives with the bits of its
    // style and colour.
    const int64_t value = static_cast<int64_t>(num_to_u32(vm_check_number(vm, 1)));
    if (int err = adv()) return err;
    return failed(op(O, value));
}

int cn_insert_str(VMState* vm) {
    const char* text = vm_check_string(vm, 1, nullptr);
    if (int err = adv()) return err;
    return failed(os_console_insert_text(win(), text));
}

int cn_scroll(VMState* vm) {
    const int32_t n = int_arg(vm, 1, 0);
    if (int err = adv()) return err;
    return failed(op(Op::Scroll, n));
}

int cn_get_chr(VMState* vm) {
    if (int err = adv()) return err;
    // The number holds character, style and colour pair together; DecomposeConsoleChr splits it.
    return push_int(vm, op(Op::InCh));
}

int cn_get_str(VMState* vm) {
    if (int err = adv()) return err;
    char text[1025];
    if (os_console_read_cells(win(), text, sizeof text) != 0) return ERR_CONSOLE;
    vm_push_string(vm, text);
    return 1;
}

int cn_format_line(VMState* vm) {
    const int32_t n = int_arg(vm, 1, 0);
    const uint32_t style = num_to_u32(vm_check_number(vm, 2));
    const int32_t pair = int_arg(vm, 3, -1);
    int fg = -1, bg = -1;
    if (int err = color_arg(vm, 4, &fg)) return err;
    if (int err = color_arg(vm, 5, &bg)) return err;
    if (int err = adv()) return err;
    // Without colours a positive pair is used as it was defined before, and a missing or negative
    // one becomes pair 0. Giving -1 for both colours is the same as leaving them out.
    int32_t use_pair = 0;
    if (fg != -1 || bg != -1) {
        if (int err = console_start_colors()) return err;
        // A colour was given, so the pair has to be a real one: the default of -1 is refused here.
        // Pair 0 is let through but not redefined.
        if (pair < 0 || pair >= op(Op::ColorPairs)) return ERR_WRONGUSAGE;
        if (pair > 0) op(Op::InitPair, pair, fg, bg);
        use_pair = pair;
    } else if (pair > 0) {
        use_pair = pair;
    }
    return failed(op(Op::ChgAt, n, os_console_style_attrs(style), use_pair));
}

int cn_get_background(VMState* vm) {
    if (int err = adv()) return err;
    return push_int(vm, op(Op::GetBkgd));
}

int cn_make_chr(VMState* vm) {
    int32_t ch = int_arg(vm, 1, 0);
    const uint32_t style = num_to_u32(vm_opt_number(vm, 2, 0));
    const int32_t pair = int_arg(vm, 3, -1);
    if (int err = adv()) return err;
    // The count of arguments decides, so even a nil in third place starts colour mode, and a
    // terminal without colours then gives an error.
    if (vm_get_top(vm) >= 3)
        if (int err = console_start_colors()) return err;
    uint32_t value = static_cast<uint32_t>(ch);
    // Line characters are numbers of this library, not of the terminal, and are translated here:
    // 65009 (CONSOLECHR_HLINE) becomes index 9. The same number passed directly to ConsolePrintChr
    // is not translated.
    if (ch >= kLineCharFirst && ch < kLineCharFirst + 32) value = os_console_line_char(ch - kLineCharFirst);
    return push_int(vm, os_console_compose(value, style, pair));
}

int cn_decompose_chr(VMState* vm) {
    uint32_t ch = 0, style = 0;
    int pair = 0;
    // Works on the number alone, so unlike most commands here it has no mode test.
    os_console_decompose(num_to_u32(vm_check_number(vm, 1)), &ch, &style, &pair);
    push_int(vm, ch);
    push_int(vm, style);
    push_int(vm, pair);
    return 3;
}

int cn_draw_border(VMState* vm) {
    uint32_t chars[8];
    // Missing arguments stay 0, for which curses draws its standard border character on that side
    // or corner.
    for (int i = 0; i < 8; ++i) chars[i] = num_to_u32(vm_opt_number(vm, i + 1, 0));
    if (int err = adv()) return err;
    os_console_border(win(), chars);
    return 0;
}

int cn_draw_box(VMState* vm) {
    const uint32_t h = num_to_u32(vm_opt_number(vm, 1, 0)), v = num_to_u32(vm_opt_number(vm, 2, 0));
    if (int err = adv()) return err;
    op(Op::Box, h, v);
    return 0;
}

template <Op O, Op Size>
int draw_line(VMState* vm) {
    const uint32_t ch = num_to_u32(vm_opt_number(vm, 1, 0));
    if (int err = adv()) return err;
    // Read after the mode test because the default length is asked of the window. It is the full
    // width or height wherever the cursor stands; curses stops the line at the window's edge.
    const int32_t length = int_arg(vm, 2, static_cast<int32_t>(op(Size)));
    op(O, ch, length);
    return 0;
}

int cn_have_console(VMState* vm) { return push_int(vm, 1); }


int cn_set_title(VMState* vm) {
    // The title is only checked to be a string; nothing is done with it.
    vm_check_string(vm, 1, nullptr);
    return 0;
}

// ---- Windows ---------------------------------------------------------------------------------

int cn_create_window(VMState* vm) {
    check_arg_count(vm, 5, 7, 0, 0);
    const NewObjectId nid = get_new_object_id_arg(vm, 1);
    const int32_t w = int_arg(vm, 2, 0), h = int_arg(vm, 3, 0), x = int_arg(vm, 4, 0), y = int_arg(vm, 5, 0);
    const int relative = truth_arg(vm, 7, 0);
    ConsoleWindow* parent = nullptr;
    // A missing parent, nil and -1 all mean a top-level window. The number test comes first
    // because an automatic id is not a number to compare.
    if (vm_get_top(vm) >= 6 && !vm_is_nil(vm, 6) && !(vm_is_number(vm, 6) && vm_to_number(vm, 6) == -1)) {
        ObjectId pid{};
        get_object_id_arg(&pid, vm, 6);
        if (int err = console_window_find(pid, &parent)) return err;
    }
    if (int err = adv()) return err;
    if (!nid.nil) {
        // A window that already has this number is replaced. ERR_FINDCONWIN just means that the
        // number was free; any other error, such as ERR_FREEPARENT for a window with children,
        // stops the command before a new window is made.
        const int err = console_window_free(ObjectId{nid.number, nullptr});
        if (err && err != ERR_FINDCONWIN) return err;
    }
    ObjectId id{nid.nil ? 0 : nid.number, nullptr};
    if (int err = console_window_create(&id, w, h, x, y, parent, relative)) return err;
    // Only an automatic id is returned, as the script has no other way to learn it; for a numbered
    // window the command has no result.
    return nid.nil ? push_object_id(vm, id) : 0;
}

int cn_free_window(VMState* vm) {
    ObjectId id{};
    get_object_id_arg(&id, vm, 1);
    if (int err = adv()) return err;
    return console_window_free(id);
}

int cn_select_window(VMState* vm) {
    // -1 stands for the standard screen, so no window is looked up and w stays null.
    const bool screen = vm_is_number(vm, 1) && vm_to_number(vm, 1) == -1;
    ConsoleWindow* w = nullptr;
    if (!screen) {
        ObjectId id{};
        get_object_id_arg(&id, vm, 1);
        if (int err = console_window_find(id, &w)) return err;
    }
    if (int err = adv()) return err;
    g_console.win = w ? w->win : nullptr;
    return 0;
}

int cn_get_window(VMState* vm) {
    if (int err = adv()) return err;
    // The test for a non-null current window keeps the standard screen from matching an entry. The
    // -1 returned for it can be passed back to SelectConsoleWindow.
    for (ObjectHeader* h = g_console_windows; h; h = h->next)
        if (reinterpret_cast<ConsoleWindow*>(h)->win == g_console.win && g_console.win)
            return push_object_id(vm, h->id);
    return push_int(vm, -1);
}

int cn_copy_window(VMState* vm) {
    check_arg_count(vm, 1, 8, 0, 0);
    ObjectId id{};
    get_object_id_arg(&id, vm, 1);
    const int overlay = truth_arg(vm, 2, 0);
    int rect[6];
    for (int i = 0; i < 6; ++i) rect[i] = int_arg(vm, i + 3, 0);
    ConsoleWindow* w = nullptr;
    if (int err = console_window_find(id, &w)) return err;
    if (int err = adv()) return err;
    // The current window is the target of the copy, so it cannot be the source as well.
    if (w->win == g_console.win) return ERR_WRONGUSAGE;
    // The rectangle counts only when there is a third argument; missing numbers in it are then 0.
    // With one or two arguments null is passed instead.
    os_console_copy(w->win, win(), vm_get_top(vm) > 2 ? rect : nullptr, overlay);
    return 0;
}

int cn_move_window(VMState* vm) {
    const int32_t x = int_arg(vm, 1, 0), y = int_arg(vm, 2, 0);
    if (int err = adv()) return err;
    return failed(op(Op::MoveWindow, x, y));
}

int cn_show_cursor(VMState* vm) {
    const int mode = truth_arg(vm, 1, 1);
    if (int err = adv()) return err;
    // In curses 1 is the normal cursor and 2 the very visible one, so a false argument still shows
    // the cursor, only more strongly.
    op(Op::CursorSet, mode ? 1 : 2);
    return 0;
}

int cn_hide_cursor(VMState*) {
    if (int err = adv()) return err;
    op(Op::CursorSet, 0);
    return 0;
}

int cn_start_color_mode(VMState* vm) {
    // Stored even when the mode test below fails. It has an effect only until colour mode starts,
    // since console_start_colors returns early after that.
    g_console.default_colors = truth_arg(vm, 1, 1);
    if (int err = adv()) return err;
    // A terminal without colours is answered with 0 instead of an error, so scripts can use this
    // command to ask for colour support.
    if (!g_console.color_mode && !op(Op::HasColors)) return push_int(vm, 0);
    console_start_colors();
    return push_int(vm, 1);
}

int cn_get_control_chr(VMState* vm) {
    const int32_t which = int_arg(vm, 1, 0);
    if (int err = adv()) return err;
    // The numbers are CONSOLECHR_KILL, CONSOLECHR_ERASE and CONSOLECHR_WORD. The first two are
    // asked of the terminal; the third is always 23.
    if (which == 0) return push_int(vm, op(Op::KillChar));
    if (which == 1) return push_int(vm, op(Op::EraseChar));
    if (which == 2) return push_int(vm, 23);
    return ERR_WRONGUSAGE;
}

// Binds script names to handlers. The commands that are one plain curses call share the simple,
// pair_query, char_call and draw_line templates, so a new one of that kind needs only a row here.
// The null row ends the table.
const CommandEntry kConsoleCommands[] = {
    {"ConsolePrint", cn_print},
    {"ConsolePrintNR", cn_print_nr},
    {"ConsolePrintChr", cn_print_chr},
    {"ConsolePrompt", cn_prompt},
    {"EnableAdvancedConsole", cn_enable},
    {"DisableAdvancedConsole", cn_disable},
    {"ClearConsole", simple<Op::Clear, false>},
    {"EraseConsole", simple<Op::Erase, false>},
    {"SetConsoleCursor", cn_set_cursor},
    {"GetConsoleCursor", pair_query<Op::CurX, Op::CurY>},
    {"GetConsoleSize", pair_query<Op::MaxX, Op::MaxY>},
    {"GetConsoleOrigin", pair_query<Op::BegX, Op::BegY>},
    {"ReadConsoleKey", cn_read_key},
    {"ReadConsoleStr", cn_read_str},
    {"SetConsoleOptions", cn_set_options},
    {"SetConsoleStyle", cn_set_style},
    {"GetConsoleStyle", cn_get_style},
    {"ClearConsoleStyle", cn_clear_style},
    {"RefreshConsole", simple<Op::Refresh, false>},
    {"SetConsoleColor", cn_set_color},
    {"GetConsoleColor", cn_get_color},
    {"InitConsoleColor", cn_init_color},
    {"AllocConsoleColor", cn_alloc_color},
    {"FreeConsoleColor", cn_free_color},
    {"SetAllocConsoleColor", cn_set_alloc_color},
    {"GetAllocConsoleColor", cn_get_alloc_color},
    {"DeleteConsoleChr", simple<Op::DelCh, true>},
    {"InsertConsoleChr", char_call<Op::InsCh>},
    {"InsertConsoleStr", cn_insert_str},
    {"DeleteConsoleLine", simple<Op::DeleteLine, true>},
    {"InsertConsoleLine", simple<Op::InsertLine, true>},
    {"BeepConsole", simple<Op::Beep, false>},
    {"FlashConsole", simple<Op::Flash, false>},
    {"GetConsoleChr", cn_get_chr},
    {"GetConsoleStr", cn_get_str},
    {"ScrollConsole", cn_scroll},
    {"FormatConsoleLine", cn_format_line},
    {"SetConsoleBackground", char_call<Op::Bkgd>},
    {"GetConsoleBackground", cn_get_background},
    {"MakeConsoleChr", cn_make_chr},
    {"DecomposeConsoleChr", cn_decompose_chr},
    {"DrawConsoleBorder", cn_draw_border},
    {"DrawConsoleBox", cn_draw_box},
    {"DrawConsoleHLine", draw_line<Op::HLine, Op::MaxX>},
    {"DrawConsoleVLine", draw_line<Op::VLine, Op::MaxY>},
    {"OpenConsole", noop_unsupported},
    {"CloseConsole", noop_unsupported},
    {"HaveConsole", cn_have_console},
    {"SetConsoleTitle", cn_set_title},
    {"CreateConsoleWindow", cn_create_window},
    {"FreeConsoleWindow", cn_free_window},
    {"SelectConsoleWindow", cn_select_window},
    {"TouchConsoleWindow", simple<Op::Touch, false>},
    {"GetConsoleWindow", cn_get_window},
    {"CopyConsoleWindow", cn_copy_window},
    {"MoveConsoleWindow", cn_move_window},
    {"ShowConsoleCursor", cn_show_cursor},
    {"HideConsoleCursor", cn_hide_cursor},
    {"StartConsoleColorMode", cn_start_color_mode},
    {"GetConsoleControlChr", cn_get_control_chr},
    {nullptr, nullptr},
};
// Catches a row added or lost by accident; a deliberate change of the table has to change this
// number too.
static_assert(sizeof kConsoleCommands / sizeof kConsoleCommands[0] == 61, "60 commands and the end row");

// Three groups are tied to code above. Style values are single bits, so scripts can add them up,
// and bit 1 is tested in cn_set_style. Characters 65000 to 65031 run without a gap, because their
// distance from kLineCharFirst is the index of the line character. The last three select the
// answer of cn_get_control_chr.
const ConstantEntry kConsoleConstants[] = {
    {"CONSOLEKEY_NONE", nullptr, -1},      {"CONSOLEKEY_ENTER", nullptr, 343},   {"CONSOLEKEY_UP", nullptr, 259},
    {"CONSOLEKEY_DOWN", nullptr, 258},     {"CONSOLEKEY_RIGHT", nullptr, 261},   {"CONSOLEKEY_LEFT", nullptr, 260},
    {"CONSOLEKEY_BACKSPACE", nullptr, 263}, {"CONSOLEKEY_DEL", nullptr, 330},    {"CONSOLEKEY_F1", nullptr, 265},
    {"CONSOLEKEY_F2", nullptr, 266},       {"CONSOLEKEY_F3", nullptr, 267},      {"CONSOLEKEY_F4", nullptr, 268},
    {"CONSOLEKEY_F5", nullptr, 269},       {"CONSOLEKEY_F6", nullptr, 270},      {"CONSOLEKEY_F7", nullptr, 271},
    {"CONSOLEKEY_F8", nullptr, 272},       {"CONSOLEKEY_F9", nullptr, 273},      {"CONSOLEKEY_F10", nullptr, 274},
    {"CONSOLEKEY_F11", nullptr, 275},      {"CONSOLEKEY_F12", nullptr, 276},     {"CONSOLEKEY_F13", nullptr, 277},
    {"CONSOLEKEY_F14", nullptr, 278},      {"CONSOLEKEY_F15", nullptr, 279},     {"CONSOLEKEY_F16", nullptr, 280},
    {"CONSOLEKEY_INSERT", nullptr, 331},   {"CONSOLEKEY_HOME", nullptr, 262},    {"CONSOLEKEY_END", nullptr, 358},
    {"CONSOLEKEY_PRINT", nullptr, 346},    {"CONSOLEKEY_PAGEUP", nullptr, 339},  {"CONSOLEKEY_PAGEDOWN", nullptr, 338},
    {"CONSOLEKEY_IC", nullptr, 331},       {"CONSOLEKEY_EIC", nullptr, 332},
    {"CONSOLESTYLE_NONE", nullptr, 0},     {"CONSOLESTYLE_NORMAL", nullptr, 1},  {"CONSOLESTYLE_STANDOUT", nullptr, 2},
    {"CONSOLESTYLE_UNDERLINED", nullptr, 4}, {"CONSOLESTYLE_ITALIC", nullptr, 8}, {"CONSOLESTYLE_REVERSE", nullptr, 16},
    {"CONSOLESTYLE_BLINK", nullptr, 32},   {"CONSOLESTYLE_DIM", nullptr, 64},    {"CONSOLESTYLE_BOLD", nullptr, 128},
    {"CONSOLESTYLE_PROTECT", nullptr, 256}, {"CONSOLESTYLE_INVISIBLE", nullptr, 512},
    {"CONSOLESTYLE_ALTCHARSET", nullptr, 1024},
    {"CONSOLECHR_BLOCK", nullptr, 65000},  {"CONSOLECHR_BOARD", nullptr, 65001}, {"CONSOLECHR_BTEE", nullptr, 65002},
    {"CONSOLECHR_BULLET", nullptr, 65003}, {"CONSOLECHR_CKBOARD", nullptr, 65004}, {"CONSOLECHR_DARROW", nullptr, 65005},
    {"CONSOLECHR_DEGREE", nullptr, 65006}, {"CONSOLECHR_DIAMOND", nullptr, 65007}, {"CONSOLECHR_GEQUAL", nullptr, 65008},
    {"CONSOLECHR_HLINE", nullptr, 65009},  {"CONSOLECHR_LANTERN", nullptr, 65010}, {"CONSOLECHR_LARROW", nullptr, 65011},
    {"CONSOLECHR_LEQUAL", nullptr, 65012}, {"CONSOLECHR_LLCORNER", nullptr, 65013},
    {"CONSOLECHR_LRCORNER", nullptr, 65014}, {"CONSOLECHR_LTEE", nullptr, 65015}, {"CONSOLECHR_NEQUAL", nullptr, 65016},
    {"CONSOLECHR_PI", nullptr, 65017},     {"CONSOLECHR_PLMINUS", nullptr, 65018}, {"CONSOLECHR_PLUS", nullptr, 65019},
    {"CONSOLECHR_RARROW", nullptr, 65020}, {"CONSOLECHR_RTEE", nullptr, 65021},  {"CONSOLECHR_S1", nullptr, 65022},
    {"CONSOLECHR_S3", nullptr, 65023},     {"CONSOLECHR_S7", nullptr, 65024},    {"CONSOLECHR_S9", nullptr, 65025},
    {"CONSOLECHR_STERLING", nullptr, 65026}, {"CONSOLECHR_TTEE", nullptr, 65027}, {"CONSOLECHR_UARROW", nullptr, 65028},
    {"CONSOLECHR_ULCORNER", nullptr, 65029}, {"CONSOLECHR_URCORNER", nullptr, 65030},
    {"CONSOLECHR_VLINE", nullptr, 65031},  {"CONSOLECHR_KILL", nullptr, 0},      {"CONSOLECHR_ERASE", nullptr, 1},
    {"CONSOLECHR_WORD", nullptr, 2},       {nullptr, nullptr, 0},
};

}  // namespace

int console_lib_init(VMState* vm) {
    if (int rc = register_library_commands(vm, kConsoleCommands, "console")) return rc;
    vm_register_static_constants(vm, kConsoleConstants);
    // The pen array starts out as zeros, and 0 is a valid RGB value that would mark every pen as
    // taken; -1 is what AllocConsoleColor looks for.
    console_reset_pens();
    return objreg_register_list_once(&g_console_windows);
}

void console_exit(VMState* vm) {
    (void)vm;
    // Gives the terminal back if the script left advanced mode on; in plain mode nothing happens.
    console_disable();
}
