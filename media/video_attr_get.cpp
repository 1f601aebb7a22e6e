// GetAttribute for videos: the hook video_lib_init registers.
#include "display/layer.h"
#include "base/error_codes.h"
#include "display/object_attr_get.h"
#include "media/video.h"
#include "media/video_lib.h"
#include "runtime/handler_helpers.h"
#include "runtime/object_attrs.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"

// Answers attribute queries for videos by pushing one value on the VM stack. video_attribute takes
// the video's id from script argument 2, while video_layer_attribute uses the id stored in the
// layer; both then resolve it through video_find and switch on the attribute. Numbers go through
// attr_push_number, and strings are pushed directly with a result count of 1. An attribute unknown
// to the first function yields OBJATTR_PASS instead of an error.
int video_attribute(VMState* vm, int attribute) {
    // The count concerns the whole object type, so it is answered before argument 2 is read as an
    // id.
    if (attribute == ATTR_COUNT) return attr_push_number(vm, objreg_count(OBJTYPE_VIDEO));
    ObjectId id{};
    get_object_id_arg(&id, vm, 2);
    Video* v = nullptr;
    if (int e = video_find(id, 2, &v)) return e;
    switch (attribute) {
    case ATTR_WIDTH: return attr_push_number(vm, v->native_width);
    case ATTR_HEIGHT: return attr_push_number(vm, v->native_height);
    case ATTR_NUMFRAMES: return attr_push_number(vm, video_frame_count(v));
    case ATTR_DURATION: return attr_push_number(vm, v->duration);
    case ATTR_POSITION: return attr_push_number(vm, video_position(v));
    case ATTR_FORMAT: vm_push_string(vm, video_format_name(v)); return 1;
    case ATTR_SCALEMODE: return attr_push_number(vm, v->smooth);
    // The scale attributes report the current size, whereas ATTR_WIDTH and ATTR_HEIGHT above
    // report the native one.
    case ATTR_SCALEWIDTH: return attr_push_number(vm, v->width);
    case ATTR_SCALEHEIGHT: return attr_push_number(vm, v->height);
    case ATTR_CANSEEK: return attr_push_number(vm, v->seekable);
    case ATTR_DRIVER: return attr_push_number(vm, VIDDRV_GLIMMERIX);
    case ATTR_STATE: return attr_push_number(vm, v->state.load());
    case ATTR_PLAYING: return attr_push_number(vm, v->state.load() == VIDEO_PLAYING ? 1 : 0);
    case ATTR_PAUSED: return attr_push_number(vm, v->state.load() == VIDEO_PAUSED ? 1 : 0);
    case ATTR_LOADER: vm_push_string(vm, video_loader_name(v)); return 1;
    default: return OBJATTR_PASS;
    }
}

// Handles the subset of attributes that differ for a video shown as a layer; other attributes end
// in ERR_BADLAYERTYPE.
int video_layer_attribute(VMState* vm, Layer* l, int32_t attribute) {
    Video* v = nullptr;
    if (int e = video_find(l->id, 2, &v)) return e;
    switch (attribute) {
    case ATTR_DURATION: return attr_push_number(vm, v->duration);
    case ATTR_POSITION: return attr_push_number(vm, video_position(v));
    case ATTR_FORMAT: vm_push_string(vm, video_format_name(v)); return 1;
    case ATTR_CANSEEK: return attr_push_number(vm, v->seekable);
    case ATTR_PLAYING: return attr_push_number(vm, v->state.load() == VIDEO_PLAYING ? 1 : 0);
    case ATTR_PAUSED: return attr_push_number(vm, v->state.load() == VIDEO_PAUSED ? 1 : 0);
    default: return ERR_BADLAYERTYPE;
    }
}
