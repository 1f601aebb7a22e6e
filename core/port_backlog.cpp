// The bounded count of port messages waiting for the script. See port_backlog.h.
#include "core/port_backlog.h"

#include <string.h>

#include <atomic>

#include "core/event_queue.h"

namespace {

std::atomic<size_t> g_messages{0};
std::atomic<size_t> g_bytes{0};

// The bytes a block counts for: its two texts with their NUL bytes.
size_t block_bytes(const char* block) {
    size_t name = strlen(block) + 1;
    return name + strlen(block + name) + 1;
}

}  // namespace

int port_backlog_admit(size_t length, void*) {
    return g_messages.load() < PORT_BACKLOG_MAX_MESSAGES && g_bytes.load() + length <= PORT_BACKLOG_MAX_BYTES;
}

int port_backlog_post(char* block) {
    const size_t bytes = block_bytes(block);
    // Counted first: the script thread may take and release the notice at once.
    g_messages.fetch_add(1);
    g_bytes.fetch_add(bytes);
    if (evq_post(EVK_PORT_MESSAGE, ObjectId{0, block}, 0, 0, 0, 1)) return 1;
    g_messages.fetch_sub(1);
    g_bytes.fetch_sub(bytes);
    return 0;
}

void port_backlog_release(const void* block) {
    if (!block) return;
    g_messages.fetch_sub(1);
    g_bytes.fetch_sub(block_bytes(static_cast<const char*>(block)));
}

void port_backlog_reset(void) {
    g_messages.store(0);
    g_bytes.store(0);
}
