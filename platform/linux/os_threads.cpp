// Locks, events and worker threads over POSIX threads.
#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <new>

#include "platform/os.h"

// Wraps recursive mutexes, auto-reset events and worker threads in heap records. Starting a worker
// blocks the starter until the worker reports success or failure; a failed worker is joined and
// freed before the starter gets null back. Stopping a worker sets an atomic flag, wakes the event
// the worker is registered on, joins the thread and frees its record.
struct OsLock {
    pthread_mutex_t mutex;
};

struct OsEvent {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    int flag;
};

struct WorkerThread {
    void* user_data;
    OsThreadEntry entry;
    pthread_t handle;
    pthread_mutex_t start_mutex;
    pthread_cond_t start_cond;
    int start_result;
    int reported;
    std::atomic<int> stop_requested;
    // The event a worker is waiting on in os_wait_condition, guarded by wait_mutex,
    // so a stop request can wake it.
    pthread_mutex_t wait_mutex;
    OsEvent* waiting_on;
};

OsLock* os_lock_new(void) {
    auto* l = static_cast<OsLock*>(calloc(1, sizeof(OsLock)));
    if (!l) return nullptr;
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // Recursive, so a thread that already holds the lock can enter again; each enter needs its own
    // leave.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    int rc = pthread_mutex_init(&l->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    if (rc != 0) {
        free(l);
        return nullptr;
    }
    return l;
}

void os_lock_free(OsLock* lock) {
    if (!lock) return;
    pthread_mutex_destroy(&lock->mutex);
    free(lock);
}

void os_lock_enter(OsLock* lock) { pthread_mutex_lock(&lock->mutex); }
void os_lock_leave(OsLock* lock) { pthread_mutex_unlock(&lock->mutex); }

OsEvent* os_event_new(void) {
    auto* e = static_cast<OsEvent*>(calloc(1, sizeof(OsEvent)));
    if (!e) return nullptr;
    if (pthread_mutex_init(&e->mutex, nullptr) != 0) {
        free(e);
        return nullptr;
    }
    if (pthread_cond_init(&e->cond, nullptr) != 0) {
        pthread_mutex_destroy(&e->mutex);
        free(e);
        return nullptr;
    }
    return e;
}

void os_event_free(OsEvent* event) {
    if (!event) return;
    pthread_cond_destroy(&event->cond);
    pthread_mutex_destroy(&event->mutex);
    free(event);
}

// The flag stays set until a wait consumes it, so a set that comes before the wait is not lost;
// two sets with no wait between them count as one.
void os_event_set(OsEvent* event) {
    pthread_mutex_lock(&event->mutex);
    event->flag = 1;
    pthread_cond_signal(&event->cond);
    pthread_mutex_unlock(&event->mutex);
}

void os_event_wait(OsEvent* event) {
    pthread_mutex_lock(&event->mutex);
    while (!event->flag) pthread_cond_wait(&event->cond, &event->mutex);
    event->flag = 0;
    pthread_mutex_unlock(&event->mutex);
}

// Gives up the lock while waiting and takes it again before returning: 0 when the event was set,
// -1 when a stop request ended the wait. One level of the recursive lock is released, so a caller
// that entered twice would still hold it during the wait.
int os_wait_condition(OsEvent* event, OsLock* lock, WorkerThread* worker) {
    if (worker) {
        pthread_mutex_lock(&worker->wait_mutex);
        // Registered before the loop reads stop_requested: a stop request either finds the event
        // here and wakes it, or came earlier and the loop sees its flag.
        worker->waiting_on = event;
        pthread_mutex_unlock(&worker->wait_mutex);
    }
    os_lock_leave(lock);
    int result = 0;
    pthread_mutex_lock(&event->mutex);
    for (;;) {
        // Tested before the stop flag, so a set event returns 0 even when a stop is pending.
        if (event->flag) {
            event->flag = 0;
            break;
        }
        if (worker && worker->stop_requested.load()) {
            result = -1;
            break;
        }
        pthread_cond_wait(&event->cond, &event->mutex);
    }
    pthread_mutex_unlock(&event->mutex);
    if (worker) {
        pthread_mutex_lock(&worker->wait_mutex);
        worker->waiting_on = nullptr;
        pthread_mutex_unlock(&worker->wait_mutex);
    }
    os_lock_enter(lock);
    return result;
}

namespace {

void report(WorkerThread* t, int result, bool release) {
    pthread_mutex_lock(&t->start_mutex);
    t->start_result = result;
    if (release && !t->reported) {
        t->reported = 1;
        pthread_cond_broadcast(&t->start_cond);
    }
    pthread_mutex_unlock(&t->start_mutex);
}

void* thread_trampoline(void* arg) {
    auto* t = static_cast<WorkerThread*>(arg);
    t->entry(t);
    // A worker that returned without ever reporting would leave its starter
    // waiting for good: count it as a failed start.
    pthread_mutex_lock(&t->start_mutex);
    bool silent = !t->reported;
    pthread_mutex_unlock(&t->start_mutex);
    if (silent) report(t, -1, true);
    return nullptr;
}

void destroy_record(WorkerThread* t) {
    pthread_cond_destroy(&t->start_cond);
    pthread_mutex_destroy(&t->start_mutex);
    pthread_mutex_destroy(&t->wait_mutex);
    t->~WorkerThread();
    free(t);
}

}  // namespace

WorkerThread* os_thread_start(const char* name, OsThreadEntry entry, void* user_data,
                              int /*flags*/, size_t stack_size, int /*priority*/) {
    if (!entry) return nullptr;
    void* mem = calloc(1, sizeof(WorkerThread));
    if (!mem) return nullptr;
    auto* t = new (mem) WorkerThread{};
    t->user_data = user_data;
    t->entry = entry;
    pthread_mutex_init(&t->start_mutex, nullptr);
    pthread_cond_init(&t->start_cond, nullptr);
    pthread_mutex_init(&t->wait_mutex, nullptr);

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // Smaller requests, such as 4096, keep the default stack size.
    if (stack_size >= 65536) pthread_attr_setstacksize(&attr, stack_size);
    int rc = pthread_create(&t->handle, &attr, thread_trampoline, t);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        destroy_record(t);
        return nullptr;
    }
    if (name && *name) {
        // Linux allows 16 bytes for a thread name, NUL included, and refuses longer ones, so the
        // name is cut to 15 characters.
        char shortname[16];
        strncpy(shortname, name, 15);
        shortname[15] = 0;
        pthread_setname_np(t->handle, shortname);
    }
    pthread_mutex_lock(&t->start_mutex);
    while (!t->reported) pthread_cond_wait(&t->start_cond, &t->start_mutex);
    int result = t->start_result;
    pthread_mutex_unlock(&t->start_mutex);
    if (result == 0) return t;
    pthread_join(t->handle, nullptr);
    destroy_record(t);
    return nullptr;
}

WorkerThread* os_thread_init(WorkerThread* thread) { return thread; }
void* os_thread_userdata(WorkerThread* thread) { return thread ? thread->user_data : nullptr; }
void os_thread_started(WorkerThread* thread) { report(thread, 0, true); }

// A result of 0 is stored without releasing the starter; if the entry then returns with no further
// report, the trampoline turns it into -1. A nonzero result such as 5 wakes the starter, which
// joins the worker and returns null.
void os_thread_start_failed(WorkerThread* thread, int result) {
    report(thread, result, result != 0);
}

void os_thread_request_stop(WorkerThread* thread) {
    if (!thread) return;
    pthread_mutex_lock(&thread->wait_mutex);
    thread->stop_requested.store(1);
    if (OsEvent* e = thread->waiting_on) {
        // Holding the event's mutex keeps the broadcast from falling between a waiter's test of
        // stop_requested and its sleep, where it would be lost. The order is wait_mutex, then the
        // event's mutex; os_wait_condition does not hold both at once.
        pthread_mutex_lock(&e->mutex);
        pthread_cond_broadcast(&e->cond);
        pthread_mutex_unlock(&e->mutex);
    }
    pthread_mutex_unlock(&thread->wait_mutex);
}

int os_thread_stop_requested(WorkerThread* thread) {
    return thread && thread->stop_requested.load() ? 1 : 0;
}

// Blocks until the entry returns, so it must be called from a thread other than the worker; the
// record is gone afterwards.
void os_thread_stop(WorkerThread* thread) {
    if (!thread) return;
    os_thread_request_stop(thread);
    pthread_join(thread->handle, nullptr);
    destroy_record(thread);
}
