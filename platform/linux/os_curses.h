// The variables of the curses library, which is bound on first use
// (platform/linux/os_lazy_curses.cpp): include after <ncursesw/curses.h>. Their names
// then stand for the library's own, or, before it is bound or when it cannot be, for no
// screen (null), no colours (0) and no line-drawing characters (0).
#pragma once

struct OsCursesVariables {
    WINDOW** screen;
    int* colors;
    int* color_pairs;
    chtype* line_chars;
};
const OsCursesVariables& os_curses_variables();

#undef stdscr
#undef COLORS
#undef COLOR_PAIRS
#undef acs_map
#define stdscr (*os_curses_variables().screen)
#define COLORS (*os_curses_variables().colors)
#define COLOR_PAIRS (*os_curses_variables().color_pairs)
#define acs_map (os_curses_variables().line_chars)
