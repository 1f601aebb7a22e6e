// The "requester" library: its command table, constants and init.
#pragma once

struct VMState;

int requester_lib_init(VMState* vm);

// Fills the requester slots of the plugins' service table (plugins/plugin_api_services.h):
// a message requester answering the chosen button, and the file and folder requesters
// answering a full path. Call after the display layer filled its own slot of the table.
void requester_install_plugin_services();
