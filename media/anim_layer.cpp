// Anims shown as layers: the layer the display pipeline adds for an anim frame, and what
// the layer code asks of anims (display/layer_anim.h).
#include "media/anim_layer.h"

#include "base/error_codes.h"
#include "display/layer.h"
#include "display/layer_anim.h"
#include "display/layer_create.h"
#include "display/layer_ops.h"
#include "display/layer_render.h"
#include "display/object_display.h"
#include "graphics/image_ops.h"
#include "media/anim.h"
#include "pictures/brush.h"
#include "runtime/object_types.h"

namespace {

// Any non-null pointer asks for an automatic identifier.
char g_automatic;

// The lookup shared by most of the hooks and by anim_layer_add, so they agree on which anims they
// accept; frame_slots picks its own flags.
int find_any(const ObjectId& id, Anim** out) { return anim_find(id, ANIMFIND_PENDING, out); }

int info(const ObjectId& id, AnimLayerInfo* out) {
    Anim* a = nullptr;
    if (int e = find_any(id, &a)) return e;
    out->frames = int32_t(a->frames.size());
    out->width = a->width;
    out->height = a->height;
    out->disk = a->disk;
    out->vector = a->vector;
    out->layer_owned = a->layer_owned;
    return 0;
}

// Takes a frame number from 0 and hands out pointers, not copies. The value left in *owned tells
// the caller whether the images now belong to it or still belong to the anim.
int frame_images(VMState*, const ObjectId& id, int32_t frame, LayerImages* out, int* owned) {
    Anim* a = nullptr;
    if (int e = find_any(id, &a)) return e;
    if (frame < 0 || frame >= int32_t(a->frames.size())) return ERR_ANIMFRAME;
    // A disk frame is decoded for this call, so a caller that passes no owned could not learn that
    // it has images to free.
    if (a->disk && !owned) return ERR_ANIMDISK;
    AnimFrame scratch;
    const AnimFrame* f = nullptr;
    if (int e = anim_frame_get(a, frame, 0, &scratch, &f)) return e;
    // anim_frame_get points f either at scratch or at a frame the anim keeps, so comparing the
    // addresses shows whether the images were made for this call.
    if (owned) *owned = f == &scratch;
    out->image = f->bitmap;
    out->mask = f->mask;
    out->alpha = f->alpha;
    out->palette_image = f->palette_image;
    out->palette = f->palette;
    // Depth and pen are reported for palette frames only; a frame without a palette image gives 0
    // and -1 whatever its record holds.
    out->depth = f->palette_image ? f->depth : 0;
    out->transparent_pen = f->palette_image ? f->pen : -1;
    out->width = a->width;
    out->height = a->height;
    return 0;
}

int modify_frames(VMState*, const ObjectId& id, int32_t count, int32_t position) {
    Anim* a = nullptr;
    if (int e = find_any(id, &a)) return e;
    return anim_modify_frames(a, count, position);
}

int private_copy(VMState*, const ObjectId& id, ObjectId* out) {
    Anim* a = nullptr;
    if (int e = find_any(id, &a)) return e;
    // Number 0 with a non-null pointer asks for an automatic identifier; anim_copy puts the new
    // record in that pointer, which is why it can be cast to Anim* below.
    ObjectId copy{0, &g_automatic};
    if (int e = anim_copy(a, &copy)) return e;
    Anim* c = static_cast<Anim*>(copy.pointer);
    c->layer_owned = 1;
    c->pending = 1;
    *out = copy;
    return 0;
}

// Frames like a brush of one colour: each frame a copy of the brush's images.
int create(VMState* vm, const LayerCreateSpec& spec, ObjectId* out) {
    // The brush is made once and serves as the pattern. Each frame then gets images of its own, so
    // one frame can be changed or freed without touching the others.
    const BrushNewSpec b = layer_create_brush_spec(spec);
    ObjectId brush_id{0, &g_automatic};
    Brush* brush = nullptr;
    if (int e = brush_create(vm, &brush_id, b, &brush)) return e;
    auto* a = new Anim;
    a->width = a->base_width = spec.width;
    a->height = a->base_height = spec.height;
    a->layer_owned = 1;
    // The new frames are value-initialised, so the error path can pass every one to
    // anim_frame_free, including those the loop never reached.
    a->frames.resize(size_t(spec.frames));
    int err = 0;
    for (AnimFrame& f : a->frames) {
        err = image_copy_region(brush->bitmap, brush->mask, brush->alpha, nullptr, nullptr, 0, 0, spec.width,
                                spec.height, 0, 0, nullptr, nullptr, &f.bitmap, &f.mask, &f.alpha, nullptr, nullptr);
        if (err) break;
        // A frame with a mask gets depth 32 and the pen value below, one with alpha only gets 32
        // and -1, and a plain one gets 24 and -1.
        f.depth = (f.mask || f.alpha) ? 32 : 24;
        f.pen = f.mask ? 0xAFC0DE : -1;
    }
    // Freed before err is tested, so success and failure both release the temporary brush.
    brush_free_by_id(vm, brush_id, 0);
    if (err) {
        // The anim is not linked yet, so no identifier leads to it and it has to be taken apart by
        // hand.
        for (AnimFrame& f : a->frames) anim_frame_free(&f);
        delete a;
        return err;
    }
    ObjectId id{0, &g_automatic};
    // Linking comes last, so a half-filled anim never gets an identifier.
    anim_link(a, &id);
    *out = id;
    return 0;
}

void release(VMState* vm, const ObjectId& id) { anim_free_by_id(vm, id, 0); }

// Hands out the addresses of the frame's image pointers, so the caller can replace an image in
// place. They point into a->frames and stop being valid when that vector is resized. The palette
// is passed as a plain pointer instead.
int frame_slots(VMState*, const ObjectId& id, int32_t index, int modify, int detach, AnimFrameSlots* out) {
    Anim* a = nullptr;
    // Reading with detach passes no flags, and without it ANIMFIND_PENDING. Modifying with detach
    // passes ANIMFIND_MODIFY alone, and without it adds ANIMFIND_NO_DETACH and ANIMFIND_PENDING.
    const uint32_t flags = modify ? (ANIMFIND_MODIFY | (detach ? 0u : ANIMFIND_NO_DETACH | ANIMFIND_PENDING))
                                  : (detach ? 0u : ANIMFIND_PENDING);
    if (int e = anim_find(id, flags, &a)) return e;
    if (a->disk) return ERR_ANIMDISK;
    if (a->vector) return ERR_VECTORANIM;
    if (index < 0 || index >= int32_t(a->frames.size())) return ERR_ANIMFRAME;
    AnimFrame& f = a->frames[size_t(index)];
    out->bitmap = &f.bitmap;
    out->mask = &f.mask;
    out->alpha = &f.alpha;
    out->palette_image = &f.palette_image;
    out->palette = f.palette;
    out->width = a->width;
    out->height = a->height;
    out->depth = f.depth;
    out->record = a;
    return 0;
}

// Has no way to report an error, so an unknown anim or a frame out of range gives a delay of 0.
int32_t anim_layer_hook_frame_delay(const ObjectId& id, int32_t frame) {
    Anim* a = nullptr;
    if (find_any(id, &a) || frame < 0 || frame >= int32_t(a->frames.size())) return 0;
    return anim_frame_delay_ms(a, frame);
}

}  // namespace

int anim_layer_add(VMState* vm, ObjectDisplayRequest* r, ObjectImages* im, const TransformSpec* t,
                   const DrawAttrs* attrs, int32_t insert_position, uint32_t flags) {
    Anim* a = nullptr;
    if (int e = find_any(r->id, &a)) return e;
    LayerFrameState* s = layer_new_frame_state(OBJTYPE_ANIM, nullptr, 1, 0);
    if (!s) return ERR_MEM;
    s->req_x = r->x;
    s->req_y = r->y;
    s->req_width = r->width;
    s->req_height = r->height;
    s->tail.anim.frame = r->frame;
    s->tail.anim.frame_count = int32_t(a->frames.size());
    // A frame out of range is not refused here; it just gets delay 0.
    s->tail.anim.delay = r->frame >= 0 && r->frame < int32_t(a->frames.size()) ? anim_frame_delay_ms(a, r->frame) : 0;
    // A decoded disk frame goes to the layer; in-memory frames are read from the anim.
    Bitmap *bitmap = nullptr, *mask = nullptr, *alpha = nullptr, *palette_image = nullptr;
    uint32_t* palette = nullptr;
    // Owned images move to the layer. Clearing owned and setting palette_shared tells the caller
    // that nothing is left for it to free, and a palette that was already shared is not handed
    // over.
    if (im->owned) {
        bitmap = im->bitmap, mask = im->mask, alpha = im->alpha, palette_image = im->palette_image;
        if (!im->palette_shared) palette = const_cast<uint32_t*>(im->palette);
        im->owned = 0;
        im->palette_shared = 1;
    }
    const ObjectId id = a->header.id;
    return layer_add(vm, OBJTYPE_ANIM, &id, r->x, r->y, r->width, r->height, t, attrs, bitmap, mask, alpha,
                     palette_image, palette, s, insert_position, flags, 0, -1, nullptr);
}

void anim_layer_install() {
    // The entries are matched by position, so their order must follow the members of
    // AnimLayerHooks.
    g_anim_layer_hooks = AnimLayerHooks{info, frame_images, modify_frames, private_copy, create, release,
                                        frame_slots, anim_free_pending, anim_layer_hook_frame_delay};
}
