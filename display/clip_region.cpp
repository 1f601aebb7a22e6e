// Clip regions (see clip_region.h).
#include "display/clip_region.h"
#include "core/number_conv.h"

#include <cmath>
#include <cstring>

#include "base/error_codes.h"
#include "core/memory.h"
#include "pictures/bgpic.h"
#include "pictures/brush.h"
#include "display/display.h"
#include "display/draw_options.h"
#include "display/object_refs.h"
#include "graphics/blit_core.h"
#include "graphics/gfx_output.h"
#include "graphics/image_ops.h"
#include "graphics/plane_kernels.h"
#include "graphics/plane_ops.h"
#include "graphics/plane_prims.h"
#include "runtime/errors.h"
#include "runtime/object_library.h"
#include "runtime/object_types.h"

// Creates, finds, activates, transforms and frees clip regions, whose records hang in one singly
// linked list. Pictures hold bare pointers to these records, so freeing by identifier, purging and
// shut-down first clear the pointer in the pictures. A region that layers still show is not freed
// but turned private, and a later purge_clip_regions removes it. Transformed copies never enter
// the list. The graphics engine learns the active rectangle and the output size through two hooks
// that read g_current_bgpic.
ObjectHeader* g_clip_regions = nullptr;

namespace {

// The combine scratch buffer the blit core needs once a masked region exists.
constexpr size_t kScratchBytes = 240000;

// The cast works because the header is the first member of ClipRegion, so both have the same
// address.
ClipRegion* as_region(ObjectHeader* h) { return reinterpret_cast<ClipRegion*>(h); }

// Walks the links rather than the records, so an empty list needs no special case. Older regions
// stay in front and are found first.
void append(ClipRegion* region) {
    ObjectHeader** at = &g_clip_regions;
    while (*at) at = &(*at)->next;
    region->header.next = nullptr;
    *at = &region->header;
}

// Leaves the list as it is when the region is not in it. It has to run before the record is freed,
// or a link would point to released memory.
void unlink(ClipRegion* region) {
    for (ObjectHeader** at = &g_clip_regions; *at; at = &(*at)->next)
        if (*at == &region->header) {
            *at = region->header.next;
            region->header.next = nullptr;
            return;
        }
}

// Automatic identifiers get a different code from numbered ones, and only a number is stored as
// the error's argument.
int not_found(const ObjectId& id) {
    if (id.pointer) return ERR_FINDARRAY;
    set_error_arg_number(id.number);
    return ERR_FINDCLIPREGION;
}

// The unscaled size of the picture drawing goes to (0 x 0 without one).
void output_picture_size(int32_t* width, int32_t* height) {
    *width = g_current_bgpic ? g_current_bgpic->working_width : 0;
    *height = g_current_bgpic ? g_current_bgpic->working_height : 0;
}

// Every picture that has the region active forgets it.
void deactivate_everywhere(const ClipRegion* region) {
    for (ObjectHeader* h = g_bgpics; h; h = h->next) {
        BGPic* p = reinterpret_cast<BGPic*>(h);
        if (p->clip_region == region) p->clip_region = nullptr;
    }
    // The current picture is cleared separately, so this does not depend on it being in g_bgpics.
    if (g_current_bgpic && g_current_bgpic->clip_region == region) g_current_bgpic->clip_region = nullptr;
}

// Asks by the record's address, not by its number, so the answer holds for private regions too.
bool shown_by_layers(const ClipRegion* region) {
    return layers_find_object(OBJTYPE_CLIPREGION, ObjectId{0, const_cast<ClipRegion*>(region)}, nullptr, nullptr,
                              nullptr) != 0;
}

// The region must already be out of the list. Its mask and user data go first, since they are
// reached through the record.
void free_record(VMState* vm, ClipRegion* region) {
    clip_region_free_data(vm, region);
    sys_free(region);
}

// On null the mask still belongs to the caller, which has to free it.
ClipRegion* new_record(int32_t x, int32_t y, int32_t width, int32_t height, Bitmap* mask) {
    auto* r = static_cast<ClipRegion*>(sys_alloc(sizeof(ClipRegion), 1));
    if (!r) return nullptr;
    r->header.type = OBJTYPE_CLIPREGION;
    r->x = x;
    r->y = y;
    r->width = width;
    r->height = height;
    r->mask = mask;
    return r;
}

// A layer's own record outside the list (the mask is taken over, freed on failure).
ClipRegion* private_record(int32_t x, int32_t y, int32_t width, int32_t height, Bitmap* mask) {
    ClipRegion* r = new_record(x, y, width, height, mask);
    if (!r) {
        plane_free(mask);
        return nullptr;
    }
    r->private_copy = 1;
    r->transformed = 1;
    // The record's own address serves as identifier, the same form clip_region_free_by_id gives a
    // region that layers keep.
    r->header.id = ObjectId{0, r};
    return r;
}

// The copy layers keep when a region they show is about to change: private, in the list
// until purge_clip_regions frees it.
int copy_for_layers(VMState*, void* object, ObjectId* request) {
    ClipRegion* copy = clip_region_copy(static_cast<const ClipRegion*>(object));
    if (!copy) return ERR_MEM;
    // clip_region_copy marks its result as living outside the list; this copy is about to join it,
    // so the mark is taken back.
    copy->transformed = 0;
    append(copy);
    request->pointer = copy;
    return 0;
}

// Creation's shared tail: frees a region of the same number, resolves and clips the
// position, makes the mask and appends the record.
int create(VMState* vm, ObjectId* id, int32_t x, int32_t y, int32_t width, int32_t height, Bitmap* brush_mask,
           ClipRegion** out) {
    // Runs before the checks below, so the old region of this number is gone even when creation
    // then fails.
    if (!id->pointer) clip_region_free_by_id(vm, *id, 0);
    int32_t ow = 0, oh = 0;
    output_picture_size(&ow, &oh);
    // Special coordinates are resolved with the size as requested, before anything is cut off at
    // the left or top.
    x = gfx_resolve_x(x, width, ow, 0);
    y = gfx_resolve_y(y, height, oh, 0);
    if (width < 1 || height < 1) return ERR_BADDIMENSIONS;
    // Refuses a region wholly left of or above the output: x -50 with width 50 gives 0 and fails,
    // width 60 leaves 10 columns. The 64-bit sum cannot overflow.
    if (int64_t(x) + width <= 0 || int64_t(y) + height <= 0) return ERR_WRONGUSAGE;
    Bitmap* mask = brush_mask;
    if (mask) {
        // The brush keeps its own mask (free_old 0), and the region always gets a separate one
        // (copy_always 1), so either can be freed alone.
        if (int e = clip_region_mask_new(&x, &y, &width, &height, &mask, 1, 0)) return e;
        if (blit_core_reserve(kScratchBytes) != 0) {
            plane_free(mask);
            return ERR_MEM;
        }
    } else {
        // Without a mask nothing is allocated and the call cannot fail; it only moves a negative
        // position to 0 and shortens the size.
        clip_region_mask_new(&x, &y, &width, &height, &mask, 0, 0);
    }
    ClipRegion* r = new_record(x, y, width, height, mask);
    if (!r) {
        plane_free(mask);
        return ERR_MEM;
    }
    // An automatic identifier can only be set now, because it is the address of the new record.
    r->header.id = id->pointer ? ObjectId{0, r} : *id;
    if (id->pointer) id->pointer = r;
    append(r);
    if (out) *out = r;
    return 0;
}

}  // namespace

// ---- masks ----

Bitmap* mask_clone_for_bitmap(const Bitmap* friend_bitmap, const Bitmap* mask, int32_t width, int32_t height) {
    Bitmap* copy = new_plane_for_bitmap(const_cast<Bitmap*>(friend_bitmap), width, height, 1, nullptr, 0);
    if (!copy) return nullptr;
    // Copies no more than both sizes have in common, so a source smaller than width x height is
    // not read past its edge.
    bitmap_copy_plane(const_cast<Bitmap*>(mask), 0, 0, copy, 0, 0, std::min(width, mask->width),
                      std::min(height, mask->height), MASKVANILLACOPY, nullptr, 0);
    return copy;
}

// Position and size are already changed when ERR_ALLOCMASK comes back, but *mask is replaced only
// on success. On failure the caller therefore still holds the old mask.
int clip_region_mask_new(int32_t* x, int32_t* y, int32_t* width, int32_t* height, Bitmap** mask, int copy_always,
                         int free_old) {
    int32_t cut_x = 0, cut_y = 0;
    if (*x < 0) {
        // For x -10 and width 40, cut_x is 10, width becomes 30 and x becomes 0; column 10 of the
        // old mask later becomes column 0 of the new one.
        cut_x = -*x;
        *width += *x;
        *x = 0;
    }
    if (*y < 0) {
        cut_y = -*y;
        *height += *y;
        *y = 0;
    }
    // A plain rectangle is finished here, and so is a mask that lost nothing unless the caller
    // wants its own copy.
    if (!*mask || (!cut_x && !cut_y && !copy_always)) return 0;
    Bitmap* old = *mask;
    Bitmap* fresh = nullptr;
    if (cut_x || cut_y) {
        fresh = new_plane_for_bitmap(nullptr, *width, *height, 1, nullptr, 0);
        if (!fresh) return ERR_ALLOCMASK;
        // Reading starts behind the cut part, so only old->width - cut_x columns and old->height -
        // cut_y rows are left to copy.
        bitmap_copy_plane(old, cut_x, cut_y, fresh, 0, 0, std::min(*width, old->width - cut_x),
                          std::min(*height, old->height - cut_y), MASKVANILLACOPY, nullptr, 0);
    } else {
        fresh = mask_clone_for_bitmap(nullptr, old, *width, *height);
        if (!fresh) return ERR_ALLOCMASK;
    }
    // Only now is the old mask no longer needed as the source.
    if (free_old) plane_free(old);
    *mask = fresh;
    return 0;
}

ClipRegion* clip_region_copy(const ClipRegion* region) {
    Bitmap* mask = nullptr;
    if (region->mask) {
        mask = mask_clone_for_bitmap(nullptr, region->mask, region->width, region->height);
        // Going on with a null mask would turn the shape into a full rectangle, so a failed clone
        // fails the whole copy.
        if (!mask) return nullptr;
    }
    return private_record(region->x, region->y, region->width, region->height, mask);
}

// ---- creation, activation, lookup, freeing ----

int clip_region_create_box(VMState* vm, ObjectId* id, int32_t x, int32_t y, int32_t width, int32_t height,
                           ClipRegion** out) {
    return create(vm, id, x, y, width, height, nullptr, out);
}

int clip_region_create_shape(VMState* vm, ObjectId* id, const ObjectId& brush, int32_t x, int32_t y,
                             ClipRegion** out) {
    Brush* b = nullptr;
    if (int e = find_brush(vm, brush, &b, 0)) return e;
    // A null mask would make create build a plain box instead of a shape, so such a brush is
    // refused.
    if (!b->mask) return ERR_NOMASKBRUSH;
    return create(vm, id, x, y, b->width, b->height, b->mask, out);
}

ClipRegion* clip_region_active() { return g_current_bgpic ? g_current_bgpic->clip_region : nullptr; }

int gfx_find_clip_region(VMState* vm, const ObjectId& id, ClipRegion** out, int32_t flags) {
    for (ObjectHeader* h = g_clip_regions; h; h = h->next) {
        ClipRegion* r = as_region(h);
        // A freed region that layers still show stays in the list; passing over it lets the search
        // go on to later entries.
        if (r->private_copy && !(flags & FINDCLIP_PRIVATE)) continue;
        if (!object_id_equal(h->id, id)) continue;
        if (flags & FINDCLIP_MODIFY) {
            // The lock matters only to callers that are about to change the region; plain lookups
            // still find it.
            if (r->locked) return ERR_LOCKEDOBJ;
            // Layers must get their copy before the caller changes the record, or they would show
            // the changed region.
            if (!(flags & FINDCLIP_NO_COPY)) {
                void* copy = nullptr;
                if (int e = layers_detach_object(vm, OBJTYPE_CLIPREGION, ObjectId{0, r}, copy_for_layers, r, &copy))
                    return e;
            }
        }
        *out = r;
        return 0;
    }
    return not_found(id);
}

int clip_region_set(VMState* vm, const ObjectId& id) {
    Display* d = display_current();
    if (d && (d->output.kind == OUTPUT_MASK || d->output.kind == OUTPUT_ALPHA)) return ERR_WRONGUSAGE;
    int32_t ow = 0, oh = 0;
    output_picture_size(&ow, &oh);
    if (!id.pointer && (id.number == 0 || id.number == -1)) {
        if (g_current_bgpic) g_current_bgpic->clip_region = nullptr;
        if (d) {
            d->left_margin = 0;
            // With clipping off the margins span the whole picture, both ends included: a width of
            // 640 gives 0 to 639.
            d->right_margin = ow - 1;
            d->cursor_x = d->cursor_y = 0;
        }
        return 0;
    }
    ClipRegion* r = nullptr;
    if (int e = gfx_find_clip_region(vm, id, &r, 0)) return e;
    // Creation does not check the right and bottom edges, and the current picture may have changed
    // since, so the fit is tested here. At x 600 a width of 100 ends at 700 and fails on a 640
    // wide picture.
    if (int64_t(r->x) + r->width > ow || int64_t(r->y) + r->height > oh) return ERR_WRONGCLIPREG;
    if (g_current_bgpic) g_current_bgpic->clip_region = r;
    if (d) {
        d->left_margin = r->x;
        // The margin is the last column inside the region: x 100 and width 50 give 149.
        d->right_margin = r->x + r->width - 1;
        d->cursor_x = r->x;
        d->cursor_y = 0;
    }
    return 0;
}

// Releases what the record owns but not the record itself. Without a VM the user data is left
// alone.
void clip_region_free_data(VMState* vm, ClipRegion* region) {
    plane_free(region->mask);
    region->mask = nullptr;
    if (vm) objdata_free_all(vm, &region->header.user_data);
}

// With a region given, the identifier is not looked at. Without one, private regions match too,
// unlike in clip_region_free_by_id. Neither layers nor pictures are checked here, so the caller
// must have dealt with both.
int clip_region_unlink_free(VMState* vm, const ObjectId& id, ClipRegion* region) {
    if (!region) {
        for (ObjectHeader* h = g_clip_regions; h && !region; h = h->next)
            if (object_id_equal(h->id, id)) region = as_region(h);
        if (!region) return not_found(id);
    }
    unlink(region);
    free_record(vm, region);
    return 0;
}

int clip_region_free_by_id(VMState* vm, const ObjectId& id, int report) {
    ClipRegion* r = nullptr;
    for (ObjectHeader* h = g_clip_regions; h && !r; h = h->next)
        if (!as_region(h)->private_copy && object_id_equal(h->id, id)) r = as_region(h);
    if (!r) return report ? not_found(id) : 0;
    // No picture keeps a freed region active, whichever display it belongs to.
    deactivate_everywhere(r);
    if (!shown_by_layers(r)) return clip_region_unlink_free(vm, id, r);
    // The record stays in the list for the layers, but its number becomes free for a new region
    // and lookups without FINDCLIP_PRIVATE pass over it.
    r->private_copy = 1;
    r->header.id = ObjectId{0, r};
    return 0;
}

void purge_clip_regions(VMState* vm) {
    ObjectHeader* h = g_clip_regions;
    while (h) {
        // Read before the record may be freed below.
        ObjectHeader* next = h->next;
        ClipRegion* r = as_region(h);
        if (r->private_copy && !shown_by_layers(r)) {
            deactivate_everywhere(r);
            unlink(r);
            free_record(vm, r);
        }
        h = next;
    }
}

void clip_regions_free_all(VMState* vm) {
    while (g_clip_regions) {
        ClipRegion* r = as_region(g_clip_regions);
        // The head moves on before the record is freed, so the list never starts at released
        // memory. Unlike a single free, this does not wait for layers.
        g_clip_regions = r->header.next;
        layers_forget_clip_region(r);
        deactivate_everywhere(r);
        free_record(vm, r);
    }
    blit_core_free();
}

// ---- transformed copies ----

ClipRegion* clip_region_transform(const ClipRegion* region, double anchor_x, double anchor_y, const Matrix2x2& matrix,
                                  const Matrix2x2& position_matrix, int adjust_position, int use_display_scale) {
    Display* d = display_current();
    // Without a display both factors are 1, which leaves positions and sizes unscaled.
    const double fx = d ? d->x_factor : 1.0, fy = d ? d->y_factor : 1.0;
    // The display's scale has no off-diagonal terms, so this choice always takes the unturned
    // paths below.
    const Matrix2x2 m = use_display_scale ? Matrix2x2{fx, 0, 0, fy} : matrix;
    int32_t x = region->x, y = region->y, width = region->width, height = region->height;
    Bitmap* mask = nullptr;
    const bool turned = m.rx != 0 || m.ry != 0;
    if (region->mask) {
        int32_t w = 0, h = 0;
        Bitmap *b = nullptr, *a = nullptr, *p = nullptr;
        // Only the mask goes in as source. The scaled size is held at 1 or more: width 3 at a
        // factor of 0.2 gives 0.6, cut to 0 and raised to 1.
        int e = turned ? image_transform(nullptr, region->mask, nullptr, nullptr, 0, 0, width, height, m, 0, -1,
                                         nullptr, &b, &mask, &a, &p, &w, &h)
                       : image_scale(nullptr, region->mask, nullptr, nullptr, 0, 0, nullptr, nullptr, width, height,
                                     std::max(1, int32_t(width * m.sx)), std::max(1, int32_t(height * m.sy)), 0,
                                     nullptr, &b, &mask, &a, &p);
        // Only the mask is wanted; the other results are released whether or not the call
        // succeeded.
        bitmap_free_set(&b, nullptr, &a, &p, nullptr);
        if (e || !mask) {
            plane_free(mask);
            return nullptr;
        }
        // image_scale reports no size, so it is read from the mask it made.
        if (!turned) {
            w = mask->width;
            h = mask->height;
        }
        int32_t left = 0, top = 0;
        gfx_transform_bounds(x, y, 0, 0, width, height, width, height, anchor_x, anchor_y, &m, &left, &top, nullptr,
                             nullptr);
        x = left;
        y = top;
        width = w;
        height = h;
    } else if (turned) {
        // The size the layer's turned image takes, placed where the turn about the anchor
        // puts the rectangle.
        int32_t left = 0, top = 0, w = 0, h = 0;
        gfx_transform_bounds(x, y, 0, 0, width, height, width, height, anchor_x, anchor_y, &m, &left, &top, nullptr,
                             nullptr);
        transformed_size(m, width, height, &w, &h, nullptr);
        if (w < 1 || h < 1) return nullptr;
        mask = new_plane_for_bitmap(nullptr, w, h, 1, nullptr, 0);
        if (!mask) return nullptr;
        // The corners run round the outline in order, as the polygon fill needs; crossing them
        // would give two triangles.
        GfxPoint corners[4] = {{0, 0}, {width, 0}, {width, height}, {0, height}};
        gfx_transform_points(&m, anchor_x, anchor_y, width, height, corners, 4, 1, nullptr, nullptr, nullptr, nullptr);
        PolyPoint poly[4];
        for (int i = 0; i < 4; ++i) poly[i] = PolyPoint{corners[i].x, corners[i].y};
        int32_t work[64];
        // A slanted rectangle cannot be held in x, y, width and height alone, so its shape goes
        // into a mask as large as its upright bounding box.
        mask_fill_polygon(mask, poly, 4, work);
        x = left;
        y = top;
        width = w;
        height = h;
    } else {
        // An upright rectangle needs no mask. Its position is scaled from the output's origin, not
        // the anchor, and fractions are cut: 15 at 1.5 gives 22.
        x = int32_t(x * m.sx);
        y = int32_t(y * m.sy);
        width = int32_t(width * m.sx);
        height = int32_t(height * m.sy);
    }
    // Replaces the position found above but keeps size and mask. The original rectangle is placed
    // with position_matrix and then scaled by the display: left 10 at a factor of 2 gives 20.
    if (adjust_position && !use_display_scale) {
        int32_t left = 0, top = 0;
        gfx_transform_bounds(0, 0, region->x, region->y, region->width, region->height, region->width,
                             region->height, anchor_x, anchor_y, &position_matrix, &left, &top, nullptr, nullptr);
        x = int32_t(left * fx);
        y = int32_t(top * fy);
    }
    // The mask was made in this function, so the uncut one may be freed when a cut one replaces
    // it.
    if (clip_region_mask_new(&x, &y, &width, &height, &mask, 0, 1)) {
        plane_free(mask);
        return nullptr;
    }
    return private_record(x, y, width, height, mask);
}

// ---- the graphics engine's questions ----

namespace {

// Answers with the bounding rectangle only; a region's mask is not reported here. 0 means that
// nothing is active.
int active_rect(GfxRect* rect) {
    ClipRegion* r = clip_region_active();
    if (!r) return 0;
    *rect = GfxRect{r->x, r->y, r->width, r->height};
    return 1;
}

// The return value tells a missing picture apart from a size, which output_picture_size reports as
// 0 x 0.
int picture_size(int32_t* width, int32_t* height) {
    if (!g_current_bgpic) return 0;
    output_picture_size(width, height);
    return 1;
}

}  // namespace

void clip_region_install() {
    g_gfx_output_hooks.clip_region = active_rect;
    g_gfx_output_hooks.output_size = picture_size;
}

int clip_region_release(VMState* vm, const ObjectId& id) {
    // A failed lookup returns before the purge, so regions waiting for it stay until the next
    // successful call.
    if (int e = clip_region_free_by_id(vm, id, 1)) return e;
    purge_clip_regions(vm);
    return 0;
}
