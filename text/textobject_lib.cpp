// The text-object commands of the "text" library (CreateTextObject, DisplayTextObject,
// FreeTextObject, ScaleTextObject, CopyTextObject, RotateTextObject and
// TransformTextObject) and its line input (InKeyStr). Each reads its arguments and calls
// one engine function.
#include <string>

#include "base/error_codes.h"
#include "core/number_conv.h"
#include "display/object_display.h"
#include "graphics/coords.h"
#include "runtime/handler_helpers.h"
#include "text/line_input.h"
#include "text/text_lib.h"
#include "text/text_object.h"
#include "text/text_records.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"

namespace {

int32_t tobj_int_arg(VMState* vm, int index) { return vm_check_int32(vm, index); }
int32_t opt_int(VMState* vm, int index, int32_t fallback) { return vm_opt_int32(vm, index, fallback); }

// A new object's identifier: Nil asks for an automatic one.
ObjectId new_id_arg(VMState* vm, int index, ObjectId* automatic_marker) {
    // For an automatic identifier the marker's address serves as a non-null pointer, which the
    // callers test to tell the two cases apart. The marker therefore has to live as long as the
    // identifier holds its address.
    const NewObjectId n = get_new_object_id_arg(vm, index);
    return n.nil ? ObjectId{0, automatic_marker} : ObjectId{n.number, nullptr};
}

ObjectId id_arg(VMState* vm, int index) {
    ObjectId id{};
    get_object_id_arg(&id, vm, index);
    return id;
}

int read_create_options(VMState* vm, TextObjectSpec* s) {
    const int table = 3;
    int found = 0;
    int32_t v = 0;
    uint32_t u = 0;
    // A key that is absent leaves the spec's value alone, so the encoding set by
    // cmd_create_text_object stays in force unless the table names another.
    if (get_field_int(vm, table, "align", &v, &found)) s->align = v;
    if (get_field_int(vm, table, "wordwrap", &v, &found)) s->wrap = v;
    if (get_field_int(vm, table, "encoding", &v, &found)) s->encoding = v;
    // Colour and pen carry a flag of their own because 0 is a valid value for both: black given by
    // the script must differ from no colour given.
    if (get_field_uint(vm, table, "color", &u, &found)) s->have_colour = 1, s->colour = u;
    if (get_field_int(vm, table, "pen", &v, &found)) s->have_pen = 1, s->pen = v;
    if (get_field_int(vm, table, "linespacing", &v, &found)) s->line_spacing = v;
    if (get_field_int(vm, table, "charspacing", &v, &found)) s->char_spacing = v;
    if (get_field_int(vm, table, "noadjust", &v, &found)) s->no_adjust = v ? 1 : 0;
    return 0;
}

// Pushes the identifier when it was made automatically: 1 result, else none.
int push_if_automatic(VMState* vm, bool automatic, const ObjectId& id) {
    // With a number of its own choice the script already knows the identifier, so nothing is
    // returned.
    if (!automatic) return 0;
    return push_object_id(vm, id);
}

}  // namespace

int cmd_create_text_object(VMState* vm) {
    check_arg_count(vm, 2, 5, 0, 0);
    ObjectId marker{};
    ObjectId id = new_id_arg(vm, 1, &marker);
    // Noted before textobj_create, which receives the identifier by address and can replace the
    // marker's pointer with the new object's.
    const bool automatic = id.pointer != nullptr;
    TextObjectSpec s;
    s.text = vm_check_string(vm, 2, nullptr);
    s.encoding = text_default_encoding();
    // Only a table as the third and last argument counts as options; otherwise arguments 3 to 5
    // are alignment, wrap limit and encoding, each with its default.
    if (vm_get_top(vm) == 3 && vm_is_table(vm, 3)) {
        if (int e = read_create_options(vm, &s)) return e;
    } else {
        s.align = opt_int(vm, 3, TEXTALIGN_LEFT);
        s.wrap = opt_int(vm, 4, 0);
        s.encoding = opt_int(vm, 5, s.encoding);
    }
    if (int e = textobj_create(vm, &id, s)) return e;
    return push_if_automatic(vm, automatic, id);
}

int cmd_display_text_object(VMState* vm) {
    check_arg_count(vm, 3, 4, 0, 0);
    ObjectDisplayRequest r;
    r.type = OBJTYPE_TEXTOBJECT;
    r.id = id_arg(vm, 1);
    r.x = tobj_int_arg(vm, 2);
    r.y = tobj_int_arg(vm, 3);
    // Stack indexes start at 1, so 0 can stand for "no options"; an explicit Nil counts as absent.
    r.options_index = vm_get_top(vm) >= 4 && !vm_is_nil(vm, 4) ? 4 : 0;
    return object_display(vm, &r);
}

int cmd_free_text_object(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    return textobj_delete(vm, id_arg(vm, 1), 1);
}

int cmd_scale_text_object(VMState* vm) {
    check_arg_count(vm, 3, 4, 0, 0);
    const ObjectId id = id_arg(vm, 1);
    TextObject* o = nullptr;
    // The object is looked up before the sizes are read, because percentages need its base size.
    if (int e = textobj_find(vm, id, 0, &o)) return e;
    TextObjectScale s{};
    int percent = 0;
    // Percentages refer to the base size, not to the current width and height: with a base width
    // of 200, 50% asks for 100 even if the object is shown at another size now.
    s.width = get_number_or_percent_arg(vm, 2, o->base_width, 1, &percent);
    s.height = get_number_or_percent_arg(vm, 3, o->base_height, 1, &percent);
    s.smooth = opt_int(vm, 4, 0);
    return textobj_scale(vm, id, s);
}

int cmd_copy_text_object(VMState* vm) {
    check_arg_count(vm, 2, 2, 0, 0);
    const ObjectId source = id_arg(vm, 1);
    ObjectId marker{};
    ObjectId dest = new_id_arg(vm, 2, &marker);
    // Read before the copy for the same reason as in cmd_create_text_object: dest goes in by
    // address.
    const bool automatic = dest.pointer != nullptr;
    if (int e = textobj_copy_to(vm, source, &dest)) return e;
    return push_if_automatic(vm, automatic, dest);
}

int cmd_rotate_text_object(VMState* vm) {
    check_arg_count(vm, 2, 3, 0, 0);
    const ObjectId id = id_arg(vm, 1);
    return textobj_rotate(vm, id, vm_check_number(vm, 2), opt_int(vm, 3, 0));
}

int cmd_transform_text_object(VMState* vm) {
    check_arg_count(vm, 5, 6, 0, 0);
    const ObjectId id = id_arg(vm, 1);
    // Braces evaluate their values from left to right, so the arguments are checked in the order 2
    // to 5 and the first bad one is the one reported.
    const Matrix2x2 m{vm_check_number(vm, 2), vm_check_number(vm, 3), vm_check_number(vm, 4),
                      vm_check_number(vm, 5)};
    return textobj_transform(vm, id, m, opt_int(vm, 6, 0));
}

// InKeyStr(maxlen[, class[, password[, cursor]]]): the typed line.
int cmd_in_key_str(VMState* vm) {
    check_arg_count(vm, 1, 4, 0, 0);
    LineInputSpec spec;
    spec.max_length = tobj_int_arg(vm, 1);
    spec.char_class = opt_int(vm, 2, LINECLASS_ALL);
    spec.password = opt_int(vm, 3, 0) != 0;
    spec.cursor = opt_int(vm, 4, 0) != 0;
    // A negative length is refused before any input starts; 0 is passed on to line_input.
    if (spec.max_length < 0) return ERR_WRONGUSAGE;
    std::string line;
    if (int e = line_input(vm, spec, &line)) return e;
    // Pushed with its length, so the result does not depend on a closing zero and an empty line
    // gives an empty string.
    vm_push_lstring(vm, line.data(), line.size());
    return 1;
}
