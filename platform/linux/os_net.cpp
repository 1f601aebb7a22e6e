// Sockets over POSIX (see platform/os_net.h).
#include "platform/os_net.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <netpacket/packet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Wraps non-blocking sockets as integer handles and reports socket outcomes as one status number:
// 0 for done, -1 for not yet, -2 for closed, a positive errno value for other failures. Addresses
// filled by os_net_lookup go unchanged into connect, bind and sendto. After a -1, a caller can
// sleep in os_net_wait_readable or os_net_wait_writable and repeat the call. Look-ups return the
// resolver's own codes instead, which os_net_gai_error_message puts into words. No state is kept
// between calls, and a socket stays open until os_net_close.
int to_af(int family) {
    if (family == OSNET_IPV4) return AF_INET;
    if (family == OSNET_IPV6) return AF_INET6;
    return AF_UNSPEC;
}

int from_af(int af) {
    if (af == AF_INET) return OSNET_IPV4;
    if (af == AF_INET6) return OSNET_IPV6;
    return OSNET_UNSPEC;
}

// Falls back to EIO so that a failed call can't come out as 0, which callers read as success. Call
// it before anything else that may change errno.
int error_now() { return errno > 0 ? errno : EIO; }

// EINTR counts too: nothing was moved, so the caller may simply repeat the call.
bool would_block(int e) { return e == EAGAIN || e == EWOULDBLOCK || e == EINTR; }

// The length is tested before the memset, so a rejected address leaves out untouched. On success
// the bytes past length are zero.
int fill_addr(OsNetAddr* out, const sockaddr* sa, socklen_t len) {
    if (len > sizeof out->data) return EINVAL;
    std::memset(out, 0, sizeof *out);
    std::memcpy(out->data, sa, len);
    out->length = len;
    out->family = from_af(sa->sa_family);
    return 0;
}

const sockaddr* sa_of(const OsNetAddr* a) { return reinterpret_cast<const sockaddr*>(a->data); }

// Returns the events that occurred, or 0 for both a timeout and a failed poll. POLLERR and POLLHUP
// can come back without being asked for, so a broken socket counts as ready and the next call on
// it finds the error.
int poll_one(int handle, short events, int ms) {
    pollfd p{handle, events, 0};
    int r;
    do r = poll(&p, 1, ms);
    while (r < 0 && errno == EINTR);
    return r > 0 ? p.revents : 0;
}

}  // namespace

// POSIX sockets need no process-wide set-up, so this succeeds unconditionally and the clean-up has
// nothing to undo.
int os_net_startup(void) { return 1; }
void os_net_cleanup(void) {}

int os_net_socket(int family, int kind, int* handle) {
    *handle = -1;
    const int type = (kind == OSNET_DATAGRAM ? SOCK_DGRAM : SOCK_STREAM) | SOCK_NONBLOCK | SOCK_CLOEXEC;
    const int fd = socket(to_af(family), type, 0);
    if (fd < 0) return error_now();
    // Keeps IPv4 traffic off an IPv6 socket, so a separate IPv4 socket can listen on the same
    // port.
    if (family == OSNET_IPV6) {
        int on = 1;
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    }
    // Sends small writes at once instead of holding them back to be joined with later ones.
    if (kind == OSNET_STREAM) {
        int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    *handle = fd;
    return 0;
}

void os_net_close(int handle) {
    if (handle >= 0) close(handle);
}

// Takes effect on a later bind, so call it before os_net_bind. It lets a restarted listener take a
// port whose old connections are still in TIME_WAIT.
int os_net_set_reuse(int handle) {
    int on = 1;
    return setsockopt(handle, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 ? 0 : error_now();
}

int os_net_connect_start(int handle, const OsNetAddr* address) {
    if (handle < 0) return -2;
    if (connect(handle, sa_of(address), address->length) == 0) return 0;
    const int e = errno;
    // An interrupted connect goes on in the background just like EINPROGRESS, so both report -1
    // and are finished through os_net_connect_wait.
    return e == EINPROGRESS || e == EINTR ? -1 : e;
}

// Completes what os_net_connect_start began: -1 means still connecting, 0 connected, and a
// positive value is the reason it failed.
int os_net_connect_wait(int handle, int ms) {
    if (handle < 0) return -2;
    const int ev = poll_one(handle, POLLOUT, ms);
    if (!ev) return -1;
    int err = 0;
    socklen_t len = sizeof err;
    // A socket turns writable when its connect fails as well as when it succeeds; only SO_ERROR
    // tells the two apart. Reading it also clears it, so the reason can be fetched once.
    if (getsockopt(handle, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return error_now();
    return err;
}

int os_net_bind(int handle, const OsNetAddr* address) {
    if (handle < 0) return -2;
    return bind(handle, sa_of(address), address->length) == 0 ? 0 : error_now();
}

int os_net_listen(int handle, int backlog) {
    if (handle < 0) return -2;
    return listen(handle, backlog) == 0 ? 0 : error_now();
}

int os_net_accept(int handle, int* peer_handle, OsNetAddr* peer) {
    *peer_handle = -1;
    if (handle < 0) return -2;
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    // On Linux an accepted socket doesn't inherit the listener's non-blocking mode, so both flags
    // are asked for again here.
    const int fd = accept4(handle, reinterpret_cast<sockaddr*>(&ss), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    // ECONNABORTED means one waiting peer left before it was accepted. The listener itself still
    // works, so this is reported as -1 like an empty queue.
    if (fd < 0) return would_block(errno) || errno == ECONNABORTED ? -1 : error_now();
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    fill_addr(peer, reinterpret_cast<sockaddr*>(&ss), len);
    *peer_handle = fd;
    return 0;
}

// May take only part of the data: with size 1000 and room for 600, it returns 0 with *moved at
// 600, and the caller sends the rest from there.
int os_net_send(int handle, const void* data, size_t size, size_t* moved) {
    *moved = 0;
    if (handle < 0) return -2;
    // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE, which
    // ends the process by default. With it the call fails with EPIPE, reported as -2.
    const ssize_t n = send(handle, data, size, MSG_NOSIGNAL);
    if (n >= 0) {
        *moved = static_cast<size_t>(n);
        return 0;
    }
    if (would_block(errno)) return -1;
    return errno == EPIPE || errno == ECONNRESET ? -2 : error_now();
}

int os_net_receive(int handle, void* buffer, size_t size, size_t* moved) {
    *moved = 0;
    if (handle < 0) return -2;
    ssize_t n = recv(handle, buffer, size, 0);
    if (n < 0 && errno == ECONNRESET) n = recv(handle, buffer, size, 0);  // retried once
    if (n > 0) {
        *moved = static_cast<size_t>(n);
        return 0;
    }
    // On a stream, zero bytes mean the peer finished sending.
    if (n == 0) return -2;
    if (would_block(errno)) return -1;
    return errno == ECONNRESET ? -2 : error_now();
}

int os_net_sendto(int handle, const void* data, size_t size, size_t* moved, const OsNetAddr* to) {
    *moved = 0;
    if (handle < 0) return -2;
    const ssize_t n = sendto(handle, data, size, MSG_NOSIGNAL, sa_of(to), to->length);
    if (n >= 0) {
        *moved = static_cast<size_t>(n);
        return 0;
    }
    if (would_block(errno)) return -1;
    // ECONNREFUSED here is the answer to an earlier datagram that found no one listening, not a
    // verdict on this one.
    return errno == ECONNREFUSED ? -2 : error_now();
}

int os_net_recvfrom(int handle, void* buffer, size_t size, size_t* moved, OsNetAddr* from) {
    *moved = 0;
    if (handle < 0) return -2;
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    const ssize_t n = recvfrom(handle, buffer, size, 0, reinterpret_cast<sockaddr*>(&ss), &len);
    // Zero is a success here, unlike in os_net_receive, because a datagram may be empty. A
    // datagram longer than size is cut, and its remainder is lost.
    if (n >= 0) {
        *moved = static_cast<size_t>(n);
        fill_addr(from, reinterpret_cast<sockaddr*>(&ss), len);
        return 0;
    }
    if (would_block(errno)) return -1;
    return errno == ECONNREFUSED ? -2 : error_now();
}

int os_net_wait_readable(int handle, int ms) {
    // A closed handle counts as ready, so the caller goes on to the read, which then reports -2
    // instead of a timeout.
    if (handle < 0) return 0;
    return poll_one(handle, POLLIN, ms) ? 0 : -1;
}

int os_net_wait_writable(int handle, int ms) {
    if (handle < 0) return 0;
    return poll_one(handle, POLLOUT, ms) ? 0 : -1;
}

// Tests for input without consuming it: 0 when something can be read, -1 when nothing has arrived
// yet, -2 at the end of a stream. The datagram flag makes an empty datagram count as input.
int os_net_peek(int handle, int datagram) {
    if (handle < 0) return -2;
    char c;
    const ssize_t n = recv(handle, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0 || (datagram && n == 0)) return 0;
    if (n == 0) return -2;
    if (would_block(errno)) return -1;
    return errno == ECONNRESET ? -2 : error_now();
}

int os_net_lookup(const char* host, const char* service, int family, int kind, int flags, OsNetAddr* out, int max,
                  int* count) {
    *count = 0;
    addrinfo hints{};
    hints.ai_family = to_af(family);
    // Naming one socket type keeps the resolver from listing the same address once for each type.
    hints.ai_socktype = kind == OSNET_DATAGRAM ? SOCK_DGRAM : SOCK_STREAM;
    if (flags & OSNET_PASSIVE) hints.ai_flags |= AI_PASSIVE;
    if (flags & OSNET_NUMERIC_HOST) hints.ai_flags |= AI_NUMERICHOST;
    if (flags & OSNET_NUMERIC_SERVICE) hints.ai_flags |= AI_NUMERICSERV;
    addrinfo* list = nullptr;
    const int r = getaddrinfo(host, service, &hints, &list);
    if (r) return r;
    for (addrinfo* a = list; a && *count < max; a = a->ai_next) {
        if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
        // The count moves only after a successful copy, so a skipped entry leaves no gap in out
        // and its slot is used by the next one.
        if (fill_addr(&out[*count], a->ai_addr, a->ai_addrlen) == 0) ++*count;
    }
    freeaddrinfo(list);
    return 0;
}

int os_net_canonical_name(const char* host, char* out, size_t size) {
    addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int r = getaddrinfo(host, nullptr, &hints, &list);
    if (r) return r;
    // A numeric address names itself; ask the host database for its name.
    char name[NI_MAXHOST] = "";
    // NI_NAMEREQD makes a missing host name an error instead of returning the number as text, and
    // that error leads to the fallback: the resolver's canonical name, or else host as given.
    if (getnameinfo(list->ai_addr, list->ai_addrlen, name, sizeof name, nullptr, 0, NI_NAMEREQD) != 0)
        std::snprintf(name, sizeof name, "%s", list->ai_canonname ? list->ai_canonname : host);
    std::snprintf(out, size, "%s", name);
    freeaddrinfo(list);
    return 0;
}

int os_net_host_by_ipv4(const uint8_t address[4], char* out, size_t size) {
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    std::memcpy(&sin.sin_addr, address, 4);
    char name[NI_MAXHOST] = "";
    const int r = getnameinfo(reinterpret_cast<const sockaddr*>(&sin), sizeof sin, name, sizeof name, nullptr, 0,
                              NI_NAMEREQD);
    if (r) return r;
    std::snprintf(out, size, "%s", name);
    return 0;
}

// Both numeric flags keep this from asking a name server, so it doesn't wait on the network, and
// they make serv plain digits for atoi.
int os_net_addr_text(const OsNetAddr* address, char* host, size_t size, int* port) {
    char serv[NI_MAXSERV] = "";
    const int r = getnameinfo(sa_of(address), address->length, host, static_cast<socklen_t>(size), serv, sizeof serv,
                              NI_NUMERICHOST | NI_NUMERICSERV);
    if (r) return r;
    *port = std::atoi(serv);
    return 0;
}

// After a bind to port 0 this is how to learn which port the system picked.
int os_net_local_addr(int handle, OsNetAddr* out) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (getsockname(handle, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return error_now();
    return fill_addr(out, reinterpret_cast<sockaddr*>(&ss), len);
}

int os_net_peer_addr(int handle, OsNetAddr* out) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (getpeername(handle, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return error_now();
    return fill_addr(out, reinterpret_cast<sockaddr*>(&ss), len);
}

// Takes socket statuses only. A look-up code would be misread: glibc's EAI_NONAME is -2, which is
// "closed" here but "host not found" in os_net_gai_error_message.
const char* os_net_error_message(int status) {
    switch (status) {
        case 0: return "none";
        case -1: return "timeout";
        case -2: return "closed";
        case EACCES: return "permission denied";
        case EADDRINUSE: return "address already in use";
        case ECONNABORTED:
        case ECONNRESET: return "closed";
        case EISCONN: return "already connected";
        case ETIMEDOUT: return "timeout";
        case ECONNREFUSED: return "connection refused";
        default: break;
    }
    if (status < 0) return "unknown error";
    return os_net_system_error_text(status);
}

const char* os_net_gai_error_message(int code) {
    switch (code) {
        case EAI_NONAME:
#ifdef EAI_NODATA
        case EAI_NODATA:
#endif
            return "host not found";
        case EAI_AGAIN: return "temporary failure in name resolution";
        case EAI_FAMILY: return "address family not supported";
        case EAI_MEMORY: return "memory allocation failure";
        case EAI_SERVICE: return "service not supported for socket type";
        case EAI_SOCKTYPE: return "socket type not supported";
        default: return gai_strerror(code);
    }
}

const char* os_net_system_error_text(int code) {
    const char* t = strerror(code);
    return t ? t : "Unknown error";
}

int os_net_host_name(char* out, size_t size) {
    if (gethostname(out, size) != 0) return -1;
    // A name that was cut to fit may lack its terminator, so the last byte is set regardless. This
    // needs a size of at least 1.
    out[size - 1] = 0;
    return 0;
}

char* os_net_local_interfaces(int include_all) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return nullptr;
    size_t cap = 256, used = 0;
    char* block = static_cast<char*>(std::malloc(cap));
    for (ifaddrs* a = list; a && block; a = a->ifa_next) {
        if (!a->ifa_addr || !(a->ifa_flags & IFF_UP) || (a->ifa_flags & IFF_LOOPBACK)) continue;
        const int af = a->ifa_addr->sa_family;
        if (af != AF_INET && af != AF_INET6) continue;
        char host[NI_MAXHOST];
        const socklen_t len = af == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        if (getnameinfo(a->ifa_addr, len, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) continue;
        // Link-local addresses are left out unless include_all is set.
        if (!include_all && (std::strncmp(host, "169.254.", 8) == 0 || std::strncmp(host, "fe80:", 5) == 0))
            continue;
        const size_t need = std::strlen(a->ifa_name) + std::strlen(host) + 3;
        if (used + need + 1 > cap) {
            cap = (used + need + 1) * 2;
            char* grown = static_cast<char*>(std::realloc(block, cap));
            // A failed realloc leaves the old block allocated, so it has to be freed here; the
            // null then carries the failure to the return.
            if (!grown) {
                std::free(block);
                block = nullptr;
                break;
            }
            block = grown;
        }
        used += static_cast<size_t>(std::snprintf(block + used, cap - used, "%s", a->ifa_name)) + 1;
        used += static_cast<size_t>(std::snprintf(block + used, cap - used, "%s", host)) + 1;
    }
    if (block) block[used] = 0;
    freeifaddrs(list);
    return block;
}

// Takes the first non-loopback interface with a six-byte hardware address. If there is none, out
// is left as it was, so the caller should set it beforehand. The full text needs 18 bytes with its
// terminator.
void os_net_mac_address(char* out, size_t size) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_PACKET || (a->ifa_flags & IFF_LOOPBACK)) continue;
        const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
        if (ll->sll_halen != 6) continue;
        const unsigned char* m = ll->sll_addr;
        std::snprintf(out, size, "%02X:%02X:%02X:%02X:%02X:%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
        break;
    }
    freeifaddrs(list);
}
