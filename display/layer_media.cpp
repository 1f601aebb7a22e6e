// Video layers through the video library's hooks.
#include "display/layer_media.h"

#include "base/error_codes.h"
#include "display/layer.h"
#include "runtime/object_types.h"

LayerVideoHooks g_layer_video_hooks;
LayerPaletteHooks g_layer_palette_hooks;

void layer_video_release(VMState* vm, Layer* l) {
    if (l->type == OBJTYPE_VIDEO && g_layer_video_hooks.release) g_layer_video_hooks.release(vm, l);
}

int layer_video_command(VMState* vm, Layer* l, LayerVideoOp op, int32_t value) {
    // Tested before the slots, so another layer type gets this error even while no video library
    // is hooked in.
    if (l->type != OBJTYPE_VIDEO) return ERR_BADLAYERTYPE;
    const LayerVideoHooks& h = g_layer_video_hooks;
    // Four operations share one signature, so the switch only picks their slot and the empty test
    // is made once at the end; Seek and Volume also pass value and test their own slot.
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
