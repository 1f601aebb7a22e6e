/*
 * Keeps the list of sprites and shows them as overlay entries on the current display's picture. A
 * sprite holds its own frames or, when linked, borrows those of its source sprites, so frames are
 * looked up through sprite_frame or sprite_frame_at. Showing, moving or removing a sprite changes
 * the picture's entry list and then calls refresh, which clips the area and marks it for a new
 * composition. An entry points at its sprite without owning it. Functions that edit a sprite in
 * place expect one from sprite_find_for_edit, which refuses shown and linked sprites.
 */
#include "display/sprite.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <unordered_map>

#include "base/error_codes.h"
#include "core/memory.h"
#include "display/dirty_rects.h"
#include "display/display.h"
#include "display/double_buffer.h"
#include "display/draw_options.h"
#include "display/layer_compose.h"
#include "display/output_select.h"
#include "graphics/bitmap.h"
#include "graphics/blit_core.h"
#include "graphics/coords.h"
#include "graphics/image_ops.h"
#include "graphics/palette_std.h"
#include "graphics/plane_prims.h"
#include "pictures/bgpic.h"
#include "pictures/brush_convert.h"
#include "pictures/overlay.h"
#include "runtime/errors.h"
#include "runtime/object_library.h"
#include "runtime/object_types.h"

ObjectHeader* g_sprites = nullptr;

namespace {

// The cast works only while header stands at the very start of Sprite.
Sprite* as_sprite(ObjectHeader* h) { return reinterpret_cast<Sprite*>(h); }

// Numbered sprites by number, beside the list: a script showing many sprites a frame
// looks each one up. The index only ever misses (a sprite it could not take when memory
// ran out is still found in the list); a sprite leaves it when it leaves the list.
std::unordered_map<int32_t, Sprite*> g_sprite_numbers;

void index_sprite(Sprite* s) {
    // A sprite identified by its pointer has no number of its own, and indexing it could hide a
    // numbered one.
    if (s->header.id.pointer) return;
    try {
        g_sprite_numbers.emplace(s->header.id.number, s);  // the first of a number is the one found
    } catch (const std::bad_alloc&) {
    }
}

void unindex_sprite(const Sprite* s) {
    if (s->header.id.pointer) return;
    auto it = g_sprite_numbers.find(s->header.id.number);
    // The index may hold a different sprite of the same number, and that one has to stay.
    if (it != g_sprite_numbers.end() && it->second == s) g_sprite_numbers.erase(it);
}

ObjectHeader* find_sprite_header(const ObjectId& id) {
    if (!id.pointer) {
        auto it = g_sprite_numbers.find(id.number);
        if (it != g_sprite_numbers.end()) return &it->second->header;
    }
    // The list decides when the index has no answer, and a hit is put back into the index. If two
    // sprites share number 7 and the indexed one goes, the next lookup of 7 finds the other one
    // here.
    ObjectHeader* h = objlist_find(g_sprites, id);
    if (h) index_sprite(as_sprite(h));
    return h;
}

BGPic* current_picture() {
    Display* d = display_current();
    return d ? d->picture : nullptr;
}

// As with a failed lookup, the number is recorded as the error argument when the id has one.
int not_on_screen(const ObjectId& id) {
    if (id.pointer) return ERR_SPRITEONSCREEN2;
    set_error_arg_number(id.number);
    return ERR_SPRITEONSCREEN;
}

// The part of the rectangle that lies on the current picture is composed again and
// shown with the rest of the frame (display_collect_overlay_rect).
void refresh(int64_t x, int64_t y, int64_t w, int64_t h) {
    BGPic* p = current_picture();
    if (!p) return;
    // The sums are done in 64 bits so that a position near the integer limits cannot wrap. On a
    // 640 x 480 picture, a 50 x 20 area at (-10, 470) is cut to 40 x 10 at (0, 470); an area
    // wholly outside marks nothing. After clipping, the values fit 32 bits again.
    const int64_t x1 = std::max<int64_t>(x, 0), y1 = std::max<int64_t>(y, 0);
    const int64_t x2 = std::min<int64_t>(x + w, p->current_width), y2 = std::min<int64_t>(y + h, p->current_height);
    if (x2 > x1 && y2 > y1)
        display_collect_overlay_rect(int32_t(x1), int32_t(y1), int32_t(x2 - x1), int32_t(y2 - y1));
}

// Unlinks and frees the entry of the sprite in the current picture's list, refreshing
// its area. false when it had none.
bool remove_from_screen(const Sprite* s) {
    BGPic* p = current_picture();
    if (!p) return false;
    for (OverlayEntry** link = &p->overlays; *link; link = &(*link)->next) {
        OverlayEntry* e = *link;
        if (e->sprite != s) continue;
        *link = e->next;
        // The area is copied before the entry is deleted, and refreshed after the entry has left
        // the list, so the new composition no longer meets it.
        const int32_t x = e->x, y = e->y, w = e->width, h = e->height;
        delete e;
        refresh(x, y, w, h);
        return true;
    }
    return false;
}

// The sprite's entry in the list; null when none.
OverlayEntry* entry_of(BGPic* p, const ObjectId& id, int32_t* index) {
    int32_t i = 0;
    // The index counts all entries from the bottom, starting at 0, including those without a
    // sprite, and is written only on a hit. A null picture is treated as an empty list.
    for (OverlayEntry* e = p ? p->overlays : nullptr; e; e = e->next, ++i) {
        if (e->sprite && object_id_equal(e->id, id)) {
            if (index) *index = i;
            return e;
        }
    }
    return nullptr;
}

void unlink_sprite(Sprite* s) {
    // Index and list must lose the sprite together; otherwise find_sprite_header could return a
    // destroyed sprite by its number.
    unindex_sprite(s);
    for (ObjectHeader** link = &g_sprites; *link; link = &(*link)->next) {
        if (*link == &s->header) {
            *link = s->header.next;
            return;
        }
    }
}

void destroy(VMState* vm, Sprite* s) {
    // Frees just the sprite's own frames; borrowed ones belong to the sources. The sprite must
    // already be out of the list, as nothing is unlinked here.
    for (SpriteFrame& f : s->frames) sprite_frame_free(&f);
    objdata_free_all(vm, &s->header.user_data);
    delete s;
}

bool links_to(const Sprite* linked, const Sprite* source) {
    // Looks at direct sources only.
    return std::find(linked->sources.begin(), linked->sources.end(), source) != linked->sources.end();
}

// Frees the sprite, first every sprite linked to it; each goes off the current screen.
void free_sprite(VMState* vm, Sprite* s) {
    // Linked sprites read their frames through the source, so they cannot outlive it. The
    // recursion ends after one step, because a linked sprite has sources and skips this loop.
    if (s->sources.empty()) {
        for (ObjectHeader* h = g_sprites; h;) {
            Sprite* other = as_sprite(h);
            h = h->next;
            if (other != s && links_to(other, s)) {
                free_sprite(vm, other);
                h = g_sprites;  // the list changed: start again
            }
        }
    }
    unlink_sprite(s);
    // The entry goes before the sprite does, so that a later walk over the current picture's
    // entries cannot reach freed memory.
    remove_from_screen(s);
    destroy(vm, s);
}

// A new entry: sprite entries after every sprite entry, before the video areas.
int overlay_add(BGPic* p, Sprite* s, const ObjectId& id, int32_t x, int32_t y, int32_t frame) {
    // Frame 0 stands for the first frame in a new entry. The depth is checked before anything is
    // allocated or linked, so a mismatch leaves the picture as it was.
    const SpriteFrame* f = sprite_frame(s, (frame > 0 ? frame : 1) - 1);
    if (f && f->palette_image && !output_depth_ok(f->palette_image, f->depth)) return ERR_DEPTHMISMATCH;
    auto* e = new (std::nothrow) OverlayEntry;
    if (!e) return ERR_MEM;
    e->id = id;
    e->x = x, e->y = y, e->width = s->width, e->height = s->height;
    e->frame = frame > 0 ? frame : 1;
    e->sprite = s;
    // The clip region, palette mode and dither mode are taken when the entry is made. When
    // sprite_show later moves the entry, it changes the frame and position and leaves these alone.
    e->clip = p->clip_region;
    e->palette_mode = g_blit_settings.palette_mode;
    e->dither_mode = g_plane_prim_settings.dither_mode;
    OverlayEntry** link = &p->overlays;
    while (*link && (*link)->sprite) link = &(*link)->next;
    e->next = *link;
    *link = e;
    return 0;
}

// The composition buffer starts as the plain picture before the first entry appears,
// so the blits that meet sprites find the background in it.
void ensure_composition(Display* d) {
    if (!d->composition && d->picture)
        layer_compose_rect(d, d->picture, nullptr, 0, 0, d->picture->current_width, d->picture->current_height,
                           COMPOSE_NO_OVERLAYS);
}

int overlay_hit(void* display, int32_t x, int32_t y, int32_t w, int32_t h) {
    // The void pointer has to go back to DisplayPort first and then to Display, because the base
    // part need not lie at the same address as the whole object.
    Display* d = static_cast<Display*>(static_cast<DisplayPort*>(display));
    return d && !d->layers_on ? bgpic_overlay_hit(d->picture, x, y, w, h) : 0;
}

int copy_frame(const SpriteFrame& from, SpriteFrame* to) {
    *to = SpriteFrame{};
    to->pen = from.pen, to->depth = from.depth, to->delay = from.delay;
    // An output is requested just for the planes the source has; the others stay null from the
    // reset above. That also lets the caller pass a partly filled frame to sprite_frame_free after
    // an error.
    return image_copy_region(from.bitmap, from.mask, from.alpha, from.palette_image, from.palette, 0, 0, 0, 0, 0, 0,
                             nullptr, nullptr, from.bitmap ? &to->bitmap : nullptr, from.mask ? &to->mask : nullptr,
                             from.alpha ? &to->alpha : nullptr, from.palette_image ? &to->palette_image : nullptr,
                             from.palette ? &to->palette : nullptr);
}

}  // namespace

void sprite_frame_free(SpriteFrame* f) {
    bitmap_free(f->bitmap);
    plane_free(f->mask);
    plane_free(f->alpha);
    plane_free(f->palette_image);
    sys_free(f->palette);
    *f = SpriteFrame{};
}

// A locked sprite is refused only when the caller asks with SPRITEFIND_CHANGE, so readers can
// still use it. On an error *out is left untouched.
int sprite_find(const ObjectId& id, uint32_t flags, Sprite** out) {
    ObjectHeader* h = find_sprite_header(id);
    if (!h) return objlist_not_found(id, ERR_FINDSPRITE);
    Sprite* s = as_sprite(h);
    if ((flags & SPRITEFIND_CHANGE) && s->lock_count > 0) return ERR_LOCKEDOBJ;
    *out = s;
    return 0;
}

// When this fails, the vectors have not been moved from yet, so the caller still owns the frames
// and must free them, as sprite_copy does. It does not look for an older sprite of the same
// number; sprite_make_room clears that.
int sprite_add(ObjectId* id, int32_t width, int32_t height, std::vector<SpriteFrame>&& frames,
               std::vector<Sprite*>&& sources, Sprite** out) {
    auto* s = new (std::nothrow) Sprite;
    if (!s) return ERR_MEM;
    s->header.type = OBJTYPE_SPRITE;
    // Any non-null pointer in the id asks for a sprite identified by itself; the caller reads the
    // real address back from the id.
    if (id->pointer) id->pointer = s;
    s->header.id = *id;
    s->width = width, s->height = height;
    s->frames = std::move(frames);
    s->sources = std::move(sources);
    s->frame_count = int32_t(s->frames.size());
    // The count includes borrowed frames: sources with 4 and 3 frames give a linked sprite 7.
    for (const Sprite* src : s->sources) s->frame_count += src->frame_count;
    ObjectHeader** link = &g_sprites;
    while (*link) link = &(*link)->next;
    *link = &s->header;
    index_sprite(s);
    if (out) *out = s;
    return 0;
}

// The index counts from 0 across the sources in order. With sources of 4 and 3 frames, index 5
// passes the first, becomes 1 and gives the second source's second frame; index 7 gives null.
const SpriteFrame* sprite_frame(const Sprite* s, int32_t index) {
    if (!s || index < 0) return nullptr;
    if (s->sources.empty()) return index < int32_t(s->frames.size()) ? &s->frames[size_t(index)] : nullptr;
    for (const Sprite* src : s->sources) {
        if (index < src->frame_count) return sprite_frame(src, index);
        index -= src->frame_count;
    }
    return nullptr;
}

// Returns the frame for writing together with the sprite that holds it, so a change made through a
// linked sprite reaches the source and the other sprites linked to it.
int sprite_frame_at(const ObjectId& id, int32_t frame, SpriteFrame** out, Sprite** owner) {
    Sprite* s = nullptr;
    if (int e = sprite_find(id, 0, &s)) return e;
    if (frame < 1 || frame > s->frame_count) return ERR_ANIMFRAME;
    int32_t index = frame - 1;
    if (!s->sources.empty()) {
        for (Sprite* src : s->sources) {
            if (index < src->frame_count) {
                s = src;
                break;
            }
            index -= src->frame_count;
        }
    }
    // The count includes borrowed frames, but the vector holds only the sprite's own, so an owner
    // that is itself linked is caught here.
    if (index >= int32_t(s->frames.size())) return ERR_ANIMFRAME;
    *out = &s->frames[size_t(index)];
    *owner = s;
    return 0;
}

int sprite_brush_frame(const ObjectId& id, int32_t frame, BrushSourceFrame* out) {
    SpriteFrame* f = nullptr;
    Sprite* owner = nullptr;
    if (int e = sprite_frame_at(id, frame, &f, &owner)) return e;
    // These pointers are borrowed from the sprite; the size is that of the owner, since frames
    // carry none.
    out->bitmap = f->bitmap, out->mask = f->mask, out->alpha = f->alpha, out->palette_image = f->palette_image;
    out->palette = f->palette;
    out->width = owner->width, out->height = owner->height;
    out->depth = f->depth;
    out->transparent = f->pen;
    return 0;
}

void sprite_refresh_shown(const Sprite* owner) {
    BGPic* p = current_picture();
    // Linked sprites show the owner's frames, so their entries have to be drawn again too.
    for (OverlayEntry* e = p ? p->overlays : nullptr; e; e = e->next)
        if (e->sprite && (e->sprite == owner || links_to(e->sprite, owner))) refresh(e->x, e->y, e->width, e->height);
}

int sprite_is_linked(const Sprite* s) {
    for (ObjectHeader* h = g_sprites; h; h = h->next)
        if (links_to(as_sprite(h), s)) return 1;
    return 0;
}

int sprite_free_by_id(VMState* vm, const ObjectId& id) {
    Sprite* s = nullptr;
    if (int e = sprite_find(id, SPRITEFIND_CHANGE, &s)) return e;
    free_sprite(vm, s);
    return 0;
}

int sprite_make_room(VMState* vm, const ObjectId& id) {
    // An id that names the object itself cannot clash with a number.
    if (id.pointer) return 0;
    Sprite* s = nullptr;
    // The lookup leaves out SPRITEFIND_CHANGE to keep two cases apart: a miss means that the
    // number is free, which is success, while a lock has to be reported.
    if (sprite_find(id, 0, &s)) return 0;
    if (s->lock_count > 0) return ERR_LOCKEDOBJ;
    free_sprite(vm, s);
    return 0;
}

void sprites_free_all(VMState* vm) {
    // The last moves of the run reach the windows while the sprites still exist.
    displays_show_pending();
    // No picture keeps an entry that points at a freed sprite.
    for (ObjectHeader* h = g_bgpics; h; h = h->next) bgpic_overlay_clear(reinterpret_cast<BGPic*>(h));
    // The index goes first as a whole, so the sprites can be destroyed in list order without being
    // taken out of it one by one.
    g_sprite_numbers.clear();
    while (g_sprites) {
        Sprite* s = as_sprite(g_sprites);
        g_sprites = s->header.next;
        destroy(vm, s);
    }
}

int sprite_display_guard(int layers_off) {
    Display* d = display_current();
    if (!d) return ERR_FINDDISPLAY;
    // The first test that matches names the error, so their order matters: a brush selected with
    // an output of kind OUTPUT_MASK answers ERR_SELECTMASK, not ERR_SELECTBRUSH.
    if (output_is_selected(d) || double_buffer_active(d)) {
        if (d->targets.selected_type == OBJTYPE_BGPIC) return ERR_SELECTBG;
        if (d->output.kind == OUTPUT_MASK) return ERR_SELECTMASK;
        if (d->output.kind == OUTPUT_ALPHA) return ERR_SELECTALPHACHANNEL;
        if (double_buffer_active(d)) return ERR_ENDDOUBLEBUFFER;
        return d->targets.selected_type == OBJTYPE_ANIM ? ERR_SELECTANIM : ERR_SELECTBRUSH;
    }
    // Callers that cannot work with layers are refused even when layers are switched off but the
    // picture still has some.
    if (layers_off && (d->layers_on || (d->picture && d->picture->layers.first))) return ERR_LAYERSOFF;
    return 0;
}

int sprite_show(VMState*, const ObjectId& id, int32_t x, int32_t y, int32_t frame) {
    Sprite* s = nullptr;
    if (int e = sprite_find(id, 0, &s)) return e;
    // Frame 0 is allowed and means the next frame for a sprite already shown, or the first for a
    // new one.
    if (frame < 0 || frame > s->frame_count) return ERR_ANIMFRAME;
    Display* d = display_current();
    BGPic* p = d ? d->picture : nullptr;
    if (!p) return ERR_FINDDISPLAY;
    x = gfx_resolve_x(x, s->width, p->current_width, 0.0);
    y = gfx_resolve_y(y, s->height, p->current_height, 0.0);
    if (OverlayEntry* e = entry_of(p, s->header.id, nullptr)) {
        // For a sprite of 3 frames, frame 0 moves the entry from 2 to 3 and from 3 back to 1.
        const int32_t next = frame ? frame : (e->frame >= s->frame_count ? 1 : e->frame + 1);
        if (next == e->frame && x == e->x && y == e->y) return 0;
        const int32_t ox = e->x, oy = e->y, w = e->width, h = e->height;
        e->frame = next;
        e->x = x, e->y = y;
        // When old and new place overlap, one rectangle around both is refreshed. A 32 x 32 sprite
        // going from (10, 10) to (20, 14) gives 42 x 36 at (10, 10). Going to (100, 10) it moves
        // 90 pixels, so the two places are refreshed apart and the gap between them is left alone.
        const bool overlap = int64_t(std::abs(int64_t(ox) - x)) < w && int64_t(std::abs(int64_t(oy) - y)) < h;
        if (overlap) {
            refresh(std::min(ox, x), std::min(oy, y), w + std::abs(int64_t(ox) - x), h + std::abs(int64_t(oy) - y));
        } else {
            refresh(ox, oy, w, h);
            refresh(x, y, w, h);
        }
        return 0;
    }
    // This must come before the entry is linked, while the buffer can still be started from the
    // plain picture.
    ensure_composition(d);
    if (int e = overlay_add(p, s, s->header.id, x, y, frame)) return e;
    refresh(x, y, s->width, s->height);
    return 0;
}

int sprite_find_on_screen(const ObjectId& id, OverlayEntry** out, int32_t* index) {
    OverlayEntry* e = entry_of(current_picture(), id, index);
    if (!e) return not_on_screen(id);
    *out = e;
    return 0;
}

int sprite_remove(VMState*, const ObjectId& id) {
    Sprite* s = nullptr;
    if (int e = sprite_find(id, SPRITEFIND_CHANGE, &s)) return e;
    // An existing sprite that is not shown gives a different error from one that does not exist.
    return remove_from_screen(s) ? 0 : not_on_screen(id);
}

int sprites_remove_all(VMState*, int keep) {
    Display* d = display_current();
    BGPic* p = d ? d->picture : nullptr;
    if (!p) return ERR_FINDDISPLAY;
    // All locks are checked before the first entry goes, so an error leaves the screen complete.
    for (OverlayEntry* e = p->overlays; e; e = e->next)
        if (e->sprite && e->sprite->lock_count > 0) return ERR_LOCKEDOBJ;
    // This needs the entries still in the list, so it runs before the loop that deletes them.
    if (keep && p->overlays && d->background) {
        // The whole picture with its sprites becomes the display's background.
        ComposeTarget t{d->background, nullptr, nullptr, p->palette, 32, 0, 0, 0, 0};
        layer_compose_rect(d, p, &t, 0, 0, p->current_width, p->current_height, COMPOSE_OVERLAYS_ONLY);
    }
    // Takes entries without a sprite as well.
    while (OverlayEntry* e = p->overlays) {
        p->overlays = e->next;
        const int32_t x = e->x, y = e->y, w = e->width, h = e->height;
        delete e;
        refresh(x, y, w, h);
    }
    return 0;
}

// Unlike sprites_remove_all, this checks no locks and keeps nothing in the background.
void sprites_clear_picture(BGPic* p) {
    if (!p) return;
    while (OverlayEntry* e = p->overlays) {
        p->overlays = e->next;
        const int32_t x = e->x, y = e->y, w = e->width, h = e->height;
        delete e;
        refresh(x, y, w, h);
    }
}

int sprite_set_zpos(const ObjectId& id, int32_t position) {
    BGPic* p = current_picture();
    int32_t index = 0;
    OverlayEntry* e = entry_of(p, id, &index);
    if (!e) return not_on_screen(id);
    int32_t count = 0;
    for (OverlayEntry* o = p->overlays; o; o = o->next) ++count;
    const int32_t place = index + 1;  // from 1 at the bottom
    const bool last = place == count;
    // Negative positions and requests that would change nothing are errors; 0 and anything above
    // the count mean the top.
    if (position < 0 || position == place || ((position == 0 || position > count) && last)) return ERR_WRONGUSAGE;
    int32_t target = (position == 0 || position > count) ? count : position;
    // Unlink, then put back so that it stands at `target`.
    for (OverlayEntry** link = &p->overlays; *link; link = &(*link)->next) {
        if (*link == e) {
            *link = e->next;
            break;
        }
    }
    OverlayEntry** link = &p->overlays;
    // The entry is already out of the list, so target - 1 steps lead to its new place. With A, B,
    // C and B going to 3, the list is A, C; two steps pass both and give A, C, B. Target 1 takes
    // no step and makes the entry the head.
    for (int32_t i = 1; i < target && *link; ++i) link = &(*link)->next;
    e->next = *link;
    *link = e;
    refresh(e->x, e->y, e->width, e->height);
    return 0;
}

int sprite_find_for_edit(const ObjectId& id, Sprite** out) {
    // A sprite on the current picture is refused before the lookup, so this error comes ahead of a
    // lock error.
    for (OverlayEntry* e = current_picture() ? current_picture()->overlays : nullptr; e; e = e->next)
        if (object_id_equal(e->id, id) && e->sprite) return ERR_MODIFYSPRITE;
    Sprite* s = nullptr;
    if (int e = sprite_find(id, SPRITEFIND_CHANGE, &s)) return e;
    // Linked sprites share frames, so neither a source nor a sprite with sources may be edited in
    // place.
    if (!s->sources.empty() || sprite_is_linked(s)) return ERR_MODIFYSPRITE2;
    *out = s;
    return 0;
}

int sprite_scale(Sprite* s, int32_t w, int32_t h, int smooth) {
    if (w < 1 || h < 1) return ERR_BADDIMENSIONS;
    if (w == s->width && h == s->height) return 0;
    // New images for every frame first, so that a failure leaves the sprite as it was.
    std::vector<SpriteFrame> scaled(s->frames.size());
    for (size_t i = 0; i < s->frames.size(); ++i) {
        const SpriteFrame& f = s->frames[i];
        if (int e = image_scale(f.bitmap, f.mask, f.alpha, f.palette_image, 0, 0, nullptr, nullptr, s->width,
                                s->height, w, h, smooth, nullptr, &scaled[i].bitmap, &scaled[i].mask,
                                &scaled[i].alpha, &scaled[i].palette_image)) {
            // Frames not reached yet are still empty, so the whole vector can be released at once.
            for (SpriteFrame& g : scaled) sprite_frame_free(&g);
            return e;
        }
    }
    for (size_t i = 0; i < s->frames.size(); ++i) {
        SpriteFrame& f = s->frames[i];
        bitmap_free(f.bitmap);
        plane_free(f.mask);
        plane_free(f.alpha);
        plane_free(f.palette_image);
        // Only the images are replaced; the palette, pen, depth and delay of the frame stay.
        f.bitmap = scaled[i].bitmap, f.mask = scaled[i].mask, f.alpha = scaled[i].alpha;
        f.palette_image = scaled[i].palette_image;
    }
    // The size applies to all frames together, so it changes once the last one has been replaced.
    s->width = w, s->height = h;
    return 0;
}

int sprite_flip(Sprite* s, int horizontal) {
    for (SpriteFrame& f : s->frames) {
        // A palette image is flipped alone; otherwise mask and alpha are flipped with the bitmap
        // so that they still match it.
        const int e = f.palette_image ? image_flip(nullptr, nullptr, f.palette_image, s->width, s->height, horizontal)
                                      : image_flip(f.bitmap, f.mask, f.alpha, s->width, s->height, horizontal);
        if (e) return e;
    }
    return 0;
}

int sprite_copy(VMState* vm, const Sprite* source, ObjectId* id) {
    std::vector<SpriteFrame> frames(source->frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        if (int e = copy_frame(source->frames[i], &frames[i])) {
            for (SpriteFrame& f : frames) sprite_frame_free(&f);
            return e;
        }
    }
    ObjectDataItem* data = nullptr;
    if (int e = objdata_copy_all(vm, source->header.user_data, &data)) {
        for (SpriteFrame& f : frames) sprite_frame_free(&f);
        return e;
    }
    // A copy of a linked sprite is linked to the same sources and goes on sharing their frames.
    std::vector<Sprite*> sources = source->sources;
    Sprite* copy = nullptr;
    if (int e = sprite_add(id, source->width, source->height, std::move(frames), std::move(sources), &copy)) {
        // Still valid here, since sprite_add moves the vectors only after its allocation has
        // succeeded.
        for (SpriteFrame& f : frames) sprite_frame_free(&f);
        objdata_free_all(vm, &data);
        return e;
    }
    // The copied data belongs to this function until the new sprite takes it over here.
    copy->header.user_data = data;
    return 0;
}

void sprite_install_blit_hooks() { g_blit_core_hooks.overlay_hit = overlay_hit; }
