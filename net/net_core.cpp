// Links, sends and receives, and the module state of the network engine (net/net.h).
#include "net/net.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/error_codes.h"
#include "events/event_dispatch.h"
#include "files/vfs_stream.h"
#include "net/net_adapter_plugin.h"
#include "net/net_progress.h"
#include "platform/os.h"
#include "runtime/errors.h"
#include "vm/vm_call.h"

namespace {

bool g_started = false;
int32_t g_timeout_ms = 10000;
int32_t g_protocol = NET_IPV4;
uint32_t g_pieces = 0;  // pieces handed out of buffers, for the pump's rhythm

double now_ms() { return os_get_seconds(0) * 1000.0; }

// One pump pass unless the link's owner pumps: 1 when the caller must stop (*error set).
bool pump(VMState* vm, const NetLink* link, int* error) {
    *error = 0;
    if (link->no_pump || !vm) return false;
    int e = 0;
    if (pump_events(vm, PUMP_WAITING, &e)) {
        *error = e ? e : ERR_USERABORT;
        return true;
    }
    return false;
}

bool timed_out(double last_progress) {
    return g_timeout_ms > 0 && now_ms() - last_progress > g_timeout_ms;
}

bool past_deadline(const NetLink* link) { return link->deadline > 0 && now_ms() > link->deadline; }

int socket_error(int status) {
    set_error_arg_string(os_net_error_message(status));
    return ERR_SOCKET;
}

}  // namespace

int net_startup() {
    if (g_started) return 0;
    if (!os_net_startup()) return ERR_OPENSOCKET;
    g_started = true;
    return 0;
}

int32_t net_timeout_ms() { return g_timeout_ms; }
void net_link_start_deadline(NetLink* link) { link->deadline = g_timeout_ms > 0 ? now_ms() + g_timeout_ms : 0; }
void net_set_timeout_ms(int32_t ms) { g_timeout_ms = ms; }
int32_t net_default_protocol() { return g_protocol; }
void net_set_default_protocol(int32_t protocol) { g_protocol = protocol; }

int net_family_of_protocol(int protocol) {
    if (protocol == NET_IPV4) return OSNET_IPV4;
    if (protocol == NET_IPV6) return OSNET_IPV6;
    return OSNET_UNSPEC;
}

int net_protocol_of_family(int family) {
    if (family == OSNET_UNSPEC) return NET_IPAUTO;
    if (family == OSNET_IPV4) return NET_IPV4;
    if (family == OSNET_IPV6) return NET_IPV6;
    return NET_IPUNKNOWN;
}

namespace {

// Connects a socket to the first address of host:service that answers within the
// budget. 0 with the socket's handle and family set, or a status (lookup errors are
// reported through *lookup_error).
int resolve_connect(VMState* vm, NetSocket* s, const char* host, int port, int family, int kind, int* lookup_error,
                    int* pump_error) {
    *lookup_error = 0;
    *pump_error = 0;
    char service[16];
    std::snprintf(service, sizeof service, "%d", port);
    OsNetAddr addrs[16];
    int count = 0;
    if (int r = os_net_lookup(host, service, family, kind, 0, addrs, 16, &count)) {
        *lookup_error = r;
        return -3;
    }
    if (!count) {
        *lookup_error = -1;
        return -3;
    }
    const double start = now_ms();
    int status = -3;
    for (int i = 0; i < count; ++i) {
        os_net_close(s->handle);
        s->handle = -1;
        if ((status = os_net_socket(addrs[i].family, kind, &s->handle)) != 0) continue;
        s->family = addrs[i].family;
        status = os_net_connect_start(s->handle, &addrs[i]);
        // A budget of 0 gives each attempt one 10 ms wait.
        while (status == -1) {
            if (vm) {
                int e = 0;
                if (pump_events(vm, PUMP_WAITING, &e)) {
                    *pump_error = e ? e : ERR_USERABORT;
                    return -1;
                }
            }
            status = os_net_connect_wait(s->handle, 10);
            if (status == -1 && now_ms() - start >= g_timeout_ms) break;
        }
        if (status == 0 || now_ms() - start >= g_timeout_ms) break;
    }
    if (status != 0) {
        os_net_close(s->handle);
        s->handle = -1;
    }
    return status;
}

}  // namespace

int net_connect_socket(VMState* vm, const char* host, int port, int protocol, int kind, NetSocket* s) {
    int lookup_error = 0, pump_error = 0;
    const int status =
        resolve_connect(vm, s, host, port, net_family_of_protocol(protocol), kind, &lookup_error, &pump_error);
    if (status == 0) return 0;
    if (vm && vm_stop_requested(vm)) return ERR_USERABORT;
    if (pump_error) return pump_error;
    if (lookup_error)
        set_error_arg_string(lookup_error < 0 ? "host not found" : os_net_gai_error_message(lookup_error));
    else
        set_error_arg_string(os_net_error_message(status));
    return ERR_SOCKET;
}

namespace {

#if defined(__SSE2__)
// 0, 1 or 2 for none, one or more set bits of a 16-bit mask.
size_t carriage_returns(unsigned mask) { return mask ? ((mask & (mask - 1)) ? 2 : 1) : 0; }
#endif

// net_find_line_feed, inlined into the line reader. Lines are short, so line feeds and
// carriage returns are looked for in one pass of 16 bytes at a time.
inline bool scan_line(const unsigned char* p, size_t n, size_t* at, size_t* crs) {
    size_t i = 0, cr = 0;
#if defined(__SSE2__)
    const __m128i lf16 = _mm_set1_epi8('\n'), cr16 = _mm_set1_epi8('\r');
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const unsigned lfs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf16)));
        unsigned crm = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, cr16)));
        if (lfs) {
            const unsigned k = static_cast<unsigned>(__builtin_ctz(lfs));
            crm &= (1u << k) - 1;
            *at = i + k;
            *crs = cr + carriage_returns(crm);
            return true;
        }
        cr += carriage_returns(crm);
    }
#endif
    for (; i < n; ++i) {
        if (p[i] == '\n') {
            *at = i;
            *crs = cr;
            return true;
        }
        cr += p[i] == '\r';
    }
    return false;
}

}  // namespace

bool net_find_line_feed(const unsigned char* p, size_t n, size_t* at, size_t* crs) { return scan_line(p, n, at, crs); }

int net_send(VMState* vm, NetLink* link, const void* data, size_t size, size_t* sent_out) {
    const auto* p = static_cast<const unsigned char*>(data);
    size_t sent = 0;
    int status = 0, error = 0;
    double last = now_ms();
    NetSocket* s = link->socket;
    while (sent < size) {
        if (pump(vm, link, &error)) break;
        size_t n = 0;
        if (link->adapter) {
            const int rc = net_adapter_send(link, p + sent, std::min(size - sent, NET_PIECE), &n);
            status = rc == GXNET_SEND_TIMEOUT ? -1 : 0;
            if (rc != 0 && rc != GXNET_SEND_TIMEOUT) error = rc;
        } else {
            status = os_net_send(s->handle, p + sent, std::min(size - sent, NET_PIECE), &n);
        }
        if (n) {
            sent += n;
            last = now_ms();
            if (link->callback_ref >= 0) {
                link->count += static_cast<int64_t>(n);
                if ((error = net_progress_call(vm, link)) != 0) break;
            }
        }
        if (error) break;
        if (status == -1) {
            if (timed_out(last)) break;
            net_link_wait(link, 1);
            continue;
        }
        if (status != 0) break;
    }
    if (sent_out) *sent_out = sent;
    if (vm && vm_stop_requested(vm)) return ERR_USERABORT;
    if (error) return error;
    if (status != 0 && sent < size) return socket_error(status);
    if (sent < size) return ERR_SENDDATA;
    return 0;
}

namespace {

// Copies bytes left in the socket's buffer to *out before the buffer is reused.
void keep_view(NetReceive* r) {
    if (!r->view) return;
    r->out->append(reinterpret_cast<const char*>(r->view), r->view_len);
    r->view = nullptr;
    r->view_len = 0;
}

// Hands taken bytes to the receive's destination: 0 or an error.
int deliver(VMState* vm, NetLink* link, NetReceive* r, const unsigned char* p, size_t n) {
    if (!n) return 0;
    if (r->stream) {
        if (vfs_write(r->stream, p, n) != n) return ERR_WRITE;
    } else if (r->out) {
        // The first piece of a receive that may stay in the buffer stays there; a
        // second piece joins it in *out.
        if (r->allow_view && !r->view && r->out->empty()) {
            r->view = p;
            r->view_len = n;
            return 0;
        }
        keep_view(r);
        r->out->append(reinterpret_cast<const char*>(p), n);
    } else if (r->data_callback) {
        if (int e = net_progress_data(vm, link, p, n, r->total)) return e;
    }
    return 0;
}

// Takes the buffered bytes the mode wants: 0 or an error.
int take(VMState* vm, NetLink* link, NetReceive* r, size_t limit) {
    NetSocket* s = link->socket;
    const unsigned char* p = s->data + s->first;
    const size_t avail = s->last - s->first;
    size_t used = 0;
    int rc = 0;
    if (r->mode == NET_RECEIVELINE) {
        const void* lf = std::memchr(p, '\n', avail);
        const size_t upto = lf ? static_cast<size_t>(static_cast<const unsigned char*>(lf) - p) : avail;
        used = lf ? upto + 1 : avail;
        // Carriage returns are dropped; the rest is stored in runs between them. The
        // dropped ones count toward the limit too (but the one that ends the line), so
        // a peer sending nothing else cannot hold the line open.
        size_t start = 0;
        while (start <= upto && !rc && !link->closed) {
            const void* cr = std::memchr(p + start, '\r', upto - start);
            const size_t i = cr ? static_cast<size_t>(static_cast<const unsigned char*>(cr) - p) : upto;
            const size_t run = i - start;
            const size_t stored = static_cast<size_t>(r->total) + run;
            if (stored > limit || stored + static_cast<size_t>(r->dropped) > limit + 1) {
                rc = ERR_MEM;
                break;
            }
            r->total += static_cast<int64_t>(run);
            rc = deliver(vm, link, r, p + start, run);
            if (cr) ++r->dropped;
            start = i + 1;
        }
        if (lf) r->done = 1;
    } else {
        used = avail;
        if (r->mode == NET_RECEIVEBYTES) used = std::min(avail, static_cast<size_t>(r->count - r->total));
        if (static_cast<size_t>(r->total) + used > limit) return ERR_MEM;
        r->total += static_cast<int64_t>(used);
        rc = deliver(vm, link, r, p, used);
        if (r->mode == NET_RECEIVEBYTES && r->total >= r->count) r->done = 1;
    }
    s->first += used;
    if (s->first >= s->last) s->first = s->last = 0;
    if (rc || link->closed) return rc;
    if (link->callback_ref >= 0 && !r->data_callback) {
        link->count += static_cast<int64_t>(used);
        return net_progress_call(vm, link);
    }
    return 0;
}

// A line that lies whole in the read buffer, asked for by a receive that may leave it
// there, is handed out without the loop after one scan. 1 when it was handed out; 0
// leaves everything to the loop
// (bytes still to come, a pump turn, carriage returns other than one before the line
// feed, a line past the limit, a callback or a stream).
bool take_whole_line(NetLink* link, NetReceive* r, size_t limit) {
    NetSocket* s = link->socket;
    if (!r->allow_view || r->stream || link->callback_ref >= 0 || r->view || !r->out->empty()) return false;
    if (((g_pieces + 1) & 63) == 0) return false;
    const unsigned char* p = s->data + s->first;
    size_t len = 0, crs = 0;
    if (!scan_line(p, s->last - s->first, &len, &crs)) return false;
    const size_t used = len + 1;
    if (crs > 1 || (crs == 1 && p[len - 1] != '\r')) return false;
    len -= crs;
    if (len > limit) return false;
    ++g_pieces;
    r->view = p;
    r->view_len = len;
    r->total += static_cast<int64_t>(len);
    r->done = 1;
    s->first += used;
    if (s->first >= s->last) s->first = s->last = 0;
    return true;
}

// The receive loop of net_receive (out of line: a line at hand needs none of its state).
[[gnu::noinline]] int receive_loop(VMState* vm, NetLink* link, NetReceive* r) {
    NetSocket* s = link->socket;
    const size_t limit = r->limit ? r->limit
                         : r->mode == NET_RECEIVELINE ? NET_LINE_MAX
                         : r->mode == NET_RECEIVEALL  ? NET_RECEIVE_ALL_MAX
                                                      : SIZE_MAX;
    // The clock is read only once a wait begins: the time-out counts from the start of
    // the first wait or from the last byte before it.
    double last = -1;
    bool moved = false, late = false;
    int error = 0;
    for (;;) {
        int status = 0;
        while (!r->done) {
            if (link->closed) {
                status = -2;  // let go of by its owner (a callback closed it)
                break;
            }
            // Lines and bytes already buffered are handed out without a pump pass each;
            // every refill from the socket, and every 64th piece, pumps.
            // Bytes still to come: what is left in the buffer is copied out before a
            // pump pass (a handler may read the link) or a refill can reuse it.
            keep_view(r);
            if ((s->first == s->last || (++g_pieces & 63) == 0) && pump(vm, link, &error)) return error;
            if (s->first == s->last) {
                if (past_deadline(link)) {
                    status = -1;
                    late = true;
                    break;
                }
                size_t n = 0;
                s->first = s->last = 0;
                if (link->adapter) {
                    const int rc = net_adapter_receive(link, s->data, NET_PIECE, &n);
                    if (rc == GXNET_RECV_TIMEOUT) status = -1;
                    else if (rc == GXNET_RECV_CLOSED || rc == GXNET_TRANSFER_END) status = -2;
                    else if (rc != 0) return rc;
                    else status = 0;
                } else {
                    status = os_net_receive(s->handle, s->data, sizeof s->data, &n);
                }
                s->last = n;
            }
            if (s->first == s->last) break;
            moved = true;
            if (int e = take(vm, link, r, limit)) return e;
            if (status != 0 || r->one_pass) break;
        }
        r->status = status;
        if (r->done || status != -1 || !r->wait || r->one_pass || late) break;
        if (last < 0 || moved) last = now_ms();
        moved = false;
        if (timed_out(last) || past_deadline(link)) break;
        net_link_wait(link, 0);
    }
    if (!r->one_pass && r->mode == NET_RECEIVEALL) {
        if (r->status == -2 && r->total > 0) r->status = 0;
        if (r->status == 0) r->done = 1;
    }
    if (vm && vm_stop_requested(vm)) return ERR_USERABORT;
    return 0;
}

}  // namespace

int net_receive(VMState* vm, NetLink* link, NetReceive* r) {
    r->status = 0;
    r->done = 0;
    const NetSocket* s = link->socket;
    if (r->mode == NET_RECEIVELINE && s->first != s->last && take_whole_line(link, r, r->limit ? r->limit : NET_LINE_MAX))
        return vm && vm_stop_requested(vm) ? ERR_USERABORT : 0;
    return receive_loop(vm, link, r);
}

int net_receive_status_error(int status) {
    if (status == 0) return 0;
    if (status == -2) return ERR_RECVCLOSED;
    if (status == -1) return ERR_RECVTIMEOUT;
    return socket_error(status);
}
