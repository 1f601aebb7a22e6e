// Sockets: the os_net_ operations the network library calls. Handles are the
// platform's socket numbers (-1 for none); every socket is made non-blocking and
// close-on-exec, and no call here waits longer than the time it is given.
//
// Status values of the transfer calls: 0 done; -1 nothing could be moved now (or the
// wait ran out); -2 the peer closed the connection or there is no socket; a positive
// value is the platform's socket error (os_net_error_message gives its text).
//
// Threads: any thread; a handle is used by one thread at a time.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Address families of our own (not the platform's codes).
enum : int { OSNET_UNSPEC = 0, OSNET_IPV4 = 4, OSNET_IPV6 = 6 };
// Socket kinds.
enum : int { OSNET_STREAM = 1, OSNET_DATAGRAM = 2 };
// Lookup flags.
enum : int { OSNET_PASSIVE = 1, OSNET_NUMERIC_HOST = 2, OSNET_NUMERIC_SERVICE = 4, OSNET_CANONNAME = 8 };

// A socket address as the platform lays it out (opaque to callers).
struct OsNetAddr {
    int32_t family;    // OSNET_IPV4, OSNET_IPV6 or OSNET_UNSPEC
    uint32_t length;   // bytes used in data
    uint8_t data[128];
};

// 1 when the socket layer is ready (nothing to start on Linux); os_net_cleanup stops it.
int os_net_startup(void);
void os_net_cleanup(void);

// A new socket of the family and kind (IPv6-only for OSNET_IPV6): 0 with *handle set,
// or the socket error.
int os_net_socket(int family, int kind, int* handle);
// Closes a handle; nothing for -1.
void os_net_close(int handle);
// SO_REUSEADDR on: 0 or the socket error.
int os_net_set_reuse(int handle);

// Starts a connect: 0 connected, -1 in progress (ask os_net_connect_wait), else the error.
int os_net_connect_start(int handle, const OsNetAddr* address);
// Waits at most ms for a connect in progress: 0 connected, -1 still in progress, else the error.
int os_net_connect_wait(int handle, int ms);
int os_net_bind(int handle, const OsNetAddr* address);
int os_net_listen(int handle, int backlog);
// A waiting peer: 0 with *peer_handle (non-blocking) and *peer set, -1 none, else the error.
int os_net_accept(int handle, int* peer_handle, OsNetAddr* peer);

// Sends or receives up to size bytes at once (no wait): the status values above;
// *moved receives the bytes moved. A receive that reads 0 bytes at the end reports -2.
int os_net_send(int handle, const void* data, size_t size, size_t* moved);
int os_net_receive(int handle, void* buffer, size_t size, size_t* moved);
int os_net_sendto(int handle, const void* data, size_t size, size_t* moved, const OsNetAddr* to);
int os_net_recvfrom(int handle, void* buffer, size_t size, size_t* moved, OsNetAddr* from);
// Waits at most ms (0: not at all) until the handle is readable (or closed): 0 yes, -1 no.
int os_net_wait_readable(int handle, int ms);
int os_net_wait_writable(int handle, int ms);
// One-byte look-ahead that consumes nothing: 0 data waiting, -1 nothing, -2 closed, else the error.
int os_net_peek(int handle, int datagram);

// Looks up host and service (null host: any address): 0 with up to max addresses in
// out and their number in *count, else a lookup error code (os_net_gai_error_message).
int os_net_lookup(const char* host, const char* service, int family, int kind, int flags, OsNetAddr* out, int max,
                  int* count);
// The official name of a host (through the lookup's canonical name): 0 or a lookup error.
int os_net_canonical_name(const char* host, char* out, size_t size);
// The name the host database gives a dotted IPv4 address: 0, or a lookup error when the
// database has no entry for it (a numeric address never names itself here).
int os_net_host_by_ipv4(const uint8_t address[4], char* out, size_t size);
// The numeric host text and port of an address: 0 or a lookup error code.
int os_net_addr_text(const OsNetAddr* address, char* host, size_t size, int* port);
// The local or remote address of a socket: 0 or the socket error.
int os_net_local_addr(int handle, OsNetAddr* out);
int os_net_peer_addr(int handle, OsNetAddr* out);

// Texts: of a status value or socket error ("timeout", "closed", "connection refused",
// ...), of a lookup error ("host not found", ...), of a system error number.
const char* os_net_error_message(int status);
const char* os_net_gai_error_message(int code);
const char* os_net_system_error_text(int code);

// The host name: 0, or -1 when it cannot be read.
int os_net_host_name(char* out, size_t size);
// The interfaces that are up and not loopback: {name, 0, address, 0}... ended by an
// empty name (release with free), or null when they cannot be listed. Without
// include_all, link-local addresses (169.254/16, fe80::) are left out.
char* os_net_local_interfaces(int include_all);
// "%02X:..." of the first adapter with a hardware address; nothing written without one.
void os_net_mac_address(char* out, size_t size);
