// Palette objects: up to 256 colours with a depth of 1 to 8 bits, a transparent pen and
// colour-cycling ranges, kept in the palette library's list (appended at the end) and
// registered with the object registry. Each palette carries a borrowed 256 x 1 RGB
// bitmap over its entries, so the image operations edit the colours in place.
//
// The "palette" arguments of other libraries are resolved here (palette objects, the
// standard palettes of graphics/palette_std.h, or none). The palettes of brushes and
// background pictures are read here; those of anim and sprite frames through
// draw/palette_apply.h.
//
// Threads: script thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/object_id.h"
#include "pictures/bgpic.h"
#include "graphics/bitmap.h"
#include "graphics/palette_std.h"
#include "pictures/cycle_range.h"
#include "runtime/object_registry.h"
#include "vm/vm_state.h"

struct PluginInfo;

// CycleRange (pictures/bgpic.h): one colour-cycling range, the body of an IFF CRNG chunk.

enum : uint16_t { CYCLE_ACTIVE = 1, CYCLE_REVERSE = 2 };

struct Palette {
    ObjectHeader header;  // type OBJTYPE_PALETTE; an automatic id is the record's address
    Bitmap* view;         // 256 x 1, borrowed over entries
    uint32_t entries[256];  // 0x00RRGGBB; only the first 2^depth count
    int32_t transparent_pen;  // NOPEN or a pen below 2^depth
    int32_t depth;            // 1..8
    CycleRange* ranges;       // sys_alloc'd, or null
    int32_t range_count;
    const PluginInfo* loader;  // the loader that read the palette from a file; not owned
};

// The palette of another object, as its library holds it (not owned by the caller).
struct PaletteParts {
    const uint32_t* entries;  // 256 entries, or null when the object has no palette
    int32_t depth;
    int32_t transparent_pen;
    const CycleRange* ranges;
    int32_t range_count;
};

// Background pictures and brushes are read here; the other kinds of objects with
// palettes answer through the hook their libraries fill.
int pal_object_parts(VMState* vm, int32_t type, const ObjectId& id, int32_t frame, PaletteParts* out);

// The library's list head (for the registry and tests).
extern ObjectHeader* g_palettes;

// 0 with the palette; ERR_FINDARRAY for an automatic id, else ERR_FINDPALETTE with the
// number recorded.
int pal_find(const ObjectId& id, Palette** out);
// GetAttribute's hook for palettes (registered by palette_lib_init).
int palette_attribute(VMState* vm, int attribute);

// Appends a palette with a copy of the 256 entries and of the ranges; an automatic id
// (number 0, no pointer) becomes the record's address and is written back. 0 or ERR_MEM
// (nothing stays allocated).
int pal_add(ObjectId* id, const uint32_t* entries, int32_t depth, int32_t transparent_pen, const CycleRange* ranges,
            int32_t range_count, const PluginInfo* loader, Palette** out);

// Unlinks and frees a palette with its view, ranges and user data; 0, 1041 or 1649.
int pal_free(VMState* vm, const ObjectId& id);
void pal_free_all(VMState* vm);

// Resolves a "palette" argument of another library: a palette object (automatic id or
// a number above 0), PALETTE_NONE (entries zero, depth = the override), or a standard
// palette constant. The entries are zeroed first; a non-zero depth override replaces the
// depth; unless keep_pen the palette object's transparent pen is handed out. Then
// pen_to_check and a transparent pen other than -1 must lie below 2^depth
// (ERR_PENRANGE). ranges and count (optional) get a palette object's ranges by reference.
int pal_resolve_arg(const ObjectId& palette, uint32_t entries[256], int32_t pen_to_check, int keep_pen,
                    int32_t depth_override, int32_t* depth, int32_t* transparent_pen, const CycleRange** ranges,
                    int32_t* count);

// The palette file SavePalette writes: IFF ILBM with BMHD, CMAP and one CRNG chunk per
// range, all numbers big-endian. Appends the bytes to out (size: 48 + 3n + 16r).
size_t pal_iff_size(int32_t depth, int32_t range_count);
void pal_write_iff(const Palette& p, uint8_t* out);

// Fills the palette resolvers of the brush and background-picture libraries (the
// start-up calls it).
void palette_install_object_hooks();

// The "palette" library's registration (commands, constants, object list).
int palette_lib_init(VMState* vm);
void palette_lib_free(VMState* vm);
