// Layer records and their frame states: creation, copying, freeing and lookup.
#include "display/layer.h"

#include <cstring>

#include "base/error_codes.h"
#include "core/memory.h"
#include "core/text_encoding.h"
#include "pictures/bgpic.h"
#include "pictures/brush.h"
#include "display/clip_region.h"
#include "display/dirty_rects.h"
#include "display/layer_media.h"
#include "display/layer_movelist.h"
#include "graphics/bitmap.h"
#include "graphics/image_ops.h"
#include "graphics/image_source.h"
#include "runtime/object_library.h"
#include "runtime/object_types.h"

namespace {

// Tells which member of FrameTail a layer type uses. Creating, copying and freeing a state all go
// by this value, so a new type whose tail owns buffers needs its case in tail_of, clone_tail and
// free_tail alike.
enum class Tail { None, Image, Anim, TextObject, Text, Shape, VectorPath, Merged };

// Tail::None means that the type has no frame states: layer_new_frame_state then returns null, and
// layer_push leaves the three state pointers unset.
Tail tail_of(int32_t type) {
    switch (type) {
        case OBJTYPE_BRUSH:
        case OBJTYPE_BRUSHPART:
        case OBJTYPE_BGPICPART:
        case OBJTYPE_VIDEO: return Tail::Image;
        case OBJTYPE_ANIM: return Tail::Anim;
        case OBJTYPE_TEXTOBJECT: return Tail::TextObject;
        case OBJTYPE_TEXTOUT:
        case OBJTYPE_PRINT: return Tail::Text;
        case LAYER_BOX:
        case LAYER_CIRCLE:
        case LAYER_ELLIPSE:
        case LAYER_LINE:
        case LAYER_POLYGON:
        case LAYER_ARC: return Tail::Shape;
        case OBJTYPE_VECTORPATH: return Tail::VectorPath;
        case LAYER_MERGED: return Tail::Merged;
        default: return Tail::None;
    }
}

// Takes the pointer by reference and nulls it, so a later pass over the same state or layer does
// not free the palette again.
void free_palette(uint32_t*& p) {
    sys_free(p);
    p = nullptr;
}

// alloc_count is the size of the new block in elements and must not be below count. Null stands
// for "nothing to copy" as well as "out of memory", so callers that must tell them apart test the
// source and the count first.
template <typename T>
T* duplicate(const T* data, size_t count, size_t alloc_count) {
    if (!data || alloc_count == 0) return nullptr;
    auto* copy = static_cast<T*>(sys_alloc(alloc_count * sizeof(T), 1));
    if (copy && count) std::memcpy(copy, data, count * sizeof(T));
    return copy;
}

// Duplicates the owned buffers of a freshly copied tail; on failure the copy's buffer
// pointers that could not be had are null and false is returned.
bool clone_tail(Tail kind, FrameTail& t) {
    switch (kind) {
        case Tail::Text: {
            FrameTailText& x = t.text;
            const FrameTailText src = x;
            // After the struct copy these still point at the template's buffers. They are nulled
            // before the first allocation, because a failure makes the caller run
            // frame_state_free, which would otherwise free the template's memory.
            x.text = nullptr, x.first = nullptr, x.second = nullptr;
            if (src.text) {
                // One extra element takes the terminator along: a text_length of 5 copies 6.
                x.text = duplicate(src.text, size_t(src.text_length) + 1, size_t(src.text_length) + 1);
                if (!x.text) return false;
            }
            if (src.first) {
                // The spare element keeps the allocation above zero even when first_count is 0, so
                // null here can mean nothing but a failed allocation.
                x.first = duplicate(src.first, size_t(src.first_count), size_t(src.first_count) + 1);
                if (!x.first) return false;
            }
            // There is no spare element here, so a count of 0 has to be skipped: duplicate would
            // return null and look like a failure.
            if (src.second && src.second_count > 0) {
                x.second = duplicate(src.second, size_t(src.second_count), size_t(src.second_count));
                if (!x.second) return false;
            }
            return true;
        }
        case Tail::Shape: {
            FrameTailShape& x = t.shape;
            const double* v = x.vertices;
            x.vertices = nullptr;
            if (v && x.vertex_count > 0) {
                // A vertex is two doubles, so 3 vertices copy 6 values.
                x.vertices = duplicate(v, size_t(x.vertex_count) * 2, size_t(x.vertex_count) * 2);
                if (!x.vertices) return false;
            }
            return true;
        }
        case Tail::VectorPath: {
            FrameTailVectorPath& x = t.path;
            const uint8_t* p = x.path;
            const double* d = x.dashes;
            // Both pointers are cleared before either copy is tried, so that if the dashes fail,
            // cleanup finds the new path and a null, not the template's dashes.
            x.path = nullptr, x.dashes = nullptr;
            if (p && x.path_length) {
                x.path = duplicate(p, x.path_length, x.path_length);
                if (!x.path) return false;
            }
            if (d && x.dash_count > 0) {
                x.dashes = duplicate(d, size_t(x.dash_count), size_t(x.dash_count));
                if (!x.dashes) return false;
            }
            return true;
        }
        // The other kinds stay as the struct assignment left them, and free_tail frees nothing for
        // them.
        default: return true;
    }
}

// Mirrors clone_tail: a buffer duplicated there has to be released here under the same kind.
void free_tail(Tail kind, FrameTail& t) {
    switch (kind) {
        case Tail::Text:
            sys_free(t.text.text);
            sys_free(t.text.first);
            sys_free(t.text.second);
            t.text.text = nullptr, t.text.first = nullptr, t.text.second = nullptr;
            break;
        case Tail::Shape:
            sys_free(t.shape.vertices);
            t.shape.vertices = nullptr;
            break;
        case Tail::VectorPath:
            sys_free(t.path.path);
            sys_free(t.path.dashes);
            t.path.path = nullptr, t.path.dashes = nullptr;
            break;
        default: break;
    }
}

// A region with a mask plane is copied into every state that uses it.
bool clip_is_private(const ClipRegion* clip) { return clip && clip->mask; }

// Makes the record that a state owns when its region has a mask. The result always has a mask,
// which is what clip_is_private later goes by when it decides whether the state must free it.
ClipRegion* clip_copy(const ClipRegion* source) {
    auto* r = static_cast<ClipRegion*>(sys_alloc(sizeof(ClipRegion), 0));
    if (!r) return nullptr;
    *r = *source;
    // The link and the user data belong to the source record; the copy drops both so that it
    // neither leads into the region list nor shares that data.
    r->header.next = nullptr;
    r->header.user_data = nullptr;
    r->private_copy = 1;
    r->transformed = 1;  // a layer's own record, outside the region list
    // The struct copy left the source's mask pointer in r. It is replaced by a clone, since
    // frame_state_free_clip frees the mask along with the record.
    r->mask = mask_clone_for_bitmap(nullptr, source->mask, source->width, source->height);
    if (!r->mask) {
        sys_free(r);
        return nullptr;
    }
    return r;
}

// Copies one image set of the template into the state. false on failure.
bool copy_set(Bitmap* img, Bitmap* mask, Bitmap* alpha, Bitmap* pal, const uint32_t* palette, Bitmap** o_img,
              Bitmap** o_mask, Bitmap** o_alpha, Bitmap** o_pal, uint32_t** o_palette) {
    // A set without bitmaps may still carry a palette, which is then copied as 256 entries. With
    // no palette either, there is nothing to do and that counts as success.
    if (!img && !mask && !alpha && !pal) {
        if (palette && o_palette) {
            *o_palette = duplicate(palette, 256, 256);
            return *o_palette != nullptr;
        }
        return true;
    }
    return image_copy_region(img, mask, alpha, pal, palette, 0, 0, 0, 0, 0, 0, nullptr, nullptr, o_img, o_mask,
                             o_alpha, o_pal, o_palette) == 0;
}

// Copies the base, filtered, border and shadow sets, while the xf_ set is left out and stays null
// in the copy. On false, the parts already copied remain in s, and the caller releases them with
// frame_state_free.
bool copy_images(const LayerFrameState* from, LayerFrameState* s) {
    if (!copy_set(from->base_image, from->base_mask, from->base_alpha, from->base_palimage, from->base_palette,
                  &s->base_image, &s->base_mask, &s->base_alpha, &s->base_palimage, &s->base_palette))
        return false;
    if (!copy_set(from->flt_image, from->flt_mask, from->flt_alpha, from->flt_palimage, from->flt_palette,
                  &s->flt_image, &s->flt_mask, &s->flt_alpha, &s->flt_palimage, &s->flt_palette))
        return false;
    // Borders and shadows have no image or mask. Their two bitmaps travel in the alpha and palette
    // image places, here and in the shadow call below.
    if (!copy_set(nullptr, nullptr, from->border_alpha, from->border_palimage, from->border_palette, nullptr,
                  nullptr, &s->border_alpha, &s->border_palimage, &s->border_palette))
        return false;
    if (!copy_set(nullptr, nullptr, from->shadow_alpha, from->shadow_plane, nullptr, nullptr, nullptr,
                  &s->shadow_alpha, &s->shadow_plane, nullptr))
        return false;
    // The image source is shared, not copied. The reference taken here is given back by
    // frame_state_free_images.
    if (from->image_source) {
        imgsrc_retain(from->image_source);
        s->image_source = from->image_source;
    }
    // A region without a mask is shared by pointer and not freed with the state; one with a mask
    // gets a copy that the state owns.
    if (from->clip) {
        if (!clip_is_private(from->clip)) {
            s->clip = from->clip;
        } else {
            s->clip = clip_copy(from->clip);
            if (!s->clip) return false;
        }
    }
    return true;
}

// Runs fn once per state, even where two or three of the layer's pointers name the same one. The
// states are gathered before the first call, so fn may free the state it is given.
template <typename Fn>
void each_distinct_state(Layer* layer, Fn fn) {
    LayerFrameState* states[3];
    int n = 0;
    layer_distinct_states(layer, states, &n);
    for (int i = 0; i < n; ++i) fn(states[i]);
}

}  // namespace

// ---- Frame states ------------------------------------------------------------------

int layer_type_has_states(int32_t type) { return tail_of(type) != Tail::None; }

// Makes a state for the given type, blank or from a template. With copy at 0 a template gives its
// plain values, tail and desc but no images, clip or image source; with copy at 1 those follow
// through copy_images. Null means either a type without states or a failed allocation.
LayerFrameState* layer_new_frame_state(int32_t type, const LayerFrameState* tmpl, int clear_parts, int copy) {
    const Tail kind = tail_of(type);
    if (kind == Tail::None) return nullptr;
    auto* s = static_cast<LayerFrameState*>(sys_alloc(sizeof(LayerFrameState), 1));
    if (!s) return nullptr;
    if (tmpl) {
        *s = *tmpl;
        // Must directly follow the struct copy: until then s holds the template's bitmaps, and the
        // frame_state_free calls below would release them.
        frame_state_clear_images(s);
        if (kind == Tail::Text) s->tail.text.style = tmpl->tail.text.style;
        // frame_state_set_desc frees the old desc, which at this point would still be the
        // template's block.
        s->desc = nullptr;
        s->desc_size = 0;
        if (!clone_tail(kind, s->tail) || frame_state_set_desc(s, tmpl->desc, tmpl->desc_size)) {
            frame_state_free(type, s);
            return nullptr;
        }
    }
    if (clear_parts && kind == Tail::Image) s->tail.image.part_x = s->tail.image.part_y = 0;
    if (copy && tmpl && !copy_images(tmpl, s)) {
        frame_state_free(type, s);
        return nullptr;
    }
    return s;
}

// Forgets the pointers without freeing anything. It suits a state that has just been copied from
// another; on a state that owns its images it would leak them.
void frame_state_clear_images(LayerFrameState* s) {
    s->base_image = s->base_mask = s->base_alpha = s->base_palimage = nullptr;
    s->xf_image = s->xf_mask = s->xf_alpha = s->xf_palimage = nullptr;
    s->flt_image = s->flt_mask = s->flt_alpha = s->flt_palimage = nullptr;
    s->border_alpha = s->border_palimage = nullptr;
    s->shadow_alpha = s->shadow_plane = nullptr;
    s->image_source = nullptr;
    s->base_palette = s->xf_palette = s->flt_palette = s->border_palette = nullptr;
    s->clip = nullptr;
}

void frame_state_free_saved(LayerFrameState* s) {
    bitmap_free_set(&s->flt_image, &s->flt_mask, &s->flt_alpha, &s->flt_palimage, nullptr);
    free_palette(s->flt_palette);
}

void frame_state_free_render(LayerFrameState* s) {
    bitmap_free_set(nullptr, &s->border_alpha, &s->border_palimage, nullptr, nullptr);
    free_palette(s->border_palette);
}

void frame_state_free_transformed(LayerFrameState* s) {
    bitmap_free_set(&s->xf_image, &s->xf_mask, &s->xf_alpha, &s->xf_palimage, nullptr);
    free_palette(s->xf_palette);
}

// The mask is read to tell an owned copy from a shared region, so the clip must still be alive
// when this runs. A shared region is just forgotten; an owned one loses its data first and then
// its record.
void frame_state_free_clip(LayerFrameState* s) {
    if (clip_is_private(s->clip)) {
        clip_region_free_data(nullptr, s->clip);
        sys_free(s->clip);
    }
    s->clip = nullptr;
}

// Releases everything that copy_images can fill in, and the xf_ set as well. The image source
// loses one reference and may live on in other states.
void frame_state_free_images(LayerFrameState* s) {
    bitmap_free_set(&s->base_image, &s->base_mask, &s->base_alpha, &s->base_palimage, nullptr);
    free_palette(s->base_palette);
    frame_state_free_transformed(s);
    frame_state_free_saved(s);
    if (s->image_source) imgsrc_release(s->image_source);
    s->image_source = nullptr;
    frame_state_free_render(s);
    bitmap_free_set(nullptr, &s->shadow_alpha, &s->shadow_plane, nullptr, nullptr);
    frame_state_free_clip(s);
}

// The type picks which tail buffers are released, so pass the type that the state was made with.
void frame_state_free(int32_t type, LayerFrameState* s) {
    // A state of a type without states cannot have been made here; it is freed as a
    // bare head all the same, so a layer switched to NOOBJECT never leaks its states.
    if (!s) return;
    frame_state_free_images(s);
    free_tail(tail_of(type), s->tail);
    sys_free(s->desc);
    sys_free(s);
}

// OBJTYPE_TEXTOUT stands for both text types here, since tail_of gives OBJTYPE_PRINT the same
// tail. The copy includes the images, and callers handle the state through an untyped pointer.
void* text_frame_state_copy(const void* state) {
    return layer_new_frame_state(OBJTYPE_TEXTOUT, static_cast<const LayerFrameState*>(state), 0, 1);
}

void text_frame_state_free(void* state) { frame_state_free(OBJTYPE_TEXTOUT, static_cast<LayerFrameState*>(state)); }

// Null or a size of 0 clears the block. The new copy is made before the old one is freed, so
// ERR_MEM leaves the state as it was, and desc may even point into the state's own block.
int frame_state_set_desc(LayerFrameState* s, const void* desc, uint32_t size) {
    uint8_t* copy = nullptr;
    if (desc && size) {
        copy = static_cast<uint8_t*>(sys_alloc(size, 0));
        if (!copy) return ERR_MEM;
        std::memcpy(copy, desc, size);
    }
    sys_free(s->desc);
    s->desc = copy;
    s->desc_size = copy ? size : 0;
    return 0;
}

// Lists the states in the order base, transformed, displayed, skipping nulls and repeats. With
// base A and both others B, out gets A and B and count is 2; the third slot is left unwritten.
void layer_distinct_states(const Layer* l, LayerFrameState* out[3], int* count) {
    int n = 0;
    if (l->base_state) out[n++] = l->base_state;
    if (l->transformed_state && l->transformed_state != l->base_state) out[n++] = l->transformed_state;
    if (l->displayed_state && l->displayed_state != l->base_state && l->displayed_state != l->transformed_state)
        out[n++] = l->displayed_state;
    *count = n;
}

// Goes through the distinct states because a plain layer has all three pointers on one state,
// which must be freed once. All three are nulled afterwards.
void layer_free_states(Layer* layer) {
    each_distinct_state(layer, [&](LayerFrameState* s) { frame_state_free(layer->type, s); });
    layer->base_state = layer->transformed_state = layer->displayed_state = nullptr;
}

void layer_free_shadow_cache(Layer* layer) {
    each_distinct_state(layer, [](LayerFrameState* s) {
        bitmap_free_set(nullptr, &s->shadow_alpha, &s->shadow_plane, nullptr, nullptr);
    });
}

void layer_free_border_cache(Layer* layer) { each_distinct_state(layer, frame_state_free_render); }

void layer_free_effect_cache(Layer* layer) { each_distinct_state(layer, frame_state_free_saved); }

// A cache is dropped when its flag is given and the layer still has that effect. Code that
// switches an effect off must therefore call this before it clears layer->shadow, layer->border or
// has_geometric_filter, or the cache stays.
void layer_free_caches(Layer* layer, int32_t flags) {
    if ((flags & LAYER_CACHE_SHADOW) && layer->shadow) layer_free_shadow_cache(layer);
    if ((flags & LAYER_CACHE_BORDER) && layer->border) layer_free_border_cache(layer);
    if ((flags & LAYER_CACHE_FILTERED) && layer->has_geometric_filter) layer_free_effect_cache(layer);
}

// ---- Layer records -----------------------------------------------------------------

LayerButtonHooks g_layer_button_hooks;

// Frees what the layer holds but not the record itself, which the caller unlinks and frees. The
// video release and the button hook come first, while the layer still has its states, name and
// user data. vm can be null, as layer_unlink_free passes it.
void free_layer_data(VMState* vm, Layer* layer) {
    layer_video_release(vm, layer);
    if (layer->button && g_layer_button_hooks.layer_freed) g_layer_button_hooks.layer_freed(vm, layer);
    layer_free_states(layer);
    sys_free(layer->name);
    layer->name = nullptr;
    free_palette(layer->palette);
    if (layer->user_data) objdata_free_all(vm, &layer->user_data);
    layer->user_data = nullptr;
    layer->button = nullptr;
}

// Overwrites target without freeing what it held, so target must own nothing beforehand. Its place
// in the list survives because next and prev are put back.
int layer_copy_record(VMState* vm, const Layer* source, Layer* target) {
    Layer* next = target->next;
    Layer* prev = target->prev;
    *target = *source;
    target->next = next, target->prev = prev;
    // These pointers still belong to the source. They are cleared before any step that can fail,
    // since fail runs free_layer_data on target. The name and the button are not copied, so the
    // new layer is unnamed; states, palette and user data get copies of their own below.
    target->name = nullptr;
    target->button = nullptr;
    target->user_data = nullptr;
    target->palette = nullptr;
    target->base_state = target->transformed_state = target->displayed_state = nullptr;
    target->fx_frame = nullptr;
    auto fail = [&] {
        free_layer_data(vm, target);
        return int{ERR_MEM};
    };
    // Each distinct state of the source is copied once; the copy shares as the source does.
    auto copy_state = [&](const LayerFrameState* from, LayerFrameState** to) {
        if (!from) return true;
        *to = layer_new_frame_state(source->type, from, 0, 1);
        return *to != nullptr;
    };
    if (!copy_state(source->base_state, &target->base_state)) return fail();
    // With base A and transformed and displayed both B in the source, the target gets A', B' and
    // B' again. If the base and transformed pointers are both null, this test is true too and the
    // target keeps null.
    if (source->transformed_state == source->base_state) {
        target->transformed_state = target->base_state;
    } else if (!copy_state(source->transformed_state, &target->transformed_state)) {
        return fail();
    }
    if (source->displayed_state == source->base_state) {
        target->displayed_state = target->base_state;
    } else if (source->displayed_state == source->transformed_state) {
        target->displayed_state = target->transformed_state;
    } else if (!copy_state(source->displayed_state, &target->displayed_state)) {
        return fail();
    }
    if (source->palette) {
        target->palette = duplicate(source->palette, 256, 256);
        if (!target->palette) return fail();
    }
    if (source->user_data && objdata_copy_all(vm, source->user_data, &target->user_data) != 0) return fail();
    return 0;
}

void layer_init_defaults(Layer* layer) {
    transform_copy_default(&layer->transform);
    // Written after transform_copy_default, so the matrix is the identity whatever that call put
    // there.
    layer->transform.matrix = Matrix2x2{1, 0, 0, 1};
    layer->anchorx = layer->anchory = 0;
    layer->shadowradius = 1;
    layer->shadowsigma = 1;
    layer->transparentpen = -1;
    layer->palettemode = PALETTEMODE_REMAP;
    for (int i = 0; i < FILTER_COUNT; ++i) filter_slot_defaults(i, &layer->filters[i]);
}

// Appends a new layer at the end of the picture's list. Its three state pointers share one blank
// state, or stay unset for a type without states. Null means that memory ran out.
Layer* layer_push(BGPic* picture, int32_t type, const ObjectId& id) {
    auto* layer = static_cast<Layer*>(sys_alloc(sizeof(Layer), 1));
    if (!layer) return nullptr;
    layer_init_defaults(layer);
    layer->type = type;
    layer->id = id;
    layer->created_id = id;
    if (layer_type_has_states(type)) {
        layer->base_state = layer_new_frame_state(type, nullptr, 0, 0);
        // The layer is not linked yet and owns nothing, so freeing the record is enough. Linking
        // is the last step, and a failure leaves the picture's list untouched.
        if (!layer->base_state) {
            sys_free(layer);
            return nullptr;
        }
        layer->transformed_state = layer->displayed_state = layer->base_state;
    }
    layer_link_after(picture, layer, picture->layers.last);
    return layer;
}

// A null after puts the layer at the front; otherwise after must already be in this picture's
// list. Into an empty list, next becomes null and both first and last end up at the layer.
void layer_link_after(BGPic* picture, Layer* layer, Layer* after) {
    layer->prev = after;
    // after->next has to be read before it is overwritten below. Inserting B after A in the list
    // A, C sets B's next to C, then C's prev to B, then A's next to B.
    layer->next = after ? after->next : picture->layers.first;
    if (layer->next) layer->next->prev = layer;
    else picture->layers.last = layer;
    if (after) after->next = layer;
    else picture->layers.first = layer;
}

// The layer must be in this picture's list: a null neighbour is taken to mean an end of the list,
// and then first or last is rewritten.
void layer_unlink(BGPic* picture, Layer* layer) {
    if (layer->prev) layer->prev->next = layer->next;
    else picture->layers.first = layer->next;
    if (layer->next) layer->next->prev = layer->prev;
    else picture->layers.last = layer->prev;
    layer->next = layer->prev = nullptr;
}

// For callers without a VM: the button hook and the user data release get a null one.
void layer_unlink_free(BGPic* picture, Layer* layer) {
    layer_unlink(picture, layer);
    free_layer_data(nullptr, layer);
    sys_free(layer);
}

void bgpic_free_layers(VMState* vm, BGPic* picture, int purge) {
    // Takes the first layer until none is left. Each is unlinked before its data goes, so the
    // button hook sees a list that no longer holds it.
    while (picture->layers.first) {
        Layer* l = picture->layers.first;
        layer_unlink(picture, l);
        free_layer_data(vm, l);
        sys_free(l);
    }
    // Objects that waited for their last layer may go now.
    if (!purge) return;
    brush_free_marked(vm);
    bgpics_free_temporary(vm);
}

// ---- Lookup ------------------------------------------------------------------------

int count_layers(const BGPic* picture) {
    int n = 0;
    for (const Layer* l = picture->layers.first; l; l = l->next) ++n;
    return n;
}

// Indexes start at 1. For n = 1 the count drops to 0 at once and the first layer is returned; n =
// 3 in a list of two runs off the end and gives null.
Layer* get_layer_by_index(const BGPic* picture, int32_t n) {
    if (!picture || n <= 0) return nullptr;
    Layer* l = picture->layers.first;
    while (l && --n > 0) l = l->next;
    return l;
}

// A null picture means the current one. The result counts from 1 as get_layer_by_index does, and
// 0, which that function answers with null, means not found. Case is ignored, and the first match
// wins.
int32_t find_layer_index_by_name(const BGPic* picture, const char* name) {
    if (!picture) picture = g_current_bgpic;
    if (!picture || !name) return 0;
    int32_t i = 1;
    for (const Layer* l = picture->layers.first; l; l = l->next, ++i)
        if (l->name && text_casecmp(l->name, name) == 0) return i;
    return 0;
}

// A merged layer itself is answered with 0 without a search. Membership is read from the base
// state alone, and a member list ends at its null pointer.
int layer_in_merged(const BGPic* picture, const Layer* layer) {
    if (!picture || layer->type == LAYER_MERGED) return 0;
    for (const Layer* l = picture->layers.first; l; l = l->next) {
        if (l->type != LAYER_MERGED || !l->base_state) continue;
        for (Layer* const* m = l->base_state->tail.merged.members; *m; ++m)
            if (*m == layer) return 1;
    }
    return 0;
}

// Looks at the current picture's layers, whichever picture self belongs to. A length of exactly
// LAYER_NAME_MAX passes. Names and group names share one space, compared without regard to case.
// self is skipped, so a layer may take its own name again in other letter case.
int layer_name_check(const char* name, const Layer* self) {
    if (std::strlen(name) > LAYER_NAME_MAX) return ERR_NAMETOOLONG;
    if (!g_current_bgpic) return 0;
    for (const Layer* l = g_current_bgpic->layers.first; l; l = l->next) {
        if (l == self) continue;
        if (l->name && text_casecmp(l->name, name) == 0) return ERR_NAMEUSED;
        if (l->group[0] && text_casecmp(l->group, name) == 0) return ERR_NAMEUSED;
    }
    return 0;
}

// The counterpart of layer_name_check for groups: a group may not take a layer's name, but a group
// name already in use is accepted, so that several layers can join one group.
int layer_group_name_check(const char* group) {
    if (!g_current_bgpic) return 0;
    for (const Layer* l = g_current_bgpic->layers.first; l; l = l->next)
        if (l->name && text_casecmp(l->name, group) == 0) return ERR_GROUPNAMEUSED;
    return 0;
}

int layer_set_name(Layer* layer, const char* name) {
    // The check comes first: a refused name keeps the layer's old one.
    if (int e = layer_name_check(name, layer)) return e;
    const size_t n = std::strlen(name);
    // Copied before the old name is freed, so running out of memory keeps the old name, and name
    // may point at the layer's own string.
    char* copy = duplicate(name, n + 1, n + 1);
    if (!copy) return ERR_MEM;
    sys_free(layer->name);
    layer->name = copy;
    return 0;
}

// ---- Geometry ------------------------------------------------------------------------

void layer_apply_anchor(const Layer* layer, LayerFrameState* s, int32_t x, int32_t y) {
    if (layer->type == LAYER_LINE) return;
    const auto dx = static_cast<int32_t>(s->req_width * layer->anchorx);
    const auto dy = static_cast<int32_t>(s->req_height * layer->anchory);
    s->box_x = s->req_x - dx;
    s->box_y = s->req_y - dy;
    s->x = x - dx;
    s->y = y - dy;
}

// Lines scale x and y directly, as layer_apply_anchor skips them. Other layers scale the requested
// position, and the target's x, y and box stay unchanged until layer_apply_anchor is run. Results
// are cut towards zero: 15 at 0.5 becomes 7.
void layer_scale_position(const Layer* layer, const LayerFrameState* source, LayerFrameState* target, double sx,
                          double sy) {
    if (layer->type == LAYER_LINE) {
        target->x = static_cast<int32_t>(source->x * sx);
        target->y = static_cast<int32_t>(source->y * sy);
    } else {
        target->req_x = static_cast<int32_t>(source->req_x * sx);
        target->req_y = static_cast<int32_t>(source->req_y * sy);
    }
}

// ---- The layers module ---------------------------------------------------------------

int layers_module_init() { return rect_list_init(&g_layer_refresh_list, RECT_LIST_STEP); }

// Releases the move lists and the refresh list. Layers are not touched here; they go with their
// pictures through bgpic_free_layers.
void layers_module_free() {
    movelists_free_all();
    rect_list_free(&g_layer_refresh_list);
}
