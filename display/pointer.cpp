// Mouse pointers (see pointer.h).
#include "display/pointer.h"
#include "display/sprite.h"
#include "core/number_conv.h"

#include <cmath>

#include "base/error_codes.h"
#include "core/memory.h"
#include "screen/backend.h"
#include "pictures/bgpic.h"
#include "pictures/brush.h"
#include "display/display.h"
#include "graphics/argb_convert.h"
#include "graphics/bitmap.h"
#include "graphics/coords.h"
#include "platform/os_display.h"
#include "runtime/errors.h"
#include "runtime/object_library.h"
#include "runtime/object_types.h"

// The list is threaded through header.next, and the entries are the headers inside the
// PointerImage records.
ObjectHeader* g_pointers = nullptr;
PointerCaptureHooks g_pointer_capture_hooks;

namespace {

// Source kinds of CreatePointer (the object types).
constexpr int32_t SOURCE_BRUSH = OBJTYPE_BRUSH;
constexpr int32_t SOURCE_SPRITE = OBJTYPE_SPRITE;
constexpr int32_t SOURCE_POINTER = OBJTYPE_POINTER;

// The cast holds because header is the first member of PointerImage, so both have the same
// address; it has to stay first.
PointerImage* as_pointer(ObjectHeader* h) { return reinterpret_cast<PointerImage*>(h); }

// An id with a pointer has no number to report, so just the numbered form records its number
// before the error goes back.
int pointer_not_found(const ObjectId& id) {
    if (id.pointer) return ERR_FINDARRAY;
    set_error_arg_number(id.number);
    return ERR_FINDPOINTER;
}

// Asks every display, not just the current one, because a pointer selected earlier can still
// belong to another display. The record's address is compared, so the answer holds after the id
// has changed.
bool shown_by_a_display(const PointerImage* pointer) {
    for (Display* d = display_list_head(); d; d = display_of(d->header.next))
        if (d->pointer == pointer) return true;
    return false;
}

void append(PointerImage* pointer) {
    ObjectHeader** at = &g_pointers;
    while (*at) at = &(*at)->next;
    // The record becomes the tail, so its own link has to end the list.
    pointer->header.next = nullptr;
    *at = &pointer->header;
}

void unlink(PointerImage* pointer) {
    // Walking the address of each link lets the head be taken out in the same way as a later
    // entry. A record that is not in the list changes nothing.
    for (ObjectHeader** at = &g_pointers; *at; at = &(*at)->next)
        if (*at == &pointer->header) {
            *at = pointer->header.next;
            pointer->header.next = nullptr;
            return;
        }
}

// FreePointer's path: at once, or pending while a display shows it.
void retire(VMState* vm, PointerImage* pointer) {
    if (shown_by_a_display(pointer)) {
        // The number becomes free at once: pointer 5, still shown, turns into {0, itself}, and a
        // new pointer 5 can join the list beside it. The record stays linked so that purge_pending
        // can find it later, and the pending mark hides it from pointer_find.
        pointer->header.id = ObjectId{0, pointer};
        pointer->pending = 1;
        return;
    }
    unlink(pointer);
    pointer_free(vm, pointer);
    sys_free(pointer);
}

// Frees every pending pointer no display shows any more.
void purge_pending(VMState* vm) {
    for (ObjectHeader* h = g_pointers; h;) {
        PointerImage* p = as_pointer(h);
        // The next link is read first, since the record may be freed on the line below.
        h = h->next;
        // A pending id is {0, itself}, which names this one record, so freeing by id cannot hit a
        // newer pointer that took over the old number.
        if (p->pending && !shown_by_a_display(p)) pointer_unlink_free(vm, p->header.id);
    }
}

// A missing hook counts as no recording, the same as an answer of 0.
bool pointer_captured() { return g_pointer_capture_hooks.active && g_pointer_capture_hooks.active(); }

// The hot spot: a negative coordinate is the middle, a large one the last pixel.
void place_hot_spot(int32_t width, int32_t height, int32_t* hot_x, int32_t* hot_y) {
    // For a 32 x 32 picture, -1 becomes 16 and 40 becomes 31. Both tests run before the picture is
    // made, so the stored hot spot is the resolved one.
    if (*hot_x < 0) *hot_x = width / 2;
    if (*hot_y < 0) *hot_y = height / 2;
    if (*hot_x > width - 1) *hot_x = width - 1;
    if (*hot_y > height - 1) *hot_y = height - 1;
}

// The platform pointer image of a brush (CreatePointer's brush source).
// The pointer image of an image set (a brush or a sprite frame).
struct PointerSource {
    // The images and the palette are borrowed from the brush or sprite; image_from_set converts
    // them into a block of its own and frees none of them.
    Bitmap *bitmap, *mask, *alpha, *palette_image;
    const uint32_t* palette;
    int32_t pen, width, height;
};

int image_from_set(const PointerSource& src, int32_t hot_x, int32_t hot_y, PointerImage* out);

int image_from_brush(VMState* vm, const ObjectId& source, int32_t hot_x, int32_t hot_y, PointerImage* out) {
    Brush* brush = nullptr;
    if (int e = find_brush(vm, source, &brush, FINDBRUSH_NO_VECTOR | FINDBRUSH_HARDWARE_OK)) return e;
    return image_from_set(PointerSource{brush->bitmap, brush->mask, brush->alpha, brush->palette_image,
                                        brush->palette, brush->transparent_colour, brush->width, brush->height},
                          hot_x, hot_y, out);
}

int image_from_sprite(const ObjectId& source, int32_t frame, int32_t hot_x, int32_t hot_y, PointerImage* out) {
    Sprite* s = nullptr;
    if (int e = sprite_find(source, 0, &s)) return e;
    // Frames count from 1 here and from 0 in sprite_frame, which also follows a linked sprite to
    // its sources. With 3 frames, frame 3 is index 2, while 0 and 4 give ERR_ANIMFRAME.
    const SpriteFrame* f = frame >= 1 && frame <= s->frame_count ? sprite_frame(s, frame - 1) : nullptr;
    if (!f) return ERR_ANIMFRAME;
    return image_from_set(PointerSource{f->bitmap, f->mask, f->alpha, f->palette_image, f->palette, f->pen,
                                        s->width, s->height},
                          hot_x, hot_y, out);
}

int image_from_set(const PointerSource& src, int32_t hot_x, int32_t hot_y, PointerImage* out) {
    const int32_t width = src.width, height = src.height;
    // With neither kind of picture there is nothing to convert; the answer is the same as for a
    // failed conversion.
    if (!src.bitmap && !src.palette_image) return ERR_MEM;
    place_hot_spot(width, height, &hot_x, &hot_y);
    // A palette image takes precedence and is converted with its palette and pen, without mask or
    // alpha. Otherwise the bitmap goes in with its mask and alpha and -1 in place of a pen. The
    // block that comes back belongs to this function until it is freed or handed on.
    uint32_t* argb = src.palette_image
                         ? bitmap_to_argb(nullptr, 0, 0, width, height, nullptr, nullptr, src.palette_image,
                                          src.palette, src.pen, ARGB_FILL_KEEP, 0)
                         : bitmap_to_argb(src.bitmap, 0, 0, width, height, src.mask, src.alpha, nullptr,
                                          nullptr, -1, ARGB_FILL_KEEP, 0);
    if (!argb) return ERR_MEM;
    out->width = width;
    out->height = height;
    // In a recording the ARGB block changes owner: it stays in the record and pointer_free
    // releases it, so this path must not free it. The image member stays null, as the caller
    // passed a zeroed record.
    if (pointer_captured()) {
        // the recording draws the picture itself
        out->capture_argb = argb;
        out->hot_x = hot_x;
        out->hot_y = hot_y;
        return 0;
    }
    // Width and height go in by address, so the record ends up with the size the platform reports;
    // pointer_move_current later places the pointer by that size. The ARGB block is freed on
    // success and on failure alike.
    const int e = display_create_pointer(argb, width, height, hot_x, hot_y, &out->image, &out->width, &out->height);
    sys_free(argb);
    if (e) return e;
    out->hot_x = hot_x;
    out->hot_y = hot_y;
    return 0;
}

}  // namespace

int pointer_find(VMState*, const ObjectId& id, PointerImage** out) {
    for (ObjectHeader* h = g_pointers; h; h = h->next)
        if (!as_pointer(h)->pending && object_id_equal(h->id, id)) {
            *out = as_pointer(h);
            return 0;
        }
    *out = nullptr;
    return pointer_not_found(id);
}

// Displays are not looked at here: retire and purge_pending check them first, and pointer_free_all
// clears their references. The image members are set to null after the release, so a second call
// would not free them again.
void pointer_free(VMState* vm, PointerImage* pointer) {
    if (pointer->image) display_free_pointer_image(pointer->image);
    pointer->image = nullptr;
    if (pointer->capture_bitmap) bitmap_free(pointer->capture_bitmap);
    if (pointer->capture_mask) plane_free(pointer->capture_mask);
    if (pointer->capture_alpha) plane_free(pointer->capture_alpha);
    sys_free(pointer->capture_argb);
    pointer->capture_argb = nullptr;
    pointer->capture_bitmap = pointer->capture_mask = pointer->capture_alpha = nullptr;
    objdata_free_all(vm, &pointer->header.user_data);
}

// Unlike pointer_find, this matches pending pointers too, which purge_pending relies on, and it
// does not ask whether a display shows the record.
int pointer_unlink_free(VMState* vm, const ObjectId& id) {
    for (ObjectHeader* h = g_pointers; h; h = h->next)
        if (object_id_equal(h->id, id)) {
            PointerImage* p = as_pointer(h);
            unlink(p);
            pointer_free(vm, p);
            sys_free(p);
            return 0;
        }
    return pointer_not_found(id);
}

void pointer_free_all(VMState* vm) {
    // Displays that outlive the list forget their pointer.
    for (Display* d = display_list_head(); d; d = display_of(d->header.next)) d->pointer = nullptr;
    // The head moves on before its record is freed, so the list never starts at freed memory.
    while (g_pointers) {
        PointerImage* p = as_pointer(g_pointers);
        g_pointers = p->header.next;
        pointer_free(vm, p);
        sys_free(p);
    }
}

int pointer_register_list() {
    // The address of the head is registered, not its value, because the head changes as pointers
    // come and go.
    return objreg_register_list_once(&g_pointers);
}

// ---- What the commands do ---------------------------------------------------------------

namespace {

// The image of a new pointer: 0 or an error, nothing made then.
int pointer_image_make(VMState* vm, const PointerSpec& spec, PointerImage* made) {
    switch (spec.type) {
        case SOURCE_BRUSH:
            if (int e = image_from_brush(vm, spec.source, spec.hot_x, spec.hot_y, made)) return e;
            made->type = STDPTR_CUSTOM;
            return 0;
        case SOURCE_SPRITE:
            if (int e = image_from_sprite(spec.source, spec.frame, spec.hot_x, spec.hot_y, made)) return e;
            made->type = STDPTR_CUSTOM;
            return 0;
        case SOURCE_POINTER:
            // A standard pointer needs no picture, but its size is filled in from the system so
            // that named positions can be resolved for it as for a custom one.
            if (spec.standard != STDPTR_SYSTEM && spec.standard != STDPTR_BUSY) return ERR_WRONGUSAGE;
            os_pointer_system_size(&made->width, &made->height);
            made->type = spec.standard;
            return 0;
        default: return ERR_WRONGUSAGE;
    }
}

}  // namespace

int pointer_create(VMState* vm, const PointerSpec& spec, PointerImage** out) {
    *out = nullptr;
    // A failure changes nothing: the source, the arguments and the memory are checked
    // before an older pointer of the same number goes.
    PointerImage made{};
    if (int e = pointer_image_make(vm, spec, &made)) return e;
    void* block = nullptr;
    if (sys_alloc_checked(sizeof(PointerImage), 1, &block)) {
        if (made.image) display_free_pointer_image(made.image);
        return ERR_MEM;
    }
    // A pointer of the same number goes now (pending while a display shows it).
    if (!spec.nil)
        for (ObjectHeader* h = g_pointers; h; h = h->next) {
            PointerImage* p = as_pointer(h);
            if (!p->pending && !h->id.pointer && h->id.number == spec.number) {
                // This may free the record that h stands in, so the walk must end before h->next
                // is read.
                retire(vm, p);
                break;
            }
        }
    PointerImage* p = static_cast<PointerImage*>(block);
    *p = made;
    // Type and id are set after the struct copy, which would overwrite them. A nil pointer's id
    // holds the address of the allocated record, not that of the local one.
    p->header.type = OBJTYPE_POINTER;
    p->header.id = spec.nil ? ObjectId{0, p} : ObjectId{spec.number, nullptr};
    append(p);
    *out = p;
    return 0;
}

int pointer_retire(VMState* vm, const ObjectId& id) {
    PointerImage* p = nullptr;
    // Pending pointers are not found, so freeing the same one a second time reports it as missing.
    if (int e = pointer_find(vm, id, &p)) return e;
    retire(vm, p);
    return 0;
}

int pointer_select(VMState* vm, const ObjectId& id) {
    PointerImage* p = nullptr;
    if (int e = pointer_find(vm, id, &p)) return e;
    if (pointer_captured()) {
        // A standard pointer has no ARGB picture; the type tells the recording which one to draw.
        if (g_pointer_capture_hooks.set) g_pointer_capture_hooks.set(p->type, p->capture_argb, p->width, p->height);
    } else if (Display* d = display_current()) {
        // Selecting a pointer also cancels an earlier hide on this display.
        d->pointer_hidden = 0;
        d->pointer = p;
        display_set_pointer(d, p->image, p->type);
    }
    // This has to follow the assignment to d->pointer: only then does the pointer shown before
    // count as unused and can be freed if it was pending.
    purge_pending(vm);
    return 0;
}

void pointer_show_current(int show) {
    if (pointer_captured()) {
        if (g_pointer_capture_hooks.show) g_pointer_capture_hooks.show(show);
        return;
    }
    Display* d = display_current();
    if (!d) return;
    // The hidden state is kept on the display as well as being passed to the platform.
    d->pointer_hidden = show ? 0 : 1;
    display_show_pointer(d, show ? 1 : 0);
}

void pointer_move_current(int32_t x, int32_t y) {
    Display* d = display_current();
    if (!d || display_video_recording()) return;
    int32_t width = 0, height = 0;
    // A display with no selected pointer shows the system's, so that size serves for the named
    // positions.
    if (const PointerImage* p = static_cast<const PointerImage*>(d->pointer)) {
        width = p->width;
        height = p->height;
    } else {
        os_pointer_system_size(&width, &height);
    }
    // The position is resolved first and scaled afterwards. The fraction is dropped towards zero:
    // 101 with a factor of 1.5 gives 151, and -101 gives -151.
    const int32_t rx = gfx_resolve_x(x, width, 0, 0), ry = gfx_resolve_y(y, height, 0, 0);
    display_move_pointer(d, static_cast<int32_t>(std::trunc(rx * d->x_factor)),
                         static_cast<int32_t>(std::trunc(ry * d->y_factor)));
}
