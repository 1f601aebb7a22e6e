// The cross-thread event queue: worker threads, the sound engine, the window
// procedure and plugins append notices that the main loop takes in order.
#pragma once

#include <stdint.h>

#include "core/object_id.h"

enum EventKind {
    EVK_SAMPLE_END = 5,
    EVK_SAMPLE_LOOP = 6,
    EVK_MUSIC_END = 7,
    EVK_VIDEO_END = 8,
    EVK_PROGRAM_FINISHED = 10,
    EVK_DIR_CHANGED = 11,
    EVK_PROGRAM_OUTPUT = 12,
    EVK_DEFERRED_CALLBACK = 13,
    EVK_PORT_MESSAGE = 14,
    EVK_FILE_CHANGE = 15,
};

struct EventNode {
    EventNode* next;
    int32_t kind;
    ObjectId id;
    int32_t first;
    int32_t second;
};

// Kinds 12 to 15 carry a block from sys_alloc in id.pointer (number 0); whoever
// ends up holding the event frees it with sys_free.
inline bool evq_kind_has_data(int kind) { return kind >= 12 && kind <= 15; }

int evq_init(void);  // 0 or ERR_SEMAPHORE
// Appends {kind, id, a * (b - 1) (+ c for kind 5), b}; wakes the main loop after the
// lock is released when `wake` is set. 1 when queued; 0 when the notice could not be
// queued and was dropped (for kinds 12 to 15 with its data block freed).
int evq_post(int kind, ObjectId id, int a, int b, int c, int wake);
// Takes the oldest event: 1 with the outputs filled, 0 when the queue is empty.
int evq_pop(int* kind, ObjectId* id, int* first, int* second);
void evq_free(void);  // frees every node and data block, then the lock
