// Directory watches over inotify. A watch is opened on the caller's thread (so a
// folder that cannot be watched is known at once) and then waited on by a worker.
#include <errno.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/os.h"

// Owns the inotify descriptor; allocated with calloc, so os_dir_watch_close releases it with free.
struct OsDirWatch {
    int fd;
    int wd;
};

OsDirWatch* os_dir_watch_open(const char* path) {
    if (!path || !*path) return nullptr;
    // Non-blocking, so that the read loop in os_dir_watch_wait ends with EAGAIN once the queue is
    // drained instead of hanging there.
    int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return nullptr;
    // IN_ONLYDIR makes adding the watch fail when the path is not a directory.
    const uint32_t mask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_ATTRIB |
                          IN_CLOSE_WRITE | IN_ONLYDIR;
    int wd = inotify_add_watch(fd, path, mask);
    if (wd < 0) {
        close(fd);
        return nullptr;
    }
    auto* w = static_cast<OsDirWatch*>(std::calloc(1, sizeof(OsDirWatch)));
    if (!w) {
        close(fd);
        return nullptr;
    }
    w->fd = fd;
    w->wd = wd;
    return w;
}

namespace {

// Gives 0 for an entry that appeared, 1 for one that went and 2 for one altered. A rename inside
// the folder arrives as two events, so it is told as 1 for the old name and 0 for the new.
int change_kind(uint32_t mask) {
    if (mask & (IN_CREATE | IN_MOVED_TO)) return 0;
    if (mask & (IN_DELETE | IN_MOVED_FROM)) return 1;
    if (mask & (IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE)) return 2;
    return -1;
}

}  // namespace

// Returns the number of changes told, 0 on a timeout or an interrupted poll, -1 on failure.
// `notify` runs on the calling thread, and its name points into the local buffer, so it must be
// copied to outlive the call.
int os_dir_watch_wait(OsDirWatch* watch, int timeout_ms, OsDirWatchNotify notify, void* user) {
    if (!watch) return -1;
    struct pollfd p{watch->fd, POLLIN, 0};
    int r = poll(&p, 1, timeout_ms);
    if (r < 0) return errno == EINTR ? 0 : -1;
    if (r == 0) return 0;
    if (p.revents & (POLLERR | POLLNVAL)) return -1;
    alignas(struct inotify_event) char buffer[16384];
    int changes = 0;
    for (;;) {
        ssize_t n = read(watch->fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) break;
            return changes ? changes : -1;
        }
        if (n == 0) break;
        // Records vary in length: the 16-byte header is followed by ev.len bytes of null-padded
        // name, so a len of 16 moves `at` by 32.
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(struct inotify_event)) <= n;) {
            struct inotify_event ev;
            std::memcpy(&ev, buffer + at, sizeof ev);
            const char* name = ev.len ? buffer + at + sizeof(struct inotify_event) : "";
            at += static_cast<ssize_t>(sizeof(struct inotify_event) + ev.len);
            if (ev.mask & IN_IGNORED) return changes ? changes : -1;  // the folder went away
            int kind = change_kind(ev.mask);
            if (kind < 0) continue;
            ++changes;
            if (notify) notify(user, kind, name);
        }
    }
    return changes;
}

void os_dir_watch_close(OsDirWatch* watch) {
    if (!watch) return;
    inotify_rm_watch(watch->fd, watch->wd);
    close(watch->fd);
    std::free(watch);
}
