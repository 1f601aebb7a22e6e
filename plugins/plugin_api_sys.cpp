// SysApi: system services handed to plugins, including the native-call hooks.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "files/vfs_lock.h"
#include "platform/os.h"
#include "platform/os_display.h"
#include "plugins/plugin_api_internal.h"
#include "plugins/plugin_api_services.h"
#include "plugins/plugin_api_tables.h"
#include "plugins/plugin_caps.h"
#include "core/memory.h"
#include "core/text_encoding.h"
#include "core/time_value.h"
#include "runtime/errors.h"
#include "runtime/object_library.h"
#include "runtime/object_registry.h"
#include "runtime/tags.h"
#include "vm/vm_call.h"
#include "vm/vm_hooks.h"

// Implements the system services plugins reach through one table, from tag queries and time to
// events, locks and native-call hooks. Event slots forward to tables the event layer installs, and
// give a neutral answer until then. A plugin registers a hook and adds functions to it; the VM
// then offers native calls to hook_dispatch, which marks the matching hook as current so that
// hook_notify can send errors to it. plugin_api_install_vm_hooks must have connected both to the
// VM first. The hook list, current hook and installed tables are globals used without a lock.
static_assert(sizeof(PluginTimeValue) == sizeof(TimeValue));
// The plugin structs mirror host structs, and the time functions below cast between them. A change
// of size or of the value offset on one side stops the build here instead of corrupting data at
// run time.
static_assert(sizeof(PluginTagItem) == sizeof(TagItem) && offsetof(TagItem, value) == offsetof(PluginTagItem, value));

// Static storage starts zeroed, so the applet strings read as empty until they are set.
PluginInternalState g_plugin_internal;

void plugin_api_set_applet_strings(const char* title, const char* version, const char* copyright,
                                   const char* author, const char* description, const char* identifier) {
    const char* in[6] = {title, version, copyright, author, description, identifier};
    for (int i = 0; i < 6; ++i) {
        char* out = g_plugin_internal.applet_strings[i];
        // Copies at most 255 characters plus the terminator: a 300-character title keeps its first
        // 255. Null is stored as an empty string.
        std::snprintf(out, PLUGIN_APPLET_STRING_SIZE, "%s", in[i] ? in[i] : "");
    }
}

namespace {

// ---- api_get_internal ----

char* applet_string(uint32_t tag) {
    // Tag 37 breaks the run of 26 to 30, so the index cannot be computed as tag minus 26. The
    // pointer leads into the shared buffer, so a later plugin_api_set_applet_strings changes the
    // text behind it.
    switch (tag) {
        case 26: return g_plugin_internal.applet_strings[0];
        case 27: return g_plugin_internal.applet_strings[1];
        case 28: return g_plugin_internal.applet_strings[2];
        case 29: return g_plugin_internal.applet_strings[3];
        case 30: return g_plugin_internal.applet_strings[4];
        case 37: return g_plugin_internal.applet_strings[5];
        default: return nullptr;
    }
}

// For a query tag, value holds the address to write to. T fixes how many bytes are written, so it
// must match the variable the plugin supplies. A null address is skipped, yet the tag still counts
// as answered.
template <typename T>
void put(const PluginTagItem* t, T value) {
    if (t->value) *reinterpret_cast<T*>(static_cast<intptr_t>(t->value)) = value;
}

// Walks the list up to tag 0 and returns how many tags it recognised. The list 26, 99, 45, 0 gives
// 2, because 99 is unknown.
int api_get_internal(PluginTagItem* tags) {
    if (!tags) return 0;
    int answered = 0;
    // This is null before the main VM exists, and tag 45 then reports null.
    VMState* vm = plugin_api_main_vm();
    for (PluginTagItem* t = tags; t->tag != 0; ++t) {
        switch (t->tag) {
            case 25: put<void*>(t, nullptr); break;
            case 26: case 27: case 28: case 29: case 30: case 37: put<char*>(t, applet_string(t->tag)); break;
            case 31: set_runtime_tags(vm, static_cast<uint32_t>(RTAG_CALLBACKS), t->value, 0); break;
            // For the flag tags value is the setting itself, not an address, and any nonzero value
            // is stored as 1.
            case 33: g_plugin_internal.line_hook_disabled = t->value ? 1 : 0; break;
            case 35: put<int32_t>(t, g_plugin_internal.frame_rate_limit); break;
            case 38: g_plugin_internal.event_wait_flag = t->value ? 1 : 0; break;
            case 39: g_plugin_internal.check_event_flag = t->value ? 1 : 0; break;
            // Resets the error context and ends event waiting in one step; waiting_flag, set by
            // tag 48, is not touched.
            case 40:
                error_context_reset();
                g_plugin_internal.event_wait_flag = 0;
                break;
            case 43: g_plugin_internal.native_call_flag = t->value ? 1 : 0; break;
            case 44: {
                // Starts at 0 so that the plugin reads a defined value even if the query writes
                // nothing.
                int32_t v = 0;
                get_runtime_tags(vm, static_cast<uint32_t>(RTAG_RAISE_ERRORS), &v, 0);
                put<int32_t>(t, v);
                break;
            }
            case 45: put<VMState*>(t, vm); break;
            case 46: put<double>(t, os_dpi_scale()); break;
            case 48: g_plugin_internal.waiting_flag = t->value ? 1 : 0; break;
            // Inside the switch, continue acts on the for loop: it moves on to the next tag and
            // skips the count below.
            default: continue;  // not answered
        }
        ++answered;
    }
    return answered;
}

void sys_set_error_arg_string(const char* s) { set_error_arg_string(s ? s : ""); }
void sys_set_error_arg_number(int n) { set_error_arg_number(n); }
void sys_error_message_for_code(int code, char* buffer, size_t size) { error_message_for_code(code, buffer, size); }
void sys_get_time(PluginTimeValue* out) {
    if (out) os_get_time(reinterpret_cast<TimeValue*>(out));
}
void sys_time_sub(PluginTimeValue* a, const PluginTimeValue* b) {
    time_sub(reinterpret_cast<TimeValue*>(a), reinterpret_cast<const TimeValue*>(b));
}
void sys_time_add(PluginTimeValue* a, const PluginTimeValue* b) {
    time_add(reinterpret_cast<TimeValue*>(a), reinterpret_cast<const TimeValue*>(b));
}
int sys_time_cmp(const PluginTimeValue* a, const PluginTimeValue* b) {
    return time_cmp(reinterpret_cast<const TimeValue*>(a), reinterpret_cast<const TimeValue*>(b));
}
// Negative times become 0. Cast directly, -1 would turn into 4294967295 ms, a sleep of more than
// 49 days.
void sys_sleep(int ms) { os_sleep(ms > 0 ? static_cast<uint32_t>(ms) : 0); }

// No size is passed, so the caller's buffer must hold 256 bytes, the limit given to snprintf
// below.
void time_date_string(char* buffer) {
    if (!buffer) return;
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    struct tm t;
    os_local_time(static_cast<int64_t>(time(nullptr)), &t);
    // tm_mon counts from 0 and tm_year from 1900, so day 5, month 2 and year 100 give
    // "05-Mar-2000". The remainder by 12 keeps a month above 11 inside the table.
    std::snprintf(buffer, 256, "%.2d-%s-%d %.2d:%.2d:%.2d", t.tm_mday, months[t.tm_mon % 12], t.tm_year + 1900,
                  t.tm_hour, t.tm_min, t.tm_sec);
}

// The returned node is the handle that sys_disable_callback and sys_remove_callback expect; they
// cast it back to SystemCallback.
void* api_add_callback(int kind, void* function, void* user) {
    return add_system_callback(kind, function, user, 0);
}
void sys_disable_callback(void* node, int flag) {
    if (node) disable_system_callback(static_cast<SystemCallback*>(node), flag ? 1 : 0);
}
void sys_remove_callback(void* node) {
    if (node) remove_system_callback(static_cast<SystemCallback*>(node));
}

// Returns the new type number, or 0 when the name or list head is missing or the registry refuses.
// list_head is the address of the list's first-object pointer, not an object.
int api_register_object_type(void*, const char* name, void* list_head, void* callback) {
    if (!name || !list_head) return 0;
    int32_t type = 0;
    if (objreg_register_type(static_cast<ObjectHeader**>(list_head), name,
                             reinterpret_cast<ObjectAttrFunction>(callback), &type, 0) != 0)
        return 0;
    return type;
}

// Passes the address of the user_data field, so the chain is released while the object itself
// stays.
void api_free_object_data(VMState* L, void* object) {
    if (!L || !object) return;
    objdata_free_all(L, &static_cast<ObjectHeader*>(object)->user_data);
}

int api_object_exists(int type, PluginObjectId* id) {
    if (!id) return 0;
    ObjectId oid{id->number, id->pointer};
    return objreg_find(static_cast<uint32_t>(type), oid) ? 1 : 0;
}

// ---- events: the event layer installs the bodies (plugin_api_set_events) ----

const PluginEventServices* g_event_services = nullptr;

// The installed table is looked up on each call. A plugin may therefore keep this slot's pointer
// from early on and still reach an event layer that is installed later. The other event slots work
// the same way.
int api_register_event(const char* name, void* callback) {
    return g_event_services ? g_event_services->api_register_event(name, callback) : 0;
}
int api_post_input_event(void* event) { return g_event_services ? g_event_services->api_post_input_event(event) : 0; }
int display_post_event(void* display, void* event) {
    return g_event_services ? g_event_services->display_post_event(display, event) : 0;
}
const PluginEventLoopServices* g_event_loop = nullptr;

int api_process_events(VMState* vm, uint32_t flags) {
    return g_event_loop ? g_event_loop->api_process_events(vm, flags) : 0;
}
int api_pump_events(VMState* vm, uint32_t flags, int* out) {
    if (g_event_loop) return g_event_loop->api_pump_events(vm, flags, out);
    // Without an event loop the output is still set, so the caller does not read an uninitialised
    // value.
    if (out) *out = 0;
    return 0;
}
int api_wait_events(VMState* vm, int argument) { return g_event_loop ? g_event_loop->api_wait_events(vm, argument) : 0; }
int api_register_event2(const char* name, uint32_t flags, void* callbacks) {
    return g_event_services ? g_event_services->api_register_event2(name, flags, callbacks) : 0;
}
int timer_adapter_fire(VMState* vm, void* timer) {
    return g_event_loop ? g_event_loop->timer_adapter_fire(vm, timer) : 0;
}
int set_timer_adapter(PluginInfo* info, uint32_t flags) {
    // The adapter setters answer with an error code instead of 0 while no event layer is
    // installed, so the plugin learns that its adapter was not taken.
    return g_event_loop ? g_event_loop->set_timer_adapter(info, flags) : ERR_SETADAPTER;
}
int api_post_event(int type, void* data) { return g_event_services ? g_event_services->api_post_event(type, data) : 0; }
int api_find_event_type(const char* name, int* out) {
    if (g_event_services) return g_event_services->api_find_event_type(name, out);
    if (out) *out = 0;
    return 0;
}
void event_type_unregister(int type) {
    if (g_event_services) g_event_services->event_type_unregister(type);
}
int set_ipc_adapter(PluginInfo* plugin, uint32_t flags) {
    return g_event_services ? g_event_services->set_ipc_adapter(plugin, flags) : ERR_SETADAPTER;
}
int api_system_folder(int, char* buffer, size_t size) {
    // The folder selector is ignored: the result is an empty path and 0 for every folder.
    if (buffer && size) buffer[0] = 0;
    return 0;
}

// ---- hooks ----

struct HookFunctions {
    // count entries of list are in use out of capacity allocated ones. The hook owns both this
    // record and the list, and hook_unregister frees them.
    size_t count, capacity;
    PluginCFunction* list;
};

// Hooks are linked in the order they were registered, which is also the order in which they are
// asked.
PluginHook* g_hooks = nullptr;
// The hook whose dispatch is running now, or null outside a dispatch.
PluginHook* g_current_hook = nullptr;

// A hook has no function record until its first hook_add_function, so a null record means that it
// claims nothing.
bool hook_lists(const PluginHook* h, PluginCFunction fn) {
    const auto* f = static_cast<const HookFunctions*>(h->functions);
    if (!f) return false;
    for (size_t i = 0; i < f->count; ++i)
        if (f->list[i] == fn) return true;
    return false;
}

// The VM asks before every native call while a hook is registered.
int hook_dispatch(VMState* L, VMCFunction fn, int* result) {
    for (PluginHook* h = g_hooks; h; h = h->next) {
        // The first enabled hook that lists the function takes the call, and later hooks listing
        // it are not asked.
        if (h->disabled || !h->dispatch || !hook_lists(h, fn)) continue;
        // Restores the previous hook when the block is left, by return or by C++ exception. If
        // hook A's dispatch triggers a call taken by B, the current hook goes from A to B and back
        // to A.
        struct Current {
            PluginHook* saved;
            explicit Current(PluginHook* now) : saved(g_current_hook) { g_current_hook = now; }
            ~Current() { g_current_hook = saved; }
        } current(h);
        int r = h->dispatch(h, L, fn, h->user_data);
        if (result) *result = r;
        // 1 tells the VM that a hook handled the call and that result is set; 0 below means no
        // hook wanted it.
        return 1;
    }
    return 0;
}

int hook_notify(VMState* L, int code) {
    // Only the hook in the middle of a dispatch hears of the error; one raised outside any
    // dispatch gives 0.
    PluginHook* h = g_current_hook;
    if (!h || !h->notify) return 0;
    h->notify(h, L, code, h->user_data);
    return 1;
}

PluginHook* hook_register(void*, void*, PluginHookDispatch dispatch, PluginHookNotify notify, void* user) {
    // Flag 1 zero-fills the block, so next, functions and disabled start out empty. The append
    // below and hook_lists depend on that.
    auto* h = static_cast<PluginHook*>(sys_alloc(sizeof(PluginHook), 1));
    if (!h) return nullptr;
    h->dispatch = dispatch;
    h->notify = notify;
    h->user_data = user;
    PluginHook** tail = &g_hooks;
    while (*tail) tail = &(*tail)->next;
    *tail = h;
    vm_set_plugin_interception(1);
    return h;
}

void hook_unregister(PluginHook* hook) {
    if (!hook) return;
    // p points at the link that leads to the hook, so the first hook needs no special case. A
    // pointer that is not in the list matches nothing, and nothing is freed.
    for (PluginHook** p = &g_hooks; *p; p = &(*p)->next) {
        if (*p != hook) continue;
        *p = hook->next;
        // Otherwise hook_notify could follow a pointer to the block freed below.
        if (g_current_hook == hook) g_current_hook = nullptr;
        auto* f = static_cast<HookFunctions*>(hook->functions);
        if (f) {
            sys_free(f->list);
            sys_free(f);
        }
        sys_free(hook);
        break;
    }
    // Once the last hook is gone the VM no longer has to ask before native calls.
    if (!g_hooks) vm_set_plugin_interception(0);
}

int hook_add_function(PluginHook* hook, PluginCFunction fn) {
    if (!hook || !fn) return 0;
    // A function already listed counts as success and is not stored twice.
    if (hook_lists(hook, fn)) return 1;
    auto* f = static_cast<HookFunctions*>(hook->functions);
    if (!f) {
        f = static_cast<HookFunctions*>(sys_alloc(sizeof(HookFunctions), 1));
        if (!f) return 0;
        // The record is attached while still empty. If the list allocation below fails, the record
        // stays valid with count 0 and the next call uses it again.
        hook->functions = f;
    }
    if (f->count == f->capacity) {
        // Capacity runs 8, 16, 32 and so on: adding the ninth function allocates 16 entries and
        // copies 8.
        size_t cap = f->capacity ? f->capacity * 2 : 8;
        auto* list = static_cast<PluginCFunction*>(sys_alloc(cap * sizeof(PluginCFunction), 0));
        // Leaving before the old list is touched keeps the functions added so far.
        if (!list) return 0;
        // On the first growth the old list is null, and memcpy must not be given a null source.
        if (f->count) std::memcpy(list, f->list, f->count * sizeof(PluginCFunction));
        sys_free(f->list);
        f->list = list;
        f->capacity = cap;
    }
    f->list[f->count++] = fn;
    return 1;
}

void hook_set_notify(PluginHook* hook, PluginHookNotify notify) {
    if (hook) hook->notify = notify;
}
PluginHookNotify hook_get_notify(PluginHook* hook) { return hook ? hook->notify : nullptr; }
// A disabled hook keeps its place and its functions, and the VM goes on asking because the list is
// not empty.
void hook_set_disabled(PluginHook* hook, int disabled) {
    if (hook) hook->disabled = disabled ? 1 : 0;
}

// ---- locks, debug output, dates, text ----

void* sys_lock_new(void) { return os_lock_new(); }
void sys_lock_free(void* lock) {
    if (lock) os_lock_free(static_cast<OsLock*>(lock));
}
void sys_lock_enter(void* lock) {
    if (lock) os_lock_enter(static_cast<OsLock*>(lock));
}
void sys_lock_leave(void* lock) {
    if (lock) os_lock_leave(static_cast<OsLock*>(lock));
}

// Debug output of a plugin: the format comes from the plugin itself (its own code).
void sys_debug_print(const char* format, va_list args) {
    if (!format) return;
    std::vfprintf(stdout, format, args);
    // Flushes at once so that the text is not lost in the buffer if the program stops abruptly
    // afterwards.
    std::fflush(stdout);
}

void date_now_record(void* out) {
    if (out) vfs_date_from_time(static_cast<int64_t>(time(nullptr)), static_cast<DateRecord*>(out));
}

char* sys_text_convert_dup(const char* text, int from, int to) {
    if (!text) return nullptr;
    return text_convert_dup(text, from, to, nullptr);
}

int sys_plugin_list_add(PluginInfo* info, uint32_t capability) { return plugin_list_add(info, capability); }
void sys_plugin_list_remove(PluginInfo* info, uint32_t capability) { plugin_list_remove(info, capability); }
int sys_plugin_set_ext_flag(PluginInfo* info, uint32_t capability, uint32_t value) {
    return plugin_set_ext_flag(info, capability, value);
}

int api_script_position(VMState* L, PluginScriptPosition* out) {
    if (!out) return 0;
    // A null VM falls back to the main one. If that is null too, the line is 0 and the script name
    // empty.
    VMState* vm = L ? L : plugin_api_main_vm();
    out->line = vm ? current_script_line(vm) : 0;
    out->pad = 0;
    const char* fn = error_context_function();
    // A missing or empty function name becomes "----", so the plugin can print the field without a
    // check.
    out->function = (fn && *fn) ? fn : "----";
    out->script = vm ? current_script_name(vm) : "";
    if (!out->script) out->script = "";
    return 0;
}

// The return value is the current UTF-8 mode; tag 1 additionally asks for encoding_explicit. A
// null list is allowed and gives just the mode.
int api_unicode_mode(PluginTagItem* tags) {
    for (PluginTagItem* t = tags; t && t->tag; ++t)
        if (t->tag == 1) put<int32_t>(t, g_plugin_internal.encoding_explicit);
    return text_utf8_mode ? 1 : 0;
}

int api_call_error_handler(VMState* L, int code) {
    if (L && vm_error_handler_ready()) return vm_call_error_handler(L, code);
    // With no VM or no handler ready the code comes back unchanged, so the caller can still act on
    // the error.
    return code;
}

int api_strcmp_mode(const char* a, const char* b, uint32_t flags) {
    // Null sorts before any string: null against "x" gives -1, the reverse 1, and two nulls are
    // equal.
    if (!a || !b) return a == b ? 0 : (a ? 1 : -1);
    // Only bit 0 of flags counts, so 3 selects mode 1 and 2 selects mode 0.
    return text_strcmp_mode(a, b, (flags & 1) ? 1 : 0);
}

int api_random_bytes(void* buffer, size_t length) {
    // A null buffer is accepted only together with length 0.
    if (!buffer && length) return 0;
    return os_random_bytes(buffer, length);
}

}  // namespace

// Only the pointer is stored, so the table must outlive its use; null brings the neutral answers
// back.
void plugin_api_set_events(const PluginEventServices* table) { g_event_services = table; }
void plugin_api_set_event_loop(const PluginEventLoopServices* table) { g_event_loop = table; }

// Connecting the functions does not start interception; hook_register switches that on with the
// first hook.
void plugin_api_install_vm_hooks() {
    vm_plugin_hooks.intercept = hook_dispatch;
    vm_plugin_hooks.notify_error = hook_notify;
}

// Position decides which service a slot offers, so new entries must follow the SysApi struct.
// api_free and api_post_input_event each fill two slots with one body.
const SysApi g_plugin_sys_api = {
    api_get_internal,
    register_user_error,
    sys_set_error_arg_string,
    sys_set_error_arg_number,
    sys_error_message_for_code,
    sys_get_time,
    sys_time_sub,
    sys_time_add,
    sys_time_cmp,
    sys_sleep,
    time_date_string,
    api_alloc,
    api_free,
    api_add_callback,
    api_register_event,
    api_post_input_event,
    display_post_event,
    api_register_object_type,
    api_free_object_data,
    api_register_file_type,
    api_process_events,
    hook_register,
    hook_unregister,
    hook_add_function,
    hook_set_notify,
    hook_get_notify,
    hook_set_disabled,
    api_post_input_event,
    api_pump_events,
    api_wait_events,
    sys_lock_new,
    sys_lock_free,
    sys_lock_enter,
    sys_lock_leave,
    sys_disable_callback,
    sys_remove_callback,
    api_register_event2,
    sys_debug_print,
    timer_adapter_fire,
    set_timer_adapter,
    date_now_record,
    sys_text_convert_dup,
    api_free,
    sys_plugin_list_add,
    sys_plugin_list_remove,
    sys_plugin_set_ext_flag,
    api_post_event,
    api_script_position,
    api_find_event_type,
    api_unicode_mode,
    api_call_error_handler,
    api_strcmp_mode,
    api_random_bytes,
    api_system_folder,
    api_object_exists,
    event_type_unregister,
    set_ipc_adapter,
};
