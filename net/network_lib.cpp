// The "network" library: TCP connections, servers, UDP objects, host queries and the
// HTTP and FTP client. Handlers read their arguments, call the engine (net/net.h,
// net/net_transfer.h) and push the results.
#include "net/network_lib.h"

#include <cstring>
#include <string>

#include "base/error_codes.h"
#include "files/dos_ops.h"
#include "net/net.h"
#include "net/net_transfer.h"
#include "runtime/default_lists.h"
#include "runtime/errors.h"
#include "runtime/handler_helpers.h"
#include "runtime/library_registry.h"
#include "runtime/object_types.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"

namespace {

// Turns an id argument into an ObjectId: nil becomes the all-zero id, which push_handle later
// takes as a request for a handle, and a number becomes the id itself.
ObjectId new_id(VMState* vm, int index) {
    const NewObjectId id = get_new_object_id_arg(vm, index);
    return id.nil ? ObjectId{0, nullptr} : ObjectId{id.number, nullptr};
}

// Returns the number of results. A script that chose its own id gets none, because it can already
// name the object; with the zero id the header's address is pushed as the handle.
int push_handle(VMState* vm, const ObjectId& asked, ObjectHeader* h) {
    if (asked.number || asked.pointer) return 0;
    vm_push_pointer(vm, h);
    return 1;
}

// Called anew by each handler that needs the network running, so net_startup has to tolerate
// repeated calls. Its error is returned to the script unchanged.
int started() { return net_startup(); }

// An optional flag argument: True, False or a number (0 is false), def when absent.
int flag_arg(VMState* vm, int index, int def) {
    if (vm_get_top(vm) < index || vm_is_nil(vm, index)) return def;
    if (vm_is_boolean(vm, index)) return vm_to_boolean(vm, index);
    return vm_check_number(vm, index) != 0;
}

// Copies the argument by length, so binary data with zero bytes stays whole and the text no longer
// depends on the stack slot.
std::string string_arg(VMState* vm, int index) {
    size_t len = 0;
    const char* s = vm_check_string(vm, index, &len);
    return std::string(s, len);
}

// OpenConnection (id, host, port, options). Like the other handlers it returns either an error
// code or the number of results it pushed.
int nw_open_connection(VMState* vm) {
    check_arg_count(vm, 3, 4, 0, 0);
    char adapters[DEFAULT_ENTRY_SIZE];
    // The default adapter list goes into the buffer first, and an "adapter" option replaces it
    // further down.
    get_default_adapter(adapters, ADAPTER_NETWORK);
    if (int e = started()) return e;
    const ObjectId id = new_id(vm, 1);
    const std::string host = string_arg(vm, 2);
    const int64_t port = vm_check_integer(vm, 3);
    // Checked as a 64-bit value before the cast to int, so a huge number cannot wrap into the
    // valid range. Port 0 is refused here, although CreateServer accepts it.
    if (port < 1 || port > 65535) return ERR_WRONGUSAGE;
    int32_t protocol = net_default_protocol(), ssl = 0;
    UserTagList* user_tags = nullptr;
    if (vm_get_top(vm) >= 4 && !vm_is_nil(vm, 4)) {
        vm_check_table(vm, 4);
        int found = 0;
        get_field_int(vm, 4, "protocol", &protocol, &found);
        ssl = dos_opt_bool(vm, 4, "ssl", 0);
        get_field_string(vm, 4, "adapter", adapters, sizeof adapters, &found);
        if (int e = read_usertags_option(vm, 4, "usertags", nullptr, &user_tags)) return e;
    }
    // A connection that already uses this id is closed before the new one is opened, so after a
    // failed open the id names nothing. The result is ignored because the id may well be unused.
    if (id.number) net_connection_close(vm, id);
    NetLink* link = nullptr;
    const int opened = net_open_connection(vm, host.c_str(), static_cast<int>(port), protocol, adapters, user_tags,
                                           nullptr, ssl ? NET_OPEN_SSL : 0, &link);
    // The tags are released whether or not the open worked, which is why its error is tested only
    // afterwards.
    free_tag_list(user_tags, 0);
    if (int e = opened) return e;
    NetConnection* c = nullptr;
    if (int e = net_connection_add(id, link, &c)) {
        // The link passes to the connection object only when the add succeeds; until then it
        // belongs to this function.
        net_link_free(link);
        return e;
    }
    return push_handle(vm, id, &c->header);
}

int nw_close_connection(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    return net_connection_close(vm, object_id_arg(vm, 1));
}

int nw_create_server(VMState* vm) {
    check_arg_count(vm, 1, 5, 0, 0);
    const ObjectId id = new_id(vm, 1);
    NetServerSpec spec;
    const int64_t port = vm_opt_integer(vm, 2, 0);
    // The "*" default applies when fewer than three arguments are passed. An explicit third
    // argument goes through string_arg, which wants a string.
    const std::string iface = vm_get_top(vm) >= 3 ? string_arg(vm, 3) : std::string("*");
    spec.backlog = static_cast<int>(vm_opt_integer(vm, 4, 32));
    spec.protocol = static_cast<int>(vm_opt_integer(vm, 5, net_default_protocol()));
    if (int e = started()) return e;
    // Port 0 is the default and is allowed here; the upper bound is that of a 16-bit port number.
    if (port < 0 || port > 65535) return ERR_WRONGUSAGE;
    spec.port = static_cast<int>(port);
    // spec borrows the characters of iface, so iface has to outlive the net_server_create call.
    spec.interface_name = iface.c_str();
    NetServer* s = nullptr;
    if (int e = net_server_create(vm, id, spec, &s)) return e;
    return push_handle(vm, id, &s->header);
}

int nw_close_server(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    return net_server_close(vm, object_id_arg(vm, 1));
}

int nw_send_data(VMState* vm) {
    check_arg_count(vm, 2, 2, 0, 0);
    int code = 0;
    // On failure the lookup returns null and leaves the reason in code, which becomes the
    // handler's error.
    NetConnection* c = net_connection_find(object_id_arg(vm, 1), &code);
    if (!c) return code;
    const std::string data = string_arg(vm, 2);
    size_t sent = 0;
    net_send(vm, c->link, data.data(), data.size(), &sent);
    vm_push_number(vm, static_cast<double>(sent));
    return 1;
}

// ReceiveData (id, mode, ...): the data, the bytes of this call and the done flag.
int nw_receive_data(VMState* vm) {
    // Only the results the caller takes are made: none for a line skipped in a loop,
    // just the data for `l = ReceiveData(...)`.
    const int wanted = vm_results_wanted(vm);
    check_arg_count(vm, 2, 5, 0, 0);
    int code = 0;
    NetConnection* c = net_connection_find(object_id_arg(vm, 1), &code);
    if (!c) return code;
    NetReceive r;
    r.mode = static_cast<int>(vm_check_integer(vm, 2));
    // Argument index of the optional callback, with its user data one place after it. It is 4
    // where argument 3 holds the wait flag or the byte count, and 3 for a line, which has no extra
    // argument.
    int callback = 0;
    if (r.mode == NET_RECEIVEALL) {
        r.wait = flag_arg(vm, 3, 1);
        callback = 4;
    } else if (r.mode == NET_RECEIVEBYTES) {
        r.count = vm_check_integer(vm, 3);
        // A count below 1 is refused before any receive is tried.
        if (r.count < 1) return ERR_WRONGUSAGE;
        callback = 4;
    } else if (r.mode == NET_RECEIVELINE) {
        callback = 3;
    } else {
        return ERR_WRONGUSAGE;
    }
    std::string data;
    NetLink* link = c->link;
    const bool with_callback = vm_get_top(vm) >= callback && !vm_is_nil(vm, callback);
    if (with_callback) {
        vm_check_function(vm, callback);
        vm_push_value(vm, callback);
        // The registry reference keeps the function alive and goes on the link, where the engine
        // looks for the callback while it receives.
        link->callback_ref = vm_ref(vm, VM_REGISTRY_INDEX);
        // Preset so that the clean-up below can tell a call without user data from one with it.
        link->userdata_ref = VM_NOREF;
        if (vm_get_top(vm) >= callback + 1) {
            vm_push_value(vm, callback + 1);
            link->userdata_ref = vm_ref(vm, VM_REGISTRY_INDEX);
        }
        // The data goes to the callback and r.out stays null, so the first result is then an empty
        // string.
        r.data_callback = 1;
    } else {
        r.out = &data;
        // With a view allowed, the received text need not end up in data, so it is fetched through
        // net_receive_text and net_receive_size below.
        r.allow_view = 1;
    }
    // A callback may close the connection: it stays whole until this call lets go.
    struct Hold {
        // Takes its hold in the constructor and gives it back in the destructor, so every return
        // below releases it. Copying is disabled because a copy would release the same hold twice.
        NetConnection* c;
        explicit Hold(NetConnection* held) : c(held) { net_connection_hold(c); }
        ~Hold() { net_connection_release(c); }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
    } hold(c);
    const int rc = net_receive(vm, link, &r);
    if (with_callback) {
        // Runs before rc is tested, so a failed receive leaves no references behind either.
        // Touching link is still valid if the callback closed the connection, thanks to the hold.
        vm_unref(vm, VM_REGISTRY_INDEX, link->callback_ref);
        if (link->userdata_ref != VM_NOREF) vm_unref(vm, VM_REGISTRY_INDEX, link->userdata_ref);
        // Reset so that a later receive on this link does not use references that were just
        // released.
        link->callback_ref = link->userdata_ref = VM_NOREF;
    }
    if (rc) return rc;
    // Cleared ahead of the tests on wanted, so a call whose results are ignored clears it as well.
    c->data_reported = 0;
    if (wanted == 0) return 0;
    if (r.out)
        vm_push_lstring(vm, net_receive_text(r), net_receive_size(r));
    else
        vm_push_lstring(vm, "", 0);
    // The tests compare for equality: a caller taking one value gets the data, one taking two also
    // gets the byte count, and any other number gets all three.
    if (wanted == 1) return 1;
    vm_push_number(vm, static_cast<double>(r.total));
    if (wanted == 2) return 2;
    // The done flag can be 0 only in RECEIVEALL mode, while r.done is not set. The other two modes
    // report 1 whenever the call succeeds.
    vm_push_number(vm, r.mode == NET_RECEIVEALL && !r.done ? 0 : 1);
    return 3;
}

// The object type is argument 2 of the query commands; without it the id is looked up as a
// connection.
int type_arg(VMState* vm) { return static_cast<int>(vm_opt_integer(vm, 2, NET_TYPE_CONNECTION)); }

// An answer is either text, such as an address, or a number, such as a port, and is_text decides
// which one is pushed.
int push_answer(VMState* vm, const NetAnswer& a) {
    if (a.is_text)
        vm_push_lstring(vm, a.text.data(), a.text.size());
    else
        vm_push_number(vm, a.number);
    return 1;
}

// Shared body of the six queries below: what selects address, port or protocol, and local selects
// which end of the object is asked about.
int end_query(VMState* vm, int what, int local) {
    check_arg_count(vm, 1, 2, 0, 0);
    NetAnswer a;
    if (int e = net_end_query(object_id_arg(vm, 1), type_arg(vm), what, local, &a)) return e;
    return push_answer(vm, a);
}

// Three queries pass local as 0 and three pass 1; otherwise they share arguments, defaults and
// errors.
int nw_get_connection_ip(VMState* vm) { return end_query(vm, NETQ_ADDRESS, 0); }
int nw_get_connection_port(VMState* vm) { return end_query(vm, NETQ_PORT, 0); }
int nw_get_connection_protocol(VMState* vm) { return end_query(vm, NETQ_PROTOCOL, 0); }
int nw_get_local_ip(VMState* vm) { return end_query(vm, NETQ_ADDRESS, 1); }
int nw_get_local_port(VMState* vm) { return end_query(vm, NETQ_PORT, 1); }
int nw_get_local_protocol(VMState* vm) { return end_query(vm, NETQ_PROTOCOL, 1); }

// Returns 1, so a handler with a single text result can end with it.
int push_text(VMState* vm, const std::string& s) {
    vm_push_lstring(vm, s.data(), s.size());
    return 1;
}

int nw_get_host_name(VMState* vm) {
    check_arg_count(vm, 0, 0, 0, 0);
    if (int e = started()) return e;
    std::string name;
    if (int e = net_host_name(&name)) return e;
    return push_text(vm, name);
}

int nw_to_ip(VMState* vm) {
    check_arg_count(vm, 1, 2, 0, 0);
    const std::string host = string_arg(vm, 1);
    // Read on each call, so a protocol set by SetNetworkProtocol applies to the next lookup that
    // names none.
    const int protocol = static_cast<int>(vm_opt_integer(vm, 2, net_default_protocol()));
    if (int e = started()) return e;
    std::string out;
    if (int e = net_to_ip(host.c_str(), protocol, &out)) return e;
    return push_text(vm, out);
}

int nw_to_host_name(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    const std::string address = string_arg(vm, 1);
    if (int e = started()) return e;
    std::string out;
    if (int e = net_to_host_name(address.c_str(), &out)) return e;
    return push_text(vm, out);
}

// For a transfer into a file the body was cleared at the end, so the script gets an empty string
// beside the number of bytes received.
void push_transfer_results(VMState* vm, NetTransfer* t) {
    vm_push_lstring(vm, t->body.data(), t->body.size());
    vm_push_number(vm, static_cast<double>(t->size));
}

// Runs one net_transfer_step for the asynchronous operation. It returns 0 while there is more to
// do or when the transfer ends without results, 2 once the results are pushed, or an error.
int transfer_step(VMState* vm, AsyncOperation* op, int* finished) {
    auto* t = static_cast<NetTransfer*>(op->state);
    const int rc = net_transfer_step(vm, t, finished);
    // With "silentfail" an error becomes a normal end with two results, the message and -1 where
    // the size would be. An abort by the user is still passed on as an error.
    if (rc && t->spec.silentfail && rc != ERR_USERABORT) {
        char text[1024];
        vm_push_string(vm, error_message_for_code(rc, text, sizeof text));
        vm_push_number(vm, -1);
        *finished = 1;
        return 2;
    }
    if (rc) return rc;
    // An upload whose protocol gives no response to collect, such as FTP, finishes with
    // has_results unset and pushes nothing.
    if (!*finished || !t->has_results) return 0;
    push_transfer_results(vm, t);
    return 2;
}

// Ends the operation's ownership of the transfer. net_transfer_free does not touch the registry
// references, so they are released first, while t can still be read.
void transfer_cleanup(VMState* vm, AsyncOperation* op) {
    auto* t = static_cast<NetTransfer*>(op->state);
    if (!t) return;
    if (t->callback_ref != VM_NOREF) vm_unref(vm, VM_REGISTRY_INDEX, t->callback_ref);
    if (t->userdata_ref != VM_NOREF) vm_unref(vm, VM_REGISTRY_INDEX, t->userdata_ref);
    net_transfer_free(t);
    // Cleared so that a second clean-up returns at the null test above.
    op->state = nullptr;
}

// Common body of DownloadFile and UploadFile: read the options, take the callback, set the
// transfer up and hand it to an asynchronous operation. An upload needs at least two arguments, a
// download only the URL.
int transfer_command(VMState* vm, int upload) {
    check_arg_count(vm, upload ? 2 : 1, 4, 0, 0);
    NetTransferSpec spec;
    spec.upload = upload;
    spec.url = string_arg(vm, 1);
    if (int e = started()) return e;
    int silentfail = 0;
    // The error is kept rather than returned, because "silentfail" may turn it into results. The
    // flag counts once it has been read: a bad "transfermode" fails before that and stays an
    // error, while an empty "data" fails after it and can be silenced.
    int rc = net_read_transfer_options(vm, upload, &spec);
    silentfail = spec.silentfail;
    int32_t callback = VM_NOREF, userdata = VM_NOREF;
    if (!rc && vm_get_top(vm) >= 3 && !vm_is_nil(vm, 3)) {
        vm_check_function(vm, 3);
        vm_push_value(vm, 3);
        // From here until the set-up succeeds the references belong to this function; afterwards
        // transfer_cleanup releases them.
        callback = vm_ref(vm, VM_REGISTRY_INDEX);
        if (vm_get_top(vm) >= 4) {
            vm_push_value(vm, 4);
            userdata = vm_ref(vm, VM_REGISTRY_INDEX);
        }
    }
    NetTransfer* t = nullptr;
    // Copied out because spec is moved into the transfer on the next line, as silentfail was
    // above.
    const int async = spec.async;
    // The set-up takes the tag list over with spec. When reading the options failed there is no
    // transfer to own the list, so it is freed here.
    if (!rc) rc = net_transfer_setup(vm, std::move(spec), callback, userdata, &t);
    else free_tag_list(spec.tags, 0);
    if (rc) {
        if (callback != VM_NOREF) vm_unref(vm, VM_REGISTRY_INDEX, callback);
        if (userdata != VM_NOREF) vm_unref(vm, VM_REGISTRY_INDEX, userdata);
        if (!silentfail || rc == ERR_USERABORT) return rc;
        char text[1024];
        vm_push_string(vm, error_message_for_code(rc, text, sizeof text));
        // The same pair as in transfer_step, so a script tests for -1 whether the failure came
        // during the set-up or later.
        vm_push_number(vm, -1);
        return 2;
    }
    AsyncOperation* op = nullptr;
    rc = async_op_start(vm, transfer_step, transfer_cleanup, t, async != 0, &op);
    // The operation's pointer is pushed as the handle only if there is an operation and rc is 0.
    // In the other cases rc goes back unchanged.
    if (rc || !op) return rc;
    vm_push_pointer(vm, op);
    return 1;
}

int nw_download_file(VMState* vm) { return transfer_command(vm, 0); }
int nw_upload_file(VMState* vm) { return transfer_command(vm, 1); }

int nw_set_network_timeout(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    const int64_t ms = vm_check_integer(vm, 1);
    // Larger values would not survive the cast to 32 bits. 0 is accepted: the stall checks of a
    // transfer compare only when the limit is above 0.
    if (ms < 0 || ms > INT32_MAX) return ERR_WRONGUSAGE;
    net_set_timeout_ms(static_cast<int32_t>(ms));
    return 0;
}

int nw_create_udp_object(VMState* vm) {
    check_arg_count(vm, 1, 5, 0, 0);
    const ObjectId id = new_id(vm, 1);
    NetUdpSpec spec;
    const int64_t port = vm_opt_integer(vm, 2, 0);
    const std::string iface = vm_get_top(vm) >= 3 ? string_arg(vm, 3) : std::string("*");
    // Without a fourth argument the object takes the server role, which matters in SendUDPData
    // because a destination is then required.
    spec.role = static_cast<int>(vm_opt_integer(vm, 4, NET_UDPSERVER));
    spec.protocol = static_cast<int>(vm_opt_integer(vm, 5, net_default_protocol()));
    if (int e = started()) return e;
    if (port < 0 || port > 65535) return ERR_WRONGUSAGE;
    spec.port = static_cast<int>(port);
    // Borrowed from iface, which therefore has to live until net_udp_create returns.
    spec.interface_name = iface.c_str();
    NetUdpObject* u = nullptr;
    if (int e = net_udp_create(vm, id, spec, &u)) return e;
    return push_handle(vm, id, &u->header);
}

int nw_close_udp_object(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    return net_udp_close(vm, object_id_arg(vm, 1));
}

int nw_send_udp_data(VMState* vm) {
    check_arg_count(vm, 2, 4, 0, 0);
    const ObjectId id = object_id_arg(vm, 1);
    const std::string data = string_arg(vm, 2);
    // An empty datagram is refused before the object is even looked up.
    if (data.empty()) return ERR_WRONGUSAGE;
    int code = 0;
    NetUdpObject* u = net_udp_find(id, &code);
    if (!u) return code;
    std::string host;
    int64_t port = 0;
    // Host and port are read for any role but the client. For a client they stay empty and 0, and
    // arguments 3 and 4 are not looked at.
    if (u->role != NET_UDPCLIENT) {
        host = string_arg(vm, 3);
        port = vm_check_integer(vm, 4);
        if (port < 1 || port > 65535) return ERR_WRONGUSAGE;
    }
    size_t sent = 0;
    if (int e = net_udp_send(u, data, host.c_str(), static_cast<int>(port), &sent)) return e;
    vm_push_number(vm, static_cast<double>(sent));
    return 1;
}

int nw_receive_udp_data(VMState* vm) {
    check_arg_count(vm, 1, 2, 0, 0);
    const ObjectId id = object_id_arg(vm, 1);
    int64_t max = vm_opt_integer(vm, 2, NET_PIECE);
    // The limit is clamped instead of refused: a missing one becomes NET_PIECE, a larger one is
    // cut down to it, and -5 becomes 0.
    if (max > static_cast<int64_t>(NET_PIECE)) max = NET_PIECE;
    if (max < 0) max = 0;
    int code = 0;
    NetUdpObject* u = net_udp_find(id, &code);
    if (!u) return code;
    std::string data, host;
    int port = 0;
    if (int e = net_udp_receive(u, static_cast<size_t>(max), &data, &host, &port)) return e;
    // The results are the data, the sender's host and its port, in that order; the return values
    // of push_text are not needed because the count is fixed at 3.
    push_text(vm, data);
    push_text(vm, host);
    vm_push_number(vm, port);
    return 3;
}

int nw_is_online(VMState* vm) {
    check_arg_count(vm, 0, 0, 0, 0);
    vm_push_number(vm, net_is_online(vm) ? 1 : 0);
    return 1;
}

int nw_get_mac_address(VMState* vm) {
    check_arg_count(vm, 0, 0, 0, 0);
    if (int e = started()) return e;
    return push_text(vm, net_mac_address());
}

int nw_set_network_protocol(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    // Changes the default that later calls pick up when they name no protocol; the handlers shown
    // here do not alter objects that are already open.
    net_set_default_protocol(static_cast<int32_t>(vm_check_integer(vm, 1)));
    return 0;
}

int nw_resolve_host_name(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    const std::string host = string_arg(vm, 1);
    if (int e = started()) return e;
    std::vector<NetResolved> list;
    if (int e = net_resolve_host(host.c_str(), &list)) return e;
    // The result is a table of tables counted from index 0, so a script reads the first address at
    // [0]. An empty list gives an empty table.
    vm_new_table(vm);
    for (size_t i = 0; i < list.size(); ++i) {
        vm_new_table(vm);
        set_field_int(vm, "protocol", list[i].protocol);
        set_field_string(vm, "address", list[i].address.c_str());
        // The new entry is on top, so the outer table is at -2; storing the entry also takes it
        // off the stack, ready for the next round.
        vm_raw_set_index(vm, -2, static_cast<int>(i));
    }
    return 1;
}

int nw_get_local_interfaces(VMState* vm) {
    check_arg_count(vm, 0, 1, 0, 0);
    // Without the argument the flag is 0; it is handed to the engine, which decides what the list
    // includes.
    const int all = flag_arg(vm, 1, 0);
    if (int e = started()) return e;
    std::vector<NetInterface> list;
    if (int e = net_local_interfaces(all, &list)) return e;
    vm_new_table(vm);
    for (size_t i = 0; i < list.size(); ++i) {
        vm_new_table(vm);
        set_field_string(vm, "name", list[i].name.c_str());
        set_field_int(vm, "protocol", list[i].protocol);
        set_field_string(vm, "address", list[i].address.c_str());
        vm_raw_set_index(vm, -2, static_cast<int>(i));
    }
    return 1;
}

// Maps script names to handlers. The list is passed without a length, so the null pair has to stay
// last.
const CommandEntry kNetworkCommands[] = {
    {"OpenConnection", nw_open_connection},
    {"CloseConnection", nw_close_connection},
    {"CreateServer", nw_create_server},
    {"CloseServer", nw_close_server},
    {"SendData", nw_send_data},
    {"ReceiveData", nw_receive_data},
    {"GetConnectionIP", nw_get_connection_ip},
    {"GetConnectionPort", nw_get_connection_port},
    {"GetHostName", nw_get_host_name},
    {"ToIP", nw_to_ip},
    {"ToHostName", nw_to_host_name},
    {"DownloadFile", nw_download_file},
    {"UploadFile", nw_upload_file},
    {"SetNetworkTimeout", nw_set_network_timeout},
    {"GetLocalIP", nw_get_local_ip},
    {"GetLocalPort", nw_get_local_port},
    {"CreateUDPObject", nw_create_udp_object},
    {"CloseUDPObject", nw_close_udp_object},
    {"SendUDPData", nw_send_udp_data},
    {"ReceiveUDPData", nw_receive_udp_data},
    {"IsOnline", nw_is_online},
    {"GetMACAddress", nw_get_mac_address},
    {"GetConnectionProtocol", nw_get_connection_protocol},
    {"GetLocalProtocol", nw_get_local_protocol},
    {"SetNetworkProtocol", nw_set_network_protocol},
    {"ResolveHostName", nw_resolve_host_name},
    {"GetLocalInterfaces", nw_get_local_interfaces},
    {nullptr, nullptr},
};

// The values are literals and must match what the C++ side compares with: 97 and 105 are
// NET_FTPASCII and NET_FTPBINARY. UPLOADFILE_STATUS 0 and UPLOADFILE_RESPONSE 1 are the action
// values a transfer sets on its link while sending and while reading the answer.
const ConstantEntry kNetworkConstants[] = {
    {"RECEIVEALL", nullptr, 0},        {"RECEIVEBYTES", nullptr, 1},     {"RECEIVELINE", nullptr, 2},
    {"FTPASCII", nullptr, 97},         {"FTPBINARY", nullptr, 105},      {"DOWNLOADFILE_STATUS", nullptr, 0},
    {"UPLOADFILE_STATUS", nullptr, 0}, {"UPLOADFILE_RESPONSE", nullptr, 1}, {"NETWORKCONNECTION", nullptr, 99},
    {"NETWORKSERVER", nullptr, 115},   {"NETWORKUDP", nullptr, 117},     {"RECEIVEDATA_PACKET", nullptr, 0},
    {"IPAUTO", nullptr, 0},            {"IPV4", nullptr, 1},             {"IPV6", nullptr, 2},
    {"IPUNKNOWN", nullptr, 3},         {"UDPSERVER", nullptr, 0},        {"UDPCLIENT", nullptr, 1},
    {"UDPNONE", nullptr, 2},           {nullptr, nullptr, 0},
};

}  // namespace

// Registers commands, constants, attribute handlers and object lists in turn. The first error ends
// the set-up, and what was registered before it is not undone here.
int network_lib_init(VMState* vm) {
    if (int e = register_library_commands(vm, kNetworkCommands, "network")) return e;
    vm_register_static_constants(vm, kNetworkConstants);
    if (int e = objreg_register_attr(OBJTYPE_CLIENT, network_attribute_client)) return e;
    if (int e = objreg_register_attr(OBJTYPE_SERVER, network_attribute_server)) return e;
    if (int e = objreg_register_attr(OBJTYPE_UDPOBJECT, network_attribute_udp)) return e;
    // Each of the three object kinds has its own list, and all three are made known to the
    // registry after their attribute handlers.
    if (int e = objreg_register_list_once(net_server_list())) return e;
    if (int e = objreg_register_list_once(net_connection_list())) return e;
    return objreg_register_list_once(net_udp_list());
}

// Hands the whole clean-up to the engine; the registrations made above are not withdrawn in this
// function.
void network_lib_free(VMState* vm) { net_free_all(vm); }
