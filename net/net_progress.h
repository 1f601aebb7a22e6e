// The progress callbacks of network operations (net/net_progress_args.cpp): the
// engine calls them, the binding runs the script's function.
#pragma once

#include <cstddef>
#include <cstdint>

struct NetLink;
struct VMState;

// Calls the link's callback with {action, count, total[, userdata]}: 0, ERR_USERABORT
// (it returned 1, or the run stops), ERR_NUMCALLBACK or the call's error.
int net_progress_call(VMState* vm, NetLink* link);
// Calls the link's callback with {action = 0, size, total, data[, userdata]}.
int net_progress_data(VMState* vm, NetLink* link, const void* data, size_t size, int64_t total);
