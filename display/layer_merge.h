// Merged layers: several layers of the current picture composed into one image that a
// layer of its own (type MERGED) shows. The members stay in the list, normally hidden,
// and the merged layer remembers them, so that it can be composed again from their
// current state.
//
// Threads: script thread only.
#pragma once

#include <cstdint>

struct DrawAttrs;
struct Layer;
struct RectList;
struct VMState;

// MergeLayers' own options beside the draw options of the merged layer.
struct LayerMergeSpec {
    Layer** members;  // bottom to top as given; none of them MERGED, no duplicates, visible
    int32_t count;    // 1..256
    uint32_t compose_flags;  // COMPOSE_NO_SHADOWS, _NO_BORDERS, _NO_FILTERS, _OPAQUE, _NO_TRANSFORM
    int autohide;            // hide the members afterwards
    const DrawAttrs* attrs;  // the merged layer's own options, or null
};

// Composes the members into a new merged layer on top of the list and shows it (the
// members' areas are refreshed when they are hidden). 0 or an error code; on error
// nothing was made.
int layers_merge(VMState* vm, const LayerMergeSpec& spec, Layer** out);

// Composes the merged layer again from its members in place; its old and new areas go
// to the list. 0 or an error code (the layer keeps its old image then).
int layers_merge_refresh(VMState* vm, Layer* merged, RectList* list);
