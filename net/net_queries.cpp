// Address queries of connections, servers and UDP objects, and the host queries
// (net/net.h).
#include "net/net.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/error_codes.h"
#include "net/net_adapter_plugin.h"
#include "platform/os.h"
#include "runtime/errors.h"

namespace {

// Answers address questions about open network objects and resolves host names. An object query
// goes through socket_of, which finds the object by id and type and yields either a socket handle
// or an adapter's link; the answer then comes from the system's address calls or from that
// adapter. net_to_ip and net_to_host_name can send dotted IPv4 text, recognised by net_parse_ipv4,
// to the host database instead of the resolver. Socket and lookup failures leave a message in the
// error argument beside the returned code.
int query_socket_error(int status) {
    set_error_arg_string(os_net_error_message(status));
    return ERR_SOCKET;
}

// Resolver codes have their own message table, so they must not go through query_socket_error.
int lookup_error(int code) {
    set_error_arg_string(os_net_gai_error_message(code));
    return ERR_SOCKET;
}

// The host database's name of a dotted address: 0, or ERR_SOCKET when it has no entry
// for it (an unknown address is not echoed as if it were known).
int net_queries_dotted_name(const uint8_t address[4], char* name, size_t size) {
    if (os_net_host_by_ipv4(address, name, size) == 0) return 0;
    set_error_arg_string("host not found");
    return ERR_SOCKET;
}

// The socket of an object and whether it may answer this end: 0 or an error.
int socket_of(const ObjectId& id, int type, int local, int* handle, int* family, NetLink** adapter_link) {
    int code = 0;
    if (type == NET_TYPE_UDP) {
        NetUdpObject* u = net_udp_find(id, &code);
        if (!u) return code;
        // Of the UDP roles only a client may be asked for its remote end.
        if (!local && u->role != NET_UDPCLIENT) return ERR_WRONGUSAGE;
        *handle = u->handle;
        *family = u->family;
        return 0;
    }
    if (type == NET_TYPE_CONNECTION) {
        NetConnection* c = net_connection_find(id, &code);
        if (!c) return code;
        // The handle and family stay untouched here; a non-null adapter_link tells net_end_query
        // to ask the adapter instead.
        if (c->link->adapter) {
            *adapter_link = c->link;
            return 0;
        }
        *handle = c->link->socket->handle;
        *family = c->link->socket->family;
        return 0;
    }
    // A server has only a local end. Asked for a remote one, it falls through to ERR_WRONGUSAGE,
    // as an unknown type does.
    if (type == NET_TYPE_SERVER && local) {
        NetServer* s = net_server_find(id, &code);
        if (!s) return code;
        *handle = s->handle;
        *family = s->family;
        return 0;
    }
    return ERR_WRONGUSAGE;
}

// An end of a stream an adapter carries, as the adapter tells it (its protocol is
// never known: IPAUTO).
int net_queries_adapter_end(NetLink* link, int what, int local, NetAnswer* out) {
    if (what == NETQ_PROTOCOL) {
        out->number = NET_IPAUTO;
        return 0;
    }
    if (what == NETQ_ADDRESS) {
        char text[GXNET_ADDRESS_SIZE] = {};
        if (int e = net_adapter_query(link, local ? GXNET_INFO_LOCAL_ADDRESS : GXNET_INFO_REMOTE_ADDRESS, text))
            return e;
        // Ends the text even if the adapter filled the whole buffer.
        text[sizeof text - 1] = 0;
        out->text = text;
        out->is_text = true;
        return 0;
    }
    int32_t port = 0;
    if (int e = net_adapter_query(link, local ? GXNET_INFO_LOCAL_PORT : GXNET_INFO_REMOTE_PORT, &port)) return e;
    out->number = port;
    return 0;
}

}  // namespace

int net_end_query(const ObjectId& id, int type, int what, int local, NetAnswer* out) {
    int handle = -1, family = 0;
    NetLink* adapter_link = nullptr;
    if (int e = socket_of(id, type, local, &handle, &family, &adapter_link)) return e;
    if (adapter_link) return net_queries_adapter_end(adapter_link, what, local, out);
    // Answered from the family alone, before any address is fetched.
    if (what == NETQ_PROTOCOL) {
        out->number = net_protocol_of_family(family);
        return 0;
    }
    OsNetAddr addr{};
    if (int e = local ? os_net_local_addr(handle, &addr) : os_net_peer_addr(handle, &addr)) return query_socket_error(e);
    char text[65];
    int port = 0;
    if (int r = os_net_addr_text(&addr, text, sizeof text, &port)) return lookup_error(r);
    if (what == NETQ_ADDRESS) {
        out->text = text;
        out->is_text = true;
    } else {
        out->number = port;
    }
    return 0;
}

int net_host_name(std::string* out) {
    char name[257];
    if (os_net_host_name(name, sizeof name) != 0) return ERR_HOSTNAME;
    *out = name;
    return 0;
}

int net_parse_ipv4(const char* text, uint8_t out[4]) {
    unsigned v[4];
    int used = -1;
    if (std::sscanf(text, "%u.%u.%u.%u%n", &v[0], &v[1], &v[2], &v[3], &used) != 4 || used < 0) return 0;
    if (text[used] != 0) return 0;
    for (int i = 0; i < 4; ++i) {
        if (v[i] > 255) return 0;
        if (out) out[i] = static_cast<uint8_t>(v[i]);
    }
    // sscanf's %u takes signs and blanks: only digits and dots may appear.
    for (const char* p = text; *p; ++p)
        if (*p != '.' && (*p < '0' || *p > '9')) return 0;
    return 1;
}

int net_to_ip(const char* host, int protocol, std::string* out) {
    if (protocol != NET_IPV4 && protocol != NET_IPV6) return ERR_WRONGUSAGE;
    uint8_t dotted[4];
    if (protocol == NET_IPV4 && net_parse_ipv4(host, dotted)) {
        char name[1025];
        if (int e = net_queries_dotted_name(dotted, name, sizeof name)) return e;
        char text[16];
        std::snprintf(text, sizeof text, "%u.%u.%u.%u", dotted[0], dotted[1], dotted[2], dotted[3]);
        *out = text;
        return 0;
    }
    OsNetAddr addrs[16];
    int count = 0;
    // For IPv6 the lookup asks for every family, and the loop below picks the first address of the
    // wanted one.
    const int family = protocol == NET_IPV4 ? OSNET_IPV4 : OSNET_UNSPEC;
    if (int r = os_net_lookup(host, nullptr, family, OSNET_STREAM, 0, addrs, 16, &count)) return lookup_error(r);
    for (int i = 0; i < count; ++i) {
        if (addrs[i].family != (protocol == NET_IPV4 ? OSNET_IPV4 : OSNET_IPV6)) continue;
        char text[65];
        int port = 0;
        if (int r = os_net_addr_text(&addrs[i], text, sizeof text, &port)) return lookup_error(r);
        *out = text;
        return 0;
    }
    // Reached when the lookup worked but gave no address of the wanted family.
    set_error_arg_string(protocol == NET_IPV4 ? "host not found" : "cannot resolve hostname");
    return ERR_SOCKET;
}

int net_to_host_name(const char* address, std::string* out) {
    char name[1025];
    uint8_t dotted[4];
    if (net_parse_ipv4(address, dotted)) {
        if (int e = net_queries_dotted_name(dotted, name, sizeof name)) return e;
    } else if (int r = os_net_canonical_name(address, name, sizeof name)) {
        set_error_arg_string(os_net_gai_error_message(r));
        return ERR_SOCKET;
    }
    *out = name;
    return 0;
}

int net_resolve_host(const char* host, std::vector<NetResolved>* out) {
    OsNetAddr addrs[64];
    int count = 0;
    if (int r = os_net_lookup(host, nullptr, OSNET_UNSPEC, OSNET_STREAM, 0, addrs, 64, &count)) return lookup_error(r);
    for (int i = 0; i < count; ++i) {
        char text[65];
        int port = 0;
        // A failure here leaves the entries added so far in the caller's list.
        if (int r = os_net_addr_text(&addrs[i], text, sizeof text, &port)) return lookup_error(r);
        out->push_back(NetResolved{net_protocol_of_family(addrs[i].family), text});
    }
    return 0;
}

int net_local_interfaces(int include_all, std::vector<NetInterface>* out) {
    char* block = os_net_local_interfaces(include_all);
    if (!block) return ERR_GETIFADDRS;
    // The block is a run of zero-terminated pairs, name then address, and an empty name ends it.
    // For "eth0" the pointer moves 4 + 1 bytes to reach the address.
    for (const char* p = block; *p;) {
        NetInterface item;
        item.name = p;
        p += item.name.size() + 1;
        item.address = p;
        p += item.address.size() + 1;
        // A colon occurs in IPv6 text but not in dotted IPv4.
        item.protocol = item.address.find(':') != std::string::npos ? NET_IPV6 : NET_IPV4;
        out->push_back(std::move(item));
    }
    // The items hold their own copies of the strings, so the block can go.
    std::free(block);
    return 0;
}

std::string net_mac_address() {
    // The preset text is the answer if the call writes nothing.
    char text[128] = "Unknown";
    os_net_mac_address(text, sizeof text);
    return text;
}

void net_online_target(std::string* host, int* port) {
    *host = "example.com";
    *port = 80;
    char* setting = os_getenv("GX_ONLINE_PROBE");
    if (!setting) return;
    const std::string text = setting;
    std::free(setting);
    // Splitting at the last colon lets the host contain colons: "::1:80" gives host "::1" and port
    // 80.
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) return;
    const int p = std::atoi(text.c_str() + colon + 1);
    // atoi gives 0 for text without a number, which this range refuses. Both defaults then stay,
    // since host and port are replaced only together at the end.
    if (p < 1 || p > 65535) return;
    *host = text.substr(0, colon);
    *port = p;
}

int net_is_online(VMState* vm) {
    if (net_startup() != 0) return 0;
    std::string host;
    int port = 0;
    net_online_target(&host, &port);
    NetLink* link = nullptr;
    // Every listed network adapter is asked before our own socket.
    if (net_open_connection(vm, host.c_str(), port, NET_IPAUTO, nullptr, nullptr, nullptr, 0, &link) != 0) return 0;
    // Only whether the connection opened matters, so it is dropped at once.
    net_link_free(link);
    return 1;
}
