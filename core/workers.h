// The common body of the runtime's worker threads (external program, directory
// monitor): start handshake, the record's lock and event, the platform body, and
// the final report.
#pragma once

#include "platform/os.h"

// The platform body: runs until told to stop; non-zero when it ran.
typedef int (*WorkerBody)(void* record, void* argument, WorkerThread* thread);

// Run as (or from) a worker entry. Creates *lock and *event for the record, reports
// the start, runs the body, then frees the event and the lock (the fields are reset
// to null) and ends with os_thread_start_failed: non-zero when the lock, the event
// or the body failed, so a starter still waiting learns of it.
void worker_run_body(WorkerThread* thread, void* record, void* argument, OsLock** lock, OsEvent** event,
                     WorkerBody body);
