// The style keys of text layers: what SetLayerStyle changes in a TEXTOUT or PRINT
// layer's description before the layer is drawn again (see text_layer.h).
#include <cstdio>
#include <cstring>
#include <string>

#include "base/error_codes.h"
#include "core/number_conv.h"
#include "display/layer.h"
#include "display/layer_style.h"
#include "files/dos_lib.h"
#include "graphics/coords.h"
#include "runtime/errors.h"
#include "runtime/handler_helpers.h"
#include "text/font.h"
#include "text/font_lib.h"
#include "text/font_manager.h"
#include "text/text_layer.h"
#include "text/text_layout_args.h"
#include "text/text_output.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"

namespace {

// The style bits a text layer keeps; SHADOW 32 and BORDER 64 are the layer's own effects.
constexpr uint32_t kTextLayerStyleBits = TEXTSTYLE_BOLD | TEXTSTYLE_ITALIC | TEXTSTYLE_UNDERLINED | TEXTSTYLE_ANTIALIAS;

// "text": the whole string, of any length.
int read_text_key(VMState* vm, int t, std::string* text, bool* given) {
    // The key sits on top of the stack while the table is read, so t must be an absolute index;
    // one relative to the top would point at another slot.
    vm_push_string(vm, "text");
    vm_raw_get(vm, t);
    *given = !vm_is_nil(vm, -1);
    if (*given) {
        if (!vm_is_string(vm, -1) && !vm_is_number(vm, -1)) {
            // The value comes off the stack on this path too, so an error leaves the stack as deep
            // as it was.
            vm_pop(vm, 1);
            set_error_arg_string("text");
            return ERR_STRTABLEARG;
        }
        size_t length = 0;
        const char* s = vm_to_string(vm, -1);
        length = vm_string_length(vm, -1);
        text->assign(s ? s : "", s ? length : 0);
    }
    vm_pop(vm, 1);
    return 0;
}

// "id": an open font, which wins over the keys below. "font", "fontsize", "fontengine":
// the font opened anew from the given values and the current font's others; a name of a
// file linked into the program opens that file.
int read_font_keys(VMState* vm, int t, TextParams* p) {
    ObjectId id{};
    // An "id" settles the font alone: this branch returns before "font", "fontsize" or
    // "fontengine" are looked at.
    if (get_field_object_id(vm, t, "id", &id, nullptr)) {
        FontObject* object = nullptr;
        if (int e = find_font_by_handle(id, &object)) return e;
        p->font = object->font;
        return 0;
    }
    char name[FONT_NAME_SIZE] = {0};
    int name_given = 0, size_given = 0, engine_given = 0, cache_given = 0;
    int32_t size = 0, engine = 0, cache = 1;
    get_field_string(vm, t, "font", name, sizeof name, &name_given);
    get_field_int(vm, t, "fontsize", &size, &size_given);
    get_field_int(vm, t, "fontengine", &engine, &engine_given);
    get_field_int(vm, t, "fontcache", &cache, &cache_given);
    // "fontcache" by itself opens nothing; it only qualifies an opening caused by one of the other
    // three keys.
    if (!name_given && !size_given && !engine_given) return 0;
    const Font* current = p->font ? p->font : font_default();
    if (!name_given && current) std::snprintf(name, sizeof name, "%s", current->name);
    // A missing value comes from the current font: with only "fontsize" 20 given, the current
    // font's name is opened again at size 20. Size 8 is used when there is no current font at all.
    if (!size_given) size = current ? current->size : 8;
    if (size < 1) return ERR_WRONGUSAGE;
    char loaders[64] = {0};
    font_engine_loader_list(engine_given ? engine : FONTENGINE_INBUILT, loaders, sizeof loaders);
    // Only a name from the table is looked up among the linked files; a name taken over from the
    // current font is opened as it stands. The strings are compared too, because a different
    // pointer may still hold the same name.
    const char* file = name_given ? dos_resolve_linked(vm, name) : name;
    const int linked = file != name && std::strcmp(file, name) != 0;
    Font* font = nullptr;
    // p->font changes only once the opening has succeeded.
    if (int e = font_open(file, size, cache ? 1 : 0, 0, 0, linked, loaders, nullptr, nullptr, &font)) return e;
    p->font = font;
    return 0;
}

}  // namespace

// Builds a complete description in `head` and then lets the table's keys override it. The starting
// point is the layer's own description, the same with its placement reset, or the current print
// state, depending on the old and new type. The layer is not changed, and `out` is written only by
// the last statement, so an error from any key leaves it untouched.
int text_layer_style_read(VMState* vm, int t, const Layer* layer, int32_t type, LayerDescBuffer* out) {
    const LayerFrameState* base = layer->base_state;
    TextLayerDesc head{};
    std::string text;
    if (!base) return ERR_BADLAYERTYPE;
    const bool retyped = type != layer->type;
    const bool from_text = layer_style_is_text_type(layer->type);
    if (type != TEXTKIND_TEXTOUT && type != TEXTKIND_PRINT) return ERR_BADLAYERTYPE;
    if (retyped && from_text) {
        // TextOut and Print into each other: the text and its look stay, the place is
        // the new kind's (below).
        if (!text_layer_desc_read(base->desc, base->desc_size, &head, &text)) return ERR_BADLAYERTYPE;
        TextParams& kept = head.params;
        kept.cursor_x = kept.cursor_y = kept.left_margin = kept.wrap_limit = kept.tab_count = 0;
        std::memset(kept.tab_stops, 0, sizeof kept.tab_stops);
        head.req_x = base->req_x;
        head.req_y = base->req_y;
    } else if (retyped) {
        // A text made from another kind of layer starts from the current print state at
        // the layer's place.
        text_layer_desc_start(&head, base->req_x, base->req_y);
    } else if (!text_layer_desc_read(base->desc, base->desc_size, &head, &text)) {
        return ERR_BADLAYERTYPE;
    } else if (base->tail.text.recoloured) {
        // A recolouring is kept beside the description, not in it; taking it over here keeps that
        // colour when the table has no "color".
        head.params.style.colour = base->tail.text.colour;
    }
    TextParams* p = &head.params;
    const bool print = type == TEXTKIND_PRINT;
    // A text printed anew stands at the display's cursor, within its margins.
    if (retyped && print) text_params_at_cursor(p);
    bool text_given = false;
    if (int e = read_text_key(vm, t, &text, &text_given)) return e;
    // Another kind of layer has no text to carry over. An empty string counts as given; only a nil
    // "text" is missing.
    if (retyped && !from_text && !text_given) return ERR_MISSINGPARAMTR;
    uint32_t colour = 0;
    if (get_field_uint(vm, t, "color", &colour, nullptr)) p->style.colour = colour;
    int32_t bits = 0;
    if (get_field_int(vm, t, "fontstyle", &bits, nullptr)) {
        // TEXTSTYLE_NORMAL wins over other bits in the same value. Otherwise the bits are added: a
        // bold layer given TEXTSTYLE_ITALIC becomes bold and italic. A value with none of the kept
        // bits changes nothing.
        if (bits & TEXTSTYLE_NORMAL) p->style.style = TEXTSTYLE_NORMAL;
        else if (bits & kTextLayerStyleBits)
            p->style.style = (p->style.style & ~uint32_t(TEXTSTYLE_NORMAL)) | (uint32_t(bits) & kTextLayerStyleBits);
    }
    // Read after "fontstyle", so a bit named in both ends up cleared. When the last kept bit goes,
    // the style becomes TEXTSTYLE_NORMAL.
    if (get_field_int(vm, t, "fontstyleclear", &bits, nullptr)) {
        p->style.style &= ~(uint32_t(bits) & kTextLayerStyleBits);
        if (!(p->style.style & kTextLayerStyleBits)) p->style.style = TEXTSTYLE_NORMAL;
    }
    int32_t v = 0;
    if (get_field_int(vm, t, "encoding", &v, nullptr)) {
        if (v != TEXT_ENCODING_ISO8859_1 && v != TEXT_ENCODING_UTF8) return ERR_BADENCODING;
        p->encoding = v;
    }
    int wrap_given = 0;
    // Both keys set the same limit, and "wordwrap", read second, wins when both are present.
    get_field_int(vm, t, "rightmargin", &p->wrap_limit, &wrap_given);
    get_field_int(vm, t, "wordwrap", &p->wrap_limit, &wrap_given);
    if (print && wrap_given && p->wrap_limit < 0) return ERR_WRONGUSAGE;
    int tabs_given = 0;
    if (int e = text_read_tabs_option(vm, t, p, &tabs_given)) return e;
    if (int e = read_font_keys(vm, t, p)) return e;
    if (print) {
        if (get_field_int(vm, t, "leftmargin", &v, nullptr)) {
            if (v < 0) return ERR_WRONGUSAGE;
            p->left_margin = v;
        }
        int32_t cursor[2] = {p->cursor_x, p->cursor_y};
        static const char* const kCursor[2] = {"cursorx", "cursory"};
        for (int i = 0; i < 2; ++i) {
            if (!get_field_int(vm, t, kCursor[i], &cursor[i], nullptr)) continue;
            const int32_t c = cursor[i];
            // The special position constants are refused per axis: CENTER for both, LEFT and RIGHT
            // for x, TOP and BOTTOM for y.
            if (c == CENTER || (i == 0 && (c == LEFT || c == RIGHT)) || (i == 1 && (c == TOP || c == BOTTOM)))
                return ERR_NOCOORDCST;
        }
        // Needs the final margins, so it comes after they are read. With left margin 20 and limit
        // 100, a cursor at 10 or 120 goes to 20, while 100 stays; a limit of 0 means no right
        // bound. It also applies without "cursorx", when a new margin passes the old cursor.
        if (cursor[0] < p->left_margin || (p->wrap_limit > 0 && cursor[0] > p->wrap_limit)) cursor[0] = p->left_margin;
        p->cursor_x = cursor[0];
        p->cursor_y = cursor[1];
    } else {
        get_field_int(vm, t, "align", &p->align, nullptr);
        get_field_int(vm, t, "listmode", &p->list_mode, nullptr);
        if (get_field_int(vm, t, "framemode", &v, nullptr)) p->frame_mode = v;
        int given = 0;
        if (int e = text_read_list_options(vm, t, p, 0, &given)) return e;
    }
    get_field_int(vm, t, "linespacing", &p->line_spacing, nullptr);
    get_field_int(vm, t, "charspacing", &p->char_spacing, nullptr);
    return text_layer_desc_write(head, text, out);
}

// Adds the layer's text keys to the table on top of the stack; without a readable description the
// table stays as it was.
void text_layer_style_write(VMState* vm, const Layer* layer) {
    const LayerFrameState* base = layer->base_state;
    TextLayerDesc head{};
    std::string text;
    if (!base || !text_layer_desc_read(base->desc, base->desc_size, &head, &text)) return;
    const TextParams& p = head.params;
    vm_push_string(vm, "text");
    // Pushed with its length, so zero bytes inside the text survive.
    vm_push_lstring(vm, text.data(), text.size());
    vm_raw_set(vm, -3);
    // The recolouring comes first here as well, so the colour reported is the one in effect.
    set_field_uint(vm, "color", base->tail.text.recoloured ? base->tail.text.colour : p.style.colour);
    const uint32_t style = p.style.style & kTextLayerStyleBits;
    set_field_uint(vm, "fontstyle", style ? style : uint32_t(TEXTSTYLE_NORMAL));
    set_field_int(vm, "align", p.align);
    set_field_int(vm, "leftmargin", p.left_margin);
    set_field_int(vm, "rightmargin", p.wrap_limit);
    set_field_int(vm, "wordwrap", p.wrap_limit);
    set_field_int(vm, "encoding", p.encoding);
    set_field_int(vm, "linespacing", p.line_spacing);
    set_field_int(vm, "charspacing", p.char_spacing);
    if (const Font* font = p.font ? p.font : font_default()) {
        set_field_string(vm, "font", font->name);
        set_field_int(vm, "fontsize", font->size);
    }
    if (layer->type == TEXTKIND_TEXTOUT) {
        // Reported one higher than stored: a stored 0 reads as 1.
        set_field_int(vm, "frame", p.frame + 1);
        set_field_int(vm, "framemode", p.frame_mode);
        set_field_int(vm, "listmode", p.list_mode);
    }
}
