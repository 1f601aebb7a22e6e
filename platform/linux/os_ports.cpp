// Message ports over Unix-domain sockets in a private per-user folder.
//
// Port "p" is the socket "s.p" in the folder; the lock file "l.p" beside it is held
// with flock by the run that owns the port, so a socket whose lock is free was left
// by a program that ended and is replaced. Each connection carries one message: the
// sender writes it and shuts its side down, the listener checks the peer's uid,
// reads at most OS_PORT_MESSAGE_MAX bytes and answers with one byte.
//
// The listener serves up to kMaxConnections connections at once, each with a
// deadline for its whole message counted from accept, so a slow peer holds only its
// own connection. The answer byte is the commit point: the message is handed to the
// receiver only after the answer went into the sender's socket, and a sender that
// stops waiting shuts its reading side first, so from then on the answer cannot be
// written and the message is dropped. A sender told "failed" never has its message
// delivered. A receiver that has no room answers nothing, which the sender sees as
// a failed send.
#include "platform/os_ports.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/error_codes.h"

namespace {

constexpr char kAck = 'k';
constexpr int kTimeoutSeconds = 5;
constexpr size_t kMaxConnections = 32;

std::mutex g_receiver_mutex;
OsPortReceiver g_receiver = nullptr;
OsPortAdmit g_admit = nullptr;
void* g_receiver_user = nullptr;

struct Port {
    std::string name;
    std::string socket_path;
    int listen_fd = -1;
    int lock_fd = -1;
    int wake_read = -1;
    int wake_write = -1;
    std::thread listener;
};

std::mutex g_port_mutex;  // guards g_port against os_port_create/close on two threads
Port* g_port = nullptr;
char g_port_name[OS_PORT_NAME_MAX + 1] = "";

void close_fd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// The per-user folder; empty when no absolute place for it is known.
std::string port_folder() {
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') return std::string(runtime) + "/glimmerix-ports";
    return "/tmp/glimmerix-ports-" + std::to_string(static_cast<unsigned long>(geteuid()));
}

// Makes the folder when missing; 1 when it is a real folder of ours that nobody else
// may enter.
int make_private_folder(const std::string& folder) {
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return 0;
    struct stat st;
    if (lstat(folder.c_str(), &st) != 0) return 0;
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

int name_ok(const char* name) {
    if (!name) return 0;
    size_t n = strnlen(name, OS_PORT_NAME_MAX + 1);
    if (n == 0 || n > OS_PORT_NAME_MAX) return 0;
    if (memchr(name, '/', n)) return 0;
    return strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

int fill_address(const std::string& path, sockaddr_un* address) {
    memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    if (path.size() >= sizeof address->sun_path) return 0;
    memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return 1;
}

int peer_is_us(int fd) {
    ucred cred;
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return 0;
    return cred.uid == geteuid();
}

void set_timeouts(int fd) {
    timeval tv = {kTimeoutSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

int64_t now_ms() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// One connection being served: its message so far and when it must be complete.
struct Connection {
    int fd;
    int64_t deadline;
    std::string message;
};

// A complete message: the receiver is asked for room, the sender is answered, and
// only an answer that went out hands the message over.
void answer(Port* port, int fd, const std::string& message) {
    std::lock_guard<std::mutex> hold(g_receiver_mutex);
    if (g_admit && !g_admit(message.size(), g_receiver_user)) return;  // full: no answer
    if (send(fd, &kAck, 1, MSG_NOSIGNAL | MSG_DONTWAIT) != 1) return;  // the sender gave up
    if (g_receiver) g_receiver(port->name.c_str(), message.c_str(), message.size(), g_receiver_user);
}

// Reads what the connection has. 1 while its message goes on; 0 when the connection
// is done: answered, broken off or too long.
int serve_readable(Port* port, Connection& c) {
    char chunk[65536];
    for (;;) {
        ssize_t got = recv(c.fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (got > 0) {
            if (c.message.size() + static_cast<size_t>(got) > OS_PORT_MESSAGE_MAX) return 0;
            c.message.append(chunk, static_cast<size_t>(got));
            continue;
        }
        if (got == 0) {
            answer(port, c.fd, c.message);
            return 0;
        }
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

// Takes the waiting connections while there is room; another user's program is
// closed at once, without an answer.
void accept_waiting(Port* port, std::vector<Connection>& connections) {
    while (connections.size() < kMaxConnections) {
        int fd = accept4(port->listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (!peer_is_us(fd)) {
            close(fd);
            continue;
        }
        connections.push_back({fd, now_ms() + kTimeoutSeconds * 1000, {}});
    }
}

// Milliseconds until the earliest deadline, or -1 without connections.
int poll_timeout(const std::vector<Connection>& connections) {
    if (connections.empty()) return -1;
    int64_t first = connections.front().deadline;
    for (const Connection& c : connections)
        if (c.deadline < first) first = c.deadline;
    int64_t left = first - now_ms();
    return left < 0 ? 0 : static_cast<int>(left);
}

void listen_loop(Port* port) {
    std::vector<Connection> connections;
    std::vector<pollfd> fds;
    for (;;) {
        fds.clear();
        fds.push_back({port->wake_read, POLLIN, 0});
        // A full table leaves new peers waiting in the backlog.
        fds.push_back({connections.size() < kMaxConnections ? port->listen_fd : -1, POLLIN, 0});
        for (const Connection& c : connections) fds.push_back({c.fd, POLLIN, 0});
        if (poll(fds.data(), fds.size(), poll_timeout(connections)) < 0 && errno != EINTR) break;
        if (fds[0].revents) break;
        const int64_t now = now_ms();
        std::vector<Connection> kept;
        for (size_t i = 0; i < connections.size(); ++i) {
            Connection& c = connections[i];
            bool open = true;
            if (fds[i + 2].revents) open = serve_readable(port, c);
            if (open && now >= c.deadline) open = false;  // too slow: no answer, nothing delivered
            if (open)
                kept.push_back(std::move(c));
            else
                close(c.fd);
        }
        connections = std::move(kept);
        if (fds[1].revents & POLLIN) accept_waiting(port, connections);
    }
    for (Connection& c : connections) close(c.fd);
}

void free_port(Port* port) {
    if (port->listener.joinable()) {
        char byte = 0;
        while (write(port->wake_write, &byte, 1) < 0 && errno == EINTR) {
        }
        port->listener.join();
    }
    if (port->listen_fd >= 0) unlink(port->socket_path.c_str());
    close_fd(port->listen_fd);
    close_fd(port->wake_read);
    close_fd(port->wake_write);
    close_fd(port->lock_fd);  // releases the flock last, after the socket is gone
    delete port;
}

int open_port(const char* name, Port* port) {
    std::string folder = port_folder();
    if (!make_private_folder(folder)) return ERR_CREATEPORT;
    port->name = name;
    port->socket_path = folder + "/s." + name;
    std::string lock_path = folder + "/l." + name;
    port->lock_fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (port->lock_fd < 0) return ERR_CREATEPORT;
    if (flock(port->lock_fd, LOCK_EX | LOCK_NB) != 0)
        return errno == EWOULDBLOCK ? ERR_PORTNOTAVAIL : ERR_CREATEPORT;
    // The lock is ours: whatever socket file is there belongs to a program that ended.
    unlink(port->socket_path.c_str());
    sockaddr_un address;
    if (!fill_address(port->socket_path, &address)) return ERR_WRONGUSAGE;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return ERR_CREATEPORT;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return ERR_CREATEPORT;
    }
    port->listen_fd = fd;
    chmod(port->socket_path.c_str(), 0600);
    if (listen(fd, 16) != 0) return ERR_CREATEPORT;
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return ERR_CREATEPORT;
    port->wake_read = pipe_fds[0];
    port->wake_write = pipe_fds[1];
    try {
        port->listener = std::thread(listen_loop, port);
    } catch (...) {
        return ERR_CREATEPORT;
    }
    return 0;
}

}  // namespace

void os_port_set_receiver(OsPortReceiver receiver, void* user, OsPortAdmit admit) {
    std::lock_guard<std::mutex> hold(g_receiver_mutex);
    g_receiver = receiver;
    g_admit = admit;
    g_receiver_user = user;
}

int os_port_socket_path(const char* name, char* buffer, size_t size) {
    if (!name_ok(name)) return 0;
    std::string path = port_folder() + "/s." + name;
    sockaddr_un address;
    if (!fill_address(path, &address) || path.size() >= size) return 0;
    memcpy(buffer, path.c_str(), path.size() + 1);
    return 1;
}

int os_port_name_valid(const char* name) {
    char path[sizeof(sockaddr_un::sun_path)];
    return os_port_socket_path(name, path, sizeof path);
}

int os_port_create(const char* name) {
    if (!os_port_name_valid(name)) return ERR_WRONGUSAGE;
    std::lock_guard<std::mutex> hold(g_port_mutex);
    if (g_port) {
        free_port(g_port);
        g_port = nullptr;
        g_port_name[0] = 0;
    }
    auto* port = new Port;
    int result = open_port(name, port);
    if (result != 0) {
        // free_port unlinks the socket only when this port bound it, so a refused
        // name leaves the live owner's socket alone.
        free_port(port);
        return result;
    }
    g_port = port;
    snprintf(g_port_name, sizeof g_port_name, "%s", name);
    return 0;
}

const char* os_port_name(void) { return g_port_name; }

namespace {

// The next byte of the connection: 1 with *byte set, 0 at its end or on an error,
// -1 when the wait timed out.
int next_byte(int fd, char* byte) {
    for (;;) {
        ssize_t got = recv(fd, byte, 1, 0);
        if (got == 1) return 1;
        if (got < 0 && errno == EINTR) continue;
        return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? -1 : 0;
    }
}

// 1 when the listener answered that it took the message. Giving up shuts the reading
// side before the last look, so an answer that comes later cannot be written and the
// listener drops the message instead of delivering one reported as failed. After the
// answer the listener hands the message over and closes the connection; waiting for
// that close makes a message to this run's own port queued once the send returns.
int await_answer(int fd) {
    char answer = 0;
    int got = next_byte(fd, &answer);
    if (got < 0) {
        shutdown(fd, SHUT_RD);
        got = recv(fd, &answer, 1, MSG_DONTWAIT) == 1 ? 1 : 0;
    }
    if (got != 1 || answer != kAck) return 0;
    char more = 0;
    next_byte(fd, &more);
    return 1;
}

}  // namespace

int os_port_send(const char* name, const char* message, size_t length) {
    if (!os_port_name_valid(name) || length > OS_PORT_MESSAGE_MAX) return ERR_WRONGUSAGE;
    sockaddr_un address;
    if (!fill_address(port_folder() + "/s." + name, &address)) return ERR_WRONGUSAGE;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return ERR_SENDMESSAGE;
    int result = 0;
    set_timeouts(fd);  // also bounds a connect that waits for a full backlog
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // A live port whose backlog stayed full is busy, not missing.
        result = errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? ERR_SENDMESSAGE : ERR_FINDPORT;
    } else if (!peer_is_us(fd)) {
        result = ERR_FINDPORT;
    } else {
        size_t done = 0;
        while (done < length && result == 0) {
            ssize_t put = send(fd, message + done, length - done, MSG_NOSIGNAL);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) result = ERR_SENDMESSAGE;
            else done += static_cast<size_t>(put);
        }
        if (result == 0 && (shutdown(fd, SHUT_WR) != 0 || !await_answer(fd))) result = ERR_SENDMESSAGE;
    }
    close(fd);
    return result;
}

void os_port_close(void) {
    std::lock_guard<std::mutex> hold(g_port_mutex);
    if (!g_port) return;
    free_port(g_port);
    g_port = nullptr;
    g_port_name[0] = 0;
}
