// Path objects, their command buffers and the stroke style records.
#include "draw/vector_path.h"

#include <cstring>

#include "base/error_codes.h"
#include "core/memory.h"
#include "runtime/errors.h"
#include "runtime/object_library.h"
#include "runtime/object_types.h"

// Keeps path objects in one global linked list and records their drawing commands as packed bytes.
// Each path owns its command buffer, a deep copy of a style and its user data. Appending looks the
// path up by id, makes room, then writes a code, its operands and a zero word that write_pos does
// not count, so the next command overwrites it. Creating or copying to a number already in use
// first frees the path that holds it.
ObjectHeader* g_vector_paths = nullptr;
// New paths copy this record, dashes included, so later changes to it do not reach paths that
// already exist.
VectorStyle g_vector_style = {0, 0, 0.0, 0, nullptr, 0, 10.0};

namespace {

// h points at the link itself, so the head of the list needs no case of its own.
void unlink(VectorPath* p) {
    for (ObjectHeader** h = &g_vector_paths; *h; h = &(*h)->next)
        if (*h == &p->header) {
            *h = p->header.next;
            return;
        }
}

void append_to_list(VectorPath* p) {
    ObjectHeader** h = &g_vector_paths;
    while (*h) h = &(*h)->next;
    p->header.next = nullptr;
    *h = &p->header;
}

// Does not touch the list: a listed path must be unlinked first, or the list would keep a dangling
// link.
void destroy(VMState* vm, VectorPath* p) {
    sys_free(p->buffer);
    vector_style_free(p->style);
    if (vm) objdata_free_all(vm, &p->header.user_data);
    sys_free(p);
}

// memcpy lets the value go to any address, aligned or not.
void write_i32(uint8_t* at, int32_t v) { std::memcpy(at, &v, 4); }

// Frees the path with the number of a numbered id, if any.
void free_numbered(VMState* vm, const ObjectId& id) {
    if (id.pointer || id.number == 0) return;
    for (ObjectHeader* h = g_vector_paths; h; h = h->next)
        if (!h->id.pointer && h->id.number == id.number) {
            // The cast relies on header being the first member of VectorPath.
            auto* p = reinterpret_cast<VectorPath*>(h);
            unlink(p);
            destroy(vm, p);
            return;
        }
}

// The record is not listed yet, so a caller that fails later can simply destroy it. Callers rely
// on buffer, capacity and write_pos starting at zero.
VectorPath* new_record(ObjectId* id, const VectorStyle& style) {
    auto* p = static_cast<VectorPath*>(sys_alloc(sizeof(VectorPath), 1));
    if (!p) return nullptr;
    p->style = vector_style_copy(style);
    if (!p->style) {
        sys_free(p);
        return nullptr;
    }
    p->header.type = OBJTYPE_VECTORPATH;
    // An id with neither pointer nor number gets the record's own address, which the caller
    // receives through id.
    if (!id->pointer && id->number == 0) id->pointer = p;
    p->header.id = *id;
    return p;
}

}  // namespace

// Gives 0 for an unknown code or a text without its end within limit. The fixed sizes are returned
// without regard to limit, so the caller has to compare them.
uint32_t path_entry_size(const uint8_t* entry, size_t limit) {
    if (limit < 4) return 0;
    switch (path_read_i32(entry)) {
        case PATHCMD_MOVETO:
        case PATHCMD_LINETO: return 24;
        case PATHCMD_CURVETO: return 56;
        case PATHCMD_NEWSUBPATH:
        case PATHCMD_CLOSEPATH: return 4;
        case PATHCMD_ARC: return 56;
        case PATHCMD_BOX: return 52;
        case PATHCMD_TEXT: {
            if (limit < 16) return 0;
            const char* text = reinterpret_cast<const char*>(entry + 16);
            const size_t room = limit - 16;
            const size_t length = strnlen(text, room);
            // strnlen returns room itself when it meets no zero byte.
            if (length == room) return 0;
            return 16 + path_text_padded(length);
        }
        default: return 0;
    }
}

int path_find(const ObjectId& id, VectorPath** out) {
    for (ObjectHeader* h = g_vector_paths; h; h = h->next)
        if (object_id_equal(h->id, id)) {
            *out = reinterpret_cast<VectorPath*>(h);
            return 0;
        }
    // The error depends on the kind of id; only a number can be put into the message.
    if (id.pointer) return ERR_FINDARRAY;
    set_error_arg_number(id.number);
    return ERR_FINDPATH;
}

int path_buffer_grow(VectorPath* path, uint32_t needed) {
    // Subtracting is exact because write_pos never exceeds capacity, whereas adding needed to
    // write_pos could wrap.
    if (path->buffer && path->capacity - path->write_pos >= needed) return 0;
    // Grows by at least 1024 on top of the old capacity: with 1024 bytes, 1000 of them used and
    // 128 needed, the new size is 2048. If the allocation fails, the old buffer stays in place.
    const uint64_t capacity = uint64_t{path->capacity} + (needed > 1024 ? needed : 1024);
    if (capacity > UINT32_MAX) return ERR_MEM;
    auto* fresh = static_cast<uint8_t*>(sys_alloc(capacity, 1));
    if (!fresh) return ERR_MEM;
    // The zero word after write_pos is not carried over; both appending functions write a new one.
    if (path->buffer) std::memcpy(fresh, path->buffer, path->write_pos);
    sys_free(path->buffer);
    path->buffer = fresh;
    path->capacity = static_cast<uint32_t>(capacity);
    return 0;
}

int path_append_command(const ObjectId& id, int32_t code, std::span<const PathItem> items) {
    VectorPath* path = nullptr;
    if (int e = path_find(id, &path)) return e;
    // 128 bytes cover the code, the closing zero word and the operands other than text, which must
    // therefore stay within 120 bytes, such as 15 doubles. Texts are added on top.
    uint64_t needed = 128;
    for (const PathItem& item : items)
        if (item.kind == PathItem::TEXT) needed += path_text_padded(std::strlen(item.text));
    if (needed > UINT32_MAX / 2) return ERR_MEM;
    if (int e = path_buffer_grow(path, static_cast<uint32_t>(needed))) return e;
    // Taken only after growing, which may have moved the buffer.
    uint8_t* at = path->buffer + path->write_pos;
    write_i32(at, code);
    at += 4;
    for (const PathItem& item : items) {
        switch (item.kind) {
            case PathItem::INT: write_i32(at, item.i); at += 4; break;
            case PathItem::DOUBLE: path_write_f64(at, item.d); at += 8; break;
            case PathItem::POINTER: std::memcpy(at, &item.p, 8); at += 8; break;
            case PathItem::TEXT: {
                const size_t length = std::strlen(item.text);
                const uint32_t padded = path_text_padded(length);
                // Zeroing first leaves no stray bytes between the end of the text and its padded
                // size.
                std::memset(at, 0, padded);
                std::memcpy(at, item.text, length);
                at += padded;
                break;
            }
        }
    }
    path->write_pos = static_cast<uint32_t>(at - path->buffer);
    write_i32(at, 0);
    return 0;
}

int path_new(VMState* vm, ObjectId* id, VectorPath** out) {
    // Comes before the new record is listed, so that a number never stands in the list twice. The
    // old path is gone even if the allocation then fails.
    free_numbered(vm, *id);
    VectorPath* p = new_record(id, g_vector_style);
    if (!p) return ERR_MEM;
    append_to_list(p);
    if (out) *out = p;
    return 0;
}

int path_copy(VMState* vm, VectorPath* source, ObjectId* target) {
    // Copying a numbered path onto its own number would free the source before it is read.
    if (!target->pointer && target->number != 0 && object_id_equal(*target, source->header.id)) return ERR_WRONGUSAGE;
    // The source may be the numbered path about to be freed only when ids differ, which
    // the test above rules out; its record stays valid.
    free_numbered(vm, *target);
    VectorPath* p = new_record(target, *source->style);
    if (!p) return ERR_MEM;
    if (source->buffer) {
        p->buffer = static_cast<uint8_t*>(sys_alloc(source->capacity, 1));
        if (!p->buffer) {
            destroy(vm, p);
            return ERR_MEM;
        }
        // The 4 extra bytes are the closing zero word; room for it was reserved by whichever
        // append wrote the commands.
        std::memcpy(p->buffer, source->buffer, source->write_pos + 4);
        p->capacity = source->capacity;
        p->write_pos = source->write_pos;
    }
    append_to_list(p);
    return 0;
}

int path_append_path(VectorPath* target, const VectorPath* source) {
    if (target == source) return ERR_WRONGUSAGE;
    if (!source->buffer || source->write_pos == 0) return 0;
    // Room for the source's commands and one closing zero word, since the source's own is not
    // copied.
    if (int e = path_buffer_grow(target, source->write_pos + 4)) return e;
    std::memcpy(target->buffer + target->write_pos, source->buffer, source->write_pos);
    target->write_pos += source->write_pos;
    write_i32(target->buffer + target->write_pos, 0);
    return 0;
}

// The path keeps its id, style and place in the list; the next append allocates a new buffer.
void path_clear(VectorPath* path) {
    sys_free(path->buffer);
    path->buffer = nullptr;
    path->capacity = 0;
    path->write_pos = 0;
}

int path_free(VMState* vm, const ObjectId& id) {
    VectorPath* p = nullptr;
    if (int e = path_find(id, &p)) return e;
    unlink(p);
    destroy(vm, p);
    return 0;
}

void vector_free_all_paths(VMState* vm) {
    while (g_vector_paths) {
        auto* p = reinterpret_cast<VectorPath*>(g_vector_paths);
        // The head moves on before destroy frees the record that holds the link.
        g_vector_paths = p->header.next;
        destroy(vm, p);
    }
    // The default style is a global, so only its dash array is released.
    vector_style_free_dash(&g_vector_style);
}

VectorStyle* vector_style_copy(const VectorStyle& style) {
    auto* copy = static_cast<VectorStyle*>(sys_alloc(sizeof(VectorStyle), 1));
    if (!copy) return nullptr;
    *copy = style;
    // The assignment above made both records share one dash array. Without this reset,
    // vector_style_copy_dash would free the source's array before reading it.
    copy->dashes = nullptr;
    copy->dash_count = 0;
    if (!vector_style_copy_dash(style, copy)) {
        sys_free(copy);
        return nullptr;
    }
    return copy;
}

// Returns 1 for success and 0 when memory runs out, unlike the path functions, where 0 is success.
// from and to must be different records, because the target's dashes are freed first.
int vector_style_copy_dash(const VectorStyle& from, VectorStyle* to) {
    vector_style_free_dash(to);
    to->dash_offset = from.dash_offset;
    if (!from.dashes || from.dash_count <= 0) return 1;
    const size_t bytes = sizeof(double) * static_cast<size_t>(from.dash_count);
    to->dashes = static_cast<double*>(sys_alloc(bytes, 0));
    if (!to->dashes) return 0;
    std::memcpy(to->dashes, from.dashes, bytes);
    to->dash_count = from.dash_count;
    return 1;
}

void vector_style_free_dash(VectorStyle* style) {
    sys_free(style->dashes);
    style->dashes = nullptr;
    style->dash_count = 0;
}

void vector_style_free(VectorStyle* style) {
    if (!style) return;
    vector_style_free_dash(style);
    sys_free(style);
}

int vector_style_set_dash(VectorStyle* style, double offset, std::span<const double> lengths) {
    // Frees the old array before reading lengths, which must not point into it.
    vector_style_free_dash(style);
    // An empty list or a negative first length means a line without dashes and counts as success.
    if (lengths.empty() || lengths[0] < 0) {
        style->dash_offset = 0;
        return 0;
    }
    style->dashes = static_cast<double*>(sys_alloc(sizeof(double) * lengths.size(), 0));
    if (!style->dashes) {
        style->dash_offset = 0;
        return ERR_MEM;
    }
    std::memcpy(style->dashes, lengths.data(), sizeof(double) * lengths.size());
    style->dash_count = static_cast<int32_t>(lengths.size());
    style->dash_offset = offset;
    return 0;
}
