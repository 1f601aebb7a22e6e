#include "vm/vm_string.h"

#include <cstring>

#include "vm/vm_gc.h"
#include "vm/vm_mem.h"
#include "vm/vm_state.h"

namespace {

inline uint64_t load64(const char* p)
{
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

inline uint64_t load32(const char* p)
{
    uint32_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

inline uint64_t mix(uint64_t h, uint64_t w)
{
    h = (h ^ w) * 0x9E3779B97F4A7C15ull;
    return h ^ (h >> 29);
}

// The 128-bit product of two words, its halves folded together.
inline uint64_t fold_mul(uint64_t a, uint64_t b)
{
    const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
    return static_cast<uint64_t>(p) ^ static_cast<uint64_t>(p >> 64);
}

// Every byte takes part. From 16 bytes on, 16-byte blocks are each folded from one
// product of their two words (each offset by its own constant): the first block, the
// last (read so that it ends at the end of the string: it may overlap the one before)
// and, past 32 bytes, the second, with the blocks in between run through it one after
// the other. The blocks' products do not wait for one another, and a last product joins
// them with the length. Shorter strings go eight bytes at a time in one chain after the
// length (the last word read so that it ends at the end of the string), or four twice,
// or three single bytes. Two strings of one length hash alike only when their bytes are
// alike or by chance. Inline here so that interning runs it without a call.
inline uint32_t hash_bytes(const char* s, size_t len)
{
    uint64_t h;
    if (len >= 16) {
        const char* end = s + len - 16;
        uint64_t first = fold_mul(load64(s) ^ 0x243F6A8885A308D3ull, load64(s + 8) ^ 0x13198A2E03707344ull);
        uint64_t last = fold_mul(load64(end) ^ 0xA4093822299F31D0ull, load64(end + 8) ^ 0x082EFA98EC4E6C89ull);
        uint64_t mid = 0;
        if (len > 32) {
            mid = fold_mul(load64(s + 16) ^ 0x452821E638D01377ull, load64(s + 24) ^ 0xBE5466CF34E90C6Cull);
            for (const char* p = s + 32; p < end; p += 16)
                mid = fold_mul(load64(p) ^ mid, load64(p + 8) ^ 0xC0AC29B7C97C50DDull);
        }
        h = fold_mul(first ^ mid ^ (static_cast<uint64_t>(len) * 0x9E3779B97F4A7C15ull), last ^ 0x3F84D5B5B5470917ull);
    } else if (len == 0) {
        return 0;
    } else {
        h = mix(0, static_cast<uint64_t>(len));
        if (len >= 8) {
            const char* end = s + len - 8;
            if (s < end) h = mix(h, load64(s));
            h = mix(h, load64(end));
        } else if (len >= 4) {
            h = mix(h, load32(s) | (load32(s + len - 4) << 32));
        } else {
            const auto* u = reinterpret_cast<const unsigned char*>(s);
            h = mix(h, (uint64_t{u[0]} << 16) | (uint64_t{u[len >> 1]} << 8) | u[len - 1]);
        }
    }
    h *= 0xBF58476D1CE4E5B9ull;
    return static_cast<uint32_t>(h ^ (h >> 32));
}

// Copies len bytes. Short strings, the most made, are copied in two to four overlapping
// 16-byte moves (or 8, 4, 1) without a call; longer ones by memcpy.
inline void copy_bytes(char* d, const char* s, size_t len)
{
    if (len > 64) {
        std::memcpy(d, s, len);
    } else if (len >= 16) {
        std::memcpy(d, s, 16);
        if (len > 32) {
            std::memcpy(d + 16, s + 16, 16);
            std::memcpy(d + len - 32, s + len - 32, 16);
        }
        std::memcpy(d + len - 16, s + len - 16, 16);
    } else if (len >= 8) {
        std::memcpy(d, s, 8);
        std::memcpy(d + len - 8, s + len - 8, 8);
    } else if (len >= 4) {
        std::memcpy(d, s, 4);
        std::memcpy(d + len - 4, s + len - 4, 4);
    } else {
        for (size_t i = 0; i < len; i++) d[i] = s[i];
    }
}

}  // namespace

uint32_t vm_string_hash(const char* s, size_t len)
{
    return hash_bytes(s, len);
}

void vm_resize_string_table(VMState* L, int newsize)
{
    VMStringTable* tb = &L->global->strt;
    GCObject** nh = vm_new_array<GCObject*>(L, static_cast<size_t>(newsize));
    for (int i = 0; i < newsize; i++) nh[i] = nullptr;
    uint32_t mask = static_cast<uint32_t>(newsize) - 1;
    for (int i = 0; i < tb->size; i++) {
        GCObject* o = tb->hash[i];
        while (o) {
            GCObject* next = o->next;
            uint32_t b = static_cast<VMString*>(o)->hash & mask;
            o->next = nh[b];
            nh[b] = o;
            o = next;
        }
    }
    vm_free_array(L, tb->hash, static_cast<size_t>(tb->size));
    tb->hash = nh;
    tb->size = newsize;
}

void vm_free_string_table(VMState* L)
{
    VMStringTable* tb = &L->global->strt;
    vm_free_array(L, tb->hash, static_cast<size_t>(tb->size));
    tb->hash = nullptr;
    tb->size = 0;
    tb->nuse = 0;
}

VMString* vm_string_create(VMState* L, const char* s, size_t len, uint32_t h)
{
    if (len > SIZE_MAX - sizeof(VMString) - 3) vm_realloc(L, nullptr, 0, SIZE_MAX);
    auto* ts = static_cast<VMString*>(vm_obj_alloc(L, vm_string_size(len)));
    ts->tt = VT_STRING;
    ts->marked = 0;
    ts->reserved = 0;
    ts->hash = h;
    ts->len = len;
    copy_bytes(ts->data(), s, len);
    ts->data()[len] = 0;
    VMStringTable* tb = &L->global->strt;
    uint32_t b = h & (static_cast<uint32_t>(tb->size) - 1);
    ts->next = tb->hash[b];
    tb->hash[b] = ts;
    if (++tb->nuse > tb->peak) tb->peak = tb->nuse;
    if (tb->nuse > static_cast<uint32_t>(tb->size) && tb->size < (1 << 30))
        vm_resize_string_table(L, tb->size * 2);
    return ts;
}

VMString* vm_intern_string(VMState* L, const char* s, size_t len)
{
    uint32_t h = hash_bytes(s, len);
    VMStringTable* tb = &L->global->strt;
    for (GCObject* o = tb->hash[h & (static_cast<uint32_t>(tb->size) - 1)]; o; o = o->next) {
        auto* ts = static_cast<VMString*>(o);
        if (ts->len == len && ts->hash == h && (len == 0 || std::memcmp(ts->data(), s, len) == 0))
            return ts;
    }
    return vm_string_create(L, s, len, h);
}

VMString* vm_intern_cstring(VMState* L, const char* s)
{
    return vm_intern_string(L, s, std::strlen(s));
}

VMUserdata* vm_new_userdata_object(VMState* L, size_t size)
{
    if (size > SIZE_MAX - sizeof(VMUserdata) - 3) vm_realloc(L, nullptr, 0, SIZE_MAX);
    auto* u = static_cast<VMUserdata*>(vm_obj_alloc(L, vm_userdata_size(size)));
    VMGlobalState* g = L->global;
    u->tt = VT_USERDATA;
    u->marked = MARK_UNFINALIZED;
    u->metatable = val_table(&g->default_mt);
    u->len = size;
    u->next = g->rootudata;
    g->rootudata = u;
    return u;
}
