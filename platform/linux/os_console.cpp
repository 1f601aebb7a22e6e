// The console's advanced mode over ncursesw (wide-character curses).
#define NCURSES_WIDECHAR 1
#include <ncursesw/curses.h>

#include "platform/linux/os_curses.h"  // the library is bound when the screen starts

#include <clocale>
#include <cstring>

#include "platform/os_console.h"

namespace {

// An OsConsoleWindow is a curses WINDOW under another name, and a null handle means the whole
// screen. stdscr is a macro here that reads the library's variable at each call, so the result
// follows the current screen.
WINDOW* w(OsConsoleWindow* win) { return win ? reinterpret_cast<WINDOW*>(win) : stdscr; }

struct StyleAttr {
    uint32_t style;
    attr_t attr;
};
// Pairs each style bit with its curses attribute, for both directions of conversion. An attribute
// of 0 marks a style that curses output does not show: it adds nothing on the way out and cannot
// be recovered on the way back.
const StyleAttr kStyles[] = {
    {1, 0},           {2, A_STANDOUT}, {4, A_UNDERLINE}, {8, A_ITALIC}, {16, A_REVERSE}, {32, A_BLINK},
    {64, 0},          {128, A_BOLD},   {256, 0},         {512, 0},      {1024, A_ALTCHARSET},
};

}  // namespace

// Bits that the table does not list are dropped. Style 132 (128 + 4) gives A_BOLD | A_UNDERLINE.
uint32_t os_console_style_attrs(uint32_t style) {
    uint32_t out = 0;
    for (const StyleAttr& s : kStyles)
        if (style & s.style) out |= static_cast<uint32_t>(s.attr);
    return out;
}

// Inverse of os_console_style_attrs, except for the styles whose attribute is 0: style 129 (128 +
// 1) goes out as A_BOLD and comes back as 128.
uint32_t os_console_attrs_style(uint64_t attrs) {
    uint32_t out = 0;
    for (const StyleAttr& s : kStyles)
        if (s.attr && (attrs & s.attr)) out |= s.style;
    return out;
}

uint32_t os_console_compose(uint32_t ch, uint32_t style, int pair) {
    chtype v = static_cast<chtype>(ch) | os_console_style_attrs(style);
    // A negative pair leaves any colour bits already in ch as they are. Otherwise they are cleared
    // first, since OR-ing two pair numbers would give a third. Only the low eight bits of the pair
    // count, so 257 selects pair 1.
    if (pair >= 0) v = (v & ~A_COLOR) | COLOR_PAIR(pair & 0xFF);
    return static_cast<uint32_t>(v);
}

// Splits a cell value into the three parts that os_console_compose joins. Colour is masked out of
// the attributes because it is returned separately as the pair number.
void os_console_decompose(uint32_t value, uint32_t* ch, uint32_t* style, int* pair) {
    *ch = static_cast<uint32_t>(value & A_CHARTEXT);
    *style = os_console_attrs_style(value & (A_ATTRIBUTES & ~A_COLOR));
    *pair = static_cast<int>(PAIR_NUMBER(value));
}

uint32_t os_console_line_char(int index) {
    // The ACS_ names read acs_map, which curses fills in when the screen starts. The array is
    // therefore built on each call; a static one would keep whatever the map held at the first
    // call.
    const chtype chars[32] = {
        ACS_BLOCK,  ACS_BOARD,    ACS_BTEE,   ACS_BULLET,   ACS_CKBOARD, ACS_DARROW,  ACS_DEGREE,   ACS_DIAMOND,
        ACS_GEQUAL, ACS_HLINE,    ACS_LANTERN, ACS_LARROW,  ACS_LEQUAL,  ACS_LLCORNER, ACS_LRCORNER, ACS_LTEE,
        ACS_NEQUAL, ACS_PI,       ACS_PLMINUS, ACS_PLUS,    ACS_RARROW,  ACS_RTEE,    ACS_S1,       ACS_S3,
        ACS_S7,     ACS_S9,       ACS_STERLING, ACS_TTEE,   ACS_UARROW,  ACS_ULCORNER, ACS_URCORNER, ACS_VLINE,
    };
    return index >= 0 && index < 32 ? static_cast<uint32_t>(chars[index]) : 0;
}

int os_console_color_constant(int index) {
    // The index order differs from curses' own numbering: index 1 is blue, which curses numbers 4,
    // and index 4 is red, which curses numbers 1. An index outside 0 to 7 gives -1.
    const int colors[8] = {COLOR_BLACK, COLOR_BLUE, COLOR_GREEN, COLOR_CYAN,
                           COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};
    return index >= 0 && index < 8 ? colors[index] : -1;
}

int os_console_start() {
    // The locale has to be set before initscr, because ncurses takes the character encoding from
    // it.
    std::setlocale(LC_CTYPE, "");
    return initscr() ? 0 : -1;
}

void os_console_end() { endwin(); }

// Runs one curses call on the window, or on the screen when win is null. Actions mostly hand back
// curses' own OK or ERR, and queries hand back the value itself. Arguments that an operation does
// not use are ignored.
int64_t os_console_op(OsConsoleOp op, OsConsoleWindow* win, int64_t a, int64_t b, int64_t c) {
    WINDOW* x = w(win);
    const int ia = static_cast<int>(a), ib = static_cast<int>(b);
    switch (op) {
    case OsConsoleOp::Clear: return wclear(x);
    case OsConsoleOp::Erase: return werase(x);
    // Callers pass the column in a and the row in b, while curses wants the row first: a = 10, b =
    // 3 moves to row 3, column 10. MoveWindow swaps them in the same way.
    case OsConsoleOp::Move: return wmove(x, ib, ia);
    case OsConsoleOp::CurX: return getcurx(x);
    case OsConsoleOp::CurY: return getcury(x);
    case OsConsoleOp::MaxX: return getmaxx(x);
    case OsConsoleOp::MaxY: return getmaxy(x);
    case OsConsoleOp::BegX: return getbegx(x);
    case OsConsoleOp::BegY: return getbegy(x);
    // Waits for a key unless NoDelay or HalfDelay has changed that, and curses refreshes a changed
    // window before it reads.
    case OsConsoleOp::GetCh: return wgetch(x);
    case OsConsoleOp::Refresh: return wrefresh(x);
    case OsConsoleOp::DelCh: return wdelch(x);
    case OsConsoleOp::InsCh: return winsch(x, static_cast<chtype>(a));
    // A negative count deletes the cursor's line and pulls the lines below it up; the positive
    // count in InsertLine pushes them down.
    case OsConsoleOp::DeleteLine: return winsdelln(x, -1);
    case OsConsoleOp::InsertLine: return winsdelln(x, 1);
    case OsConsoleOp::Scroll: return wscrl(x, ia);
    case OsConsoleOp::Beep: return beep();
    case OsConsoleOp::Flash: return flash();
    case OsConsoleOp::InCh: return static_cast<int64_t>(winch(x));
    case OsConsoleOp::Bkgd: return wbkgd(x, static_cast<chtype>(a));
    case OsConsoleOp::GetBkgd: return static_cast<int64_t>(getbkgd(x));
    // curses takes the vertical character first, so a is the horizontal one and b the vertical
    // one. Zero selects the default line character.
    case OsConsoleOp::Box: return box(x, static_cast<chtype>(b), static_cast<chtype>(a));
    case OsConsoleOp::HLine: return whline(x, static_cast<chtype>(a), ib);
    case OsConsoleOp::VLine: return wvline(x, static_cast<chtype>(a), ib);
    // Marks every line of the window as changed, so that the next refresh considers all of it and
    // not just the recent edits.
    case OsConsoleOp::Touch: return wtouchln(x, 0, getmaxy(x), 1);
    case OsConsoleOp::MoveWindow: return mvwin(x, ib, ia);
    case OsConsoleOp::CursorSet: return curs_set(ia);
    // The cast keeps a character above 127 from turning into a negative result.
    case OsConsoleOp::KillChar: return static_cast<unsigned char>(killchar());
    case OsConsoleOp::EraseChar: return static_cast<unsigned char>(erasechar());
    case OsConsoleOp::AddCh: return waddch(x, static_cast<chtype>(a));
    case OsConsoleOp::AttrSet: return wattrset(x, static_cast<int>(a));
    case OsConsoleOp::AttrOn: return wattr_on(x, static_cast<attr_t>(a), nullptr);
    case OsConsoleOp::AttrOff: return wattr_off(x, static_cast<attr_t>(a), nullptr);
    case OsConsoleOp::AttrGet:
    case OsConsoleOp::PairGet: {
        attr_t attrs = 0;
        short pair = 0;
        // One call yields both the attributes and the colour pair, so the two queries share it and
        // pick their half below.
        wattr_get(x, &attrs, &pair, nullptr);
        return op == OsConsoleOp::AttrGet ? static_cast<int64_t>(attrs) : pair;
    }
    case OsConsoleOp::Keypad: return keypad(x, a != 0);
    case OsConsoleOp::ScrollOk: return scrollok(x, a != 0);
    case OsConsoleOp::ClearOk: return clearok(x, a != 0);
    case OsConsoleOp::LeaveOk: return leaveok(x, a != 0);
    // immedok returns nothing, so success is reported by hand.
    case OsConsoleOp::ImmedOk: immedok(x, a != 0); return 0;
    case OsConsoleOp::Echo: return a ? echo() : noecho();
    case OsConsoleOp::NoDelay: return nodelay(x, a != 0);
    case OsConsoleOp::CBreak: return a ? cbreak() : nocbreak();
    case OsConsoleOp::NewLine: return a ? nl() : nonl();
    // The wait is in tenths of a second, and curses accepts 1 to 255. Turning CBreak off also ends
    // this mode.
    case OsConsoleOp::HalfDelay: return halfdelay(ia);
    case OsConsoleOp::HasColors: return has_colors() ? 1 : 0;
    case OsConsoleOp::StartColor: return start_color();
    case OsConsoleOp::DefaultColors: return use_default_colors();
    case OsConsoleOp::Colors: return COLORS;
    case OsConsoleOp::ColorPairs: return COLOR_PAIRS;
    case OsConsoleOp::InitPair: return init_pair(static_cast<short>(a), static_cast<short>(b), static_cast<short>(c));
    case OsConsoleOp::ColorOn: return wattr_on(x, static_cast<attr_t>(COLOR_PAIR(ia)), nullptr);
    case OsConsoleOp::InitColor: {
        // b packs red, green and blue as 0xRRGGBB. Each is scaled from 0-255 to curses' 0-1000,
        // rounding down: 0xFF8000 becomes 1000, 501, 0.
        const int64_t rgb = b;
        return init_color(static_cast<short>(a), static_cast<short>(((rgb >> 16) & 255) * 1000 / 255),
                          static_cast<short>(((rgb >> 8) & 255) * 1000 / 255), static_cast<short>((rgb & 255) * 1000 / 255));
    }
    // Restyles a cells from the cursor onwards without changing their characters or moving the
    // cursor; a count of -1 reaches the end of the line.
    case OsConsoleOp::ChgAt: return wchgat(x, ia, static_cast<attr_t>(b), static_cast<short>(c), nullptr);
    }
    return ERR;
}

int os_console_add_text(OsConsoleWindow* win, const char* text) { return waddnstr(w(win), text, -1) == OK ? 0 : -1; }

// Unlike os_console_add_text, this leaves the cursor where it is and shifts the rest of the line
// right, losing what passes the edge.
int os_console_insert_text(OsConsoleWindow* win, const char* text) {
    return winsnstr(w(win), text, -1) == OK ? 0 : -1;
}

int os_console_read_line(OsConsoleWindow* win, char* buffer, int size) {
    // Emptied first so that a failed read still leaves a valid string. This needs a size of at
    // least 1.
    buffer[0] = 0;
    return wgetnstr(w(win), buffer, size - 1) == ERR ? -1 : 0;
}

int os_console_read_cells(OsConsoleWindow* win, char* buffer, int size) {
    // Room for 1024 cells and a zero that ends the copy loop below, whatever larger size the
    // caller passes.
    chtype cells[1025] = {};
    const int n = winchnstr(w(win), cells, size - 1 < 1024 ? size - 1 : 1024);
    if (n == ERR) return -1;
    int i = 0;
    // The mask strips attributes and colour, leaving the character code cut to one byte.
    for (; i < size - 1 && cells[i]; ++i) buffer[i] = static_cast<char>(cells[i] & A_CHARTEXT);
    buffer[i] = 0;
    return 0;
}

void os_console_border(OsConsoleWindow* win, const uint32_t c[8]) {
    // The order is curses' own: left, right, top and bottom sides, then the top-left, top-right,
    // bottom-left and bottom-right corners. A zero entry selects the default line character.
    wborder(w(win), c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]);
}

int os_console_pair_content(int pair, int* foreground, int* background) {
    // curses writes shorts, so the values pass through temporaries, and the caller's variables
    // change only on success.
    short f = 0, b = 0;
    if (pair_content(static_cast<short>(pair), &f, &b) == ERR) return -1;
    *foreground = f;
    *background = b;
    return 0;
}

// The components come back on curses' scale of 0 to 1000, not the 0 to 255 that InitColor takes.
int os_console_color_content(int color, int* red, int* green, int* blue) {
    short r = 0, g = 0, b = 0;
    if (color_content(static_cast<short>(color), &r, &g, &b) == ERR) return -1;
    *red = r;
    *green = g;
    *blue = b;
    return 0;
}

OsConsoleWindow* os_console_window_new(OsConsoleWindow* parent, int mode, int width, int height, int x, int y) {
    // Mode 0 makes an independent window and ignores the parent. Mode 1 places x and y relative to
    // the parent, the remaining modes relative to the screen; both share the parent's cells, so
    // writing to one changes the other.
    WINDOW* made = mode == 0   ? newwin(height, width, y, x)
                   : mode == 1 ? derwin(w(parent), height, width, y, x)
                               : subwin(w(parent), height, width, y, x);
    return reinterpret_cast<OsConsoleWindow*>(made);
}

void os_console_window_free(OsConsoleWindow* win) {
    // Null is skipped rather than taken as the screen. curses wants subwindows deleted before the
    // window they belong to.
    if (win) delwin(reinterpret_cast<WINDOW*>(win));
}

int os_console_copy(OsConsoleWindow* source, OsConsoleWindow* target, const int* rect, int overlay_blanks) {
    WINDOW* s = w(source);
    WINDOW* t = w(target);
    int rc = 0;
    // rect holds column before row: the source's top-left corner, then the target's top-left and
    // bottom-right corners, the last one inclusive. {0, 0, 5, 2, 14, 4} copies 10 columns by 3
    // rows to column 5, row 2. With overlay_blanks set, blanks in the source leave the target's
    // cells alone.
    if (rect) rc = copywin(s, t, rect[1], rect[0], rect[3], rect[2], rect[5], rect[4], overlay_blanks ? 1 : 0);
    else rc = overlay_blanks ? overlay(s, t) : overwrite(s, t);
    return rc == ERR ? -1 : 0;
}
