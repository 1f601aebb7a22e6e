// An HTTP response head as a server sends it (lines split at line feeds, carriage
// returns dropped as the line reader drops them, the reader's line scan checked against
// that): the status line, every header line, and each line again as a chunk-size line;
// the URL rules on the same bytes.
#include <algorithm>
#include <string>

#include "net/net.h"
#include "net/net_transfer.h"
#include "tests/fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    NetHttpHead head;
    size_t start = 0;
    bool first = true;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line;
        size_t crs = 0;
        for (size_t i = start; i < end; ++i) {
            if (text[i] != '\r') line += text[i];
            crs += text[i] == '\r';
        }
        // The line reader's scan finds the same line feed and tells none, one or more
        // carriage returns before it apart.
        size_t at = 0, seen = 0;
        const bool found = net_find_line_feed(data + start, size - start, &at, &seen);
        if (found != (end < text.size())) __builtin_trap();
        if (found && (start + at != end || std::min<size_t>(seen, 2) != std::min<size_t>(crs, 2))) __builtin_trap();
        int status = 0;
        if (first) net_parse_http_status(line, &status);
        first = false;
        net_parse_http_header(line, &head);
        int64_t chunk = 0;
        if (net_parse_chunk_size(line, &chunk) && chunk < 0) __builtin_trap();
        start = end + 1;
    }
    // An encoded URL holds no byte the encoding escapes, and normalising it keeps it so.
    const std::string encoded = net_url_encode(text);
    std::string decoded;
    net_url_decode(encoded, &decoded);
    for (unsigned char c : decoded)
        if (c < 33 || c > 122) __builtin_trap();
    net_url_decode(text, &decoded);
    return 0;
}
