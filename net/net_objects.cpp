// Connections, servers and UDP objects, their polls for the event collector, and the
// host queries (net/net.h).
#include "net/net.h"

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "base/error_codes.h"
#include "events/collect_hooks.h"
#include "events/event_records.h"
#include "runtime/errors.h"
#include "runtime/object_library.h"

namespace {

// Each list owns its objects through the header's next pointer. Objects join in set-up order at
// the tail and leave through the matching free function, which also closes or releases what they
// hold.
ObjectHeader* g_servers = nullptr;
ObjectHeader* g_connections = nullptr;
ObjectHeader* g_udps = nullptr;
// Closed connections whose link a receive still reads (freed when it lets go).
std::vector<NetConnection*> g_closing;

// Walks the link pointers themselves rather than the nodes, so an empty list needs no separate
// case. Adding at the tail means find and the polls meet objects in creation order.
void append(ObjectHeader** head, ObjectHeader* h) {
    while (*head) head = &(*head)->next;
    h->next = nullptr;
    *head = h;
}

// Rewrites whichever pointer leads to h, be it the list head or a predecessor's next. An object
// that is not in the list leaves it unchanged.
void unlink(ObjectHeader** head, ObjectHeader* h) {
    for (; *head; head = &(*head)->next)
        if (*head == h) {
            *head = h->next;
            return;
        }
}

// Returns the first object with an equal id and leaves *code untouched on success. On a miss the
// error depends on the kind of id: a pointer id gives ERR_FINDARRAY, while a number is recorded as
// the error argument and gives the caller's not_found code.
ObjectHeader* find(ObjectHeader* head, const ObjectId& id, int not_found, int* code) {
    for (ObjectHeader* h = head; h; h = h->next)
        if (object_id_equal(h->id, id)) return h;
    if (id.pointer) {
        *code = ERR_FINDARRAY;
    } else {
        set_error_arg_number(id.number);
        *code = not_found;
    }
    return nullptr;
}

void set_identity(ObjectHeader* h, uint32_t type, const ObjectId& id) {
    h->type = type;
    // A nonzero number with no pointer is kept as the id, so 7 stays 7. Anything else makes the
    // object's own address its id, which is unique while the object lives.
    h->id = id.pointer || id.number == 0 ? ObjectId{0, h} : id;
    h->user_data = nullptr;
}

// The wildcard "*" becomes the any-address of the protocol. Every protocol other than NET_IPV6,
// automatic choice included, gets the IPv4 form.
const char* interface_host(const char* name, int protocol) {
    if (std::strcmp(name, "*") == 0) return protocol == NET_IPV6 ? "::" : "0.0.0.0";
    return name;
}

// Binds a new socket of the kind to the first address of the interface that takes it.
// 0 with *handle and *family, or ERR_SOCKET with its text recorded.
int resolve_bind(const char* interface_name, int port, int protocol, int kind, int* handle, int* family) {
    char service[16];
    std::snprintf(service, sizeof service, "%d", port);
    OsNetAddr addrs[16];
    int count = 0;
    const char* host = interface_host(interface_name, protocol);
    if (int r = os_net_lookup(host, service, net_family_of_protocol(protocol), kind, OSNET_PASSIVE, addrs, 16, &count)) {
        set_error_arg_string(os_net_gai_error_message(r));
        return ERR_SOCKET;
    }
    int status = -3;
    for (int i = 0; i < count; ++i) {
        int fd = -1;
        // A family the system cannot open is skipped, and its status is kept for the error text in
        // case no later address works.
        if ((status = os_net_socket(addrs[i].family, kind, &fd)) != 0) continue;
        // Reuse has to be set before the bind to affect it, and only stream sockets get it.
        if (kind == OSNET_STREAM) os_net_set_reuse(fd);
        status = os_net_bind(fd, &addrs[i]);
        if (status == 0) {
            *handle = fd;
            *family = addrs[i].family;
            return 0;
        }
        // A socket whose bind failed is closed before the next address is tried, so a failed call
        // leaves no descriptor open.
        os_net_close(fd);
    }
    // With no addresses the loop never ran and status holds no system error, hence the fixed text.
    set_error_arg_string(count ? os_net_error_message(status) : "host not found");
    return ERR_SOCKET;
}

}  // namespace

ObjectHeader** net_server_list() { return &g_servers; }
ObjectHeader** net_connection_list() { return &g_connections; }
ObjectHeader** net_udp_list() { return &g_udps; }

// On success the connection owns the link and connection_free will release it. On ERR_MEM the link
// still belongs to the caller, as accept_pending shows by freeing it.
int net_connection_add(const ObjectId& id, NetLink* link, NetConnection** out) {
    auto* c = new (std::nothrow) NetConnection{};
    if (!c) return ERR_MEM;
    set_identity(&c->header, OBJTYPE_CLIENT, id);
    c->link = link;
    // The event polls watch sockets of our own; an adapter's stream raises no events
    // (it is marked as if its close were reported, which both polls pass over).
    if (link->adapter) c->close_reported = 1;
    append(&g_connections, &c->header);
    if (out) *out = c;
    return 0;
}

// The cast from header to object relies on the header standing at the start of NetConnection; the
// server and UDP lookups below rely on the same layout.
NetConnection* net_connection_find(const ObjectId& id, int* code) {
    return reinterpret_cast<NetConnection*>(find(g_connections, id, ERR_FINDCLIENT, code));
}
NetServer* net_server_find(const ObjectId& id, int* code) {
    return reinterpret_cast<NetServer*>(find(g_servers, id, ERR_FINDSERVER, code));
}
NetUdpObject* net_udp_find(const ObjectId& id, int* code) {
    return reinterpret_cast<NetUdpObject*>(find(g_udps, id, ERR_FINDUDPOBJECT, code));
}

namespace {

// Takes the connection out of the list first, so no lookup or poll can reach it again, then either
// frees it or parks it for a receive in progress. With a null vm the queued events and the user
// data are left alone.
void connection_free(VMState* vm, NetConnection* c) {
    unlink(&g_connections, &c->header);
    if (vm) {
        // Queued events refer to the connection by address, so they must go before the memory
        // does.
        purge_display_events(vm, EVK_RECEIVE, c);
        purge_display_events(vm, EVK_DISCONNECT, c);
        objdata_free_all(vm, &c->header.user_data);
    }
    // A receive still holds the connection, so the link is only marked closed here.
    // net_connection_release does the freeing when the last hold ends.
    if (c->receiving > 0) {
        c->link->closed = 1;
        g_closing.push_back(c);
        return;
    }
    net_link_free(c->link);
    delete c;
}

// Connections accepted by this server are objects of their own in g_connections and stay open when
// it is closed.
void server_free(VMState* vm, NetServer* s) {
    unlink(&g_servers, &s->header);
    os_net_close(s->handle);
    if (vm) {
        purge_display_events(vm, EVK_CONNECT, s);
        objdata_free_all(vm, &s->header.user_data);
    }
    delete s;
}

void udp_free(VMState* vm, NetUdpObject* u) {
    unlink(&g_udps, &u->header);
    os_net_close(u->handle);
    if (vm) {
        purge_display_events(vm, EVK_RECEIVE_UDP, u);
        objdata_free_all(vm, &u->header.user_data);
    }
    delete u;
}

}  // namespace

int net_connection_close(VMState* vm, const ObjectId& id) {
    int code = 0;
    NetConnection* c = net_connection_find(id, &code);
    if (!c) return code;
    connection_free(vm, c);
    return 0;
}

// Pairs with net_connection_release. While the count is above zero a close defers the freeing, so
// the holder can go on using the pointer across callbacks.
void net_connection_hold(NetConnection* c) { ++c->receiving; }

void net_connection_release(NetConnection* c) {
    // Both conditions are needed: with nested holds only the last one may free, and a connection
    // nobody closed stays in g_connections. After this call the caller must not use c unless it
    // knows the connection was not closed.
    if (--c->receiving > 0 || !c->link->closed) return;
    // The entry leaves g_closing before the delete, otherwise net_free_all would free the
    // connection a second time.
    g_closing.erase(std::remove(g_closing.begin(), g_closing.end(), c), g_closing.end());
    net_link_free(c->link);
    delete c;
}

int net_server_close(VMState* vm, const ObjectId& id) {
    int code = 0;
    NetServer* s = net_server_find(id, &code);
    if (!s) return code;
    server_free(vm, s);
    return 0;
}

int net_udp_close(VMState* vm, const ObjectId& id) {
    int code = 0;
    NetUdpObject* u = net_udp_find(id, &code);
    if (!u) return code;
    udp_free(vm, u);
    return 0;
}

// Connections go first because freeing one may add it to g_closing, which is emptied next. The
// network layer is shut down last, after the server and UDP sockets are closed.
void net_free_all(VMState* vm) {
    while (g_connections) connection_free(vm, reinterpret_cast<NetConnection*>(g_connections));
    // Left by a run that ended inside a receive's callback.
    for (NetConnection* c : g_closing) {
        net_link_free(c->link);
        delete c;
    }
    g_closing.clear();
    while (g_servers) server_free(vm, reinterpret_cast<NetServer*>(g_servers));
    while (g_udps) udp_free(vm, reinterpret_cast<NetUdpObject*>(g_udps));
    os_net_cleanup();
}

int net_server_create(VMState* vm, const ObjectId& id, const NetServerSpec& spec, NetServer** out) {
    // A numbered server replaces the one with the same number. The old one is closed before the
    // bind so that its port is free for the new one, and it stays closed even if a later step
    // fails. Number 0 and pointer ids replace nothing.
    if (!id.pointer && id.number) {
        int ignored = 0;
        if (NetServer* old = net_server_find(id, &ignored)) server_free(vm, old);
    }
    int handle = -1, family = 0;
    // With IPAUTO the lookup decides the family; the first address that binds wins.
    if (int e = resolve_bind(spec.interface_name, spec.port, spec.protocol, OSNET_STREAM, &handle, &family)) return e;
    if (const int status = os_net_listen(handle, spec.backlog)) {
        // No object owns the handle yet, so each failure from here until the server is built must
        // close it by hand.
        os_net_close(handle);
        set_error_arg_string(os_net_error_message(status));
        return ERR_SOCKET;
    }
    auto* s = new (std::nothrow) NetServer{};
    if (!s) {
        os_net_close(handle);
        return ERR_MEM;
    }
    set_identity(&s->header, OBJTYPE_SERVER, id);
    s->handle = handle;
    s->family = family;
    append(&g_servers, &s->header);
    *out = s;
    return 0;
}

// The role decides how the socket comes about: a server binds to a local interface, a client
// connects to a fixed peer, and NET_UDPNONE does neither. As with servers, an object with the same
// nonzero number is closed first, whether or not the new one succeeds.
int net_udp_create(VMState* vm, const ObjectId& id, const NetUdpSpec& spec, NetUdpObject** out) {
    if (!id.pointer && id.number) {
        int ignored = 0;
        if (NetUdpObject* old = net_udp_find(id, &ignored)) udp_free(vm, old);
    }
    int handle = -1, family = net_family_of_protocol(spec.protocol);
    if (spec.role == NET_UDPSERVER) {
        if (int e = resolve_bind(spec.interface_name, spec.port, spec.protocol, OSNET_DATAGRAM, &handle, &family))
            return e;
    } else if (spec.role == NET_UDPCLIENT) {
        // For a client the interface name is the remote host, and the wildcard names no host to
        // connect to.
        if (std::strcmp(spec.interface_name, "*") == 0) return ERR_WRONGUSAGE;
        NetSocket sock;
        if (int e = net_connect_socket(vm, spec.interface_name, spec.port, spec.protocol, OSNET_DATAGRAM, &sock))
            return e;
        // The handle moves from the local NetSocket to the new object, which closes it in
        // udp_free.
        handle = sock.handle;
        family = sock.family;
    } else if (spec.role == NET_UDPNONE) {
        // A failure to open the socket is no error here. The handle stays -1, as it does when the
        // protocol fixes no family, and net_udp_send opens one for the first destination.
        if (family != OSNET_UNSPEC && os_net_socket(family, OSNET_DATAGRAM, &handle) != 0) handle = -1;
    } else {
        return ERR_WRONGUSAGE;
    }
    auto* u = new (std::nothrow) NetUdpObject{};
    if (!u) {
        os_net_close(handle);
        return ERR_MEM;
    }
    set_identity(&u->header, OBJTYPE_UDPOBJECT, id);
    u->handle = handle;
    u->family = family;
    u->role = spec.role;
    append(&g_udps, &u->header);
    *out = u;
    return 0;
}

// A client sends to its connected peer and ignores host and port; the other roles look the
// destination up for each datagram. *sent starts at 0, so it is defined on every failure path.
int net_udp_send(NetUdpObject* u, const std::string& data, const char* host, int port, size_t* sent) {
    *sent = 0;
    int status = 0;
    if (u->role == NET_UDPCLIENT) {
        status = os_net_send(u->handle, data.data(), data.size(), sent);
    } else {
        char service[16];
        std::snprintf(service, sizeof service, "%d", port);
        OsNetAddr to[4];
        int count = 0;
        // The numeric flags make the lookup accept an address in digits only, so a send never
        // waits for a name server. The object's family limits the answers to what its socket can
        // reach.
        if (int r = os_net_lookup(host, service, u->family, OSNET_DATAGRAM, OSNET_NUMERIC_HOST | OSNET_NUMERIC_SERVICE,
                                  to, 4, &count)) {
            set_error_arg_string(os_net_gai_error_message(r));
            return ERR_SOCKET;
        }
        if (!count) {
            set_error_arg_string("host not found");
            return ERR_SOCKET;
        }
        // First send of an object without a socket: the first address whose family can be opened
        // settles the family for later sends. That address is copied to slot 0 because the send
        // below uses to[0]. If the second of two addresses works, to[1] moves to to[0].
        if (u->handle < 0) {
            for (int i = 0; i < count && u->handle < 0; ++i)
                if ((status = os_net_socket(to[i].family, OSNET_DATAGRAM, &u->handle)) == 0) {
                    u->family = to[i].family;
                    to[0] = to[i];
                }
            if (u->handle < 0) {
                set_error_arg_string(os_net_error_message(status));
                return ERR_SOCKET;
            }
        }
        status = os_net_sendto(u->handle, data.data(), data.size(), sent, &to[0]);
    }
    if (status == 0) return 0;
    set_error_arg_string(status == -2 ? "connection refused" : os_net_error_message(status));
    return ERR_SOCKET;
}

// Takes one datagram at most. When none is waiting it returns 0 with empty data, an empty host and
// port 0, so an empty host tells that case from a datagram of zero bytes.
int net_udp_receive(NetUdpObject* u, size_t max, std::string* data, std::string* host, int* port) {
    data->clear();
    host->clear();
    *port = 0;
    // Lets poll_network report the next datagram. It is cleared even if the receive then fails,
    // since the earlier report has been used up.
    u->data_reported = 0;
    size_t n = 0;
    OsNetAddr from{};
    // The limit is the smaller of the caller's maximum and the object's buffer, so neither can be
    // overrun.
    const int status = os_net_recvfrom(u->handle, u->data, std::min(max, sizeof u->data), &n, &from);
    if (status == -1) return 0;
    if (status != 0) {
        set_error_arg_string(status == -2 ? "connection refused" : os_net_error_message(status));
        return ERR_SOCKET;
    }
    char text[65];
    if (int r = os_net_addr_text(&from, text, sizeof text, port)) {
        set_error_arg_string(os_net_gai_error_message(r));
        return ERR_SOCKET;
    }
    data->assign(reinterpret_cast<const char*>(u->data), n);
    *host = text;
    return 0;
}

// ---- polls ----

namespace {

// Accepts one waiting peer and makes it a connection, returning 1 with *out set. It returns 0 when
// there is nothing to accept and also on failure, which ends the caller's loop without an error.
int accept_pending(NetServer* s, NetConnection** out) {
    int peer = -1;
    OsNetAddr addr{};
    const int status = os_net_accept(s->handle, &peer, &addr);
    // A peer the system cannot hand over (out of descriptors) keeps the socket ready:
    // the waits stop watching it until an accept succeeds or finds nothing.
    s->accept_failing = status > 0;
    if (status != 0) return 0;
    auto* link = new (std::nothrow) NetLink{};
    auto* sock = new (std::nothrow) NetSocket{};
    if (!link || !sock) {
        delete link;
        delete sock;
        // No NetSocket has taken the peer over yet, so its handle is closed directly. Once
        // link->socket is set, net_link_free covers both.
        os_net_close(peer);
        return 0;
    }
    sock->handle = peer;
    sock->family = s->family;
    link->socket = sock;
    // The empty id makes the connection's own address its id.
    if (net_connection_add(ObjectId{0, nullptr}, link, out) != 0) {
        net_link_free(link);
        return 0;
    }
    return 1;
}

// Runs one pass over the wanted kinds. The reported flags are set before the sink is called, so an
// event is handed over once even if the sink fails; a nonzero result from the sink ends the pass
// and is returned. Connects come before receives, so a peer accepted in this pass can have its
// first data reported in the same pass.
int poll_network(unsigned wanted, NetArrivalSink sink, void* context) {
    if (wanted & NETPOLL_UDP)
        for (ObjectHeader* h = g_udps; h; h = h->next) {
            auto* u = reinterpret_cast<NetUdpObject*>(h);
            if (u->data_reported || os_net_peek(u->handle, 1) != 0) continue;
            u->data_reported = 1;
            if (int e = sink(context, NetArrival{EVK_RECEIVE_UDP, u, h->id, nullptr})) return e;
        }
    if (wanted & NETPOLL_CONNECT)
        for (ObjectHeader* h = g_servers; h; h = h->next) {
            NetConnection* c = nullptr;
            // Drains the whole queue of waiting peers, so three pending connects give three events
            // in one pass.
            while (accept_pending(reinterpret_cast<NetServer*>(h), &c))
                if (int e = sink(context, NetArrival{EVK_CONNECT, h, h->id, c})) return e;
        }
    if (wanted & NETPOLL_RECEIVE)
        for (ObjectHeader* h = g_connections; h; h = h->next) {
            auto* c = reinterpret_cast<NetConnection*>(h);
            if (c->data_reported || c->close_reported) continue;
            const NetSocket* s = c->link->socket;
            // Different first and last positions mean bytes are already buffered. They count as
            // arrived even when the socket itself has nothing new, so the socket is asked only
            // when the buffer is empty.
            if (s->first == s->last && os_net_peek(s->handle, 0) != 0) continue;
            c->data_reported = 1;
            if (int e = sink(context, NetArrival{EVK_RECEIVE, c, h->id, nullptr})) return e;
        }
    if (wanted & NETPOLL_DISCONNECT)
        for (ObjectHeader* h = g_connections; h; h = h->next) {
            auto* c = reinterpret_cast<NetConnection*>(h);
            const NetSocket* s = c->link->socket;
            // A close is reported only after the buffered bytes are taken, so a script can read
            // the rest first. close_reported is tested before s is used, which keeps adapter
            // connections, whose link may have no socket, from being read here.
            if (c->close_reported || s->first != s->last || os_net_peek(s->handle, 0) != -2) continue;
            c->close_reported = 1;
            if (int e = sink(context, NetArrival{EVK_DISCONNECT, c, h->id, nullptr})) return e;
        }
    return 0;
}

// Whether a wait watches a connection: one the poll would report when its socket turns
// ready. A connection with its data reported and not yet taken, or its close reported,
// is not watched, nor one whose waiting data or close no wanted kind reports (its
// socket stays ready, so watching it would end every wait at once).
bool watch_connection(const NetConnection* c, unsigned wanted) {
    if (c->data_reported || c->close_reported || !c->link || !c->link->socket) return false;
    const NetSocket* s = c->link->socket;
    // Bytes in the buffer: the last pass reported them if anything reports them.
    if (s->handle < 0 || s->first != s->last) return false;
    // The peek gives -1 for nothing yet, 0 for data and -2 for a close. A quiet socket is worth
    // waiting on; the other two only if the matching kind is wanted. Other results are errors that
    // no poll reports.
    switch (os_net_peek(s->handle, 0)) {
    case -1: return true;
    case 0: return (wanted & NETPOLL_RECEIVE) != 0;
    case -2: return (wanted & NETPOLL_DISCONNECT) != 0;
    default: return false;
    }
}

// Fills handles up to room but returns the full count, so the caller can tell when the array was
// too small: with room for 2 and 3 sockets to watch, it writes 2 and returns 3.
int watch_network(unsigned wanted, int* handles, int room) {
    int count = 0;
    const auto add = [&](int handle) {
        if (count < room) handles[count] = handle;
        ++count;
    };
    if (wanted & NETPOLL_UDP)
        for (ObjectHeader* h = g_udps; h; h = h->next) {
            const auto* u = reinterpret_cast<const NetUdpObject*>(h);
            if (u->data_reported || u->handle < 0) continue;
            const int peek = os_net_peek(u->handle, 1);
            // A datagram already waiting is watched too and ends the wait at once. A socket in an
            // error state is left out, as poll_network would not report it.
            if (peek == 0 || peek == -1) add(u->handle);
        }
    if (wanted & NETPOLL_CONNECT)
        for (ObjectHeader* h = g_servers; h; h = h->next) {
            const auto* s = reinterpret_cast<const NetServer*>(h);
            if (s->handle >= 0 && !s->accept_failing) add(s->handle);
        }
    if (wanted & (NETPOLL_RECEIVE | NETPOLL_DISCONNECT))
        for (ObjectHeader* h = g_connections; h; h = h->next) {
            const auto* c = reinterpret_cast<const NetConnection*>(h);
            if (watch_connection(c, wanted)) add(c->link->socket->handle);
        }
    return count;
}

}  // namespace

// The event collector reaches the network only through these two pointers, so this must run before
// it can see any network event.
void net_install_collect_hooks() {
    g_collect_hooks.poll_network = poll_network;
    g_collect_hooks.watch_network = watch_network;
}
