// The wide-character curses library bound on first use (platform/linux/os_lazy_imports.h):
// only the console's advanced mode (os_console.cpp) calls it, so a run that never starts
// the console maps neither libncursesw nor libtinfo. When it cannot be loaded, initscr
// gives null (os_console_start reports the terminal unusable), the functions answering
// int give ERR and the rest 0 or null. The library's variables the console reads are
// reached through os_curses_variables().
#define NCURSES_WIDECHAR 1
#include <ncursesw/curses.h>

#include "platform/linux/os_curses.h"
#include "platform/linux/os_lazy_imports.h"

#define GX_CURSES_IMPORTS(X)                                                                                   \
    X(beep) X(box) X(cbreak) X(clearok) X(color_content) X(copywin) X(curs_set) X(delwin) X(derwin) X(echo)    \
    X(endwin) X(erasechar) X(flash) X(halfdelay) X(has_colors) X(immedok) X(init_color) X(init_pair) X(initscr) \
    X(keypad) X(killchar) X(leaveok) X(mvwin) X(newwin) X(nl) X(nocbreak) X(nodelay) X(noecho) X(nonl)         \
    X(overlay) X(overwrite) X(pair_content) X(scrollok) X(start_color) X(subwin) X(use_default_colors)          \
    X(waddch) X(waddnstr) X(wattr_get) X(wattr_off) X(wattr_on) X(wattrset) X(wbkgd) X(wborder) X(wchgat)      \
    X(wclear) X(wdelch) X(werase) X(wgetch) X(wgetnstr) X(whline) X(winch) X(winchnstr) X(winsch) X(winsdelln)  \
    X(winsnstr) X(wmove) X(wrefresh) X(wscrl) X(wtouchln) X(wvline)

GX_CURSES_IMPORTS(GX_IMPORT_DECLARE)

namespace {

// Until the library is bound: no screen, no colours, no line-drawing characters.
WINDOW* g_curses_no_screen = nullptr;
int g_curses_no_count = 0;
chtype g_curses_no_chars[128] = {};
OsCursesVariables g_curses_variables{&g_curses_no_screen, &g_curses_no_count, &g_curses_no_count, g_curses_no_chars};

struct CursesImports {
    static bool bind()
    {
        const char* what = "console (ncursesw)";
        void* lib = lazy_open({"libncursesw.so." GX_IMPORT_TEXT(NCURSES_VERSION_MAJOR)}, what);
        if (!lib) return false;
        auto* screen = static_cast<WINDOW**>(lazy_symbol(lib, "stdscr", what));
        auto* colors = static_cast<int*>(lazy_symbol(lib, "COLORS", what));
        auto* pairs = static_cast<int*>(lazy_symbol(lib, "COLOR_PAIRS", what));
        auto* chars = static_cast<chtype*>(lazy_symbol(lib, "acs_map", what));
        if (!screen || !colors || !pairs || !chars) return false;
        GX_CURSES_IMPORTS(GX_IMPORT_FIND)
        g_curses_variables = OsCursesVariables{screen, colors, pairs, chars};
        GX_CURSES_IMPORTS(GX_IMPORT_SET)
        return true;
    }
    template <typename R, typename... A>
    static R fail(A...)
    {
        if constexpr (std::is_same_v<R, int>) return ERR;
        else if constexpr (!std::is_void_v<R>) return R{};
    }
};

}  // namespace

const OsCursesVariables& os_curses_variables() { return g_curses_variables; }

#define GX_IMPORT_CURSES(name) GX_IMPORT_DEFINE(CursesImports, name)
GX_CURSES_IMPORTS(GX_IMPORT_CURSES)
