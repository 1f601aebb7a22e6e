// The message port of a run, messages to other programs' ports and deferred callbacks.
//
// A run owns at most one port. Without an IPC adapter plugin the platform keeps it
// (platform/os_ports.h); with one, the adapter's port handle lives here and is freed
// through the adapter when a new port is made and at shut-down. Incoming messages reach
// the collector as port notices (EVK_PORT_MESSAGE) of the cross-thread queue whose block
// holds the port's name and the message, each NUL-ended.
//
// Threads: script thread, except the port receiver, which runs on the listener thread
// and touches only the cross-thread queue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

struct PluginInfo;
struct VMState;

// Makes the run's port (through the IPC adapter when there is one). 0, ERR_WRONGUSAGE
// for a name longer than OS_PORT_NAME_MAX, ERR_CREATEPORT, or ERR_PORTNOTAVAIL (name
// recorded).
int event_port_create(const char* name, size_t length);
// Sends the command with its arguments to the named port. 0, the command text's error,
// ERR_SENDMESSAGE (adapter) or ERR_FINDPORT (name recorded).
int event_port_send(const char* port, std::string_view command, const std::vector<std::string_view>& arguments);
// Posts a deferred call of the registry references function and userdata (-1 for none);
// the collector takes both over. 0 or ERR_MEM (the caller keeps them).
int event_post_deferred_call(int32_t function, int32_t userdata);

// The IPC adapter flag word bit: the adapter cannot be replaced.
constexpr uint32_t IPC_ADAPTER_FIXED = 0x1;

// Makes the plugin the IPC adapter: 0; ERR_WRONGUSAGE without the IPC adapter
// capability; ERR_SETADAPTER outside start-up or when the active one is fixed.
int set_ipc_adapter(PluginInfo* plugin, uint32_t flags);
// Whether adapters may be set now (start-up opens and closes the window).
void event_ports_allow_adapters(int allow);

// Installs the port receiver (start-up).
void event_ports_install();
// Shut-down: closes the port (the platform's, or the adapter's through FreeIPCPort) and
// lets the adapter go.
void event_ports_shutdown(VMState* vm);
