// Clip regions: a region restricts drawing on the current output to a rectangle, or to
// the visible pixels of a brush's mask placed on the output. Scripts make them with
// CreateClipRegion, activate one with SetClipRegion and free them with FreeClipRegion
// (the "graphics" library's rows; the handlers are here). The current output picture
// (g_current_bgpic) keeps the active region; the blit core clips every blit to it, and
// special coordinates align to its rectangle.
//
// Regions live in one list, appended at the end. A region freed while layers still use
// it loses its identifier (it gets the automatic one, its own address), becomes private
// and goes with purge_clip_regions once no layer shows it. Layers that are transformed
// get private transformed copies that are not in the list.
//
// Threads: script thread only; the list has no lock.
#pragma once

#include <cstdint>

#include "core/object_id.h"
#include "graphics/coords.h"
#include "graphics/bitmap.h"
#include "runtime/object_registry.h"

struct VMState;

// Region kinds of CreateClipRegion.
enum : int32_t { CLIPREGION_BOX = 14, CLIPREGION_SHAPE = 28 };

struct ClipRegion {
    ObjectHeader header;  // type OBJTYPE_CLIPREGION, id, user data, next
    int32_t x, y;         // on the output, never negative
    int32_t width, height;
    Bitmap* mask;         // 1-bit, width x height, set bits are drawable; null: the rectangle
    int32_t private_copy; // 1: no longer reachable by its identifier (kept while layers use it)
    int32_t locked;       // 1: may not be changed (ERR_LOCKEDOBJ)
    int32_t transformed;  // 1: a transformed copy made for a layer (not in the list)
};

// gfx_find_clip_region flags.
enum : int32_t {
    FINDCLIP_MODIFY = 1,   // about to change: locked regions refused, layers get private copies
    FINDCLIP_PRIVATE = 2,  // private regions are found too
    FINDCLIP_NO_COPY = 4,  // with MODIFY: no private copies
};

// The head of the list (registered with the object registry).
extern ObjectHeader* g_clip_regions;

// A box region (x, y resolved against the current output picture). id.pointer set: an
// automatic identifier, written back as the record's address. 0 or an error code.
int clip_region_create_box(VMState* vm, ObjectId* id, int32_t x, int32_t y, int32_t width, int32_t height,
                           ClipRegion** out);
// A region shaped by the mask of a brush placed at x, y.
int clip_region_create_shape(VMState* vm, ObjectId* id, const ObjectId& brush, int32_t x, int32_t y,
                             ClipRegion** out);
// Activates the region on the current output ({0 or -1, null}: clipping off) and sets
// the display's text margins and cursor. 0 or an error code.
int clip_region_set(VMState* vm, const ObjectId& id);
// The current output picture's active region, or null.
ClipRegion* clip_region_active();

int gfx_find_clip_region(VMState* vm, const ObjectId& id, ClipRegion** out, int32_t flags);
// FreeClipRegion's core: with report 0 a missing region is not an error.
int clip_region_free_by_id(VMState* vm, const ObjectId& id, int report);
int clip_region_unlink_free(VMState* vm, const ObjectId& id, ClipRegion* region);
void clip_region_free_data(VMState* vm, ClipRegion* region);
// Frees every private region that no layer shows any more.
void purge_clip_regions(VMState* vm);

// A new private region for a transformed layer (not in the list): the mask or rectangle
// under the matrix about the anchor; with use_display_scale the current display's scale
// factors are the matrix. Null on failure.
ClipRegion* clip_region_transform(const ClipRegion* region, double anchor_x, double anchor_y, const Matrix2x2& matrix,
                                  const Matrix2x2& position_matrix, int adjust_position, int use_display_scale);
// A layer's own copy of a region (private, outside the list, its mask cloned); null when
// memory runs out.
ClipRegion* clip_region_copy(const ClipRegion* region);
// Moves a negative x or y to 0, shortening the size; cuts the mask to match (a copy only
// when cut, or always with copy_always; the old mask freed when replaced with free_old).
// 0 or ERR_ALLOCMASK.
int clip_region_mask_new(int32_t* x, int32_t* y, int32_t* width, int32_t* height, Bitmap** mask, int copy_always,
                         int free_old);
// A new 1-bit mask of width x height with the source mask's rows; null on failure.
Bitmap* mask_clone_for_bitmap(const Bitmap* friend_bitmap, const Bitmap* mask, int32_t width, int32_t height);

// Shut-down: every region (layers forget it first) and the blit core's scratch buffer.
void clip_regions_free_all(VMState* vm);

// Answers the graphics engine's question about the active region (g_gfx_output_hooks);
// start-up calls it.
void clip_region_install();

// FreeClipRegion: frees the region (an unknown id is an error), then every freed region
// no layer shows any more.
int clip_region_release(VMState* vm, const ObjectId& id);
