/*
 * Holds the runtime's settings and the system callbacks. Tag lists ending in tag 0 write or read
 * the settings; a tag not handled here is offered to the registered setters or getters in order
 * until one accepts it. Callbacks sit in a third list, which call_system_callbacks walks by kind.
 * All this state is global, and runtime_tags_reset returns it to its starting values.
 */
#include "runtime/tags.h"

#include <cstdlib>
#include <new>

int32_t g_rtag_quiet = 0;
int32_t g_rtag_loader_flag = 0;
int32_t g_rtag_callbacks = 0;
int32_t g_rtag_raise_errors = 1;
int32_t g_rtag_line_info = 0;

namespace {

struct SetterNode {
    SetterNode* next;
    RuntimeTagSetter fn;
};
struct GetterNode {
    GetterNode* next;
    RuntimeTagGetter fn;
};

SetterNode* g_setters = nullptr;
GetterNode* g_getters = nullptr;
SystemCallback* g_callbacks = nullptr;

// Adds at the tail, so handlers and callbacks are asked in the order they were registered.
template <typename Node>
void append(Node*& head, Node* node) {
    Node** p = &head;
    while (*p) p = &(*p)->next;
    *p = node;
}

template <typename Node>
void free_list(Node*& head) {
    while (head) {
        Node* n = head->next;
        delete head;
        head = n;
    }
}

bool in_list(SystemCallback* cb) {
    for (SystemCallback* p = g_callbacks; p; p = p->next)
        if (p == cb) return true;
    return false;
}

}  // namespace

int set_runtime_tag_items(VMState* vm, const TagItem* items) {
    int handled = 0;
    for (const TagItem* t = items; t && t->tag != 0; ++t) {
        switch (t->tag) {
            case RTAG_QUIET: g_rtag_quiet = static_cast<int32_t>(t->value); ++handled; break;
            case RTAG_LOADER_FLAG: g_rtag_loader_flag = static_cast<int32_t>(t->value); ++handled; break;
            // A nesting count rather than a switch: the values 1, 1, 0 leave it at 1, so callbacks
            // stay requested until each request has been matched by a 0.
            case RTAG_CALLBACKS:
                if (t->value != 0)
                    ++g_rtag_callbacks;
                else if (g_rtag_callbacks > 0)
                    --g_rtag_callbacks;  // an unbalanced 0 never drives the count negative
                ++handled;
                break;
            case RTAG_RAISE_ERRORS: g_rtag_raise_errors = static_cast<int32_t>(t->value); ++handled; break;
            case RTAG_LINE_INFO: g_rtag_line_info = static_cast<int32_t>(t->value); ++handled; break;
            default:
                for (SetterNode* s = g_setters; s; s = s->next) {
                    if (s->fn(vm, t->tag, t->value)) {
                        ++handled;
                        break;
                    }
                }
        }
    }
    return handled;
}

int get_runtime_tag_items(VMState* vm, const TagItem* items) {
    int answered = 0;
    for (const TagItem* t = items; t && t->tag != 0; ++t) {
        // When reading, the tag's value is the address that receives the answer. For the settings
        // kept here a null address writes nothing but still counts as answered.
        void* place = reinterpret_cast<void*>(static_cast<intptr_t>(t->value));
        const int32_t* core = nullptr;
        switch (t->tag) {
            case RTAG_QUIET: core = &g_rtag_quiet; break;
            case RTAG_LOADER_FLAG: core = &g_rtag_loader_flag; break;
            case RTAG_CALLBACKS: core = &g_rtag_callbacks; break;
            case RTAG_RAISE_ERRORS: core = &g_rtag_raise_errors; break;
            default: break;
        }
        if (core) {
            if (place) *static_cast<int32_t*>(place) = *core;
            ++answered;
            continue;
        }
        for (GetterNode* g = g_getters; g; g = g->next) {
            if (g->fn(vm, t->tag, place)) {
                ++answered;
                break;
            }
        }
    }
    return answered;
}

int register_runtime_tag_setter(RuntimeTagSetter fn) {
    auto* n = new (std::nothrow) SetterNode{nullptr, fn};
    if (!n) return 1000;
    append(g_setters, n);
    return 0;
}

int register_runtime_tag_getter(RuntimeTagGetter fn) {
    auto* n = new (std::nothrow) GetterNode{nullptr, fn};
    if (!n) return 1000;
    append(g_getters, n);
    return 0;
}

// fn must have the signature that belongs to kind, since it is cast without a check. A kind out of
// range or a failed allocation gives null. The list owns the returned entry, which serves as the
// handle for disabling and removing it.
SystemCallback* add_system_callback(int kind, void* fn, void* user, uint32_t foreign) {
    if (kind < SYSCB_POLL || kind > SYSCB_DROPTARGET) return nullptr;
    auto* cb = new (std::nothrow) SystemCallback{};
    if (!cb) return nullptr;
    cb->kind = kind;
    cb->foreign = foreign;
    cb->user = user;
    switch (kind) {
        case SYSCB_POLL: cb->fn_poll = reinterpret_cast<int (*)(void*)>(fn); break;
        case SYSCB_EVENTLOOP: cb->fn_eventloop = reinterpret_cast<int (*)(VMState*, void*)>(fn); break;
        case SYSCB_VALUE2: cb->fn_value2 = reinterpret_cast<int (*)(int64_t, void*)>(fn); break;
        case SYSCB_TEXTMODE: cb->fn_textmode = reinterpret_cast<int (*)(int64_t, void*)>(fn); break;
        default: cb->fn_droptarget = reinterpret_cast<int (*)(void*, int64_t, void*)>(fn); break;
    }
    append(g_callbacks, cb);
    return cb;
}

void disable_system_callback(SystemCallback* cb, int flag) {
    // The handle is looked up by address before it is written to, so null or an entry already
    // removed is ignored.
    if (in_list(cb)) cb->disabled = flag != 0;
}

void remove_system_callback(SystemCallback* cb) {
    // Walking the links rather than the nodes lets the first entry be unlinked like any other.
    for (SystemCallback** p = &g_callbacks; *p; p = &(*p)->next) {
        if (*p == cb) {
            *p = cb->next;
            delete cb;
            return;
        }
    }
}

// Blocking is kept apart from disabling, so lifting the block leaves individually disabled
// callbacks disabled. An entry added during a block starts unblocked.
void block_system_callbacks(int flag) {
    for (SystemCallback* p = g_callbacks; p; p = p->next) p->blocked = flag;
}

int call_foreign(void*, int) { return 0; }

int call_system_callbacks(VMState* vm, int kind, void* ptr, int64_t value) {
    for (SystemCallback* cb = g_callbacks; cb; cb = cb->next) {
        if (cb->disabled || cb->blocked || cb->kind != kind) continue;
        if (cb->foreign) {
            call_foreign(nullptr, 0);
            continue;
        }
        int r = 0;
        switch (kind) {
            case SYSCB_POLL:
                // A poll callback is repeated while it returns 0. Results 0, 0, -1 end as 0, while
                // 0, 5 return 5; either way, later poll callbacks are not reached.
                do r = cb->fn_poll(cb->user);
                while (r == 0);
                return r == -1 ? 0 : r;
            case SYSCB_EVENTLOOP: r = cb->fn_eventloop(vm, cb->user); break;
            case SYSCB_VALUE2: r = cb->fn_value2(value, cb->user); break;
            case SYSCB_TEXTMODE: r = cb->fn_textmode(value, cb->user); break;
            default: r = cb->fn_droptarget(ptr, value, cb->user); break;
        }
        // A non-zero event loop result stops the walk and goes to the caller. Results of the
        // value, text mode and drop target kinds are dropped, so all their callbacks get their
        // turn.
        if (kind == SYSCB_EVENTLOOP && r != 0) return r;
    }
    return 0;
}

// Deletes the callback entries too, so handles from add_system_callback must not be used as live
// entries afterwards. Raising errors returns to 1, the other settings to 0.
void runtime_tags_reset() {
    free_list(g_setters);
    free_list(g_getters);
    free_list(g_callbacks);
    g_rtag_quiet = 0;
    g_rtag_loader_flag = 0;
    g_rtag_callbacks = 0;
    g_rtag_raise_errors = 1;
    g_rtag_line_info = 0;
}
