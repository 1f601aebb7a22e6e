#include "vm/vm_gc.h"

#include <cstring>

#include "vm/vm_call.h"
#include "vm/vm_func.h"
#include "vm/vm_mem.h"
#include "vm/vm_string.h"
#include "vm/vm_table.h"

namespace {

struct GCWork {
    VMState* L;
    VMGlobalState* g;
    GCObject* gray;
    VMTable* weak;   // tables with weak keys and/or values (their bits tell which)
};

GCObject** gclist_of(GCObject* o)
{
    switch (o->tt) {
    case VT_TABLE: return &static_cast<VMTable*>(o)->gclist;
    case VT_FUNCTION: return &static_cast<VMClosure*>(o)->gclist;
    case VT_PROTO: return &static_cast<VMProto*>(o)->gclist;
    case VT_THREAD: return &static_cast<VMState*>(o)->gclist;
    default: return nullptr;
    }
}

void mark_object(GCWork& w, GCObject* o);

inline void mark_value(GCWork& w, const VMValue* v)
{
    if (v->tt >= VT_STRING && !(v->value.gc->marked & MARK_REACHED)) mark_object(w, v->value.gc);
}

inline void mark_ptr(GCWork& w, GCObject* o)
{
    if (o && !(o->marked & MARK_REACHED)) mark_object(w, o);
}

void mark_object(GCWork& w, GCObject* o)
{
    o->marked |= MARK_REACHED;
    switch (o->tt) {
    case VT_STRING: break;
    case VT_USERDATA: mark_ptr(w, static_cast<VMUserdata*>(o)->metatable); break;
    case VT_UPVALUE: mark_value(w, static_cast<VMUpvalue*>(o)->v); break;
    default: {
        GCObject** link = gclist_of(o);
        *link = w.gray;
        w.gray = o;
    }
    }
}

void traverse_table(GCWork& w, VMTable* t)
{
    mark_ptr(w, t->metatable);
    t->marked &= static_cast<uint8_t>(~(MARK_WEAKKEYS | MARK_WEAKVALUES));
    bool wk = false, wv = false;
    const VMValue* mode = table_fast_tm(w.L, t->metatable, TM_MODE);
    if (mode && val_is_string(mode)) {
        const VMString* s = val_string(mode);
        wk = std::memchr(s->data(), 'k', s->len) != nullptr;
        wv = std::memchr(s->data(), 'v', s->len) != nullptr;
        if (wk || wv) {
            if (wk) t->marked |= MARK_WEAKKEYS;
            if (wv) t->marked |= MARK_WEAKVALUES;
            t->gclist = w.weak;
            w.weak = t;
        }
    }
    if (!wv)
        for (int i = 0; i < t->sizearray; i++) mark_value(w, &t->array[i]);
    if (t->node == w.g->dummynode) return;
    int size = table_node_count(t);
    for (int i = 0; i < size; i++) {
        VMNode* n = &t->node[i];
        if (val_is_nil(&n->val)) continue;
        if (!wk) mark_value(w, &n->key);
        if (!wv) mark_value(w, &n->val);
    }
}

void traverse_closure(GCWork& w, VMClosure* c)
{
    if (c->is_c) {
        for (int i = 0; i < c->nupvalues; i++) mark_value(w, &c->c_upvalues()[i]);
        return;
    }
    mark_ptr(w, c->p);
    mark_value(w, &c->g);
    for (int i = 0; i < c->nupvalues; i++) {
        VMUpvalue* uv = c->l_upvalues()[i];
        if (!uv) continue;
        // The value is marked also while the upvalue is open: its thread may die first.
        mark_value(w, uv->v);
        uv->marked |= MARK_REACHED;
    }
}

void traverse_proto(GCWork& w, VMProto* f)
{
    mark_ptr(w, f->source);
    for (int i = 0; i < f->sizek; i++) mark_value(w, &f->k[i]);
    for (int i = 0; i < f->sizeupvalues; i++) mark_ptr(w, f->upvalues[i]);
    for (int i = 0; i < f->sizep; i++) mark_ptr(w, f->p[i]);
    for (int i = 0; i < f->sizelocvars; i++) mark_ptr(w, f->locvars[i].name);
}

void traverse_thread(GCWork& w, VMState* L1)
{
    mark_value(w, &L1->globals);
    if (!L1->stack) return;
    VMValue* lim = L1->top;
    for (VMCallInfo* ci = L1->base_ci; ci <= L1->ci; ci++)
        if (ci->top > lim) lim = ci->top;
    for (VMValue* o = L1->stack; o < L1->top; o++) mark_value(w, o);
    VMValue* end = L1->stack + L1->stack_size;
    for (VMValue* o = L1->top; o <= lim && o < end; o++) val_set_nil(o);
    // Give back what deep recursion took.
    int ci_used = static_cast<int>(L1->ci - L1->base_ci);
    if (L1->size_ci > 16 && ci_used < L1->size_ci / 4) vm_realloc_ci(L1, L1->size_ci / 2);
    int used = static_cast<int>(lim - L1->stack);
    if (L1->stack_size > 90 && used < L1->stack_size / 4) vm_realloc_stack(L1, L1->stack_size / 2);
}

void propagate(GCWork& w)
{
    while (GCObject* o = w.gray) {
        w.gray = *gclist_of(o);
        switch (o->tt) {
        case VT_TABLE: traverse_table(w, static_cast<VMTable*>(o)); break;
        case VT_FUNCTION: traverse_closure(w, static_cast<VMClosure*>(o)); break;
        case VT_PROTO: traverse_proto(w, static_cast<VMProto*>(o)); break;
        case VT_THREAD: traverse_thread(w, static_cast<VMState*>(o)); break;
        default: break;
        }
    }
}

// Whether a weak entry's object is gone. Strings are never weak: they are marked here.
bool is_cleared(const VMValue* v)
{
    if (v->tt < VT_STRING) return false;
    GCObject* o = v->value.gc;
    if (v->tt == VT_STRING) {
        o->marked |= MARK_REACHED;
        return false;
    }
    return !(o->marked & (MARK_REACHED | MARK_FIXED));
}

void remove_entry(VMNode* n)
{
    val_set_nil(&n->val);
    if (n->key.tt >= VT_STRING) n->key.tt = VT_DEADKEY;
}

void clear_weak(GCWork& w, bool keys)
{
    for (VMTable* t = w.weak; t; t = static_cast<VMTable*>(t->gclist)) {
        bool wv = t->marked & MARK_WEAKVALUES;
        bool wk = keys && (t->marked & MARK_WEAKKEYS);
        if (!wv && !wk) continue;
        if (wv)
            for (int i = 0; i < t->sizearray; i++)
                if (is_cleared(&t->array[i])) val_set_nil(&t->array[i]);
        if (t->node == w.g->dummynode) continue;
        int size = table_node_count(t);
        for (int i = 0; i < size; i++) {
            VMNode* n = &t->node[i];
            if (val_is_nil(&n->val)) continue;
            if ((wv && is_cleared(&n->val)) || (wk && is_cleared(&n->key))) remove_entry(n);
        }
    }
}

size_t udata_size(GCObject* o) { return vm_userdata_size(static_cast<VMUserdata*>(o)->len); }

// Frees a string and counts it off the string table (the caller unlinks it).
inline void free_string(VMState* L, GCObject* o)
{
    vm_obj_free(L, o, vm_string_size(static_cast<VMString*>(o)->len));
    L->global->strt.nuse--;
}

void free_object(VMState* L, GCObject* o)
{
    switch (o->tt) {
    case VT_TABLE: table_free(L, static_cast<VMTable*>(o)); break;
    case VT_FUNCTION: vm_free_closure(L, static_cast<VMClosure*>(o)); break;
    case VT_PROTO: vm_free_proto(L, static_cast<VMProto*>(o)); break;
    case VT_UPVALUE: vm_free_upvalue(L, static_cast<VMUpvalue*>(o)); break;
    case VT_THREAD: vm_free_thread(L, static_cast<VMState*>(o)); break;
    case VT_USERDATA: vm_obj_free(L, o, udata_size(o)); break;
    case VT_STRING: free_string(L, o); break;
    default: break;
    }
}

inline bool survives(const GCObject* o, bool all)
{
    if (all) return false;
    uint8_t keep = MARK_REACHED | MARK_FIXED;
    if (o->tt == VT_USERDATA) keep |= MARK_UNFINALIZED;
    return (o->marked & keep) != 0;
}

// Sweeps a plain list, freeing what did not survive; returns the survivors in order.
GCObject* sweep_chain(VMState* L, GCObject* list, bool all)
{
    GCObject* head = nullptr;
    GCObject** tail = &head;
    while (list) {
        GCObject* o = list;
        list = o->next;
        if (survives(o, all)) {
            o->marked &= static_cast<uint8_t>(~MARK_REACHED);
            *tail = o;
            tail = &o->next;
        } else {
            free_object(L, o);
        }
    }
    *tail = nullptr;
    return head;
}

// The all-objects list: freeing a thread closes its upvalues into the list while the
// sweep runs, so the list is detached first and what was added is kept.
void sweep_all_objects(VMState* L, bool all)
{
    VMGlobalState* g = L->global;
    GCObject* list = g->rootgc;
    g->rootgc = nullptr;
    GCObject* kept = sweep_chain(L, list, all);
    if (all) {
        while (g->rootgc) {
            list = g->rootgc;
            g->rootgc = nullptr;
            sweep_chain(L, list, true);
        }
        return;
    }
    GCObject** tail = &g->rootgc;
    while (*tail) tail = &(*tail)->next;
    *tail = kept;
}

// The string buckets, as sweep_chain would sweep them, unlinking in place: a string is
// never a userdata, so what survives is what is reached or fixed. Most buckets are empty
// and chain lengths vary, which a plain loop mispredicts: the buckets are taken 64 at a
// time, a mask of the non-empty ones built without branches, and only those walked.
void sweep_strings(VMState* L, bool all)
{
    VMStringTable* tb = &L->global->strt;
    GCObject** heads = tb->hash;
    const int size = tb->size;
    const uint8_t keep = all ? 0 : (MARK_REACHED | MARK_FIXED);
    for (int base = 0; base < size; base += 64) {
        const int n = size - base < 64 ? size - base : 64;
        uint64_t bits = 0;
        for (int j = 0; j < n; j++) bits |= static_cast<uint64_t>(heads[base + j] != nullptr) << j;
        for (; bits; bits &= bits - 1) {
            GCObject** link = &heads[base + __builtin_ctzll(bits)];
            while (GCObject* o = *link) {
                if (o->marked & keep) {
                    o->marked &= static_cast<uint8_t>(~MARK_REACHED);
                    link = &o->next;
                } else {
                    *link = o->next;
                    free_string(L, o);
                }
            }
        }
    }
}

// Moves the unreached userdata with a __gc to the finalizer queue; returns their size.
size_t separate_udata(VMState* L, bool all)
{
    VMGlobalState* g = L->global;
    size_t dead = 0;
    GCObject** p = &g->rootudata;
    GCObject** last = &g->tmudata;
    while (GCObject* o = *p) {
        auto* u = static_cast<VMUserdata*>(o);
        if ((!all && (o->marked & MARK_REACHED)) || !(o->marked & MARK_UNFINALIZED)) {
            p = &o->next;
        } else if (!table_fast_tm(L, u->metatable, TM_GC)) {
            if (!all) o->marked &= static_cast<uint8_t>(~MARK_UNFINALIZED);
            p = &o->next;
        } else {
            dead += udata_size(o);
            *p = o->next;
            o->next = *last;
            *last = o;
            last = &o->next;
        }
    }
    return dead;
}

struct HookGuard {
    VMState* L;
    uint8_t saved;
    ~HookGuard() { L->allow_hook = saved; }
};

// Runs the __gc at top - 2 on the userdata at top - 1. A finalizer that raises leaves
// the stack and the call records as they were before it, then the error goes on.
void call_finalizer(VMState* L)
{
    const ptrdiff_t funcoff = (L->top - 2) - L->stack;
    const ptrdiff_t cioff = L->ci - L->base_ci;
    try {
        vm_call_value(L, L->stack + funcoff, 0);
    } catch (...) {
        L->ci = L->base_ci + cioff;
        L->base = L->ci->base;
        L->top = L->stack + funcoff;
        throw;
    }
    L->top = L->stack + funcoff;
}

}  // namespace

void gc_link(VMState* L, GCObject* o, int tt)
{
    VMGlobalState* g = L->global;
    o->next = g->rootgc;
    g->rootgc = o;
    o->tt = static_cast<uint8_t>(tt);
    o->marked = 0;
}

void vm_gc_call_finalizers(VMState* L)
{
    VMGlobalState* g = L->global;
    HookGuard guard{L, L->allow_hook};
    L->allow_hook = 0;
    vm_ensure_stack(L, 2);
    while (GCObject* o = g->tmudata) {
        auto* u = static_cast<VMUserdata*>(o);
        g->tmudata = o->next;
        o->next = g->rootudata;
        g->rootudata = o;
        o->marked &= static_cast<uint8_t>(~(MARK_REACHED | MARK_UNFINALIZED));
        const VMValue* tm = table_fast_tm(L, u->metatable, TM_GC);
        if (!tm) continue;
        vm_ensure_stack(L, 2);
        *L->top++ = *tm;
        val_set_userdata(L->top++, u);
        call_finalizer(L);
    }
}

void vm_collect_garbage(VMState* L)
{
    VMGlobalState* g = L->global;
    GCWork w{L, g, nullptr, nullptr};
    // 1. mark (the main thread is in no swept list, so its mark is cleared here)
    g->mainthread->marked &= static_cast<uint8_t>(~MARK_REACHED);
    mark_value(w, &g->default_mt);
    mark_value(w, &g->registry);
    mark_ptr(w, g->mainthread);
    if (L != g->mainthread) mark_ptr(w, L);
    propagate(w);
    // 2. weak values
    clear_weak(w, false);
    // 3. userdata to finalize
    size_t dead = separate_udata(L, false);
    // 4. keep alive what they reach
    for (GCObject* o = g->tmudata; o; o = o->next) mark_ptr(w, o);
    propagate(w);
    // 5. weak keys, and the weak tables the second pass reached
    clear_weak(w, true);
    // 6. sweep
    g->rootudata = sweep_chain(L, g->rootudata, false);
    sweep_strings(L, false);
    sweep_all_objects(L, false);
    // The main thread is in no list the sweep visits: clear its mark here, or the next
    // collection would skip its stack.
    g->mainthread->marked &= static_cast<uint8_t>(~MARK_REACHED);
    // 7. shrink: the string buckets by half while a quarter or less is used, but not back
    // to a size the strings outgrew since the last collection (a loop that makes as many
    // strings between collections would grow them again at once, every cycle).
    VMStringTable& st = g->strt;
    const int32_t half = st.size / 2;
    const bool outgrown = st.size > st.cycle_size ? half <= st.cycle_size : st.peak > static_cast<uint32_t>(half);
    if (st.nuse < static_cast<uint32_t>(st.size / 4) && st.size > 64 && half >= st.min_size && !outgrown)
        vm_resize_string_table(L, half);
    st.cycle_size = st.size;
    st.peak = st.nuse;
    if (g->buff.size > 64) {
        size_t ns = g->buff.size / 2;
        g->buff.buffer = vm_resize_array(L, g->buff.buffer, g->buff.size, ns);
        g->buff.size = ns;
    }
    // 8. threshold
    size_t twice = 2 * g->nblocks;
    g->gc_threshold = twice > dead ? twice - dead : 0;
    // 9. finalizers
    vm_gc_call_finalizers(L);
}

void vm_gc_separate_all_udata(VMState* L)
{
    separate_udata(L, true);
}

void vm_gc_free_all(VMState* L)
{
    VMGlobalState* g = L->global;
    sweep_all_objects(L, true);
    sweep_chain(L, g->rootudata, true);
    g->rootudata = nullptr;
    sweep_chain(L, g->tmudata, true);
    g->tmudata = nullptr;
    if (g->strt.hash) sweep_strings(L, true);
}

int vm_gc_count_kb(VMState* L)
{
    return static_cast<int>(L->global->nblocks >> 10);
}

int vm_gc_threshold_kb(VMState* L)
{
    size_t t = L->global->gc_threshold >> 10;
    return t > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(t);
}

void vm_set_gc_threshold_kb(VMState* L, int kb)
{
    L->global->gc_threshold = kb < 0 ? SIZE_MAX : static_cast<size_t>(kb) * 1024;
    vm_gc_check(L);
}

namespace {

size_t thread_bytes(VMState* L1)
{
    size_t n = sizeof(VMCallInfo) * L1->size_ci + sizeof(VMValue) * static_cast<size_t>(L1->stack_size);
    for (GCObject* o = L1->open_upval; o; o = o->next) n += sizeof(VMUpvalue);
    return n;
}

size_t object_bytes(VMState* L, GCObject* o)
{
    switch (o->tt) {
    case VT_TABLE: {
        auto* t = static_cast<VMTable*>(o);
        size_t n = sizeof(VMTable) + sizeof(VMValue) * static_cast<size_t>(t->sizearray);
        if (t->node != L->global->dummynode) n += sizeof(VMNode) * static_cast<size_t>(table_node_count(t));
        return n;
    }
    case VT_FUNCTION: {
        auto* c = static_cast<VMClosure*>(o);
        return c->is_c ? vm_cclosure_size(c->nupvalues) : vm_lclosure_size(c->nupvalues);
    }
    case VT_PROTO: {
        auto* f = static_cast<VMProto*>(o);
        return sizeof(VMProto) + sizeof(uint32_t) * f->sizecode + sizeof(VMProto*) * f->sizep +
               sizeof(VMValue) * f->sizek + sizeof(int32_t) * f->sizelineinfo +
               sizeof(VMLocVar) * f->sizelocvars + sizeof(VMString*) * f->sizeupvalues +
               (f->xcode ? sizeof(uint64_t) * f->sizecode : 0);
    }
    case VT_UPVALUE: return sizeof(VMUpvalue);
    case VT_THREAD: return sizeof(VMState) + thread_bytes(static_cast<VMState*>(o));
    case VT_USERDATA: return udata_size(o);
    case VT_STRING: return vm_string_size(static_cast<VMString*>(o)->len);
    default: return 0;
    }
}

}  // namespace

size_t vm_gc_audit_bytes(VMState* L)
{
    VMGlobalState* g = L->global;
    size_t n = sizeof(VMState) + sizeof(VMGlobalState) + thread_bytes(g->mainthread);
    n += sizeof(GCObject*) * static_cast<size_t>(g->strt.size) + g->buff.size;
    for (GCObject* o = g->rootgc; o; o = o->next) n += object_bytes(L, o);
    for (GCObject* o = g->rootudata; o; o = o->next) n += object_bytes(L, o);
    for (GCObject* o = g->tmudata; o; o = o->next) n += object_bytes(L, o);
    for (int i = 0; i < g->strt.size; i++)
        for (GCObject* o = g->strt.hash[i]; o; o = o->next) n += object_bytes(L, o);
    return n;
}
