// Reading linked chunk names (":::chunk<offset>:<size>*<name>?<container>" and the
// VM-held ":::chunkS<ref>:<size>*<name>?unused") far enough for streams and messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct ChunkName {
    uint64_t offset = 0;  // 0 for the VM-held form
    uint64_t size = 0;
    bool vm_held = false;
    std::string name;       // the text between "*" and "?"
    std::string container;  // empty for the VM-held form
};

bool is_chunk_name(const char* name);
// False when the name is not a well-formed chunk name.
bool parse_chunk_name(const char* text, ChunkName* out);
