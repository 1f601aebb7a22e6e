// Compiled chunks: the byte form of a compiled function and every function nested in it.
//
// The chunk is a 21-byte header and one function record. Everything multi-byte is stored
// in the writer's byte order, which the header names; the reader accepts either order and
// size fields of 4 or 8 bytes.
//
// This header holds the byte-level layer: a chunk decodes into a plain `ChunkFunction`
// tree and a `ChunkFunction` tree encodes into bytes. The VM-facing `vm_dump`, `vm_load`
// and `vm_undump` convert between that tree and prototypes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

// Constant types stored in a chunk (the VM's type tags of nil, number and string).
enum : uint8_t {
    CHUNK_CONST_NIL = 0,
    CHUNK_CONST_NUMBER = 3,
    CHUNK_CONST_STRING = 4,
};

inline constexpr size_t CHUNK_HEADER_SIZE = 21;
inline constexpr double CHUNK_TEST_NUMBER = 31415926.535897933;
// Functions nested deeper than this are refused (each level recurses in the reader).
inline constexpr int CHUNK_MAX_NESTING = 200;

struct ChunkLocal {
    std::optional<std::string> name;
    int32_t start_pc = 0;  // first instruction where the local is active
    int32_t end_pc = 0;    // first instruction where it no longer is
};

struct ChunkConstant {
    uint8_t type = CHUNK_CONST_NIL;
    double number = 0;
    // A string constant stored with size 0 has no text; the VM loads it as nil.
    std::optional<std::string> text;
};

struct ChunkFunction {
    // The chunk name. A nested function whose source equals its parent's stores none and
    // reads back with the parent's.
    std::optional<std::string> source;
    int32_t line_defined = 0;
    uint8_t upvalue_count = 0;
    uint8_t param_count = 0;
    uint8_t vararg = 0;
    uint8_t max_stack = 0;
    std::vector<int32_t> line_info;
    std::vector<ChunkLocal> locals;
    std::vector<std::optional<std::string>> upvalue_names;
    std::vector<ChunkConstant> constants;
    std::vector<ChunkFunction> protos;
    std::vector<uint32_t> code;
};

// How the bytes are laid out: the writer's byte order and the width of size fields.
struct ChunkLayout {
    bool little_endian = true;
    uint8_t size_width = 8;  // 4 or 8
};

// The layout of this build (what `vm_dump` writes).
ChunkLayout chunk_native_layout();

// Receives the encoded bytes field by field; a non-zero result stops the encoding and is
// returned as its result.
using ChunkSink = std::function<int(const void* bytes, size_t length)>;

// Encodes the function as a whole chunk. Returns 0, or the first non-zero sink result.
int chunk_encode(const ChunkFunction& main, const ChunkLayout& layout, const ChunkSink& sink);
// The same bytes, handed to the sink in blocks of up to CHUNK_BLOCK_SIZE bytes gathered
// from many fields (an array longer than that comes as one piece of its own), for sinks
// that pay for each call.
inline constexpr size_t CHUNK_BLOCK_SIZE = 65536;
int chunk_encode_blocks(const ChunkFunction& main, const ChunkLayout& layout, const ChunkSink& sink);
// The number of bytes the chunk of `main` takes.
uint64_t chunk_encoded_size(const ChunkFunction& main, const ChunkLayout& layout = chunk_native_layout());
// Convenience: encodes into a byte vector of exactly that size.
std::vector<uint8_t> chunk_encode_bytes(const ChunkFunction& main,
                                        const ChunkLayout& layout = chunk_native_layout());

// Pulls input: stores up to `capacity` bytes into `out` and returns how many; 0 at the end.
using ChunkPull = std::function<size_t(uint8_t* out, size_t capacity)>;

// Called after each function's code was read (nested ones first), with its nesting depth
// (0 for the main function). Returns 1 when the function passes verification.
using ChunkCheck = std::function<int(const ChunkFunction& fn, int depth)>;

// Decodes a chunk. Returns 0 and fills `out`, or the error code:
//   ERR_UNEXPECTEDEOF 1198 input ends inside a field, ERR_BADSIGNATURE 1204,
//   ERR_VMMISMATCH 1199 a size byte, ERR_UNKNUMFMT 1205 the test number,
//   ERR_BADINTEGER 1200 a negative int, ERR_BADUPVALUES 1201, ERR_BADCONSTANT 1202,
//   ERR_BADBYTECODE 1203 verification failed (or the nesting is too deep).
// Without a check the default verifier (`chunk_verify_function`) is used.
int chunk_decode(const ChunkPull& pull, ChunkFunction& out, const ChunkCheck& check = {});
int chunk_decode_bytes(std::span<const uint8_t> bytes, ChunkFunction& out,
                       const ChunkCheck& check = {});

// Verifies a decoded function (not its nested ones) with the bytecode verifier; depth 0
// marks the main function, which is loaded without upvalues.
int chunk_verify_function(const ChunkFunction& fn, int depth);

// ---- the VM's chunk operations ----
struct VMState;
// Receives the bytes of vm_dump; a non-zero result is a failed write.
using VMWriter = int (*)(VMState* L, const void* bytes, size_t length, void* data);
using VMReader = const char* (*)(VMState* L, void* data, size_t* size);

// Writes the script function at idx as a chunk in this build's layout. Returns 0,
// ERR_NOGXFUNC 1324 for a native function (nothing written), or the first non-zero
// writer result (writing stops there).
int vm_dump(VMState* L, int idx, VMWriter writer, void* data);
// Reads a compiled chunk and pushes its main function as a script closure with no
// upvalues and the running thread's globals table; returns 0. On failure nothing is
// pushed and the error code (1198 to 1205, 1000) is returned.
int vm_load(VMState* L, VMReader reader, void* data, const char* chunkname);
