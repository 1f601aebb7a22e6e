/* "testnet": a NETWORKADAPTER plugin for the network tests. It reaches no network: its
 * peers live in memory. What it does is chosen by the environment of the program:
 *
 *   TESTNET_MODE  "echo" (default): every connection is accepted and its peer echoes
 *                 the bytes sent to it, delivering at most 5000 bytes per ReceiveData and
 *                 answering "nothing yet" (1422) every other call;
 *                 "refuse": every OpenConnection is refused;
 *                 "transfer": every connection takes the whole transfer; a download
 *                 delivers TRANSFER_SIZE bytes (byte i is 'a' + i % 26, with "nothing yet"
 *                 between pieces); an upload of form parts is answered with
 *                 "parts:<name>=<data>;..."; an upload without parts is only taken in;
 *                 "silent": every connection takes the whole transfer and never delivers
 *                 a byte (ReceiveData answers "nothing yet" for ever);
 *                 "throw": every entry throws;
 *                 "throwio": connections are accepted, then SendData, ReceiveData and
 *                 GetConnectionInfo throw.
 *   TESTNET_LIST  "1": the plugin puts itself in the network adapter list at start, so
 *                 that a default adapter list reaches it.
 *   TESTNET_LOG   a file each OpenConnection (with its tags) and CloseConnection (with
 *                 the sizes of the pieces it was handed) is appended to as one line.
 *
 * GetConnectionInfo answers 192.0.2.1 port 4321 for the local end, 198.51.100.7 and the
 * port given to OpenConnection for the remote end, and the totals of a transfer. */
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "net/net_adapter_plugin.h"
#include "plugins/plugin_api.h"
#include "plugins/plugin_info.h"

namespace {

constexpr int64_t TRANSFER_SIZE = 300000;

struct Connection {
    int port = 0;
    std::string pending;   // bytes the peer has still to give back
    size_t given = 0;
    int64_t sent = 0;      // bytes handed to SendData
    int32_t max_send = 0;  // largest piece SendData was handed
    int32_t max_ask = 0;   // largest room ReceiveData was given
    int calls = 0;
    int transfer = 0;
    int silent = 0;
    int64_t upload_total = 0;
    uint32_t sum = 0;      // of the bytes sent: s = s * 31 + byte
};

std::string mode() {
    const char* m = std::getenv("TESTNET_MODE");
    return m ? m : "echo";
}

void log_line(const std::string& line) {
    const char* path = std::getenv("TESTNET_LOG");
    if (!path) return;
    if (FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

const GxpTagItem* find_tag(const GxpTagItem* tags, uint32_t tag) {
    for (; tags && tags->tag; ++tags)
        if (tags->tag == tag) return tags;
    return nullptr;
}

std::string text_tag(const GxpTagItem* tags, uint32_t tag) {
    const GxpTagItem* t = find_tag(tags, tag);
    return t && t->data ? static_cast<const char*>(t->data) : "-";
}

long long number_tag(const GxpTagItem* tags, uint32_t tag) {
    const GxpTagItem* t = find_tag(tags, tag);
    return t ? static_cast<long long>(reinterpret_cast<intptr_t>(t->data)) : -1;
}

long long int64_tag(const GxpTagItem* tags, uint32_t tag) {
    const GxpTagItem* t = find_tag(tags, tag);
    return t && t->data ? static_cast<long long>(*static_cast<const int64_t*>(t->data)) : -1;
}

}  // namespace

extern "C" {

GXP_EXPORT int gxp_InitPlugin(PluginInfo* info, struct PluginApi* api, const char*) {
    info->capabilities = PLUGINCAPS_NETWORKADAPTER;
    info->version = 1;
    info->revision = 0;
    info->name = "testnet network adapter";
    info->module_name = "testnet";
    info->author = "Test Author";
    info->description = "Connections to peers in memory";
    info->date = "18.12.2026";
    const char* list = std::getenv("TESTNET_LIST");
    if (list && std::strcmp(list, "1") == 0) api->sys->plugin_list_add(info, PLUGINCAPS_NETWORKADAPTER);
    return 1;
}

GXP_EXPORT void gxp_ClosePlugin(void) {}

GXP_EXPORT uint32_t gxp_GetExtensions(uint32_t, uint32_t) { return 0; }

GXP_EXPORT void* gxp_OpenConnection(const char* host, int32_t port, GxpTagItem* tags) {
    const std::string m = mode();
    if (m == "throw") throw std::runtime_error("OpenConnection");
    std::string line = "open " + std::string(host) + " " + std::to_string(port);
    line += " ssl=" + std::to_string(number_tag(tags, GXNET_TAG_SSL));
    line += " timeout=" + std::to_string(number_tag(tags, GXNET_TAG_TIMEOUT));
    line += " verbose=" + std::to_string(number_tag(tags, GXNET_TAG_VERBOSE));
    line += " url=" + text_tag(tags, GXNET_TAG_URL);
    line += " upload=" + std::to_string(number_tag(tags, GXNET_TAG_UPLOAD));
    line += " redirect=" + std::to_string(number_tag(tags, GXNET_TAG_REDIRECT));
    line += " ascii=" + std::to_string(number_tag(tags, GXNET_TAG_ASCII));
    line += " fail404=" + std::to_string(number_tag(tags, GXNET_TAG_FAIL404));
    line += " encoded=" + std::to_string(number_tag(tags, GXNET_TAG_ENCODED));
    line += " uploadsize=" + std::to_string(int64_tag(tags, GXNET_TAG_UPLOAD_SIZE));
    line += " post=" + text_tag(tags, GXNET_TAG_POST_DATA);
    line += " postlength=" + std::to_string(int64_tag(tags, GXNET_TAG_POST_LENGTH));
    line += " posttype=" + text_tag(tags, GXNET_TAG_POST_TYPE);
    line += " user=" + text_tag(tags, GXNET_TAG_USER);
    line += " password=" + text_tag(tags, GXNET_TAG_PASSWORD);
    line += " agent=" + text_tag(tags, GXNET_TAG_USER_AGENT);
    line += " headers=" + text_tag(tags, GXNET_TAG_HEADERS);
    line += " usertags=" + std::string(find_tag(tags, GXNET_TAG_USER_TAGS) ? "1" : "0");
    if (m == "refuse") {
        log_line(line + " refused");
        return nullptr;
    }
    auto* c = new Connection;
    c->port = port;
    if (m == "silent") {
        const GxpTagItem* t = find_tag(tags, GXNET_TAG_TRANSFER);
        if (t && t->data) *static_cast<int32_t*>(t->data) = 1;
        c->transfer = 1;
        c->silent = 1;
    } else if (m == "transfer") {
        const GxpTagItem* t = find_tag(tags, GXNET_TAG_TRANSFER);
        if (t && t->data) *static_cast<int32_t*>(t->data) = 1;
        c->transfer = 1;
        c->upload_total = int64_tag(tags, GXNET_TAG_UPLOAD_SIZE);
        const GxpTagItem* parts = find_tag(tags, GXNET_TAG_FORM_PARTS);
        if (parts && parts->data) {
            c->pending = "parts:";
            c->upload_total = 0;
            for (const auto* p = static_cast<const GxNetFormPart*>(parts->data); p; p = p->next) {
                c->pending += std::string(p->name) + "=" + (p->data ? std::string(p->data, p->size) : "<file>") + ";";
                c->upload_total += p->size;
            }
            c->transfer = 2;
        } else if (number_tag(tags, GXNET_TAG_UPLOAD) == 1) {
            c->transfer = 3;
        } else {
            c->pending.resize(TRANSFER_SIZE);
            for (int64_t i = 0; i < TRANSFER_SIZE; ++i) c->pending[i] = static_cast<char>('a' + i % 26);
        }
    }
    log_line(line);
    return c;
}

GXP_EXPORT void gxp_CloseConnection(void* handle) {
    auto* c = static_cast<Connection*>(handle);
    log_line("close sent=" + std::to_string(c->sent) + " maxsend=" + std::to_string(c->max_send) +
             " maxask=" + std::to_string(c->max_ask) + " sum=" + std::to_string(c->sum));
    delete c;
}

GXP_EXPORT int32_t gxp_GetConnectionInfo(void* handle, GxpTagItem* tags) {
    if (mode() == "throwio") throw std::runtime_error("GetConnectionInfo");
    auto* c = static_cast<Connection*>(handle);
    for (GxpTagItem* t = tags; t && t->tag; ++t) {
        switch (t->tag) {
        case GXNET_INFO_LOCAL_ADDRESS: std::snprintf(static_cast<char*>(t->data), GXNET_ADDRESS_SIZE, "192.0.2.1"); break;
        case GXNET_INFO_REMOTE_ADDRESS:
            std::snprintf(static_cast<char*>(t->data), GXNET_ADDRESS_SIZE, "198.51.100.7");
            break;
        case GXNET_INFO_LOCAL_PORT: *static_cast<int32_t*>(t->data) = 4321; break;
        case GXNET_INFO_REMOTE_PORT: *static_cast<int32_t*>(t->data) = c->port; break;
        case GXNET_INFO_DOWNLOAD_TOTAL: *static_cast<int64_t*>(t->data) = c->transfer == 1 ? TRANSFER_SIZE : 0; break;
        case GXNET_INFO_UPLOAD_TOTAL: *static_cast<int64_t*>(t->data) = c->upload_total; break;
        case GXNET_INFO_UPLOADED: *static_cast<int64_t*>(t->data) = c->transfer == 2 ? c->upload_total : c->sent; break;
        default: break;
        }
    }
    return 0;
}

GXP_EXPORT int32_t gxp_ReceiveData(void* handle, void* buffer, int32_t size, int32_t* count, uint32_t) {
    if (mode() == "throwio") throw std::runtime_error("ReceiveData");
    auto* c = static_cast<Connection*>(handle);
    *count = 0;
    if (size > c->max_ask) c->max_ask = size;
    if (c->silent) return GXNET_RECV_TIMEOUT;
    if (++c->calls % 2 == 0) return GXNET_RECV_TIMEOUT;
    const size_t left = c->pending.size() - c->given;
    if (!left) {
        if (c->transfer) return GXNET_TRANSFER_END;
        return GXNET_RECV_TIMEOUT;
    }
    const size_t n = std::min<size_t>({left, static_cast<size_t>(size), c->transfer ? size_t{100000} : size_t{5000}});
    std::memcpy(buffer, c->pending.data() + c->given, n);
    c->given += n;
    if (c->given == c->pending.size()) {
        c->pending.clear();
        c->given = 0;
    }
    *count = static_cast<int32_t>(n);
    return 0;
}

GXP_EXPORT int32_t gxp_SendData(void* handle, const void* data, int32_t size, int32_t* count, uint32_t) {
    if (mode() == "throwio") throw std::runtime_error("SendData");
    auto* c = static_cast<Connection*>(handle);
    if (size > c->max_send) c->max_send = size;
    const auto* p = static_cast<const unsigned char*>(data);
    for (int32_t i = 0; i < size; ++i) c->sum = c->sum * 31u + p[i];
    c->sent += size;
    if (!c->transfer) c->pending.append(static_cast<const char*>(data), static_cast<size_t>(size));
    *count = size;
    return 0;
}

}  // extern "C"
