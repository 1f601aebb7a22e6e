// Vector-path layers drawn again from their description (see vector_layer.h).
#include "draw/vector_layer.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "base/error_codes.h"
#include "core/memory.h"
#include "display/layer.h"
#include "display/layer_style.h"
#include "draw/path_draw.h"
#include "draw/shape_layer.h"
#include "draw/vector_engine.h"
#include "draw/vector_path.h"

namespace {

// Turns a path drawing into one flat block of bytes that a layer can keep, and turns such a block
// back into a drawing. While a path is drawn, a VectorLayerDrawing publishes its job, and
// vector_layer_describe_current copies everything the job borrows into parts and packs them into
// the new layer's state. vector_layer_draw goes the other way: it unpacks the block, moves it to
// the wanted place, rebinds its fonts and hands a new job to path_draw.
constexpr uint32_t kPathEnd = 4;  // the terminating 0 code

const PathDrawJob* g_vector_layer_drawing = nullptr;

}  // namespace

int vector_layer_desc_pack(const VectorLayerParts& v, LayerDescBuffer* out) {
    LayerDescBuffer look;
    // The look is packed first because its size goes into the head and into the total. The sizes
    // in v.head are ignored and worked out again from the parts, so a caller may change the dashes
    // or the path freely.
    if (int e = shape_layer_desc_write(v.look, v.req_x, v.req_y, &look)) return e;
    VectorLayerHead h = v.head;
    h.look_size = look.size;
    h.dash_count = int32_t(v.dashes.size());
    h.path_size = uint32_t(v.path.size());
    const size_t bytes = sizeof h + look.size + v.dashes.size() * sizeof(double) + v.path.size();
    // Sizes are stored in 32 bits, so a longer block is refused before anything is allocated. *out
    // is untouched on each error return.
    if (bytes > UINT32_MAX) return ERR_MEM;
    auto* buffer = static_cast<uint8_t*>(sys_alloc(bytes, 1));
    if (!buffer) return ERR_MEM;
    uint8_t* at = buffer;
    std::memcpy(at, &h, sizeof h), at += sizeof h;
    std::memcpy(at, look.data, look.size), at += look.size;
    const size_t dash_bytes = v.dashes.size() * sizeof(double);
    if (dash_bytes) std::memcpy(at, v.dashes.data(), dash_bytes), at += dash_bytes;
    if (!v.path.empty()) std::memcpy(at, v.path.data(), v.path.size());
    LayerDescBuffer fresh;
    fresh.data = buffer;
    fresh.size = uint32_t(bytes);
    *out = static_cast<LayerDescBuffer&&>(fresh);
    return 0;
}

bool vector_layer_desc_read(const uint8_t* desc, uint32_t size, VectorLayerParts* v) {
    if (!desc || size < sizeof(VectorLayerHead)) return false;
    std::memcpy(&v->head, desc, sizeof v->head);
    const VectorLayerHead& h = v->head;
    // A path is at least its 4-byte end, which lets vector_layer_draw subtract kPathEnd without
    // wrapping below zero.
    if (h.dash_count < 0 || h.path_size < kPathEnd) return false;
    // Added up in 64 bits so that large stored sizes cannot wrap round to a match. The total must
    // be exact: a look of 40 bytes, 3 dashes and a path of 20 need the head plus 40 + 24 + 20 = 84
    // bytes. After a false result the parts may be partly filled.
    const uint64_t need = uint64_t(sizeof h) + h.look_size + uint64_t(h.dash_count) * sizeof(double) + h.path_size;
    if (need != size) return false;
    const uint8_t* at = desc + sizeof h;
    if (!shape_layer_desc_job(at, h.look_size, &v->look, &v->req_x, &v->req_y)) return false;
    at += h.look_size;
    v->dashes.resize(size_t(h.dash_count));
    // Copied bytewise because the look before the dashes can have a size that leaves them
    // unaligned for double.
    if (h.dash_count) std::memcpy(v->dashes.data(), at, v->dashes.size() * sizeof(double));
    at += v->dashes.size() * sizeof(double);
    v->path.assign(at, at + h.path_size);
    return true;
}

// The path's entries with their end.
void vector_layer_copy_path(const VectorPath* p, std::vector<uint8_t>* out) {
    // The path must have a buffer; vector_layer_read_keys checks that before calling.
    out->assign(p->buffer, p->buffer + p->write_pos);
    out->resize(out->size() + kPathEnd, 0);
}

// Keeps a pointer to the job and no copy, so the job must outlive this object. The previous
// pointer is put back at the end, which lets one drawing run inside another.
VectorLayerDrawing::VectorLayerDrawing(const PathDrawJob& job) : saved_(g_vector_layer_drawing) {
    g_vector_layer_drawing = &job;
}

VectorLayerDrawing::~VectorLayerDrawing() { g_vector_layer_drawing = saved_; }

int vector_layer_describe_current(LayerFrameState* state, int32_t req_x, int32_t req_y) {
    const PathDrawJob* job = g_vector_layer_drawing;
    if (!job || !job->buffer) return 0;
    VectorLayerParts v;
    v.look = job->look;
    v.req_x = req_x;
    v.req_y = req_y;
    const VectorEngineStyle& s = job->style;
    v.head.join = s.join, v.head.cap = s.cap, v.head.fill_rule = s.fill_rule, v.head.antialias = s.antialias;
    v.head.dash_offset = s.dash_offset, v.head.miter_limit = s.miter_limit;
    // The job borrows its dashes for the call, so the layer needs its own copy.
    if (s.dashes && s.dash_count > 0) v.dashes.assign(s.dashes, s.dashes + s.dash_count);
    std::memcpy(v.head.matrix, job->matrix, sizeof v.head.matrix);
    v.head.engine = job->engine;
    v.head.path_id = job->path_id;
    // The job gives no length, so the entries are walked until path_entry_size returns 0 at the
    // end code. Entries of 20 and 12 bytes give used = 32, and the stored path has 36 bytes with
    // its end.
    const uint8_t* end = job->buffer;
    size_t used = 0;
    while (uint32_t n = path_entry_size(end + used, SIZE_MAX - used)) used += n;
    v.path.assign(job->buffer, job->buffer + used);
    v.path.resize(used + kPathEnd, 0);
    LayerDescBuffer out;
    if (int e = vector_layer_desc_pack(v, &out)) return e;
    // The colour is also kept in the state, where the style reader and writer take it from.
    state->tail.path.color = job->look.colour;
    return frame_state_set_desc(state, out.data, out.size);
}

int vector_layer_draw(VMState* vm, const uint8_t* desc, uint32_t size, int32_t x, int32_t y, DrawAttrs* attrs) {
    VectorLayerParts v;
    if (!vector_layer_desc_read(desc, size, &v)) return ERR_BADLAYERTYPE;
    PathDrawJob job;
    job.look = v.look;
    // Moves the look by the distance between the old and the new image corner, which keeps its
    // offset from that corner. With req_x = 10 and x = 15, look.x grows by 5.
    job.look.x += x - v.req_x;
    job.look.y += y - v.req_y;
    // A description without an engine is drawn with the one selected now.
    job.engine = v.head.engine ? v.head.engine : g_vector_engine;
    // Stored text entries may hold handles of another engine, so they are rebound in this local
    // copy; the layer's own description stays unchanged.
    if (int e = path_bind_fonts(v.path.data(), v.path.size() - kPathEnd, job.engine)) return e;
    // The job borrows the path and the dashes from v, which therefore has to live until path_draw
    // returns.
    job.buffer = v.path.data();
    job.style = VectorEngineStyle{v.head.join,
                                  v.head.cap,
                                  v.head.fill_rule,
                                  v.head.antialias,
                                  v.head.dash_offset,
                                  v.dashes.empty() ? nullptr : v.dashes.data(),
                                  int32_t(v.dashes.size()),
                                  v.head.miter_limit};
    std::memcpy(job.matrix, v.head.matrix, sizeof job.matrix);
    job.path_id = v.head.path_id;
    return path_draw(vm, job, attrs);
}
