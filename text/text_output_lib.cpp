// The handlers of Print, NPrint and TextOut: they read the arguments and options and
// hand them to the text_output driver.
#include <cstring>
#include <new>
#include <string>

#include "base/error_codes.h"
#include "core/number_conv.h"
#include "graphics/blit_core.h"
#include "display/draw_options.h"
#include "runtime/errors.h"
#include "runtime/handler_helpers.h"
#include "text/text_layout.h"
#include "text/text_layout_args.h"
#include "text/text_lib.h"
#include "text/text_output.h"
#include "text/text_records.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"
#include "vm/vm_call.h"

namespace {

// Joins all arguments (each through the global "tostring", one blank between them),
// adds "\n" when asked, and prints the result.
int text_print_args(VMState* vm, int add_newline)
{
    const int count = vm_get_top(vm);
    if (count < 1) return ERR_MISSINGPARAMTR;
    // The argument count is read once before the loop, and each pass pops the one value it leaves
    // on the stack. Indexes 1 to count therefore keep naming the original arguments.
    std::string joined;
    for (int i = 1; i <= count; ++i) {
        if (i > 1) joined.push_back(' ');
        // The function is looked up in the globals on each pass, so a script that replaced
        // "tostring" gets its own version called.
        vm_push_string(vm, "tostring");
        vm_raw_get(vm, VM_GLOBALS_INDEX);
        vm_push_value(vm, i);
        vm_call(vm, 1, 1);
        size_t len = 0;
        // A result that is neither string nor number adds no text, but its blank has already been
        // written: "a", such a result and "c" join to "a", two blanks and "c".
        if (vm_is_string(vm, -1) || vm_is_number(vm, -1)) {
            const char* s = vm_to_string(vm, -1);
            len = vm_string_length(vm, -1);
            // The bytes are copied here, before the pop below drops the stack value that s points
            // into.
            if (s) joined.append(s, len);
        }
        vm_pop(vm, 1);
    }
    if (add_newline) joined.push_back('\n');
    return text_print_string(vm, joined.c_str(), 0, 0);
}

}  // namespace

int cmd_print(VMState* vm)
{
    check_arg_count(vm, 1, 0, 0, 0);
    return text_print_args(vm, 0);
}

int cmd_nprint(VMState* vm)
{
    check_arg_count(vm, 1, 0, 0, 0);
    return text_print_args(vm, 1);
}

namespace {

// The keys of TextOut's options table. 0 or an error code.
int read_text_out_options(VMState* vm, TextParams* p)
{
    // An absolute stack index, so the values pushed while reading do not shift it.
    const int table = 4;
    int found = 0;
    int32_t v = 0;
    uint32_t u = 0;
    // Each field is stored only when its getter reports the key. An absent key keeps what
    // cmd_text_out put there before: the defaults of text_params_init or the copied print style.
    if (get_field_int(vm, table, "align", &v, &found)) p->align = v;
    if (get_field_int(vm, table, "wordwrap", &v, &found)) p->wrap_limit = v;
    if (get_field_int(vm, table, "encoding", &v, &found)) p->encoding = v;
    if (get_field_uint(vm, table, "color", &u, &found)) p->style.colour = u;
    if (get_field_int(vm, table, "pen", &v, &found)) p->style.pen = v;
    if (get_field_int(vm, table, "linespacing", &v, &found)) p->line_spacing = v;
    if (get_field_int(vm, table, "charspacing", &v, &found)) p->char_spacing = v;
    if (get_field_int(vm, table, "listmode", &v, &found)) p->list_mode = v;
    if (get_field_int(vm, table, "framemode", &v, &found)) p->frame_mode = v;
    if (get_field_int(vm, table, "simplelist", &v, &found)) p->simple_list = v;
    if (get_field_int(vm, table, "frame", &v, &found)) {
        // Scripts count frames from 1 and the record from 0: frame 1 is stored as 0, and 0 or less
        // is refused.
        if (v < 1) return ERR_ANIMFRAME;
        p->frame = v - 1;
    }
    int given = 0;
    if (int e = text_read_list_options(vm, table, p, 1, &given)) return e;
    if (int e = text_read_tabs_option(vm, table, p, &given)) return e;

    vm_push_string(vm, "wraptable");
    vm_get_table(vm, table);
    if (!vm_is_nil(vm, -1)) {
        if (!vm_is_table(vm, -1)) {
            vm_pop(vm, 1);
            return ERR_TABEXPECTED3;
        }
        const int list = vm_get_top(vm);
        std::basic_string<int32_t> entries;
        // Entries are read from index 0 up to the first nil, so a table with 5 at 0 and 9 at 1
        // gives two entries. A table with nothing at 0 gives an empty list, whatever follows.
        for (int i = 0;; ++i) {
            vm_raw_get_index(vm, list, i);
            if (vm_is_nil(vm, -1)) {
                vm_pop(vm, 1);
                break;
            }
            if (!vm_is_number(vm, -1)) {
                // Both the bad entry and the wraptable itself are on the stack here, hence two
                // pops.
                vm_pop(vm, 2);
                set_error_arg_string("wraptable");
                return ERR_NUMTABLEARG;
            }
            entries.push_back(num_to_i32(vm_to_number(vm, -1)));
            vm_pop(vm, 1);
        }
        // One zeroed element more than the entries, so an empty list still gives a non-null table.
        // The record owns the array from here on, and text_params_free releases it with delete[].
        p->wrap_table = new (std::nothrow) int32_t[entries.size() + 1]();
        if (!p->wrap_table) {
            vm_pop(vm, 1);
            return ERR_MEM;
        }
        if (!entries.empty()) std::memcpy(p->wrap_table, entries.data(), entries.size() * sizeof(int32_t));
        p->wrap_table_count = int32_t(entries.size());
    }
    // Drops the wraptable value, which is a nil when the key was absent.
    vm_pop(vm, 1);
    return 0;
}

}  // namespace

int cmd_text_out(VMState* vm)
{
    check_arg_count(vm, 3, 5, 0, 0);
    const int args = vm_get_top(vm);
    TransformSpec t;
    DrawAttrs a;
    const int32_t smooth = (g_print_state.style.style & TEXTSTYLE_ANTIALIAS) ? 1 : 0;
    // The tags are parsed before the frame's params can own anything, so this early return has
    // nothing to free.
    if (int e = parse_standard_draw_tags(vm, 4, 0, 0, 0, 0, smooth, &t, &a,
                                         DRAWTAGS_RESET | DRAWTAGS_NO_SIZE | DRAWTAGS_KEEP_SMOOTH))
        return e;

    TextFrame frame{};
    text_params_init(&frame.params, text_default_encoding());
    TextParams* p = &frame.params;
    // Style and font are copies, so the options change this one output and leave the global print
    // state alone.
    p->style = g_print_state.style;
    p->font = g_print_state.font;
    int e = 0;
    // The table form needs exactly four arguments; otherwise arguments 4 and 5 are read as
    // alignment and wrap limit.
    if (args == 4 && vm_is_table(vm, 4)) {
        // An error is kept in e instead of being returned, so the text_params_free below still
        // runs when the options fail after storing a wrap table.
        e = read_text_out_options(vm, p);
    } else {
        p->align = vm_opt_int32(vm, 4, TEXTALIGN_LEFT);
        p->wrap_limit = vm_opt_int32(vm, 5, 0);
    }
    if (!e && p->encoding != TEXT_ENCODING_ISO8859_1 && p->encoding != TEXT_ENCODING_UTF8) e = ERR_BADENCODING;
    if (!e) {
        frame.x = vm_check_int32(vm, 1);
        frame.y = vm_check_int32(vm, 2);
        size_t len = 0;
        // The text is borrowed from argument 3, which stays on the stack during the output;
        // text_params_free does not touch it.
        p->text = vm_check_string(vm, 3, &len);
        e = text_output(vm, 0, nullptr, &frame, TEXTKIND_TEXTOUT, 0, g_blit_settings.palette_mode, &t, &a, 0,
                        nullptr);
    }
    text_params_free(p);
    return e;
}
