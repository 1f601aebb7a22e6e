// Clip regions (see clip_region.h).
#include "display/clip_region.h"

#include "base/error_codes.h"

ObjectHeader* g_clip_regions = nullptr;

int clip_region_create_box(VMState*, ObjectId*, int32_t, int32_t, int32_t, int32_t, ClipRegion**) { return ERR_WRONGUSAGE; }
int clip_region_create_shape(VMState*, ObjectId*, const ObjectId&, int32_t, int32_t, ClipRegion**) { return ERR_WRONGUSAGE; }
int clip_region_set(VMState*, const ObjectId&) { return ERR_WRONGUSAGE; }
ClipRegion* clip_region_active() { return nullptr; }
int gfx_find_clip_region(VMState*, const ObjectId&, ClipRegion**, int32_t) { return ERR_FINDCLIPREGION; }
int clip_region_free_by_id(VMState*, const ObjectId&, int) { return 0; }
int clip_region_unlink_free(VMState*, const ObjectId&, ClipRegion*) { return 0; }
void clip_region_free_data(VMState*, ClipRegion*) {}
void purge_clip_regions(VMState*) {}
ClipRegion* clip_region_transform(const ClipRegion*, double, double, const Matrix2x2&, const Matrix2x2&, int, int) { return nullptr; }
int clip_region_mask_new(int32_t*, int32_t*, int32_t*, int32_t*, Bitmap**, int, int) { return 0; }
Bitmap* mask_clone_for_bitmap(const Bitmap*, const Bitmap*, int32_t, int32_t) { return nullptr; }
void clip_regions_free_all(VMState*) {}
void clip_region_install() {}
int cmd_create_clip_region(VMState*) { return ERR_WRONGUSAGE; }
int cmd_set_clip_region(VMState*) { return ERR_WRONGUSAGE; }
int cmd_free_clip_region(VMState*) { return ERR_WRONGUSAGE; }
