/*
 * Runs a worker's body between the creation and release of its lock and event, and boils the
 * outcome down to one code for the final report.
 */
#include "core/workers.h"

#include "base/error_codes.h"

void worker_run_body(WorkerThread* thread, void* record, void* argument, OsLock** lock, OsEvent** event,
                     WorkerBody body) {
    os_thread_init(thread);
    *lock = os_lock_new();
    *event = *lock ? os_event_new() : nullptr;
    int failed = 0;
    if (!*lock) {
        failed = ERR_SEMAPHORE;
    } else if (!*event) {
        failed = ERR_CREATEEVENT;
    } else {
        os_thread_started(thread);
        // A null body fails like one that returns 0.
        if (!body || !body(record, argument, thread)) failed = ERR_THREAD;
    }
    if (*event) os_event_free(*event);
    if (*lock) os_lock_free(*lock);
    *event = nullptr;
    *lock = nullptr;
    os_thread_start_failed(thread, failed);
}
