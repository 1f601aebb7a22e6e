// The one way an entry of a display adapter's plugin record is called: straight through
// its slot, or, for an adapter of the other calling convention, through call_foreign
// with the argument count, whose result stands for the handle or value. Without an
// adapter or entry the result is zero (null, 0, or nothing).
//
// Threads: script thread only.
#pragma once

#include <cstdint>
#include <type_traits>

#include "plugins/plugin_info.h"
#include "runtime/tags.h"

template <typename Fn, typename... Args>
auto adapter_entry_call(const PluginInfo* adapter, GxpEntry PluginInfo::*member, Args... args)
{
    using R = std::invoke_result_t<Fn, Args...>;
    GxpEntry e = adapter ? adapter->*member : nullptr;
    if (!e) return R();
    if (adapter->call_kind == GXP_CALL_FOREIGN) {
        const int64_t r = call_foreign(reinterpret_cast<void*>(e), static_cast<int>(sizeof...(Args)));
        if constexpr (std::is_void_v<R>)
            return;
        else if constexpr (std::is_pointer_v<R>)
            return reinterpret_cast<R>(static_cast<intptr_t>(r));
        else
            return static_cast<R>(r);
    }
    return reinterpret_cast<Fn>(e)(args...);
}
