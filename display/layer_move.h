// Moving layers and redrawing what a change touched: the bounds of a layer with its
// shadow and border, the redraw of a changed layer, moves with kept, relative and
// special coordinates carried through the three frame states, and the exchange of two
// layers' places.
//
// Coordinates: 100000 keeps the current value; 95001 to 104999 is the current position
// plus (value - 100000); everything else is absolute or a special coordinate.
//
// Threads: script thread only.
#pragma once

#include <cstdint>

struct Layer;
struct LayerFrameState;
struct RectList;
struct VMState;

struct LayerBox {
    int32_t x, y, width, height;
};

constexpr int32_t LAYER_KEEP = 100000;
constexpr int32_t LAYER_RELATIVE_MIN = 95001;
constexpr int32_t LAYER_RELATIVE_MAX = 104999;

// A layer stands within this distance of the origin: far outside every picture, and near
// enough that its position plus any size, scaled by any display factor, stays in 32 bits.
// The special coordinates lie inside it.
constexpr int32_t LAYER_COORD_LIMIT = 1 << 24;
inline int32_t layer_coord_clamp(int64_t v) {
    return static_cast<int32_t>(v < -LAYER_COORD_LIMIT ? -LAYER_COORD_LIMIT : v > LAYER_COORD_LIMIT ? LAYER_COORD_LIMIT : v);
}

// 1 when v lies in the relative band (100000 itself included).
inline bool layer_coord_relative(int32_t v) { return v >= LAYER_RELATIVE_MIN && v <= LAYER_RELATIVE_MAX; }

// Resolves a special x (y) coordinate for an object of `size` pixels with its anchor at
// `anchor` against the current picture; other values come back unchanged.
int32_t layer_resolve_x(int32_t x, int32_t size, double anchor);
int32_t layer_resolve_y(int32_t y, int32_t size, double anchor);

// Flags of layer_move.
enum : uint32_t {
    LAYERMOVE_POSITIONS_ONLY = 0x01,  // no redraw, nothing recorded
    LAYERMOVE_X_RELATIVE = 0x02,      // x is added to the current requested x
    LAYERMOVE_Y_RELATIVE = 0x04,
    LAYERMOVE_DISPLAYED_ONLY = 0x08,  // set the displayed state's x, y and nothing else
    LAYERMOVE_ANCHORED = 0x10,        // the caller applied the anchor
};

// The state's rectangle grown by the border (unless flags has 0x200) and the shadow
// (unless 0x100).
LayerBox layer_bounds(Layer* layer, LayerFrameState* state, uint32_t flags);

// Redraws the displayed area of a changed layer; in place: only its image changed.
void layer_redraw_after_change(VMState* vm, Layer* layer, int in_place);

// Moves a layer; the union of its old and new areas grows out when given, else is
// appended to list when given, else refreshed. Always 0.
int layer_move(VMState* vm, Layer* layer, LayerBox* out, int32_t x, int32_t y, uint32_t flags, RectList* list);

// Resolves special coordinates against the base state's requested size, then moves.
int layer_move_anchored(VMState* vm, Layer* layer, int32_t x, int32_t y, int x_given, int y_given, uint32_t flags,
                        int apply_anchor);

// Exchanges the list places of the layers at positions n and m; 0 or ERR_LAYERRANGE.
int layer_swap(VMState* vm, int32_t n, int32_t m);

struct Display;

// Where the areas of a multi-layer change go: the display's pending list while a
// picture is selected as output, else the module refresh list (emptied here), which
// finish() merges and refreshes once.
struct LayerRefreshScope {
    Display* display;
    RectList* list;
    explicit LayerRefreshScope(Display* d);
    void finish();
};
