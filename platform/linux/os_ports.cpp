// Message ports over Unix-domain sockets in a private per-user folder.
//
// Port "p" is the socket "s.p" in the folder; the lock file "l.p" beside it is held
// with flock by the run that owns the port, so a socket whose lock is free was left
// by a program that ended and is replaced. Each connection carries one message: the
// sender writes it and shuts its side down, the listener checks the peer's uid,
// reads at most OS_PORT_MESSAGE_MAX bytes, hands the text to the receiver and
// answers with one byte.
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
#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>

#include "base/error_codes.h"

namespace {

constexpr char kAck = 'k';
constexpr int kTimeoutSeconds = 5;

std::mutex g_receiver_mutex;
OsPortReceiver g_receiver = nullptr;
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

// Reads one message; 1 with `out` filled, 0 when it broke off or was too long.
int read_message(int fd, std::string& out) {
    char chunk[4096];
    for (;;) {
        ssize_t got = recv(fd, chunk, sizeof chunk, 0);
        if (got == 0) return 1;
        if (got < 0) {
            if (errno == EINTR) continue;
            return 0;
        }
        if (out.size() + static_cast<size_t>(got) > OS_PORT_MESSAGE_MAX) return 0;
        out.append(chunk, static_cast<size_t>(got));
    }
}

void serve(Port* port, int fd) {
    set_timeouts(fd);
    if (!peer_is_us(fd)) return;  // another user's program: no answer, nothing delivered
    std::string message;
    if (!read_message(fd, message)) return;
    {
        std::lock_guard<std::mutex> hold(g_receiver_mutex);
        if (g_receiver) g_receiver(port->name.c_str(), message.c_str(), message.size(), g_receiver_user);
    }
    send(fd, &kAck, 1, MSG_NOSIGNAL);
}

void listen_loop(Port* port) {
    for (;;) {
        pollfd fds[2] = {{port->listen_fd, POLLIN, 0}, {port->wake_read, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        int fd = accept4(port->listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        serve(port, fd);
        close(fd);
    }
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
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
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

void os_port_set_receiver(OsPortReceiver receiver, void* user) {
    std::lock_guard<std::mutex> hold(g_receiver_mutex);
    g_receiver = receiver;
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

int os_port_send(const char* name, const char* message, size_t length) {
    if (!os_port_name_valid(name) || length > OS_PORT_MESSAGE_MAX) return ERR_WRONGUSAGE;
    sockaddr_un address;
    if (!fill_address(port_folder() + "/s." + name, &address)) return ERR_WRONGUSAGE;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return ERR_SENDMESSAGE;
    int result = 0;
    set_timeouts(fd);  // also bounds a connect that waits for a full backlog
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || !peer_is_us(fd)) {
        result = ERR_FINDPORT;
    } else {
        size_t done = 0;
        while (done < length && result == 0) {
            ssize_t put = send(fd, message + done, length - done, MSG_NOSIGNAL);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) result = ERR_SENDMESSAGE;
            else done += static_cast<size_t>(put);
        }
        char answer = 0;
        if (result == 0 && (shutdown(fd, SHUT_WR) != 0 || recv(fd, &answer, 1, 0) != 1 || answer != kAck))
            result = ERR_SENDMESSAGE;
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
