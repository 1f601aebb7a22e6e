// The "vectorgraphics" library: path objects recorded command by command, the global
// stroke style, the engine-backed queries and the choice of the vector engine. Drawing a
// path (DrawPath), ForcePathUse and PathToBrush.
#include <cmath>
#include <cstring>
#include <vector>

#include "base/error_codes.h"
#include "core/memory.h"
#include "core/number_conv.h"
#include "core/text_encoding.h"
#include "draw/draw_lib.h"
#include "draw/draw_state.h"
#include "draw/path_draw.h"
#include "draw/shape_draw.h"
#include "pictures/brush_args.h"
#include "display/draw_options.h"
#include "draw/shape_geometry.h"
#include "draw/vector_engine.h"
#include "draw/vector_path.h"
#include "draw/vector_shapes.h"
#include "graphics/coords.h"
#include "runtime/errors.h"
#include "runtime/handler_helpers.h"
#include "runtime/library_registry.h"
#include "runtime/object_types.h"
#include "text/font_manager.h"
#include "text/text_lib.h"
#include "text/text_records.h"
#include "text/truetype.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"
#include "vm/vm_labels.h"

namespace {

// Reads an id from the argument at index and hands it back by value, so a command can pass it
// straight on in a call. The commands below return one int that carries either the number of
// results pushed on the VM stack or an error code, which is why they pass a helper's nonzero
// result on unchanged.
ObjectId id_arg(VMState* vm, int index) {
    ObjectId id;
    get_object_id_arg(&id, vm, index);
    return id;
}

VectorEngineStyle engine_style(const VectorStyle& s, int antialias) { return vector_engine_style(s, antialias); }

double num(VMState* vm, int index) { return vm_check_number(vm, index); }

// Serves both the absolute and the relative commands. The rel flag is stored ahead of the point,
// so an entry reads code, rel, x, y at bytes 0, 4, 8 and 16, the layout push_item decodes. Nothing
// is drawn here; the command is just added to the path.
int append_point(VMState* vm, int32_t code, int32_t rel) {
    check_arg_count(vm, 3, 3, 0, 0);
    const PathItem items[] = {path_int(rel), path_double(num(vm, 2)), path_double(num(vm, 3))};
    return path_append_command(id_arg(vm, 1), code, items);
}

int append_curve(VMState* vm, int32_t rel) {
    check_arg_count(vm, 7, 7, 0, 0);
    PathItem items[7] = {path_int(rel)};
    // Item 0 is taken by rel, so item i + 1 receives argument i + 2: argument 2 becomes x1 in item
    // 1 and argument 7 becomes y3 in item 6.
    for (int i = 0; i < 6; ++i) items[i + 1] = path_double(num(vm, i + 2));
    return path_append_command(id_arg(vm, 1), PATHCMD_CURVETO, items);
}

// Arcs, circles and ellipses share this entry. The six doubles start right behind the 4-byte code,
// which puts cw at byte 4 + 6 * 8 = 52. The doubles are thus not on 8-byte boundaries, and
// push_item reads them through path_read_f64.
int append_arc(VMState* vm, double xc, double yc, double ra, double rb, double start, double end, int32_t cw) {
    const PathItem items[] = {path_double(xc),    path_double(yc),  path_double(ra), path_double(rb),
                              path_double(start), path_double(end), path_int(cw)};
    return path_append_command(id_arg(vm, 1), PATHCMD_ARC, items);
}

int vg_move_to(VMState* vm) { return append_point(vm, PATHCMD_MOVETO, 0); }
int vg_line_to(VMState* vm) { return append_point(vm, PATHCMD_LINETO, 0); }
int vg_curve_to(VMState* vm) { return append_curve(vm, 0); }
int vg_rel_move_to(VMState* vm) { return append_point(vm, PATHCMD_MOVETO, 1); }
int vg_rel_line_to(VMState* vm) { return append_point(vm, PATHCMD_LINETO, 1); }
int vg_rel_curve_to(VMState* vm) { return append_curve(vm, 1); }

int vg_start_path(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    const NewObjectId nid = get_new_object_id_arg(vm, 1);
    // With no number given, the id goes in as 0 with a null pointer and path_new completes it;
    // that id is then the command's result. A caller who chose the number knows the id already and
    // gets no result.
    ObjectId id{nid.nil ? 0 : nid.number, nullptr};
    if (int e = path_new(vm, &id, nullptr)) return e;
    return nid.nil ? push_object_id(vm, id) : 0;
}

int vg_start_sub_path(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    return path_append_command(id_arg(vm, 1), PATHCMD_NEWSUBPATH, {});
}

int vg_close_path(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    return path_append_command(id_arg(vm, 1), PATHCMD_CLOSEPATH, {});
}

int vg_add_arc(VMState* vm) {
    check_arg_count(vm, 7, 8, 0, 0);
    // Left out, the direction is 1, the same value that circles and ellipses record.
    const int32_t cw = vm_opt_int32(vm, 8, 1);
    return append_arc(vm, num(vm, 2), num(vm, 3), num(vm, 4), num(vm, 5), num(vm, 6), num(vm, 7), cw);
}

int vg_add_circle(VMState* vm) {
    check_arg_count(vm, 4, 4, 0, 0);
    const double r = num(vm, 4);
    return append_arc(vm, num(vm, 2), num(vm, 3), r, r, 0, 360, 1);
}

int vg_add_ellipse(VMState* vm) {
    check_arg_count(vm, 5, 5, 0, 0);
    return append_arc(vm, num(vm, 2), num(vm, 3), num(vm, 4), num(vm, 5), 0, 360, 1);
}

int vg_add_box(VMState* vm) {
    check_arg_count(vm, 5, 6, 0, 0);
    int32_t corners[4] = {0, 0, 0, 0};
    if (vm_get_top(vm) >= 6 && !vm_is_nil(vm, 6)) {
        vm_check_table(vm, 6);
        int32_t level = 0;
        // The common level is spread over all four corners before the single keys are read, so a
        // single key overrides it: roundlevel 20 with cornera 50 gives 50, 20, 20, 20. In the
        // other order roundlevel would wipe out the single values.
        if (get_field_int(vm, 6, "roundlevel", &level, nullptr)) corners[0] = corners[1] = corners[2] = corners[3] = level;
        static const char* const kKeys[4] = {"cornera", "cornerb", "cornerc", "cornerd"};
        for (int i = 0; i < 4; ++i) get_field_int(vm, 6, kKeys[i], &corners[i], nullptr);
    }
    // Runs before the entry is built, so the path records the clamped percentages and not the raw
    // table values.
    corner_percent_clamp(corners);
    const PathItem items[] = {path_double(num(vm, 2)), path_double(num(vm, 3)), path_double(num(vm, 4)),
                              path_double(num(vm, 5)), path_int(corners[0]),    path_int(corners[1]),
                              path_int(corners[2]),    path_int(corners[3])};
    return path_append_command(id_arg(vm, 1), PATHCMD_BOX, items);
}

// The field points into g_vector_style. Path entries hold no style of their own, so a path
// recorded earlier is drawn with whatever is set here by the time DrawPath runs.
int vg_set_int_style(VMState* vm, int32_t* field) {
    check_arg_count(vm, 1, 1, 0, 0);
    *field = num_to_i32(num(vm, 1));
    return 0;
}

int vg_set_line_join(VMState* vm) { return vg_set_int_style(vm, &g_vector_style.join); }
int vg_set_line_cap(VMState* vm) { return vg_set_int_style(vm, &g_vector_style.cap); }
int vg_set_fill_rule(VMState* vm) { return vg_set_int_style(vm, &g_vector_style.fill_rule); }

int push_int_style(VMState* vm, int32_t value) {
    check_arg_count(vm, 0, 0, 0, 0);
    vm_push_number(vm, value);
    return 1;
}

int vg_get_line_join(VMState* vm) { return push_int_style(vm, g_vector_style.join); }
int vg_get_line_cap(VMState* vm) { return push_int_style(vm, g_vector_style.cap); }
int vg_get_fill_rule(VMState* vm) { return push_int_style(vm, g_vector_style.fill_rule); }

int vg_set_dash(VMState* vm) {
    // The minimum of two stands for the offset and at least one dash length; each argument after
    // the first is taken as a length.
    check_arg_count(vm, 2, 10000, 0, 0);
    const double offset = num(vm, 1);
    std::vector<double> lengths;
    for (int i = 2; i <= vm_get_top(vm); ++i) lengths.push_back(num(vm, i));
    return vector_style_set_dash(&g_vector_style, offset, lengths);
}

int vg_get_dash(VMState* vm) {
    check_arg_count(vm, 0, 0, 0, 0);
    // With no dashes set, the answer is the single value -1. As an offset could be -1 too, the
    // missing second result is what tells the two cases apart.
    if (g_vector_style.dash_count <= 0) {
        vm_push_number(vm, -1);
        return 1;
    }
    vm_push_number(vm, g_vector_style.dash_offset);
    vm_new_table(vm);
    for (int32_t i = 0; i < g_vector_style.dash_count; ++i) {
        vm_push_number(vm, g_vector_style.dashes[i]);
        // The table counts from 0, so lengths 10 and 5 come back as [0] = 10 and [1] = 5. It sits
        // at -2 because the number just pushed is on top.
        vm_raw_set_index(vm, -2, i);
    }
    return 2;
}

int vg_set_miter_limit(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    g_vector_style.miter_limit = num(vm, 1);
    vm_push_value(vm, 1);
    return 1;
}

int vg_get_miter_limit(VMState* vm) {
    check_arg_count(vm, 0, 0, 0, 0);
    vm_push_number(vm, g_vector_style.miter_limit);
    return 1;
}

int vg_free_path(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    return path_free(vm, id_arg(vm, 1));
}

// The pointer stored in out is borrowed from the list of paths: callers use it within the same
// command and must not free it themselves.
int find_arg(VMState* vm, int index, VectorPath** out) { return path_find(id_arg(vm, index), out); }

int vg_clear_path(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    VectorPath* p = nullptr;
    if (int e = find_arg(vm, 1, &p)) return e;
    path_clear(p);
    return 0;
}

int vg_is_path_empty(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    VectorPath* p = nullptr;
    if (int e = find_arg(vm, 1, &p)) return e;
    // A path is empty when it has no buffer at all. The engine queries below test the same pointer
    // first and skip the engine when it is null.
    vm_push_number(vm, p->buffer ? 0 : 1);
    return 1;
}

int vg_get_current_point(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    VectorPath* p = nullptr;
    if (int e = find_arg(vm, 1, &p)) return e;
    // These zeros are the answer for an empty path; otherwise the engine overwrites them.
    double x = 0, y = 0;
    if (p->buffer) {
        const VectorEngineStyle style = engine_style(g_vector_style, 0);
        vector_call_get_current_point(g_vector_engine, p->buffer, &style, &x, &y);
    }
    vm_push_number(vm, x);
    vm_push_number(vm, y);
    return 2;
}

// The box of a path measured with the current style, no offset and no matrix.
void measure(const VectorPath* p, int32_t fill, int32_t line_width, double box[4]) {
    static const double kIdentity[4] = {1, 0, 0, 1};
    // The request holds a pointer to this local style, so it has to stay alive until the engine
    // call returns. The engine writes the corners into the request, from where they are copied to
    // box.
    const VectorEngineStyle style = engine_style(g_vector_style, 0);
    PathExtentsRequest r{p->buffer, &style, fill, line_width, 0, 0, 0, 0, 0, 0, kIdentity};
    vector_call_get_path_extents(g_vector_engine, &r);
    box[0] = r.x1, box[1] = r.y1, box[2] = r.x2, box[3] = r.y2;
}

int vg_get_path_extents(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    VectorPath* p = nullptr;
    if (int e = find_arg(vm, 1, &p)) return e;
    double box[4] = {0, 0, 0, 0};
    const DrawState* ds = draw_state_get();
    // The fill flag and line width come from the current draw state, so the same path can report
    // another box after a style change. An empty path keeps the four zeros.
    if (p->buffer) measure(p, ds->fill_style != FILLNONE, ds->line_width, box);
    // All four values are checked before the first one is pushed, so an error return leaves no
    // partial result on the stack.
    for (double v : box)
        if (!std::isfinite(v)) return ERR_DRAWPATH;  // an outline too large to measure
    for (double v : box) vm_push_number(vm, v);
    return 4;
}

void translate(VectorPath* p, double dx, double dy) {
    TranslatePathRequest r{p->buffer, 0, dx, dy};
    vector_call_translate_path(g_vector_engine, &r);
}

int vg_translate_path(VMState* vm) {
    check_arg_count(vm, 3, 3, 0, 0);
    VectorPath* p = nullptr;
    if (int e = find_arg(vm, 1, &p)) return e;
    // Both offsets are read ahead of the early return, so the arguments are checked even if the
    // path is empty or the move is zero.
    const double dx = num(vm, 2), dy = num(vm, 3);
    if ((dx == 0 && dy == 0) || !p->buffer) return 0;
    translate(p, dx, dy);
    return 0;
}

int vg_normalize_path(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    VectorPath* p = nullptr;
    if (int e = find_arg(vm, 1, &p)) return e;
    if (!p->buffer) return 0;
    double box[4] = {0, 0, 0, 0};
    // Passes a fixed fill flag and line width instead of the draw state, so those two settings do
    // not influence where the path ends up. A box whose first corner is 10, 20 leads to a move by
    // -10, -20.
    measure(p, 1, 1, box);
    if (box[0] != 0 || box[1] != 0) translate(p, -box[0], -box[1]);
    return 0;
}

int vg_copy_path(VMState* vm) {
    check_arg_count(vm, 2, 2, 0, 0);
    VectorPath* source = nullptr;
    // The source must exist before an id for the copy is even read, so a failed lookup creates
    // nothing.
    if (int e = find_arg(vm, 1, &source)) return e;
    const NewObjectId nid = get_new_object_id_arg(vm, 2);
    ObjectId id{nid.nil ? 0 : nid.number, nullptr};
    if (int e = path_copy(vm, source, &id)) return e;
    return nid.nil ? push_object_id(vm, id) : 0;
}

int vg_append_path(VMState* vm) {
    check_arg_count(vm, 2, 2, 0, 0);
    VectorPath *target = nullptr, *source = nullptr;
    if (int e = find_arg(vm, 1, &target)) return e;
    if (int e = find_arg(vm, 2, &source)) return e;
    return path_append_path(target, source);
}

int vg_add_text(VMState* vm) {
    check_arg_count(vm, 2, 3, 0, 0);
    size_t length = 0;
    const char* text = vm_check_string(vm, 2, &length);
    int32_t encoding = text_default_encoding();
    if (vm_get_top(vm) >= 3 && !vm_is_nil(vm, 3)) {
        vm_check_table(vm, 3);
        get_field_int(vm, 3, "encoding", &encoding, nullptr);
    }
    // Two encodings are accepted: 0 is converted from Latin-1 to UTF-8 further down, 1 is stored
    // as it came. The default encoding passes through this test as well.
    if (encoding != 0 && encoding != 1) return ERR_WRONGUSAGE;
    VectorPath* p = nullptr;
    if (int e = find_arg(vm, 1, &p)) return e;
    Font* font = g_print_state.font;
    // Text can join a path just with a TrueType font that has no engine of its own set; having no
    // font selected gives the same error.
    if (!font || font->type != FONT_TRUETYPE || font->engine) return ERR_VFONTTYPE;
    void* handle = nullptr;
    // The handle belongs to this font together with the engine current now. It is stored in the
    // entry, which is why vg_draw_path runs path_bind_fonts before it draws.
    if (int e = vector_font_get(font, g_vector_engine, &handle)) return e;
    char* converted = nullptr;
    if (encoding == 0) {
        converted = text_latin1_to_utf8_dup(text, length);
        if (!converted) return ERR_MEM;
    }
    const PathItem items[] = {path_pointer(handle), path_int(font->size), path_text(converted ? converted : text)};
    const int e = path_append_command(p->header.id, PATHCMD_TEXT, items);
    // The converted text can go at once because the entry carries the characters themselves, from
    // byte 16 on, and not a pointer to this copy.
    sys_free(converted);
    return e;
}

int vg_set_vector_engine(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    const char* name = vm_check_string(vm, 1, nullptr);
    PluginInfo* engine = select_vector_engine(name);
    if (!engine) {
        // On failure the previous engine stays selected, and the name is kept as the argument of
        // the error message.
        set_error_arg_string(name);
        return ERR_FINDPLUGIN;
    }
    g_vector_engine = engine;
    return 0;
}

// One table describing the entry at e.
void push_item(VMState* vm, const uint8_t* e) {
    vm_new_table(vm);
    auto f = [&](const char* key, int at) { set_field_double(vm, key, path_read_f64(e + at)); };
    switch (path_read_i32(e)) {
        case PATHCMD_MOVETO:
        case PATHCMD_LINETO:
            set_field_string(vm, "type", path_read_i32(e) == PATHCMD_MOVETO ? "MoveTo" : "LineTo");
            set_field_int(vm, "rel", path_read_i32(e + 4));
            f("x", 8), f("y", 16);
            break;
        case PATHCMD_CURVETO:
            set_field_string(vm, "type", "CurveTo");
            set_field_int(vm, "rel", path_read_i32(e + 4));
            f("x1", 8), f("y1", 16), f("x2", 24), f("y2", 32), f("x3", 40), f("y3", 48);
            break;
        case PATHCMD_NEWSUBPATH: set_field_string(vm, "type", "NewSubPath"); break;
        case PATHCMD_CLOSEPATH: set_field_string(vm, "type", "ClosePath"); break;
        case PATHCMD_ARC:
            set_field_string(vm, "type", "Arc");
            f("xc", 4), f("yc", 12), f("ra", 20), f("rb", 28), f("start", 36), f("end", 44);
            set_field_int(vm, "clockwise", path_read_i32(e + 52));
            break;
        case PATHCMD_BOX:
            set_field_string(vm, "type", "Box");
            f("x", 4), f("y", 12), f("width", 20), f("height", 28);
            // Builds the nested table by hand: the key is pushed first, then the table, so that
            // after the loop vm_raw_set finds the outer table at -3 and takes both off the stack.
            vm_push_string(vm, "round");
            vm_new_table(vm);
            for (int i = 0; i < 4; ++i) {
                vm_push_number(vm, path_read_i32(e + 36 + 4 * i));
                vm_raw_set_index(vm, -2, i);
            }
            vm_raw_set(vm, -3);
            break;
        case PATHCMD_TEXT:
            set_field_string(vm, "type", "Text");
            // Bytes 4 to 11 hold the font handle, which is left out of the table; the size follows
            // at 12 and the text at 16.
            set_field_int(vm, "size", path_read_i32(e + 12));
            set_field_string(vm, "text", reinterpret_cast<const char*>(e + 16));
            break;
        default: break;
    }
}

// The iterator keeps the path's id and a byte offset, and finds the path again on every
// call: a path freed, cleared or regrown meanwhile never leaves it reading stale memory.
int vg_path_items_next(VMState* vm) {
    ObjectId id{num_to_i32(vm_to_number(vm, vm_upvalue_index(1))), vm_to_pointer(vm, vm_upvalue_index(2))};
    const double offset = vm_to_number(vm, vm_upvalue_index(3));
    VectorPath* p = nullptr;
    // Walks the list directly instead of calling path_find, so a path freed during the loop ends
    // the iteration with nil rather than an error. The cast relies on the object header being the
    // start of a VectorPath.
    for (ObjectHeader* h = g_vector_paths; h; h = h->next)
        if (object_id_equal(h->id, id)) p = reinterpret_cast<VectorPath*>(h);
    if (!p || !p->buffer || offset < 0 || offset >= p->write_pos) {
        vm_push_nil(vm);
        return 1;
    }
    const uint32_t at = static_cast<uint32_t>(offset);
    // The second argument limits the entry to what is left of the buffer, counted up to 4 bytes
    // past write_pos. A size of 0 ends the iteration, as the offset could not advance any more.
    const uint32_t size = path_entry_size(p->buffer + at, p->write_pos + 4 - at);
    if (size == 0) {
        vm_push_nil(vm);
        return 1;
    }
    // Stores the start of the following entry for the next call. After a MoveTo at offset 0, whose
    // last double ends at byte 24, the next call starts at 24.
    vm_push_number(vm, at + size);
    vm_replace(vm, vm_upvalue_index(3));
    push_item(vm, p->buffer + at);
    return 1;
}

int vg_path_items(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    VectorPath* p = nullptr;
    if (int e = find_arg(vm, 1, &p)) return e;
    vm_push_number(vm, p->header.id.number);
    vm_push_pointer(vm, p->header.id.pointer);
    vm_push_number(vm, 0);
    // The three values pushed become the upvalues of the iterator in this order: id number, id
    // pointer, and the byte offset, starting at 0.
    vm_push_closure(vm, vg_path_items_next, 3);
    return 1;
}

// DrawPath(id, x, y[, colour][, options]).
int vg_draw_path(VMState* vm) {
    check_arg_count(vm, 3, 5, 0, 0);
    VectorPath* p = nullptr;
    if (int e = find_arg(vm, 1, &p)) return e;
    PathDrawJob job;
    // Coordinates are cut toward zero and not rounded: 10.7 becomes 10 and -3.5 becomes -3.
    job.look.x = num_to_i32(std::trunc(num(vm, 2)));
    job.look.y = num_to_i32(std::trunc(num(vm, 3)));
    int options = 0;
    const int top = vm_get_top(vm);
    // A table in fourth place is taken as the options, which lets a script leave out the colour.
    // Anything else there has to be a colour, and the options then move to fifth place.
    if (top >= 4 && vm_is_table(vm, 4)) {
        options = 4;
    } else if (top >= 4) {
        job.look.colour = num_to_u32(num(vm, 4));
        if (top >= 5) options = 5;
    }
    TransformSpec t;
    DrawAttrs attrs;
    if (options) {
        if (int e = parse_standard_draw_tags(vm, options, 0, 0, 0, 0, 0, &t, &attrs,
                                             DRAWTAGS_RESET | DRAWTAGS_NO_SIZE | DRAWTAGS_NEED_TABLE))
            return e;
    } else {
        reset_draw_tags(&t, &attrs, 0, 0, 0, 0);
    }
    // Tested after the options are parsed, so wrong options are reported even for an empty path.
    if (!p->buffer) return ERR_EMPTYPATH;
    // Scale and rotation of the options turn the path about its origin.
    Matrix2x2 m;
    gfx_make_transform(&m, 0, 0, 1, 1, t.scalex, t.scaley, t.rotate);
    // An explicit matrix in the options replaces the one made from scale and rotation; the two are
    // not combined.
    if (t.matrix_given) m = t.given_matrix;
    job.matrix[0] = m.sx, job.matrix[1] = m.rx, job.matrix[2] = m.ry, job.matrix[3] = m.sy;
    job.engine = g_vector_engine;
    // Text entries carry handles obtained for the engine that was current at AddTextToPath.
    // SetVectorEngine may have switched it since, so the fonts are bound to the drawing engine
    // before the job gets the buffer.
    if (int e = path_bind_fonts(p->buffer, p->write_pos, job.engine)) return e;
    job.buffer = p->buffer;
    job.path_id = p->header.id;
    job.style = engine_style(g_vector_style, 0);
    // The draw state is copied into the job, whereas the buffer above is just pointed to and stays
    // owned by the path.
    job.look.style = *draw_state_get();
    return path_draw(vm, job, &attrs);
}

int vg_force_path_use(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    g_force_path_use = num_to_i32(std::trunc(num(vm, 1)));
    return 0;
}

// One item {id, x, y, color} of a shape list at stack index item.
int path_item_read(VMState* vm, int item, VectorShapeItem* out) {
    vm_push_string(vm, "id");
    vm_get_table(vm, item);
    if (vm_is_nil(vm, -1)) {
        vm_pop(vm, 1);
        set_error_arg_string("id");
        return ERR_MISSINGFIELD;
    }
    ObjectId id;
    get_object_id_arg(&id, vm, vm_get_top(vm));
    // The id is off the stack before the lookup, so the error returns that follow leave the stack
    // as the caller had it.
    vm_pop(vm, 1);
    VectorPath* p = nullptr;
    if (int e = path_find(id, &p)) return e;
    if (!p->buffer) return ERR_EMPTYPATH;
    out->path = p;
    // Missing x, y or color fields are not errors; just the id is required.
    get_field_int(vm, item, "x", &out->x, nullptr);
    get_field_int(vm, item, "y", &out->y, nullptr);
    get_field_uint(vm, item, "color", &out->colour, nullptr);
    return 0;
}

// PathToBrush(brush, {{id, x, y, color}, ...}).
int vg_path_to_brush(VMState* vm) {
    check_arg_count(vm, 2, 2, 0, 0);
    ObjectId brush_id{};
    int automatic = 0;
    // The brush id is settled first, then passed by pointer to the step that makes the picture,
    // and finally reported. An error in any step returns before the id is pushed.
    if (int e = brush_prepare_new_id(vm, 1, &brush_id, &automatic)) return e;
    if (int e = vector_shapes_brush_arg(vm, 2, &brush_id)) return e;
    return brush_push_new_id(vm, brush_id, automatic);
}

// Maps the script names to their handlers. The entry with null pointers marks the end and has to
// stay last; a handler without an entry here is not reachable from scripts through this table.
const CommandEntry kVectorCommands[] = {
    {"MoveTo", vg_move_to},
    {"LineTo", vg_line_to},
    {"CurveTo", vg_curve_to},
    {"RelMoveTo", vg_rel_move_to},
    {"RelLineTo", vg_rel_line_to},
    {"RelCurveTo", vg_rel_curve_to},
    {"DrawPath", vg_draw_path},
    {"StartPath", vg_start_path},
    {"StartSubPath", vg_start_sub_path},
    {"ClosePath", vg_close_path},
    {"AddArcToPath", vg_add_arc},
    {"AddCircleToPath", vg_add_circle},
    {"AddEllipseToPath", vg_add_ellipse},
    {"AddBoxToPath", vg_add_box},
    {"SetLineJoin", vg_set_line_join},
    {"SetLineCap", vg_set_line_cap},
    {"SetDash", vg_set_dash},
    {"SetFillRule", vg_set_fill_rule},
    {"FreePath", vg_free_path},
    {"ClearPath", vg_clear_path},
    {"IsPathEmpty", vg_is_path_empty},
    {"GetCurrentPoint", vg_get_current_point},
    {"GetPathExtents", vg_get_path_extents},
    {"CopyPath", vg_copy_path},
    {"AppendPath", vg_append_path},
    {"AddTextToPath", vg_add_text},
    {"TranslatePath", vg_translate_path},
    {"NormalizePath", vg_normalize_path},
    {"ForcePathUse", vg_force_path_use},
    {"SetVectorEngine", vg_set_vector_engine},
    {"PathItems", vg_path_items},
    {"PathToBrush", vg_path_to_brush},
    {"GetFillRule", vg_get_fill_rule},
    {"GetLineJoin", vg_get_line_join},
    {"GetLineCap", vg_get_line_cap},
    {"GetDash", vg_get_dash},
    {"SetMiterLimit", vg_set_miter_limit},
    {"GetMiterLimit", vg_get_miter_limit},
    {nullptr, nullptr},
};

const ConstantEntry kVectorConstants[] = {
    {"JOINMITER", nullptr, JOIN_MITER},
    {"JOINROUND", nullptr, JOIN_ROUND},
    {"JOINBEVEL", nullptr, JOIN_BEVEL},
    {"CAPBUTT", nullptr, CAP_BUTT},
    {"CAPROUND", nullptr, CAP_ROUND},
    {"CAPSQUARE", nullptr, CAP_SQUARE},
    {"FILLRULEWINDING", nullptr, FILLRULE_WINDING},
    {"FILLRULEEVENODD", nullptr, FILLRULE_EVENODD},
    {nullptr, nullptr, 0},
};

}  // namespace

// Reads the list from index 0 up to the first nil, so entries at 0, 1 and 3 give two shapes. The
// items are gathered completely before the brush is made, so a bad item leaves it unmade.
int vector_shapes_brush_arg(VMState* vm, int index, ObjectId* id) {
    if (!vm_is_table(vm, index)) return arg_error_code(ERR_TABEXPECTED, index);
    std::vector<VectorShapeItem> items;
    for (int32_t i = 0;; ++i) {
        vm_push_number(vm, i);
        vm_get_table(vm, index);
        if (vm_is_nil(vm, -1)) {
            vm_pop(vm, 1);
            break;
        }
        if (!vm_is_table(vm, -1)) {
            vm_pop(vm, 1);
            return ERR_TABEXPECTED3;
        }
        VectorShapeItem item;
        // The item table is popped before the result is examined, which keeps the stack level on
        // failure as well as on success.
        const int e = path_item_read(vm, vm_get_top(vm), &item);
        vm_pop(vm, 1);
        if (e) return e;
        items.push_back(item);
    }
    return vector_shapes_brush(items, id);
}

int vectorgraphics_lib_init(VMState* vm) {
    vector_engine_init();  // FreeType starts with the first shape drawn (ttf_library)
    // The dash array has to be released before the next line overwrites the struct, or the pointer
    // to it would be lost when the library is initialised again.
    vector_style_free_dash(&g_vector_style);
    g_vector_style = VectorStyle{0, 0, 0.0, 0, nullptr, 0, 10.0};
    if (int e = register_library_commands(vm, kVectorCommands, "vectorgraphics")) return e;
    vm_register_static_constants(vm, kVectorConstants);
    return objreg_register_list_once(&g_vector_paths);
}

// Paths go first because their text entries refer to the vector fonts; in this order no path
// outlives a font handle it holds.
void vectorgraphics_lib_free(VMState* vm) {
    vector_free_all_paths(vm);
    for (FontListEntry* e = font_list_head(); e; e = e->next)
        if (e->font) font_free_vector_fonts(e->font);
}
