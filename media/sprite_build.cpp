/*
 * Builds sprites out of images held by other objects and registers them through sprite_add.
 * Brushes and files go by way of a temporary anim: the anim code produces the frames, their images
 * move into the sprite and the emptied anim is freed. Anims and text objects stay with the script,
 * so their images are copied instead. Linking makes no images at all and passes on pointers to
 * existing sprites. When a copy fails, the frames made so far are released before the error is
 * returned.
 */
#include "media/sprite_build.h"

#include "base/error_codes.h"
#include "display/sprite.h"
#include "graphics/image_ops.h"
#include "pictures/brush.h"
#include "text/text_object.h"

namespace {

char g_temporary;  // marks the automatic identifier of the anims made on the way

// Ownership of the images passes to the returned frame. The anim frame is reset afterwards,
// because freeing the anim would otherwise release images that the sprite now uses.
SpriteFrame take(AnimFrame& f) {
    SpriteFrame s;
    s.bitmap = f.bitmap, s.mask = f.mask, s.alpha = f.alpha, s.palette_image = f.palette_image;
    s.palette = f.palette, s.pen = f.pen, s.depth = f.depth, s.delay = f.delay;
    f = AnimFrame{};
    return s;
}

// An image the source lacks gets a null output pointer, so the matching member of the new frame
// keeps its initial value. Pen, depth and delay are not copied here; the callers set them.
int copy_images(Bitmap* bitmap, Bitmap* mask, Bitmap* alpha, Bitmap* palette_image, const uint32_t* palette,
                SpriteFrame* out) {
    return image_copy_region(bitmap, mask, alpha, palette_image, palette, 0, 0, 0, 0, 0, 0, nullptr, nullptr,
                             bitmap ? &out->bitmap : nullptr, mask ? &out->mask : nullptr,
                             alpha ? &out->alpha : nullptr, palette_image ? &out->palette_image : nullptr,
                             palette ? &out->palette : nullptr);
}

void free_frames(std::vector<SpriteFrame>& frames) {
    for (SpriteFrame& f : frames) sprite_frame_free(&f);
}

int add(ObjectId* id, int32_t w, int32_t h, std::vector<SpriteFrame>& frames) {
    int e = sprite_add(id, w, h, std::move(frames), {}, nullptr);
    if (e) free_frames(frames);
    return e;
}

// Moves every frame of the temporary anim into a new sprite, then frees the anim.
int from_temporary(VMState* vm, const ObjectId& temporary, ObjectId* id) {
    Anim* a = nullptr;
    int e = anim_find(temporary, 0, &a);
    if (!e) {
        std::vector<SpriteFrame> frames;
        for (AnimFrame& f : a->frames) frames.push_back(take(f));
        e = add(id, a->width, a->height, frames);
    }
    // Runs on failure as well, so the temporary anim does not outlive the call.
    anim_free_by_id(vm, temporary, 0);
    return e;
}

}  // namespace

int sprite_from_brush(VMState* vm, const ObjectId& brush_id, const AnimCut& given, int whole, ObjectId* id) {
    Brush* b = nullptr;
    if (int e = find_brush(vm, brush_id, &b, FINDBRUSH_NO_VECTOR)) return e;
    AnimCut cut = given;
    // One frame of the brush's full size, one per row, starting at 0,0; this replaces the caller's
    // cut entirely.
    if (whole) cut = AnimCut{b->width, b->height, 1, 1, 0, 0};
    ObjectId temporary{0, &g_temporary};
    if (int e = anim_create_from_brush(b, cut, &temporary)) return e;
    return from_temporary(vm, temporary, id);
}

int sprite_from_anim(VMState*, const ObjectId& anim_id, ObjectId* id) {
    Anim* a = nullptr;
    if (int e = anim_find(anim_id, 0, &a)) return e;
    std::vector<SpriteFrame> frames(a->frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        AnimFrame scratch;
        const AnimFrame* f = nullptr;
        // The frame may be placed in scratch, so f must not be used once scratch has been freed
        // below. The copy therefore comes first.
        int e = anim_frame_get(a, int32_t(i), 0, &scratch, &f);
        if (!e) {
            frames[i].pen = f->pen, frames[i].depth = f->depth, frames[i].delay = f->delay;
            e = copy_images(f->bitmap, f->mask, f->alpha, f->palette_image, f->palette, &frames[i]);
        }
        anim_frame_free(&scratch);
        if (e) {
            // Covers the earlier frames and whatever the failed copy had already produced.
            free_frames(frames);
            return e;
        }
    }
    return add(id, a->width, a->height, frames);
}

int sprite_from_text_object(VMState* vm, const ObjectId& text_id, ObjectId* id) {
    TextObject* t = nullptr;
    if (int e = textobj_find(vm, text_id, 0, &t)) return e;
    std::vector<SpriteFrame> frames(1);
    frames[0].pen = t->transparent_pen;
    // The palette image is tested first: a text object with both a palette image and a mask gets
    // depth 8, not 32.
    frames[0].depth = t->palette_image ? 8 : (t->mask || t->alpha) ? 32 : 24;
    if (int e = copy_images(t->image, t->mask, t->alpha, t->palette_image, t->palette, &frames[0])) {
        free_frames(frames);
        return e;
    }
    return add(id, t->width, t->height, frames);
}

int sprite_link(const std::vector<ObjectId>& ids, ObjectId* id) {
    std::vector<Sprite*> sources;
    for (const ObjectId& source : ids) {
        Sprite* s = nullptr;
        if (int e = sprite_find(source, 0, &s)) return e;
        // A sprite that is itself linked cannot be a source, which keeps links one level deep.
        if (!s->sources.empty()) return ERR_SPRITELINK;
        // The first source sets the size that the others must match exactly.
        if (!sources.empty() && (s->width != sources[0]->width || s->height != sources[0]->height))
            return ERR_WRONGSPRITESIZE;
        sources.push_back(s);
    }
    if (sources.empty()) return ERR_WRONGUSAGE;
    return sprite_add(id, sources[0]->width, sources[0]->height, {}, std::move(sources), nullptr);
}

int sprite_load(VMState* vm, const AnimLoadParams& p, ObjectId* id) {
    ObjectId temporary{0, &g_temporary};
    // The parameters arrive as const, so the disk setting is changed in a copy and the caller's
    // stay as they were.
    AnimLoadParams q = p;
    q.disk = 0;
    if (int e = anim_load(vm, q, &temporary)) return e;
    return from_temporary(vm, temporary, id);
}
