// FTP control replies as a server sends them, one per line: the reply code and its
// continuation mark, the PASV numbers, the size in a 150 reply, and the decoding of
// names and credentials for the commands (no line break or zero byte may come out).
#include <string>

#include "net/net_transfer.h"
#include "tests/fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        int more = 0;
        const int code = net_parse_ftp_code(line, &more);
        if (code > 999) __builtin_trap();
        int port = 0;
        if (net_parse_pasv(line, &port) && (port < 1 || port > 65535)) __builtin_trap();
        if (net_parse_150_size(line) < 0) __builtin_trap();
        std::string decoded;
        if (net_ftp_decode(line, &decoded))
            for (char c : decoded)
                if (c == '\r' || c == '\n' || c == 0) __builtin_trap();
        start = end + 1;
    }
    return 0;
}
