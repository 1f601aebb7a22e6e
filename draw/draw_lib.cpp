// The "draw" library: its command table, the style commands (fill style, form style and
// line width of the draw state) and its constants. The shape commands are not built yet
// (their rows raise ERR_UNIMPLCMD).
#include "base/error_codes.h"
#include "core/number_conv.h"
#include "draw/draw_lib.h"
#include "draw/draw_state.h"
#include "pictures/gradient_spec.h"
#include "runtime/handler_helpers.h"
#include "runtime/library_registry.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"
#include "vm/vm_labels.h"

namespace {

uint32_t color_arg(VMState* vm, int index) { return num_to_u32(vm_check_number(vm, index)); }

int dr_set_fill_style(VMState* vm) {
    check_arg_count(vm, 1, 6, 0, 0);
    DrawState* s = draw_state_get();
    const int top = vm_get_top(vm);
    s->fill_style = num_to_i32(vm_check_number(vm, 1));
    switch (s->fill_style) {
        case FILLNONE: s->line_width = num_to_i32(vm_opt_number(vm, 2, 1)); break;
        case FILLCOLOR: break;
        case FILLGRADIENT: {
            GradientSpec spec = s->gradient;
            spec.type = num_to_i32(vm_check_number(vm, 2));
            spec.start_color = color_arg(vm, 3);
            spec.end_color = color_arg(vm, 4);
            s->gradient = spec;
            if (top >= 5) {
                if (int e = gradient_spec_from_table(vm, 5, &s->gradient)) return e;
            }
            break;
        }
        case FILLTEXTURE:
            get_object_id_arg(&s->texture_brush, vm, 2);
            s->texture_x = num_to_i32(vm_opt_number(vm, 3, 0));
            s->texture_y = num_to_i32(vm_opt_number(vm, 4, 0));
            break;
        default: return ERR_WRONGUSAGE;
    }
    draw_state_clamp(s);
    return 0;
}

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
        default: set_field_int(vm, "thickness", s->line_width); break;
    }
    return 2;
}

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

int dr_set_form_style(VMState* vm) {
    check_arg_count(vm, 1, 4, 0, 0);
    DrawState* s = draw_state_get();
    const int32_t style = num_to_i32(vm_check_number(vm, 1));
    const int top = vm_get_top(vm);
    if (style & FORM_NORMAL) {
        s->form_style = FORM_NORMAL;
        return 0;
    }
    if (top == 2 && vm_is_table(vm, 2)) {
        read_effect_table(vm, style, s);
    } else if (style == FORM_SHADOW) {
        if (top >= 2) s->shadow_color = color_arg(vm, 2);
        if (top >= 3) s->shadow_size = num_to_i32(vm_check_number(vm, 3));
        if (top >= 4) s->shadow_dir = num_to_i32(vm_check_number(vm, 4));
    } else if (style == FORM_BORDER) {
        if (top >= 2) s->border_color = color_arg(vm, 2);
        if (top >= 3) s->border_size = num_to_i32(vm_check_number(vm, 3));
    } else if (top > 1) {
        return ERR_TOOMANYARGS;
    }
    s->form_style |= style;
    draw_state_clamp(s);
    return 0;
}

int dr_get_form_style(VMState* vm) {
    check_arg_count(vm, 0, 0, 0, 0);
    const DrawState* s = draw_state_get();
    vm_push_number(vm, s->form_style);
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
    const int32_t width = num_to_i32(vm_check_number(vm, 1));
    if (width <= 0) return ERR_WRONGUSAGE;
    draw_state_get()->line_width = width;
    return 0;
}

int dr_get_line_width(VMState* vm) {
    check_arg_count(vm, 0, 0, 0, 0);
    vm_push_number(vm, draw_state_get()->line_width);
    return 1;
}

const CommandEntry kDrawCommands[] = {
    {"Box", cmd_not_built},
    {"Plot", cmd_not_built},
    {"Ellipse", cmd_not_built},
    {"Line", cmd_not_built},
    {"Circle", cmd_not_built},
    {"Polygon", cmd_not_built},
    {"SetFillStyle", dr_set_fill_style},
    {"ReadPixel", cmd_not_built},
    {"Cls", cmd_not_built},
    {"Arc", cmd_not_built},
    {"SetFormStyle", dr_set_form_style},
    {"SetLineWidth", dr_set_line_width},
    {"GetFillStyle", dr_get_fill_style},
    {"GetFormStyle", dr_get_form_style},
    {"GetLineWidth", dr_get_line_width},
    {nullptr, nullptr},
};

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

int draw_lib_init(VMState* vm) {
    draw_state_reset(draw_state_get());
    if (int e = draw_init_storage()) return e;
    if (int e = register_library_commands(vm, kDrawCommands, "draw")) return e;
    vm_register_constants(vm, kDrawConstants, 0);
    return 0;
}

void draw_lib_free(VMState*) { draw_free(); }
