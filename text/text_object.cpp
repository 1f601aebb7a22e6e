// Text objects (see text_object.h).
#include "text/text_object.h"

#include <cmath>
#include <cstring>
#include <new>

#include "base/error_codes.h"
#include "core/memory.h"
#include "display/layer_ops.h"
#include "display/layer_render.h"
#include "display/object_display.h"
#include "display/object_refs.h"
#include "graphics/bitmap.h"
#include "graphics/blit_core.h"
#include "graphics/coords.h"
#include "graphics/image_ops.h"
#include "graphics/image_source.h"
#include "runtime/object_library.h"
#include "text/text_layout.h"
#include "text/text_output.h"

// Head of the singly linked list that owns every text object, in order of creation. An object is
// named either by number, as {n, null}, or by its own address, as {0, o}. One marked pending is no
// longer reachable for scripts and lives on only while layers still show it.
ObjectHeader* g_text_objects = nullptr;

namespace {

// These casts between ObjectHeader and TextObject need header to stay the first member of
// TextObject.
TextObject* first() { return reinterpret_cast<TextObject*>(g_text_objects); }
TextObject* next_of(TextObject* o) { return reinterpret_cast<TextObject*>(o->header.next); }

void append(TextObject* o) {
    // Walks the links rather than the objects, so an empty list needs no special case: the new
    // object is then written into the head itself.
    ObjectHeader** at = &g_text_objects;
    while (*at) at = &(*at)->next;
    *at = &o->header;
}

void unlink(TextObject* o) {
    // Takes the object out of the chain without freeing it. The match is by address, and an object
    // not in the list changes nothing.
    for (ObjectHeader** at = &g_text_objects; *at; at = &(*at)->next)
        if (*at == &o->header) {
            *at = o->header.next;
            return;
        }
}

char* copy_text(const char* text) {
    // A null text becomes an empty string, so a null result means only that the allocation failed.
    const size_t n = text ? std::strlen(text) : 0;
    auto* s = static_cast<char*>(sys_alloc(n + 1, 0));
    if (s) {
        if (n) std::memcpy(s, text, n);
        s[n] = 0;
    }
    return s;
}

void free_images(TextObject* o) {
    bitmap_free_set(&o->image, &o->mask, &o->alpha, &o->palette_image, nullptr);
    sys_free(o->palette);
    o->palette = nullptr;
    // The source is reference counted and may be shared with copies of the object, so it is
    // released rather than freed.
    if (o->source) imgsrc_release(o->source);
    o->source = nullptr;
}

void free_record(VMState* vm, TextObject* o) {
    free_images(o);
    // The text is the object's own copy and is freed separately. render calls text_params_free on
    // parameters that still share this pointer, so that call cannot be the one to free it.
    sys_free(const_cast<char*>(o->params.text));
    text_params_free(&o->params);
    objdata_free_all(vm, &o->header.user_data);
    delete o;
}

void free_image_result(TextImage& r) {
    // For a rendering that no object took over; after take_images succeeds the same images belong
    // to the object and must not be freed through here.
    bitmap_free_set(&r.image, &r.mask, &r.alpha, &r.palette_image, nullptr);
    if (r.source) imgsrc_release(r.source);
    r.source = nullptr;
}

// Takes the images of a rendering into the object (the old ones are freed).
int take_images(TextObject* o, TextImage& r) {
    // The palette is copied first because it is the only step that can fail. Up to that point the
    // object still has its old images, so it stays usable after ERR_MEM. The rendering is used up
    // either way: moved into the object or freed.
    uint32_t* palette = nullptr;
    if (r.palette_image) {
        palette = static_cast<uint32_t*>(sys_alloc(256 * sizeof(uint32_t), 0));
        if (!palette) {
            free_image_result(r);
            return ERR_MEM;
        }
        std::memcpy(palette, r.palette, 256 * sizeof(uint32_t));
    }
    free_images(o);
    o->image = r.image;
    o->mask = r.mask;
    o->alpha = r.alpha;
    o->palette_image = r.palette_image;
    o->source = r.source;
    o->palette = palette;
    o->transparent_pen = r.transparent_pen;
    o->width = r.width;
    o->height = r.height;
    o->kind = r.kind;
    return 0;
}

// Renders the parameters as a text object under the transform (null: none).
int render(VMState* vm, const TextParams& params, int32_t palette_mode, TransformSpec* transform, uint32_t flags,
           TextImage* result) {
    TextFrame frame{};
    frame.params = params;
    // The frame is a shallow copy, so its pointers are those of the stored parameters. Clearing
    // them here also keeps text_params_free below from freeing tables that belong to the object.
    frame.params.wrap_table = nullptr;  // laid out anew: the stored wrap width decides
    frame.params.wrap_table_count = 0;
    frame.params.tab_positions = nullptr;
    // Callers pass an uninitialised TextImage, so it is zeroed before the output fills it.
    std::memset(result, 0, sizeof(*result));
    const int e = text_output(vm, 0, nullptr, &frame, TEXTKIND_TEXTOBJECT, 0, palette_mode, transform, nullptr, flags,
                              result);
    text_params_free(&frame.params);
    return e;
}

TextObject* find_exact(const ObjectId& id, bool pending) {
    for (TextObject* o = first(); o; o = next_of(o))
        if (o->header.id.number == id.number && o->header.id.pointer == id.pointer && (pending || !o->pending))
            return o;
    return nullptr;
}

// The layers' copy on write: one private copy under an automatic identifier.
int copy_for_layers(VMState* vm, void* object, ObjectId* request) {
    auto* source = static_cast<TextObject*>(object);
    // The pointer only has to be non-null to ask textobj_copy_to for an automatic identifier; it
    // is replaced by the address of the copy.
    ObjectId id{0, request};
    if (int e = textobj_copy_to(vm, source->header.id, &id)) return e;
    *request = id;
    return 0;
}

// Compared exactly, so a matrix that is off by a rounding error counts as a transform.
bool identity(const Matrix2x2& m) { return m.sx == 1.0 && m.rx == 0.0 && m.ry == 0.0 && m.sy == 1.0; }

// Renders with the object's transform and takes the result.
int apply_transform(VMState* vm, TextObject* o) {
    TextImage r;
    // The renderer gets a copy of the transform, so the object's own one cannot be changed by it.
    TransformSpec t = o->transform;
    if (int e = render(vm, o->params, o->palette_mode, &t, TEXTOUT_FROM_STORED | TEXTOUT_IMAGES_ONLY, &r)) return e;
    if (int e = take_images(o, r)) return e;
    const Matrix2x2& m = o->transform.matrix;
    o->transformed = identity(m) ? 0 : 1;
    // The offsets are always computed from the base offsets, so repeated transforms do not add up.
    // With base offsets -3 and 4 and a plain scale of 0.5, they become -1 and 2: the conversion
    // cuts -1.5 towards zero.
    o->x_offset = int32_t(o->base_x_offset * m.sx + o->base_y_offset * m.ry);
    o->y_offset = int32_t(o->base_x_offset * m.rx + o->base_y_offset * m.sy);
    return 0;
}

// ---- the display pipeline and layers ----

int gather_text_object(VMState* vm, ObjectDisplayRequest* r, ObjectImages* im, uint32_t lookup) {
    TextObject* o = nullptr;
    // Bit 2 of the lookup lets pending objects through, so layers can still draw an object whose
    // identifier has been deleted.
    if (int e = textobj_find(vm, r->id, (lookup & 2) ? uint32_t(TEXTOBJ_FIND_PENDING) : 0u, &o)) return e;
    im->bitmap = o->image;
    im->mask = o->mask;
    im->alpha = o->alpha;
    im->palette_image = o->palette_image;
    im->palette = o->palette;
    // Depth and transparent pen have a meaning only for palette images; other objects report 0 and
    // -1. The images stay the property of the object and are only lent to the request.
    im->depth = o->palette_image ? o->kind : 0;
    im->pen = o->palette_image ? o->transparent_pen : -1;
    im->source = o->source;
    im->full_width = o->width;
    im->full_height = o->height;
    // An object created with no_adjust is placed without its offsets.
    if (!o->no_adjust) {
        im->x_offset = o->x_offset;
        im->y_offset = o->y_offset;
    }
    r->width = o->width;
    r->height = o->height;
    return 0;
}

int add_text_object_layer(VMState* vm, ObjectDisplayRequest* r, ObjectImages*, const TransformSpec* t,
                          const DrawAttrs* a, int32_t insert_position, uint32_t flags) {
    TextObject* o = nullptr;
    if (int e = textobj_find(vm, r->id, TEXTOBJ_FIND_PENDING, &o)) return e;
    LayerObjectArgs la{};
    la.type = OBJTYPE_TEXTOBJECT;
    // The layer stores the identifier and not the pointer, which is why textobj_delete has to
    // repoint layers when that identifier changes.
    la.id = o->header.id;
    la.x = r->x;
    la.y = r->y;
    la.width = r->width;
    la.height = r->height;
    la.transform = t;
    la.attrs = a;
    la.insert_position = insert_position;
    la.flags = flags;
    la.extra = r->extra;
    return layer_object_create(vm, la);
}

}  // namespace

int textobj_find(VMState* vm, const ObjectId& id, uint32_t flags, TextObject** out) {
    *out = nullptr;
    TextObject* o = find_exact(id, flags & TEXTOBJ_FIND_PENDING);
    if (!o) return objlist_not_found(id, ERR_FINDTEXTOBJECT);
    if (flags & TEXTOBJ_FIND_CHANGE) {
        // A locked object is refused before any copy is made for the layers.
        if (o->locked) return ERR_LOCKEDOBJ;
        if (!(flags & TEXTOBJ_FIND_NO_DETACH)) {
            void* copy = nullptr;
            // Layers showing this object are given a private copy first, so that the change about
            // to be made does not show in them.
            if (int e = layers_detach_object(vm, OBJTYPE_TEXTOBJECT, o->header.id, copy_for_layers, o, &copy))
                return e;
            // The copy belongs to the layers alone: marked pending, it is hidden from scripts and
            // freed by text_objects_purge once no layer uses it.
            if (copy) static_cast<TextObject*>(copy)->pending = 1;
        }
    }
    *out = o;
    return 0;
}

int textobj_create(VMState* vm, ObjectId* id, const TextObjectSpec& spec) {
    if (spec.encoding != TEXT_ENCODING_ISO8859_1 && spec.encoding != TEXT_ENCODING_UTF8) return ERR_BADENCODING;
    const bool automatic = id->pointer != nullptr;
    // An object already under this number is removed first. If the rendering below then fails, the
    // number stays free.
    if (!automatic)
        if (int e = textobj_delete(vm, ObjectId{id->number, nullptr}, 0)) return e;
    TextParams p;
    text_params_init(&p, spec.encoding);
    // During rendering the parameters point at the caller's text; the object gets its own copy
    // before they are stored for good.
    p.text = spec.text;
    p.align = spec.align;
    p.wrap_limit = spec.wrap;
    if (spec.have_colour) p.style.colour = spec.colour;
    if (spec.have_pen) p.style.pen = spec.pen;
    p.line_spacing = spec.line_spacing;
    p.char_spacing = spec.char_spacing;
    const int32_t palette_mode = g_blit_settings.palette_mode;
    TextImage r;
    if (int e = render(vm, p, palette_mode, nullptr, 0, &r)) return e;
    auto* o = new (std::nothrow) TextObject{};
    char* text = o ? copy_text(spec.text) : nullptr;
    if (!o || !text) {
        delete o;
        free_image_result(r);
        return ERR_MEM;
    }
    o->header.type = OBJTYPE_TEXTOBJECT;
    // An automatic identifier is the object's own address, which is unique as long as the object
    // exists.
    o->header.id = automatic ? ObjectId{0, o} : ObjectId{id->number, nullptr};
    o->params = p;
    o->params.text = text;
    o->palette_mode = palette_mode;
    o->no_adjust = spec.no_adjust;
    transform_copy_default(&o->transform);
    if (int e = take_images(o, r)) {
        free_record(vm, o);
        return e;
    }
    // The untransformed size and offsets are kept as the base for all later transforms.
    o->base_width = o->width;
    o->base_height = o->height;
    o->x_offset = o->base_x_offset = r.x_offset;
    o->y_offset = o->base_y_offset = r.y_offset;
    // Linked in only once complete, so the error paths above have nothing to unlink and no search
    // meets a half-built object.
    append(o);
    *id = o->header.id;
    return 0;
}

int textobj_copy_to(VMState* vm, const ObjectId& source_id, ObjectId* dest) {
    TextObject* s = find_exact(source_id, false);
    if (!s) return objlist_not_found(source_id, ERR_FINDTEXTOBJECT);
    const bool automatic = dest->pointer != nullptr;
    if (!automatic) {
        // Copying a number onto itself must be refused, because the next step deletes the
        // destination and would take the source with it.
        if (!source_id.pointer && source_id.number == dest->number) return ERR_WRONGUSAGE;
        if (int e = textobj_delete(vm, ObjectId{dest->number, nullptr}, 0)) return e;
    }
    auto* o = new (std::nothrow) TextObject{};
    if (!o) return ERR_MEM;
    *o = *s;
    // The member-wise copy above left every pointer aimed at the source's data. All of them are
    // cleared before anything can fail, so that free_record on the error path frees only what the
    // copy owns.
    o->header.user_data = nullptr;
    o->header.next = nullptr;
    o->image = o->mask = o->alpha = o->palette_image = nullptr;
    o->palette = nullptr;
    o->source = nullptr;
    o->params.text = nullptr;
    o->params.wrap_table = nullptr;
    o->params.tab_positions = nullptr;
    o->locked = 0;
    o->pending = 0;
    int e = 0;
    // An object held as a source alone has no bitmaps to copy. Otherwise a destination is passed
    // just for the parts that exist.
    if (s->image || s->mask || s->alpha || s->palette_image)
        e = image_copy_region(s->image, s->mask, s->alpha, s->palette_image, s->palette, 0, 0, s->width, s->height, 0,
                              0, nullptr, nullptr, s->image ? &o->image : nullptr, s->mask ? &o->mask : nullptr,
                              s->alpha ? &o->alpha : nullptr, s->palette_image ? &o->palette_image : nullptr,
                              s->palette ? &o->palette : nullptr);
    if (!e) {
        o->params.text = copy_text(s->params.text);
        if (!o->params.text) e = ERR_MEM;
    }
    if (!e) e = objdata_copy_all(vm, s->header.user_data, &o->header.user_data);
    if (e) {
        free_record(vm, o);
        return e;
    }
    // The source is shared, not duplicated. The reference is taken after the last step that can
    // fail.
    if (s->source) {
        imgsrc_retain(s->source);
        o->source = s->source;
    }
    o->base_x_offset = s->x_offset;
    o->base_y_offset = s->y_offset;
    o->header.id = automatic ? ObjectId{0, o} : ObjectId{dest->number, nullptr};
    append(o);
    *dest = o->header.id;
    return 0;
}

int textobj_delete(VMState* vm, const ObjectId& id, int report) {
    TextObject* o = find_exact(id, false);
    if (!o) return report ? objlist_not_found(id, ERR_FINDTEXTOBJECT) : 0;
    if (o->locked) return ERR_LOCKEDOBJ;
    // Without layers showing it, the object is freed at once.
    if (!layers_replace_object(OBJTYPE_TEXTOBJECT, o->header.id, o)) {
        unlink(o);
        free_record(vm, o);
        return 0;
    }
    // The layers were repointed to {0, o}: the object goes once its last layer does.
    o->header.id = ObjectId{0, o};
    // From here on scripts cannot find the object, and its old number can be used again.
    o->pending = 1;
    return 0;
}

void text_objects_purge(VMState* vm) {
    for (TextObject* o = first(); o;) {
        // The successor is read before the object may be freed.
        TextObject* n = next_of(o);
        if (o->pending && !layers_find_object(OBJTYPE_TEXTOBJECT, o->header.id, nullptr, nullptr, nullptr)) {
            unlink(o);
            free_record(vm, o);
        }
        o = n;
    }
}

void text_objects_free_all(VMState* vm) {
    // Takes the head each time until the list is empty; locked and pending objects are freed too.
    while (TextObject* o = first()) {
        unlink(o);
        free_record(vm, o);
    }
}

int textobj_scale(VMState* vm, const ObjectId& id, const TextObjectScale& s) {
    TextObject* o = nullptr;
    if (int e = textobj_find(vm, id, TEXTOBJ_FIND_CHANGE, &o)) return e;
    int32_t w = int32_t(s.width), h = int32_t(s.height);
    if (int e = gfx_keep_aspect(o->base_width, o->base_height, &w, &h)) return e;
    if (w <= 0 || h <= 0) return ERR_BADDIMENSIONS;
    // Kept so that a failed rendering can put the old transform back; the images are then still
    // the old ones as well.
    const TransformSpec saved = o->transform;
    TransformSpec& t = o->transform;
    t.width = w;
    t.height = h;
    // Scales are relative to the base size, not the current one: a base of 200 x 50 scaled to 100
    // x 100 gives 0.5 and 2.0, whatever scaling came before. An earlier rotation stays in effect
    // through t.rotate.
    t.scalex = double(w) / o->base_width;
    t.scaley = double(h) / o->base_height;
    t.scaled_and_rotated = (t.rotate != 0.0 && (t.scalex != 1.0 || t.scaley != 1.0)) ? 1 : 0;
    t.smoothscale = s.smooth;
    gfx_make_transform(&t.matrix, w, h, o->base_width, o->base_height, 1.0, 1.0, t.rotate);
    const int e = apply_transform(vm, o);
    if (e) o->transform = saved;
    return e;
}

int textobj_rotate(VMState* vm, const ObjectId& id, double angle, int32_t smooth) {
    TextObject* o = nullptr;
    if (int e = textobj_find(vm, id, TEXTOBJ_FIND_CHANGE, &o)) return e;
    const TransformSpec saved = o->transform;
    TransformSpec& t = o->transform;
    // Whole turns are dropped and the sign is kept: 450 becomes 90, -90 stays -90 and 720 becomes
    // 0. The angle replaces the previous one, and the target size set by an earlier scaling is
    // used again.
    t.rotate = std::fmod(angle, 360.0);
    t.scaled_and_rotated = (t.rotate != 0.0 && (t.scalex != 1.0 || t.scaley != 1.0)) ? 1 : 0;
    t.smoothscale = smooth;
    gfx_make_transform(&t.matrix, t.width, t.height, o->base_width, o->base_height, 1.0, 1.0, t.rotate);
    const int e = apply_transform(vm, o);
    if (e) o->transform = saved;
    return e;
}

int textobj_transform(VMState* vm, const ObjectId& id, const Matrix2x2& m, int32_t smooth) {
    TextObject* o = nullptr;
    if (int e = textobj_find(vm, id, TEXTOBJ_FIND_CHANGE, &o)) return e;
    // A matrix with a zero on its diagonal is refused, which includes a plain quarter turn.
    if (m.sx == 0.0 || m.sy == 0.0) return ERR_WRONGUSAGE;
    const TransformSpec saved = o->transform;
    TransformSpec& t = o->transform;
    // A free matrix replaces the earlier scaling and rotation, so their fields go back to neutral
    // values.
    t.rotate = 0.0;
    t.width = t.height = 0;
    t.scaled_and_rotated = 0;
    t.smoothscale = smooth;
    t.matrix = m;
    t.scalex = t.scaley = 1.0;
    const int e = apply_transform(vm, o);
    if (e) o->transform = saved;
    return e;
}

int text_object_layer_images(VMState* vm, const ObjectId& id, LayerImages* out) {
    TextObject* o = nullptr;
    if (int e = textobj_find(vm, id, TEXTOBJ_FIND_PENDING, &o)) return e;
    out->image = o->image, out->mask = o->mask, out->alpha = o->alpha;
    out->palette_image = o->palette_image, out->palette = o->palette;
    out->source = o->source;
    out->width = o->width, out->height = o->height;
    out->depth = o->palette_image ? o->kind : 0;
    out->transparent_pen = o->palette_image ? o->transparent_pen : -1;
    // True only for an object that has a source and neither a true-colour nor a palette image.
    out->vector = !o->image && !o->palette_image && o->source;
    return 0;
}

// Once registered, the display code reaches text objects through these two callbacks. Both look
// the object up by identifier on every call, so no object pointer is kept between calls.
void text_objects_install_display() {
    ObjectDisplayKind k;
    k.type = OBJTYPE_TEXTOBJECT;
    k.gather = gather_text_object;
    k.add_layer = add_text_object_layer;
    object_display_register_kind(k);
}
