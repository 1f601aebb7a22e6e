// Named message ports between programs of the same user.
//
// A run owns at most one port. Other programs (of the same user only) send it one
// text message per connection; the platform hands each message to the receiver
// installed with os_port_set_receiver, on the port's own listener thread, which
// serves several senders at once and gives each a few seconds for its message. On Linux a
// port is a Unix-domain socket in a private per-user folder ($XDG_RUNTIME_DIR/
// glimmerix-ports, or /tmp/glimmerix-ports-<uid> when that is unset or not an
// absolute path), made 0700 and
// refused when it belongs to someone else or others may enter it.
#pragma once

#include <stddef.h>

// The longest port name and the longest message a port carries, in bytes.
enum {
    OS_PORT_NAME_MAX = 127,
    OS_PORT_MESSAGE_MAX = 1 << 20,
};

// Called on the listener thread with the receiving port's name and the message
// (`length` bytes, followed by a NUL byte that `length` does not count), once the
// sender has been told that the message arrived. Both texts are only valid during
// the call. It must not block for long: the other connections wait.
typedef void (*OsPortReceiver)(const char* port, const char* message, size_t length, void* user);

// Called on the listener thread for a complete message of `length` bytes before its
// sender is answered: 1 when the receiver has room for it, 0 to refuse it (the
// sender then gets ERR_SENDMESSAGE and the receiver never sees the message).
typedef int (*OsPortAdmit)(size_t length, void* user);

// Installs the receiver of every port created afterwards (null drops messages) and
// the check for room (null takes every message).
void os_port_set_receiver(OsPortReceiver receiver, void* user, OsPortAdmit admit = nullptr);

// 1 when `name` can name a port: 1 to OS_PORT_NAME_MAX bytes, no '/', no NUL, not
// "." or "..", and short enough that its socket path fits the system's limit.
int os_port_name_valid(const char* name);

// Makes `name` this run's port, closing an earlier one first. 0; ERR_WRONGUSAGE for
// a name os_port_name_valid refuses; ERR_PORTNOTAVAIL when a live port of that name
// exists (a socket left behind by a program that ended is replaced); ERR_CREATEPORT
// when the folder, the socket or the listener thread cannot be made (or the folder
// is not private).
int os_port_create(const char* name);

// The name of this run's port, or "" when there is none; for the thread that
// creates and closes the port.
const char* os_port_name(void);

// Sends `message` (`length` bytes) to the port `name` and waits until its receiver
// has taken it. 0; ERR_WRONGUSAGE for a bad name or a message longer than
// OS_PORT_MESSAGE_MAX; ERR_FINDPORT when no live port of that name exists or its
// owner is another user; ERR_SENDMESSAGE when the port stayed busy, the connection
// broke off, or the receiver had no room or did not answer in time (the message is
// then never delivered). This run's own port may be the target.
int os_port_send(const char* name, const char* message, size_t length);

// Closes this run's port: stops the listener and removes the socket. Safe to call
// when there is none.
void os_port_close(void);

// Writes the socket path of port `name` into `buffer` (NUL-terminated). 1, or 0 when
// the name is refused or the path does not fit.
int os_port_socket_path(const char* name, char* buffer, size_t size);
