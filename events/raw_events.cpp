// The raw-event list: posting from any thread, fetching, flushing and expiry on the
// script thread. See raw_events.h for the invariants.
#include "events/raw_events.h"

#include <atomic>
#include <limits>

#include "base/error_codes.h"
#include "core/memory.h"
#include "core/time_value.h"
#include "display/display.h"
#include "events/event_handlers.h"


namespace {

// Count for free_prefix that means the whole list.
constexpr long kAll = std::numeric_limits<long>::max();

// Null until raw_events_init makes the lock, and kept from then on, even after raw_events_free. A
// null lock makes posting, expiry and the lock calls do nothing.
std::atomic<OsLock*> g_lock{nullptr};
RawEvent* g_raw_head = nullptr;
RawEvent* g_tail = nullptr;  // last node, null exactly when g_raw_head is
bool g_enabled = false;
std::atomic<int32_t> g_timeout{RAW_EVENT_TIMEOUT_DEFAULT};

const RawEventClock kPlatformClock{os_get_time, os_get_seconds};
std::atomic<const RawEventClock*> g_clock{&kPlatformClock};

// A display that scales its contents by itself without a scale factor reports no resize.
bool resize_is_absorbed(const Display* d) {
    return d && (d->auto_scale || d->layer_scale) && !d->scale_factor_on;
}

// The data goes before its node, and by the node's type. A block taken by a fetch has left null
// behind, so it is not freed a second time.
void free_node(VMState* vm, RawEvent* node) {
    free_event_data(vm, node->type, node->data);
    sys_free(node);
}

// Unlinks and frees the first count nodes (fewer when the list is shorter).
void free_prefix(VMState* vm, long count) {
    while (g_raw_head && count-- > 0) {
        RawEvent* node = g_raw_head;
        g_raw_head = node->next;
        free_node(vm, node);
    }
    // Without this reset the next post would append to a freed node.
    if (!g_raw_head) g_tail = nullptr;
}

// Holds the lock for one scope, so the early returns in the posting code release it too. Copying
// is ruled out because each copy would leave the lock once more.
struct Held {
    OsLock* lock;
    explicit Held(OsLock* l) : lock(l) { os_lock_enter(lock); }
    ~Held() { os_lock_leave(lock); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
};

}  // namespace

void raw_events_set_clock(const RawEventClock* clock) { g_clock.store(clock ? clock : &kPlatformClock); }

void free_event_data(VMState* vm, uint32_t type, void* data) {
    if (!data) return;
    if (type < RAWEV_FIRST_PLUGIN)
        sys_free(data);
    else
        event_type_data_free(vm, type, data);
}

// A second call keeps the existing lock and just turns posting on again, for example after
// raw_events_free.
int raw_events_init() {
    if (!g_lock.load()) {
        OsLock* lock = os_lock_new();
        if (!lock) return ERR_SEMAPHORE;
        g_lock.store(lock);
    }
    Held held(g_lock.load());
    g_enabled = true;
    return 0;
}

int post_raw_event(Display* display, uint32_t type, uint32_t a, uint32_t b, uint32_t c, void* data) {
    OsLock* lock = g_lock.load();
    if (!lock) return 0;
    Held held(lock);
    // Tested under the lock because raw_events_free clears the flag under it: a post either gets
    // in before the final flush and is freed by it, or sees false and adds nothing.
    if (!g_enabled) return 0;
    if (type == RAWEV_RESIZED && display) {
        // An absorbed resize adds no node and leaves older ones as they are. Otherwise the older
        // ones become void but keep their place, so the positions fetch_raw_event counts by do not
        // shift.
        if (resize_is_absorbed(display)) return 0;
        for (RawEvent* n = g_raw_head; n; n = n->next)
            if (n->type == RAWEV_RESIZED && n->display == display) n->type = RAWEV_VOID;
    }
    auto* node = static_cast<RawEvent*>(sys_alloc(sizeof(RawEvent), 1));
    if (!node) return -1;
    const RawEventClock* clock = g_clock.load();
    node->type = type;
    node->a = a;
    node->b = b;
    node->c = c;
    node->display = display;
    node->data = data;
    node->seconds = clock->get_seconds(0);
    clock->get_time(&node->time);
    node->next = nullptr;
    if (g_tail)
        g_tail->next = node;
    else
        g_raw_head = node;
    g_tail = node;
    return 1;
}

void raw_events_lock() {
    if (OsLock* lock = g_lock.load()) os_lock_enter(lock);
}
void raw_events_unlock() {
    if (OsLock* lock = g_lock.load()) os_lock_leave(lock);
}

const RawEvent* raw_events_head() { return g_raw_head; }

// Copies a node without unlinking it. The result n + 1 is the position of the next node, so a
// caller can loop by passing it back in until it gets 0.
int fetch_raw_event(VMState*, int n, FetchedRawEvent* out, bool take_data) {
    if (n < 0) return 0;
    RawEvent* node = g_raw_head;
    for (int i = 0; node && i < n; ++i) node = node->next;
    if (!node) return 0;
    *out = FetchedRawEvent{};
    out->display = node->display;
    out->type = node->type;
    out->data = node->data;
    out->seconds = node->seconds;
    // The meaning of a, b and c depends on the type: a button has x, y, pressed, while a key has
    // pressed, qualifiers, key. Fields that a type does not use stay zero.
    switch (node->type) {
    case RAWEV_LEFT_BUTTON:
    case RAWEV_RIGHT_BUTTON:
    case RAWEV_MIDDLE_BUTTON:
        out->x = static_cast<int32_t>(node->a);
        out->y = static_cast<int32_t>(node->b);
        out->pressed = static_cast<int32_t>(node->c);
        break;
    case RAWEV_DROP:
    case RAWEV_TOUCH:
        out->x = static_cast<int32_t>(node->a);
        out->y = static_cast<int32_t>(node->b);
        break;
    case RAWEV_KEY:
    case RAWEV_CHAR:
    case RAWEV_RAW_KEY:
        out->pressed = static_cast<int32_t>(node->a);
        out->qualifiers = node->b;
        out->key = node->c;
        break;
    case RAWEV_MENU:
        out->pressed = static_cast<int32_t>(node->c);
        break;
    default:
        break;
    }
    // Ownership moves to the caller here. Without take_data the copied pointer is only borrowed
    // and ends with the node.
    if (take_data) node->data = nullptr;
    return n + 1;
}

int flush_raw_events(VMState* vm, int count, bool lock) {
    OsLock* l = g_lock.load();
    if (lock && l) os_lock_enter(l);
    // A count of 0 frees one node and 4 frees five; every negative count frees all. The lock
    // argument must be false when the caller already holds the lock.
    free_prefix(vm, count < 0 ? kAll : static_cast<long>(count) + 1);
    if (lock && l) os_lock_leave(l);
    return 0;
}

int flush_raw_events_except(VMState* vm, bool (*keep)(uint32_t type)) {
    // Points at the link that leads to the current node, so removing the head needs no special
    // case. The tail is rebuilt on the way as the last node kept, and stays null if none is.
    RawEvent** at = &g_raw_head;
    g_tail = nullptr;
    while (RawEvent* node = *at) {
        if (keep && keep(node->type)) {
            g_tail = node;
            at = &node->next;
            continue;
        }
        *at = node->next;
        free_node(vm, node);
    }
    return 0;
}

void raw_events_forget_display(const Display* display) {
    OsLock* lock = g_lock.load();
    if (!lock || !display) return;
    Held held(lock);
    // The nodes stay in the list; only their pointer is cleared, so no later fetch hands out a
    // display that is gone.
    for (RawEvent* n = g_raw_head; n; n = n->next)
        if (n->display == display) n->display = nullptr;
}

void raw_events_set_timeout(int32_t ms) { g_timeout.store(ms); }
int32_t raw_events_timeout() { return g_timeout.load(); }

int check_expired_raw_events(VMState* vm) {
    OsLock* lock = g_lock.load();
    const int32_t timeout = g_timeout.load();
    if (!lock || timeout == -1) return 0;
    Held held(lock);
    TimeValue now{};
    g_clock.load()->get_time(&now);
    long expired = 0;
    for (RawEvent* n = g_raw_head; n; n = n->next) {
        TimeValue age = now;
        if (time_cmp(&now, &n->time) < 0)
            age = TimeValue{0, 0};  // posted "after" now: a clock that stepped back
        else
            time_sub(&age, &n->time);
        // Whole milliseconds, rounded down: with a time-out of 60000 an age of 60000.9 ms is kept
        // and 60001 ms expires. Nodes are in posting order, so the first one young enough ends the
        // search.
        const uint32_t ms = age.seconds * 1000u + age.microseconds / 1000u;
        // A negative time-out other than -1 counts as a huge one (nothing expires).
        if (ms <= static_cast<uint32_t>(timeout)) break;
        ++expired;
    }
    free_prefix(vm, expired);
    return 0;
}

void raw_events_free(VMState* vm) {
    OsLock* lock = g_lock.load();
    if (lock) os_lock_enter(lock);
    free_prefix(vm, kAll);
    // Cleared under the same lock as the flush, so no post can slip in between; later ones return
    // 0.
    g_enabled = false;
    if (lock) os_lock_leave(lock);
}
