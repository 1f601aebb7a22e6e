// Interned strings, the string table and userdata objects.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vm/vm_value.h"

struct VMString : GCObject {       // tag VT_STRING; reserved and hash are in the head
    size_t len;                    // bytes, without the terminator
    // followed by len bytes and a zero byte
    char* data() { return reinterpret_cast<char*>(this + 1); }
    const char* data() const { return reinterpret_cast<const char*>(this + 1); }
};

struct VMUserdata : GCObject {     // tag VT_USERDATA; mark bit 1: finalizer not run yet
    VMTable* metatable;
    size_t len;
    // followed by len bytes of data
    void* data() { return reinterpret_cast<void*>(this + 1); }
};

inline constexpr int VM_MIN_STRTAB_SIZE = 32;

uint32_t vm_string_hash(const char* s, size_t len);
VMString* vm_intern_string(VMState* L, const char* s, size_t len);
VMString* vm_intern_cstring(VMState* L, const char* s);
VMString* vm_string_create(VMState* L, const char* s, size_t len, uint32_t h);
void vm_resize_string_table(VMState* L, int newsize);
void vm_free_string_table(VMState* L);
VMUserdata* vm_new_userdata_object(VMState* L, size_t size);

inline size_t vm_string_size(size_t len) { return sizeof(VMString) + len + 1; }
inline size_t vm_userdata_size(size_t len) { return sizeof(VMUserdata) + len; }
