// Vector paths: the path objects of the "vectorgraphics" library, their packed command
// buffers and the global stroke style.
//
// A path records drawing commands exactly as the script gave them (relative flags
// unresolved, arcs and boxes as parameters, text as a vector font handle and a string).
// Each entry starts with a 32-bit code at a multiple of 4 from the buffer start; the
// operands follow in host byte order (doubles unaligned beyond 4). After the last entry
// the buffer always holds a 32-bit 0, in front of which the write position stays.
//
// Threads: script thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "runtime/object_registry.h"
#include "vm/vm_state.h"

enum : int32_t {
    PATHCMD_END = 0,
    PATHCMD_MOVETO = 1,     // int32 rel; double x, y
    PATHCMD_LINETO = 2,     // int32 rel; double x, y
    PATHCMD_CURVETO = 3,    // int32 rel; double x1, y1, x2, y2, x3, y3
    PATHCMD_NEWSUBPATH = 5,
    PATHCMD_CLOSEPATH = 6,
    PATHCMD_ARC = 7,        // double xc, yc, ra, rb, start, end; int32 clockwise
    PATHCMD_BOX = 8,        // double x, y, width, height; int32 corners a, b, c, d
    PATHCMD_TEXT = 9,       // 8-byte vector font handle; int32 size; text with NUL, padded
};

enum : int32_t { JOIN_MITER = 0, JOIN_ROUND = 1, JOIN_BEVEL = 2 };
enum : int32_t { CAP_BUTT = 0, CAP_ROUND = 1, CAP_SQUARE = 2 };
enum : int32_t { FILLRULE_WINDING = 0, FILLRULE_EVENODD = 1 };

struct VectorStyle {
    int32_t join;
    int32_t cap;
    double dash_offset;
    int32_t dash_count;  // 0: solid
    double* dashes;      // dash_count lengths, owned (sys_alloc)
    int32_t fill_rule;
    double miter_limit;
};

struct VectorPath {
    ObjectHeader header;  // type OBJTYPE_VECTORPATH; an automatic id is the record's address
    uint8_t* buffer;      // null while empty
    uint32_t capacity;    // bytes
    uint32_t write_pos;   // offset of the terminating 0
    VectorStyle* style;   // private copy taken at creation
};

extern ObjectHeader* g_vector_paths;
extern VectorStyle g_vector_style;

// Bytes a text of `length` bytes takes in an entry: its NUL-terminated bytes rounded down
// to a multiple of 4, plus 4.
inline uint32_t path_text_padded(size_t length) { return static_cast<uint32_t>(4 * ((length + 1) / 4 + 1)); }

// Size in bytes (with its code) of the entry at `entry`, or 0 at the end or for an
// unknown code. `limit` is the number of bytes readable from entry.
uint32_t path_entry_size(const uint8_t* entry, size_t limit);

// Reads of packed operands.
inline int32_t path_read_i32(const uint8_t* at) {
    int32_t v;
    std::memcpy(&v, at, 4);
    return v;
}
inline double path_read_f64(const uint8_t* at) {
    double v;
    std::memcpy(&v, at, 8);
    return v;
}
inline void path_write_f64(uint8_t* at, double value) { std::memcpy(at, &value, 8); }

// 0 with the path, ERR_FINDARRAY for an automatic id, else ERR_FINDPATH (number recorded).
int path_find(const ObjectId& id, VectorPath** out);
// Makes room for `needed` more bytes: 0 or ERR_MEM (the path unchanged).
int path_buffer_grow(VectorPath* path, uint32_t needed);

// One operand of an appended entry.
struct PathItem {
    enum Kind { INT, DOUBLE, POINTER, TEXT } kind;
    int32_t i;
    double d;
    const void* p;
    const char* text;
};
inline PathItem path_int(int32_t v) { return PathItem{PathItem::INT, v, 0, nullptr, nullptr}; }
inline PathItem path_double(double v) { return PathItem{PathItem::DOUBLE, 0, v, nullptr, nullptr}; }
inline PathItem path_pointer(const void* v) { return PathItem{PathItem::POINTER, 0, 0, v, nullptr}; }
inline PathItem path_text(const char* v) { return PathItem{PathItem::TEXT, 0, 0, nullptr, v}; }

// Appends one entry to the path of id and the terminating 0 behind it.
int path_append_command(const ObjectId& id, int32_t code, std::span<const PathItem> items);

// New path with a copy of the global style; an automatic id (number 0, no pointer) becomes
// the record's address. A path of the same number is freed first. 0 or ERR_MEM.
int path_new(VMState* vm, ObjectId* id, VectorPath** out);
// Copy of source under target id (same number as the source: ERR_WRONGUSAGE).
int path_copy(VMState* vm, VectorPath* source, ObjectId* target);
// Appends the used bytes of source to target (the same path: ERR_WRONGUSAGE).
int path_append_path(VectorPath* target, const VectorPath* source);
void path_clear(VectorPath* path);
int path_free(VMState* vm, const ObjectId& id);
void vector_free_all_paths(VMState* vm);

// Style records: copies own their dash arrays.
VectorStyle* vector_style_copy(const VectorStyle& style);
int vector_style_copy_dash(const VectorStyle& from, VectorStyle* to);
void vector_style_free_dash(VectorStyle* style);
void vector_style_free(VectorStyle* style);
// Replaces the global dash settings; a negative first length switches dashing off.
// 0 or ERR_MEM (dashing then off).
int vector_style_set_dash(VectorStyle* style, double offset, std::span<const double> lengths);
