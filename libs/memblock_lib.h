// The "memblock" library: raw memory blocks with typed reads and writes.
#pragma once

#include <cstdint>

#include "runtime/object_registry.h"

struct VMState;

struct MemBlock {
    ObjectHeader header;  // type OBJTYPE_MEMORY
    int32_t size;         // bytes; 0: unknown, no bounds are checked
    uint8_t* data;
    int32_t not_owned;    // 1: the data belongs to someone else
};

int memblock_lib_init(VMState* vm);
// The block with this identifier; null with *code set to ERR_FINDARRAY or ERR_FINDMEMBLK
// (the number recorded as the error argument) when there is none.
MemBlock* memblock_find(const ObjectId& id, int* code);
// Typed access at offset: types INTEGER 1 (4 bytes, read unsigned), SHORT 6, BYTE 7,
// FLOAT 11, DOUBLE 12; little selects the byte order. Another type gives ERR_WRONGUSAGE,
// a value not wholly inside a block of known size ERR_MEMRANGE (nothing is touched).
// Writes store the low bits of bits for integer types, number for FLOAT and DOUBLE.
int mem_read_value(const MemBlock* b, int64_t type, int64_t offset, double* out, bool little, bool is_signed);
int mem_write_value(MemBlock* b, int64_t type, int64_t offset, double number, uint64_t bits, bool little);
// GetAttribute's hook for MEMORY objects (registered by memblock_lib_init).
int memblock_attribute(VMState* vm, int attribute);
// Frees every block (shut-down).
void memblocks_free_all(VMState* vm);
