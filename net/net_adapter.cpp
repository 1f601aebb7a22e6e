// Streams a NETWORKADAPTER plugin carries, and the choice between the adapters and our
// own sockets when a connection is opened (net/net.h, net/net_adapter_plugin.h).
#include <cstring>
#include <new>
#include <vector>

#include "base/error_codes.h"
#include "net/net.h"
#include "net/net_adapter_plugin.h"
#include "platform/os.h"
#include "plugins/plugin_caps.h"
#include "plugins/plugin_entry.h"
#include "runtime/errors.h"
#include "runtime/handler_helpers.h"

namespace {

// The plugin's entry as its type, or null (missing, or of the other calling form).
template <typename Fn>
Fn net_adapter_entry(const PluginInfo* p, GxpEntry e, int argc) {
    return plugin_entry<Fn>(p, e, argc);
}

// An adapter call that failed in a way the plugin could not report.
int net_adapter_failed() {
    set_error_arg_string("the network adapter failed");
    return ERR_SOCKET;
}

// A missing entry and an exception both end in the same null as a refusal, so net_open_connection
// moves on to the next adapter in every case.
void* net_adapter_open(PluginInfo* p, const char* host, int port, GxpTagItem* tags) {
    auto fn = net_adapter_entry<GxNetOpenConnectionFn>(p, p->OpenConnection, 3);
    if (!fn) return nullptr;
    try {
        return fn(host, port, tags);
    } catch (...) {
        return nullptr;
    }
}

// Nothing is reported back: net_link_free has to finish releasing the link whatever the plugin
// does here.
void net_adapter_close(const NetLink* link) {
    auto fn = net_adapter_entry<GxNetCloseConnectionFn>(link->adapter, link->adapter->CloseConnection, 1);
    if (!fn) return;
    try {
        fn(link->handle);
    } catch (...) {
    }
}

// The comparison is done in size_t, before the narrowing, so a size beyond the int32 range is cut
// to NET_PIECE instead of wrapping.
int32_t net_adapter_count(size_t size) { return static_cast<int32_t>(size > NET_PIECE ? NET_PIECE : size); }

// The tags OpenConnection gets for the flags and the request.
struct NetAdapterTags {
    std::vector<GxpTagItem> items;
    // Only the pointer is stored, so what it points at has to stay alive until OpenConnection
    // returns.
    void add(uint32_t tag, const void* value) { items.push_back(GxpTagItem{tag, 0, const_cast<void*>(value)}); }
    // The number itself travels in the bits of the pointer field: a time-out of 10000 is stored as
    // the value 10000, not as the address of a variable holding it.
    void add_number(uint32_t tag, int64_t value) {
        items.push_back(GxpTagItem{tag, 0, reinterpret_cast<void*>(static_cast<intptr_t>(value))});
    }
};

void net_adapter_build_tags(NetAdapterTags* t, NetLink* link, const NetAdapterRequest* r, int flags,
                            UserTagList* user_tags, const GxNetFormPart* parts) {
    // The list is reused for each adapter asked, so the items of the previous attempt go first.
    t->items.clear();
    t->add_number(GXNET_TAG_SSL, (flags & NET_OPEN_SSL) != 0);
    t->add_number(GXNET_TAG_TIMEOUT, net_timeout_ms());
    // The adapter writes its answer straight into the link, which outlives this call, unlike the
    // tag list.
    t->add(GXNET_TAG_TRANSFER, &link->adapter_transfer);
    t->add_number(GXNET_TAG_VERBOSE, (flags & NET_OPEN_VERBOSE) != 0);
    // A plain connection without a URL skips this block and gets just the general tags and the
    // user tags.
    if (r && r->url) {
        t->add(GXNET_TAG_URL, r->url);
        const bool upload = (flags & NET_OPEN_UPLOAD) != 0;
        t->add_number(GXNET_TAG_UPLOAD, upload);
        t->add_number(GXNET_TAG_REDIRECT, (flags & NET_OPEN_REDIRECT) != 0);
        t->add_number(GXNET_TAG_ASCII, (flags & NET_OPEN_ASCII) != 0);
        t->add_number(GXNET_TAG_FAIL404, (flags & NET_OPEN_FAIL404) != 0);
        t->add_number(GXNET_TAG_ENCODED, (flags & NET_OPEN_ENCODED) != 0);
        // Form parts, a plain upload and post data exclude each other. An upload with parts sends
        // no size; one without parts sends a pointer to the size, which is not negative here
        // because net_open_connection keeps uploads of unknown size away from adapters.
        if (upload && parts) t->add(GXNET_TAG_FORM_PARTS, parts);
        if (upload && !parts) t->add(GXNET_TAG_UPLOAD_SIZE, &r->upload_size);
        if (!upload && r->post_data) {
            t->add(GXNET_TAG_POST_DATA, r->post_data);
            t->add(GXNET_TAG_POST_LENGTH, &r->post_length);
            t->add(GXNET_TAG_POST_TYPE, r->post_type);
        }
        if (r->user) t->add(GXNET_TAG_USER, r->user);
        if (r->password) t->add(GXNET_TAG_PASSWORD, r->password);
        if (r->proxy) t->add(GXNET_TAG_PROXY, r->proxy);
        if (r->user_agent) t->add(GXNET_TAG_USER_AGENT, r->user_agent);
        if (r->custom_headers) t->add(GXNET_TAG_HEADERS, r->custom_headers);
    }
    if (user_tags) t->add(GXNET_TAG_USER_TAGS, user_tags);
    // Tag 0 ends the list, so it has to be added last.
    t->items.push_back(GxpTagItem{0, 0, nullptr});
}

// A fresh copy of the request's part list (an adapter may change what it is given).
void net_adapter_copy_parts(const GxNetFormPart* from, std::vector<GxNetFormPart>* out) {
    out->clear();
    for (const GxNetFormPart* p = from; p; p = p->next) out->push_back(*p);
    // The links are set once all parts are in, because push_back may move the array and leave
    // earlier pointers dangling. With three parts, 0 points to 1, 1 to 2, and 2 to null.
    for (size_t i = 0; i < out->size(); ++i) (*out)[i].next = i + 1 < out->size() ? &(*out)[i + 1] : nullptr;
}

}  // namespace

// On success the caller owns *out and releases it with net_link_free; on failure *out stays null
// and an error code is returned. Adapters are asked first, and our own socket is tried when none
// accepts.
int net_open_connection(VMState* vm, const char* host, int port, int protocol, const char* adapters,
                        UserTagList* user_tags, const NetAdapterRequest* request, int flags, NetLink** out) {
    *out = nullptr;
    auto* link = new (std::nothrow) NetLink{};
    if (!link) return ERR_MEM;
    const bool sized_upload_unknown = request && request->url && (flags & NET_OPEN_UPLOAD) && !request->parts &&
                                      request->upload_size < 0;
    if (!sized_upload_unknown) {
        // An upload of unknown size is never offered to an adapter: it could not say
        // how much is coming.
        LoaderChain chain;
        loader_chain_init(&chain, adapters, PLUGINCAPS_NETWORKADAPTER, 1);
        NetAdapterTags tags;
        std::vector<GxNetFormPart> parts;
        // The adapters are asked in chain order and the first non-null handle wins; chain entries
        // that are not plugins are passed over.
        for (int kind; (kind = loader_chain_next(&chain)) != CHAIN_END;) {
            if (kind != CHAIN_PLUGIN) continue;
            PluginInfo* p = chain.current->info;
            net_adapter_copy_parts(request ? request->parts : nullptr, &parts);
            net_adapter_build_tags(&tags, link, request, flags, user_tags, parts.empty() ? nullptr : parts.data());
            // An adapter may set this and then refuse, so each one starts from zero.
            link->adapter_transfer = 0;
            void* handle = net_adapter_open(p, host, port, tags.items.data());
            if (!handle) continue;
            link->adapter = p;
            link->handle = handle;
            break;
        }
    }
    if (link->adapter) {
        // An adapter link needs a NetSocket too: receive_loop reads the adapter's bytes into its
        // buffer and tracks them with first and last. The handle stays -1, as there is no system
        // socket.
        link->socket = new (std::nothrow) NetSocket;
        if (!link->socket) {
            net_link_free(link);
            return ERR_MEM;
        }
        link->socket->handle = -1;
        link->socket->first = link->socket->last = 0;
        *out = link;
        return 0;
    }
    // Clears what a refusing adapter may have left, since our own sockets carry no whole transfer.
    link->adapter_transfer = 0;
    if (!loader_list_contains(adapters, "inbuilt", 1)) {
        delete link;
        set_error_arg_string("connection refused");
        return ERR_SOCKET;
    }
    if (flags & (NET_OPEN_SSL | NET_OPEN_NEEDS_TLS)) {
        // Plain text must never stand in for an encrypted stream.
        delete link;
        set_error_arg_string("TLS is not available built in");
        return ERR_SOCKET;
    }
    auto* s = new (std::nothrow) NetSocket{};
    if (!s) {
        delete link;
        return ERR_MEM;
    }
    // The socket joins the link before connecting, so that one net_link_free releases both on
    // failure.
    link->socket = s;
    if (int e = net_connect_socket(vm, host, port, protocol, OSNET_STREAM, s)) {
        net_link_free(link);
        return e;
    }
    *out = link;
    return 0;
}

// Accepts null and half-built links. The adapter is closed before the deletes because its entry
// and handle are read from the link.
void net_link_free(NetLink* link) {
    if (!link) return;
    if (link->adapter) {
        net_adapter_close(link);
    } else if (link->socket) {
        os_net_close(link->socket->handle);
    }
    delete link->socket;
    delete link;
}

const char* net_link_adapter_name(const NetLink* link) {
    if (!link->adapter) return "inbuilt";
    return link->adapter->module_name ? link->adapter->module_name : "";
}

// The answer must point at storage that suits the tag, such as 256 bytes for an address or an
// int32 for a port.
int net_adapter_query(NetLink* link, uint32_t tag, void* answer) {
    auto fn = net_adapter_entry<GxNetGetConnectionInfoFn>(link->adapter, link->adapter->GetConnectionInfo, 2);
    if (!fn) return net_adapter_failed();
    GxpTagItem tags[2] = {{tag, 0, answer}, {0, 0, nullptr}};
    try {
        return fn(link->handle, tags);
    } catch (...) {
        return net_adapter_failed();
    }
}

int net_adapter_progress(NetLink* link, NetAdapterProgress* out) {
    *out = NetAdapterProgress{};
    auto fn = net_adapter_entry<GxNetGetConnectionInfoFn>(link->adapter, link->adapter->GetConnectionInfo, 2);
    if (!fn) return net_adapter_failed();
    // All three totals are asked for in one call; any the adapter does not fill in stays at its
    // initial value.
    GxpTagItem tags[4] = {{GXNET_INFO_DOWNLOAD_TOTAL, 0, &out->download_total},
                          {GXNET_INFO_UPLOAD_TOTAL, 0, &out->upload_total},
                          {GXNET_INFO_UPLOADED, 0, &out->uploaded},
                          {0, 0, nullptr}};
    try {
        return fn(link->handle, tags);
    } catch (...) {
        return net_adapter_failed();
    }
}

// May move fewer bytes than given, so net_send calls again from the first unsent byte. The count
// is set even when an error code is returned, and net_send adds it before acting on that code.
int net_adapter_send(NetLink* link, const void* data, size_t size, size_t* count) {
    *count = 0;
    auto fn = net_adapter_entry<GxNetSendDataFn>(link->adapter, link->adapter->SendData, 5);
    if (!fn) return net_adapter_failed();
    // Starting at 0 means an adapter that leaves the count untouched has moved nothing.
    int32_t n = 0;
    const int32_t asked = net_adapter_count(size);
    int32_t rc = 0;
    try {
        rc = fn(link->handle, data, asked, &n, 0);
    } catch (...) {
        return net_adapter_failed();
    }
    // A count outside what was asked is the adapter's fault, not bytes sent.
    if (n < 0 || n > asked) return net_adapter_failed();
    *count = static_cast<size_t>(n);
    return rc;
}

int net_adapter_receive(NetLink* link, void* buffer, size_t size, size_t* count) {
    *count = 0;
    auto fn = net_adapter_entry<GxNetReceiveDataFn>(link->adapter, link->adapter->ReceiveData, 5);
    if (!fn) return net_adapter_failed();
    int32_t n = 0;
    // The cap keeps the cast to int32 exact: a size of 4 GiB would otherwise become 0.
    const int32_t asked = static_cast<int32_t>(size > (size_t{1} << 30) ? (size_t{1} << 30) : size);
    int32_t rc = 0;
    try {
        rc = fn(link->handle, buffer, asked, &n, 0);
    } catch (...) {
        return net_adapter_failed();
    }
    // receive_loop takes the count as the end of the valid bytes in its buffer, so a larger one
    // would make it read past them.
    if (n < 0 || n > asked) return net_adapter_failed();
    *count = static_cast<size_t>(n);
    // The adapter's code is passed on as it is; receive_loop turns 1422 into status -1, and 1423
    // or -1 into -2.
    return rc;
}

// The wait is kept short because net_send and receive_loop pump events and check their time-outs
// between waits.
void net_link_wait(const NetLink* link, int writable) {
    if (link->adapter) {
        // There is no system handle to wait on, so the link sleeps briefly and the caller asks the
        // adapter again.
        os_sleep(1);
        return;
    }
    if (writable)
        os_net_wait_writable(link->socket->handle, 1);
    else
        os_net_wait_readable(link->socket->handle, 1);
}
