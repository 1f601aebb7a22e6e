// The run's message port, SendMessage and RunCallback. See event_ports.h.
#include "events/event_ports.h"

#include <string>
#include <string_view>
#include <vector>

#include "base/error_codes.h"
#include "core/command_text.h"
#include "core/event_queue.h"
#include "core/memory.h"
#include "core/port_backlog.h"
#include "graphics/adapter_entry.h"
#include "platform/os_ports.h"
#include "plugins/plugin_info.h"
#include "runtime/errors.h"

namespace {

// Routes port creation, sending and closing to one of two places: the adapter plugin when one is
// set, otherwise the platform's port routines. The adapter pointer makes that choice in each of
// these operations, and a port handle the adapter returned is kept beside it, to be given back
// through the same adapter. Deferred calls bypass ports and go into the cross-thread queue as a
// small heap block. An adapter can be set only while the permission flag is on.
PluginInfo* g_ipc_adapter = nullptr;
void* g_adapter_port = nullptr;  // the adapter's handle of this run's port
int g_adapters_allowed = 1;

using CreateIPCPortFn = void* (*)(const char* name, void* tags);
using FreeIPCPortFn = void (*)(void* port);
using SendIPCMessageFn = int (*)(const char* port, const char* message, size_t size, void* tags);

// Does nothing without a handle, so it can run before any port was made. Clearing the handle keeps
// a second call from freeing the same port twice.
void free_adapter_port() {
    if (!g_adapter_port) return;
    adapter_entry_call<FreeIPCPortFn>(g_ipc_adapter, &PluginInfo::FreeIPCPort, g_adapter_port);
    g_adapter_port = nullptr;
}

// The block a RunCallback notice carries (the collector takes both references over).
struct PortDeferredCall {
    int32_t function;
    int32_t userdata;
};

}  // namespace

int event_port_create(const char* name, size_t length) {
    if (length > OS_PORT_NAME_MAX) return ERR_WRONGUSAGE;
    if (g_ipc_adapter) {
        // The old port goes before the new one is requested, so a run never holds two. If the
        // adapter then returns null, the run has no port.
        free_adapter_port();
        g_adapter_port =
            adapter_entry_call<CreateIPCPortFn>(g_ipc_adapter, &PluginInfo::CreateIPCPort, name, static_cast<void*>(nullptr));
        return g_adapter_port ? 0 : ERR_CREATEPORT;
    }
    const int rc = os_port_create(name);
    if (rc == ERR_PORTNOTAVAIL) set_error_arg_string(name);
    return rc;
}

int event_port_send(const char* port, std::string_view command, const std::vector<std::string_view>& arguments) {
    size_t size = command.size() + 4 + 1;
    for (std::string_view a : arguments) size += a.size() + 4;
    // Refuses an empty command, one with a space, and arguments the text cannot carry.
    std::string message;
    // Building comes before the choice of route, so both routes refuse the same malformed commands
    // and nothing has been sent when an error returns.
    if (int e = command_text_build(command, arguments, &message)) return e;
    if (g_ipc_adapter) {
        const int ok = adapter_entry_call<SendIPCMessageFn>(g_ipc_adapter, &PluginInfo::SendIPCMessage, port,
                                                            message.c_str(), size, static_cast<void*>(nullptr));
        return ok ? 0 : ERR_SENDMESSAGE;
    }
    const int rc = os_port_send(port, message.data(), message.size());
    if (rc == ERR_FINDPORT) set_error_arg_string(port);
    return rc;
}

// On success the block and both references belong to the queue notice. On ERR_MEM nothing was
// posted and the caller must still release the references.
int event_post_deferred_call(int32_t function, int32_t userdata) {
    auto* call = static_cast<PortDeferredCall*>(sys_alloc(sizeof(PortDeferredCall), 0));
    if (!call) return ERR_MEM;
    call->function = function;
    call->userdata = userdata;
    evq_post(EVK_DEFERRED_CALLBACK, ObjectId{0, call}, 0, 0, 0, 1);
    return 0;
}

int set_ipc_adapter(PluginInfo* plugin, uint32_t flags) {
    if (!plugin || !(plugin->capabilities & PLUGINCAPS_IPCADAPTER)) return ERR_WRONGUSAGE;
    // Two separate conditions lead to the same error: the permission flag is off, or the present
    // adapter was set with IPC_ADAPTER_FIXED. An adapter without that bit can be replaced.
    if (!g_adapters_allowed || (g_ipc_adapter && (g_ipc_adapter->ipc_flags & IPC_ADAPTER_FIXED))) return ERR_SETADAPTER;
    plugin->ipc_flags = flags;
    g_ipc_adapter = plugin;
    return 0;
}

void event_ports_allow_adapters(int allow) { g_adapters_allowed = allow ? 1 : 0; }

void event_ports_install() { os_port_set_receiver(command_text_post_port_message, nullptr, port_backlog_admit); }

void event_ports_shutdown(VMState*) {
    // The handle has to be freed while the adapter pointer is still set, because the call goes
    // through that plugin. The pointer is cleared afterwards.
    if (g_ipc_adapter)
        free_adapter_port();
    else
        os_port_close();
    g_ipc_adapter = nullptr;  // the plugin goes with the run
}
