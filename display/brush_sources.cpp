// Brushes from layers and text objects: copies of the images they are shown with.
#include "display/brush_sources.h"

#include "base/error_codes.h"
#include "display/display.h"
#include "display/layer.h"
#include "display/layer_render.h"
#include "pictures/bgpic.h"
#include "pictures/brush_convert.h"
#include "runtime/object_types.h"

namespace {

// A brush mask marks its transparent pixels itself; the colour key only names it.
constexpr int32_t kMaskedKey = 0x123456;

// Only hands the image pointers on, so they must stay valid until brush_from_frame has run. A
// palette image decides the format and is tested first; a mask or alpha plane otherwise raises the
// depth from 24 to 32.
BrushSourceFrame frame_of(const LayerImages& im) {
    BrushSourceFrame f;
    f.bitmap = im.image;
    f.mask = im.mask;
    f.alpha = im.alpha;
    f.palette_image = im.palette_image;
    f.palette = im.palette;
    f.width = im.width;
    f.height = im.height;
    if (im.palette_image) {
        // Depths outside 1 to 8 become 8: 4 stays 4, while 0 or 24 gives 8.
        f.depth = im.depth > 0 && im.depth <= 8 ? im.depth : 8;
        f.transparent = im.transparent_pen;
    } else {
        f.depth = im.mask || im.alpha ? 32 : 24;
        f.transparent = im.mask ? kMaskedKey : -1;
    }
    return f;
}

}  // namespace

int brush_from_layer(VMState* vm, int32_t position, int32_t frame, ObjectId* id) {
    const Display* d = display_current();
    if (!d || !d->layers_on || !g_current_bgpic) return ERR_NOLAYERS;
    Layer* l = get_layer_by_index(g_current_bgpic, position);
    if (!l) return ERR_LAYERRANGE;
    if (!l->base_state) return ERR_WRONGUSAGE;
    int32_t index = -1;
    if (l->type == OBJTYPE_ANIM) {
        if (frame < 1 || frame > l->base_state->tail.anim.frame_count) return ERR_ANIMFRAME;
        // Scripts count frames from 1, the renderer from 0, so frame 1 is index 0. Other layer
        // types ignore the frame and keep -1.
        index = frame - 1;
    }
    LayerImages im{};
    if (int e = render_layer(vm, l, l->base_state, index, 0, &im)) return e;
    // An alpha plane alone is enough for a brush; a mask alone is not.
    if (im.width <= 0 || im.height <= 0 || (!im.image && !im.palette_image && !im.alpha)) return ERR_WRONGUSAGE;
    BrushSourceFrame f = frame_of(im);
    // An alpha plane without colour image is drawn in the colour the layer keeps for it.
    f.fill = static_cast<uint32_t>(l->transparentpen);
    int32_t x = 0, y = 0;
    // Only part layers have an offset to pass on; the others start at 0, 0.
    if (l->type == OBJTYPE_BRUSHPART || l->type == OBJTYPE_BGPICPART) {
        x = l->base_state->tail.image.part_x;
        y = l->base_state->tail.image.part_y;
    }
    return brush_from_frame(f, x, y, id);
}

int brush_from_text_object(VMState* vm, const ObjectId& text_object, ObjectId* id) {
    // Without the hook no text object can be looked up, so the request ends as a failed lookup.
    if (!g_layer_source_hooks.text_object_images) return ERR_FINDTEXTOBJECT;
    LayerImages im{};
    if (int e = g_layer_source_hooks.text_object_images(vm, text_object, &im)) return e;
    if (im.width <= 0 || im.height <= 0 || (!im.image && !im.palette_image && !im.alpha)) return ERR_WRONGUSAGE;
    return brush_from_frame(frame_of(im), 0, 0, id);
}
