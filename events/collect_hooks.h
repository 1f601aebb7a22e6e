// The sources of the event collector that live in higher layers, reached through
// g_collect_hooks (filled by the start-up; a null slot means the source does not exist
// in this program).
//
// Threads: script thread only.
#pragma once

#include <cstdint>

#include "core/object_id.h"

struct VMState;

// Which network polls the collector wants (a handler for the event is installed).
enum : unsigned {
    NETPOLL_UDP = 1,         // "OnReceiveUDPData"
    NETPOLL_CONNECT = 2,     // "OnConnect"
    NETPOLL_RECEIVE = 4,     // "OnReceiveData"
    NETPOLL_DISCONNECT = 8,  // "OnDisconnect"
};

// One arrival a network poll reports: the record kind (EVK_RECEIVE_UDP, EVK_CONNECT,
// EVK_RECEIVE, EVK_DISCONNECT), the object it belongs to (the record's source, by which
// closing the object purges its records) with its identifier, and for "OnConnect" the
// new connection (the record's source2; its identifier is {0, source2}).
struct NetArrival {
    int32_t kind;
    void* source;
    ObjectId object;
    void* second;
};
// Takes one arrival: 0 or an error, which ends the poll.
using NetArrivalSink = int (*)(void* context, const NetArrival& arrival);

struct CollectHooks {
    // Polls, in this order, UDP objects, servers (accepting the waiting peers),
    // connections for data and connections for a close, each kind only when wanted; each
    // arrival goes to the sink once. 0 or the sink's error.
    int (*poll_network)(unsigned wanted, NetArrivalSink sink, void* context);
    // The platform handles (os_gui_wait_handles) whose readiness poll_network would
    // report for the wanted kinds: the first `room` go to handles, the result is their
    // number. Objects the poll would not report now are left out (a connection whose
    // data is not yet taken, whose close was reported, or whose waiting bytes or close
    // no wanted kind reports), so a wait on the list never returns for nothing twice.
    int (*watch_network)(unsigned wanted, int* handles, int room);
    // The music engine's refills: notes musics that ended and, when a playing dynamic
    // music runs short, delivers its "FillMusicBuffer" request at once. 0 or the
    // handler's error.
    int (*poll_music)(VMState* vm);
};

extern CollectHooks g_collect_hooks;
