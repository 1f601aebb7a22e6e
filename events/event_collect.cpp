// One collection pass (see event_collect.h).
#include "events/event_collect.h"
#include "events/event_handlers.h"

#include <cstdio>
#include <cstring>

#include "base/error_codes.h"
#include "core/event_queue.h"
#include "core/memory.h"
#include "core/port_backlog.h"
#include "core/timers.h"
#include "display/display.h"
#include "events/buttons.h"
#include "events/collect_hooks.h"
#include "events/event_dispatch.h"
#include "events/event_records.h"
#include "events/input_state.h"
#include "events/label_events.h"
#include "events/raw_events.h"
#include "events/script_timers.h"
#include "vm/vm_labels.h"


// Starts with its hooks null; the functions here test a hook before calling it, so a library that
// has installed none is skipped.
CollectHooks g_collect_hooks{};

namespace {

void set_name(EventRecord* r, const char* name) { std::snprintf(r->name, sizeof r->name, "%s", name); }

// Fired timers of the timer service: intervals and timeouts with a callback.
int collect_timers(EventRecord* r) {
    // A null node starts the walk through the fired timers, and timer_collect returning null ends
    // it.
    TimerNode* node = nullptr;
    do {
        int kind = TIMER_NOTHING;
        ObjectId id{};
        node = timer_collect(node, &kind, &id);
        // In a do-while loop, continue goes on to the test of node, so an empty answer with a null
        // node ends the loop.
        if (kind == TIMER_NOTHING) continue;
        ScriptTimer* t = nullptr;
        const bool interval = kind == TIMER_PERIODIC;
        // The service reports only a kind and an identifier. A timer that can no longer be found,
        // or that has no callback, produces no record.
        if ((interval ? interval_find(id, &t) : timeout_find(id, &t)) != 0 || t->function < 0) continue;
        r->kind = interval ? EVK_INTERVAL : EVK_TIMEOUT;
        set_name(r, interval ? "Interval" : "Timeout");
        r->source = t;
        r->object = t->header.id;
        r->function = t->function;
        r->userdata = t->userdata;
        if (int rc = queue_event_record(r, 1)) return rc;
    } while (node);
    return 0;
}

// One notice of the cross-thread queue by its kind: the global slot, record kind and name.
struct NoticeEvent {
    int notice;
    // Index into g_global_slots, or -1 when the callback arrives with the notice itself.
    int slot;
    int32_t kind;
    const char* name;
};
// Only an entry of kind EVK_RUN_CALLBACK may have slot -1, since collect_notices indexes
// g_global_slots with the slot of the other kinds. Both directory notices share one handler and
// name but keep separate record kinds.
constexpr NoticeEvent kNotices[] = {
    {EVK_SAMPLE_END, GSLOT_ONSAMPLEEND, EVK_MEDIA, "OnSampleEnd"},
    {EVK_SAMPLE_LOOP, GSLOT_ONSAMPLELOOP, EVK_MEDIA, "OnSampleLoop"},
    {EVK_MUSIC_END, GSLOT_ONMUSICEND, EVK_MEDIA, "OnMusicEnd"},
    {EVK_VIDEO_END, GSLOT_ONVIDEOEND, EVK_MEDIA, "OnVideoEnd"},
    {EVK_PROGRAM_FINISHED, GSLOT_RUNFINISHED, EVK_RUN_FINISHED, "RunFinished"},
    {EVK_PROGRAM_OUTPUT, GSLOT_RUNOUTPUT, EVK_RUN_OUTPUT, "RunOutput"},
    {EVK_DEFERRED_CALLBACK, -1, EVK_RUN_CALLBACK, "RunCallback"},
    {EVK_PORT_MESSAGE, GSLOT_ONUSERMESSAGE, EVK_USER_MESSAGE, "OnUserMessage"},
    {EVK_DIR_CHANGED, GSLOT_DIRECTORYCHANGED, EVK_DIRECTORY_CHANGED, "DirectoryChanged"},
    {EVK_FILE_CHANGE, GSLOT_DIRECTORYCHANGED, EVK_DIR_CHANGED_ENTRY, "DirectoryChanged"},
};

// The block a RunCallback notice carries: the two references it takes over.
struct DeferredCall {
    int32_t function;
    int32_t userdata;
};

int collect_notices(EventRecord* r) {
    int notice = 0, first = 0, second = 0;
    ObjectId id{};
    // Empties the queue one notice at a time, so after an error return the remaining notices wait
    // for a later pass.
    while (evq_pop(&notice, &id, &first, &second)) {
        const NoticeEvent* e = nullptr;
        for (const NoticeEvent& n : kNotices)
            if (n.notice == notice) e = &n;
        // For kinds with data, the identifier's pointer is a memory block. This function has to
        // free it or pass it on in a record's raw_data.
        void* data = evq_kind_has_data(notice) ? id.pointer : nullptr;
        if (!e) {
            sys_free(data);
            continue;
        }
        // A port message dropped here leaves the backlog; one that becomes a record
        // leaves it when the record is freed.
        const bool port_message = notice == EVK_PORT_MESSAGE;
        r->kind = e->kind;
        set_name(r, e->name);
        // The pointer of a notice with data names a block, not an object, so the record gets an
        // empty identifier instead.
        r->object = data ? ObjectId{0, nullptr} : id;
        r->value1 = first;
        r->value2 = second;
        if (e->kind == EVK_RUN_CALLBACK) {
            auto* call = static_cast<DeferredCall*>(data);
            if (!call) continue;
            r->function = call->function;
            r->userdata = call->userdata;
        } else {
            const HandlerSlot& slot = g_global_slots[e->slot];
            if (e->kind == EVK_RUN_FINISHED) {
                // Set before the handler test, so event_record_clear sees the source when the
                // notice is dropped.
                r->source = id.pointer;
                if (slot.function < 0) {
                    event_record_clear(r);
                    continue;
                }
            }
            if (slot.function < 0) {
                // port_backlog_release is handed the block, so it has to run before the block is
                // freed.
                if (port_message) port_backlog_release(data);
                sys_free(data);
                event_record_clear(r);
                continue;
            }
            r->function = slot.function;
            r->userdata = slot.userdata;
        }
        // From here the record carries the block; the paths above that drop a notice never reach
        // this line.
        r->raw_data = data;
        if (e->kind == EVK_USER_MESSAGE && data) {
            // Two strings: the sender's marker, then the message the record names.
            const char* text = static_cast<const char*>(data);
            // For the bytes "ab", 0, "hello", 0 the marker's length is 2, so the text starts at
            // byte 3. It points into raw_data's block and lives only as long as that does.
            r->text = text + std::strlen(text) + 1;
        }
        // When queueing fails the block is still this function's to release, and a port message
        // must leave the backlog here too.
        if (int rc = queue_event_record(r, 1)) {
            if (port_message) port_backlog_release(data);
            sys_free(data);
            event_record_clear(r);
            return rc;
        }
    }
    return 0;
}

// One "OnMouseMove" per display whose pointer moved and that has a handler.
int collect_motion(EventRecord* r) {
    for (Display* d = display_list_head(); d; d = display_of(d->header.next)) {
        // The moved flag is only read here. collect_hover needs it later in the same pass and is
        // the one to clear it.
        if (!display_pointer_moved(d) || d->handlers[DSLOT_ONMOUSEMOVE] < 0) continue;
        r->kind = EVK_MOUSE_MOVE;
        set_name(r, "OnMouseMove");
        r->display = d;
        r->function = d->handlers[DSLOT_ONMOUSEMOVE];
        r->userdata = d->handler_userdata[DSLOT_ONMOUSEMOVE];
        if (int rc = queue_event_record(r, 1)) return rc;
    }
    return 0;
}

struct NetSlot {
    int32_t kind;
    int slot;
    const char* name;
};
// The order is part of the interface: entry i stands for bit i of the mask given to the network
// hooks. Moving an entry would ask for the wrong events.
constexpr NetSlot kNetSlots[] = {
    {EVK_RECEIVE_UDP, GSLOT_ONRECEIVEUDPDATA, "OnReceiveUDPData"},
    {EVK_CONNECT, GSLOT_ONCONNECT, "OnConnect"},
    {EVK_RECEIVE, GSLOT_ONRECEIVEDATA, "OnReceiveData"},
    {EVK_DISCONNECT, GSLOT_ONDISCONNECT, "OnDisconnect"},
};

// Called back by poll_network for an arrival; context is the record that collect_network passed
// along. A kind outside the table, or one without a handler, is ignored and returns 0.
int queue_net_arrival(void* context, const NetArrival& a) {
    auto* r = static_cast<EventRecord*>(context);
    for (const NetSlot& n : kNetSlots) {
        if (n.kind != a.kind) continue;
        const HandlerSlot& slot = g_global_slots[n.slot];
        if (slot.function < 0) return 0;
        r->kind = a.kind;
        set_name(r, n.name);
        r->source = a.source;
        r->source2 = a.second;
        r->object = a.object;
        r->function = slot.function;
        r->userdata = slot.userdata;
        return queue_event_record(r, 1);
    }
    return 0;
}

// The network events a handler is installed for (NETPOLL_ bits, in kNetSlots' order).
unsigned network_events_wanted() {
    unsigned wanted = 0;
    // The bound must match the number of entries in kNetSlots. Handlers for OnConnect and
    // OnDisconnect alone give 2 + 8 = 10.
    for (unsigned i = 0; i < 4; ++i)
        if (g_global_slots[kNetSlots[i].slot].function >= 0) wanted |= 1u << i;
    return wanted;
}

// Network objects: the polls of the network library for the events with a handler.
int collect_network(EventRecord* r) {
    if (!g_collect_hooks.poll_network) return 0;
    const unsigned wanted = network_events_wanted();
    // Without a network handler the poll is skipped altogether.
    if (!wanted) return 0;
    return g_collect_hooks.poll_network(wanted, queue_net_arrival, r);
}

// A label record: dispatching it makes the waiting command jump to the label.
int queue_label(const char* label, int position) {
    // Uses a record of its own, since the label collectors are not given the one collect_events
    // shares among the others.
    EventRecord r;
    event_record_clear(&r);
    r.kind = EVK_LABEL;
    set_name(&r, label);
    // The position found by vm_find_label travels in value1, beside the label's name.
    r.value1 = position;
    return queue_event_record(&r, 1);
}

// Label events: the first raw event that matches an entry whose label the script has;
// the raw events up to and including it are discarded.
int collect_label_events(VMState* vm) {
    if (!label_events_any()) return 0;
    // The lock is held from the first fetch to the flush, so that n means the same raw event in
    // both. The loop is left by break, never by return, so that the unlock below is reached.
    raw_events_lock();
    int rc = 0;
    FetchedRawEvent raw{};
    char label[EVENT_NAME_SIZE];
    for (int n = 0; fetch_raw_event(vm, n, &raw, false); ++n) {
        if (!raw.display || !match_label_event(raw, label, sizeof label)) continue;
        const int position = vm_find_label(vm, label);
        // The script has no such label: the raw event stays queued and the search goes on with the
        // next one.
        if (position < 0) continue;
        // Flushing comes before the unlock and before collect_raw_events, which runs later in the
        // pass.
        flush_raw_events(vm, n, false);
        rc = queue_label(label, position);
        break;
    }
    raw_events_unlock();
    return rc;
}

// Hover: the buttons of every display whose pointer moved, then the over area under the
// current display's pointer (unless the caller is WhileMouseOn).
int collect_hover(VMState* vm, int no_hover_labels) {
    for (Display* d = display_list_head(); d; d = display_of(d->header.next)) {
        if (!display_pointer_moved(d)) continue;
        // Cleared before the buttons are handled, so the flag is down even if collect_button_hover
        // fails.
        display_clear_pointer_moved(d);
        if (int rc = collect_button_hover(vm, d)) return rc;
    }
    Display* d = display_current();
    // This part does not depend on the moved flag: a resting pointer is matched against the over
    // areas as well.
    if (!label_events_any() || no_hover_labels || !d || d->state != DISPLAY_OPEN) return 0;
    char label[EVENT_NAME_SIZE];
    if (!match_label_over(display_mouse_x(d), display_mouse_y(d), label, sizeof label)) return 0;
    const int position = vm_find_label(vm, label);
    return position < 0 ? 0 : queue_label(label, position);
}

}  // namespace

// With a record given, the event is filled into it and queued for later; with a null record, a
// local one is filled and delivered to the handler before the function returns.
int fill_music_buffer_event(VMState* vm, EventRecord* record, const ObjectId& music, int32_t samples, int32_t count) {
    EventRecord now;
    EventRecord* r = record ? record : &now;
    event_record_clear(r);
    const HandlerSlot& slot = g_global_slots[GSLOT_FILLMUSICBUFFER];
    r->kind = EVK_FILL_MUSIC;
    set_name(r, "FillMusicBuffer");
    r->function = slot.function;
    r->userdata = slot.userdata;
    r->object = music;
    r->value1 = samples;
    r->value2 = count;
    if (record) return queue_event_record(r, 1);
    return deliver_event(vm, r, 1, 1);
}

int collect_network_handles(int* handles, int room) {
    if (!g_collect_hooks.watch_network) return 0;
    // The same mask as in collect_network, so handles are requested just for events that have a
    // handler.
    const unsigned wanted = network_events_wanted();
    return wanted ? g_collect_hooks.watch_network(wanted, handles, room) : 0;
}

// Runs the collectors in a fixed order, and the first non-zero code ends the pass. Motion has to
// come before hover, which clears the moved flags, and label events before the other raw events,
// because a match discards the raw events up to it.
int collect_events(VMState* vm, int, int no_hover_labels) {
    EventRecord r;
    event_record_clear(&r);
    // The music hook runs first, ahead of the collectors that fill records.
    if (g_collect_hooks.poll_music)
        if (int rc = g_collect_hooks.poll_music(vm)) return rc;
    if (int rc = collect_timers(&r)) return rc;
    if (int rc = collect_notices(&r)) return rc;
    if (int rc = collect_motion(&r)) return rc;
    if (int rc = collect_network(&r)) return rc;
    if (int rc = collect_label_events(vm)) return rc;
    if (int rc = collect_raw_events(vm)) return rc;
    return collect_hover(vm, no_hover_labels);
}
