/*
 * Runs the modal request dialogs and holds the text face and canvas drawing that the menus use
 * too. A req_dialog_ function fills a DlgForm with the parts and callbacks it needs, calls
 * dlg_run, and reads the answer from the form or from locals that the callbacks changed. dlg_run
 * sets the measures, lays the form out once, then pumps events and redraws until f.end leaves
 * DLG_RUNNING. Events go through dlg_input_sink to the key, typing, click and wheel functions,
 * which change the form and run its callbacks. The measures and the size of the face have to be
 * set before layout and drawing.
 */
#include "text/req_dialog.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>

#include "base/error_codes.h"
#include "core/text_encoding.h"
#include "events/requester.h"
#include "platform/os.h"
#include "platform/os_display.h"
#include "platform/os_input.h"
#include "plugins/font_data.h"
#include "screen/dialog_window.h"
#include "text/dialog_canvas.h"
#include "text/font_folders.h"
#include "text/truetype.h"

namespace {

// ---- colours and measures -----------------------------------------------------------

constexpr uint32_t kDlgFieldBack = 0xFFFFFFFF, kDlgFocus = 0xFF2050C0, kDlgButton = 0xFFC0C0C0;
// The list shows this many rows, and PAGEUP and PAGEDOWN move by as many.
constexpr int kDlgListRows = 10, kDlgSwatchColumns = 8;
constexpr uint32_t kDlgDoubleClickMs = 400;

// The measures in pixels, multiplied by the display scale factor when a dialog opens.
struct DlgMeasures {
    int width, pad, line, pixels, field_height, button_width, button_height, check_size, swatch;
};
constexpr DlgMeasures kDlgUnscaled = {440, 10, 18, 13, 22, 90, 26, 14, 22};
DlgMeasures g_dlg = kDlgUnscaled;

// Works from the plain measures, so opening a second dialog does not scale twice. Fractions are
// cut: at 1.25 the width 440 becomes 550, the field height 22 becomes 27 and the text 13 becomes
// 16. The negated comparison sends NaN to 1 as well.
void dlg_set_scale(double scale) {
    if (!(scale >= 1.0) || scale > 8.0) scale = 1.0;  // never smaller than the plain size
    auto at = [scale](int v) { return int(v * scale); };
    const DlgMeasures& u = kDlgUnscaled;
    g_dlg = {at(u.width),        at(u.pad),           at(u.line),          at(u.pixels),     at(u.field_height),
             at(u.button_width), at(u.button_height), at(u.check_size), at(u.swatch)};
}

}  // namespace

// ---- the face and the canvas ----------------------------------------------------------

namespace {

// Made on first use by dlg_face_ready and kept from then on. Its pixel size is shared state:
// whoever draws or measures gets the size set last.
FT_Face g_dlg_face = nullptr;

// Each turn uses up at least one byte, so malformed text cannot stall the loop.
std::vector<uint32_t> dlg_codepoints(const std::string& text) {
    std::vector<uint32_t> out;
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        uint32_t c = 0;
        int n = text_utf8_decode_bounded(p, end, &c);
        if (n <= 0) {  // not UTF-8: the byte as ISO-8859-1
            c = static_cast<unsigned char>(*p);
            n = 1;
        }
        out.push_back(c);
        p += n;
    }
    return out;
}

}  // namespace

bool dlg_face_ready() {
    if (g_dlg_face) return true;
    if (ttf_library_init() != 0) return false;
    // FreeType reads from this memory for as long as the face lives and makes no copy, so the font
    // data has to stay in place.
    if (FT_New_Memory_Face(ttf_library(), g_font_vera_sans, FT_Long(g_font_vera_sans_size), 0, &g_dlg_face)) {
        // Back to null, so that the next call tries again and does not take a failed face for a
        // ready one.
        g_dlg_face = nullptr;
        return false;
    }
    return true;
}

void dlg_face_pixels(int pixels) {
    // A width of 0 tells FreeType to use the height for both.
    if (dlg_face_ready()) FT_Set_Pixel_Sizes(g_dlg_face, 0, FT_UInt(pixels));
}

// Clips the rectangle to the canvas, so callers may pass one that sticks out. The inner max stops
// the end of a row from falling before its start when nothing of the rectangle is left inside. The
// colour replaces the pixels without blending.
void DlgCanvas::fill(int x, int y, int w, int h, uint32_t argb) {
    const int x0 = std::max(x, 0), y0 = std::max(y, 0);
    const int x1 = std::min(x + w, width), y1 = std::min(y + h, height);
    for (int yy = y0; yy < y1; ++yy)
        std::fill(pixels.begin() + yy * width + x0, pixels.begin() + yy * width + std::max(x0, x1), argb);
}

// The four lines lie inside the rectangle, so content has to keep at least one pixel away from its
// edges.
void DlgCanvas::frame(int x, int y, int w, int h, uint32_t argb) {
    fill(x, y, w, 1, argb);
    fill(x, y + h - 1, w, 1, argb);
    fill(x, y, 1, h, argb);
    fill(x + w - 1, y, 1, h, argb);
}

// Adds up the glyph advances as text() does, so centring and cursor placing fit what is drawn.
// Advances are in 1/64 pixel: 448 gives 7. A glyph that fails to load adds nothing in either
// function, and without a face the width is 0.
int DlgCanvas::measure(const std::string& text) {
    if (!dlg_face_ready()) return 0;
    int pen = 0;
    for (uint32_t c : dlg_codepoints(text))
        if (FT_Load_Char(g_dlg_face, c, FT_LOAD_DEFAULT) == 0) pen += int(g_dlg_face->glyph->advance.x >> 6);
    return pen;
}

// Draws with y as the top of the line, from which the face's ascender gives the baseline. Pixels
// beyond clip_width or the canvas are dropped one by one, so a glyph can be cut in the middle.
// Returns the pen position after the last glyph reached.
int DlgCanvas::text(int x, int y, const std::string& text, uint32_t argb, int clip_width) {
    if (!dlg_face_ready()) return x;
    const int baseline = y + int(g_dlg_face->size->metrics.ascender >> 6);
    const int right = std::min(x + clip_width, width);
    int pen = x;
    for (uint32_t c : dlg_codepoints(text)) {
        if (FT_Load_Char(g_dlg_face, c, FT_LOAD_RENDER) != 0) continue;
        const FT_GlyphSlot g = g_dlg_face->glyph;
        const FT_Bitmap& b = g->bitmap;
        for (unsigned row = 0; row < b.rows; ++row)
            for (unsigned col = 0; col < b.width; ++col) {
                const int px = pen + g->bitmap_left + int(col), py = baseline - g->bitmap_top + int(row);
                if (px < 0 || py < 0 || px >= right || py >= height) continue;
                // The glyph bitmap holds coverage from 0 to 255, which mixes the ink with the
                // pixel below it. Black ink at coverage 128 on white gives (0 * 128 + 255 * 127) /
                // 255 = 127 in each channel.
                const uint32_t a = b.buffer[row * unsigned(b.pitch) + col];
                if (!a) continue;
                uint32_t& d = pixels[size_t(py) * size_t(width) + size_t(px)];
                auto mix = [&](int shift) {
                    const uint32_t s = (argb >> shift) & 0xFF, t = (d >> shift) & 0xFF;
                    return ((s * a + t * (255 - a)) / 255) << shift;
                };
                d = 0xFF000000u | mix(16) | mix(8) | mix(0);
            }
        pen += int(g->advance.x >> 6);
        // Nothing further right could show, so long texts stop here.
        if (pen >= right) break;
    }
    return pen;
}

namespace {

// ---- the form -----------------------------------------------------------------------

struct DlgRect {
    int x = 0, y = 0, w = 0, h = 0;
    // The right and bottom edges are outside, so touching boxes do not both claim a point, and a
    // box that was not laid out has no size and contains nothing.
    bool contains(int px, int py) const { return px >= x && py >= y && px < x + w && py < y + h; }
};

struct DlgCheck {
    std::string label;
    bool on = false;
    // Covers the whole line, so a click on the label works like one on the square.
    DlgRect box;
};

// The values serve as indexes in the TAB handling of dlg_key and must stay 0, 1 and 2 in this
// order.
enum DlgFocus { DLG_FOCUS_FIELD, DLG_FOCUS_LIST, DLG_FOCUS_CHOICE };
enum DlgEnd { DLG_RUNNING, DLG_CONFIRMED, DLG_CANCELLED };

// One dialog: what it shows and what the kind does with the user's steps.
struct DlgForm {
    std::string title;
    std::vector<std::string> body;
    // The text field.
    bool has_field = false, password = false;
    std::string field_label, field;
    size_t cursor = 0;   // byte offset in the field
    size_t max_length = 0;  // bytes; 0 no limit
    // The list.
    bool has_list = false, multi = false;
    std::string list_label;
    std::vector<std::string> items;
    // Runs parallel to items and must have the same size; set_items sees to that, so the list
    // should be replaced through it.
    std::vector<bool> marked;
    // No row is selected at -1; top is the first row shown.
    int selected = -1, top = 0;
    // A choice of one of several texts (the file list's filters), changed by clicks and
    // by the arrow keys while it has the focus.
    bool has_choice = false;
    std::string choice_label;
    std::vector<std::string> choice_items;
    int choice = 0;
    // Check boxes and colour swatches.
    std::vector<DlgCheck> checks;
    std::vector<uint32_t> swatches;
    bool has_preview = false;
    uint32_t preview = 0;
    std::string message;  // a line above the buttons (refusals)
    int focus = DLG_FOCUS_FIELD;
    // Any value but DLG_RUNNING makes dlg_run leave its loop.
    int end = DLG_RUNNING;
    // The kind's steps: a list row picked; a row activated (RETURN, double click):
    // true when the dialog stays open; the field changed; OK pressed: true to close.
    std::function<void(DlgForm&)> on_pick, on_field, on_choice;
    // Either may be empty: without on_activate a row's activation acts as OK, and without
    // on_confirm OK accepts at once.
    std::function<bool(DlgForm&)> on_activate, on_confirm;
    // Laid out by dlg_layout.
    DlgRect field_box, list_box, choice_box, ok_box, cancel_box, preview_box;
    std::vector<DlgRect> swatch_boxes;
    int height = 0;

    // Moves the cursor to the end, since the old byte offset could lie beyond the new text or
    // inside a character. It does not call on_field.
    void set_field(const std::string& text) {
        field = text;
        cursor = field.size();
    }
    // Clamps the row, scrolls just far enough to show it and then tells the kind. With top 0 and
    // 10 visible rows, picking row 12 sets top to 3. An empty list is left alone, so on_pick can
    // count on a valid selected.
    void pick(int row) {
        if (items.empty()) return;
        selected = std::clamp(row, 0, int(items.size()) - 1);
        if (selected < top) top = selected;
        if (selected >= top + kDlgListRows) top = selected - kDlgListRows + 1;
        if (on_pick) on_pick(*this);
    }
    void choose(int index) {
        if (choice_items.empty()) return;
        const int n = int(choice_items.size());
        // Wraps both ways: -1 of 3 entries gives 2, and 3 gives 0.
        choice = ((index % n) + n) % n;
        if (on_choice) on_choice(*this);
    }
    // Forgets marks, selection and scroll position, as they belong to the old rows. References to
    // old items are no longer valid afterwards, so a callback that calls this must copy the item
    // it still needs.
    void set_items(std::vector<std::string> list) {
        items = std::move(list);
        marked.assign(items.size(), false);
        selected = -1;
        top = 0;
    }
};

// Walks down the form with y and gives each part its box; dlg_draw and dlg_click then rely on
// these boxes. At scale 1 a form with no body and an unlabelled field has the field at 10 + 18 + 6
// = 34, y at 64 after it, the buttons at 86 behind the message line, and a height of 86 + 26 + 10
// = 122.
void dlg_layout(DlgForm& f) {
    int y = g_dlg.pad + g_dlg.line + 6 + int(f.body.size()) * g_dlg.line;
    if (!f.body.empty()) y += 4;
    if (f.has_field) {
        if (!f.field_label.empty()) y += g_dlg.line;
        f.field_box = {g_dlg.pad, y, g_dlg.width - 2 * g_dlg.pad, g_dlg.field_height};
        y += g_dlg.field_height + 8;
    }
    if (f.has_list) {
        if (!f.list_label.empty()) y += g_dlg.line;
        f.list_box = {g_dlg.pad, y, g_dlg.width - 2 * g_dlg.pad, kDlgListRows * g_dlg.line + 4};
        y += f.list_box.h + 8;
    }
    if (f.has_choice) {
        // Needs the final text size, so dlg_run sets the face before it calls the layout.
        const int label = DlgCanvas::measure(f.choice_label) + 8;
        f.choice_box = {g_dlg.pad + label, y, g_dlg.width - 2 * g_dlg.pad - label, g_dlg.field_height};
        y += g_dlg.field_height + 8;
    }
    for (DlgCheck& c : f.checks) {
        c.box = {g_dlg.pad, y, g_dlg.width - 2 * g_dlg.pad, g_dlg.line};
        y += g_dlg.line + 2;
    }
    f.swatch_boxes.clear();
    for (size_t i = 0; i < f.swatches.size(); ++i) {
        const int col = int(i % kDlgSwatchColumns), row = int(i / kDlgSwatchColumns);
        f.swatch_boxes.push_back({g_dlg.pad + col * (g_dlg.swatch + 4), y + row * (g_dlg.swatch + 4), g_dlg.swatch, g_dlg.swatch});
    }
    if (!f.swatches.empty()) {
        // Rounds up to whole rows: 24 swatches in 8 columns give 31 / 8 = 3. At scale 1 the
        // preview beside them is then 3 * 26 - 4 = 74 pixels high, as tall as the grid.
        const int rows = int((f.swatches.size() + kDlgSwatchColumns - 1) / kDlgSwatchColumns);
        f.preview_box = {g_dlg.width - g_dlg.pad - 2 * g_dlg.swatch - 8, y, 2 * g_dlg.swatch + 8, rows * (g_dlg.swatch + 4) - 4};
        y += rows * (g_dlg.swatch + 4) + 4;
    }
    // Reserved even while there is no message, because the window keeps its height and a later
    // refusal needs room to appear.
    y += g_dlg.line + 4;  // the message line
    f.ok_box = {g_dlg.width - 2 * (g_dlg.button_width + g_dlg.pad), y, g_dlg.button_width, g_dlg.button_height};
    f.cancel_box = {g_dlg.width - g_dlg.button_width - g_dlg.pad, y, g_dlg.button_width, g_dlg.button_height};
    f.height = y + g_dlg.button_height + g_dlg.pad;
}

void dlg_button(DlgCanvas& c, const DlgRect& r, const std::string& label) {
    c.fill(r.x, r.y, r.w, r.h, kDlgButton);
    c.frame(r.x, r.y, r.w, r.h, kDlgFrame);
    const int w = DlgCanvas::measure(label);
    c.text(r.x + (r.w - w) / 2, r.y + (r.h - g_dlg.pixels) / 2 - 1, label, kDlgInk, r.w);
}

// Paints the whole form anew each time, from the back colour up, so nothing has to be erased. The
// body lines start at the same y as in dlg_layout; a change to one has to be made in the other.
void dlg_draw(DlgForm& f, DlgCanvas& c) {
    c.fill(0, 0, c.width, c.height, kDlgBack);
    c.text(g_dlg.pad, g_dlg.pad, f.title, kDlgInk, g_dlg.width - 2 * g_dlg.pad);
    c.fill(g_dlg.pad, g_dlg.pad + g_dlg.line + 2, g_dlg.width - 2 * g_dlg.pad, 1, kDlgFrame);
    int y = g_dlg.pad + g_dlg.line + 6;
    for (const std::string& line : f.body) {
        c.text(g_dlg.pad, y, line, kDlgInk, g_dlg.width - 2 * g_dlg.pad);
        y += g_dlg.line;
    }
    if (f.has_field) {
        const DlgRect& r = f.field_box;
        if (!f.field_label.empty()) c.text(g_dlg.pad, r.y - g_dlg.line, f.field_label, kDlgInk, r.w);
        c.fill(r.x, r.y, r.w, r.h, kDlgFieldBack);
        c.frame(r.x, r.y, r.w, r.h, f.focus == DLG_FOCUS_FIELD ? kDlgFocus : kDlgFrame);
        std::string shown = f.field;
        size_t cursor = f.cursor;
        if (f.password) {
            // Shows one star for each character and not for each byte, and turns the cursor into a
            // count of characters, since a star is one byte long. A two-byte letter and a digit
            // with the cursor behind them become "**" with the cursor at 2.
            const size_t before = text_utf8_count_range(f.field.data(), f.field.data() + f.cursor);
            shown.assign(text_utf8_count_range(f.field.data(), f.field.data() + f.field.size()), '*');
            cursor = before;
        }
        // Scroll so that the cursor stays inside the field.
        size_t first = 0;
        // Drops whole characters from the left until the text up to the cursor fits, so the cut
        // does not fall inside a UTF-8 sequence. The loop ends at the cursor at the latest, where
        // nothing is left to measure.
        while (first < cursor && DlgCanvas::measure(shown.substr(first, cursor - first)) > r.w - 12)
            first = size_t(text_utf8_skip_char(shown.data() + first, shown.data() + shown.size()) - shown.data());
        const std::string visible = shown.substr(first);
        c.text(r.x + 4, r.y + 4, visible, kDlgInk, r.w - 8);
        if (f.focus == DLG_FOCUS_FIELD) {
            const int cx = r.x + 4 + DlgCanvas::measure(shown.substr(first, cursor - first));
            c.fill(cx, r.y + 3, 1, r.h - 6, kDlgInk);
        }
    }
    if (f.has_list) {
        const DlgRect& r = f.list_box;
        if (!f.list_label.empty()) c.text(g_dlg.pad, r.y - g_dlg.line, f.list_label, kDlgInk, r.w);
        c.fill(r.x, r.y, r.w, r.h, kDlgFieldBack);
        c.frame(r.x, r.y, r.w, r.h, f.focus == DLG_FOCUS_LIST ? kDlgFocus : kDlgFrame);
        for (int i = 0; i < kDlgListRows && f.top + i < int(f.items.size()); ++i) {
            const int row = f.top + i;
            const int ry = r.y + 2 + i * g_dlg.line;
            uint32_t ink = kDlgInk;
            // The selection colour hides the mark colour, so in a multiple choice the "* " before
            // the label is what still shows a selected row as marked.
            if (row == f.selected) {
                c.fill(r.x + 2, ry, r.w - 4, g_dlg.line, kDlgPick);
                ink = kDlgPickInk;
            } else if (f.marked[size_t(row)]) {
                c.fill(r.x + 2, ry, r.w - 4, g_dlg.line, kDlgMark);
            }
            const std::string label = (f.multi && f.marked[size_t(row)] ? "* " : "") + f.items[size_t(row)];
            c.text(r.x + 6, ry + 2, label, ink, r.w - 12);
        }
    }
    if (f.has_choice) {
        const DlgRect& r = f.choice_box;
        c.text(g_dlg.pad, r.y + (r.h - g_dlg.pixels) / 2 - 1, f.choice_label, kDlgInk, r.x - g_dlg.pad);
        c.fill(r.x, r.y, r.w, r.h, kDlgButton);
        c.frame(r.x, r.y, r.w, r.h, f.focus == DLG_FOCUS_CHOICE ? kDlgFocus : kDlgFrame);
        const int arrow = r.h / 3;  // a small triangle pointing down at the right end
        // Each line is two pixels shorter than the one above: a box 22 high gives arrow = 7 and
        // widths from 14 down to 2.
        for (int i = 0; i < arrow; ++i)
            c.fill(r.x + r.w - 2 * arrow - 6 + i, r.y + (r.h - arrow) / 2 + i, 2 * (arrow - i), 1, kDlgInk);
        if (!f.choice_items.empty())
            c.text(r.x + 6, r.y + (r.h - g_dlg.pixels) / 2 - 1, f.choice_items[size_t(f.choice)], kDlgInk,
                   r.w - 2 * arrow - 16);
    }
    for (const DlgCheck& ch : f.checks) {
        const int by = ch.box.y + (g_dlg.line - g_dlg.check_size) / 2;
        c.fill(ch.box.x, by, g_dlg.check_size, g_dlg.check_size, kDlgFieldBack);
        c.frame(ch.box.x, by, g_dlg.check_size, g_dlg.check_size, kDlgFrame);
        if (ch.on) c.fill(ch.box.x + 3, by + 3, g_dlg.check_size - 6, g_dlg.check_size - 6, kDlgInk);
        c.text(ch.box.x + g_dlg.check_size + 6, ch.box.y + 2, ch.label, kDlgInk, ch.box.w - g_dlg.check_size - 6);
    }
    for (size_t i = 0; i < f.swatches.size(); ++i) {
        const DlgRect& r = f.swatch_boxes[i];
        // Swatches and the preview hold plain RRGGBB values, so the opaque alpha is added here.
        c.fill(r.x, r.y, r.w, r.h, 0xFF000000u | f.swatches[i]);
        c.frame(r.x, r.y, r.w, r.h, kDlgFrame);
    }
    if (f.has_preview) {
        const DlgRect& r = f.preview_box;
        c.fill(r.x, r.y, r.w, r.h, 0xFF000000u | f.preview);
        c.frame(r.x, r.y, r.w, r.h, kDlgFrame);
    }
    if (!f.message.empty()) c.text(g_dlg.pad, f.ok_box.y - g_dlg.line - 2, f.message, 0xFFA00000, g_dlg.width - 2 * g_dlg.pad);
    dlg_button(c, f.ok_box, "OK");
    dlg_button(c, f.cancel_box, "Cancel");
}

// ---- input --------------------------------------------------------------------------

void dlg_confirm(DlgForm& f) {
    // A callback that returns false keeps the dialog open and may leave its reason in f.message.
    if (!f.on_confirm || f.on_confirm(f)) f.end = DLG_CONFIRMED;
}

void dlg_activate(DlgForm& f) {
    // True means the step was dealt with inside the dialog, such as entering a folder. Otherwise
    // activating a row is the same as pressing OK.
    if (f.on_activate && f.on_activate(f)) return;
    dlg_confirm(f);
}

// Moves and deletes by whole UTF-8 characters, so the cursor stays on a character boundary.
// Positions are turned into byte offsets before the erase, because the erase may make the begin
// and end pointers invalid. The callback runs after field and cursor agree again, and not when
// nothing was deleted.
void dlg_field_key(DlgForm& f, uint32_t code) {
    const char* begin = f.field.data();
    const char* end = begin + f.field.size();
    switch (code) {
    case OS_KEY_BACKSPACE:
        if (f.cursor > 0) {
            const size_t prev = size_t(text_utf8_prev_char(begin, begin + f.cursor) - begin);
            f.field.erase(prev, f.cursor - prev);
            f.cursor = prev;
            if (f.on_field) f.on_field(f);
        }
        break;
    case OS_KEY_DEL:
        if (f.cursor < f.field.size()) {
            const size_t next = size_t(text_utf8_skip_char(begin + f.cursor, end) - begin);
            f.field.erase(f.cursor, next - f.cursor);
            if (f.on_field) f.on_field(f);
        }
        break;
    case OS_KEY_LEFT:
        if (f.cursor > 0) f.cursor = size_t(text_utf8_prev_char(begin, begin + f.cursor) - begin);
        break;
    case OS_KEY_RIGHT:
        if (f.cursor < f.field.size()) f.cursor = size_t(text_utf8_skip_char(begin + f.cursor, end) - begin);
        break;
    case OS_KEY_HOME: f.cursor = 0; break;
    case OS_KEY_END: f.cursor = f.field.size(); break;
    default: break;
    }
}

void dlg_type(DlgForm& f, uint32_t character) {
    // Drops control characters and DEL, which are handled as keys if at all, and text typed while
    // another part has the focus.
    if (!f.has_field || f.focus != DLG_FOCUS_FIELD || character < 32 || character == 127) return;
    char bytes[8] = {};
    if (!text_utf8_encode(bytes, character)) return;
    const size_t n = std::strlen(bytes);
    // The limit counts bytes, and a character that does not fit is refused whole: with a limit of
    // 4 and 3 bytes in the field, a two-byte letter is not inserted.
    if (f.max_length && f.field.size() + n > f.max_length) return;
    f.field.insert(f.cursor, bytes, n);
    f.cursor += n;
    if (f.on_field) f.on_field(f);
}

// ESC, RETURN, ENTER and TAB work the same wherever the focus is; the other keys go to the part
// that has it.
void dlg_key(DlgForm& f, uint32_t code) {
    switch (code) {
    case OS_KEY_ESC: f.end = DLG_CANCELLED; return;
    case OS_KEY_RETURN:
    case OS_KEY_ENTER:
        // RETURN in the list acts on the selected row, so in the file list it enters a folder.
        // With no row selected it is a plain OK.
        if (f.focus == DLG_FOCUS_LIST && f.selected >= 0) dlg_activate(f);
        else dlg_confirm(f);
        return;
    case OS_KEY_TAB: {
        // Field, list, choice, in this order, those the dialog has.
        const bool has[3] = {f.has_field, f.has_list, f.has_choice};
        // Tries the parts after the current one in a circle. With a field and a choice but no
        // list, TAB from 0 skips 1 and stops at 2. The third step comes back to the start, so a
        // single part keeps its focus.
        for (int step = 1; step <= 3; ++step)
            if (has[(f.focus + step) % 3]) {
                f.focus = (f.focus + step) % 3;
                break;
            }
        return;
    }
    default: break;
    }
    if (f.focus == DLG_FOCUS_CHOICE) {
        switch (code) {
        case OS_KEY_UP:
        case OS_KEY_LEFT: f.choose(f.choice - 1); break;
        case OS_KEY_DOWN:
        case OS_KEY_RIGHT:
        case OS_KEY_SPACE: f.choose(f.choice + 1); break;
        case OS_KEY_HOME: f.choose(0); break;
        case OS_KEY_END: f.choose(int(f.choice_items.size()) - 1); break;
        default: break;
        }
        return;
    }
    // A dialog without a field sends these keys to the list even if the focus was not set to it.
    if (f.focus == DLG_FOCUS_LIST || !f.has_field) {
        if (!f.has_list || f.items.empty()) return;
        const int last = int(f.items.size()) - 1;
        switch (code) {
        case OS_KEY_UP: f.pick(f.selected < 0 ? 0 : f.selected - 1); break;
        // With no selection this is -1 + 1, the first row. Steps past either end are held by the
        // clamp in pick.
        case OS_KEY_DOWN: f.pick(f.selected + 1); break;
        case OS_KEY_PAGEUP: f.pick(f.selected - kDlgListRows); break;
        case OS_KEY_PAGEDOWN: f.pick(f.selected + kDlgListRows); break;
        case OS_KEY_HOME: f.pick(0); break;
        case OS_KEY_END: f.pick(last); break;
        case OS_KEY_SPACE:
            if (f.multi && f.selected >= 0) f.marked[size_t(f.selected)] = !f.marked[size_t(f.selected)];
            break;
        default: break;
        }
        return;
    }
    dlg_field_key(f, code);
}

struct DlgClicks {
    uint64_t last_ms = 0;
    // At -1 there is no earlier click that a new one could pair with.
    int last_row = -1;
};

void dlg_click(DlgForm& f, DlgClicks& clicks, int x, int y) {
    if (f.ok_box.contains(x, y)) return dlg_confirm(f);
    if (f.cancel_box.contains(x, y)) {
        f.end = DLG_CANCELLED;
        return;
    }
    if (f.has_field && f.field_box.contains(x, y)) {
        f.focus = DLG_FOCUS_FIELD;
        f.cursor = f.field.size();
        return;
    }
    if (f.has_list && f.list_box.contains(x, y)) {
        f.focus = DLG_FOCUS_LIST;
        // The 2 is the list's upper margin. With top 3, lines of 18 and a click 40 pixels below
        // the box's edge, (40 - 2) / 18 = 2 gives row 5. Clicks below the last item move the focus
        // but pick nothing.
        const int row = f.top + (y - f.list_box.y - 2) / g_dlg.line;
        if (row < 0 || row >= int(f.items.size())) return;
        const uint64_t now = uint64_t(os_get_seconds(0) * 1000.0);
        const bool twice = row == clicks.last_row && now - clicks.last_ms <= kDlgDoubleClickMs;
        clicks.last_ms = now;
        // Forgets the row after a double click, so a third quick click starts a new pair and does
        // not activate again.
        clicks.last_row = twice ? -1 : row;
        // The second click of a pair leaves the mark alone; otherwise it would undo what the first
        // one did just before the row is activated.
        if (f.multi && !twice) f.marked[size_t(row)] = !f.marked[size_t(row)];
        f.pick(row);
        // Comes last, because activating may replace the list, after which row would no longer
        // mean the same item.
        if (twice) dlg_activate(f);
        return;
    }
    if (f.has_choice && f.choice_box.contains(x, y)) {
        f.focus = DLG_FOCUS_CHOICE;
        // The choice has no drop-down list; a click goes to the next entry and wraps after the
        // last.
        f.choose(f.choice + 1);
        return;
    }
    for (DlgCheck& c : f.checks)
        if (c.box.contains(x, y)) c.on = !c.on;
    for (size_t i = 0; i < f.swatch_boxes.size(); ++i)
        if (f.swatch_boxes[i].contains(x, y)) {
            // Sets the preview itself, since set_field does not run on_field. The text matters
            // too: the colour dialog reads the field again on OK, so a swatch counts through what
            // it writes there, such as "#FF8000".
            f.preview = f.swatches[i];
            char hex[16];
            std::snprintf(hex, sizeof hex, "#%06X", unsigned(f.preview & 0xFFFFFF));
            f.set_field(hex);
        }
}

void dlg_wheel(DlgForm& f, int x, int y, int step) {
    if (!f.has_list || !f.list_box.contains(x, y)) return;
    // The highest top that still fills the list: 25 items allow 15, and 10 or fewer do not scroll.
    // The selection stays where it is, so it may scroll out of sight.
    const int most = std::max(0, int(f.items.size()) - kDlgListRows);
    f.top = std::clamp(f.top + step * 3, 0, most);
}

struct DlgRun {
    DlgForm* form;
    OsDisplay* window;
    DlgClicks clicks;
    bool changed = false;
};

void dlg_input_sink(const OsInputEvent* e, void* user) {
    auto* run = static_cast<DlgRun*>(user);
    // Events of other windows are dropped while the dialog is up.
    if (e->display != run->window || e->kind != OS_INPUT_RAW) return;
    DlgForm& f = *run->form;
    switch (e->type) {
    case OS_RAW_KEY:
        // Lower codes are not used here, because text comes in through OS_RAW_CHARACTER.
        if (e->a == 1 && e->c >= 256) dlg_key(f, e->c);
        break;
    case OS_RAW_CHARACTER: dlg_type(f, e->c); break;
    case OS_RAW_LEFT_BUTTON:
        if (e->c == 1) dlg_click(f, run->clicks, e->x, e->y);
        break;
    case OS_RAW_WHEEL_UP: dlg_wheel(f, e->x, e->y, -1); break;
    case OS_RAW_WHEEL_DOWN: dlg_wheel(f, e->x, e->y, 1); break;
    case OS_RAW_CLOSE: f.end = DLG_CANCELLED; break;
    // Returns without setting changed, so events that cannot alter the form cause no redraw.
    default: return;
    }
    run->changed = true;
}

void dlg_window_sink(const OsDisplayEvent* e, void* user) {
    auto* run = static_cast<DlgRun*>(user);
    if (e->display == run->window && e->kind == OS_DISPLAY_EVENT_CLOSE) run->form->end = DLG_CANCELLED;
    // Set for any window event, so the picture is also shown again when the window system reports
    // a change.
    run->changed = true;
}

// Shows the dialog until it is confirmed or cancelled: 0 with *confirmed, or the
// platform's error. ERR_UNSUPPORTEDFEAT when nobody can see the window.
int dlg_run(DlgForm& f, int* confirmed) {
    *confirmed = 0;
    if (!dialog_window_available() || !dlg_face_ready()) return ERR_UNSUPPORTEDFEAT;
    // The order matters: the scale gives the text size, the face takes it, and the layout measures
    // text with that face.
    dlg_set_scale(os_dpi_scale());
    dlg_face_pixels(g_dlg.pixels);
    dlg_layout(f);
    OsDisplay* window = nullptr;
    if (int err = dialog_window_open(f.title.c_str(), g_dlg.width, f.height, &window)) return err;
    OsInputState* input = os_input_state_new();
    if (!input) {
        dialog_window_close(window);
        return ERR_MEM;
    }
    DlgCanvas canvas;
    canvas.width = g_dlg.width;
    canvas.height = f.height;
    canvas.pixels.assign(size_t(g_dlg.width) * size_t(f.height), kDlgBack);
    // Starts as changed, so the first turn draws the form without waiting for an event.
    DlgRun run{&f, window, {}, true};
    while (f.end == DLG_RUNNING) {
        dialog_window_pump(dlg_window_sink, &run);
        os_input_poll(input, dlg_input_sink, &run);
        // A dialog that has just ended is not drawn again.
        if (f.end != DLG_RUNNING) break;
        if (run.changed) {
            dlg_draw(f, canvas);
            dialog_window_show(window, canvas.pixels.data(), canvas.width, canvas.height);
            run.changed = false;
        }
        dialog_window_present(window);
        os_gui_wait(20);
    }
    os_input_state_free(input);
    dialog_window_close(window);
    *confirmed = f.end == DLG_CONFIRMED ? 1 : 0;
    return 0;
}

// Empty text gives no lines, so the layout reserves no body. Otherwise a newline at the end counts
// as the start of another line: "a\n" gives "a" and an empty one.
std::vector<std::string> dlg_lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= text.size() && !text.empty()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        out.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return out;
}

DlgForm dlg_form(const RequestArgs& args) {
    DlgForm f;
    f.title = args.title;
    f.body = dlg_lines(args.body);
    return f;
}

// ---- folders ------------------------------------------------------------------------

std::string dlg_with_slash(std::string dir) {
    if (dir.empty() || dir.back() != '/') dir += '/';
    return dir;
}

std::string dlg_start_dir(const std::string& path) {
    if (!path.empty()) {
        // Opening the folder is the test that it exists and can be read. If that fails, the
        // current folder is taken and then the root. Each way out ends in a slash, which the
        // folder functions below and the joining of dir and name rely on.
        if (OsDir* d = os_dir_open(path.c_str())) {
            os_dir_close(d);
            char real[4096];
            return dlg_with_slash(os_real_path(path.c_str(), real, sizeof real) ? real : path);
        }
    }
    char cwd[4096];
    if (os_current_dir(cwd, sizeof cwd)) return dlg_with_slash(cwd);
    return "/";
}

// Looks from before the trailing slash, so "/usr/lib/" gives "/usr/" and "/usr/" gives "/". The
// root is its own parent.
std::string dlg_parent(const std::string& dir) {
    if (dir.size() <= 1) return "/";
    const size_t slash = dir.find_last_of('/', dir.size() - 2);
    return slash == std::string::npos ? "/" : dir.substr(0, slash + 1);
}

// The entries of a folder: "../" first (below the root), then the folders with a
// trailing "/", then (unless only folders are asked for) the files the pattern lets
// through, each group sorted by name.
std::vector<std::string> dlg_list_dir(const std::string& dir, bool files, const std::string& pattern) {
    std::vector<std::string> folders, names;
    if (OsDir* d = os_dir_open(dir.c_str())) {
        char name[1024];
        int32_t is_dir = 0;
        while (os_dir_next(d, name, sizeof name, &is_dir)) {
            // Leaves out hidden entries and with them "." and ".."; the way up is added below as
            // "../". A folder that cannot be opened still gets that entry, so the user can get out
            // again.
            if (name[0] == '.') continue;
            if (is_dir) folders.push_back(std::string(name) + "/");
            else if (files && req_dialog_pattern_match(pattern, name)) names.push_back(name);
        }
        os_dir_close(d);
    }
    std::sort(folders.begin(), folders.end());
    std::sort(names.begin(), names.end());
    std::vector<std::string> out;
    if (dir != "/") out.push_back("../");
    out.insert(out.end(), folders.begin(), folders.end());
    out.insert(out.end(), names.begin(), names.end());
    return out;
}

// Compares without regard to case; "?" stands for one character and "*" for any run, also an empty
// one. At a star the rest of the pattern is tried at each position up to the end of the name, so
// "*.txt" fits "notes.TXT". Both strings must be used up for a match.
bool dlg_glob(const char* p, const char* s) {
    for (; *p; ++p, ++s) {
        if (*p == '*') {
            for (const char* t = s;; ++t) {
                if (dlg_glob(p + 1, t)) return true;
                if (!*t) return false;
            }
        }
        if (!*s) return false;
        if (*p != '?' && std::tolower(static_cast<unsigned char>(*p)) != std::tolower(static_cast<unsigned char>(*s)))
            return false;
    }
    return *s == 0;
}

bool dlg_is_dir(const std::string& path) {
    OsDir* d = os_dir_open(path.c_str());
    if (d) os_dir_close(d);
    return d != nullptr;
}

// ---- fonts --------------------------------------------------------------------------

// The built-in faces, then every outline family of the font-file list (the font
// folders), sorted.
std::vector<std::string> dlg_font_families() {
    // A set, because families repeat in the file list, and it keeps the names sorted. The three
    // entries put in here mean that the result is not empty, which req_dialog_font relies on.
    std::set<std::string> families = {"Bitstream Vera Sans", "Bitstream Vera Sans Mono", "Bitstream Vera Serif"};
    font_scan_folder(0);
    for (const FontFileEntry* e = font_file_list(); e; e = e->next)
        if (!e->bitmap && !e->family.empty()) families.insert(e->family);
    return {families.begin(), families.end()};
}

// RRGGBB without alpha, written in rows of kDlgSwatchColumns as they appear in the dialog.
const uint32_t kDlgColors[] = {
    0x000000, 0x404040, 0x808080, 0xC0C0C0, 0xFFFFFF, 0x800000, 0xFF0000, 0xFF8080,
    0x804000, 0xFF8000, 0xFFFF00, 0x808000, 0x008000, 0x00FF00, 0x80FF80, 0x008080,
    0x00FFFF, 0x000080, 0x0000FF, 0x8080FF, 0x800080, 0xFF00FF, 0xFF80FF, 0x400080,
};

// "#RRGGBB", "$RRGGBB", "0xRRGGBB" or a decimal number; false for anything else.
bool dlg_parse_color(const std::string& text, uint32_t* out) {
    std::string t = text;
    while (!t.empty() && t.back() == ' ') t.pop_back();
    int base = 10;
    size_t skip = 0;
    if (!t.empty() && (t[0] == '#' || t[0] == '$')) base = 16, skip = 1;
    else if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) base = 16, skip = 2;
    // Refuses empty text and a prefix without digits, such as "#".
    if (t.size() <= skip) return false;
    char* end = nullptr;
    const unsigned long v = std::strtoul(t.c_str() + skip, &end, base);
    // The whole text has to be a number within 24 bits. "#FF8000" gives 16744448 and "255" gives
    // 0x0000FF, while "12px" stops at the p and is refused.
    if (*end || v > 0xFFFFFF) return false;
    *out = uint32_t(v);
    return true;
}

}  // namespace

// Splits the pattern at "|" and ";" and accepts a name that fits one of the pieces. A piece
// without wildcards is taken as an ending: "jpg;.png" is tried as "*.jpg" and "*.png". Empty
// pieces are skipped, and a pattern with no fitting piece lets nothing through.
bool req_dialog_pattern_match(const std::string& pattern, const std::string& name) {
    if (req_is_all_files_pattern(pattern)) return true;
    size_t start = 0;
    while (start <= pattern.size()) {
        size_t bar = pattern.find_first_of("|;", start);
        if (bar == std::string::npos) bar = pattern.size();
        std::string token = pattern.substr(start, bar - start);
        start = bar + 1;
        while (!token.empty() && token.front() == ' ') token.erase(0, 1);
        while (!token.empty() && token.back() == ' ') token.pop_back();
        if (token.empty()) continue;
        if (token == "*" || token == "#?") return true;
        if (token.find_first_of("*?") == std::string::npos) {
            if (token[0] != '.') token = "*." + token;
            else token = "*" + token;
        }
        if (dlg_glob(token.c_str(), name.c_str())) return true;
    }
    return false;
}

int req_dialog_string(const RequestArgs& args, std::string* text, int* confirmed) {
    DlgForm f = dlg_form(args);
    f.has_field = true;
    f.password = args.password != 0;
    // At 0 dlg_type applies no limit.
    f.max_length = args.number > 0 ? size_t(args.number) : 0;
    f.set_field(args.text);
    const bool numerical = args.mode == 3;
    f.on_confirm = [numerical](DlgForm& form) {
        if (!numerical) return true;
        char* end = nullptr;
        std::strtod(form.field.c_str(), &end);
        // The number has to take up the whole field, so "12a" and an empty field are refused with
        // a message and the dialog stays open.
        if (!form.field.empty() && end && *end == 0) return true;
        form.message = "Please enter a number.";
        return false;
    };
    // On an error *text keeps its value; after a cancel it becomes empty.
    if (int err = dlg_run(f, confirmed)) return err;
    *text = *confirmed ? f.field : "";
    return 0;
}

int req_dialog_file(const RequestArgs& args, std::string* directory, std::vector<std::string>* names) {
    DlgForm f = dlg_form(args);
    std::string dir = dlg_start_dir(args.path);
    // The filters to choose from: the list, each shown with its pattern unless it hides
    // it; else the pattern and all files; else all files alone.
    std::vector<std::string> patterns;
    // Each branch fills choice_items and patterns side by side and with at least one entry,
    // because f.choice indexes both and patterns[0] is read below.
    if (!args.filters.empty()) {
        for (const FileFilter& filter : args.filters) {
            f.choice_items.push_back(filter.hide ? filter.description
                                                 : filter.description + " (" + filter.pattern + ")");
            patterns.push_back(filter.pattern);
        }
    } else if (!req_is_all_files_pattern(args.text)) {
        f.choice_items = {"Files (" + args.text + ")", "All files"};
        patterns = {args.text, ""};
    } else {
        f.choice_items = {"All files"};
        patterns = {""};
    }
    f.has_choice = true;
    f.choice_label = "Show";
    std::string pattern = patterns[0];
    f.has_field = true;
    f.field_label = "Name";
    f.has_list = true;
    f.multi = args.mode == 1;
    f.list_label = dir;
    f.set_field(args.file);
    f.set_items(dlg_list_dir(dir, true, pattern));
    // The callbacks hold references to locals of this function. That works because dlg_run returns
    // before they go out of scope, and through them the callbacks share the current dir and
    // pattern.
    f.on_choice = [&dir, &pattern, &patterns](DlgForm& form) {
        pattern = patterns[size_t(form.choice)];
        form.set_items(dlg_list_dir(dir, true, pattern));
    };
    auto enter = [&dir, &pattern](DlgForm& form, const std::string& to) {
        dir = to;
        form.list_label = dir;
        form.set_items(dlg_list_dir(dir, true, pattern));
    };
    f.on_pick = [](DlgForm& form) {
        const std::string& item = form.items[size_t(form.selected)];
        // Picking a folder leaves the name alone, so a name already typed survives the search for
        // its place.
        if (item.back() != '/') form.set_field(item);
    };
    f.on_activate = [&dir, enter](DlgForm& form) {
        // Copied, because enter replaces the list that holds it.
        const std::string item = form.items[size_t(form.selected)];
        if (item == "../") enter(form, dlg_parent(dir));
        else if (item.back() == '/') enter(form, dir + item);
        else return false;
        return true;
    };
    std::vector<std::string> chosen;
    f.on_confirm = [&](DlgForm& form) {
        chosen.clear();
        if (form.multi)
            for (size_t i = 0; i < form.items.size(); ++i)
                if (form.marked[i] && form.items[i].back() != '/') chosen.push_back(form.items[i]);
        // Marked files come first; the typed name counts when none is marked.
        if (chosen.empty() && !form.field.empty()) {
            const std::string typed = form.field[0] == '/' ? form.field : dir + form.field;
            if (dlg_is_dir(typed)) {
                // A typed folder is entered and not returned. The field is emptied so that the
                // next OK does not name it again.
                enter(form, dlg_start_dir(typed));
                form.set_field("");
                return false;
            }
            const size_t slash = typed.find_last_of('/');
            // Splits at the last slash, so with dir "/work/" the name "sub/a.txt" gives
            // "/work/sub/" and "a.txt". The file need not exist.
            dir = typed.substr(0, slash + 1);
            chosen.push_back(typed.substr(slash + 1));
        }
        if (chosen.empty()) {
            form.message = "Please choose a file.";
            return false;
        }
        return true;
    };
    int confirmed = 0;
    if (int err = dlg_run(f, &confirmed)) return err;
    // Cleared for a cancel too, so an empty list is how the caller sees that nothing was chosen;
    // *directory is then left as it was.
    names->clear();
    if (!confirmed) return 0;
    *directory = dir;
    *names = chosen;
    return 0;
}

int req_dialog_path(const RequestArgs& args, std::string* directory, int* chosen) {
    DlgForm f = dlg_form(args);
    std::string dir = dlg_start_dir(args.path);
    f.has_field = true;
    f.field_label = "Folder";
    f.has_list = true;
    f.set_field(dir);
    f.set_items(dlg_list_dir(dir, false, ""));
    f.on_activate = [&dir](DlgForm& form) {
        const std::string item = form.items[size_t(form.selected)];
        // Only folders are listed and they end in a slash, so dir keeps its trailing slash.
        // Returning true below keeps the dialog open, which makes activation a way to move about
        // and leaves the choice to OK.
        dir = item == "../" ? dlg_parent(dir) : dir + item;
        form.set_field(dir);
        form.set_items(dlg_list_dir(dir, false, ""));
        return true;
    };
    f.on_confirm = [&dir, &args](DlgForm& form) {
        std::string typed = form.field.empty() ? dir : form.field;
        // Relative text is taken from the folder shown, and an empty field means that folder
        // itself.
        if (typed[0] != '/') typed = dir + typed;
        // Mode 2 also accepts a folder that does not exist; the other modes refuse it with a
        // message.
        if (!dlg_is_dir(typed) && args.mode != 2) {
            form.message = "There is no such folder.";
            return false;
        }
        dir = typed;
        return true;
    };
    if (int err = dlg_run(f, chosen)) return err;
    *directory = *chosen ? dir : "";
    return 0;
}

int req_dialog_font(const RequestArgs& args, FontAnswer* answer) {
    DlgForm f = dlg_form(args);
    f.has_field = true;
    f.field_label = "Size";
    f.has_list = true;
    f.list_label = "Family";
    f.set_field(std::to_string(args.number > 0 ? args.number : 12));
    f.set_items(dlg_font_families());
    f.checks = {{"Bold", false, {}}, {"Italic", false, {}}, {"Underline", false, {}}, {"Strikeout", false, {}}};
    std::string wanted = args.text;
    const size_t ending = wanted.rfind(".font");
    // Cuts the ending only when it stands at the very end, so the rest can be compared with family
    // names.
    if (ending != std::string::npos && ending + 5 == wanted.size()) wanted.resize(ending);
    for (size_t i = 0; i < f.items.size(); ++i)
        if (!wanted.empty() && text_utf8_casecmp(f.items[i].c_str(), wanted.c_str()) == 0) f.pick(int(i));
    // Falls back to the first family when the wanted one is not listed, so a row is selected from
    // the start.
    if (f.selected < 0) f.pick(0);
    int32_t size = 0;
    f.on_confirm = [&size](DlgForm& form) {
        char* end = nullptr;
        const long v = std::strtol(form.field.c_str(), &end, 10);
        // The field must be one whole number from 1 to 1000. The result goes into the captured
        // size, which is read after the dialog has closed.
        if (form.field.empty() || *end || v < 1 || v > 1000) {
            form.message = "Please enter a size from 1 to 1000.";
            return false;
        }
        size = int32_t(v);
        return form.selected >= 0;
    };
    int confirmed = 0;
    if (int err = dlg_run(f, &confirmed)) return err;
    if (!confirmed) return 0;
    // Works on a copy, so members not set here keep the caller's values, and a cancel or an error
    // leaves the answer untouched.
    FontAnswer a = *answer;
    a.family = f.items[size_t(f.selected)].substr(0, 255);
    a.size = size;
    a.bold = f.checks[0].on ? 1 : 0;
    a.italic = f.checks[1].on ? 1 : 0;
    a.underline = f.checks[2].on ? 1 : 0;
    a.strikeout = f.checks[3].on ? 1 : 0;
    a.weight = a.bold ? 200 : 80;
    a.slant = a.italic ? 100 : 0;
    a.chosen = 1;
    *answer = a;
    return 0;
}

int req_dialog_list(const RequestArgs& args, int32_t* index) {
    DlgForm f = dlg_form(args);
    f.has_list = true;
    f.focus = DLG_FOCUS_LIST;
    std::vector<std::string> items;
    // Turns each choice into one row in the same order, so the selected row is also the index into
    // args.choices.
    for (const std::string& c : args.choices) items.push_back(c.empty() ? " " : c);
    f.set_items(std::move(items));
    // An index out of range leaves the list without a selection, and OK then asks for an entry.
    if (args.number >= 0 && args.number < int32_t(f.items.size())) f.pick(args.number);
    f.on_confirm = [](DlgForm& form) {
        if (form.selected >= 0) return true;
        form.message = "Please choose an entry.";
        return false;
    };
    int confirmed = 0;
    if (int err = dlg_run(f, &confirmed)) return err;
    *index = confirmed ? f.selected : -1;
    return 0;
}

int req_dialog_color(const RequestArgs& args, int32_t* color) {
    DlgForm f = dlg_form(args);
    f.has_field = true;
    f.field_label = "Colour (#RRGGBB)";
    f.swatches.assign(std::begin(kDlgColors), std::end(kDlgColors));
    f.has_preview = true;
    // A negative number starts with black; otherwise the low 24 bits are taken.
    f.preview = args.number >= 0 ? uint32_t(args.number) & 0xFFFFFF : 0;
    char hex[16];
    std::snprintf(hex, sizeof hex, "#%06X", unsigned(f.preview));
    f.set_field(hex);
    f.on_field = [](DlgForm& form) {
        uint32_t v = 0;
        // The preview follows the text as it is typed and keeps its last colour while the text
        // cannot be read as one.
        if (dlg_parse_color(form.field, &v)) form.preview = v;
    };
    f.on_confirm = [](DlgForm& form) {
        uint32_t v = 0;
        // Reads the field once more, because the preview may still show an earlier colour when the
        // text is not valid. Valid colours are 0 to 0xFFFFFF, so the -1 returned after a cancel
        // cannot be mistaken for one.
        if (dlg_parse_color(form.field, &v)) {
            form.preview = v;
            return true;
        }
        form.message = "Please enter a colour as #RRGGBB.";
        return false;
    };
    int confirmed = 0;
    if (int err = dlg_run(f, &confirmed)) return err;
    *color = confirmed ? int32_t(f.preview) : -1;
    return 0;
}
