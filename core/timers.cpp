/*
 * Keeps a lock-guarded list of timer nodes, each owning a platform timer, and turns expiries into
 * flags to be polled. timer_queue_callback only marks the matching node and wakes the GUI;
 * timer_collect later reports the mark and frees one-shot nodes. timer_queue_init has to come
 * first: the lock pointer doubles as the sign that the queue is up, and the list functions return
 * early without it. Timed waits bypass the list and use one atomic flag.
 */
#include "core/timers.h"

#include <atomic>

#include "platform/os.h"
#include "base/error_codes.h"
#include "core/memory.h"

namespace {

OsLock* g_timers_lock = nullptr;
TimerNode* g_timers_head = nullptr;
std::atomic<int> g_wait_flag{0};

// A distinct address handed as the callback argument of node-less wait timers.
char g_wait_marker;

// Compares addresses only, so node may already have been freed. The caller must hold the lock, as
// for the other list helpers here.
bool in_list(const TimerNode* node) {
    for (TimerNode* n = g_timers_head; n; n = n->next)
        if (n == node) return true;
    return false;
}

void append(TimerNode* node) {
    TimerNode** p = &g_timers_head;
    while (*p) p = &(*p)->next;
    *p = node;
}

void unlink(TimerNode* node) {
    for (TimerNode** p = &g_timers_head; *p; p = &(*p)->next) {
        if (*p == node) {
            *p = node->next;
            return;
        }
    }
}

TimerNode* find(int kind, const ObjectId& id) {
    for (TimerNode* n = g_timers_head; n; n = n->next)
        if (n->kind == kind && object_id_equal(n->id, id)) return n;
    return nullptr;
}

// Does not touch the list, so the node must be unlinked first.
void destroy(TimerNode* node) {
    os_timer_delete(node->platform_timer);
    sys_free(node);
}

}  // namespace

int timer_queue_init(void) {
    if (g_timers_lock) return 0;
    if (os_timer_queue_init() != 0) return ERR_TIMER;
    g_timers_lock = os_lock_new();
    if (!g_timers_lock) {
        // Undoes the platform queue so that a null lock still means nothing is set up and a later
        // call can start afresh.
        os_timer_queue_free();
        return ERR_SEMAPHORE;
    }
    return 0;
}

int timer_control(int operation, ObjectId id, uint32_t milliseconds) {
    if (!g_timers_lock) return operation >= 0 && operation <= 1 ? ERR_TIMER : 0;
    // A period of 0 would make the timer thread spin; the shortest period is 1 ms.
    uint32_t period = milliseconds ? milliseconds : 1;
    int result = 0;
    os_lock_enter(g_timers_lock);
    switch (operation) {
        case TIMERCTL_CREATE_PERIODIC:
        case TIMERCTL_CREATE_ONESHOT: {
            auto* node = static_cast<TimerNode*>(sys_alloc(sizeof(TimerNode), 1));
            if (!node) {
                result = ERR_MEM;
                break;
            }
            node->kind = operation == TIMERCTL_CREATE_PERIODIC ? TIMER_PERIODIC : TIMER_ONESHOT;
            node->id = id;
            // The lock stays held from here until append: a callback on another thread has to
            // wait, and then finds the node even if the timer expired at once.
            node->platform_timer = os_timer_create(milliseconds, node->kind == TIMER_PERIODIC ? period : 0,
                                                   timer_queue_callback, nullptr);
            if (!node->platform_timer) {
                sys_free(node);
                result = ERR_TIMER;
                break;
            }
            // Duplicate ids are not rejected. Nodes stay in creation order, so find, and with it
            // delete and change, acts on the oldest match.
            append(node);
            break;
        }
        case TIMERCTL_DELETE_PERIODIC:
        case TIMERCTL_DELETE_ONESHOT:
            if (TimerNode* n = find(operation == TIMERCTL_DELETE_PERIODIC ? TIMER_PERIODIC : TIMER_ONESHOT, id)) {
                unlink(n);
                destroy(n);
            }
            break;
        case TIMERCTL_CHANGE_PERIOD:
            if (TimerNode* n = find(TIMER_PERIODIC, id)) {
                if (!os_timer_rearm(n->platform_timer, 0, period)) result = ERR_TIMER;
            }
            break;
        default:
            break;
    }
    os_lock_leave(g_timers_lock);
    return result;
}

void timer_mark_fired(TimerNode* node) {
    if (!g_timers_lock || !node) return;
    os_lock_enter(g_timers_lock);
    if (in_list(node)) node->fired = 1;
    os_lock_leave(g_timers_lock);
}

void timer_queue_callback(uint64_t platform_timer, void* arg) {
    if (arg == &g_wait_marker) {
        g_wait_flag.store(1);
    } else if (g_timers_lock) {
        os_lock_enter(g_timers_lock);
        for (TimerNode* n = g_timers_head; n; n = n->next) {
            // Matches by platform handle, so an expiry that arrives after its node was removed
            // finds nothing and is dropped.
            if (n->platform_timer == platform_timer) {
                n->fired = 1;
                break;
            }
        }
        os_lock_leave(g_timers_lock);
    }
    os_gui_wake();
}

TimerNode* timer_collect(TimerNode* node, int* kind, ObjectId* id) {
    if (kind) *kind = TIMER_NOTHING;
    if (!g_timers_lock) return nullptr;
    os_lock_enter(g_timers_lock);
    // The walk may have been interrupted by handlers that removed timers: a node
    // that left the list is not touched, the walk restarts at the head instead.
    TimerNode* n = (node && in_list(node)) ? node : g_timers_head;
    // Read before a fired one-shot node is freed below. Each call handles one node and returns
    // where to go on; null marks the end of the walk.
    TimerNode* next = n ? n->next : nullptr;
    if (n && n->fired) {
        if (id) *id = n->id;
        if (n->kind == TIMER_ONESHOT) {
            if (kind) *kind = TIMER_ONESHOT;
            unlink(n);
            destroy(n);
        } else {
            if (kind) *kind = TIMER_PERIODIC;
            // Expiries are not counted: several between two visits are reported as one.
            n->fired = 0;
        }
    }
    os_lock_leave(g_timers_lock);
    return next;
}

TimerNode* timer_find(int kind, ObjectId id) {
    if (!g_timers_lock) return nullptr;
    os_lock_enter(g_timers_lock);
    TimerNode* n = find(kind, id);
    os_lock_leave(g_timers_lock);
    // The lock is already released, so the node may be freed by another call. timer_mark_fired and
    // timer_collect check membership again before using it.
    return n;
}

void timer_free_all(void) {
    if (!g_timers_lock) return;
    os_lock_enter(g_timers_lock);
    while (TimerNode* n = g_timers_head) {
        g_timers_head = n->next;
        destroy(n);
    }
    os_lock_leave(g_timers_lock);
}

void timer_queue_free(void) {
    if (!g_timers_lock) return;
    // Platform timers go before their queue, and the lock goes last because timer_free_all needs
    // it. Clearing the pointer lets timer_queue_init run again.
    timer_free_all();
    os_timer_queue_free();
    os_lock_free(g_timers_lock);
    g_timers_lock = nullptr;
}

int timer_wait_elapsed(void) { return g_wait_flag.load(); }
void timer_wait_clear(void) { g_wait_flag.store(0); }

// Used by the timed wait of the event library: a platform timer without a node.
uint64_t timer_wait_start(uint32_t milliseconds) {
    // Cleared before the timer exists; clearing afterwards could wipe out a quick expiry. The
    // returned handle is in no list, so timer_free_all does not delete it.
    timer_wait_clear();
    return os_timer_create(milliseconds, 0, timer_queue_callback, &g_wait_marker);
}
