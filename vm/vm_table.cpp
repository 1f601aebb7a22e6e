/*
 * Maps VM values to values in two parts: an array part for the integer keys 1..sizearray and a
 * hash part whose collisions are chained inside the node array itself. Lookups return the address
 * of a value slot, or of vm_nil_object when there is none; setters return a slot that the caller
 * then fills. A missing key goes through new_key, which calls rehash once the nodes run out;
 * rehash picks new sizes and table_resize moves the entries by storing them again through the
 * setters.
 */
#include "vm/vm_table.h"

#include <cmath>
#include <cstring>

#include "base/error_codes.h"
#include "vm/vm_error.h"
#include "vm/vm_gc.h"
#include "vm/vm_mem.h"
#include "vm/vm_object.h"
#include "vm/vm_state.h"
#include "vm/vm_string.h"

// Its address, not its nil value, means a missing key: the setters compare pointers, so an
// existing slot that holds nil is reused instead of inserted again.
const VMValue vm_nil_object = {VT_NIL, {nullptr}};

namespace {

inline VMNode* dummy_node(VMState* L) { return L->global->dummynode; }
// The dummy node is shared by the whole VM, so this test has to come before writing to a table's
// nodes or freeing them.
inline bool is_dummy(VMState* L, const VMTable* t) { return t->node == dummy_node(L); }
inline uint32_t node_mask(const VMTable* t) { return (1u << t->lsizenode) - 1; }

inline VMNode* number_position(const VMTable* t, double n)
{
    // 0 and -0 are equal but differ in their bits; adding 1 makes both 1.0, so they start at the
    // same node.
    double x = n + 1;
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    uint32_t sum = static_cast<uint32_t>(bits) + static_cast<uint32_t>(bits >> 32);
    // Small integers leave the low bits of a double zero, so an odd divisor spreads them better
    // than a mask: 8 nodes give sum % 7, one node gives sum % 1 = 0.
    return &t->node[sum % (node_mask(t) | 1)];
}

inline VMNode* pointer_position(const VMTable* t, const void* p)
{
    uint32_t a = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
    return &t->node[a % (node_mask(t) | 1)];
}

const VMValue* get_any(VMTable* t, const VMValue* key)
{
    for (VMNode* n = table_main_position(t, key); n; n = n->next)
        if (vm_raw_equal_values(&n->key, key)) return &n->val;
    return &vm_nil_object;
}

void set_node_vector(VMState* L, VMTable* t, int lsize)
{
    if (lsize == 0) {
        t->node = dummy_node(L);
        t->lsizenode = 0;
        t->firstfree = t->node;
        return;
    }
    if (lsize > TABLE_MAX_LOG2_HASH) vm_throw(L, ERR_TABLEOVERFLOW);
    size_t size = size_t(1) << lsize;
    // The allocation comes before any change to t, so a throw here leaves the old nodes in place.
    VMNode* nodes = vm_obj_new_array<VMNode>(L, size);
    for (size_t i = 0; i < size; i++) {
        val_set_nil(&nodes[i].key);
        val_set_nil(&nodes[i].val);
        nodes[i].next = nullptr;
    }
    t->node = nodes;
    t->lsizenode = static_cast<uint8_t>(lsize);
    // The free cursor starts at the last node and only moves down; the nodes above it have all
    // been given a key.
    t->firstfree = &nodes[size - 1];
}

// Keys 1, 2, 3..4 and 5..8 give slices 0, 1, 2 and 3.
inline int slice_of(uint32_t k) { return k == 1 ? 0 : vm_log2(k - 1) + 1; }

// Counts an entry's key into its slice when it is an integer in 1..2^24.
inline void count_key(const VMValue* key, int* nums, int* total)
{
    if (key->tt != VT_NUMBER) return;
    int k;
    if (vm_number_to_int(key->value.n, &k) && k >= 1 && k <= (1 << TABLE_MAX_LOG2_HASH)) {
        nums[slice_of(static_cast<uint32_t>(k))]++;
        (*total)++;
    }
}

// The sizing rule, run when the hash part is full. `extra` is a key not yet stored
// (inserting into the shared empty node) that must be counted too.
void rehash(VMState* L, VMTable* t, const VMValue* extra)
{
    int nums[TABLE_MAX_LOG2_HASH + 1] = {};
    int total = 0, all = 0;
    // The array part slice by slice: keys (2^(s-1), 2^s] count into slice s.
    for (int s = 0, key = 1; s <= TABLE_MAX_LOG2_HASH && key <= t->sizearray; s++) {
        const int last = (1 << s) < t->sizearray ? (1 << s) : t->sizearray;
        int n = 0;
        for (; key <= last; key++)
            if (!val_is_nil(&t->array[key - 1])) n++;
        nums[s] += n;
        total += n;
        all += n;
    }
    // Keys past 2^24 (a constructor may ask for a larger array part) can only move to
    // the hash part.
    for (int key = (1 << TABLE_MAX_LOG2_HASH) + 1; key <= t->sizearray; key++)
        if (!val_is_nil(&t->array[key - 1])) all++;
    if (!is_dummy(L, t)) {
        int size = table_node_count(t);
        for (int i = 0; i < size; i++) {
            const VMNode* n = &t->node[i];
            // Keys whose value is nil are not counted, so removed entries vanish at the resize and
            // the table may shrink.
            if (!val_is_nil(&n->val)) {
                all++;
                count_key(&n->key, nums, &total);
            }
        }
    }
    if (extra) {
        all++;
        count_key(extra, nums, &total);
    }
    int a = nums[0];
    int na = 0, n = -1;
    if (a > 0) { n = 0; na = a; }
    // Picks the largest 2^i whose slots would be at least half used. Keys 1, 2, 3 and 100 give a =
    // 3 at i = 2, which passes (3 >= 2), but at i = 3 it fails (3 < 4), so the array part gets 4
    // slots and 100 goes to the hash part.
    for (int i = 1; i <= TABLE_MAX_LOG2_HASH && a < total && total >= (1 << (i - 1)); i++) {
        a += nums[i];
        if (a >= (1 << (i - 1))) { n = i; na = a; }
    }
    int nasize = n < 0 ? 0 : (1 << n);
    int nh = all - na;
    // Always more nodes than keys (3 keys get 4 nodes, 4 get 8). The spare node keeps the
    // reinsertion in table_resize from using up the cursor and starting another rehash.
    int lnh = nh == 0 ? 0 : vm_log2(static_cast<uint32_t>(nh)) + 1;
    table_resize(L, t, nasize, lnh);
}

// Stores a key that is not in the table yet and returns its value slot.
VMValue* new_key(VMState* L, VMTable* t, const VMValue* key)
{
    // The shared node cannot take a key. After the resize the second table_set finds an array slot
    // or a free node.
    if (is_dummy(L, t)) {
        rehash(L, t, key);
        return table_set(L, t, key);
    }
    VMNode* mp = table_main_position(t, key);
    // A node with a nil value is taken over in place; its next link stays, so the rest of the
    // chain remains reachable.
    if (!val_is_nil(&mp->val)) {
        // The cursor normally rests on a node with a nil key; after an insertion whose
        // resize failed it may not.
        while (!val_is_nil(&t->firstfree->key)) {
            if (t->firstfree == t->node) {
                rehash(L, t, key);
                return table_set(L, t, key);
            }
            t->firstfree--;
        }
        VMNode* n = t->firstfree;
        // Each key must be reachable from its main position, so the key already in mp decides
        // which of the two moves.
        VMNode* othern = table_main_position(t, &mp->key);
        if (othern != mp) {
            // The colliding node is out of its main position: move it to the free node.
            while (othern->next != mp) othern = othern->next;
            // For example, if node 5 holds an overflow entry of node 2's chain and the free node
            // is 7, the entry moves to 7, its predecessor links to 7, and node 5 starts the new
            // key's own chain.
            othern->next = n;
            *n = *mp;
            mp->next = nullptr;
            val_set_nil(&mp->val);
        } else {
            n->next = mp->next;
            mp->next = n;
            mp = n;
        }
    }
    mp->key = *key;
    // Moves the cursor on to the next unused node now, so that a full hash part is noticed at this
    // insertion, not the next.
    for (;;) {
        if (val_is_nil(&t->firstfree->key)) return &mp->val;
        if (t->firstfree == t->node) break;
        t->firstfree--;
    }
    // Hash part full: count the new key (value false), resize and find it again.
    val_set_boolean(&mp->val, 0);
    try {
        rehash(L, t, nullptr);
    } catch (...) {
        // The table kept its parts; the key stays as an entry without a value.
        val_set_nil(&mp->val);
        throw;
    }
    // The resize replaced the nodes, so mp is stale; the key may even sit in the array part now.
    auto* v = const_cast<VMValue*>(table_get(t, key));
    val_set_nil(v);
    return v;
}

}  // namespace

VMNode* table_main_position(const VMTable* t, const VMValue* key)
{
    switch (key->tt) {
    case VT_NUMBER: return number_position(t, key->value.n);
    case VT_STRING: return &t->node[val_string(key)->hash & node_mask(t)];
    case VT_BOOLEAN: return &t->node[static_cast<uint32_t>(key->value.b) & node_mask(t)];
    default: return pointer_position(t, key->value.p);
    }
}

VMTable* table_new(VMState* L, int narray, int lnhash)
{
    auto* t = static_cast<VMTable*>(vm_obj_alloc(L, sizeof(VMTable)));
    gc_link(L, t, VT_TABLE);
    VMGlobalState* g = L->global;
    // The first table, made before default_mt is set, becomes its own metatable.
    t->metatable = val_is_table(&g->default_mt) ? val_table(&g->default_mt) : t;
    // An empty table has no metamethods, so all eight cached events start as known absent (see
    // table_fast_tm).
    t->flags = 0xFF;
    t->array = nullptr;
    t->sizearray = 0;
    t->gclist = nullptr;
    t->lsizenode = 0;
    t->node = dummy_node(L);
    t->firstfree = t->node;
    if (narray < 0) narray = 0;
    if (lnhash < 0) lnhash = 0;
    if (narray > 0) {
        t->array = vm_obj_new_array<VMValue>(L, static_cast<size_t>(narray));
        for (int i = 0; i < narray; i++) val_set_nil(&t->array[i]);
        t->sizearray = narray;
    }
    set_node_vector(L, t, lnhash);
    return t;
}

void table_free(VMState* L, VMTable* t)
{
    if (!is_dummy(L, t)) vm_obj_free_array(L, t->node, static_cast<size_t>(table_node_count(t)));
    vm_obj_free_array(L, t->array, static_cast<size_t>(t->sizearray));
    vm_obj_free(L, t, sizeof(VMTable));
}

const VMValue* table_get_int(VMTable* t, int key)
{
    // One unsigned test covers both ends: with 4 slots, key 4 gives 3 < 4, while key 0 wraps to
    // 4294967295 and fails.
    if (static_cast<unsigned>(key) - 1u < static_cast<unsigned>(t->sizearray)) return &t->array[key - 1];
    double nk = key;
    for (VMNode* n = number_position(t, nk); n; n = n->next)
        if (n->key.tt == VT_NUMBER && n->key.value.n == nk) return &n->val;
    return &vm_nil_object;
}

const VMValue* table_get(VMTable* t, const VMValue* key)
{
    switch (key->tt) {
    case VT_STRING: return table_get_str(t, val_string(key));
    // A nil key reads as the number 0, matching table_set, which stores it under 0.
    case VT_NIL: return table_get_int(t, 0);
    case VT_NUMBER: {
        int k;
        if (vm_number_to_int(key->value.n, &k)) return table_get_int(t, k);
        return get_any(t, key);
    }
    default: return get_any(t, key);
    }
}

// The returned slot is valid only until the next insertion, which may resize the table and move
// it.
VMValue* table_set(VMState* L, VMTable* t, const VMValue* key)
{
    const VMValue* p = table_get(t, key);
    // The caller may be about to store a metamethod through the slot, so the cached absences are
    // dropped even for an existing key.
    t->flags = 0;
    if (p != &vm_nil_object) return const_cast<VMValue*>(p);
    if (key->tt == VT_NIL) {
        VMValue zero;
        val_set_number(&zero, 0);
        return new_key(L, t, &zero);
    }
    // NaN is not equal to itself, so an entry stored under it could not be found again.
    if (key->tt == VT_NUMBER && std::isnan(key->value.n)) vm_throw(L, ERR_TABLEINDEX);
    return new_key(L, t, key);
}

VMValue* table_set_int(VMState* L, VMTable* t, int key)
{
    const VMValue* p = table_get_int(t, key);
    t->flags = 0;
    if (p != &vm_nil_object) return const_cast<VMValue*>(p);
    VMValue k;
    val_set_number(&k, key);
    return new_key(L, t, &k);
}

VMValue* table_set_str(VMState* L, VMTable* t, VMString* key)
{
    const VMValue* p = table_get_str(t, key);
    t->flags = 0;
    if (p != &vm_nil_object) return const_cast<VMValue*>(p);
    VMValue k;
    val_set_string(&k, key);
    return new_key(L, t, &k);
}

namespace {

// Traversal position of a key: -1 for nil (before the first entry).
int find_index(VMState* L, VMTable* t, const VMValue* key)
{
    if (key->tt == VT_NIL) return -1;
    int k;
    if (key->tt == VT_NUMBER && vm_number_to_int(key->value.n, &k) && k >= 1 && k <= t->sizearray)
        return k - 1;
    // Setting a value to nil during a traversal leaves its key in the node, so the next step still
    // finds it; inserting a new key may move the entries.
    for (VMNode* n = table_main_position(t, key); n; n = n->next) {
        // A key whose entry a weak table cleared keeps its identity for traversal.
        if (vm_raw_equal_values(&n->key, key) ||
            (n->key.tt == VT_DEADKEY && key->tt >= VT_STRING && n->key.value.gc == key->value.gc))
            return t->sizearray + static_cast<int>(n - t->node);
    }
    vm_throw(L, ERR_INVNEXTKEY);
}

}  // namespace

// key points to two adjacent slots: the previous key comes in through key[0], and the next key and
// value go out through both. At the end both stay as they were.
int table_next(VMState* L, VMTable* t, VMValue* key)
{
    int i = find_index(L, t, key);
    for (i++; i < t->sizearray; i++) {
        if (!val_is_nil(&t->array[i])) {
            val_set_number(key, i + 1);
            key[1] = t->array[i];
            return 1;
        }
    }
    int size = table_node_count(t);
    // Positions run on from the array into the nodes: with 4 array slots, node 1 is position 5, so
    // the search resumes at 6 - 4 = node 2.
    for (i -= t->sizearray; i < size; i++) {
        const VMNode* n = &t->node[i];
        if (!val_is_nil(&n->val)) {
            key[0] = n->key;
            key[1] = n->val;
            return 1;
        }
    }
    return 0;
}

void table_resize(VMState* L, VMTable* t, int nasize, int lnhash)
{
    if (lnhash > TABLE_MAX_LOG2_HASH) vm_throw(L, ERR_TABLEOVERFLOW);
    if (nasize < 0) nasize = 0;
    if (lnhash < 0) lnhash = 0;
    int oldasize = t->sizearray;
    VMNode* oldnodes = t->node;
    int oldlsize = t->lsizenode;
    bool olddummy = is_dummy(L, t);
    VMNode* oldfree = t->firstfree;

    // Allocate first, so that a failure leaves the table as it was.
    set_node_vector(L, t, lnhash);
    if (nasize > oldasize) {
        try {
            t->array = vm_obj_resize_array(L, t->array, static_cast<size_t>(oldasize), static_cast<size_t>(nasize));
        } catch (...) {
            if (!is_dummy(L, t)) vm_obj_free_array(L, t->node, static_cast<size_t>(table_node_count(t)));
            t->node = oldnodes;
            t->lsizenode = static_cast<uint8_t>(oldlsize);
            t->firstfree = oldfree;
            throw;
        }
        for (int i = oldasize; i < nasize; i++) val_set_nil(&t->array[i]);
        t->sizearray = nasize;
    }
    if (nasize < oldasize) {
        // The size drops before the loop so that table_set_int no longer finds these keys in the
        // array and puts them into the new nodes. The memory shrinks only after they are copied
        // out.
        t->sizearray = nasize;
        for (int i = nasize; i < oldasize; i++)
            if (!val_is_nil(&t->array[i])) *table_set_int(L, t, i + 1) = t->array[i];
        t->array = vm_obj_resize_array(L, t->array, static_cast<size_t>(oldasize), static_cast<size_t>(nasize));
    }
    if (!olddummy) {
        int oldsize = 1 << oldlsize;
        for (int i = oldsize - 1; i >= 0; i--) {
            VMNode* old = &oldnodes[i];
            if (!val_is_nil(&old->val)) *table_set(L, t, &old->key) = old->val;
        }
        // Freed last, because the loop passes table_set pointers to keys inside these nodes.
        vm_obj_free_array(L, oldnodes, static_cast<size_t>(oldsize));
    }
}

const VMValue* table_fast_tm(VMState* L, VMTable* mt, int event)
{
    if (!mt) return nullptr;
    // flags has eight bits, so only events 0 to 7 (TM_INDEX to TM_MUL) are cached; from 8 on the
    // cast gives 0 and each call looks the name up. Only absence is remembered, so a found
    // metamethod is read afresh.
    uint8_t bit = static_cast<uint8_t>(1u << event);
    if (event < 8 && (mt->flags & bit)) return nullptr;
    const VMValue* v = table_get_str(mt, L->global->tmname[event]);
    if (val_is_nil(v)) {
        if (event < 8) mt->flags |= bit;
        return nullptr;
    }
    return v;
}
