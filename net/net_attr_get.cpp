// GetAttribute for CLIENT, SERVER and UDPOBJECT objects: each hook finds its object
// first (so a missing one is reported as missing), then answers what it knows.
#include "base/error_codes.h"
#include "net/net.h"
#include "net/network_lib.h"
#include "runtime/handler_helpers.h"
#include "runtime/object_attrs.h"
#include "vm/vm_api.h"

int network_attribute_client(VMState* vm, int attribute) {
    int code = 0;
    NetConnection* c = net_connection_find(object_id_arg(vm, 2), &code);
    if (!c) return code;
    if (attribute != ATTR_ADAPTER) return OBJATTR_PASS;
    vm_push_string(vm, net_link_adapter_name(c->link));
    return 1;
}

int network_attribute_server(VMState* vm, int) {
    int code = 0;
    if (!net_server_find(object_id_arg(vm, 2), &code)) return code;
    return OBJATTR_PASS;
}

int network_attribute_udp(VMState* vm, int) {
    int code = 0;
    if (!net_udp_find(object_id_arg(vm, 2), &code)) return code;
    return OBJATTR_PASS;
}
