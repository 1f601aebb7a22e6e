// One collection pass: drains every source of events in a fixed order (music refill,
// fired timers, the cross-thread queue, pointer motion, network objects, expired raw
// events, label events, raw events, hover) and appends an event record for each event
// a script handler wants. Collection runs no script code; only a raw request to call a
// C function on the script thread runs during it.
//
// Sources whose subsystems come later are reached through g_collect_links: a null
// entry means the source does not exist in this program.
//
// Threads: script thread only.
#pragma once

#include <cstdint>

#include "core/object_id.h"

struct Display;
struct EventRecord;
struct VMState;

struct CollectLinks {
    // Music refill: queues a "FillMusicBuffer" record when a dynamic music needs data.
    // 0 or an error.
    int (*music_refill)(VMState* vm, EventRecord* record) = nullptr;
    // Network objects: queues the UDP, connect, receive and disconnect records.
    int (*network)(VMState* vm, EventRecord* record) = nullptr;
    // Label events: scans the raw list (lock held) and queues label-jump records.
    int (*label_events)(VMState* vm, EventRecord* record) = nullptr;
    // Hover: "ONBUTTONOVER" label events (not with no_hover_labels) and the buttons'
    // over and out records of a display whose pointer moved.
    int (*hover)(VMState* vm, EventRecord* record, int no_hover_labels) = nullptr;
    // The pointer-moved flag of a display (set by input, cleared at the end of a pass).
    int (*pointer_moved)(const Display* display) = nullptr;
    void (*clear_pointer_moved)(Display* display) = nullptr;
    // A finished program's record: whether it wants an event, and its release.
    int (*process_wants_event)(void* process) = nullptr;
    void (*process_free)(VMState* vm, void* process) = nullptr;
};
extern CollectLinks g_collect_links;

// A "FillMusicBuffer" request of the music engine for the global fillmusicbuffer slot:
// with a record buffer it is queued (stamped at delivery), without one it is delivered
// at once, because the engine must be fed before it returns. 0 or an error.
int fill_music_buffer_event(VMState* vm, EventRecord* record, const ObjectId& music, int32_t samples, int32_t count);

// One pass: 0, ERR_MEM, ERR_USERABORT (quit request) or the error of a script-thread
// call. mode is the waiting command's mode (unused by the pass itself).
int collect_events(VMState* vm, int mode, int no_hover_labels);
