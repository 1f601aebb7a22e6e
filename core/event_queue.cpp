/*
 * Keeps a linked list of events behind one lock: posts append at the tail and pops take from the
 * head. Posts work only between evq_init and evq_free; outside that span they drop the event and
 * pops report an empty queue. A data block belongs to the queue from the post on, and to the
 * caller once popped.
 */
#include "core/event_queue.h"

#include <stdlib.h>

#include "platform/os.h"
#include "base/error_codes.h"
#include "core/memory.h"

namespace {

OsLock* g_lock = nullptr;
EventNode* g_head = nullptr;
EventNode* g_tail = nullptr;

void drop_data(int kind, const ObjectId& id) {
    if (evq_kind_has_data(kind)) sys_free(id.pointer);
}

}  // namespace

int evq_init(void) {
    if (g_lock) return 0;
    g_lock = os_lock_new();
    return g_lock ? 0 : ERR_SEMAPHORE;
}

int evq_post(int kind, ObjectId id, int a, int b, int c, int wake) {
    if (!g_lock) {
        drop_data(kind, id);
        return 0;
    }
    // Zero-filling leaves next null, which marks the node as the end of the list.
    auto* node = static_cast<EventNode*>(calloc(1, sizeof(EventNode)));
    if (!node) {
        drop_data(kind, id);
        return 0;
    }
    // Computed in 64 bits and wrapped, so large arguments cannot overflow.
    int64_t first = static_cast<int64_t>(a) * (static_cast<int64_t>(b) - 1);
    // With a = 100, b = 3 and c = 7, first is 200, or 207 for a sample end.
    if (kind == EVK_SAMPLE_END) first += c;
    node->kind = kind;
    node->id = id;
    node->first = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(first)));
    node->second = b;
    os_lock_enter(g_lock);
    if (g_tail) g_tail->next = node;
    else g_head = node;
    g_tail = node;
    os_lock_leave(g_lock);
    if (wake) os_gui_wake();
    return 1;
}

int evq_pop(int* kind, ObjectId* id, int* first, int* second) {
    if (!g_lock) return 0;
    os_lock_enter(g_lock);
    EventNode* node = g_head;
    if (node) {
        g_head = node->next;
        // Taking the last node must clear the tail too, or the next post would link onto freed
        // memory.
        if (!g_head) g_tail = nullptr;
    }
    os_lock_leave(g_lock);
    if (!node) return 0;
    if (kind) *kind = node->kind;
    if (id) *id = node->id;
    if (first) *first = node->first;
    if (second) *second = node->second;
    free(node);
    return 1;
}

void evq_free(void) {
    if (!g_lock) return;
    os_lock_enter(g_lock);
    EventNode* node = g_head;
    // The list is detached under the lock, then freed without holding it.
    g_head = g_tail = nullptr;
    os_lock_leave(g_lock);
    while (node) {
        EventNode* next = node->next;
        drop_data(node->kind, node->id);
        free(node);
        node = next;
    }
    os_lock_free(g_lock);
    g_lock = nullptr;
}
