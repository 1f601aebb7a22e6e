// Setting up DownloadFile and UploadFile: the URL, the connection, the HTTP request
// and response head, the FTP dialogue up to the data (net/net_transfer.h).
#include "net/net_transfer.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>

#include "base/error_codes.h"
#include "files/vfs_names.h"
#include "files/vfs_stream.h"
#include "net/net_adapter_plugin.h"
#include "platform/os.h"
#include "plugins/plugin_caps.h"
#include "runtime/errors.h"
#include "runtime/handler_helpers.h"
#include "serialize/serializer.h"

namespace {

// Prepares a file transfer up to the point where its data can flow. net_transfer_setup gathers
// everything in one NetTransfer: it opens the upload's source, splits the URL with parse_url and
// then goes by t->state, which picks HTTP, FTP or a network adapter. That state can change on the
// way, through a redirect or through an adapter taking the whole transfer in open_control, so it
// is tested again after each step. On success t->active is the link that carries the data; on
// failure net_transfer_free releases whatever was opened so far.
bool names_plugins(const std::string& list) { return !list.empty() && !is_builtin_loader_name(list.c_str()); }

std::string lower(std::string s) {
    // tolower is undefined for negative values, so bytes above 127 go through unsigned char first.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The URL's scheme, host part, credentials, port and path into the transfer: 0 or an error.
int parse_url(NetTransfer* t, const std::string& url) {
    const std::string low = lower(url.substr(0, 8));
    std::string rest;
    if (low.rfind("http://", 0) == 0 || low.rfind("https://", 0) == 0) {
        t->state = NET_STATE_HTTP;
        t->scheme = low[4] == 's' ? "https" : "http";
        t->port = t->scheme == "https" ? 443 : 80;
    } else if (low.rfind("ftp://", 0) == 0 || low.rfind("ftps://", 0) == 0) {
        t->state = NET_STATE_FTP;
        t->scheme = low[3] == 's' ? "ftps" : "ftp";
        t->port = 21;
    } else {
        // Any other scheme is the network adapters' to serve.
        if (!names_plugins(t->spec.adapter)) return ERR_UNKPROTOCOL;
        t->state = NET_STATE_ADAPTER;
        t->scheme.clear();
        t->port = 0;
    }
    // The encrypted schemes need a named adapter plugin, so without one the transfer fails before
    // any connection is tried.
    if ((t->scheme == "https" || t->scheme == "ftps") && !names_plugins(t->spec.adapter)) return ERR_UNKPROTOCOL;
    // The remainder starts after "//", or else after the first colon; with neither it is the whole
    // URL.
    const size_t slashes = url.find("//");
    if (slashes != std::string::npos)
        rest = url.substr(slashes + 2);
    else
        rest = url.substr(url.find(':') == std::string::npos ? 0 : url.find(':') + 1);
    if (!t->spec.proxy.empty()) {
        if (t->state != NET_STATE_HTTP || lower(t->spec.proxy).rfind("http://", 0) != 0) return ERR_WRONGUSAGE;
        // The target's host part is kept for the Host header, since from here on rest is the
        // proxy's address and t->host and t->port come from that.
        t->authority = rest.substr(0, rest.find('/'));
        rest = t->spec.proxy.substr(7);
    }
    // A slash is added if there is none, so the search below always finds one and the path is at
    // least "/".
    if (rest.find('/') == std::string::npos) rest += '/';
    const size_t slash = rest.find('/');
    t->path = rest.substr(slash);
    std::string host = rest.substr(0, slash);
    // The suffix is 7 characters: ";type=" and the mode letter. "/a.txt;type=a" gives ASCII mode
    // and the path "/a.txt"; other letters are a bad URL.
    if (t->state == NET_STATE_FTP && t->path.size() > 7 && t->path.compare(t->path.size() - 7, 6, ";type=") == 0) {
        const char m = static_cast<char>(std::tolower(static_cast<unsigned char>(t->path.back())));
        if (m != 'i' && m != 'a') return ERR_BADURL;
        t->spec.mode = m == 'i' ? NET_FTPBINARY : NET_FTPASCII;
        t->path.resize(t->path.size() - 7);
    }
    // Reset because the function runs again for each redirect, and the new URL may carry no
    // credentials.
    t->credentials = 0;
    // The last '@' ends the credentials and the first colon ends the user name, so a password may
    // contain '@': "joe:p@ss@host" gives joe, "p@ss" and host.
    const size_t at = host.rfind('@');
    if (at != std::string::npos) {
        const size_t colon = host.find(':');
        // Refuses a missing colon, an empty user name, a colon that lies behind the '@' and so
        // belongs to the port, and an empty password.
        if (colon == std::string::npos || colon == 0 || colon > at || colon + 1 == at) return ERR_BADURL;
        t->user = host.substr(0, std::min<size_t>(colon, 255));
        t->password = host.substr(colon + 1, std::min<size_t>(at - colon - 1, 255));
        host = host.substr(at + 1);
        t->credentials = 1;
    }
    // For an adapter's scheme the host text is passed on whole, with any ":port" in it, and
    // t->port stays 0.
    const size_t colon = t->state == NET_STATE_ADAPTER ? std::string::npos : host.find(':');
    if (colon != std::string::npos) {
        // At least one digit must follow the colon, so "host:" is a bad URL and not the default
        // port.
        if (colon + 1 >= host.size() || !std::isdigit(static_cast<unsigned char>(host[colon + 1]))) return ERR_BADURL;
        const long port = std::strtol(host.c_str() + colon + 1, nullptr, 10);
        if (port < 1 || port > 65535) return ERR_BADURL;
        t->port = static_cast<int>(port);
        host.resize(colon);
    }
    if (host.empty()) return ERR_BADURL;
    t->host = host;
    return 0;
}

}  // namespace

// Reads a line of at most max bytes (longer: ERR_MEM) with the link's callback off.
int net_read_line(VMState* vm, NetLink* link, size_t max, std::string* line) {
    line->clear();
    const int32_t callback = link->callback_ref;
    link->callback_ref = -1;
    NetReceive r;
    r.mode = NET_RECEIVELINE;
    r.limit = max;
    r.out = line;
    const int rc = net_receive(vm, link, &r);
    // Put back before the result is looked at, so that a failed read leaves the link with its
    // callback too.
    link->callback_ref = callback;
    if (rc) return rc;
    // The read itself worked but no whole line came; this is made an error, so a return of 0 means
    // that the line is complete.
    if (!r.done) return net_receive_status_error(r.status ? r.status : -2);
    return 0;
}

namespace {

int read_line(VMState* vm, NetLink* link, size_t max, std::string* line) { return net_read_line(vm, link, max, line); }

int transfer_flags(const NetTransfer* t) {
    int f = 0;
    if (t->spec.ssl) f |= NET_OPEN_SSL;
    if (t->spec.redirect) f |= NET_OPEN_REDIRECT;
    if (t->spec.upload) f |= NET_OPEN_UPLOAD;
    if (t->spec.mode == NET_FTPASCII) f |= NET_OPEN_ASCII;
    if (t->spec.verbose) f |= NET_OPEN_VERBOSE;
    if (t->spec.fail404) f |= NET_OPEN_FAIL404;
    if (t->spec.encoded) f |= NET_OPEN_ENCODED;
    // Taken from the parsed scheme and not from the spec, so it follows a redirect to another
    // scheme.
    if (t->scheme == "https" || t->scheme == "ftps") f |= NET_OPEN_NEEDS_TLS;
    return f;
}

// Opens the control connection, offering the transfer to the network adapters first: 0
// (the state is then NET_STATE_ADAPTER when an adapter took the whole transfer), or an
// error.
int open_control(VMState* vm, NetTransfer* t) {
    // The request only borrows pointers into t and into the local parts vector, so both must stay
    // unchanged until net_open_connection has returned.
    NetAdapterRequest r;
    r.url = t->spec.url.c_str();
    if (t->credentials) {
        r.user = t->user.c_str();
        r.password = t->password.c_str();
    }
    if (!t->spec.proxy.empty()) r.proxy = t->spec.proxy.c_str();
    if (t->spec.has_user_agent) r.user_agent = t->spec.user_agent.c_str();
    if (!t->spec.custom_headers.empty()) r.custom_headers = t->spec.custom_headers.c_str();
    std::vector<GxNetFormPart> parts;
    if (t->spec.upload) {
        for (const NetFormPart& p : t->parts)
            parts.push_back(GxNetFormPart{nullptr, p.spec.name.c_str(), p.spec.mime.empty() ? nullptr : p.spec.mime.c_str(),
                                          p.spec.alias.empty() ? nullptr : p.spec.alias.c_str(),
                                          p.stream ? nullptr : p.spec.data.data(), p.stream, p.size});
        // The parts are linked only after the last push_back, because a growing vector moves its
        // elements and would leave earlier links dangling. The last one keeps a null next.
        for (size_t i = 0; i + 1 < parts.size(); ++i) parts[i].next = &parts[i + 1];
        r.parts = parts.empty() ? nullptr : parts.data();
        // With form parts or data in memory the length is the count in t->remaining; a plain file
        // upload uses the file's size.
        r.upload_size = t->spec.has_data || !parts.empty() ? t->remaining : t->size;
    } else if (t->spec.has_post) {
        r.post_data = t->spec.post.data();
        r.post_type = t->spec.post_type.c_str();
        r.post_length = t->remaining;
    }
    // An encrypted scheme's host carries the scheme, so that the adapter sees it.
    const std::string host = t->state != NET_STATE_ADAPTER && (t->scheme == "https" || t->scheme == "ftps")
                                 ? t->scheme + "://" + t->host + "/"
                                 : t->host;
    if (int e = net_open_connection(vm, host.c_str(), t->port, t->spec.protocol, t->spec.adapter.c_str(), t->spec.tags,
                                    &r, transfer_flags(t), &t->control))
        return e;
    t->control->no_pump = 1;
    // The adapter took on the whole transfer. Callers test t->state after this function, and skip
    // their own HTTP or FTP dialogue when it has changed.
    if (t->control->adapter_transfer) {
        t->state = NET_STATE_ADAPTER;
        // The adapter sends the form parts itself; what is left is its answer.
        if (t->spec.upload && !t->parts.empty()) t->spec.upload = 0;
    } else if (t->state == NET_STATE_ADAPTER) {
        // A stream is of no use for a scheme we do not speak.
        return ERR_UNKPROTOCOL;
    }
    return 0;
}

int send_text(VMState* vm, NetLink* link, const std::string& text) {
    return net_send(vm, link, text.data(), text.size());
}

// ---- HTTP ----

std::string request_head(const NetTransfer* t, const std::string& url) {
    const bool post = t->spec.upload || t->spec.has_post;
    // A proxy needs the full URL in the request line, while a direct server gets the path alone.
    // Host names the target in both cases, which is why the authority was kept apart.
    std::string target = t->spec.proxy.empty() ? t->path : url;
    const std::string& host = t->spec.proxy.empty() ? t->host : t->authority;
    std::string head = std::string(post ? "POST" : "GET") + " " + target + " HTTP/1.1\r\nTE: trailers\r\n" +
                       "Connection: close, TE\r\nHost: " + host + "\r\nUser-Agent: " + t->spec.user_agent + "\r\n";
    if (t->credentials) {
        // Basic authentication joins the two with a colon before encoding: "user:pass" becomes
        // "dXNlcjpwYXNz".
        const std::string pair = t->user + ":" + t->password;
        std::string b64;
        ser_base64_encode(pair.data(), pair.size(), b64);
        head += "Authorization: Basic " + b64 + "\r\n";
    }
    if (post) {
        char length[64];
        // t->remaining must already be the exact body length here. For a form upload open_parts
        // has counted it, part heads and closing boundary included.
        std::snprintf(length, sizeof length, "%lld", static_cast<long long>(t->remaining));
        head += "Content-Type: " + t->spec.post_type + "\r\nContent-Length: " + length + "\r\n";
    }
    // These go in as they stand, so they have to bring their own line breaks; the blank line after
    // them ends the head.
    head += t->spec.custom_headers;
    head += "\r\n";
    return head;
}

int read_status(VMState* vm, NetLink* link, int* status) {
    std::string line;
    if (int e = read_line(vm, link, 1023, &line)) return e;
    // The parser returns 0 for a usable status line; another value becomes the number reported
    // with the error.
    if (int n = net_parse_http_status(line, status)) {
        set_error_arg_number(n);
        return ERR_HTTPERROR;
    }
    return 0;
}

int read_headers(VMState* vm, NetLink* link, NetHttpHead* head) {
    *head = NetHttpHead{};
    for (int lines = 0;; ++lines) {
        std::string line;
        if (int e = read_line(vm, link, 32767, &line)) return e;
        // An empty line ends the head.
        if (line.empty()) return 0;
        if (lines > 10000) return ERR_MEM;  // a head that never ends
        if (int e = net_parse_http_header(line, head)) return e;
    }
}

}  // namespace

// The response head of an HTTP transfer: 0 (with *redirect set when a redirect is to
// be followed, the location in *location), or an error.
int net_http_response(VMState* vm, NetTransfer* t, int* redirect, std::string* location) {
    *redirect = 0;
    NetLink* link = t->control;
    NetHttpHead head;
    {
        // The inner scope ends this deadline object once the head has been read.
        NetLinkDeadline deadline(link);
        if (int e = read_status(vm, link, &t->reply)) return e;
        // A 100 answer is only interim: its headers are read up to the empty line, and then the
        // next status line takes its place in t->reply.
        for (int interim = 0; t->reply == 100; ++interim) {
            if (interim == NET_HTTP_INTERIM_MAX) {
                set_error_arg_number(100);  // a server that never gets to its answer
                return ERR_HTTPERROR;
            }
            if (int e = read_headers(vm, link, &head)) return e;
            // Each interim answer starts the time afresh, which is one reason why their number is
            // limited.
            net_link_start_deadline(link);
            if (int e = read_status(vm, link, &t->reply)) return e;
        }
        // With credentials already sent, a 401 does not stop here and is handled like any other
        // answer with a body.
        if (t->reply == 401 && !t->credentials) return ERR_REQAUTH;
        if (t->reply == 404 && t->spec.fail404) {
            set_error_arg_string(t->path.c_str());
            return ERR_FILENOTFOUND;
        }
        if (int e = read_headers(vm, link, &head)) return e;
    }
    // redirects counts those already followed, so five are followed and a sixth is treated as an
    // ordinary answer. A 301 or 302 without a location is treated the same way.
    if (!head.location.empty() && (t->reply == 301 || t->reply == 302) && t->redirects < 5 && t->spec.redirect) {
        *redirect = 1;
        *location = head.location;
        return 0;
    }
    // These answers have no body to transfer, so the status itself is reported as the error.
    if (t->reply == 204 || t->reply == 304 || (t->reply >= 100 && t->reply <= 199)) {
        set_error_arg_number(t->reply);
        return ERR_HTTPERROR;
    }
    t->chunked = head.chunked;
    t->size = head.chunked ? 0 : head.size;
    // The body ends in one of three ways: by its chunks, after a known size, or when the server
    // closes. A size of 0 or less counts as unknown and is read until the close.
    t->until_close = !head.chunked && head.size <= 0;
    return 0;
}

namespace {

std::string redirect_url(const std::string& current, const std::string& location) {
    if (location.find("://") != std::string::npos) return location;
    const size_t start = current.find("//") + 2;
    // Without a slash after the host this is npos, so the origin is the whole URL and the path
    // becomes "/".
    const size_t slash = current.find('/', start);
    const std::string origin = current.substr(0, slash);
    if (!location.empty() && location[0] == '/') return origin + location;
    // Relative to the current path's folder.
    std::string path = slash == std::string::npos ? "/" : current.substr(slash);
    path = path.substr(0, path.find_first_of("?#"));
    return origin + path.substr(0, path.rfind('/') + 1) + location;
}

}  // namespace

std::string net_part_head(const NetTransfer* t, const NetFormPart& p) {
    // The stored boundary includes the two leading dashes of a delimiter line, so it can be
    // written here as it is.
    std::string h = t->boundary + "\r\nContent-Disposition: form-data; name=\"" + p.spec.name + "\"";
    // A part with a type is sent as a file, with its alias as the file name; without one it is a
    // plain field.
    if (!p.spec.mime.empty())
        h += "; filename=\"" + p.spec.alias + "\"\r\nContent-Type: " + p.spec.mime + "\r\n";
    else
        h += "\r\n";
    return h + "\r\n";
}

namespace {

int open_parts(NetTransfer* t) {
    for (const NetFormPartSpec& spec : t->spec.parts) {
        NetFormPart part;
        part.spec = spec;
        if (spec.has_file) {
            part.stream = vfs_open(spec.file.c_str(), VFS_READ | VFS_ADAPTERS,
                                   t->spec.file_adapter.empty() ? nullptr : t->spec.file_adapter.c_str(), t->spec.tags);
            if (!part.stream) {
                set_error_arg_string(spec.file.c_str());
                return ERR_READFILE;
            }
            part.size = vfs_size(part.stream);
            // Stored before the size checks, so that net_transfer_free finds the stream and closes
            // it when one of them fails.
            t->parts.push_back(part);
            if (part.size < 0) return ERR_FILESIZE;
            if (part.size == 0) return ERR_WRONGUSAGE;
            // The list holds a copy of part, so the defaults must be set in that copy. They also
            // have to be in place before the count below, which measures the part heads.
            NetFormPart& kept = t->parts.back();
            if (kept.spec.alias.empty()) kept.spec.alias = vfs_file_part(spec.file.c_str());
            if (kept.spec.mime.empty()) kept.spec.mime = "application/octet-stream";
        } else {
            part.size = static_cast<int64_t>(spec.data.size());
            t->parts.push_back(part);
        }
    }
    // Drops the count net_transfer_setup put there from spec.data, as a form is measured by its
    // parts.
    t->remaining = 0;
    // Each part counts its head, its data and 2 bytes for the line break after them: a head of 100
    // and data of 50 add 152. The total becomes the Content-Length, so any change to net_part_head
    // or the part layout must keep it exact.
    for (const NetFormPart& p : t->parts) t->remaining += static_cast<int64_t>(net_part_head(t, p).size()) + p.size + 2;
    // The closing boundary is followed by "--" and a line break, 4 bytes.
    t->remaining += static_cast<int64_t>(t->boundary.size()) + 4;
    // The header names the boundary without the two dashes that start each delimiter line.
    t->spec.post_type = "multipart/form-data; boundary=" + t->boundary.substr(2);
    return 0;
}

// ---- FTP ----

}  // namespace

int net_ftp_reply(VMState* vm, NetLink* link, int* code, std::string* text) {
    // One deadline object spans all lines of the reply.
    NetLinkDeadline deadline(link);
    std::string line;
    if (int e = read_line(vm, link, 1023, &line)) return e;
    int more = 0;
    *code = net_parse_ftp_code(line, &more);
    for (int lines = 0; more; ++lines) {
        if (int e = read_line(vm, link, 1023, &line)) return e;
        int next_more = 0;
        const int next = net_parse_ftp_code(line, &next_more);
        // Each further line must carry the code of the first, and the number of lines is capped so
        // that a reply cannot go on forever.
        if (next != *code || lines > 1000) {
            set_error_arg_number(1);
            return ERR_FTPERROR;
        }
        more = next_more;
    }
    // Only the last line is handed back; the callers read the port and the file size from it.
    if (text) *text = line;
    return 0;
}

namespace {

int ftp_fail(int number) {
    set_error_arg_number(number);
    return ERR_FTPERROR;
}

// Waits for the reply before returning, so commands and replies stay in step. A null text means
// that the reply's wording is not wanted.
int ftp_command(VMState* vm, NetTransfer* t, const std::string& command, int* code, std::string* text) {
    if (int e = send_text(vm, t->control, command + "\r\n")) return e;
    return net_ftp_reply(vm, t->control, code, text);
}

int ftp_dialogue(VMState* vm, NetTransfer* t) {
    std::string user, password, path, text;
    // Names and credentials travel percent-encoded in the URL; the server gets the
    // bytes (blanks too), but never a line break or a zero byte inside a command.
    if (!net_ftp_decode(t->user, &user) || !net_ftp_decode(t->password, &password) || !net_ftp_decode(t->path, &path))
        return ERR_BADURL;
    int code = 0;
    if (int e = net_ftp_reply(vm, t->control, &code, nullptr)) return e;
    // A 1xx greeting announces a delay, so one more reply is awaited before the code is judged.
    if (code >= 100 && code < 200)
        if (int e = net_ftp_reply(vm, t->control, &code, nullptr)) return e;
    if (code < 200 || code > 299) return ftp_fail(0);
    if (int e = ftp_command(vm, t, "user " + user, &code, nullptr)) return e;
    // 331 asks for a password. A server that accepts the user name alone answers 2xx, which skips
    // this and passes the check below.
    if (code == 331) {
        if (int e = ftp_command(vm, t, "pass " + password, &code, nullptr)) return e;
        if (code == 530) return ERR_FTPAUTH;
    }
    if (code < 200 || code > 299) return ftp_fail(0);
    if (int e = ftp_command(vm, t, "pasv", &code, &text)) return e;
    if (code < 200 || code > 299) return ftp_fail(0);
    int data_port = 0;
    // In a passive reply the last two numbers make the port: 19,137 stands for 19 * 256 + 137 =
    // 5001.
    if (!net_parse_pasv(text, &data_port)) return ftp_fail(2);
    // The data connection goes to the control connection's peer, whatever address the
    // reply names: a server must not aim us at another host.
    char peer_host[GXNET_ADDRESS_SIZE] = {};
    if (t->control->adapter) {
        if (net_adapter_query(t->control, GXNET_INFO_REMOTE_ADDRESS, peer_host) != 0) return ftp_fail(2);
        peer_host[sizeof peer_host - 1] = 0;
    } else {
        OsNetAddr peer{};
        int peer_port = 0;
        if (os_net_peer_addr(t->control->socket->handle, &peer) != 0 ||
            os_net_addr_text(&peer, peer_host, sizeof peer_host, &peer_port) != 0)
            return ftp_fail(2);
    }
    // The data of an encrypted scheme never travels in the clear either.
    if (int e = net_open_connection(vm, peer_host, data_port, t->spec.protocol, t->spec.adapter.c_str(), t->spec.tags,
                                    nullptr, t->scheme == "ftps" ? NET_OPEN_NEEDS_TLS : 0, &t->data_link))
        return e;
    t->data_link->no_pump = 1;
    if (int e = ftp_command(vm, t, std::string("type ") + (t->spec.mode == NET_FTPASCII ? 'a' : 'i'), &code, nullptr))
        return e;
    if (code != 200) return ftp_fail(0);
    if (!t->spec.upload) {
        // Asked for downloads only. A server that does not know the command is no error: the size
        // just stays unknown.
        if (int e = ftp_command(vm, t, "size " + path, &code, &text)) return e;
        // The digits start after the code and a blank: "213 1048576" gives 1048576 from position
        // 4.
        if (code == 213 && text.size() > 4) t->size = std::strtoll(text.c_str() + 4, nullptr, 10);
        if (t->size < 0) t->size = 0;
    }
    if (int e = ftp_command(vm, t, (t->spec.upload ? "stor " : "retr ") + path, &code, &text)) return e;
    t->reply = code;
    // Both 1xx and 2xx let the data start. Of the refusals only 550 gets an error of its own,
    // which depends on the direction.
    if (code < 100 || code >= 300) {
        if (code != 550) return ftp_fail(0);
        set_error_arg_string(t->path.c_str());
        return t->spec.upload ? ERR_UPLOADFORBIDDEN : ERR_FILENOTFOUND;
    }
    // A second chance for the size, taken from the wording of the 150 reply when the size command
    // gave none.
    if (!t->spec.upload && code == 150 && t->size == 0) t->size = net_parse_150_size(text);
    t->active = t->data_link;
    if (!t->spec.upload) t->chunked = 1;
    return 0;
}

// Connects, sends the HTTP request and reads the response head, following redirects.
int http_exchange(VMState* vm, NetTransfer* t, std::string url) {
    // parse_url overwrites these fields at each redirect, so the first URL's values are kept aside
    // for the origin check.
    const std::string origin_scheme = t->scheme, origin_host = t->host;
    const int origin_port = t->port;
    const int had_credentials = t->credentials;
    const std::string user = t->user, password = t->password;
    for (;;) {
        if (int e = open_control(vm, t)) return e;
        if (t->state == NET_STATE_ADAPTER) return 0;  // an adapter carries it all
        const std::string head = request_head(t, url);
        if (int e = send_text(vm, t->control, head)) return e;
        // The parts of an upload have not been sent yet, so there is no answer to read here.
        if (t->spec.upload) break;
        if (t->spec.has_post)
            if (int e = net_send(vm, t->control, t->spec.post.data(), t->spec.post.size())) return e;
        int redirect = 0;
        std::string location;
        if (int e = net_http_response(vm, t, &redirect, &location)) return e;
        if (!redirect) break;
        ++t->redirects;
        net_link_free(t->control);
        // Cleared at once, because an error in the next steps ends in net_transfer_free, which
        // would free the old link again.
        t->control = nullptr;
        url = redirect_url(url, location);
        if (int e = parse_url(t, url)) return e;
        // All three must match before the credentials are used again: a redirect from port 80 to
        // 8080 on the same host loses them, so they do not reach another server.
        if (!t->credentials && had_credentials && t->scheme == origin_scheme && t->host == origin_host &&
            t->port == origin_port) {
            // Same origin: the credentials of the first URL still apply.
            t->credentials = 1;
            t->user = user;
            t->password = password;
        } else if (!t->credentials) {
            // These are for the FTP dialogue, which sends a user name in any case. credentials
            // stays 0, so no Authorization header is made from them.
            t->user = NET_FTP_USER;
            t->password = NET_FTP_PASSWORD;
        }
        // The set-up goes on with the FTP dialogue, or with the adapters.
        if (t->state == NET_STATE_FTP || t->state == NET_STATE_ADAPTER) return 0;
    }
    t->active = t->control;
    return 0;
}

}  // namespace

int net_transfer_setup(VMState* vm, NetTransferSpec&& spec, int32_t callback_ref, int32_t userdata_ref,
                       NetTransfer** out) {
    *out = nullptr;
    auto* t = new (std::nothrow) NetTransfer{};
    if (!t) {
        // The tag list belongs to this function from the start, so it is released even when no
        // transfer could be made.
        free_tag_list(spec.tags, 0);
        return ERR_MEM;
    }
    t->spec = std::move(spec);
    t->callback_ref = callback_ref;
    t->userdata_ref = userdata_ref;
    int rc = 0;
    // The loop runs once; break is the way out to the shared clean-up below, with rc saying why.
    do {
        if (t->spec.upload && !t->spec.file.empty()) {
            t->stream = vfs_open(t->spec.file.c_str(), VFS_READ | VFS_ADAPTERS,
                                 t->spec.file_adapter.empty() ? nullptr : t->spec.file_adapter.c_str(), t->spec.tags);
            if (!t->stream) {
                set_error_arg_string(t->spec.file.c_str());
                rc = ERR_READFILE;
                break;
            }
            t->size = vfs_size(t->stream);
        }
        t->remaining = t->spec.upload ? static_cast<int64_t>(t->spec.data.size())
                                      : static_cast<int64_t>(t->spec.post.size());
        std::string url;
        if (!t->spec.encoded)
            url = net_url_encode(t->spec.url);
        else if (!net_url_decode(t->spec.url, &url)) {
            rc = ERR_WRONGUSAGE;
            break;
        }
        if ((rc = parse_url(t, url)) != 0) break;
        if (t->spec.upload && t->state == NET_STATE_HTTP) {
            TimeValue now{};
            os_get_time(&now);
            char boundary[64];
            std::snprintf(boundary, sizeof boundary, "-----------Glimmerix%.8x%.8x", now.seconds, now.microseconds);
            t->boundary = boundary;
            // An HTTP upload is sent as a form, so it needs at least one part.
            if (t->spec.parts.empty()) {
                rc = ERR_WRONGUSAGE;
                break;
            }
            if ((rc = open_parts(t)) != 0) break;
        } else if (t->spec.upload && !t->spec.has_data && !t->stream) {
            // An FTP or adapter upload needs either data in memory or an opened file.
            rc = ERR_WRONGUSAGE;
            break;
        }
        // An HTTP download may be redirected to an FTP URL.
        if (t->state == NET_STATE_HTTP && (rc = http_exchange(vm, t, url)) != 0) break;
        // This is a test of its own, not an else, since http_exchange may have switched the state
        // to FTP and freed its control link.
        if (t->state == NET_STATE_FTP) {
            if ((rc = open_control(vm, t)) != 0) break;
            // Tested again because open_control may have given the transfer to an adapter, in
            // which case there is no dialogue to hold.
            if (t->state == NET_STATE_FTP) rc = ftp_dialogue(vm, t);
        }
        if (t->state == NET_STATE_ADAPTER) {
            // The link is already open when an adapter took over an HTTP or FTP transfer. It is
            // still null when the URL, or a redirect, named an adapter's scheme.
            if (!t->control && (rc = open_control(vm, t)) != 0) break;
            t->active = t->control;
        }
    } while (false);
    if (rc) {
        // Releases the spec's tags as well, so on failure the caller has nothing left to free.
        net_transfer_free(t);
        return rc;
    }
    *out = t;
    return 0;
}

void net_transfer_free(NetTransfer* t) {
    if (!t) return;
    for (NetFormPart& p : t->parts)
        if (p.stream) vfs_close(p.stream);
    if (t->stream) vfs_close(t->stream);
    // t->active only points to one of these two links, so it is not freed itself.
    net_link_free(t->control);
    net_link_free(t->data_link);
    free_tag_list(t->spec.tags, 0);
    delete t;
}
