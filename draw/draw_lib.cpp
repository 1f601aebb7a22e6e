// The "draw" library: its command table, the shape commands (boxes, circles, ellipses,
// arcs, polygons, lines), pixels and clearing, the style commands (fill style, form
// style and line width of the draw state) and its constants.
#include "base/error_codes.h"
#include "core/number_conv.h"
#include "draw/draw_lib.h"
#include "draw/draw_state.h"
#include "draw/path_draw.h"
#include "draw/shape_draw.h"
#include "display/draw_options.h"
#include "graphics/coords.h"
#include "runtime/errors.h"
#include "pictures/gradient_spec.h"
#include "runtime/handler_helpers.h"
#include "runtime/library_registry.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"
#include "vm/vm_labels.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

uint32_t color_arg(VMState* vm, int index) { return num_to_u32(vm_check_number(vm, index)); }

// Writes the style and its parameters straight into the global draw state, where job_options later
// copies them into a shape's job. Which arguments after the first are read depends on the style;
// FILLCOLOR reads none.
int dr_set_fill_style(VMState* vm) {
    check_arg_count(vm, 1, 6, 0, 0);
    DrawState* s = draw_state_get();
    const int top = vm_get_top(vm);
    s->fill_style = vm_check_int32(vm, 1);
    switch (s->fill_style) {
        // The outline thickness shares line_width with SetLineWidth, so leaving the argument out
        // sets that width back to 1.
        case FILLNONE: s->line_width = vm_opt_int32(vm, 2, 1); break;
        case FILLCOLOR: break;
        case FILLGRADIENT: {
            // Filled in as a copy, so that the stored gradient takes the type and both colours
            // together, after all three arguments have been read.
            GradientSpec spec = s->gradient;
            spec.type = vm_check_int32(vm, 2);
            spec.start_color = color_arg(vm, 3);
            spec.end_color = color_arg(vm, 4);
            s->gradient = spec;
            if (top >= 5) {
                // The table is applied to the gradient already stored above, so it has to come
                // after that assignment.
                if (int e = gradient_spec_from_table(vm, 5, &s->gradient)) return e;
            }
            break;
        }
        case FILLTEXTURE:
            get_object_id_arg(&s->texture_brush, vm, 2);
            s->texture_x = vm_opt_int32(vm, 3, 0);
            s->texture_y = vm_opt_int32(vm, 4, 0);
            break;
        default: return ERR_WRONGUSAGE;
    }
    // Here a thickness of 0 or less becomes 1 instead of being refused, unlike in
    // dr_set_line_width.
    draw_state_clamp(s);
    return 0;
}

// The return value is the number of results pushed: the style alone for FILLCOLOR, which has no
// parameters, else the style and a table of them.
int dr_get_fill_style(VMState* vm) {
    check_arg_count(vm, 0, 0, 0, 0);
    const DrawState* s = draw_state_get();
    vm_push_number(vm, s->fill_style);
    if (s->fill_style == FILLCOLOR) return 1;
    vm_new_table(vm);
    switch (s->fill_style) {
        case FILLGRADIENT:
            set_field_int(vm, "type", s->gradient.type);
            gradient_spec_write(vm, "", s->gradient);
            break;
        case FILLTEXTURE:
            set_field_object_id(vm, "brush", s->texture_brush);
            set_field_int(vm, "x", s->texture_x);
            set_field_int(vm, "y", s->texture_y);
            break;
        // FILLNONE ends here; its one parameter is the line width.
        default: set_field_int(vm, "thickness", s->line_width); break;
    }
    return 2;
}

// Takes the effect parameters from the table at argument 2. The flags are tested one by one, so
// style 96 (FORM_SHADOW 32 + FORM_BORDER 64) reads both groups from the same table.
void read_effect_table(VMState* vm, int32_t style, DrawState* s) {
    if (style & FORM_SHADOW) {
        get_field_uint(vm, 2, "shadowcolor", &s->shadow_color, nullptr);
        get_field_int(vm, 2, "shadowsize", &s->shadow_size, nullptr);
        get_field_int(vm, 2, "shadowdir", &s->shadow_dir, nullptr);
    }
    if (style & FORM_BORDER) {
        get_field_uint(vm, 2, "bordercolor", &s->border_color, nullptr);
        get_field_int(vm, 2, "bordersize", &s->border_size, nullptr);
    }
}

// Adds effects to the form style. Parameters come either from a table, which works for combined
// flags, or as positional arguments, which are accepted for exactly one of FORM_SHADOW and
// FORM_BORDER.
int dr_set_form_style(VMState* vm) {
    check_arg_count(vm, 1, 4, 0, 0);
    DrawState* s = draw_state_get();
    const int32_t style = vm_check_int32(vm, 1);
    const int top = vm_get_top(vm);
    // FORM_NORMAL is the way to switch effects off: it replaces the whole style, and other flags
    // and arguments given with it are ignored.
    if (style & FORM_NORMAL) {
        s->form_style = FORM_NORMAL;
        return 0;
    }
    if (top == 2 && vm_is_table(vm, 2)) {
        read_effect_table(vm, style, s);
    } else if (style == FORM_SHADOW) {
        if (top >= 2) s->shadow_color = color_arg(vm, 2);
        if (top >= 3) s->shadow_size = vm_check_int32(vm, 3);
        if (top >= 4) s->shadow_dir = vm_check_int32(vm, 4);
    } else if (style == FORM_BORDER) {
        if (top >= 2) s->border_color = color_arg(vm, 2);
        if (top >= 3) s->border_size = vm_check_int32(vm, 3);
    } else if (top > 1) {
        // Positional values would be ambiguous for any other style: 96 with a number as second
        // argument ends here, while 96 on its own keeps the stored sizes and colours.
        return ERR_TOOMANYARGS;
    }
    // Flags accumulate over calls and the FORM_NORMAL bit stays set: after a reset (1),
    // FORM_SHADOW gives 33 and a following FORM_BORDER gives 97.
    s->form_style |= style;
    draw_state_clamp(s);
    return 0;
}

int dr_get_form_style(VMState* vm) {
    check_arg_count(vm, 0, 0, 0, 0);
    const DrawState* s = draw_state_get();
    vm_push_number(vm, s->form_style);
    // Without shadow or border there is nothing to list, so only the style is returned, even when
    // FORM_ANTIALIAS is set.
    if (!(s->form_style & (FORM_SHADOW | FORM_BORDER))) return 1;
    vm_new_table(vm);
    if (s->form_style & FORM_SHADOW) {
        set_field_uint(vm, "shadowcolor", s->shadow_color);
        set_field_int(vm, "shadowsize", s->shadow_size);
        set_field_int(vm, "shadowdir", s->shadow_dir);
    }
    if (s->form_style & FORM_BORDER) {
        set_field_int(vm, "bordersize", s->border_size);
        set_field_uint(vm, "bordercolor", s->border_color);
    }
    return 2;
}

int dr_set_line_width(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    const int32_t width = vm_check_int32(vm, 1);
    // Checked before the state is touched, so a refused width leaves the old one in force.
    if (width <= 0) return ERR_WRONGUSAGE;
    draw_state_get()->line_width = width;
    return 0;
}

int dr_get_line_width(VMState* vm) {
    check_arg_count(vm, 0, 0, 0, 0);
    vm_push_number(vm, draw_state_get()->line_width);
    return 1;
}

// ---- shapes ----

// The colour and the options table of a shape command from argument `first` on: a table
// there is the options (colour 0); else a number is the colour and a table right after
// it the options. *next is the first argument after the colour.
void colour_and_options(VMState* vm, int first, uint32_t* colour, int* options, int* next) {
    const int top = vm_get_top(vm);
    *colour = 0;
    *options = 0;
    *next = first;
    // With no argument left, *next lies above the stack top, so the callers' tests against it find
    // no further positional arguments.
    if (top < first) return;
    if (vm_is_table(vm, first)) {
        *options = first;
        *next = first + 1;
        return;
    }
    *colour = color_arg(vm, first);
    *next = first + 1;
    // For first = 5, a colour followed by a table gives options 6 and next 7; a colour followed by
    // a number gives options 0 and next 6, and the caller reads that number itself.
    if (top >= first + 1 && vm_is_table(vm, first + 1)) {
        *options = first + 1;
        *next = first + 2;
    }
}

// Options (or the defaults) and a positional rotation into the job; the anchor is taken
// off the position.
int job_options(VMState* vm, int options, int rotation_index, ShapeJob* job, DrawAttrs* attrs) {
    // Needs the job's position and size set beforehand, since the transformation and the anchor
    // shift are computed from them. It leaves x and y changed, so it must run once per job.
    TransformSpec t;
    if (options) {
        if (int e = parse_standard_draw_tags(vm, options, job->width, job->height, 0, 0, 0, &t, attrs,
                                             DRAWTAGS_RESET | DRAWTAGS_NO_SIZE))
            return e;
        transform_spec_compute(&t, job->width, job->height);
    } else {
        reset_draw_tags(&t, attrs, 0, 0, 0, 0);
        transform_spec_compute(&t, job->width, job->height);
    }
    // Callers pass index 0 when an options table was given, which rules out a positional angle.
    // The remainder keeps the sign: 450 turns into 90 and -450 into -90.
    if (rotation_index && vm_get_top(vm) >= rotation_index && !vm_is_table(vm, rotation_index)) {
        const double angle = std::fmod(vm_check_number(vm, rotation_index), 360.0);
        // Replaces the matrix computed above by a plain rotation at scale 1.
        gfx_make_transform(&t.matrix, 0, 0, job->width, job->height, 1.0, 1.0, angle);
    }
    job->matrix[0] = t.matrix.sx;
    job->matrix[1] = t.matrix.rx;
    job->matrix[2] = t.matrix.ry;
    job->matrix[3] = t.matrix.sy;
    job->anchor_x = t.anchorx;
    job->anchor_y = t.anchory;
    // The position is resolved before the anchor is taken off, because a shifted special
    // coordinate would no longer be recognised. A resolved x of 200 with width 101 and anchor 0.5
    // ends at 200 - 50 = 150, as 50.5 is cut to 50.
    job->x = gfx_resolve_x(job->x, job->width, 0, t.anchorx);
    job->y = gfx_resolve_y(job->y, job->height, 0, t.anchory);
    job->x -= int32_t(job->width * t.anchorx);
    job->y -= int32_t(job->height * t.anchory);
    // A copy by value: later changes to the global draw state do not reach this job.
    job->style = *draw_state_get();
    return 0;
}

// With ForcePathUse on, shapes go through the vector engine as paths.
int draw_shape_or_path(VMState* vm, ShapeJob& job, const DrawAttrs* attrs) {
    return g_force_path_use ? vector_draw_shape(vm, job, attrs) : shape_draw(vm, job, attrs);
}

// Positions, sizes and radii are whole numbers kept within +-2^28 (the special
// coordinates lie well inside), so that no sum of them leaves 32 bits.
constexpr double kCoordLimit = double(1 << 28);
// Fractions are cut towards zero before the limit applies: -2.7 gives -2, and 1e12 gives
// 268435456.
int32_t int_arg(VMState* vm, int index) {
    return num_to_i32(std::clamp(std::trunc(vm_check_number(vm, index)), -kCoordLimit, kCoordLimit));
}

// After the colour come either an options table or a corner level and a rotation, as positions 6
// and 7 when the colour is at 5.
int dr_box(VMState* vm) {
    check_arg_count(vm, 4, 7, 0, 0);
    ShapeJob job;
    job.kind = 14;
    job.x = int_arg(vm, 1);
    job.y = int_arg(vm, 2);
    job.width = int_arg(vm, 3);
    job.height = int_arg(vm, 4);
    if (job.width < 1 || job.height < 1) return ERR_WRONGUSAGE;
    uint32_t colour;
    int options, next;
    colour_and_options(vm, 5, &colour, &options, &next);
    job.colour = colour;
    int rotation = 0;
    if (options) {
        int32_t level = 0;
        if (get_field_int(vm, options, "roundlevel", &level, nullptr))
            for (int32_t& c : job.corners) c = level;
        static const char* const kCorners[4] = {"cornera", "cornerb", "cornerc", "cornerd"};
        // Read after roundlevel, so a single corner wins over the common level: roundlevel 50 with
        // cornerb 0 leaves the second corner square.
        for (int i = 0; i < 4; ++i) get_field_int(vm, options, kCorners[i], &job.corners[i], nullptr);
    } else if (vm_get_top(vm) >= next) {
        const int32_t level = int_arg(vm, next);
        for (int32_t& c : job.corners) c = level;
        rotation = next + 1;
    }
    // Applies to levels from the table and from the argument list alike; 150 becomes 100 and -5
    // becomes 0.
    for (int32_t& c : job.corners) c = std::clamp(c, 0, 100);
    DrawAttrs attrs;
    if (int e = job_options(vm, options, rotation, &job, &attrs)) return e;
    return draw_shape_or_path(vm, job, &attrs);
}

// Shared by circles (15), ellipses (16) and arcs (31). The centre position is always in arguments
// 1 and 2; first is the index where the colour may start, which differs as the commands take
// different numbers of arguments before it.
int ellipse_common(VMState* vm, int32_t kind, int32_t rx, int32_t ry, int first) {
    if (rx < 1 || ry < 1) return ERR_WRONGUSAGE;
    ShapeJob job;
    job.kind = kind;
    job.x = int_arg(vm, 1);
    job.y = int_arg(vm, 2);
    job.rx = rx;
    job.ry = ry;
    // An odd size leaves one middle pixel with the radius on both sides: rx 10 gives 21. With
    // radii up to 2^28 the result stays within 32 bits.
    job.width = 2 * rx + 1;
    job.height = 2 * ry + 1;
    uint32_t colour;
    int options, next;
    colour_and_options(vm, first, &colour, &options, &next);
    job.colour = colour;
    // For an arc, first is 7, so without options the direction is argument 8 and, once next has
    // moved on, the rotation is argument 9.
    if (kind == 31) {
        job.start = int_arg(vm, 5);
        job.end = int_arg(vm, 6);
        if (options) {
            get_field_int(vm, options, "clockwise", &job.clockwise, nullptr);
        } else if (vm_get_top(vm) >= next) {
            job.clockwise = int_arg(vm, next);
            ++next;
        }
    }
    DrawAttrs attrs;
    if (int e = job_options(vm, options, options ? 0 : next, &job, &attrs)) return e;
    return draw_shape_or_path(vm, job, &attrs);
}

int dr_ellipse(VMState* vm) {
    check_arg_count(vm, 4, 6, 0, 0);
    return ellipse_common(vm, 16, int_arg(vm, 3), int_arg(vm, 4), 5);
}

int dr_circle(VMState* vm) {
    check_arg_count(vm, 3, 5, 0, 0);
    const int32_t r = int_arg(vm, 3);
    // One radius serves both axes; the colour follows directly as argument 4.
    return ellipse_common(vm, 15, r, r, 4);
}

int dr_arc(VMState* vm) {
    check_arg_count(vm, 6, 9, 0, 0);
    return ellipse_common(vm, 31, int_arg(vm, 3), int_arg(vm, 4), 7);
}

// The count vertex pairs of the table at index; ERR_NUMTABLEARG naming "polygon" for an
// element that is not a number.
int polygon_vertices_read(VMState* vm, int index, int32_t count, std::vector<DrawPoint>* out) {
    out->resize(size_t(count));
    // The table is flat and counted from 0, x before y: element 5 is the y of point 2. The index
    // must count from the bottom of the stack, since the pushed key shifts positions counted from
    // the top.
    for (int32_t i = 0; i < 2 * count; ++i) {
        vm_push_number(vm, i);
        vm_get_table(vm, index);
        if (vm_type(vm, -1) != VT_NUMBER) {
            // The stack is levelled before the error return as well.
            vm_pop(vm, 1);
            set_error_arg_string("polygon");
            return ERR_NUMTABLEARG;
        }
        const double v = std::clamp(std::trunc(vm_to_number(vm, -1)), -kCoordLimit, kCoordLimit);
        vm_pop(vm, 1);
        if (i % 2) (*out)[size_t(i / 2)].y = v;
        else (*out)[size_t(i / 2)].x = v;
    }
    return 0;
}

int dr_polygon(VMState* vm) {
    check_arg_count(vm, 4, 6, 0, 0);
    ShapeJob job;
    job.kind = 27;
    job.x = int_arg(vm, 1);
    job.y = int_arg(vm, 2);
    if (!vm_is_table(vm, 3)) return ERR_TABEXPECTED;
    const int32_t count = int_arg(vm, 4);
    // Checked before the vertices are read, so the count that sizes the vector is already bounded
    // and points[0] exists.
    if (count < 2 || count > 999) return ERR_WRONGUSAGE;
    if (int e = polygon_vertices_read(vm, 3, count, &job.points)) return e;
    // Finds the bounding box and moves its corner into the job's position, leaving vertices that
    // start at 0. Vertices (10,20) and (30,5) become (0,15) and (20,0), x grows by 10 and y by 5,
    // and the size is 21 x 16.
    double minx = job.points[0].x, miny = job.points[0].y, maxx = minx, maxy = miny;
    for (const DrawPoint& p : job.points) {
        minx = std::min(minx, p.x), miny = std::min(miny, p.y);
        maxx = std::max(maxx, p.x), maxy = std::max(maxy, p.y);
    }
    for (DrawPoint& p : job.points) p.x -= minx, p.y -= miny;
    job.x += int32_t(minx);
    job.y += int32_t(miny);
    job.width = int32_t(maxx - minx) + 1;
    job.height = int32_t(maxy - miny) + 1;
    uint32_t colour;
    int options, next;
    colour_and_options(vm, 5, &colour, &options, &next);
    job.colour = colour;
    DrawAttrs attrs;
    if (int e = job_options(vm, options, options ? 0 : next, &job, &attrs)) return e;
    return draw_shape_or_path(vm, job, &attrs);
}

int dr_line(VMState* vm) {
    check_arg_count(vm, 4, 7, 0, 0);
    const int32_t x1 = int_arg(vm, 1), y1 = int_arg(vm, 2), x2 = int_arg(vm, 3), y2 = int_arg(vm, 4);
    uint32_t colour;
    int options, next;
    colour_and_options(vm, 5, &colour, &options, &next);
    int32_t thickness = 1, arrowhead = 0;
    int rotation = 0;
    if (options) {
        get_field_int(vm, options, "thickness", &thickness, nullptr);
        get_field_int(vm, options, "arrowhead", &arrowhead, nullptr);
    } else if (vm_get_top(vm) >= next) {
        thickness = int_arg(vm, next);
        // Only thickness and rotation can be given by position; an arrowhead needs the options
        // table.
        rotation = next + 1;
    }
    if (arrowhead > 2 || arrowhead < 0) return ERR_WRONGUSAGE;
    ShapeJob job;
    job.kind = 17;
    // The job gets the box around both ends, and the ends relative to it in their given order.
    // From (10,50) to (30,20) the box is at (10,20) with size 21 x 31, and the line runs from
    // (0,30) to (20,0).
    job.x = std::min(x1, x2);
    job.y = std::min(y1, y2);
    job.width = std::abs(x2 - x1) + 1;
    job.height = std::abs(y2 - y1) + 1;
    job.line[0] = x1 - job.x;
    job.line[1] = y1 - job.y;
    job.line[2] = x2 - job.x;
    job.line[3] = y2 - job.y;
    job.thickness = std::clamp(thickness, 1, 64);
    job.arrowhead = arrowhead;
    job.colour = colour;
    DrawAttrs attrs;
    if (int e = job_options(vm, options, rotation, &job, &attrs)) return e;
    if (thickness > 1 && arrowhead > 0) draw_state_get()->fill_style = FILLCOLOR;
    // Lines go to shape_draw even when g_force_path_use is set, unlike the other shape commands
    // here.
    return shape_draw(vm, job, &attrs);
}

int dr_plot(VMState* vm) {
    check_arg_count(vm, 2, 3, 0, 0);
    const int32_t x = int_arg(vm, 1), y = int_arg(vm, 2);
    const uint32_t colour = vm_get_top(vm) >= 3 ? color_arg(vm, 3) : 0;
    // Resolved as an object of one pixel by one, without an anchor.
    return draw_plot(vm, gfx_resolve_x(x, 1, 0, 0), gfx_resolve_y(y, 1, 0, 0), colour);
}

int dr_read_pixel(VMState* vm) {
    check_arg_count(vm, 2, 2, 0, 0);
    const int32_t x = int_arg(vm, 1), y = int_arg(vm, 2);
    uint32_t value = 0;
    // On failure the error code is returned and nothing is pushed.
    if (int e = draw_read_pixel(vm, gfx_resolve_x(x, 1, 0, 0), gfx_resolve_y(y, 1, 0, 0), &value)) return e;
    vm_push_number(vm, value);
    return 1;
}

int dr_cls(VMState* vm) {
    check_arg_count(vm, 0, 1, 0, 0);
    return draw_cls(vm, vm_get_top(vm) >= 1 ? color_arg(vm, 1) : 0);
}

// A handler returns an error code or the number of results it pushed, 0 for none. The null row
// ends the table.
const CommandEntry kDrawCommands[] = {
    {"Box", dr_box},
    {"Plot", dr_plot},
    {"Ellipse", dr_ellipse},
    {"Line", dr_line},
    {"Circle", dr_circle},
    {"Polygon", dr_polygon},
    {"SetFillStyle", dr_set_fill_style},
    {"ReadPixel", dr_read_pixel},
    {"Cls", dr_cls},
    {"Arc", dr_arc},
    {"SetFormStyle", dr_set_form_style},
    {"SetLineWidth", dr_set_line_width},
    {"GetFillStyle", dr_get_fill_style},
    {"GetFormStyle", dr_get_form_style},
    {"GetLineWidth", dr_get_line_width},
    {nullptr, nullptr},
};

// The shape constants are the same numbers the handlers store in ShapeJob::kind, so the two must
// change together. The null row ends the table.
const ConstantEntry kDrawConstants[] = {
    {"BLACK", nullptr, 0x000000},    {"WHITE", nullptr, 0xFFFFFF},    {"MAROON", nullptr, 0x800000},
    {"GREEN", nullptr, 0x008000},    {"OLIVE", nullptr, 0x808000},    {"NAVY", nullptr, 0x000080},
    {"PURPLE", nullptr, 0x800080},   {"TEAL", nullptr, 0x008080},     {"GRAY", nullptr, 0x808080},
    {"SILVER", nullptr, 0xC0C0C0},   {"RED", nullptr, 0xFF0000},      {"LIME", nullptr, 0x00FF00},
    {"YELLOW", nullptr, 0xFFFF00},   {"BLUE", nullptr, 0x0000FF},     {"FUCHSIA", nullptr, 0xFF00FF},
    {"AQUA", nullptr, 0x00FFFF},     {"FILLNONE", nullptr, FILLNONE}, {"FILLCOLOR", nullptr, FILLCOLOR},
    {"FILLGRADIENT", nullptr, FILLGRADIENT}, {"FILLTEXTURE", nullptr, FILLTEXTURE},
    {"BOX", nullptr, 14},            {"CIRCLE", nullptr, 15},         {"ELLIPSE", nullptr, 16},
    {"LINE", nullptr, 17},           {"PLOT", nullptr, 18},           {"POLYGON", nullptr, 27},
    {"ARC", nullptr, 31},            {"ARROWHEAD_NONE", nullptr, 0},  {"ARROWHEAD_SINGLE", nullptr, 1},
    {"ARROWHEAD_DOUBLE", nullptr, 2},
    {nullptr, nullptr, 0},
};

}  // namespace

// The state gets its defaults and old buffers are released before any command is registered. The
// first error stops the start and is passed on.
int draw_lib_init(VMState* vm) {
    draw_state_reset(draw_state_get());
    if (int e = draw_init_storage()) return e;
    if (int e = register_library_commands(vm, kDrawCommands, "draw")) return e;
    vm_register_static_constants(vm, kDrawConstants);
    return 0;
}

// Releases the point buffers only; the draw state keeps its values until the next start resets it.
void draw_lib_free(VMState*) { draw_free(); }
