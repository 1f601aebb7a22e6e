// The protocol parsers of the HTTP and FTP client (net/net_transfer.h). Everything
// here reads what a peer sent: no input makes them read outside the text.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "base/error_codes.h"
#include "net/net_transfer.h"

namespace {

// Only the line is folded to lower case, so the prefix must be written in lower case:
// "Content-Length: 5" matches "content-length:".
bool starts_nocase(const std::string& line, const char* prefix) {
    const size_t n = std::strlen(prefix);
    if (line.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(line[i])) != prefix[i]) return false;
    return true;
}

// Trims blanks and tabs at both ends of the text from the given position. That position must not
// lie past the end of the line, which holds for callers that have just matched a prefix of that
// length. A value of blanks only gives an empty string.
std::string after_blanks(const std::string& line, size_t from) {
    while (from < line.size() && (line[from] == ' ' || line[from] == '\t')) ++from;
    size_t end = line.size();
    while (end > from && (line[end - 1] == ' ' || line[end - 1] == '\t')) --end;
    return line.substr(from, end - from);
}

bool equal_nocase(const std::string& a, const char* b) {
    if (a.size() != std::strlen(b)) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
    return true;
}

// A decimal number of at most 18 digits at p: the digits used (0 for none).
size_t read_decimal(const char* p, size_t n, int64_t* out) {
    size_t i = 0;
    int64_t v = 0;
    while (i < n && i < 18 && std::isdigit(static_cast<unsigned char>(p[i]))) v = v * 10 + (p[i++] - '0');
    *out = v;
    return i;
}

constexpr const char kEscapes[] = "\"<>%\\^[]`+$,";

// True for control characters, the blank, everything from '{' upwards and the listed marks.
// Encoding and decoding share this test, so they agree on which bytes stay in escaped form.
bool escaped(unsigned char c) { return c < 33 || c > 122 || std::strchr(kEscapes, c); }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

// Returns 0 or a code for the first part that does not fit: 1001 for the prefix, 1002 for a
// missing version digit, 1003 for no blank after the version. In "HTTP/1.1 200 OK" the version
// ends at index 8 and 200 is read from index 9. A missing number gives status 0.
int net_parse_http_status(const std::string& line, int* status) {
    if (line.compare(0, 5, "HTTP/") != 0) return 1001;
    size_t i = 5;
    if (i >= line.size() || !std::isdigit(static_cast<unsigned char>(line[i]))) return 1002;
    while (i < line.size() && (std::isdigit(static_cast<unsigned char>(line[i])) || line[i] == '.')) ++i;
    if (i >= line.size() || line[i] != ' ') return 1003;
    int64_t v = 0;
    read_decimal(line.data() + i + 1, line.size() - i - 1, &v);
    *status = static_cast<int>(v > 999 ? 999 : v);
    return 0;
}

// Called for one header line at a time, adding to head what it recognizes. Other headers are
// passed over with 0; a transfer encoding besides chunked and identity is refused, since the body
// could not be read.
int net_parse_http_header(const std::string& line, NetHttpHead* head) {
    if (starts_nocase(line, "content-length:")) {
        const std::string v = after_blanks(line, 15);
        int64_t n = 0;
        read_decimal(v.data(), v.size(), &n);
        head->size = n;
    } else if (starts_nocase(line, "transfer-encoding:")) {
        const std::string v = after_blanks(line, 18);
        if (equal_nocase(v, "chunked"))
            head->chunked = 1;
        else if (!equal_nocase(v, "identity"))
            return ERR_HTTPTE;
    } else if (starts_nocase(line, "location:")) {
        head->location = after_blanks(line, 9);
    }
    return 0;
}

int net_parse_chunk_size(const std::string& line, int64_t* size) {
    size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    int64_t v = 0;
    size_t digits = 0;
    for (; i < line.size() && hex_value(line[i]) >= 0; ++i, ++digits) {
        // The largest value let through, times 16 plus 15, is exactly INT64_MAX, so the next step
        // cannot overflow.
        if (v > (INT64_MAX >> 4)) return 0;
        v = v * 16 + hex_value(line[i]);
    }
    // Whatever follows the digits is ignored: "1a;x" gives 1 * 16 + 10 = 26. A line without digits
    // fails and leaves *size alone.
    if (!digits) return 0;
    *size = v;
    return 1;
}

// "230-Hello" gives 230 with *more set, meaning further lines follow. Fewer than three leading
// digits give -1.
int net_parse_ftp_code(const std::string& line, int* more) {
    int64_t v = 0;
    const size_t n = read_decimal(line.data(), std::min<size_t>(line.size(), 3), &v);
    *more = line.size() > 3 && line[3] == '-';
    return n == 3 ? static_cast<int>(v) : -1;
}

int net_parse_pasv(const std::string& line, int* port) {
    int64_t v[6];
    int count = 0;
    // Starts behind the reply code and its separator. Counting up to 7 lets a seventh number be
    // noticed and refused.
    for (size_t i = 4; i < line.size() && count < 7;) {
        if (!std::isdigit(static_cast<unsigned char>(line[i]))) {
            ++i;
            continue;
        }
        int64_t n = 0;
        i += read_decimal(line.data() + i, line.size() - i, &n);
        while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]))) ++i;
        if (count < 6) v[count] = n;
        ++count;
        while (i < line.size() && line[i] != ',') ++i;
    }
    if (count != 6) return 0;
    // The address numbers are read but not used: the data connection goes to the
    // control connection's peer.
    *port = static_cast<int>(((v[4] & 255) << 8) | (v[5] & 255));
    return *port > 0;
}

// Searches from the end for the last number and accepts it only when " bytes" follows, so "150
// Opening x (1234 bytes)" gives 1234. A result of 0 also stands for a size that was not announced.
int64_t net_parse_150_size(const std::string& line) {
    if (line.size() < 5) return 0;
    size_t end = line.size();
    while (end > 4 && !std::isdigit(static_cast<unsigned char>(line[end - 1]))) --end;
    if (end <= 4) return 0;
    size_t start = end;
    while (start > 4 && std::isdigit(static_cast<unsigned char>(line[start - 1]))) --start;
    int64_t v = 0;
    read_decimal(line.data() + start, end - start, &v);
    if (!starts_nocase(line.substr(end), " bytes")) return 0;
    return v;
}

// "a b" becomes "a%20b". The percent sign is escaped as well, so text that already holds escapes
// is encoded a second time.
std::string net_url_encode(const std::string& url) {
    std::string out;
    out.reserve(url.size());
    static const char hex[] = "0123456789abcdef";
    for (unsigned char c : url) {
        if (escaped(c)) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

int net_url_decode(const std::string& url, std::string* out) {
    out->clear();
    for (size_t i = 0; i < url.size(); ++i) {
        if (url[i] != '%') {
            *out += url[i];
            continue;
        }
        // One hex digit is enough for an escape, and a percent sign with none fails the whole
        // call.
        const int hi = i + 1 < url.size() ? hex_value(url[i + 1]) : -1;
        if (hi < 0) return 0;
        const int lo = i + 2 < url.size() ? hex_value(url[i + 2]) : -1;
        const int v = lo < 0 ? hi : hi * 16 + lo;
        const size_t used = lo < 0 ? 1 : 2;
        // Only characters that need no escape are decoded: "%41" becomes "A", while "%20" is
        // copied as it stands. This keeps the result usable as a URL.
        if (!escaped(static_cast<unsigned char>(v)))
            *out += static_cast<char>(v);
        else
            out->append(url, i, used + 1);
        i += used;
    }
    return 1;
}

int net_ftp_decode(const std::string& text, std::string* out) {
    out->clear();
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // A percent sign without two hex digits after it is kept as plain text, unlike in
        // net_url_decode.
        if (c == '%' && i + 2 < text.size() + 0 && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            c = static_cast<unsigned char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        }
        // Blanks and other bytes may stand in a name; a line break or a zero byte
        // would end the command or cut it short.
        if (c == '\r' || c == '\n' || c == 0) return 0;
        *out += static_cast<char>(c);
    }
    return 1;
}
