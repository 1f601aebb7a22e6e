// One collection pass: drains every source of events in a fixed order (music refill,
// fired timers, the cross-thread queue, pointer motion, network objects, expired raw
// events, label events, raw events, hover) and appends an event record for each event
// a script handler wants. Collection runs no script code; only a raw request to call a
// C function on the script thread runs during it.
//
// Sources whose subsystems come later are reached through g_collect_hooks: a null
// entry means the source does not exist in this program.
//
// Threads: script thread only.
#pragma once

#include <cstdint>

#include "core/object_id.h"

struct Display;
struct EventRecord;
struct VMState;

// A "FillMusicBuffer" request of the music engine for the global fillmusicbuffer slot:
// with a record buffer it is queued (stamped at delivery), without one it is delivered
// at once, because the engine must be fed before it returns. 0 or an error.
int fill_music_buffer_event(VMState* vm, EventRecord* record, const ObjectId& music, int32_t samples, int32_t count);

// One pass: 0, ERR_MEM, ERR_USERABORT (quit request) or the error of a script-thread
// call. mode is the waiting command's mode (unused by the pass itself).
int collect_events(VMState* vm, int mode, int no_hover_labels);

// The platform handles whose readiness the next pass would turn into network events
// (see CollectHooks::watch_network): the first `room` go to handles, the result is
// their number.
int collect_network_handles(int* handles, int room);
