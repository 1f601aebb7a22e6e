// The style keys of vector-path layers: what SetLayerStyle changes in a VECTORPATH
// layer's description before the layer is drawn again (see vector_layer.h).
#include <vector>

#include "base/error_codes.h"
#include "display/layer.h"
#include "display/layer_style.h"
#include "draw/path_draw.h"
#include "draw/shape_layer.h"
#include "draw/vector_engine.h"
#include "draw/vector_layer.h"
#include "draw/vector_path.h"
#include "plugins/plugin_loader.h"
#include "runtime/errors.h"
#include "runtime/handler_helpers.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"

namespace {

// "dashes": lengths from index 0 up to the first missing one; an empty table removes them.
int read_dashes(VMState* vm, int t, std::vector<double>* out) {
    // A missing key leaves *out as it was, while an empty table ends the loop at index 0 and so
    // clears the dashes. Each return path pops what was pushed, leaving the stack at its old
    // height.
    vm_push_string(vm, "dashes");
    vm_raw_get(vm, t);
    if (vm_is_nil(vm, -1)) {
        vm_pop(vm, 1);
        return 0;
    }
    if (!vm_is_table(vm, -1)) {
        vm_pop(vm, 1);
        set_error_arg_string("dashes");
        return ERR_TABEXPECTED2;
    }
    // The list's position is taken from the bottom of the stack, so it stays right while values
    // are pushed above it.
    const int list = vm_get_top(vm);
    // Lengths are gathered in a local vector, so a bad value halfway leaves *out unchanged.
    std::vector<double> dashes;
    for (int i = 0;; ++i) {
        vm_raw_get_index(vm, list, i);
        if (vm_is_nil(vm, -1)) {
            vm_pop(vm, 1);
            break;
        }
        // At most 4096 lengths are accepted; one more gives the same error as a value that is not
        // a number. Two items are popped here, the value and the list.
        if (!vm_is_number(vm, -1) || dashes.size() >= 4096) {
            vm_pop(vm, 2);
            set_error_arg_string("dashes");
            return ERR_NUMTABLEARG;
        }
        dashes.push_back(vm_to_number(vm, -1));
        vm_pop(vm, 1);
    }
    vm_pop(vm, 1);
    *out = dashes;
    return 0;
}

}  // namespace

namespace {

// The keys of a vector layer applied to the parts: the path ("id"), colour, fill, stroke
// and engine. *path_given: an "id" was given.
int vector_layer_read_keys(VMState* vm, int t, VectorLayerParts* v, bool* path_given) {
    // Changes v in place, one key after another, so an error can leave it half changed. Both
    // callers then return without packing it, and the layer's description is not affected.
    ObjectId id{};
    *path_given = get_field_object_id(vm, t, "id", &id, nullptr);
    if (*path_given) {
        VectorPath* p = nullptr;
        if (int e = path_find(id, &p)) return e;
        // A path without a buffer has no entries to copy, and vector_layer_copy_path would read
        // through the null pointer.
        if (!p->buffer) return ERR_EMPTYPATH;
        // The entries are copied, so later changes to the path object do not reach the layer.
        vector_layer_copy_path(p, &v->path);
        v->head.path_id = p->header.id;
    }
    uint32_t colour = 0;
    if (get_field_uint(vm, t, "color", &colour, nullptr)) v->look.colour = colour;
    if (int e = shape_layer_read_fill(vm, t, &v->look)) return e;
    get_field_int(vm, t, "linejoin", &v->head.join, nullptr);
    get_field_int(vm, t, "linecap", &v->head.cap, nullptr);
    get_field_int(vm, t, "fillrule", &v->head.fill_rule, nullptr);
    get_field_double(vm, t, "dashoffset", &v->head.dash_offset, nullptr);
    get_field_double(vm, t, "miterlimit", &v->head.miter_limit, nullptr);
    char name[64] = {0};
    int name_given = 0;
    get_field_string(vm, t, "vectorengine", name, sizeof name, &name_given);
    if (name_given) {
        // The engine is only recorded here. Text entries keep their present font handles until
        // vector_layer_draw binds them to it.
        PluginInfo* engine = select_vector_engine(name);
        if (!engine) {
            // The name that was not found becomes the argument of the error message.
            set_error_arg_string(name);
            return ERR_FINDPLUGIN;
        }
        v->head.engine = engine;
    }
    return read_dashes(vm, t, &v->dashes);
}

}  // namespace

// Starts from the layer's present description and applies the table's keys to it, so *out is a new
// block and the layer itself is not changed.
int vector_layer_style_read(VMState* vm, int t, const Layer* layer, LayerDescBuffer* out) {
    const LayerFrameState* base = layer->base_state;
    VectorLayerParts v;
    if (!base || !vector_layer_desc_read(base->desc, base->desc_size, &v)) return ERR_BADLAYERTYPE;
    // The colour in the layer's state takes precedence over the one packed in the look. It is set
    // before the keys are read so that a "color" in the table still wins.
    v.look.colour = base->tail.path.color;
    bool path_given = false;
    if (int e = vector_layer_read_keys(vm, t, &v, &path_given)) return e;
    return vector_layer_desc_pack(v, out);
}

int vector_layer_style_retype(VMState* vm, int t, const Layer* layer, const DrawState* fill, uint32_t colour,
                              LayerDescBuffer* out) {
    const LayerFrameState* base = layer->base_state;
    if (!base) return ERR_BADLAYERTYPE;
    if (!table_has_key(vm, t, "id")) return ERR_MISSINGPARAMTR;
    // As DrawPath draws the path at the layer's place: the current stroke settings and
    // engine, the fill settings and colour handed in.
    VectorLayerParts v;
    // The look and the image corner start at the same point, so vector_layer_draw puts the look
    // exactly at the place it is given: with both at 30 and x = 50, look.x becomes 30 + 50 - 30 =
    // 50.
    v.look.x = v.req_x = base->req_x;
    v.look.y = v.req_y = base->req_y;
    v.look.style = *fill;
    v.look.colour = colour;
    const VectorEngineStyle s = vector_engine_style(g_vector_style, 0);
    v.head.join = s.join, v.head.cap = s.cap, v.head.fill_rule = s.fill_rule, v.head.antialias = s.antialias;
    v.head.dash_offset = s.dash_offset, v.head.miter_limit = s.miter_limit;
    // The style only points at its dashes, so they are copied into the parts.
    if (s.dashes && s.dash_count > 0) v.dashes.assign(s.dashes, s.dashes + s.dash_count);
    v.head.engine = g_vector_engine;
    // The head starts zeroed, so setting these two gives the identity matrix: x' = x and y' = y.
    v.head.matrix[0] = v.head.matrix[3] = 1;
    bool path_given = false;
    if (int e = vector_layer_read_keys(vm, t, &v, &path_given)) return e;
    // The earlier test sees that the key exists; this one catches an "id" that could not be read
    // as an object id. Without it the path would be empty, shorter than its 4-byte end, and
    // vector_layer_desc_read would refuse the block.
    if (!path_given) return ERR_MISSINGPARAMTR;
    return vector_layer_desc_pack(v, out);
}

// Writes into the table on the stack top and leaves it there. A layer whose description cannot be
// read adds no keys and raises no error.
void vector_layer_style_write(VMState* vm, const Layer* layer) {
    const LayerFrameState* base = layer->base_state;
    VectorLayerParts v;
    if (!base || !vector_layer_desc_read(base->desc, base->desc_size, &v)) return;
    // A layer drawn from a temporary path (a shape drawn as a path) has no path to name.
    if (v.head.path_id.number || v.head.path_id.pointer) set_field_object_id(vm, "id", v.head.path_id);
    // Taken from the state and not from the look, as in vector_layer_style_read.
    set_field_uint(vm, "color", base->tail.path.color);
    shape_layer_write_fill(vm, v.look);
    set_field_int(vm, "linejoin", v.head.join);
    set_field_int(vm, "linecap", v.head.cap);
    set_field_int(vm, "fillrule", v.head.fill_rule);
    set_field_double(vm, "dashoffset", v.head.dash_offset);
    set_field_double(vm, "miterlimit", v.head.miter_limit);
    char name[PLUGIN_NAME_SIZE];
    // Written as a name that select_vector_engine understands, so the table can be handed back to
    // the reader.
    vector_engine_name(v.head.engine, name, sizeof name);
    set_field_string(vm, "vectorengine", name);
    // The list is written even when it is empty. Read back, an empty table removes the dashes,
    // whereas a missing key would keep those of the layer it is applied to.
    vm_push_string(vm, "dashes");
    vm_new_table(vm);
    // Counts from 0, where read_dashes starts. With the number on top, the list lies at -2.
    for (size_t i = 0; i < v.dashes.size(); ++i) {
        vm_push_number(vm, v.dashes[i]);
        vm_raw_set_index(vm, -2, int(i));
    }
    // The key and the list now lie above the target table, which is why it is addressed as -3.
    vm_raw_set(vm, -3);
}
