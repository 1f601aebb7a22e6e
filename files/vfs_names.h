// File names of the file layer: platform paths, linked chunk names (windows into a
// container file, or in-memory virtual files), memory-block records, and the small path
// routines every library uses.
#pragma once

#include <cstddef>
#include <cstdint>

// An in-memory virtual file. The "dos" library creates and frees these through
// vfs_virtual_define/vfs_virtual_undefine; the file layer reads and grows them.
struct VirtualFile {
    VirtualFile* next;
    int32_t writable;         // nonzero: owns a growable buffer
    int32_t string_ref;       // registry reference keeping a script string alive, or -1
    int32_t own_ref;          // the number in the ":::chunkS" name
    uint8_t* data;
    uint64_t capacity;        // 0 for a string-backed record
    uint64_t size;
    char* name;
    int32_t open_streams;     // streams on the record; undefining waits for 0
};

// A block of memory opened as a read-only file named "Unnamed". Only the typed entry
// point vfs_open_memory accepts it; a text name starting ":::memory" is refused.
struct MemoryFileName {
    char tag[16];
    const void* data;
    uint32_t size;
};

void vfs_memory_name_init(MemoryFileName* record, const void* data, uint32_t size);

// Adds a record to the list (the caller has filled it); it stays owned by the caller.
void vfs_virtual_define(VirtualFile* file);
// Removes a record from the list. 0, or ERR_WRONGUSAGE while a stream is open on it.
int vfs_virtual_undefine(VirtualFile* file);
// The defined record whose own reference is ref, or null.
VirtualFile* vfs_virtual_find(int32_t ref);
// Nonzero when file is a record of the list.
int vfs_virtual_is_defined(const VirtualFile* file);

int vfs_make_chunk_name(const char* name, char* out, size_t out_size, int64_t offset, uint32_t size,
                        int64_t base, const char* container);
// Every output is optional. 0 when the name is malformed, a part does not fit, or a
// VM-held name refers to no defined virtual file.
int vfs_parse_chunk_name(const char* name, uint64_t* offset, uint64_t* size, char* out_name,
                         size_t name_size, char* container, size_t container_size, char* extension,
                         size_t extension_size, VirtualFile** vfile);
int vfs_is_chunk_name(const char* name);
// Nonzero for the VM-held form ":::chunkS".
int vfs_is_vm_chunk_name(const char* name);
// Nonzero for a text name claiming to be a memory record (refused by every open).
int vfs_is_memory_name(const char* name);

// Appends a part in place; 0 (directory unchanged) when the result does not fit.
int path_add_part(char* directory, const char* part, size_t size);
char* path_part_end(char* path);
const char* path_part_end(const char* path);
// The file part of a path or of a linked chunk name (for a chunk name the result lives
// in a buffer of the calling thread, valid until the next call).
const char* vfs_file_part(const char* path);
int path_is_absolute(const char* path);
