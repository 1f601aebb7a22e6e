// The "network" library (net/network_lib.cpp).
#pragma once

#include "core/object_id.h"

struct VMState;

int network_lib_init(VMState* vm);
// Frees every connection, server and UDP object (shut-down).
void network_lib_free(VMState* vm);
// GetAttribute's hooks for CLIENT, SERVER and UDPOBJECT objects.
int network_attribute_client(VMState* vm, int attribute);
int network_attribute_server(VMState* vm, int attribute);
int network_attribute_udp(VMState* vm, int attribute);
