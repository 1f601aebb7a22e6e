// Palette objects and their list, the resolution of "palette"
// arguments and the IFF ILBM palette file.
#include "draw/palette.h"

#include <cstring>

#include "base/error_codes.h"
#include "core/memory.h"
#include "runtime/errors.h"
#include "runtime/handler_helpers.h"
#include "runtime/object_library.h"
#include "runtime/object_types.h"
#include "vm/vm_call.h"

// Head of the list, linked through header.next in the order of adding. Casting a header back to
// its Palette needs the header to be the first member.
ObjectHeader* g_palettes = nullptr;

namespace {

// Walks the links rather than the objects, so the head needs no special case. A palette that is
// not listed changes nothing.
void unlink(Palette* p) {
    for (ObjectHeader** h = &g_palettes; *h; h = &(*h)->next)
        if (*h == &p->header) {
            *h = p->header.next;
            return;
        }
}

// The palette must be off the list already. The view borrows the entries inside p, so it goes
// before p does.
void destroy(VMState* vm, Palette* p) {
    bitmap_free(p->view);
    sys_free(p->ranges);
    if (vm) objdata_free_all(vm, &p->header.user_data);
    sys_free(p);
}

// High byte first, as IFF files need: 0x1234 is stored as 12 34.
void put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

void put32(uint8_t* p, uint32_t v) {
    put16(p, v >> 16);
    put16(p + 2, v);
}

}  // namespace

int pal_find(const ObjectId& id, Palette** out) {
    for (ObjectHeader* h = g_palettes; h; h = h->next)
        if (object_id_equal(h->id, id)) {
            *out = reinterpret_cast<Palette*>(h);
            return 0;
        }
    // The error tells the two kinds of id apart; *out is left unwritten in both cases.
    if (id.pointer) return ERR_FINDARRAY;
    set_error_arg_number(id.number);
    return ERR_FINDPALETTE;
}

// Copies the ranges and the whole entry array, so entries must be full length even for a small
// depth. The palette joins the list only after every allocation has succeeded, so the error paths
// just free memory.
int pal_add(ObjectId* id, const uint32_t* entries, int32_t depth, int32_t transparent_pen, const CycleRange* ranges,
            int32_t range_count, const PluginInfo* loader, Palette** out) {
    auto* p = static_cast<Palette*>(sys_alloc(sizeof(Palette), 1));
    if (!p) return ERR_MEM;
    if (ranges && range_count > 0) {
        p->ranges = static_cast<CycleRange*>(sys_alloc(sizeof(CycleRange) * static_cast<size_t>(range_count), 0));
        if (!p->ranges) {
            sys_free(p);
            return ERR_MEM;
        }
        std::memcpy(p->ranges, ranges, sizeof(CycleRange) * static_cast<size_t>(range_count));
        p->range_count = range_count;
    }
    std::memcpy(p->entries, entries, sizeof p->entries);
    p->view = bitmap_new(256, 1, BITMAP_BORROWED, p->entries);
    if (!p->view) {
        sys_free(p->ranges);
        sys_free(p);
        return ERR_MEM;
    }
    p->header.type = OBJTYPE_PALETTE;
    // An id with neither pointer nor number becomes the palette's own address, which the caller
    // gets back through id.
    if (!id->pointer && id->number == 0) id->pointer = p;
    p->header.id = *id;
    p->depth = depth;
    p->transparent_pen = transparent_pen;
    p->loader = loader;
    ObjectHeader** tail = &g_palettes;
    while (*tail) tail = &(*tail)->next;
    *tail = &p->header;
    if (out) *out = p;
    return 0;
}

int pal_free(VMState* vm, const ObjectId& id) {
    Palette* p = nullptr;
    if (int err = pal_find(id, &p)) return err;
    unlink(p);
    destroy(vm, p);
    return 0;
}

void pal_free_all(VMState* vm) {
    while (g_palettes) {
        Palette* p = reinterpret_cast<Palette*>(g_palettes);
        g_palettes = p->header.next;
        destroy(vm, p);
    }
}

// Takes the colours from a listed palette, from none, or from a standard one, then checks depth
// and pens. *ranges points at the palette's own array and is valid only while that palette lives.
int pal_resolve_arg(const ObjectId& palette, uint32_t entries[256], int32_t pen_to_check, int keep_pen,
                    int32_t depth_override, int32_t* depth, int32_t* transparent_pen, const CycleRange** ranges,
                    int32_t* count) {
    std::memset(entries, 0, 256 * sizeof(uint32_t));
    int32_t d = 0;
    if (ranges) *ranges = nullptr;
    if (count) *count = 0;
    if (palette.pointer || palette.number > 0) {
        Palette* p = nullptr;
        if (int err = pal_find(palette, &p)) return err;
        d = p->depth;
        // Copies 2^d colours: depth 4 moves 64 bytes, 16 entries, and the rest stay 0 from the
        // memset.
        std::memcpy(entries, p->entries, sizeof(uint32_t) << d);
        if (!keep_pen && transparent_pen) *transparent_pen = p->transparent_pen;
        if (ranges) *ranges = p->ranges;
        if (count) *count = p->range_count;
    } else if (palette.number == PALETTE_NONE) {
        d = depth_override;
    } else if (int err = pal_standard(palette.number, entries, &d)) {
        return err;
    }
    // The override changes only the depth, after the colours are copied: a palette of depth 4
    // taken at 8 has zeros from entry 16 on.
    if (depth_override) d = depth_override;
    if (d == 0 && palette.number == PALETTE_NONE && !palette.pointer) {
        *depth = 0;  // no palette and no depth: the caller decides
        return 0;
    }
    if (d < 1 || d > 8) return ERR_DEPTHRANGE;
    *depth = d;
    const int32_t n = 1 << d;
    // -1 stands for no pen; at depth 3 the valid pens are 0 to 7.
    if (pen_to_check < -1 || pen_to_check >= n) return ERR_PENRANGE;
    // This also checks a pen the caller passed in, when keep_pen is set or no palette object
    // supplied one.
    if (transparent_pen && *transparent_pen != -1 && (*transparent_pen < 0 || *transparent_pen >= n))
        return ERR_PENRANGE;
    return 0;
}

// 48 bytes cover the FORM header (12), the BMHD chunk (28) and the CMAP header (8). Depth 8 with
// two ranges takes 48 + 768 + 32 = 848.
size_t pal_iff_size(int32_t depth, int32_t range_count) {
    return 48 + 3 * (size_t{1} << depth) + 16 * static_cast<size_t>(range_count);
}

// The buffer must hold pal_iff_size bytes for the same depth and range count.
void pal_write_iff(const Palette& p, uint8_t* out) {
    const uint32_t n = 1u << p.depth;
    const uint32_t r = static_cast<uint32_t>(p.range_count);
    const bool pen = p.transparent_pen != -1;
    std::memset(out, 0, 48);
    std::memcpy(out, "FORM", 4);
    // The FORM length leaves out its own first 8 bytes, hence 40 instead of 48.
    put32(out + 4, 40 + 3 * n + 16 * r);
    std::memcpy(out + 8, "ILBM", 4);
    std::memcpy(out + 12, "BMHD", 4);
    put32(out + 16, 20);
    // width, height, x and y 0
    out[28] = static_cast<uint8_t>(p.depth);
    out[29] = pen ? 2 : 0;  // masking: transparent colour
    // compression and pad 0
    put16(out + 32, pen ? static_cast<uint32_t>(p.transparent_pen) : 0);
    // aspect and page size 0
    std::memcpy(out + 40, "CMAP", 4);
    put32(out + 44, 3 * n);
    uint8_t* c = out + 48;
    for (uint32_t i = 0; i < n; ++i) {
        *c++ = static_cast<uint8_t>(p.entries[i] >> 16);
        *c++ = static_cast<uint8_t>(p.entries[i] >> 8);
        *c++ = static_cast<uint8_t>(p.entries[i]);
    }
    for (uint32_t i = 0; i < r; ++i) {
        const CycleRange& range = p.ranges[i];
        std::memcpy(c, "CRNG", 4);
        put32(c + 4, 8);
        // Written explicitly, as the memset above clears only the first 48 bytes.
        put16(c + 8, 0);
        put16(c + 10, static_cast<uint16_t>(range.rate));
        put16(c + 12, range.flags);
        c[14] = range.low;
        c[15] = range.high;
        c += 16;
    }
}
