/*
 * Answers attribute queries about fonts by pushing one value on the VM stack. font_attribute reads
 * the Font record itself; the functions below it first find the font, through an object id, the
 * global print state or a layer's base state, and then hand over to it. OBJATTR_PASS means that
 * nothing was pushed and the query is left unanswered, while a failed lookup comes back as its
 * error code.
 */
#include "text/font_attr_get.h"

#include "base/error_codes.h"
#include "display/display_attr_get.h"
#include "display/layer.h"
#include "display/layer_attr_get.h"
#include "display/object_attr_get.h"
#include "plugins/plugin_caps.h"
#include "runtime/handler_helpers.h"
#include "runtime/object_attrs.h"
#include "text/font.h"
#include "text/font_lib.h"
#include "text/font_manager.h"
#include "text/text_records.h"
#include "vm/vm_api.h"

// The native engine's marker is the loaders' native marker (1), so the loader names of
// fonts are told apart as every other object's are.

bool is_font_attribute(int attribute) {
    static constexpr int kFontAttrs[] = {
        ATTR_FONTASCENDER, ATTR_FONTDESCENDER, ATTR_FONTNAME,        ATTR_FONTSIZE,          ATTR_FONTSCALABLE,
        ATTR_FONTAA,       ATTR_FONTDEPTH,     ATTR_FONTPALETTE,     ATTR_FONTTRANSPARENTPEN, ATTR_FONTTYPE,
        ATTR_FONTENGINE,   ATTR_FONTCHARMAP,   ATTR_FONTLOADER,      ATTR_FONTHEIGHT,        ATTR_FONTFORMAT,
    };
    for (int a : kFontAttrs)
        if (a == attribute) return true;
    return false;
}

int font_attribute(VMState* vm, const Font* f, int attribute) {
    switch (attribute) {
    case ATTR_FONTASCENDER: return attr_push_number(vm, f->baseline);
    // Derived, not stored: a height of 20 with a baseline of 15 gives a descender of 5.
    case ATTR_FONTDESCENDER: return attr_push_number(vm, f->height - f->baseline);
    case ATTR_FONTNAME: vm_push_string(vm, f->name); return 1;
    case ATTR_FONTSIZE: return attr_push_number(vm, f->size);
    case ATTR_FONTSCALABLE: return attr_push_number(vm, f->scalable);
    case ATTR_FONTAA: return attr_push_number(vm, f->antialiased);
    case ATTR_FONTDEPTH: return attr_push_number(vm, font_depth(f));
    case ATTR_FONTPALETTE:
        return attr_push_palette(vm, font_palette(f), static_cast<int32_t>(font_depth(f)));
    case ATTR_FONTTRANSPARENTPEN: return attr_push_number(vm, font_transparent_pen(f));
    case ATTR_FONTTYPE: return attr_push_number(vm, font_attribute_type(f));
    case ATTR_FONTENGINE: return attr_push_number(vm, font_attribute_engine(f));
    case ATTR_FONTCHARMAP: return attr_push_number(vm, f->charmap);
    case ATTR_FONTLOADER: return attr_push_loader(vm, f->engine);
    case ATTR_FONTHEIGHT: return attr_push_number(vm, f->height);
    case ATTR_FONTFORMAT: vm_push_string(vm, f->format_name); return 1;
    default: return OBJATTR_PASS;
    }
}

int font_object_attribute(VMState* vm, int attribute) {
    ObjectId id{};
    get_object_id_arg(&id, vm, 2);
    FontObject* object = nullptr;
    // An unknown handle ends here with the lookup's error, before object is used.
    if (int e = find_font_by_handle(id, &object)) return e;
    return font_attribute(vm, object->font, attribute);
}

int display_text_attribute(VMState* vm, int attribute) {
    const TextStyle& style = g_print_state.style;
    // A pen attribute selects the address of its field, so a null pointer afterwards means that
    // the attribute is not a pen.
    const int32_t* pen = attribute == ATTR_PEN         ? &style.pen
                         : attribute == ATTR_SHADOWPEN ? &style.shadow_pen
                         : attribute == ATTR_BORDERPEN ? &style.border_pen
                         : attribute == ATTR_BULLETPEN ? &style.bullet_pen
                                                       : nullptr;
    // Foreign attributes pass before the display is looked up, so they cannot fail here with a
    // display error.
    if (!pen && !is_font_attribute(attribute)) return OBJATTR_PASS;
    Display* d = nullptr;
    if (int e = display_attr_target(vm, &d)) return e;
    if (pen) return attr_push_number(vm, *pen);
    if (!g_print_state.font) return OBJATTR_PASS;
    return font_attribute(vm, g_print_state.font, attribute);
}

int layer_text_attribute(VMState* vm, int attribute) {
    if (attribute != ATTR_TEXT && !is_font_attribute(attribute)) return OBJATTR_PASS;
    Layer* l = nullptr;
    if (int e = layer_attr_target(vm, &l)) return e;
    const LayerFrameState* s = l->base_state;
    // The type is tested before tail.text is read, because that part of the state is meant for
    // text layers; a layer without a base state gets the same error.
    if ((l->type != OBJTYPE_PRINT && l->type != OBJTYPE_TEXTOUT) || !s) return ERR_NOTXTLAYER;
    if (attribute == ATTR_TEXT) {
        vm_push_lstring(vm, s->tail.text.text ? s->tail.text.text : "", static_cast<size_t>(s->tail.text.text_length));
        return 1;
    }
    const auto* font = static_cast<const Font*>(s->tail.text.font);
    // A text layer without a font passes the query on instead of raising an error.
    return font ? font_attribute(vm, font, attribute) : OBJATTR_PASS;
}
