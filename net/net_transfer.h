// DownloadFile and UploadFile: the HTTP/1.1 and FTP client. A transfer is set up
// (URL, connection, request head or FTP dialogue up to the data), then stepped one
// piece at a time as an asynchronous operation until its body has moved.
//
// Threads: script thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "net/net.h"

struct UserTagList;
struct VfsStream;

enum : int { NET_FTPASCII = 97, NET_FTPBINARY = 105 };
// A transfer speaks FTP or HTTP itself, or a network adapter carries all of it.
enum : int { NET_STATE_FTP = 102, NET_STATE_HTTP = 104, NET_STATE_ADAPTER = 117 };

// One part of a multipart upload as the script described it.
struct NetFormPartSpec {
    std::string name, mime, alias, data, file;
    bool has_file = false;
};

// The arguments and options of DownloadFile and UploadFile.
struct NetTransferSpec {
    std::string url;
    int upload = 0;
    int mode = NET_FTPBINARY;
    std::string file;          // "file" (empty: none)
    int encoded = 0, protocol = NET_IPV4, ssl = 0, async = 0, verbose = 0, silentfail = 0;
    std::string adapter, file_adapter, proxy, custom_headers;
    std::string data;          // "data" of an upload
    int has_data = 0;
    int fail404 = 0, redirect = 1;
    std::string post;          // "post" of a download
    int has_post = 0;
    std::string post_type = "application/x-www-form-urlencoded";
    std::string user_agent = "Glimmerix 10.0";
    int has_user_agent = 0;    // "useragent" was given (adapters hear of it only then)
    std::vector<NetFormPartSpec> parts;
    UserTagList* tags = nullptr;  // taken over by the transfer
};

// The credentials of a URL that names none.
inline constexpr const char* NET_FTP_USER = "anonymous";
inline constexpr const char* NET_FTP_PASSWORD = "guest@glimmerix.invalid";
// "100 Continue" heads a server may send before its answer.
constexpr int NET_HTTP_INTERIM_MAX = 10;

struct NetFormPart {
    NetFormPartSpec spec;
    VfsStream* stream = nullptr;
    int64_t size = 0;
};

struct NetTransfer {
    NetTransferSpec spec;
    NetLink* control = nullptr;
    NetLink* data_link = nullptr;
    NetLink* active = nullptr;
    std::vector<NetFormPart> parts;
    size_t current_part = 0;
    int part_head_sent = 0, parts_done = 0;
    VfsStream* stream = nullptr;
    std::string host, path, authority, scheme;
    int port = 0;
    std::string user = NET_FTP_USER, password = NET_FTP_PASSWORD;
    int credentials = 0;
    int state = 0;
    int chunked = 0, until_close = 0, started = 0, complete = 0;
    int reply = 0, redirects = 0;
    int64_t size = 0;           // expected body size; bytes stored so far while reading
    int64_t remaining = 0;      // bytes of the current upload source still to send
    int64_t part_offset = 0;
    int64_t moved = 0;
    int64_t received = 0;       // body bytes stored or written so far
    int response_phase = 0;     // an HTTP upload's parts are sent; its answer is read
    double last_progress = 0;   // ms clock of the last byte moved (stall time-out)
    std::string body;           // the received body (no "file")
    std::string boundary;
    int32_t callback_ref = -1, userdata_ref = -1;
    int has_results = 0;        // the finished transfer pushes body and size
    std::vector<unsigned char> piece;  // an adapter transfer's receive buffer
};

// Reads the options table (argument 2) of DownloadFile or UploadFile into spec, with
// the default adapter list and protocol (net_transfer_args.cpp): 0 or an error.
int net_read_transfer_options(VMState* vm, int upload, NetTransferSpec* spec);

// Parses the URL, connects and speaks the protocol up to the body. 0 with *out (which
// the caller frees with net_transfer_free), or the error (text or number recorded).
int net_transfer_setup(VMState* vm, NetTransferSpec&& spec, int32_t callback_ref, int32_t userdata_ref,
                       NetTransfer** out);
// Moves one piece: 0 (*done set when finished), or the error.
int net_transfer_step(VMState* vm, NetTransfer* t, int* done);
// Closes the streams and links; the registry references stay for the caller.
void net_transfer_free(NetTransfer* t);

// The pieces the steps share with the set-up (net_transfer.cpp): a line of at most max
// bytes (longer: ERR_MEM; a close first: ERR_RECVCLOSED), read with the link's callback
// off; the response head of an HTTP transfer (*redirect set when the server asks for
// one, its location in *location).
int net_read_line(VMState* vm, NetLink* link, size_t max, std::string* line);
// An FTP reply with its continuation lines, whole within the network time-out: 0 with
// the code (and the last line in *text when given), or an error.
int net_ftp_reply(VMState* vm, NetLink* link, int* code, std::string* text);
int net_http_response(VMState* vm, NetTransfer* t, int* redirect, std::string* location);
// The head of a multipart part: the boundary, its Content-Disposition (and Content-Type).
std::string net_part_head(const NetTransfer* t, const NetFormPart& part);

// ---- the protocol parsers (net_parse.cpp; fed by peers, fuzzed) ----
// A status line: 0 with the status, or the HTTP error number (1001 no "HTTP/", 1002 no
// version, 1003 no space).
int net_parse_http_status(const std::string& line, int* status);
// One header line into the fields it sets; 0, or ERR_HTTPTE for an unsupported
// transfer encoding.
struct NetHttpHead {
    int64_t size = 0;
    int chunked = 0;
    std::string location;
};
int net_parse_http_header(const std::string& line, NetHttpHead* head);
// A chunk-size line: 1 with the size (base 16, leading blanks allowed, extensions
// ignored), 0 when it holds no number or a negative or too large one.
int net_parse_chunk_size(const std::string& line, int64_t* size);
// The code of an FTP reply line (its leading number, -1 for none) and whether more
// lines follow (fourth character '-').
int net_parse_ftp_code(const std::string& line, int* more);
// The six numbers of a PASV reply text (from its fifth character): 1 with the port.
int net_parse_pasv(const std::string& line, int* port);
// The size in a 150 reply ("... (N bytes)"), 0 when it names none.
int64_t net_parse_150_size(const std::string& line);
// The text of the percent-encoded form of a URL and its normalised form (0: bad escape).
std::string net_url_encode(const std::string& url);
int net_url_decode(const std::string& url, std::string* out);
// Percent-decodes a URL part for the FTP dialogue: 0 when it holds a carriage return, a
// line feed or a zero byte.
int net_ftp_decode(const std::string& text, std::string* out);
