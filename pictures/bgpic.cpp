// The background picture list: records, lookup, freeing with the rule for pictures that
// are still in use, and copying.
#include "pictures/bgpic.h"
#include "pictures/overlay.h"

#include <cstring>

#include "base/error_codes.h"
#include "core/memory.h"
#include "graphics/bitmap.h"
#include "graphics/bitmap_prims.h"
#include "graphics/plane_ops.h"
#include "graphics/image_ops.h"
#include "graphics/image_source.h"
#include "pictures/picture_hooks.h"
#include "runtime/errors.h"
#include "runtime/object_library.h"
#include "runtime/object_types.h"

// Keeps the background pictures as a linked list headed by g_bgpics, and creates, finds, copies
// and frees its records. A record carries three image sets, base, working and current, which may
// point at the same bitmaps, so freeing compares pointers to release a shared bitmap once.
// bgpic_add links a filled record, and bgpic_find returns it by identifier. bgpic_free either
// destroys a picture or, while layers or the display still use it, turns it into a nameless
// temporary one that bgpics_free_temporary collects later. Layer and display code is reached
// through g_picture_hooks, whose entries are tested for null before each call.
ObjectHeader* g_bgpics = nullptr;
BGPic* g_current_bgpic = nullptr;
int g_display_recording = 0;
PaletteHooks g_palette_hooks;
PictureHooks g_picture_hooks;

namespace {

BGPic* as_bgpic(ObjectHeader* h) { return reinterpret_cast<BGPic*>(h); }

// Walks the link pointers rather than the records, so an empty list needs no special case. The new
// record's own next is not written here and must already be null, or the list would not end at it.
void append(BGPic* p) {
    ObjectHeader** link = &g_bgpics;
    while (*link) link = &(*link)->next;
    *link = &p->header;
}

// Does nothing when the record is not on the list.
void unlink(BGPic* p) {
    for (ObjectHeader** link = &g_bgpics; *link; link = &(*link)->next) {
        if (*link == &p->header) {
            *link = p->header.next;
            p->header.next = nullptr;
            return;
        }
    }
}

// The kind decides which release routine fits: BITMAP_RGB goes to bitmap_free, any other kind to
// plane_free. Null is accepted, so callers can pass empty members.
void free_member(Bitmap* b) {
    if (!b) return;
    if (b->kind == BITMAP_RGB) bitmap_free(b);
    else plane_free(b);
}

// A null bitmap counts as not held; otherwise two empty slots would look like a shared bitmap.
bool set_holds(const BitmapSet& s, const Bitmap* b) {
    return b && (s.bitmap == b || s.mask == b || s.alpha == b || s.palette_image == b);
}

bool set_empty(const BitmapSet& s) { return !s.bitmap && !s.mask && !s.alpha && !s.palette_image; }

// Layers that show a picture by identifier: BGPICPART and, while being removed, NOOBJECT.
constexpr int32_t kPartLayer = OBJTYPE_BGPICPART;

// Without the hook the answer is false, so a temporary picture then counts as unused by layers.
bool used_by_layers(const BGPic* p) {
    return g_picture_hooks.layers_find_object &&
           g_picture_hooks.layers_find_object(kPartLayer, p->header.id, nullptr, nullptr, nullptr);
}

int count_layers(const BGPic* p) { return g_picture_hooks.count_layers ? g_picture_hooks.count_layers(p) : 0; }

int layers_detach_object(VMState* vm, int32_t type, const ObjectId& id, ObjectCopyRoutine copy, void* object,
                         void** out_copy) {
    // Without the hook this returns 0, which callers read as success, and leaves out_copy
    // untouched. The caller must therefore set its copy pointer to null beforehand.
    if (!g_picture_hooks.layers_detach_object) return 0;
    return g_picture_hooks.layers_detach_object(vm, type, id, copy, object, out_copy);
}

int layers_replace_object(int32_t type, const ObjectId& id, void* address) {
    return g_picture_hooks.layers_replace_object ? g_picture_hooks.layers_replace_object(type, id, address) : 0;
}

void bgpic_free_layers(VMState* vm, BGPic* p, int purge) {
    if (g_picture_hooks.bgpic_free_layers) g_picture_hooks.bgpic_free_layers(vm, p, purge);
}

}  // namespace

// Frees the members of a set except those also held by keep_a or keep_b. Kept members are still
// cleared here, so afterwards the set is empty and the bitmap belongs to the kept set alone.
void bgpic_free_set(BitmapSet* set, const BitmapSet* keep_a, const BitmapSet* keep_b) {
    Bitmap** members[] = {&set->bitmap, &set->mask, &set->alpha, &set->palette_image};
    for (Bitmap** m : members) {
        if (!*m) continue;
        bool shared = (keep_a && set_holds(*keep_a, *m)) || (keep_b && set_holds(*keep_b, *m));
        if (!shared) free_member(*m);
        *m = nullptr;
    }
}

void bgpic_free_fill_copy(FillSpec* fill) {
    free_member(fill->texture_bitmap);
    free_member(fill->texture_palette_image);
    sys_free(fill->texture_palette);
    fill->texture_bitmap = nullptr;
    fill->texture_palette_image = nullptr;
    fill->texture_palette = nullptr;
}

int bgpics_count_layers() {
    int n = 0;
    for (ObjectHeader* h = g_bgpics; h; h = h->next) n += count_layers(as_bgpic(h));
    return n;
}

// ---- creation ----

int bgpic_add(ObjectId* id, const BGPicContents& c, BGPic** out) {
    // On success the record takes over the bitmaps, palettes and ranges in the contents. On
    // ERR_MEM nothing has been taken, and the caller must free them itself.
    auto* p = static_cast<BGPic*>(sys_alloc(sizeof(BGPic), 1));
    if (!p) return ERR_MEM;
    p->header.type = OBJTYPE_BGPIC;
    // A non-null pointer marks a nameless identifier, which is replaced by the new record's
    // address. This must come before the identifier is stored, so that the caller and the record
    // hold the same one.
    if (id->pointer) id->pointer = p;
    p->header.id = *id;
    p->source = c.source;
    // A new picture has one set of bitmaps, which the three sets share until one of them is
    // replaced.
    p->current = p->working = p->base = c.images;
    p->current_width = p->working_width = p->base_width = c.width;
    p->current_height = p->working_height = p->base_height = c.height;
    p->source_row_length = c.source_row_length;
    p->depth = c.depth;
    p->transparent_color = c.transparent_color;
    p->palette = c.palette;
    p->file_palette = c.file_palette;
    p->cycle_ranges = c.cycle_ranges;
    p->cycle_count = c.cycle_count;
    // This is a shallow copy: the texture pointers pass to the record, and bgpic_destroy frees
    // them.
    if (c.fill) p->fill = *c.fill;
    p->type = c.type;
    if (c.file_name) {
        std::strncpy(p->file_name, c.file_name, BGPIC_FILE_NAME_SIZE - 1);
        p->file_name[BGPIC_FILE_NAME_SIZE - 1] = 0;
    }
    append(p);
    if (out) *out = p;
    return 0;
}

// Null entries or a count of zero or less are a success with a null array and count 0, so a
// picture without colour cycling needs no special handling by the caller.
int entry_array_copy(const CycleRange* entries, int32_t count, CycleRange** out, int32_t* out_count) {
    *out = nullptr;
    *out_count = 0;
    if (!entries || count <= 0) return 0;
    auto* copy = static_cast<CycleRange*>(sys_alloc(sizeof(CycleRange) * static_cast<size_t>(count), 0));
    if (!copy) return ERR_MEM;
    std::memcpy(copy, entries, sizeof(CycleRange) * static_cast<size_t>(count));
    *out = copy;
    *out_count = count;
    return 0;
}

int bgpic_create_blank(ObjectId* id, int32_t width, int32_t height, uint32_t color, const uint32_t* palette,
                       int32_t depth, int32_t transparent_pen, const CycleRange* ranges, int32_t count,
                       BGPic** out) {
    // Depths 1 to 8 make a palette image; other values, including 0 turned into 24, make an RGB
    // bitmap.
    if (depth == 0) depth = 24;
    BGPicContents c;
    c.width = width;
    c.height = height;
    c.source_row_length = width;
    c.depth = depth;
    if (depth >= 1 && depth <= 8) {
        c.images.palette_image = bitmap_new_palette(width, height, 1);
        if (!c.images.palette_image) return ERR_ALLOCCHUNKY;
        // The colour is a pen number here, cut to its low 8 bits: 258 fills with pen 2. Colour 0
        // skips the fill and relies on the new plane already holding pen 0.
        if (color) fill_plane_rect(c.images.palette_image, 0, 0, width, height, static_cast<uint8_t>(color));
        c.palette = static_cast<uint32_t*>(sys_alloc(BGPIC_PALETTE_ENTRIES * 4, 1));
        if (!c.palette) {
            plane_free(c.images.palette_image);
            return ERR_MEM;
        }
        if (palette) std::memcpy(c.palette, palette, BGPIC_PALETTE_ENTRIES * 4);
        c.transparent_color = transparent_pen;
    } else {
        c.images.bitmap = bitmap_new(width, height, 0, nullptr);
        if (!c.images.bitmap) return ERR_BITMAP;
        // The top byte is dropped, so 0xFF102030 fills with 0x102030.
        bitmap_fill_rect(c.images.bitmap, 0, 0, width, height, color & 0xFFFFFF);
        // -1 means no transparent pen, which is how bgpic_has_transparency reads it.
        c.transparent_color = -1;
    }
    // The images and palette still belong to this function until bgpic_add succeeds, so both
    // failure exits below free them.
    if (int e = entry_array_copy(ranges, count, &c.cycle_ranges, &c.cycle_count)) {
        bgpic_free_set(&c.images, nullptr, nullptr);
        sys_free(c.palette);
        return e;
    }
    // A local is enough, because bgpic_add copies the fill by value.
    FillSpec fill{};
    fill.kind = FILLCOLOR;
    fill.color = color;
    fill.generated = 1;
    c.fill = &fill;
    if (int e = bgpic_add(id, c, out)) {
        bgpic_free_set(&c.images, nullptr, nullptr);
        sys_free(c.palette);
        sys_free(c.cycle_ranges);
        return e;
    }
    return 0;
}

// Fills a record the caller supplies, without allocating anything or linking it to the list. With
// zero_first at 0, fields not set here keep their old values, and a null id leaves the identifier
// as it was.
void bgpic_init_record(BGPic* r, int32_t selected_type, void* selected_record, int32_t selected_index,
                       const ObjectId* id, Bitmap* bitmap, Bitmap* mask, Bitmap* alpha, Bitmap* palette_image,
                       int32_t width, int32_t height, int32_t depth, int zero_first) {
    if (zero_first) std::memset(static_cast<void*>(r), 0, sizeof *r);
    r->header.type = OBJTYPE_BGPIC;
    if (id) r->header.id = *id;
    r->selection.type = selected_type;
    r->selection.record = selected_record;
    r->selection.index = selected_index;
    r->current = r->working = r->base = BitmapSet{bitmap, mask, alpha, palette_image};
    r->current_width = r->working_width = r->base_width = width;
    r->current_height = r->working_height = r->base_height = height;
    r->depth = depth;
}

// ---- lookup ----

int bgpic_detach_layers(VMState* vm, BGPic* p) {
    // Hands the layer code bgpic_copy_routine to make a copy of the picture with. A copy that
    // comes back is marked temporary, so ordinary lookups skip it and bgpics_free_temporary can
    // collect it.
    void* copy = nullptr;
    if (int e = layers_detach_object(vm, kPartLayer, p->header.id, bgpic_copy_routine, p, &copy)) return e;
    if (copy) static_cast<BGPic*>(copy)->temporary = 1;
    return 0;
}

// BGPIC_FIND_CHANGE announces that the caller will alter the picture: a locked one is refused, and
// its layers are detached first unless BGPIC_FIND_NO_DETACH is given. On any error *out stays
// null.
int bgpic_find(VMState* vm, const ObjectId& id, int32_t flags, BGPic** out) {
    *out = nullptr;
    for (ObjectHeader* h = g_bgpics; h; h = h->next) {
        BGPic* p = as_bgpic(h);
        if (p->temporary && !(flags & BGPIC_FIND_TEMPORARY)) continue;
        if (!object_id_equal(h->id, id)) continue;
        if (flags & BGPIC_FIND_CHANGE) {
            if (p->lock_count > 0) return ERR_LOCKEDOBJ;
            if (!(flags & BGPIC_FIND_NO_DETACH))
                if (int e = bgpic_detach_layers(vm, p)) return e;
        }
        *out = p;
        return 0;
    }
    // A nameless identifier has no useful number to report, so it gets its own error; for the
    // other kind the number is stored for the message.
    if (id.pointer) return ERR_FINDARRAY;
    set_error_arg_number(id.number);
    return ERR_FINDBGPIC;
}

void bgpic_get_size(const BGPic* p, int32_t* width, int32_t* height) {
    if (width) *width = p->current_width;
    if (height) *height = p->current_height;
}

int bgpic_is_shown(const BGPic* p) { return g_picture_hooks.bgpic_shown && g_picture_hooks.bgpic_shown(p) ? 1 : 0; }

// Judged by the base set. A transparent pen counts only together with a palette image; an RGB
// picture needs a mask or an alpha bitmap.
int bgpic_has_transparency(const BGPic* p) {
    if (p->base.mask || p->base.alpha) return 1;
    return p->base.palette_image && p->transparent_color != -1 ? 1 : 0;
}

// ---- freeing ----

void bgpic_destroy(VMState* vm, BGPic* p, int purge) {
    // Releases what the record owns but neither unlinks nor frees the record itself; both callers
    // do that.
    bgpic_free_layers(vm, p, purge);
    // Copies of vector pictures hold references to the same source, so it is released rather than
    // freed outright.
    imgsrc_release(p->source);
    p->source = nullptr;
    // The order matters: a set may be freed only while the sets it shares with are still filled
    // in. With one bitmap in all three sets, the first two calls merely clear their pointers and
    // the last one frees it.
    bgpic_free_set(&p->current, &p->base, &p->working);
    bgpic_free_set(&p->working, &p->base, nullptr);
    bgpic_free_set(&p->base, nullptr, nullptr);
    sys_free(p->palette);
    p->palette = nullptr;
    bgpic_free_fill_copy(&p->fill);
    sys_free(p->file_palette);
    p->file_palette = nullptr;
    sys_free(p->cycle_ranges);
    p->cycle_ranges = nullptr;
    p->cycle_count = 0;
    if (p->buttons && g_picture_hooks.bgpic_free_buttons) g_picture_hooks.bgpic_free_buttons(vm, p);
    p->buttons = nullptr;
    bgpic_overlay_clear(p);
    objdata_free_all(vm, &p->header.user_data);
}

// When a record is given, the identifier is not read. Otherwise the search also matches temporary
// pictures and, unlike bgpic_find, does not check locks.
int bgpic_free_by_id(VMState* vm, const ObjectId& id, BGPic* record) {
    BGPic* p = record;
    if (!p) {
        for (ObjectHeader* h = g_bgpics; h && !p; h = h->next)
            if (object_id_equal(h->id, id)) p = as_bgpic(h);
    }
    if (!p) {
        if (id.pointer) return ERR_FINDARRAY;
        set_error_arg_number(id.number);
        return ERR_FINDBGPIC;
    }
    // Unlinking comes first because the purge in bgpic_destroy may free other pictures, and the
    // list must not show a half-destroyed record meanwhile.
    unlink(p);
    if (g_current_bgpic == p) g_current_bgpic = nullptr;
    bgpic_destroy(vm, p, 1);
    sys_free(p);
    return 0;
}

int bgpic_free(VMState* vm, const ObjectId& id, int report) {
    if (g_picture_hooks.bgpic_selected && g_picture_hooks.bgpic_selected(id)) return ERR_MODIFYABGPIC;
    BGPic* p = nullptr;
    // No detaching here: layers still showing the picture keep this very record instead of a copy.
    if (int e = bgpic_find(vm, id, BGPIC_FIND_CHANGE | BGPIC_FIND_NO_DETACH, &p)) {
        // A picture that is not found is an error only when report is set, but a locked one is
        // reported either way.
        if (report || e == ERR_LOCKEDOBJ) return e;
        return 0;
    }
    // Number 0 with the record's own address identifies it from now on, which releases the old
    // identifier for a new picture.
    const ObjectId nameless{0, p};
    // The layers are switched first, whether or not the picture is shown. The record's identifier
    // must change along with them, because used_by_layers searches by header.id.
    if (layers_replace_object(kPartLayer, id, p) || bgpic_is_shown(p)) {
        p->header.id = nameless;
        p->temporary = 1;
        return 0;
    }
    return bgpic_free_by_id(vm, id, p);
}

void bgpics_free_temporary(VMState* vm) {
    // Freeing one picture may free others (the purge of its layers), so the walk starts
    // again from the head after every free.
    for (bool again = true; again;) {
        again = false;
        for (ObjectHeader* h = g_bgpics; h; h = h->next) {
            BGPic* p = as_bgpic(h);
            if (!p->temporary || bgpic_is_shown(p) || used_by_layers(p)) continue;
            // h->id lies inside the record being freed; that is fine because passing the record
            // keeps the identifier from being read.
            bgpic_free_by_id(vm, h->id, p);
            again = true;
            break;
        }
    }
}

// Ignores locks, layers and the display. The head moves on before bgpic_destroy runs, so the
// record is already off the list.
void bgpic_free_all(VMState* vm) {
    while (g_bgpics) {
        BGPic* p = as_bgpic(g_bgpics);
        g_bgpics = g_bgpics->next;
        bgpic_destroy(vm, p, 0);
        sys_free(p);
    }
    g_current_bgpic = nullptr;
}

// ---- copying ----

namespace {

int copy_set(const BitmapSet& s, const uint32_t* palette, int32_t width, int32_t height, BitmapSet* out,
             uint32_t** out_palette) {
    *out = BitmapSet{};
    if (out_palette) *out_palette = nullptr;
    // A set without images can still have a palette, which is copied on its own, since
    // image_copy_region is meant for sets holding at least one image.
    if (set_empty(s)) {
        if (out_palette && palette) {
            *out_palette = static_cast<uint32_t*>(sys_alloc(BGPIC_PALETTE_ENTRIES * 4, 0));
            if (!*out_palette) return ERR_MEM;
            std::memcpy(*out_palette, palette, BGPIC_PALETTE_ENTRIES * 4);
        }
        return 0;
    }
    return image_copy_region(s.bitmap, s.mask, s.alpha, s.palette_image, out_palette ? palette : nullptr, 0, 0,
                             width, height, 0, 0, nullptr, nullptr, &out->bitmap, &out->mask, &out->alpha,
                             &out->palette_image, out_palette);
}

}  // namespace

// Builds every copy in locals and links the new record only after all of them have succeeded, so a
// failure leaves no half-built picture on the list.
int bgpic_copy(VMState* vm, BGPic* src, ObjectId* new_id, BGPic** out) {
    BitmapSet base{}, working{}, current{};
    uint32_t* palette = nullptr;
    uint32_t* file_palette = nullptr;
    CycleRange* ranges = nullptr;
    int32_t range_count = 0;
    FillSpec fill = src->fill;
    // The struct copy above brought the source's texture pointers along. They are cleared so that
    // a failure does not free the source's textures.
    fill.texture_bitmap = fill.texture_palette_image = nullptr;
    fill.texture_palette = nullptr;
    ObjectDataItem* user_data = nullptr;
    bool has_working = false, has_current = false;

    // Frees whatever has been copied so far. It may be used only until bgpic_add succeeds, since
    // the record owns the copies after that.
    auto fail = [&](int e) {
        bgpic_free_set(&current, nullptr, nullptr);
        bgpic_free_set(&working, nullptr, nullptr);
        bgpic_free_set(&base, nullptr, nullptr);
        sys_free(palette);
        sys_free(file_palette);
        sys_free(ranges);
        bgpic_free_fill_copy(&fill);
        objdata_free_all(vm, &user_data);
        return e;
    };

    if (int e = copy_set(src->base, src->palette, src->base_width, src->base_height, &base, &palette)) return fail(e);
    // The working set is copied only if it has its own images. Otherwise the new record's working
    // set shares its new base, as bgpic_add sets it up.
    if (src->working.bitmap != src->base.bitmap || src->working.palette_image != src->base.palette_image) {
        if (int e = copy_set(src->working, nullptr, src->working_width, src->working_height, &working, nullptr))
            return fail(e);
        has_working = true;
    }
    // The current set needs its own copy only if it matches neither other set. With base A,
    // working B and current B nothing more is copied, and the new current set shares the copy of
    // B.
    bool current_differs =
        (src->current.bitmap != src->base.bitmap && src->current.bitmap != src->working.bitmap) ||
        (src->current.palette_image != src->base.palette_image &&
         src->current.palette_image != src->working.palette_image);
    // While copy_in_progress is set, the current set is left out and the new picture falls back to
    // its working set.
    if (current_differs && !src->copy_in_progress) {
        if (int e = copy_set(src->current, nullptr, src->current_width, src->current_height, &current, nullptr))
            return fail(e);
        has_current = true;
    }
    if (src->fill.kind == FILLTEXTURE && (src->fill.texture_bitmap || src->fill.texture_palette_image)) {
        BitmapSet t{src->fill.texture_bitmap, nullptr, nullptr, src->fill.texture_palette_image}, tc{};
        if (int e = copy_set(t, src->fill.texture_palette, src->fill.texture_width, src->fill.texture_height, &tc,
                             &fill.texture_palette))
            return fail(e);
        fill.texture_bitmap = tc.bitmap;
        fill.texture_palette_image = tc.palette_image;
    }
    if (src->file_palette) {
        file_palette = static_cast<uint32_t*>(sys_alloc(BGPIC_PALETTE_ENTRIES * 4, 0));
        if (!file_palette) return fail(ERR_MEM);
        std::memcpy(file_palette, src->file_palette, BGPIC_PALETTE_ENTRIES * 4);
    }
    if (int e = entry_array_copy(src->cycle_ranges, src->cycle_count, &ranges, &range_count)) return fail(e);
    if (int e = objdata_copy_all(vm, src->header.user_data, &user_data)) return fail(e);

    BGPicContents c;
    c.type = src->type;
    c.width = src->base_width;
    c.height = src->base_height;
    c.source_row_length = src->base_width;
    c.images = base;
    c.file_palette = file_palette;
    c.transparent_color = src->transparent_color;
    c.depth = src->depth;
    c.palette = palette;
    c.fill = &fill;
    c.cycle_ranges = ranges;
    c.cycle_count = range_count;
    c.file_name = src->file_name;
    BGPic* p = nullptr;
    if (int e = bgpic_add(new_id, c, &p)) return fail(e);
    p->loader = src->loader;
    p->loaded = src->loaded;
    std::memcpy(p->format, src->format, sizeof p->format);
    // Attached only now, because until bgpic_add succeeded the failure path had to free this list.
    p->header.user_data = user_data;
    if (src->type == IMAGETYPE_VECTOR && src->source) {
        // Both records now use one source; the extra reference is given back by imgsrc_release in
        // bgpic_destroy.
        imgsrc_retain(src->source);
        p->source = src->source;
    }
    if (has_working) {
        p->working = working;
        p->working_width = src->working_width;
        p->working_height = src->working_height;
    }
    if (has_current) {
        p->current = current;
        p->current_width = src->current_width;
        p->current_height = src->current_height;
    } else {
        // This has to follow the working block above, so that the current set picks up the copied
        // working images rather than the base ones.
        p->current = p->working;
        p->current_width = p->working_width;
        p->current_height = p->working_height;
    }
    if (out) *out = p;
    return 0;
}

// Adapts bgpic_copy to the callback signature. The new record is not returned directly; with a
// nameless request its address comes back in request->pointer.
int bgpic_copy_routine(VMState* vm, void* object, ObjectId* request) {
    return bgpic_copy(vm, static_cast<BGPic*>(object), request, nullptr);
}
