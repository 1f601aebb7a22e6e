// Text layers drawn again from their description (see text_layer.h).
#include "text/text_layer.h"

#include <cmath>
#include <cstring>

#include "base/error_codes.h"
#include "core/memory.h"
#include "display/draw_options.h"
#include "display/layer.h"
#include "display/layer_style.h"
#include "graphics/blit_core.h"
#include "graphics/bitmap.h"
#include "graphics/coords.h"
#include "text/font_manager.h"
#include "text/text_layout.h"
#include "text/text_lib.h"
#include "text/text_output.h"

// Packs a text and its drawing parameters into one flat record, a fixed head followed by the text
// bytes and one spare byte, and turns such a record back into drawn text. Reading checks the size
// against the stored length, so whatever builds a record must keep both in step. Drawing and
// scaling share a path: the record is read, a temporary frame is placed at the requested position,
// and text_output runs on it. The frame borrows its text from a local string, which is why that
// pointer is cleared before the parameters are freed.
int text_layer_describe(LayerFrameState* state, const TextParams& params, const char* text, size_t length,
                        int literal, int32_t req_x, int32_t req_y) {
    if (length > size_t(INT32_MAX) - sizeof(TextLayerDesc) - 1) return ERR_MEM;
    TextLayerDesc head{};
    head.params = params;
    head.params.text = nullptr;
    head.params.wrap_table = nullptr;
    head.params.wrap_table_count = 0;
    head.params.tab_positions = nullptr;
    head.literal = literal;
    head.req_x = req_x;
    head.req_y = req_y;
    head.text_length = int32_t(length);
    const uint32_t size = uint32_t(sizeof head + length + 1);
    auto* buffer = static_cast<uint8_t*>(sys_alloc(size, 1));
    if (!buffer) return ERR_MEM;
    std::memcpy(buffer, &head, sizeof head);
    if (length) std::memcpy(buffer + sizeof head, text, length);
    const int e = frame_state_set_desc(state, buffer, size);
    sys_free(buffer);
    return e;
}

// Everything is zeroed before the parameters are filled in, so literal and text_length start at 0;
// text_layer_desc_write sets the length once the text is known.
void text_layer_desc_start(TextLayerDesc* head, int32_t x, int32_t y) {
    *head = TextLayerDesc{};
    text_params_init(&head->params, text_default_encoding());
    head->req_x = x;
    head->req_y = y;
}

// The size must match exactly: a 5-byte text needs the head plus 6 bytes. A negative length is
// refused before its conversion to size_t would make it huge. On that failure *head has already
// been overwritten, while *text is still untouched.
bool text_layer_desc_read(const uint8_t* desc, uint32_t size, TextLayerDesc* head, std::string* text) {
    if (!desc || size < sizeof(TextLayerDesc)) return false;
    std::memcpy(head, desc, sizeof *head);
    if (head->text_length < 0 || size_t(size) != sizeof *head + size_t(head->text_length) + 1) return false;
    text->assign(reinterpret_cast<const char*>(desc) + sizeof *head, size_t(head->text_length));
    return true;
}

int text_layer_desc_write(const TextLayerDesc& head, const std::string& text, LayerDescBuffer* out) {
    // The subtraction stands on the limit's side so the check cannot overflow; passing it means
    // both the length and the total size fit in 32 bits.
    if (text.size() > size_t(INT32_MAX) - sizeof head - 1) return ERR_MEM;
    const uint32_t size = uint32_t(sizeof head + text.size() + 1);
    auto* buffer = static_cast<uint8_t*>(sys_alloc(size, 1));
    if (!buffer) return ERR_MEM;
    // The length comes from the text, not from the caller's head, which may still hold the length
    // of an earlier text.
    TextLayerDesc h = head;
    h.text_length = int32_t(text.size());
    std::memcpy(buffer, &h, sizeof h);
    if (!text.empty()) std::memcpy(buffer + sizeof h, text.data(), text.size());
    LayerDescBuffer fresh;
    fresh.data = buffer;
    fresh.size = size;
    *out = static_cast<LayerDescBuffer&&>(fresh);
    return 0;
}

namespace {

// The frame of the description's text drawn as a layer of the type with its requested
// position at (x, y): a printed text stands where its cursor and margins put it, and
// they move with it. The frame's text points into `text`.
void text_layer_frame(const TextLayerDesc& head, const std::string& text, int32_t type, int32_t x, int32_t y,
                      TextFrame* frame) {
    frame->params = head.params;
    TextParams* p = &frame->params;
    p->text = text.c_str();
    if (type == TEXTKIND_PRINT) {
        // A print moves by the distance from its recorded position: recorded at 100 and drawn at
        // 130, a cursor at 110 goes to 140 and a left margin at 100 to 130. A wrap limit of 0
        // stays 0, since shifting it would create a limit.
        const int32_t dx = x - head.req_x, dy = y - head.req_y;
        frame->x = CENTER;
        p->cursor_x += dx;
        p->cursor_y += dy;
        p->left_margin += dx;
        if (p->wrap_limit) p->wrap_limit += dx;
    } else {
        frame->x = x;
        frame->y = y;
    }
}

}  // namespace

int text_layer_draw(VMState* vm, int32_t type, const uint8_t* desc, uint32_t size, int32_t x, int32_t y, const TransformSpec* transform, DrawAttrs* attrs) {
    TextLayerDesc head{};
    std::string text;
    if (!text_layer_desc_read(desc, size, &head, &text)) return ERR_BADLAYERTYPE;
    TextFrame frame{};
    text_layer_frame(head, text, type, x, y, &frame);
    TextParams* p = &frame.params;
    // text_output gets a local copy because the caller's transform is const.
    TransformSpec t = *transform;
    // The layer keeps its palette mode; the text is drawn with the one it was made with.
    const int e = text_output(vm, 0, nullptr, &frame, type, head.literal, g_blit_settings.palette_mode, &t, attrs, 0,
                              nullptr);
    p->text = nullptr;
    text_params_free(p);
    return e;
}

namespace {

// The description's font opened again at `size` pixels (or points), from the file and
// engine it was opened with; null when it is not a font the built-in engine draws at any
// size.
Font* text_font_at_size(const Font* font, int32_t size) {
    const FontListEntry* entry = font ? font->list_entry : nullptr;
    // The size test also catches factors that round to nothing: size 10 at 0.04 gives 0.
    if (!entry || font->type != FONT_TRUETYPE || !font->scalable || size < 1) return nullptr;
    Font* sized = nullptr;
    if (font_open(entry->name, size, int(entry->cache), int(entry->use_points), font->charmap, 0, entry->loader,
                  entry->adapter[0] ? entry->adapter : nullptr, entry->tags, &sized))
        return nullptr;
    return sized;
}

}  // namespace

int text_layer_scaled(VMState* vm, int32_t type, const uint8_t* desc, uint32_t size, int32_t x, int32_t y, double fx,
                      double fy, LayerScaledImages* out) {
    *out = LayerScaledImages{};
    TextLayerDesc head{};
    std::string text;
    if (!text_layer_desc_read(desc, size, &head, &text)) return ERR_BADLAYERTYPE;
    // A font is drawn at one size: factors that differ leave the finished image to be scaled.
    if (!(fx > 0) || !(fy > 0) || std::fabs(fx - fy) > 0.01) return 0;
    const Font* drawn = head.params.font;
    // Size 18 at a factor of 1.5 reopens the font at 27. Without a usable font the function
    // returns 0 with an empty result, not an error.
    Font* font = drawn ? text_font_at_size(drawn, int32_t(std::lround(drawn->size * fy))) : nullptr;
    if (!font) return 0;
    TextFrame frame{};
    text_layer_frame(head, text, type, x, y, &frame);
    TextParams* p = &frame.params;
    p->font = font;
    if (type != TEXTKIND_PRINT) {
        frame.x = int32_t(std::lround(x * fx));
        frame.y = int32_t(std::lround(y * fy));
    }
    // This must follow text_layer_frame, whose shift is in unscaled units; scaling first would add
    // an unscaled distance to scaled margins.
    text_params_scale_lengths(p, fx, fy, true);
    TransformSpec t;
    transform_copy_default(&t);
    TextImage r{};
    const int e = text_output(vm, 0, nullptr, &frame, type, head.literal, g_blit_settings.palette_mode, &t, nullptr,
                              TEXTOUT_IMAGES_ONLY, &r);
    p->text = nullptr;
    text_params_free(p);
    if (e) return e;
    out->image = r.image, out->mask = r.mask, out->alpha = r.alpha, out->palette_image = r.palette_image;
    if (r.palette_image) {
        // The palette is copied to the heap because r is local; if that allocation fails, the
        // images already handed to *out are released before returning.
        out->palette = static_cast<uint32_t*>(sys_alloc(sizeof r.palette, 0));
        if (!out->palette) {
            bitmap_free_set(&out->image, &out->mask, &out->alpha, &out->palette_image, nullptr);
            return ERR_MEM;
        }
        std::memcpy(out->palette, r.palette, sizeof r.palette);
    }
    out->transparent_pen = r.transparent_pen;
    out->x = r.x_offset, out->y = r.y_offset;
    out->width = r.width, out->height = r.height;
    return 0;
}
