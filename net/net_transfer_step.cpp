// The steps of a transfer: one piece of an upload or a download per call, and the end
// with its results (net/net_transfer.h).
#include <algorithm>
#include <cstring>

#include "base/error_codes.h"
#include "base/limits.h"
#include "files/vfs_stream.h"
#include "net/net_adapter_plugin.h"
#include "net/net_progress.h"
#include "net/net_transfer.h"
#include "platform/os.h"
#include "runtime/errors.h"

namespace {

constexpr int64_t kInitialCapacity = int64_t{1} << 20;

double transfer_now_ms() { return os_get_seconds(0) * 1000.0; }

void moved_now(NetTransfer* t) { t->last_progress = transfer_now_ms(); }

// A body that stops arriving ends the transfer after the network time-out.
int stalled(NetTransfer* t) {
    const int32_t limit = net_timeout_ms();
    if (limit > 0 && transfer_now_ms() - t->last_progress > limit) return ERR_RECVTIMEOUT;
    net_link_wait(t->active, 0);
    return 0;
}

// ---- transfers a network adapter carries ----

size_t string_room(const NetTransfer* t);

constexpr size_t kAdapterPiece = 262144;

// Feeds one piece of the upload to the adapter, whole: 0 (*done set when the source is
// used up) or an error.
int adapter_upload(NetTransfer* t, int* done) {
    unsigned char buffer[NET_PIECE];
    const unsigned char* piece = buffer;
    size_t length = 0;
    if (t->stream) {
        length = vfs_read(t->stream, buffer, sizeof buffer);
    } else {
        length = static_cast<size_t>(std::min<int64_t>(std::max<int64_t>(t->remaining, 0), NET_PIECE));
        piece = reinterpret_cast<const unsigned char*>(t->spec.data.data()) + t->part_offset;
    }
    if (!length) {
        *done = 1;
        // A file that changed size while it was read was not sent as it is.
        if (t->stream && t->moved != t->size) return ERR_SENDDATA;
        return 0;
    }
    for (size_t sent = 0; sent < length;) {
        size_t n = 0;
        const int rc = net_adapter_send(t->active, piece + sent, length - sent, &n);
        sent += n;
        t->moved += static_cast<int64_t>(n);
        if (n) moved_now(t);
        if (rc == GXNET_SEND_TIMEOUT || (rc == 0 && n == 0)) {
            const int32_t limit = net_timeout_ms();
            if (limit > 0 && transfer_now_ms() - t->last_progress > limit) return ERR_SENDTIMEOUT;
            net_link_wait(t->active, 1);
            continue;
        }
        if (rc) return rc;
    }
    if (!t->stream) {
        t->part_offset += static_cast<int64_t>(length);
        t->remaining -= static_cast<int64_t>(length);
    }
    return 0;
}

// Takes what the adapter delivered of its answer: 0 (*done set at its end) or an error.
int adapter_download(NetTransfer* t, int* done, size_t* got) {
    *got = 0;
    if (t->piece.empty()) t->piece.resize(kAdapterPiece);
    size_t n = 0;
    const int rc = net_adapter_receive(t->active, t->piece.data(), t->piece.size(), &n);
    if (rc == GXNET_TRANSFER_END) *done = 1;
    else if (rc != 0 && rc != GXNET_RECV_TIMEOUT) return rc;
    if (n) {
        if (t->stream) {
            if (vfs_write(t->stream, t->piece.data(), n) != n) return ERR_WRITE;
        } else {
            if (n > string_room(t)) return ERR_MEM;
            t->body.append(reinterpret_cast<const char*>(t->piece.data()), n);
        }
        t->received += static_cast<int64_t>(n);
        t->size += static_cast<int64_t>(n);
        moved_now(t);
        *got = n;
        return 0;
    }
    // Nothing yet: an answer that stops coming ends after the network time-out.
    if (!*done) {
        const int32_t limit = net_timeout_ms();
        if (limit > 0 && transfer_now_ms() - t->last_progress > limit) return ERR_RECVTIMEOUT;
    }
    return 0;
}

// One step of a transfer the adapter carries, with its progress as the adapter tells it.
int adapter_step(VMState* vm, NetTransfer* t, int* done) {
    NetLink* link = t->active;
    size_t got = 0;
    if (t->spec.upload) {
        if (int e = adapter_upload(t, done)) return e;
        link->count = t->moved;
    } else {
        if (int e = adapter_download(t, done, &got)) return e;
        if (!t->parts.empty() && link->action == 0 && got > 0) {
            link->action = 1;  // the answer to the parts begins
            link->count = 0;
        }
        link->count += static_cast<int64_t>(got);
    }
    if (link->callback_ref >= 0) {
        NetAdapterProgress p;
        if (int e = net_adapter_progress(link, &p)) return e;
        if (!t->parts.empty() && t->size == 0) {
            link->count = p.uploaded;
            link->total = p.upload_total;
        } else {
            link->total = t->spec.upload ? p.upload_total : p.download_total;
        }
        if (link->action != link->last_action || link->count != link->last_count || link->total != link->last_total) {
            if (int e = net_progress_call(vm, link)) return e;
            link->last_action = link->action;
            link->last_count = link->count;
            link->last_total = link->total;
        }
    }
    if (*done) t->complete = 1;
    return 0;
}

// Sends one piece of the current upload source (a stream, a form part or the data):
// 0 (t->complete set at its end) or an error.
int send_block(VMState* vm, NetTransfer* t, VfsStream* stream, const std::string& data, int64_t size) {
    if (stream) {
        char piece[NET_PIECE];
        const size_t n = vfs_read(stream, piece, sizeof piece);
        if (size >= 0 && t->part_offset + static_cast<int64_t>(n) > size) return ERR_SENDDATA;  // the source grew
        if (n)
            if (int e = net_send(vm, t->active, piece, n)) return e;
        t->part_offset += static_cast<int64_t>(n);
        t->moved += static_cast<int64_t>(n);
        if (n < sizeof piece) {
            t->complete = 1;
            if (size < 0 ? !vfs_eof(stream) : t->part_offset != size) return ERR_SENDDATA;
        }
        return 0;
    }
    const size_t n = static_cast<size_t>(std::min<int64_t>(t->remaining, NET_PIECE));
    if (int e = net_send(vm, t->active, data.data() + t->part_offset, n)) return e;
    t->part_offset += static_cast<int64_t>(n);
    t->remaining -= static_cast<int64_t>(n);
    t->moved += static_cast<int64_t>(n);
    if (t->remaining <= 0) t->complete = 1;
    return 0;
}

int send_text(VMState* vm, NetTransfer* t, const std::string& s) { return net_send(vm, t->active, s.data(), s.size()); }

// One step of a multipart upload: a part head, a piece of part data, a separator, or
// the closing boundary with the response head.
int multipart_step(VMState* vm, NetTransfer* t) {
    NetLink* link = t->active;
    if (!t->started) {
        link->callback_ref = t->callback_ref;
        link->userdata_ref = t->userdata_ref;
        link->action = 0;
        link->total = t->remaining;
        link->count = 0;
        t->started = 1;
    }
    if (!t->parts_done) {
        NetFormPart& part = t->parts[t->current_part];
        if (!t->part_head_sent) {
            if (int e = send_text(vm, t, net_part_head(t, part))) return e;
            t->part_head_sent = 1;
            t->part_offset = 0;
            t->remaining = part.size;
        }
        if (int e = send_block(vm, t, part.stream, part.spec.data, part.size)) return e;
        if (!t->complete) return 0;
        t->complete = 0;
        t->part_head_sent = 0;
        if (++t->current_part >= t->parts.size()) t->parts_done = 1;
        if (int e = send_text(vm, t, "\r\n")) return e;
        if (!t->parts_done) return 0;
    }
    if (int e = send_text(vm, t, t->boundary + "--\r\n")) return e;
    link->callback_ref = -1;
    int redirect = 0;
    std::string location;
    if (int e = net_http_response(vm, t, &redirect, &location)) return e;
    if (redirect) return ERR_INTERNAL;
    t->response_phase = 1;
    t->started = 0;
    return 0;
}

int start_body(NetTransfer* t) {
    NetLink* link = t->active;
    link->callback_ref = t->callback_ref;
    link->userdata_ref = t->userdata_ref;
    link->count = 0;
    t->started = 1;
    moved_now(t);
    const bool upload = t->spec.upload && !t->response_phase;
    if (upload) {
        link->action = 0;
        link->total = t->stream ? t->size : t->remaining;
        return 0;
    }
    link->action = t->spec.upload ? 1 : 0;
    link->total = t->size;
    if (t->chunked) t->size = 0;
    if (!t->spec.file.empty()) {
        t->stream = vfs_open(t->spec.file.c_str(), VFS_WRITE | VFS_ADAPTERS,
                             t->spec.file_adapter.empty() ? nullptr : t->spec.file_adapter.c_str(), t->spec.tags);
        if (!t->stream) {
            set_error_arg_string(t->spec.file.c_str());
            return ERR_WRITEFILE;
        }
    } else if (!t->chunked) {
        // A body that could never be held is refused before a byte of it is read.
        if (t->size > static_cast<int64_t>(GX_STRING_MAX)) return ERR_MEM;
        // An announced size is a claim of the peer: the buffer grows as bytes arrive.
        t->body.reserve(static_cast<size_t>(std::min(std::max<int64_t>(t->size, 0), kInitialCapacity)));
    }
    return 0;
}

// The bytes the body in memory may still grow by under the string limit.
size_t string_room(const NetTransfer* t) { return GX_STRING_MAX - std::min(t->body.size(), GX_STRING_MAX); }

// What a body read may take: the room left in memory (as a receive limit, which cannot
// be 0), or SIZE_MAX into a file.
size_t body_room(const NetTransfer* t) { return t->stream ? SIZE_MAX : std::max<size_t>(string_room(t), 1); }

int check_memory(const NetTransfer* t) {
    return !t->stream && t->body.size() > GX_STRING_MAX ? ERR_MEM : 0;
}

// One chunk of a chunked HTTP body or one block of an FTP download: 0 (*done set at
// the end) or an error.
int chunk_step(VMState* vm, NetTransfer* t, int* done) {
    int64_t size = 4096;
    const bool http = t->state == NET_STATE_HTTP;
    if (http) {
        std::string line;
        {
            NetLinkDeadline deadline(t->active);
            if (int e = net_read_line(vm, t->active, 1023, &line)) return e;
        }
        if (!net_parse_chunk_size(line, &size)) {
            set_error_arg_number(3000);
            return ERR_HTTPERROR;
        }
        if (size == 0) {
            *done = 1;
            return 0;
        }
    }
    if (!t->stream) {
        // A chunk that could not be held is refused before it is read; a block reads no
        // more than still fits (a byte past it is refused after).
        const size_t room = string_room(t);
        if (http && static_cast<uint64_t>(size) > room) return ERR_MEM;
        if (!http) size = std::max<int64_t>(std::min<int64_t>(size, static_cast<int64_t>(room)), 1);
    }
    NetReceive r;
    r.mode = NET_RECEIVEBYTES;
    r.count = size;
    r.limit = body_room(t);
    r.stream = t->stream;
    r.out = t->stream ? nullptr : &t->body;
    if (int e = net_receive(vm, t->active, &r)) return e;
    t->received += r.total;
    t->size += r.total;
    if (int e = check_memory(t)) return e;
    if (!r.done) {
        if (!http && r.status == -2) {
            *done = 1;  // the server closed the data connection at the end of the file
            return 0;
        }
        return net_receive_status_error(r.status ? r.status : -2);
    }
    if (http) {
        const int32_t callback = t->active->callback_ref;
        t->active->callback_ref = -1;
        std::string crlf;
        NetReceive end;
        end.mode = NET_RECEIVEBYTES;
        end.count = 2;
        end.out = &crlf;
        const int rc = net_receive(vm, t->active, &end);
        t->active->callback_ref = callback;
        if (rc) return rc;
        if (!end.done) return net_receive_status_error(end.status ? end.status : -2);
    }
    return 0;
}

// One buffer of a body of known length or of one read until the server closes.
int body_step(VMState* vm, NetTransfer* t, int* done) {
    NetReceive r;
    r.one_pass = 1;
    r.limit = body_room(t);
    r.stream = t->stream;
    r.out = t->stream ? nullptr : &t->body;
    if (t->until_close) {
        r.mode = NET_RECEIVEALL;
    } else {
        r.mode = NET_RECEIVEBYTES;
        r.count = t->size - t->received;
    }
    if (int e = net_receive(vm, t->active, &r)) return e;
    t->received += r.total;
    if (int e = check_memory(t)) return e;
    if (r.total) moved_now(t);
    if (t->until_close) {
        t->size = t->received;
        if (r.status == -2) *done = 1;
        else if (r.status > 0) return net_receive_status_error(r.status);
        else if (!r.total) return stalled(t);
        return 0;
    }
    if (t->received >= t->size) {
        *done = 1;
        return 0;
    }
    if (r.status == -2 || r.status > 0) return net_receive_status_error(r.status);
    return r.total ? 0 : stalled(t);
}

// The end: the FTP closing reply and "quit", and what the results are.
int finish(VMState* vm, NetTransfer* t) {
    t->active->callback_ref = -1;
    if (t->state == NET_STATE_FTP) {
        net_link_free(t->data_link);
        t->data_link = nullptr;
        t->active = t->control;
        if (t->reply >= 100 && t->reply < 200) {
            int code = 0;
            if (int e = net_ftp_reply(vm, t->control, &code, nullptr)) return e;
            if (code < 200 || code > 299) {
                set_error_arg_number(0);
                return ERR_FTPERROR;
            }
        }
        net_send(vm, t->control, "quit\r\n", 6);
    }
    if (t->spec.upload && !t->response_phase) return 0;  // FTP uploads finish without results
    if (t->stream) t->body.clear();
    t->size = t->received;
    t->has_results = 1;
    return 0;
}

}  // namespace

int net_transfer_step(VMState* vm, NetTransfer* t, int* done) {
    *done = 0;
    if (t->state == NET_STATE_HTTP && t->spec.upload && !t->response_phase) return multipart_step(vm, t);
    if (!t->started)
        if (int e = start_body(t)) return e;
    int finished = 0;
    if (t->state == NET_STATE_ADAPTER) {
        if (int e = adapter_step(vm, t, &finished)) return e;
    } else if (t->spec.upload && !t->response_phase) {
        if (int e = send_block(vm, t, t->stream, t->spec.data, t->stream ? t->size : -1)) return e;
        finished = t->complete;
    } else if (t->chunked) {
        if (int e = chunk_step(vm, t, &finished)) return e;
    } else {
        if (int e = body_step(vm, t, &finished)) return e;
    }
    if (!finished) return 0;
    if (int e = finish(vm, t)) return e;
    *done = 1;
    return 0;
}
