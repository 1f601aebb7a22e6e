// Video layers through the video library's hooks, and the layers' own palettes.
#include "display/layer_media.h"

#include <cstring>

#include "base/error_codes.h"
#include "core/memory.h"
#include "display/layer.h"
#include "display/layer_render.h"
#include "graphics/bitmap.h"
#include "runtime/object_types.h"

LayerVideoHooks g_layer_video_hooks;
LayerPaletteHooks g_layer_palette_hooks;

int layer_video_command(VMState* vm, Layer* l, LayerVideoOp op, int32_t value) {
    if (l->type != OBJTYPE_VIDEO) return ERR_BADLAYERTYPE;
    const LayerVideoHooks& h = g_layer_video_hooks;
    int (*simple)(VMState*, Layer*) = nullptr;
    switch (op) {
    case LayerVideoOp::Play: simple = h.play; break;
    case LayerVideoOp::Stop: simple = h.stop; break;
    case LayerVideoOp::Pause: simple = h.pause; break;
    case LayerVideoOp::Resume: simple = h.resume; break;
    case LayerVideoOp::Seek: return h.seek ? h.seek(vm, l, value) : ERR_FINDVIDEO;
    case LayerVideoOp::Volume: return h.volume ? h.volume(vm, l, value) : ERR_FINDVIDEO;
    }
    return simple ? simple(vm, l) : ERR_FINDVIDEO;
}

namespace {

// The layer's own palette, made from the one its image was rendered with.
int own_palette(VMState* vm, Layer* l) {
    if (l->type == LAYER_MERGED) return ERR_WRONGUSAGE;
    if (!l->base_state) return ERR_NEEDPALETTEIMAGE;
    LayerImages im{};
    if (render_layer(vm, l, l->base_state, -1, 0, &im) || !im.palette_image) return ERR_NEEDPALETTEIMAGE;
    if (l->palette) return 0;
    auto* p = static_cast<uint32_t*>(sys_alloc(256 * sizeof(uint32_t), 1));
    if (!p) return ERR_MEM;
    if (im.palette) std::memcpy(p, im.palette, 256 * sizeof(uint32_t));
    l->palette = p;
    l->depth = im.depth > 0 ? im.depth : 8;
    l->transparentpen = im.transparent_pen;
    return 0;
}

bool pen_fits(const Layer* l, int32_t pen) { return pen >= 0 && pen < (1 << (l->depth > 0 ? l->depth : 8)); }

}  // namespace

int layer_palette_command(VMState* vm, Layer* l, const LayerPaletteOp& op, uint32_t* colour) {
    if (int e = own_palette(vm, l)) return e;
    switch (op.kind) {
    case LayerPaletteOp::SetPalette: {
        uint32_t entries[256] = {};
        int32_t depth = 8, pen = -1;
        if (!g_layer_palette_hooks.resolve) return ERR_FINDPALETTE;
        if (int e = g_layer_palette_hooks.resolve(op.palette, entries, &depth, &pen)) return e;
        std::memcpy(l->palette, entries, sizeof entries);
        l->depth = depth;
        l->transparentpen = pen;
        break;
    }
    case LayerPaletteOp::SetPen:
        if (!pen_fits(l, op.pen)) return ERR_PENRANGE;
        l->palette[op.pen] = op.colour & 0xFFFFFF;
        break;
    case LayerPaletteOp::GetPen:
        if (!pen_fits(l, op.pen)) return ERR_PENRANGE;
        *colour = l->palette[op.pen] & 0xFFFFFF;
        return 0;
    case LayerPaletteOp::SetTransparentPen:
        if (op.pen != -1 && !pen_fits(l, op.pen)) return ERR_PENRANGE;
        l->transparentpen = op.pen;
        break;
    case LayerPaletteOp::SetDepth:
        if (op.pen < 1 || op.pen > 8) return ERR_DEPTHRANGE;
        if (op.clip_pens && l->transparentpen >= (1 << op.pen)) return ERR_PENRANGE;
        l->depth = op.pen;
        break;
    }
    layer_free_effect_cache(l);
    return 0;
}
