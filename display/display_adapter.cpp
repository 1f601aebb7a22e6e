// Display and requester adapters, hooks and host services (see display_adapter.h).
#include "display/display_adapter.h"

#include "base/error_codes.h"
#include "display/display.h"
#include "vm/vm_call.h"

PluginInfo* g_active_requester_adapter = nullptr;

void display_adapters_allow(int) {}
int display_register_adapter(PluginInfo*, uint32_t, const PluginTagItem*) { return ERR_SETADAPTER; }
int display_register_adapter2(PluginInfo*, uint32_t, const PluginTagItem*) { return ERR_SETADAPTER; }
void display_adapters_reset() {}
uint32_t display_adapter_flags(const Display*) { return 0; }
void display_flags_from_adapter(Display*, uint32_t) {}
DisplayHook* display_hook_add(const ObjectId&, DisplayHookFn, void*, const PluginTagItem*, int) { return nullptr; }
void display_hook_remove(DisplayHook*) {}
Display* display_of_hook(const DisplayHook*) { return nullptr; }
void display_hooks_notify_size(Display*, int32_t, int32_t) {}
void display_hook_refresh(DisplayHook*) {}
int display_adapter_resized(DisplayHook*, int32_t, int32_t, const PluginTagItem*) { return ERR_FINDDISPLAY; }
int display_refresh_by_window(void*) { return ERR_FINDDISPLAY; }
int display_adapter_attrs(void*, const PluginTagItem*) { return -1; }
int display_is_accelerated(const Display*) { return 0; }
int display_run_script(VMState* vm) { return vm_pcall(vm, 0, 0, 0); }
int display_run_main_chunk(VMState* vm) { return vm_pcall(vm, 0, 0, 0); }
void display_adapter_install_plugin_services() {}
