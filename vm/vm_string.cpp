#include "vm/vm_string.h"

#include <cstring>

#include "vm/vm_gc.h"
#include "vm/vm_mem.h"
#include "vm/vm_state.h"

uint32_t vm_string_hash(const char* s, size_t len)
{
    uint32_t h = static_cast<uint32_t>(len);
    size_t step = (len >> 5) + 1;
    for (size_t i = len; i >= step; i -= step)
        h = h ^ ((h << 5) + (h >> 2) + static_cast<unsigned char>(s[i - 1]));
    return h;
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
    tb->nuse++;
    if (tb->nuse > static_cast<uint32_t>(tb->size) && tb->size < (1 << 30))
        vm_resize_string_table(L, tb->size * 2);
    return ts;
}

VMString* vm_intern_string(VMState* L, const char* s, size_t len)
{
    uint32_t h = vm_string_hash(s, len);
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
