// Reading compiled code without running it: the bytecode verifier and its register
// tracer, which names the variable held in a register for error messages.
#pragma once

#include <cstdint>
#include <span>

// Highest number of registers a function frame may use.
inline constexpr int VERIFY_MAX_STACK = 250;
// RK operands at or above this value address constants.
inline constexpr int VERIFY_RK_CONST = 250;

// What the verifier needs to know about one prototype.
struct VerifyProto {
    std::span<const uint32_t> code;
    int line_info_count = 0;
    int max_stack = 0;
    int upvalue_count = 0;
    int param_count = 0;
    bool is_main = false;                         // a main function gets no upvalues
    std::span<const uint8_t> constant_types;      // type tag of each constant (0, 3 or 4)
    std::span<const uint8_t> nested_upvalues;     // upvalue count of each nested prototype
};

// Runs the symbolic pass up to `end_pos` (the code size for a whole check). With a register
// (reg >= 0) it traces the instruction that last wrote that register before end_pos.
// Returns the last writer's instruction word (the last instruction when nothing wrote it),
// or 0 when a check failed.
uint32_t verify_symbolic_exec(const VerifyProto& p, int end_pos, int reg);

// 1 when the whole prototype passes the checks, else 0.
int verify_proto(const VerifyProto& p);

// ---- the VM's debug queries ----
struct VMState;
struct VMProto;
struct VMCallInfo;
struct VMValue;

struct VMDebugInfo {
    int32_t event;
    const char* name;       // the function's name, or null
    const char* namewhat;   // "global", "local", "field", "method" or ""
    const char* what;       // "Glimmerix", "main", "C" or "tail"
    const char* source;
    int32_t currentline;    // -1 when there is none, 0 without line information
    int32_t nups;
    int32_t linedefined;    // -1 for native functions and tail calls
    char short_src[60];
    int32_t i_ci;           // set by vm_get_stack_level; 0 names a lost tail call
};

int vm_get_stack_level(VMState* L, int level, VMDebugInfo* info);
// Options: "S" source, "l" current line, "u" upvalue count, "n" name, "f" push the
// function; a leading ">" takes the function from the stack top (popped; a non-function
// raises ERR_FUNCEXPECTED). Returns 0 when an unknown letter was met.
int vm_get_info(VMState* L, const char* what, VMDebugInfo* info);
void vm_init_hooks(VMState* L);
int vm_verify_code(const VMProto* p);
uint32_t vm_symbolic_exec(const VMProto* p, int end_pos, int reg);
// The kind ("local", "global", "field", "method") and name of the variable held in a
// register at the record's current instruction; null when it has none.
const char* vm_object_name(VMState* L, VMCallInfo* ci, int reg, const char** name);
const char* vm_function_name(VMState* L, VMCallInfo* ci, const char** name);
const char* vm_find_global_name(VMState* L, const VMValue* fn);
