// The port messages a run has taken in and not yet handed to its script: port notices
// on the cross-thread queue and the event records made of them. They are bounded in
// number and in bytes, so a receiver that does not keep up refuses further messages
// (their senders get the send error) instead of growing without end.
//
// A message counts from port_backlog_post until port_backlog_release gets its block:
// when the collector drops the notice, or when the record that owns the block is
// freed (after its delivery, by a purge, or at shut-down).
//
// Threads: room is asked and blocks are posted on a port's listener thread or a
// plugin's thread; blocks are released on the script thread. The counts are atomic.
#pragma once

#include <stddef.h>

enum {
    PORT_BACKLOG_MAX_MESSAGES = 1024,
    PORT_BACKLOG_MAX_BYTES = 16 << 20,
};

// 1 when a message of `length` bytes still fits, else 0. The signature is that of a
// port's room check (OsPortAdmit); `user` is not used.
int port_backlog_admit(size_t length, void* user);

// Counts the port message block {port, NUL, message, NUL} (from sys_alloc) and posts
// it as a port notice that wakes the main loop. 1 when queued; 0 when it could not be
// queued (the block is then freed and not counted).
int port_backlog_post(char* block);

// The block of a posted port message leaves the backlog (it is not freed here).
// Null is ignored.
void port_backlog_release(const void* block);

// Forgets every count: for shut-down, once the queue and the records are empty.
void port_backlog_reset(void);
