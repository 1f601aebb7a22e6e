/*
 * Resolves constant names and label names without regard to case, from two kinds of storage: a C++
 * store hung on the VM's global state, and tables in the script registry reached through the VM
 * stack. Registration into the store only appends a source; lookups, enumeration and platform
 * removal first bring the index up to date, inserting the pending sources in order so that later
 * rows win unless marked keep. The registry tables are written directly and need no index. Store
 * steps that allocate run through store_step, while the registry functions must leave the stack as
 * deep as they found it.
 */
#include "vm/vm_labels.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "base/error_codes.h"
#include "core/number_conv.h"

#include "vm/vm_api.h"
#include "vm/vm_aux.h"
#include "vm/vm_error.h"

// The count in the header must match these initialisers: a larger one would leave null names at
// the end, which the removal loops would pass on as strings. Case here is irrelevant, since each
// name is lowered before use.
const char* const vm_platform_constants[VM_PLATFORM_CONSTANT_COUNT] = {
    "GX_AMIGA",  "GX_MACOS",    "GX_LINUX",   "GX_WINDOWS", "GX_ANDROID",
    "GX_IOS",    "GX_LITTLE_ENDIAN", "GX_64BIT", "GX_AMIGAOS4", "GX_MORPHOS",
    "GX_AROS",   "GX_WARPOS",   "GX_AMIGAOS3",
};

namespace {

const char* table_name(int user) { return user ? "userconstants" : "constants"; }

// Pushes registry[name]; returns true when it is a table (else pops it).
bool push_registry_table(VMState* L, const char* name) {
    vm_push_string(L, name);
    vm_raw_get(L, VM_REGISTRY_INDEX);
    if (vm_is_table(L, -1)) return true;
    vm_pop(L, 1);
    return false;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// FNV-1a of the name's ASCII-lowered bytes.
uint32_t name_hash(const char* name) {
    // The cast to unsigned char keeps bytes from 0x80 up from being sign-extended into the upper
    // bits, and the multiplication wraps modulo 2^32.
    uint32_t h = 2166136261u;
    for (; *name; ++name) h = (h ^ static_cast<unsigned char>(ascii_lower(*name))) * 16777619u;
    return h;
}

}  // namespace

// The registered lists in order and the index over them: open addressing with linear
// probing, never more than half full. A slot's name is the row's own (plain ASCII, at
// most VM_NAME_MAX characters, compared ignoring ASCII case) or a lower-cased copy.
struct VMConstantStore {
    struct Source {
        const ConstantEntry* list;
        bool keep;  // the value of a name already present stays
    };
    enum : uint8_t { EMPTY, LIVE, REMOVED };
    struct Slot {
        const char* name;
        const char* text;
        double number;
        uint32_t hash;
        uint8_t state;
    };
    std::vector<Source> sources;
    // Sources are only appended, so this one index separates finished lists from pending ones.
    size_t indexed = 0;  // sources[0, indexed) are in the index
    std::vector<Slot> slots;
    size_t used = 0;  // slots not EMPTY
    // A deque, because appending to it does not move existing strings: slots and copied rows hold
    // c_str pointers into them, and a short string stored inside its own object would change
    // address if a vector reallocated.
    std::deque<std::string> texts;                  // copied names and texts
    std::deque<std::vector<ConstantEntry>> copies;  // copied lists

    // The slot of the lower-cased name (its hash h): its own or the empty one it would take.
    Slot* probe(const char* lower, uint32_t h) {
        const size_t mask = slots.size() - 1;
        for (size_t i = h & mask;; i = (i + 1) & mask) {
            Slot& s = slots[i];
            if (s.state == EMPTY) return &s;
            if (s.hash != h) continue;
            const char* a = s.name;
            const char* b = lower;
            while (*a && ascii_lower(*a) == *b) ++a, ++b;
            if (!*a && !*b) return &s;
        }
    }

    // Sizes run 512, 1024, 2048 and so on, which keeps the mask arithmetic valid. The new vector
    // is allocated before the swap, so a failed allocation leaves the old index intact. REMOVED
    // slots are carried over too, still counted in used.
    void grow() {
        std::vector<Slot> old(std::max<size_t>(512, slots.size() * 2), Slot{nullptr, nullptr, 0, 0, EMPTY});
        old.swap(slots);
        for (const Slot& s : old) {
            if (s.state == EMPTY) continue;
            const size_t mask = slots.size() - 1;
            size_t i = s.hash & mask;
            while (slots[i].state != EMPTY) i = (i + 1) & mask;
            slots[i] = s;
        }
    }

    void insert(const ConstantEntry& e, bool keep) {
        // A name the index cannot compare in place gets a lower-cased copy.
        const char* name = e.name;
        size_t n = 0;
        bool plain = true;
        // Stops at the first non-ASCII byte or at a character beyond VM_NAME_MAX. Such a name
        // would not match its lowered, shortened form in probe, so the slot must point to the copy
        // instead.
        for (; name[n] && plain; ++n) plain = static_cast<unsigned char>(name[n]) < 0x80 && n < VM_NAME_MAX;
        char lower[VM_NAME_MAX + 1];
        vm_lower_name(lower, name);
        if (!plain) {
            texts.emplace_back(lower);
            name = texts.back().c_str();
        }
        // Must come before probe, since growing moves the slots and an empty table cannot be
        // probed. With 512 slots, the 256th name still fits (256 * 2 = 512) and the next insertion
        // doubles the table.
        if ((used + 1) * 2 > slots.size()) grow();
        const uint32_t h = name_hash(lower);
        Slot* s = probe(lower, h);
        // Only a LIVE value is kept; a REMOVED name is filled again even by a keep row.
        if (s->state == LIVE && keep) return;
        // A LIVE or REMOVED slot being overwritten was counted when it was first taken.
        if (s->state == EMPTY) ++used;
        *s = Slot{name, e.text, e.text ? 0 : e.number, h, LIVE};
    }

    void index() {
        // The counter advances only after a whole list, so an allocation failure midway makes the
        // next call start that list again; rows already inserted are simply met a second time.
        for (; indexed < sources.size(); ++indexed)
            for (const ConstantEntry* e = sources[indexed].list; e->name; ++e) insert(*e, sources[indexed].keep);
    }

    Slot* find(const char* name) {
        index();
        // With no rows indexed there is no table, and probe would read outside it.
        if (slots.empty()) return nullptr;
        char lower[VM_NAME_MAX + 1];
        vm_lower_name(lower, name);
        Slot* s = probe(lower, name_hash(lower));
        return s->state == LIVE ? s : nullptr;
    }
};

namespace {

VMConstantStore* existing_store(VMState* L) { return L->global->constants; }

VMConstantStore* constant_store(VMState* L) {
    if (VMConstantStore* s = existing_store(L)) return s;
    auto* s = new (std::nothrow) VMConstantStore();
    if (!s) vm_throw_memory(L);
    L->global->constants = s;
    return s;
}

// Runs a step of the store, turning its allocation failure into the VM's.
template <class F>
auto store_step(VMState* L, F&& step) {
    try {
        return step(*constant_store(L));
    } catch (const std::bad_alloc&) {
        vm_throw_memory(L);
    }
}

void add_source(VMState* L, const ConstantEntry* list, bool keep) {
    store_step(L, [&](VMConstantStore& s) {
        s.sources.push_back(VMConstantStore::Source{list, keep});
        return 0;
    });
}

}  // namespace

void vm_register_static_constants(VMState* L, const ConstantEntry* list) { add_source(L, list, false); }

// If an earlier list gives a name the value 5 and this one gives it 7, 5 stays; a later list
// registered without keep would still replace it.
void vm_register_default_constants(VMState* L, const ConstantEntry* list) { add_source(L, list, true); }

void vm_register_constants(VMState* L, const ConstantEntry* list, int user) {
    if (!user) {
        // A copy, lower-cased now as the registration would have it: the caller's list
        // (a plugin's, a script's SETCONSTANTS) may not live on.
        store_step(L, [&](VMConstantStore& s) {
            std::vector<ConstantEntry> copy;
            for (const ConstantEntry* e = list; e->name; e++) {
                char lower[VM_NAME_MAX + 1];
                vm_lower_name(lower, e->name);
                s.texts.emplace_back(lower);
                ConstantEntry row{s.texts.back().c_str(), nullptr, e->number};
                if (e->text) {
                    s.texts.emplace_back(e->text);
                    row.text = s.texts.back().c_str();
                }
                copy.push_back(row);
            }
            // The null name ends the loop in index, as it does for a static list.
            copy.push_back(ConstantEntry{nullptr, nullptr, 0});
            s.copies.push_back(std::move(copy));
            // Added last, so a failure while copying leaves no half-built list among the sources.
            // The row array keeps its address because the finished vector is not changed again.
            s.sources.push_back(VMConstantStore::Source{s.copies.back().data(), false});
            return 0;
        });
        return;
    }
    const char* tname = table_name(user);
    if (!push_registry_table(L, tname)) {
        // The new table is stored in the registry through a second reference, so the original
        // stays on top for the rows below.
        vm_new_table(L);
        vm_push_string(L, tname);
        vm_push_value(L, -2);
        vm_raw_set(L, VM_REGISTRY_INDEX);
    }
    for (const ConstantEntry* e = list; e->name; e++) {
        char lower[VM_NAME_MAX + 1];
        vm_lower_name(lower, e->name);
        vm_push_string(L, lower);
        if (e->text)
            vm_push_string(L, e->text);
        else
            vm_push_number(L, e->number);
        // Key and value lie above the table, hence -3; the assignment takes both off, leaving the
        // table on top for the next row.
        vm_raw_set(L, -3);
    }
    vm_pop(L, 1);
}

int vm_find_constant_in(VMState* L, const char* name, const char** text_out,
                        double* number_out, const char* table) {
    if (std::strcmp(table, "constants") == 0) {
        if (!existing_store(L)) return 0;
        const VMConstantStore::Slot* s = store_step(L, [&](VMConstantStore& st) { return st.find(name); });
        if (!s) return 0;
        if (text_out) *text_out = s->text;
        // For a string constant number_out is left untouched, and on a miss both outputs are.
        if (!s->text && number_out) *number_out = s->number;
        return 1;
    }
    if (!push_registry_table(L, table)) return 0;
    char lower[VM_NAME_MAX + 1];
    vm_lower_name(lower, name);
    vm_push_string(L, lower);
    vm_raw_get(L, -2);
    // The actual type decides, so a string of digits stays a string constant; a value of another
    // type counts as not found.
    const int t = vm_type(L, -1);
    int found = 0;
    if (t == VT_STRING) {
        // The constant stays referenced by its registry table.
        if (text_out) *text_out = vm_to_string(L, -1);
        found = 1;
    } else if (t == VT_NUMBER) {
        if (text_out) *text_out = nullptr;
        if (number_out) *number_out = vm_to_number(L, -1);
        found = 1;
    }
    vm_pop(L, 2);
    return found;
}

// Names come in slot order, not in order of registration. The callback must not cause new rows to
// be indexed, because growth would replace the vector being walked.
void vm_each_constant(VMState* L, void (*fn)(const char* name, void* data), void* data) {
    VMConstantStore* store = existing_store(L);
    if (!store) return;
    store_step(L, [](VMConstantStore& s) {
        s.index();
        return 0;
    });
    for (const VMConstantStore::Slot& s : store->slots) {
        if (s.state != VMConstantStore::LIVE) continue;
        char lower[VM_NAME_MAX + 1];
        vm_lower_name(lower, s.name);
        fn(lower, data);
    }
}

void vm_free_constants(VMState* L) {
    delete L->global->constants;
    L->global->constants = nullptr;
}

// The store wins when both hold the name; the user's table is consulted only after a miss there,
// which includes a name marked REMOVED.
int vm_find_constant(VMState* L, const char* name, const char** text_out, double* number_out) {
    return vm_find_constant_in(L, name, text_out, number_out, "constants") ||
           vm_find_constant_in(L, name, text_out, number_out, "userconstants");
}

// Drops the whole table rather than its rows; the next user registration creates a new one. String
// pointers obtained from the old table must not be used afterwards, as it no longer keeps them
// referenced.
void vm_clear_user_constants(VMState* L) {
    vm_push_string(L, "userconstants");
    vm_push_nil(L);
    vm_raw_set(L, VM_REGISTRY_INDEX);
}

void vm_remove_platform_constants(VMState* L) {
    // The store first; without any registered constants the user's table stays as it is.
    VMConstantStore* store = existing_store(L);
    if (!store || store->sources.empty()) return;
    for (const char* name : vm_platform_constants) {
        VMConstantStore::Slot* s = store_step(L, [&](VMConstantStore& st) { return st.find(name); });
        // Marked rather than emptied, so that probe chains stay whole: if two names start at slot
        // 8 and the second sits in slot 9, an EMPTY slot 8 would end the search before reaching
        // it. Since find indexes pending lists first, their platform names go too, but a list
        // registered later can bring a name back.
        if (s) s->state = VMConstantStore::REMOVED;
    }
    if (!push_registry_table(L, "userconstants")) return;
    for (const char* name : vm_platform_constants) {
        char lower[VM_NAME_MAX + 1];
        vm_lower_name(lower, name);
        vm_push_string(L, lower);
        vm_raw_get(L, -2);
        const bool present = !vm_is_nil(L, -1);
        vm_pop(L, 1);
        if (!present) continue;
        vm_push_string(L, lower);
        vm_push_nil(L);
        vm_raw_set(L, -3);
    }
    vm_pop(L, 1);
}

int vm_find_label(VMState* L, const char* name) {
    if (!push_registry_table(L, "labels")) return -1;
    char lower[VM_NAME_MAX + 1];
    vm_lower_name(lower, name);
    vm_push_string(L, lower);
    vm_raw_get(L, -2);
    // A label stored as 12 yields 12; a missing entry reads as nil and gives -1. The conversion
    // happens before the pop, while the value is still on the stack.
    const int pos = vm_type(L, -1) == VT_NUMBER ? num_to_i32(vm_to_number(L, -1)) : -1;
    vm_pop(L, 2);
    return pos;
}
