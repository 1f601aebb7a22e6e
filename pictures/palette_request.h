// A request to read or change the palette parts of an object with a palette (a palette
// object, brush, anim frame, background picture or the display), as the pen and palette
// commands of the brush and palette libraries hand it to the palette library.
#pragma once

#include <cstdint>

#include "core/object_id.h"
#include "pictures/cycle_range.h"

struct VMState;

// The operations on a palette target.
enum : int32_t {
    PALOP_SET_PEN = 0,
    PALOP_GET_PEN = 1,
    PALOP_SET_PALETTE = 2,
    PALOP_READ_PIXEL = 3,
    PALOP_WRITE_PIXEL = 4,
    PALOP_SET_TRANSPARENT_PEN = 5,
    PALOP_SET_DEPTH = 6,
    PALOP_SET_CYCLE_TABLE = 7,
    PALOP_GET_FREE_PEN = 8,
};

struct PalApplyRequest {
    int32_t default_type = 0;  // the target's object type unless the options name another
    ObjectId id{};             // the target's id unless the options name another
    int options_index = 0;     // the optional options table's stack index (0: none)
    int32_t operation = PALOP_GET_PEN;
    const uint32_t* new_palette = nullptr;  // set palette: 256 entries
    int32_t new_depth = 0;                  // set palette, set depth
    int32_t new_pen = -1;                   // set palette, set transparent pen
    const CycleRange* ranges = nullptr;     // set palette, set cycle table
    int32_t range_count = 0;
    int32_t pen = 0;                        // set / get pen colour, write pixel pen
    uint32_t colour = 0;                    // set pen colour
    int32_t x = 0, y = 0;                   // read / write pixel pen
};

// The palette library, above the pictures, runs the requests; the start-up fills it.
struct PalApplyHooks {
    // Runs a pen or palette operation on the target the request names (its options
    // table read from the stack); the number result (a pen or colour) goes to *result.
    // Error code; null: ERR_FINDPALETTE.
    int (*apply)(VMState* vm, const PalApplyRequest& request, int64_t* result) = nullptr;
};
extern PalApplyHooks g_pal_apply_hooks;
