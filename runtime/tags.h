// Numbered runtime tags through which libraries that do not know each other exchange
// settings and queries, and the list of system callbacks plugins register.
#pragma once

#include <cstdint>
#include <type_traits>

#include "core/tag_item.h"

struct VMState;


enum {
    RTAG_QUIET = 1,
    RTAG_LOADER_FLAG = 5,
    RTAG_CALLBACKS = 10,
    RTAG_RAISE_ERRORS = 11,
    RTAG_LINE_INFO = 22,
};

using RuntimeTagSetter = int (*)(VMState* vm, uint32_t tag, int64_t value);
using RuntimeTagGetter = int (*)(VMState* vm, uint32_t tag, void* place);

// Items end with tag 0. Returns how many tags were handled (set) or answered (get).
// Get places: tags 1, 5, 10, 11 write an int32_t.
int set_runtime_tag_items(VMState* vm, const TagItem* items);
int get_runtime_tag_items(VMState* vm, const TagItem* items);

// set_runtime_tags(vm, tag, value, tag, value, ..., 0)
template <typename... Rest>
int set_runtime_tags(VMState* vm, Rest... rest);
// get_runtime_tags(vm, tag, place, ..., 0)
template <typename... Rest>
int get_runtime_tags(VMState* vm, Rest... rest);

int register_runtime_tag_setter(RuntimeTagSetter fn);
int register_runtime_tag_getter(RuntimeTagGetter fn);

// Core flags behind tags 1, 5, 10, 11 and 22; plain globals read on the VM thread.
extern int32_t g_rtag_quiet;
extern int32_t g_rtag_loader_flag;
extern int32_t g_rtag_callbacks;
extern int32_t g_rtag_raise_errors;
extern int32_t g_rtag_line_info;

// System callbacks.
enum {
    SYSCB_POLL = 0,      // int fn(void* user): repeated while 0; -1 ends with 0
    SYSCB_EVENTLOOP = 1, // int fn(VMState*, void* user)
    SYSCB_VALUE2 = 2,    // int fn(int64_t value, void* user)
    SYSCB_TEXTMODE = 3,  // int fn(int64_t value, void* user)
    SYSCB_DROPTARGET = 4 // int fn(void* ptr, int64_t value, void* user)
};

struct SystemCallback {
    SystemCallback* next;
    int32_t kind;
    uint32_t foreign;
    int32_t disabled;
    int32_t blocked;
    int (*fn_poll)(void* user);
    int (*fn_eventloop)(VMState* vm, void* user);
    int (*fn_value2)(int64_t value, void* user);
    int (*fn_textmode)(int64_t value, void* user);
    int (*fn_droptarget)(void* ptr, int64_t value, void* user);
    void* user;
};

// fn is cast to the signature of its kind.
SystemCallback* add_system_callback(int kind, void* fn, void* user, uint32_t foreign);
void disable_system_callback(SystemCallback* cb, int flag);
void remove_system_callback(SystemCallback* cb);
void block_system_callbacks(int flag);
int call_system_callbacks(VMState* vm, int kind, void* ptr, int64_t value);
int call_foreign(void* fn, int argc);

// Releases the chains and callbacks (process exit and tests) and restores the flags.
void runtime_tags_reset();

namespace gx_detail {
inline void tag_fill(TagItem*) {}
inline void tag_fill(TagItem* out, int end) { out->tag = static_cast<uint32_t>(end); out->value = 0; }
template <typename V, typename... Rest>
void tag_fill(TagItem* out, uint32_t tag, V value, Rest... rest) {
    out->tag = tag;
    if constexpr (std::is_pointer_v<V>)
        out->value = static_cast<int64_t>(reinterpret_cast<intptr_t>(value));
    else
        out->value = static_cast<int64_t>(value);
    tag_fill(out + 1, rest...);
}
}  // namespace gx_detail

template <typename... Rest>
int set_runtime_tags(VMState* vm, Rest... rest) {
    TagItem items[sizeof...(Rest) / 2 + 1] = {};
    gx_detail::tag_fill(items, rest...);
    return set_runtime_tag_items(vm, items);
}

template <typename... Rest>
int get_runtime_tags(VMState* vm, Rest... rest) {
    TagItem items[sizeof...(Rest) / 2 + 1] = {};
    gx_detail::tag_fill(items, rest...);
    return get_runtime_tag_items(vm, items);
}
