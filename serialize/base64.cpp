// Base64 with the standard alphabet and '=' padding.
#include <cstdint>
#include <string>

#include "base/error_codes.h"
#include "serialize/serializer.h"

namespace {

// Turns groups of three bytes into four digits and back. Encoders and decoders append to out and
// keep what it held. Both decoders share one loop; the lenient one drops the result code, so its
// caller keeps the bytes decoded before the bad place.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// '=' gives 64, one past the largest digit, so decode can store padding in the group and check its
// place.
int digit(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    if (c == '=') return 64;
    return -1;
}

// Decodes complete groups into out; 0 at a clean end, ERR_BADBASE64 where it stopped.
int decode(const char* text, size_t length, std::string& out) {
    int group[4];
    int n = 0;
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c <= 32) continue;
        int d = digit(c);
        if (d < 0) return ERR_BADBASE64;
        group[n++] = d;
        if (n < 4) continue;
        n = 0;
        // Padding may fill the last place or the last two, nothing else. "TWE=" holds 19, 22, 4,
        // 64 and gives the two bytes "Ma".
        if (group[0] == 64 || group[1] == 64 || (group[2] == 64 && group[3] != 64)) return ERR_BADBASE64;
        uint32_t v = (uint32_t(group[0]) << 18) | (uint32_t(group[1]) << 12);
        if (group[2] != 64) v |= uint32_t(group[2]) << 6;
        if (group[3] != 64) v |= uint32_t(group[3]);
        out += static_cast<char>(v >> 16);
        // Padding ends the data: text after this group is not examined.
        if (group[2] == 64) return 0;
        out += static_cast<char>(v >> 8);
        if (group[3] == 64) return 0;
        out += static_cast<char>(v);
    }
    // Digits left over from an unfinished group are an error.
    return n == 0 ? 0 : ERR_BADBASE64;
}

}  // namespace

void ser_base64_encode(const void* data, size_t length, std::string& out) {
    const auto* p = static_cast<const unsigned char*>(data);
    out.reserve(out.size() + (length + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        uint32_t v = (uint32_t(p[i]) << 16) | (uint32_t(p[i + 1]) << 8) | p[i + 2];
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (length - i == 1) {
        uint32_t v = uint32_t(p[i]) << 16;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (length - i == 2) {
        uint32_t v = (uint32_t(p[i]) << 16) | (uint32_t(p[i + 1]) << 8);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
}

void ser_base64_encode_lines(const void* data, size_t length, bool crlf, std::string& out) {
    std::string text;
    ser_base64_encode(data, length, text);
    for (size_t i = 0; i < text.size(); ++i) {
        // Breaks stand between lines, not after the last: 54 bytes give 72 digits and no break, 55
        // bytes give 76 and one.
        if (i > 0 && i % 72 == 0) out += crlf ? "\r\n" : "\n";
        out += text[i];
    }
}

int ser_base64_decode(const char* text, size_t length, std::string& out) { return decode(text, length, out); }

void ser_base64_decode_lenient(const char* text, size_t length, std::string& out) { decode(text, length, out); }
