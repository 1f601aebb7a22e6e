/*
 * Runs a menu as a modal loop over a stack of panes, where each pane after the first is the
 * submenu of the one before it. An entry point calls menu_dialog_start, fills a MenuSession, opens
 * the first pane and hands over to menu_session_run. The two sinks turn events into calls on the
 * session, which open or close panes, move highlights and set chosen, done and changed; the loop
 * redraws on changed and ends on done. The measures in g_menu and the size of the shared text face
 * must be set before anything is laid out, because the widths come from measured text.
 */
#include "text/menu_dialog.h"

#include <algorithm>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "events/menu.h"
#include "platform/os.h"
#include "platform/os_display.h"
#include "platform/os_input.h"
#include "screen/dialog_window.h"
#include "screen/window_dispatch.h"
#include "text/dialog_canvas.h"

namespace {

// The measures in pixels, multiplied by the display scale factor when a menu opens.
struct MenuMeasures {
    int pixels, row, separator, mark, arrow, gap, least;
};
constexpr MenuMeasures kMenuUnscaled = {13, 20, 9, 20, 18, 24, 80};
MenuMeasures g_menu = kMenuUnscaled;

// Scales from the constants and not from g_menu, so repeated calls do not multiply up. The negated
// test also catches NaN, which falls back to 1 like any scale below 1 or above 8. Fractions are
// cut: at 1.5 the row becomes 30, the separator 13 and the text 19 pixels.
void menu_set_scale(double scale) {
    if (!(scale >= 1.0) || scale > 8.0) scale = 1.0;
    auto at = [scale](int v) { return int(v * scale); };
    const MenuMeasures& u = kMenuUnscaled;
    g_menu = {at(u.pixels), at(u.row), at(u.separator), at(u.mark), at(u.arrow), at(u.gap), at(u.least)};
}

// A row without a title is a separator, and a row with children leads to a submenu, so neither can
// be the answer of a run. menu_opens is the counterpart for submenu rows; a disabled row passes
// neither test.
bool menu_choosable(const MenuNode* n) { return n->title && !n->children && !(n->flags & MENUITEM_DISABLED); }
bool menu_opens(const MenuNode* n) { return n->title && n->children && !(n->flags & MENUITEM_DISABLED); }

// Empty for a null or empty hotkey. It then measures 0 and the layout reserves no hotkey column.
std::string menu_hotkey_text(const MenuNode* n) {
    return n->hotkey && *n->hotkey ? std::string("Ctrl+") + n->hotkey : std::string();
}

struct MenuRow {
    // Points into the caller's item list, which therefore has to outlive the run; the chosen item
    // is handed back as one of these pointers.
    MenuNode* node;
    int y, h;
};

// One open level: its rows, its window and its place on the screen.
struct MenuPane {
    MenuNode* level = nullptr;
    std::vector<MenuRow> rows;
    // Index into rows, or -1 for no highlight. It may rest on a disabled row, but not on a
    // separator.
    int hot = -1;
    bool hot_by_pointer = false;  // the pointer highlighted it: it goes when the pointer leaves
    int32_t x = 0, y = 0;
    OsDisplay* window = nullptr;
    DlgCanvas canvas;

    // Gives the row under a canvas position, separators included, or -1 outside the width and in
    // the two-pixel margins above and below the rows.
    int row_at(int px, int py) const {
        if (px < 0 || px >= canvas.width) return -1;
        for (size_t i = 0; i < rows.size(); ++i)
            if (py >= rows[i].y && py < rows[i].y + rows[i].h) return int(i);
        return -1;
    }
};

// Stacks the rows from y 2 and sizes the canvas to fit. At scale 1, three titled rows and a
// separator take 2 + 60 + 9 + 2 = 73 pixels. With a widest title of 50 and a widest hotkey of 40
// the width is 20 + 50 + 24 + 40 + 18 = 152; with no hotkeys the gap goes too, leaving 88. The
// least width is 80.
void menu_pane_layout(MenuPane& p) {
    int y = 2, widest = 0, keys = 0;
    p.rows.clear();
    for (MenuNode* n = p.level; n; n = n->next) {
        const int h = n->title ? g_menu.row : g_menu.separator;
        p.rows.push_back({n, y, h});
        y += h;
        if (n->title) widest = std::max(widest, DlgCanvas::measure(n->title));
        keys = std::max(keys, DlgCanvas::measure(menu_hotkey_text(n)));
    }
    const int width = std::max(g_menu.least, g_menu.mark + widest + (keys ? g_menu.gap + keys : 0) + g_menu.arrow);
    p.canvas.width = width;
    p.canvas.height = y + 2;
    p.canvas.pixels.assign(size_t(width) * size_t(p.canvas.height), kDlgBack);
}

void menu_pane_draw(MenuPane& p) {
    DlgCanvas& c = p.canvas;
    c.fill(0, 0, c.width, c.height, kDlgBack);
    c.frame(0, 0, c.width, c.height, kDlgFrame);
    for (size_t i = 0; i < p.rows.size(); ++i) {
        const MenuRow& r = p.rows[i];
        const MenuNode* n = r.node;
        if (!n->title) {
            c.fill(4, r.y + r.h / 2, c.width - 8, 1, kDlgFrame);
            continue;
        }
        const bool disabled = n->flags & MENUITEM_DISABLED;
        uint32_t ink = disabled ? kDlgGreyInk : kDlgInk;
        if (int(i) == p.hot) {
            // A disabled row can be highlighted as well, but in another colour and with its grey
            // ink kept, so that it doesn't look choosable.
            c.fill(2, r.y, c.width - 4, r.h, disabled ? kDlgMark : kDlgPick);
            if (!disabled) ink = kDlgPickInk;
        }
        const int top = r.y + (r.h - g_menu.pixels) / 2 - 1;
        if (menu_node_shown_selected(p.level, n)) {
            const int s = g_menu.pixels / 2, cx = g_menu.mark / 2, cy = r.y + r.h / 2;
            if (n->flags & MENUITEM_RADIO) {
                // Draws the diamond as one strip per pixel row. With text of 13 pixels s is 6, so
                // k runs from -3 to 3 and the strips are 1, 3, 5, 7, 5, 3 and 1 pixels wide.
                for (int k = -s / 2; k <= s / 2; ++k) c.fill(cx - (s / 2 - std::abs(k)), cy + k, 2 * (s / 2 - std::abs(k)) + 1, 1, ink);
            } else {
                c.fill(cx - s / 2, cy - s / 2, s, s, ink);
            }
        }
        c.text(g_menu.mark, top, n->title, ink, c.width - g_menu.mark - g_menu.arrow);
        const std::string keys = menu_hotkey_text(n);
        if (!keys.empty()) c.text(c.width - g_menu.arrow - DlgCanvas::measure(keys), top, keys, ink, c.width);
        if (n->children) {  // a small triangle pointing right
            const int a = r.h / 4, ax = c.width - g_menu.arrow / 2 - a / 2, ay = r.y + r.h / 2;
            // Draws the triangle as columns that shrink by two pixels: a row 20 high gives a = 5
            // and columns of 9, 7, 5, 3 and 1.
            for (int k = 0; k < a; ++k) c.fill(ax + k, ay - (a - k) + 1, 1, 2 * (a - k) - 1, ink);
        }
    }
}

// ---- the bar ---------------------------------------------------------------------------

struct MenuBarTitle {
    int x, w;
};

int menu_bar_rows() { return g_menu.row + 4; }

// Gives one entry for each title, even for a null one, so an index here is also the position in
// the list. Painting, hit testing and the placing of panes all use this layout and so agree on
// where a title lies.
std::vector<MenuBarTitle> menu_bar_layout(MenuNode* titles) {
    std::vector<MenuBarTitle> out;
    int x = 2;
    for (MenuNode* t = titles; t; t = t->next) {
        const int w = DlgCanvas::measure(t->title ? t->title : "") + 2 * (g_menu.mark / 2);
        out.push_back({x, w});
        x += w;
    }
    return out;
}

MenuNode* menu_nth(MenuNode* level, int index) {
    for (; level && index > 0; --index) level = level->next;
    return level;
}

void menu_bar_paint(OsDisplay* window, MenuNode* titles, int open) {
    int32_t width = 0, height = 0;
    screen_buffer_size(window, &width, &height);
    if (width <= 0) return;
    DlgCanvas c;
    c.width = width;
    c.height = menu_bar_rows();
    c.pixels.assign(size_t(c.width) * size_t(c.height), kDlgBack);
    c.fill(0, c.height - 1, c.width, 1, kDlgFrame);
    const std::vector<MenuBarTitle> at = menu_bar_layout(titles);
    int i = 0;
    for (MenuNode* t = titles; t; t = t->next, ++i) {
        uint32_t ink = t->flags & MENUITEM_DISABLED ? kDlgGreyInk : kDlgInk;
        // The count starts at 0, so an open of -1 highlights nothing.
        if (i == open) {
            c.fill(at[size_t(i)].x, 1, at[size_t(i)].w, c.height - 3, kDlgPick);
            ink = kDlgPickInk;
        }
        c.text(at[size_t(i)].x + g_menu.mark / 2, (c.height - g_menu.pixels) / 2 - 1, t->title ? t->title : "", ink,
               at[size_t(i)].w);
    }
    screen_show_bar(window, c.pixels.data(), c.width);
}

// What a run from the bar knows of it.
struct MenuBarLink {
    // Null for a plain pop-up; the methods test it before they do anything with the bar.
    OsDisplay* window = nullptr;
    MenuNode* titles = nullptr;
    int open = -1;
    int32_t origin_x = 0, origin_y = 0;
};

// A run of the menu until a choice or a cancel.
struct MenuSession {
    MenuBarLink bar;
    std::vector<MenuPane> panes;
    MenuNode* chosen = nullptr;
    bool done = false, changed = true;
    bool pressed = false;  // a button went down over a pane in this run

    int pane_of(const OsDisplay* window) const {
        for (size_t i = 0; i < panes.size(); ++i)
            if (panes[i].window == window) return int(i);
        return -1;
    }
    // Lays out and draws the pane first, since the window needs its size. On an error nothing is
    // added to panes. The push may move the panes in memory, so a MenuPane reference taken before
    // this call must not be used after it; that is why the methods pass indexes.
    int open(MenuNode* level, int32_t x, int32_t y) {
        MenuPane p;
        p.level = level;
        menu_pane_layout(p);
        p.x = x;
        p.y = y;
        menu_pane_draw(p);
        if (int err = dialog_window_open_at("Menu", x, y, p.canvas.width, p.canvas.height, &p.window)) return err;
        panes.push_back(std::move(p));
        changed = true;
        return 0;
    }
    // Closes from the deepest pane back to index first and activates the pane that is left on top.
    // With 0 it closes the whole stack.
    void close_from(size_t first) {
        while (panes.size() > first) {
            dialog_window_close(panes.back().window);
            panes.pop_back();
        }
        if (!panes.empty()) dialog_window_activate(panes.back().window);
        changed = true;
    }
    // Opens the submenu of the pane's hot row, beside it.
    void open_sub(size_t pane) {
        MenuPane& p = panes[pane];
        if (p.hot < 0) return;
        MenuNode* n = p.rows[size_t(p.hot)].node;
        if (!menu_opens(n)) return;
        close_from(pane + 1);
        // Overlaps the parent by two pixels and puts the submenu's first row level with the hot
        // row. A pane at 100, 50 with width 152 and a hot row at y 22 gives 250, 70; the first row
        // then starts at 70 + 2 = 72, which is 50 + 22.
        const int32_t x = panes[pane].x + panes[pane].canvas.width - 2, y = panes[pane].y + panes[pane].rows[size_t(p.hot)].y - 2;
        // Steps only after a successful open, because otherwise the last pane would still be the
        // parent and its highlight would jump.
        if (open(n->children, x, y) == 0) step(panes.size() - 1, 1, -1);
    }
    // Moves the pane's highlight by dir rows from `from`, over separators.
    void step(size_t pane, int dir, int from) {
        MenuPane& p = panes[pane];
        const int n = int(p.rows.size());
        int at = from;
        for (int k = 0; k < n; ++k) {
            // A negative position enters at the first or last row by direction. The double
            // remainder wraps below zero: from 0 with dir -1 and 4 rows, -1 becomes 3. At most n
            // tries are made, so a pane of separators alone keeps its highlight as it was.
            at = at < 0 ? (dir > 0 ? 0 : n - 1) : ((at + dir) % n + n) % n;
            if (p.rows[size_t(at)].node->title) {
                p.hot = at;
                p.hot_by_pointer = false;
                break;
            }
        }
        changed = true;
    }
    void activate(size_t pane) {
        MenuPane& p = panes[pane];
        if (p.hot < 0) return;
        MenuNode* n = p.rows[size_t(p.hot)].node;
        if (menu_opens(n)) {
            open_sub(pane);
        } else if (menu_choosable(n)) {
            chosen = n;
            done = true;
        }
    }
    // Opens the bar's title (its pane under it); by_key highlights its first row.
    int open_title(int index, bool by_key) {
        int count = 0;
        for (MenuNode* t = bar.titles; t; t = t->next) ++count;
        if (!bar.window || count == 0) return 0;
        // Wraps at both ends, so that LEFT on the first title goes to the last: -1 with 4 titles
        // gives 3.
        index = ((index % count) + count) % count;
        close_from(0);
        bar.open = index;
        menu_bar_paint(bar.window, bar.titles, index);
        MenuNode* title = menu_nth(bar.titles, index);
        // A disabled title or one without items is still marked open on the bar but has no pane.
        // The run goes on with an empty stack, which key() handles apart.
        if (!title->children || (title->flags & MENUITEM_DISABLED)) return 0;
        const std::vector<MenuBarTitle> at = menu_bar_layout(bar.titles);
        if (int err = open(title->children, bar.origin_x + at[size_t(index)].x, bar.origin_y + menu_bar_rows()))
            return err;
        if (by_key) step(0, 1, -1);
        return 0;
    }
    void key(uint32_t code) {
        // Tested before the empty stack, so this key ends a run from the bar with or without a
        // pane open.
        if (code == OS_KEY_F1 + 9 && bar.window) {
            done = true;
            return;
        }
        if (panes.empty()) {
            if (bar.window && (code == OS_KEY_LEFT || code == OS_KEY_RIGHT))
                open_title(bar.open + (code == OS_KEY_LEFT ? -1 : 1), true);
            else if (code == OS_KEY_ESC)
                done = true;
            return;
        }
        const size_t last = panes.size() - 1;
        switch (code) {
        case OS_KEY_DOWN: step(last, 1, panes[last].hot); break;
        case OS_KEY_UP: step(last, -1, panes[last].hot); break;
        case OS_KEY_RIGHT: {
            const MenuPane& p = panes[last];
            // A submenu row wins over the bar. On another row a run from the bar goes to the next
            // title from any depth, since open_title closes the whole stack; a plain pop-up does
            // nothing.
            if (p.hot >= 0 && menu_opens(p.rows[size_t(p.hot)].node)) open_sub(last);
            else if (bar.window) open_title(bar.open + 1, true);
            break;
        }
        case OS_KEY_LEFT:
            if (last > 0) close_from(last);
            else if (bar.window) open_title(bar.open - 1, true);
            break;
        case OS_KEY_RETURN:
        case OS_KEY_ENTER:
        case OS_KEY_SPACE: activate(last); break;
        case OS_KEY_ESC:
            if (last > 0) close_from(last);
            else done = true;
            break;
        default: break;
        }
    }
    // The pointer over the bar: another title opens.
    bool over_bar(const OsInputEvent* e, bool down) {
        // True means that the bar has dealt with the event, even where no title lies under the
        // pointer. Without that the caller would take a press there for one outside the menu and
        // end the run.
        if (!bar.window || e->display != bar.window || e->y >= menu_bar_rows()) return false;
        const int title = menu_dialog_bar_title_at(bar.titles, e->x);
        if (down && title == bar.open) done = true;
        else if (title >= 0 && title != bar.open) open_title(title, false);
        return true;
    }
    void motion(int pane, int x, int y) {
        if (pane < 0) {  // the pointer left the panes
            // Clears the highlight of the deepest pane alone. The panes before it keep theirs,
            // which show the way to the open submenu, and so does a highlight set by the keyboard.
            if (!panes.empty() && panes.back().hot_by_pointer && panes.back().hot >= 0) {
                panes.back().hot = -1;
                changed = true;
            }
            return;
        }
        const int row = panes[size_t(pane)].row_at(x, y);
        // Coming back to the row that is already hot changes nothing, so the submenu opened from
        // it stays open. Any other titled row takes the highlight and closes the deeper panes.
        if (row < 0 || row == panes[size_t(pane)].hot || !panes[size_t(pane)].rows[size_t(row)].node->title) return;
        panes[size_t(pane)].hot = row;
        panes[size_t(pane)].hot_by_pointer = true;
        if (size_t(pane) + 1 < panes.size()) close_from(size_t(pane) + 1);
        changed = true;
    }
    void button(int pane, int x, int y, bool down) {
        if (pane < 0) {  // outside every pane
            if (down) done = true;
            return;
        }
        const int row = panes[size_t(pane)].row_at(x, y);
        if (down) {
            pressed = true;
            // Moves the highlight first, because open_sub works on the hot row and not on the row
            // under the pointer.
            motion(pane, x, y);
            if (row >= 0 && menu_opens(panes[size_t(pane)].rows[size_t(row)].node)) open_sub(size_t(pane));
            return;
        }
        // Items are chosen on release, so the user may press on one row and let go on another. A
        // release counts only after a press over a pane in this run; otherwise letting go of the
        // button that opened the menu could choose an item.
        if (!pressed || row < 0) return;
        MenuNode* n = panes[size_t(pane)].rows[size_t(row)].node;
        if (menu_choosable(n)) {
            chosen = n;
            done = true;
        }
    }
};

void menu_input_sink(const OsInputEvent* e, void* user) {
    auto* s = static_cast<MenuSession*>(user);
    const int pane = s->pane_of(e->display);
    if (e->kind == OS_INPUT_MOTION) {
        if (pane < 0 && s->over_bar(e, false)) return;
        return s->motion(pane, e->x, e->y);
    }
    if (e->kind != OS_INPUT_RAW) return;
    switch (e->type) {
    case OS_RAW_KEY:
        if (e->a == 1 && e->c >= 256) s->key(e->c);
        break;
    case OS_RAW_LEFT_BUTTON:
    case OS_RAW_RIGHT_BUTTON:
    case OS_RAW_MIDDLE_BUTTON:
        if (pane < 0 && s->over_bar(e, e->c == 1)) break;
        s->button(pane, e->x, e->y, e->c == 1);
        break;
    case OS_RAW_CLOSE:
        if (pane >= 0) s->done = true;
        break;
    default: break;
    }
}

void menu_window_sink(const OsDisplayEvent* e, void* user) {
    auto* s = static_cast<MenuSession*>(user);
    if (e->kind == OS_DISPLAY_EVENT_CLOSE && s->pane_of(e->display) >= 0) s->done = true;
    s->changed = true;
}

// The session's loop: input, drawing, presenting, until done.
int menu_session_run(MenuSession& s) {
    OsInputState* input = os_input_state_new();
    if (!input) {
        // Closes the panes here, since callers count on the session having no windows left when
        // this function returns, on success or on failure.
        s.close_from(0);
        return ERR_MEM;
    }
    while (!s.done) {
        dialog_window_pump(menu_window_sink, &s);
        os_input_poll(input, menu_input_sink, &s);
        // Leaves before drawing, as a choice or cancel in this turn makes another picture
        // pointless.
        if (s.done) break;
        if (s.changed) {
            for (MenuPane& p : s.panes) {
                menu_pane_draw(p);
                dialog_window_show(p.window, p.canvas.pixels.data(), p.canvas.width, p.canvas.height);
            }
            s.changed = false;
        }
        for (MenuPane& p : s.panes) dialog_window_present(p.window);
        os_gui_wait(20);
    }
    os_input_state_free(input);
    s.close_from(0);
    return 0;
}

bool menu_dialog_start() {
    if (!dialog_window_available() || !dlg_face_ready()) return false;
    // Repeated on each entry, because the scale is read anew and the face is shared with the
    // request dialogs, which set its size for themselves.
    menu_set_scale(os_dpi_scale());
    dlg_face_pixels(g_menu.pixels);
    return true;
}

}  // namespace

int menu_dialog_popup(MenuNode* items, int32_t x, int32_t y, MenuNode** chosen) {
    *chosen = nullptr;
    if (!menu_dialog_start()) return ERR_UNSUPPORTEDFEAT;
    // An empty list counts as a cancelled menu and not as an error: 0 with a null choice.
    if (!items) return 0;
    MenuSession s;
    if (int err = s.open(items, x, y)) return err;
    int rc = menu_session_run(s);
    *chosen = s.chosen;
    return rc;
}

int32_t menu_dialog_bar_height() { return menu_dialog_start() ? menu_bar_rows() : 0; }

void menu_dialog_bar_draw(OsDisplay* window, MenuNode* titles, int open) {
    if (menu_dialog_start()) menu_bar_paint(window, titles, open);
}

int menu_dialog_bar_title_at(MenuNode* titles, int32_t x) {
    if (!menu_dialog_start()) return -1;
    const std::vector<MenuBarTitle> at = menu_bar_layout(titles);
    for (size_t i = 0; i < at.size(); ++i)
        if (x >= at[i].x && x < at[i].x + at[i].w) return int(i);
    return -1;
}

int menu_dialog_bar_run(OsDisplay* window, MenuNode* titles, int open, bool by_key, MenuNode** chosen) {
    *chosen = nullptr;
    if (!menu_dialog_start()) return ERR_UNSUPPORTEDFEAT;
    MenuSession s;
    s.bar.window = window;
    s.bar.titles = titles;
    // The origin has to be known before open_title, which adds it to the title's place on the bar
    // to get the pane's place on the screen.
    screen_client_origin(window, &s.bar.origin_x, &s.bar.origin_y);
    int rc = s.open_title(open, by_key);
    if (!rc) rc = menu_session_run(s);
    else s.close_from(0);
    // Takes the highlight off the bar after success and failure alike, then activates the window
    // that the panes had covered.
    menu_bar_paint(window, titles, -1);
    dialog_window_activate(window);
    *chosen = s.chosen;
    return rc;
}
