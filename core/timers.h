// Script timers on the platform timer queue; the main loop collects their expiry.
#pragma once

#include <stdint.h>

#include "core/object_id.h"

enum { TIMER_PERIODIC = 0, TIMER_ONESHOT = 1, TIMER_NOTHING = 9 };

enum TimerOperation {
    TIMERCTL_CREATE_PERIODIC = 0,
    TIMERCTL_CREATE_ONESHOT = 1,
    TIMERCTL_DELETE_PERIODIC = 2,
    TIMERCTL_DELETE_ONESHOT = 3,
    TIMERCTL_CHANGE_PERIOD = 4,
};

struct TimerNode {
    TimerNode* next;
    int32_t kind;  // TIMER_PERIODIC or TIMER_ONESHOT
    ObjectId id;
    uint64_t platform_timer;
    int32_t fired;
};

int timer_queue_init(void);  // 0, ERR_TIMER or ERR_SEMAPHORE
int timer_control(int operation, ObjectId id, uint32_t milliseconds);  // 0, ERR_MEM, ERR_TIMER
// Sets the node's fired flag when the node is still in the list.
void timer_mark_fired(TimerNode* node);
// The platform timer callback: finds the node of that platform timer under the lock
// (it may have been removed meanwhile), marks it fired and wakes the main loop.
void timer_queue_callback(uint64_t platform_timer, void* arg);
// Examines `node` (or the list head when null): kind 9 when it has not fired, 0 with
// the id for a fired periodic timer (cleared), 1 for a fired one-shot (removed).
// Returns the node to pass next; null at the end. A node no longer in the list makes
// the walk start again at the head.
TimerNode* timer_collect(TimerNode* node, int* kind, ObjectId* id);
// The first node of that kind and id, or null (the node stays owned by the list).
TimerNode* timer_find(int kind, ObjectId id);
void timer_free_all(void);
void timer_queue_free(void);

// The flag a wait without a node sets when its platform timer fires.
int timer_wait_elapsed(void);
void timer_wait_clear(void);
// Clears the flag and starts a one-shot platform timer that sets it; 0 on failure
// (ERR_TIMER). Delete it with os_timer_delete.
uint64_t timer_wait_start(uint32_t milliseconds);
