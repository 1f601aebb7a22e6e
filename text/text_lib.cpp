// The "text" library (see text_lib.h): the command table and the constants in their
// fixed order, the commands of the print state, the text cursor and the measuring of
// text, initialisation and shut-down.
#include "text/text_lib.h"
#include "core/number_conv.h"

#include <algorithm>

#include "base/error_codes.h"
#include "core/text_encoding.h"
#include "pictures/bgpic.h"
#include "display/display.h"
#include "libs/string_lib.h"
#include "runtime/errors.h"
#include "runtime/handler_helpers.h"
#include "runtime/library_registry.h"
#include "runtime/object_registry.h"
#include "text/font_attr_get.h"
#include "text/font_lib.h"
#include "text/font_manager.h"
#include "text/run_paint.h"
#include "text/text_object.h"
#include "text/text_output.h"
#include "text/text_records.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"
#include "vm/vm_labels.h"

namespace {

// Default encoding for text whose command names none, kept at 0 or 1: text_lib_init picks it from
// text_utf8_mode, cmd_set_default_encoding refuses other values and text_set_default_encoding
// folds them to 0. The string library holds its own default, which is set separately.
int g_text_encoding = TEXT_ENCODING_ISO8859_1;

// Special coordinates Locate refuses (only these exact values).
constexpr int32_t kCenter = -100000, kLeft = -90000, kRight = -80000, kTop = -70000, kBottom = -60000;

// Signed reader for coordinates, sizes and encodings, where negative values must reach the
// caller's own checks.
int32_t text_int_arg(VMState* vm, int index) { return vm_check_int32(vm, index); }
// Unsigned reader for colours and style bits. A 32-bit value with its top bit set, such as
// 4278190080, is above the largest int32_t and needs this conversion.
uint32_t uint_arg(VMState* vm, int index) { return num_to_u32(vm_check_number(vm, index)); }

// A truth value argument: a number is true unless 0, nil and False are false.
bool truth_arg(VMState* vm, int index) {
    // The number test below must come before vm_to_boolean, so that 0 counts as false here
    // whatever the VM's own truth rule is.
    if (vm_is_none(vm, index) || vm_is_nil(vm, index)) return false;
    if (vm_type(vm, index) == VT_NUMBER) return vm_to_number(vm, index) != 0;
    return vm_to_boolean(vm, index);
}

// Only ISO-8859-1 (0) and UTF-8 (1) pass. The constant table also offers ENCODING_AMIGA with the
// value 2, which the commands that use this check answer with ERR_BADENCODING.
bool text_encoding_known(int32_t encoding) { return encoding == 0 || encoding == 1; }

// The display whose cursor, margins and tab stops the commands change.
int current_display(Display** out) {
    *out = display_current();
    // On success the caller gets 0 and a non-null display, so commands use the pointer without a
    // further test.
    if (*out) return 0;
    set_error_arg_number(1);
    return ERR_FINDDISPLAY;
}

// ---- SetMargins, Locate, AddTab, ResetTabs ----

int cmd_set_margins(VMState* vm) {
    check_arg_count(vm, 2, 3, 0, 0);
    int32_t left = text_int_arg(vm, 1), right = text_int_arg(vm, 2);
    // The optional third argument turns off the clamping to the picture width; the
    // left-below-right test further down still applies.
    const bool unchecked = !vm_is_none(vm, 3) && truth_arg(vm, 3);
    Display* d = nullptr;
    if (int e = current_display(&d)) return e;
    if (!unchecked) {
        // The limit is the working width of the current background picture if there is one, else
        // the picture width of the display.
        const int32_t width = g_current_bgpic ? g_current_bgpic->working_width : d->picture_width;
        // With a width of 640, margins -10 and 800 become 0 and 639, the last column.
        left = std::max(left, 0);
        right = std::min(right, width - 1);
    }
    // Tested after the clamping, so a left margin beyond the picture fails too: 700 and 800 on a
    // width of 640 become 700 and 639. Nothing has been stored in the display at this point.
    if (left >= right) return ERR_WRONGUSAGE;
    d->left_margin = left;
    d->right_margin = right;
    // The cursor moves to the start of the new area, because its old column may lie outside the
    // new margins.
    d->cursor_x = left;
    d->cursor_y = 0;
    return 0;
}

int cmd_locate(VMState* vm) {
    check_arg_count(vm, 2, 2, 0, 0);
    const int32_t x = text_int_arg(vm, 1), y = text_int_arg(vm, 2);
    // The special values differ by axis: left and right are refused for x, top and bottom for y,
    // centre for both. They are refused before the display is looked up, so the cursor stays where
    // it was.
    if (x == kCenter || x == kLeft || x == kRight || y == kCenter || y == kTop || y == kBottom)
        return ERR_NOCOORDCST;
    Display* d = nullptr;
    if (int e = current_display(&d)) return e;
    // An x outside the margins goes to the left margin, not to the nearer edge: with margins 20 to
    // 300, x 350 gives 20. Both margins themselves are valid positions, and y is stored unchecked.
    d->cursor_x = x >= d->left_margin && x <= d->right_margin ? x : d->left_margin;
    d->cursor_y = y;
    return 0;
}

// Each position is added in turn; the ones added before a refused one stay.
int cmd_add_tab(VMState* vm) {
    const int top = vm_get_top(vm);
    // The upper limit is the number of arguments actually passed, so only the minimum of one is
    // enforced. The max keeps the limit from falling below that minimum when there are no
    // arguments.
    check_arg_count(vm, 1, std::max(top, 1), 0, 0);
    Display* d = nullptr;
    if (int e = current_display(&d)) return e;
    for (int i = 1; i <= top; ++i) {
        const int32_t pos = text_int_arg(vm, i);
        // The room is checked for each position before the insertion below, which writes one
        // element past the current end.
        if (d->tab_count >= TEXT_TAB_STOPS) return ERR_INTERNAL;
        if (pos < 0) return ERR_NEGCOORDS;
        int32_t* end = d->tab_stops + d->tab_count;
        // Keeps the stops in ascending order. Adding 60 to 40, 80 finds the slot of 80, moves 80
        // up by one and gives 40, 60, 80. A position equal to an existing one goes after it, so
        // duplicates are kept.
        int32_t* at = std::upper_bound(d->tab_stops, end, pos);
        std::move_backward(at, end, end + 1);
        *at = pos;
        ++d->tab_count;
    }
    return 0;
}

int cmd_reset_tabs(VMState* vm) {
    check_arg_count(vm, 0, 0, 0, 0);
    Display* d = nullptr;
    if (int e = current_display(&d)) return e;
    // Resetting the count is enough: cmd_add_tab looks only at the first tab_count entries and
    // overwrites the rest as it grows.
    d->tab_count = 0;
    return 0;
}

// ---- TextHeight, TextWidth, TextExtent ----

int cmd_text_height(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    // Without a current font the height is reported as 0 and not as an error.
    vm_push_number(vm, g_print_state.font ? g_print_state.font->height : 0);
    return 1;
}

// The text argument and the measure of it with the print state's font and style: the
// second argument is the encoding or a table with "encoding" and "charspacing". *empty is
// set for an empty text, which is not measured.
int measure_arg(VMState* vm, StyledExtent* out, bool* empty) {
    check_arg_count(vm, 1, 2, 0, 0);
    size_t length = 0;
    const char* text = vm_check_string(vm, 1, &length);
    // Starting values for the case without a second argument: the library's default encoding and
    // no extra character spacing.
    int32_t encoding = g_text_encoding, spacing = 0;
    // The table form must be tested first, since the branch after it would read the table as a
    // number.
    if (vm_is_table(vm, 2)) {
        int found = 0;
        get_field_int(vm, 2, "encoding", &encoding, &found);
        get_field_int(vm, 2, "charspacing", &spacing, &found);
    } else if (!vm_is_none(vm, 2) && !vm_is_nil(vm, 2)) {
        encoding = text_int_arg(vm, 2);
    }
    // Checked before the empty-text exit, so a bad encoding is reported even for an empty string.
    if (!text_encoding_known(encoding)) return ERR_BADENCODING;
    *out = StyledExtent{};
    *empty = length == 0;
    if (*empty) return 0;
    return text_measure_styled(reinterpret_cast<const uint8_t*>(text), length, spacing, encoding, out,
                               &g_print_state);
}

int cmd_text_width(VMState* vm) {
    StyledExtent m{};
    bool empty = false;
    if (int e = measure_arg(vm, &m, &empty)) return e;
    // The measure holds just its zeroed start value for an empty text, and the empty flag makes
    // the result an explicit 0.
    vm_push_number(vm, empty ? 0 : m.run.width);
    return 1;
}

int cmd_text_extent(VMState* vm) {
    StyledExtent m{};
    bool empty = false;
    if (int e = measure_arg(vm, &m, &empty)) return e;
    vm_new_table(vm);
    // Each edge is the ink edge of the text run plus the styled measure's own offset for that
    // side. With an ink_left of 2 and a left of -3, minx is -1. The width and height fields come
    // from the run alone, without these offsets.
    set_field_int(vm, "minx", empty ? 0 : m.left + m.run.ink_left);
    set_field_int(vm, "maxx", empty ? 0 : m.right + m.run.ink_right);
    set_field_int(vm, "miny", empty ? 0 : m.run.ink_top + m.top);
    set_field_int(vm, "maxy", empty ? 0 : m.run.ink_bottom + m.bottom);
    set_field_int(vm, "width", empty ? 0 : m.run.width);
    set_field_int(vm, "height", empty ? 0 : m.run.height);
    return 1;
}

// ---- SetFontStyle, GetFontStyle ----

int cmd_set_font_style(VMState* vm) {
    check_arg_count(vm, 1, 4, 0, 0);
    const int top = vm_get_top(vm);
    const uint32_t style = uint_arg(vm, 1);
    TextStyle& s = g_print_state.style;
    // NORMAL wins over any other bit passed with it and is the only way to remove styles. The
    // colours, sizes and direction in s are kept, so a later SHADOW or BORDER without further
    // arguments uses them again.
    if (style & TEXTSTYLE_NORMAL) {
        s.style = TEXTSTYLE_NORMAL;
        return 0;
    }
    // Changes go to a copy, and the print state receives it only after clamping, so it never holds
    // half-read or out-of-range settings from here.
    TextStyle next = s;
    // The table form is the one that can set up combined styles: SHADOW and BORDER together read
    // both groups of fields. Fields of a style that was not asked for are ignored.
    if (top == 2 && vm_is_table(vm, 2)) {
        int found = 0;
        if (style & TEXTSTYLE_SHADOW) {
            get_field_uint(vm, 2, "shadowcolor", &next.shadow_colour, &found);
            get_field_int(vm, 2, "shadowsize", &next.shadow_size, &found);
            get_field_int(vm, 2, "shadowdir", &next.shadow_direction, &found);
        }
        if (style & TEXTSTYLE_BORDER) {
            get_field_uint(vm, 2, "bordercolor", &next.border_colour, &found);
            get_field_int(vm, 2, "bordersize", &next.border_size, &found);
        }
    } else if (style == TEXTSTYLE_SHADOW) {
        // The positional form needs SHADOW as the only bit: colour, size, direction, each optional
        // from the end. With SHADOW plus BOLD the extra arguments are ignored and the styles are
        // still switched on.
        if (top >= 2) next.shadow_colour = uint_arg(vm, 2);
        if (top >= 3) next.shadow_size = text_int_arg(vm, 3);
        if (top >= 4) next.shadow_direction = text_int_arg(vm, 4);
    } else if (style == TEXTSTYLE_BORDER && top <= 3) {
        // BORDER alone takes colour and size. With a fourth argument this branch is not entered
        // and the border settings stay as they were.
        if (top >= 2) next.border_colour = uint_arg(vm, 2);
        if (top >= 3) next.border_size = text_int_arg(vm, 3);
    }
    // Styles add up over calls: BOLD followed by ITALIC leaves both on.
    next.style |= style;
    text_style_clamp(&next);
    s = next;
    return 0;
}

int cmd_get_font_style(VMState* vm) {
    check_arg_count(vm, 0, 0, 0, 0);
    const TextStyle& s = g_print_state.style;
    // The NORMAL bit stays in the stored style when others are added to it, so it is masked out
    // here: NORMAL followed by BOLD reads back as BOLD, and NORMAL alone as 0.
    vm_push_number(vm, s.style & ~TEXTSTYLE_NORMAL);
    // One result without shadow and border; with either of them a settings table follows as the
    // second result. Its field names match those cmd_set_font_style reads, so a script can hand
    // the table back.
    if (!(s.style & (TEXTSTYLE_SHADOW | TEXTSTYLE_BORDER))) return 1;
    vm_new_table(vm);
    if (s.style & TEXTSTYLE_SHADOW) {
        set_field_uint(vm, "shadowcolor", s.shadow_colour);
        set_field_int(vm, "shadowsize", s.shadow_size);
        set_field_int(vm, "shadowdir", s.shadow_direction);
    }
    if (s.style & TEXTSTYLE_BORDER) {
        set_field_int(vm, "bordersize", s.border_size);
        set_field_uint(vm, "bordercolor", s.border_colour);
    }
    return 2;
}

// ---- colours ----

int cmd_set_font_color(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    const uint32_t colour = uint_arg(vm, 1);
    // The bullets follow the font colour, so a separate bullet colour must be set after this
    // command, not before it.
    g_print_state.style.colour = colour;
    g_print_state.style.bullet_colour = colour;
    return 0;
}

int cmd_get_font_color(VMState* vm) {
    check_arg_count(vm, 0, 0, 0, 0);
    vm_push_number(vm, g_print_state.style.colour);
    return 1;
}

int cmd_set_bullet_color(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    // Changes the bullets alone; the next SetFontColor overwrites it again.
    g_print_state.style.bullet_colour = uint_arg(vm, 1);
    return 0;
}

int cmd_get_bullet_color(VMState* vm) {
    check_arg_count(vm, 0, 0, 0, 0);
    vm_push_number(vm, g_print_state.style.bullet_colour);
    return 1;
}

// ---- encodings ----

// The text encoding is set before the other libraries' one is checked.
int cmd_set_default_encoding(VMState* vm) {
    check_arg_count(vm, 1, 2, 0, 0);
    const int32_t encoding = text_int_arg(vm, 1);
    if (!text_encoding_known(encoding)) return ERR_BADENCODING;
    g_text_encoding = encoding;
    // A missing or nil second argument counts as -1, and so does an explicit -1: the string
    // library's encoding then stays unchanged.
    const int32_t other = vm_is_none(vm, 2) || vm_is_nil(vm, 2) ? -1 : text_int_arg(vm, 2);
    if (other == -1) return 0;
    if (!text_encoding_known(other)) return ERR_BADENCODING;
    string_set_default_encoding(other);
    return 0;
}

int cmd_get_default_encoding(VMState* vm) {
    check_arg_count(vm, 0, 0, 0, 0);
    // Two results in the order SetDefaultEncoding takes them: the text encoding, then the one of
    // the string library.
    vm_push_number(vm, g_text_encoding);
    vm_push_number(vm, string_default_encoding());
    return 2;
}

// No count is passed along with the table at registration, so the null entry has to stay last and
// new commands go before it. Handlers that are not defined above come from the included headers.
const CommandEntry kTextCommands[] = {
    {"SetFont", cmd_set_font},
    {"SetFontColor", cmd_set_font_color},
    {"TextHeight", cmd_text_height},
    {"TextWidth", cmd_text_width},
    {"ResetTabs", cmd_reset_tabs},
    {"AddTab", cmd_add_tab},
    {"Locate", cmd_locate},
    {"SetMargins", cmd_set_margins},
    {"SetFontStyle", cmd_set_font_style},
    {"Print", cmd_print},
    {"NPrint", cmd_nprint},
    {"TextOut", cmd_text_out},
    {"CreateTextObject", cmd_create_text_object},
    {"DisplayTextObject", cmd_display_text_object},
    {"FreeTextObject", cmd_free_text_object},
    {"InKeyStr", cmd_in_key_str},
    {"TextExtent", cmd_text_extent},
    {"ScaleTextObject", cmd_scale_text_object},
    {"CopyTextObject", cmd_copy_text_object},
    {"RotateTextObject", cmd_rotate_text_object},
    {"OpenFont", cmd_open_font},
    {"CloseFont", cmd_close_font},
    {"UseFont", cmd_use_font},
    {"GetAvailableFonts", cmd_get_available_fonts},
    {"FreeGlyphCache", cmd_free_glyph_cache},
    {"SetDefaultEncoding", cmd_set_default_encoding},
    {"AddFontPath", cmd_add_font_path},
    {"GetKerningPair", cmd_get_kerning_pair},
    {"GetDefaultEncoding", cmd_get_default_encoding},
    {"GetFontColor", cmd_get_font_color},
    {"GetFontStyle", cmd_get_font_style},
    {"GetCharMaps", cmd_get_char_maps},
    {"SetBulletColor", cmd_set_bullet_color},
    {"GetBulletColor", cmd_get_bullet_color},
    {"CreateFont", cmd_create_font},
    {"TransformTextObject", cmd_transform_text_object},
    {nullptr, nullptr},
};

// An entry carries either a number or a string: the built-in font names have a string and the
// number 0, all others a null string. Several names share one value on purpose of use, such as
// BORDER and EDGE, so a value cannot be mapped back to a single name. The null entry closes the
// table.
const ConstantEntry kTextConstants[] = {
    // styles
    {"NORMAL", nullptr, 1},
    {"BOLD", nullptr, 2},
    {"ITALIC", nullptr, 4},
    {"UNDERLINED", nullptr, 8},
    {"ANTIALIAS", nullptr, 16},
    {"SHADOW", nullptr, 32},
    {"BORDER", nullptr, 64},
    {"EDGE", nullptr, 64},
    // character classes of the line input
    {"ALL", nullptr, 0},
    {"ALPHANUMERICAL", nullptr, 1},
    {"ALPHABETICAL", nullptr, 2},
    {"NUMERICAL", nullptr, 3},
    {"HEXNUMERICAL", nullptr, 4},
    // shadow directions
    {"SHDWNORTH", nullptr, 0},
    {"SHDWNORTHEAST", nullptr, 1},
    {"SHDWEAST", nullptr, 2},
    {"SHDWSOUTHEAST", nullptr, 3},
    {"SHDWSOUTH", nullptr, 4},
    {"SHDWSOUTHWEST", nullptr, 5},
    {"SHDWWEST", nullptr, 6},
    {"SHDWNORTHWEST", nullptr, 7},
    // built-in font names
    {"BITMAP_DEFAULT", ":::default_bitmap", 0},
    {"TRUETYPE_DEFAULT", ":::default_truetype", 0},
    {"SANS", ":::default_sans", 0},
    {"SERIF", ":::default_serif", 0},
    {"MONOSPACE", ":::default_mono", 0},
    // font engines
    {"FONTENGINE_NATIVE", nullptr, FONTENGINE_NATIVE},
    {"FONTENGINE_INBUILT", nullptr, FONTENGINE_INBUILT},
    {"FONTENGINE_PLUGIN", nullptr, FONTENGINE_PLUGIN},
    // font weights
    {"FONTWEIGHT_THIN", nullptr, 0},
    {"FONTWEIGHT_EXTRALIGHT", nullptr, 40},
    {"FONTWEIGHT_ULTRALIGHT", nullptr, 40},
    {"FONTWEIGHT_LIGHT", nullptr, 50},
    {"FONTWEIGHT_BOOK", nullptr, 75},
    {"FONTWEIGHT_NORMAL", nullptr, 80},
    {"FONTWEIGHT_REGULAR", nullptr, 80},
    {"FONTWEIGHT_MEDIUM", nullptr, 100},
    {"FONTWEIGHT_SEMIBOLD", nullptr, 180},
    {"FONTWEIGHT_DEMIBOLD", nullptr, 180},
    {"FONTWEIGHT_BOLD", nullptr, 200},
    {"FONTWEIGHT_EXTRABOLD", nullptr, 205},
    {"FONTWEIGHT_ULTRABOLD", nullptr, 205},
    {"FONTWEIGHT_HEAVY", nullptr, 210},
    {"FONTWEIGHT_BLACK", nullptr, 210},
    {"FONTWEIGHT_EXTRABLACK", nullptr, 215},
    {"FONTWEIGHT_ULTRABLACK", nullptr, 215},
    // font slants
    {"FONTSLANT_ROMAN", nullptr, 0},
    {"FONTSLANT_ITALIC", nullptr, 100},
    {"FONTSLANT_OBLIQUE", nullptr, 110},
    // encodings
    {"ENCODING_ISO8859_1", nullptr, 0},
    {"ENCODING_RAW", nullptr, 0},
    {"ENCODING_UTF8", nullptr, 1},
    {"ENCODING_AMIGA", nullptr, 2},
    // list bullets
    {"BULLET_NONE", nullptr, 0},
    {"BULLET_DASH", nullptr, 1},
    {"BULLET_CROSS", nullptr, 2},
    {"BULLET_CIRCLE", nullptr, 3},
    {"BULLET_BOX", nullptr, 4},
    {"BULLET_CHECKMARK", nullptr, 5},
    {"BULLET_ARROW", nullptr, 6},
    {"BULLET_DIAMOND", nullptr, 7},
    {"BULLET_NUMERIC", nullptr, 8},
    {"BULLET_NUMERICSINGLE", nullptr, 9},
    {"BULLET_NUMERICDOUBLE", nullptr, 10},
    {"BULLET_LALPHA", nullptr, 11},
    {"BULLET_LALPHASINGLE", nullptr, 12},
    {"BULLET_LALPHADOUBLE", nullptr, 13},
    {"BULLET_UALPHA", nullptr, 14},
    {"BULLET_UALPHASINGLE", nullptr, 15},
    {"BULLET_UALPHADOUBLE", nullptr, 16},
    {"BULLET_LROMAN", nullptr, 17},
    {"BULLET_LROMANSINGLE", nullptr, 18},
    {"BULLET_LROMANDOUBLE", nullptr, 19},
    {"BULLET_UROMAN", nullptr, 20},
    {"BULLET_UROMANSINGLE", nullptr, 21},
    {"BULLET_UROMANDOUBLE", nullptr, 22},
    {"BULLET_HOLLOWCIRCLE", nullptr, 23},
    // frame modes
    {"FRAMEMODE_FULL", nullptr, FRAMEMODE_FULL},
    {"FRAMEMODE_SINGLE", nullptr, FRAMEMODE_SINGLE},
    // font types
    {"FONTTYPE_BITMAP", nullptr, FONTTYPE_BITMAP},
    {"FONTTYPE_COLOR", nullptr, FONTTYPE_COLOR},
    {"FONTTYPE_VECTOR", nullptr, FONTTYPE_VECTOR},
    {"FONTTYPE_BRUSH", nullptr, FONTTYPE_BRUSH},
    {"FONTTYPE_PLUGIN", nullptr, FONTTYPE_PLUGIN},
    // character maps
    {"CHARMAP_DEFAULT", nullptr, CHARMAP_DEFAULT},
    {"CHARMAP_MSSYMBOL", nullptr, CHARMAP_MSSYMBOL},
    {"CHARMAP_UNICODE", nullptr, CHARMAP_UNICODE},
    {"CHARMAP_SJIS", nullptr, CHARMAP_SJIS},
    {"CHARMAP_BIG5", nullptr, CHARMAP_BIG5},
    {"CHARMAP_WANSUNG", nullptr, CHARMAP_WANSUNG},
    {"CHARMAP_JOHAB", nullptr, CHARMAP_JOHAB},
    {"CHARMAP_ADOBESTANDARD", nullptr, CHARMAP_ADOBESTANDARD},
    {"CHARMAP_ADOBEEXPERT", nullptr, CHARMAP_ADOBEEXPERT},
    {"CHARMAP_ADOBECUSTOM", nullptr, CHARMAP_ADOBECUSTOM},
    {"CHARMAP_ADOBELATIN1", nullptr, CHARMAP_ADOBELATIN1},
    {"CHARMAP_OLDLATIN2", nullptr, CHARMAP_OLDLATIN2},
    {"CHARMAP_APPLEROMAN", nullptr, CHARMAP_APPLEROMAN},
    {nullptr, nullptr, 0},
};

}  // namespace

void text_style_clamp(TextStyle* style) {
    // Sizes move to the nearer limit: 0 becomes 1 and 100 becomes 64. A direction is not wrapped
    // or moved to the nearest one: both -1 and 8 become south-east.
    style->shadow_size = std::clamp(style->shadow_size, 1, 64);
    style->border_size = std::clamp(style->border_size, 1, 64);
    if (style->shadow_direction < SHDWNORTH || style->shadow_direction > SHDWNORTHWEST)
        style->shadow_direction = SHDWSOUTHEAST;
}

int text_default_encoding() { return g_text_encoding; }
// There is no error return: everything but 1 selects ISO-8859-1, which keeps the stored value
// within what text_encoding_known accepts.
void text_set_default_encoding(int encoding) { g_text_encoding = encoding == 1 ? 1 : 0; }

int text_lib_init(VMState* vm) {
    Font* default_font = nullptr;
    // The font list comes first because it supplies the default font that print_state_init takes.
    if (int e = font_list_init(&default_font)) return e;
    print_state_init(default_font);
    // Both defaults start out equal; SetDefaultEncoding can set them apart later.
    g_text_encoding = text_utf8_mode ? TEXT_ENCODING_UTF8 : TEXT_ENCODING_ISO8859_1;
    string_set_default_encoding(g_text_encoding);
    if (int e = register_library_commands(vm, kTextCommands, "text")) return e;
    vm_register_static_constants(vm, kTextConstants);
    // The attribute handlers tie each object type to its reader. Displays and layers are
    // registered here as well, for their text attributes.
    if (int e = objreg_register_attr(OBJTYPE_FONT, font_object_attribute)) return e;
    if (int e = objreg_register_attr(OBJTYPE_DISPLAY, display_text_attribute)) return e;
    if (int e = objreg_register_attr(OBJTYPE_LAYER, layer_text_attribute)) return e;
    if (int e = objreg_register_attr(OBJTYPE_TEXTOBJECT, text_object_attribute)) return e;
    // The registry gets the address of the list head, not its current value, so objects created
    // later are found through it.
    if (int e = objreg_register_list_once(&g_text_objects)) return e;
    text_objects_install_display();
    return objreg_register_list_once(&g_font_objects);
}

void text_free_all(VMState* vm) {
    // Text objects go first, then the font objects and font paths, and the font list last. The
    // print state's font pointer is cleared before font_list_free so that it does not outlive the
    // fonts.
    text_objects_free_all(vm);
    font_objects_free_all(vm);
    font_paths_clear();
    g_print_state.font = nullptr;
    font_list_free();
}
