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

// Every byte takes part: eight at a time, the last word read so that it ends at the end
// of the string (it may overlap the one before; the length is mixed in first, so two
// strings of one length hash alike only when their bytes are alike or by chance).
// Inline here so that interning runs it without a call.
inline uint32_t hash_bytes(const char* s, size_t len)
{
    if (len == 0) return 0;
    uint64_t h = mix(0, static_cast<uint64_t>(len));
    if (len >= 8) {
        const char* end = s + len - 8;
        for (; s < end; s += 8) h = mix(h, load64(s));
        h = mix(h, load64(end));
    } else if (len >= 4) {
        h = mix(h, load32(s) | (load32(s + len - 4) << 32));
    } else {
        const auto* u = reinterpret_cast<const unsigned char*>(s);
        h = mix(h, (uint64_t{u[0]} << 16) | (uint64_t{u[len >> 1]} << 8) | u[len - 1]);
    }
    h *= 0xBF58476D1CE4E5B9ull;
    return static_cast<uint32_t>(h ^ (h >> 32));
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
    if (len) std::memcpy(ts->data(), s, len);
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
