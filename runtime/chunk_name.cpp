/*
 * Recognises names that start with ":::chunk" and splits them in one pass from left to right,
 * filling the caller's ChunkName only when the whole text has parsed.
 */
#include "runtime/chunk_name.h"

#include <cstring>

namespace {
const char kPrefix[] = ":::chunk";

bool read_number(const char*& p, uint64_t* out) {
    if (*p < '0' || *p > '9') return false;
    uint64_t v = 0;
    while (*p >= '0' && *p <= '9') {
        uint64_t nv = v * 10 + static_cast<uint64_t>(*p - '0');
        // A sum that wrapped around is too small to give v back when divided by ten.
        if (nv / 10 != v) return false;  // overflow
        v = nv;
        ++p;
    }
    *out = v;
    return true;
}
}  // namespace

bool is_chunk_name(const char* name) {
    return name && std::strncmp(name, kPrefix, sizeof(kPrefix) - 1) == 0;
}

bool parse_chunk_name(const char* text, ChunkName* out) {
    if (!is_chunk_name(text) || !out) return false;
    const char* p = text + sizeof(kPrefix) - 1;
    ChunkName r;
    if (*p == 'S') {
        r.vm_held = true;
        ++p;
        if (*p == '-') ++p;  // reference -1
        uint64_t ref;
        if (!read_number(p, &ref)) return false;
    } else if (!read_number(p, &r.offset)) {
        return false;
    }
    if (*p++ != ':') return false;
    if (!read_number(p, &r.size)) return false;
    if (*p++ != '*') return false;
    // The first "?" ends the name: ":::chunk120:45*a.txt?prog" gives offset 120, size 45, name
    // "a.txt" and container "prog".
    const char* q = std::strchr(p, '?');
    if (!q) return false;
    r.name.assign(p, q);
    if (!r.vm_held) r.container = q + 1;
    *out = std::move(r);
    return true;
}
