// The network engine: byte streams to peers (NetLink over a NetSocket of our own, or
// over a connection of a NETWORKADAPTER plugin, net/net_adapter.cpp), the connection,
// server and UDP object lists, the waits with the network time-out, and the polls the
// event collector calls. Bytes move through platform/os_net.h or the adapter's entries.
//
// Waits: every platform call answers at once; the loops here run one event-pump pass
// and wait at most 1 ms for the socket between attempts, and give up when no byte has
// moved for longer than the network time-out (0: never).
//
// Threads: script thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/object_id.h"
#include "platform/os_net.h"
#include "runtime/object_registry.h"

struct VMState;
struct VfsStream;
struct PluginInfo;
struct UserTagList;
struct GxNetFormPart;

// Script protocol values.
enum : int { NET_IPAUTO = 0, NET_IPV4 = 1, NET_IPV6 = 2, NET_IPUNKNOWN = 3 };
enum : int { NET_RECEIVEALL = 0, NET_RECEIVEBYTES = 1, NET_RECEIVELINE = 2 };
enum : int { NET_UDPSERVER = 0, NET_UDPCLIENT = 1, NET_UDPNONE = 2 };
enum : int { NET_TYPE_CONNECTION = 99, NET_TYPE_SERVER = 115, NET_TYPE_UDP = 117 };

// Limits on what a peer can make us hold: a line of RECEIVELINE and the bytes of one
// RECEIVEALL (both report ERR_MEM past them).
constexpr size_t NET_LINE_MAX = size_t{1} << 20;
constexpr size_t NET_RECEIVE_ALL_MAX = size_t{256} << 20;

// Sends go out and datagrams arrive in pieces of at most NET_PIECE bytes; a stream
// socket reads up to NET_READ_BUFFER bytes at once.
constexpr size_t NET_PIECE = 8192;
constexpr size_t NET_READ_BUFFER = 65536;

// A stream socket with its read buffer (first..last unread).
struct NetSocket {
    int handle = -1;
    int family = OSNET_UNSPEC;
    size_t first = 0, last = 0;
    unsigned char data[NET_READ_BUFFER];
};

// One open byte stream to a peer, with the progress callback of the operation using it:
// a socket of our own, or a connection a NETWORKADAPTER plugin carries (then socket is
// only its read buffer, with handle -1).
struct NetLink {
    NetSocket* socket = nullptr;
    PluginInfo* adapter = nullptr;  // the plugin carrying the stream, or null
    void* handle = nullptr;         // the adapter's connection handle
    int32_t adapter_transfer = 0;   // the adapter carries the whole transfer
    int32_t last_action = 0;        // the progress an adapter transfer reported last
    int64_t last_count = -1;
    int64_t last_total = -1;
    int32_t callback_ref = -1;   // registry references, -1 for none
    int32_t userdata_ref = -1;
    int32_t action = 0;
    int64_t count = 0;
    int64_t total = 0;
    int32_t no_pump = 0;         // 1: the caller pumps events itself
    int32_t closed = 0;          // its owner let go of it while a receive read it
    double deadline = 0;         // ms clock by which the line being read must be whole (0: none)
};

struct NetConnection {
    ObjectHeader header;
    NetLink* link;
    int32_t data_reported;
    int32_t close_reported;
    int32_t receiving;           // ReceiveData calls reading it (a callback may nest one)
};

struct NetServer {
    ObjectHeader header;
    int handle;
    int family;
    int32_t accept_failing;  // the last accept failed with a peer waiting
};

struct NetUdpObject {
    ObjectHeader header;
    int handle;
    int family;
    int32_t role;
    int32_t data_reported;
    unsigned char data[NET_PIECE];
};

// ---- module state ----
// 0, or ERR_OPENSOCKET when the socket layer cannot be started (tried again next time).
int net_startup();
int32_t net_timeout_ms();
void net_set_timeout_ms(int32_t ms);
int32_t net_default_protocol();
void net_set_default_protocol(int32_t protocol);
int net_family_of_protocol(int protocol);
int net_protocol_of_family(int family);
ObjectHeader** net_server_list();
ObjectHeader** net_connection_list();
ObjectHeader** net_udp_list();
// Frees every object and stops the socket layer.
void net_free_all(VMState* vm);

// ---- links ----
// Flags of net_open_connection; all but NET_OPEN_NEEDS_TLS reach the adapters as tags.
enum : int {
    NET_OPEN_SSL = 1,
    NET_OPEN_REDIRECT = 2,
    NET_OPEN_UPLOAD = 4,
    NET_OPEN_ASCII = 8,
    NET_OPEN_VERBOSE = 16,
    NET_OPEN_FAIL404 = 32,
    NET_OPEN_ENCODED = 64,
    NET_OPEN_NEEDS_TLS = 128,  // the URL's scheme is an encrypted one
};
// The transfer a connection is for, as the adapters are told of it. Unset texts are null.
struct NetAdapterRequest {
    const char* url = nullptr;
    const char* user = nullptr;
    const char* password = nullptr;
    const char* proxy = nullptr;
    const char* user_agent = nullptr;
    const char* custom_headers = nullptr;
    const char* post_data = nullptr;
    const char* post_type = nullptr;
    int64_t post_length = 0;
    int64_t upload_size = -1;                   // -1: unknown
    const GxNetFormPart* parts = nullptr;       // linked; copied for every adapter asked
};
// Connects to host:port: the NETWORKADAPTER plugins of the adapter list are asked first
// (null or empty list: every listed adapter, then our own socket); our own socket only
// when the list admits "inbuilt" and no encryption is asked for (TLS is not built in).
// 0 with *out, or the error with its text recorded.
int net_open_connection(VMState* vm, const char* host, int port, int protocol, const char* adapters,
                        UserTagList* user_tags, const NetAdapterRequest* request, int flags, NetLink** out);
void net_link_free(NetLink* link);
// The adapter's answer about its connection (GetConnectionInfo with one tag): 0 or an
// error. Addresses are written as text into a buffer of GXNET_ADDRESS_SIZE bytes.
int net_adapter_query(NetLink* link, uint32_t tag, void* answer);
// How far the transfer an adapter carries has come (GetConnectionInfo: 0 or an error).
struct NetAdapterProgress {
    int64_t download_total = 0, upload_total = 0, uploaded = 0;
};
int net_adapter_progress(NetLink* link, NetAdapterProgress* out);
// "inbuilt", or the module name of the adapter carrying the link.
const char* net_link_adapter_name(const NetLink* link);
// Connects a socket of the kind (OSNET_STREAM or OSNET_DATAGRAM) to the first address
// of host:port that answers within the network time-out: 0, or ERR_USERABORT, a pump
// error or ERR_SOCKET with the lookup's or the socket's text recorded.
int net_connect_socket(VMState* vm, const char* host, int port, int protocol, int kind, NetSocket* s);

// Sends all bytes: 0, or ERR_USERABORT, a progress error, ERR_SOCKET (text recorded),
// ERR_SENDDATA. *sent (when given) receives the bytes sent whatever ended the loop.
int net_send(VMState* vm, NetLink* link, const void* data, size_t size, size_t* sent = nullptr);
// One call of the adapter's SendData or ReceiveData on an adapter stream: its answer
// (0, GXNET_SEND_TIMEOUT, GXNET_RECV_TIMEOUT, GXNET_RECV_CLOSED, GXNET_TRANSFER_END or
// an error code) with *count the bytes moved.
int net_adapter_send(NetLink* link, const void* data, size_t size, size_t* count);
int net_adapter_receive(NetLink* link, void* buffer, size_t size, size_t* count);
// Waits at most 1 ms for the link to take or give bytes.
void net_link_wait(const NetLink* link, int writable);

// Where received bytes go: a string, a stream, or (for ReceiveData with a callback)
// the progress data callback; the first given wins.
struct NetReceive {
    // One is made per receive call: the fields go from the widest down, so that it stays
    // small enough to be cleared with a few stores.
    int64_t count = 0;          // RECEIVEBYTES
    size_t limit = 0;           // bytes at most (0: the mode's own maximum)
    std::string* out = nullptr;
    // With out set and allow_view: the bytes may instead be left in the socket's buffer,
    // named by view/view_len, when they lie there in one piece (read them before the
    // next receive on the link). net_receive_text() gives the bytes either way.
    const unsigned char* view = nullptr;
    size_t view_len = 0;
    VfsStream* stream = nullptr;
    int64_t total = 0;          // result: the bytes taken
    int64_t dropped = 0;        // RECEIVELINE: carriage returns dropped (they count toward the limit)
    int mode = NET_RECEIVEALL;
    int status = 0;             // result: the status values of os_net.h
    uint8_t wait = 1;
    uint8_t allow_view = 0;
    uint8_t data_callback = 0;  // the link's callback receives every piece
    uint8_t one_pass = 0;       // return after one refill (transfers)
    uint8_t done = 0;           // result
};
static_assert(sizeof(NetReceive) <= 80, "a receive stays small enough to clear cheaply");
// 0 (see r->status and r->done), or ERR_USERABORT, ERR_MEM, ERR_WRITE, a callback error.
// A line's limit counts every byte it consumes but the carriage return before its line
// feed. A link whose deadline has passed ends a receive with status -1; a closed link
// ends it with -2 (as a peer's close).
int net_receive(VMState* vm, NetLink* link, NetReceive* r);
// Starts the link's deadline: the network time-out from now (none when it is 0).
void net_link_start_deadline(NetLink* link);
// A deadline for what is read while it lives: a reply head, a chunk-size line or an FTP
// reply must be whole by then, however steadily its bytes come.
struct NetLinkDeadline {
    NetLink* link;
    explicit NetLinkDeadline(NetLink* l) : link(l) { net_link_start_deadline(link); }
    ~NetLinkDeadline() { link->deadline = 0; }
    NetLinkDeadline(const NetLinkDeadline&) = delete;
    NetLinkDeadline& operator=(const NetLinkDeadline&) = delete;
};
// The bytes a receive into r->out gave (left in the buffer or copied to *r->out).
inline const char* net_receive_text(const NetReceive& r) {
    return r.view ? reinterpret_cast<const char*>(r.view) : r.out->data();
}
inline size_t net_receive_size(const NetReceive& r) { return r.view ? r.view_len : r.out->size(); }
// Finds the first line feed among n bytes: 1 with its offset in *at and in *crs 0, 1 or
// a number above 1 for none, one or more carriage returns before it; 0 when there is
// none.
bool net_find_line_feed(const unsigned char* p, size_t n, size_t* at, size_t* crs);
// The error for a receive that ended with a status: 0, ERR_RECVCLOSED, ERR_RECVTIMEOUT
// or ERR_SOCKET (text recorded).
int net_receive_status_error(int status);

// ---- objects ----
int net_connection_add(const ObjectId& id, NetLink* link, NetConnection** out);
// The object an identifier names: null with *code ERR_FINDARRAY (automatic) or the
// type's not-found code (number recorded).
NetConnection* net_connection_find(const ObjectId& id, int* code);
NetServer* net_server_find(const ObjectId& id, int* code);
NetUdpObject* net_udp_find(const ObjectId& id, int* code);
// Closing a connection that a ReceiveData is reading (from its callback) takes it off
// the list and drops its events at once; its link is marked closed, which ends the
// receive as a peer's close would, and is freed when the last such call lets go.
int net_connection_close(VMState* vm, const ObjectId& id);
void net_connection_hold(NetConnection* c);
void net_connection_release(NetConnection* c);
int net_server_close(VMState* vm, const ObjectId& id);
int net_udp_close(VMState* vm, const ObjectId& id);

struct NetServerSpec {
    int port = 0;
    const char* interface_name = "*";
    int backlog = 32;
    int protocol = NET_IPV4;
};
int net_server_create(VMState* vm, const ObjectId& id, const NetServerSpec& spec, NetServer** out);

struct NetUdpSpec {
    int port = 0;
    const char* interface_name = "*";
    int role = NET_UDPSERVER;
    int protocol = NET_IPV4;
};
int net_udp_create(VMState* vm, const ObjectId& id, const NetUdpSpec& spec, NetUdpObject** out);
// Sends one datagram (host and port unless the object is a UDP client): 0 with *sent.
int net_udp_send(NetUdpObject* u, const std::string& data, const char* host, int port, size_t* sent);
// One waiting datagram of at most max bytes: 0 with the data, sender and port (all
// empty and 0 when nothing waits), or an error.
int net_udp_receive(NetUdpObject* u, size_t max, std::string* data, std::string* host, int* port);

// ---- queries ----
enum : int { NETQ_ADDRESS = 0, NETQ_PORT = 1, NETQ_PROTOCOL = 2 };
struct NetAnswer {
    std::string text;
    int number = 0;
    bool is_text = false;
};
// The remote (local = 0) or local end of an object of the type: 0 or an error.
int net_end_query(const ObjectId& id, int type, int what, int local, NetAnswer* out);
int net_host_name(std::string* out);
int net_to_ip(const char* host, int protocol, std::string* out);
int net_to_host_name(const char* address, std::string* out);
struct NetResolved {
    int protocol;
    std::string address;
};
int net_resolve_host(const char* host, std::vector<NetResolved>* out);
struct NetInterface {
    std::string name, address;
    int protocol;
};
int net_local_interfaces(int include_all, std::vector<NetInterface>* out);
std::string net_mac_address();
// 1 when a connection to the probe host could be made.
int net_is_online(VMState* vm);
// The probe host and port IsOnline connects to (GX_ONLINE_PROBE "host:port" overrides).
void net_online_target(std::string* host, int* port);
// 1 when the text is a dotted IPv4 address (four numbers 0-255, nothing after).
int net_parse_ipv4(const char* text, uint8_t out[4]);

// The polls of the event collector and the list of sockets its waits watch
// (events/collect_hooks.h).
void net_install_collect_hooks();
