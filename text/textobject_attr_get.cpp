// GetAttribute for text objects: size, image kind, the font attributes of the font the
// text was made with, the text, the count, palette data and the display offsets.
#include "base/error_codes.h"
#include "display/object_attr_get.h"
#include "runtime/handler_helpers.h"
#include "runtime/object_attrs.h"
#include "text/font_attr_get.h"
#include "text/text_lib.h"
#include "text/text_object.h"
#include "vm/vm_api.h"

int text_object_attribute(VMState* vm, int attribute) {
    if (attribute == ATTR_COUNT) return attr_push_number(vm, objreg_count(OBJTYPE_TEXTOBJECT));
    ObjectId id{};
    get_object_id_arg(&id, vm, 2);
    TextObject* o = nullptr;
    if (int e = textobj_find(vm, id, 0, &o)) return e;
    switch (attribute) {
    case ATTR_WIDTH: return attr_push_number(vm, o->width);
    case ATTR_HEIGHT: return attr_push_number(vm, o->height);
    case ATTR_TYPE: return attr_push_number(vm, o->kind);
    case ATTR_TEXT: vm_push_string(vm, o->params.text ? o->params.text : ""); return 1;
    case ATTR_DEPTH: return attr_push_number(vm, o->palette_image ? o->kind : 0);
    case ATTR_PALETTE: return attr_push_palette(vm, o->palette, o->palette_image ? o->kind : 0);
    case ATTR_TRANSPARENTPEN: return attr_push_number(vm, o->palette_image ? o->transparent_pen : -1);
    case ATTR_ADJUSTX: return attr_push_number(vm, o->x_offset);
    case ATTR_ADJUSTY: return attr_push_number(vm, o->y_offset);
    default: break;
    }
    if (is_font_attribute(attribute) && o->params.font) return font_attribute(vm, o->params.font, attribute);
    return OBJATTR_PASS;
}
