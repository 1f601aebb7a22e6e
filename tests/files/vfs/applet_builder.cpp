/*
 * Turns a small text language into applet bytes and can wrap the result in the compressed form.
 * One loop takes a token, reads that token's operands from the same stream and appends the bytes,
 * so the output order is the text order. Nothing checks that the sections make sense, which lets
 * tests describe damaged applets as easily as good ones. An unknown token or a missing opening
 * quote throws.
 */
#include "applet_builder.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace {

// Appends the lowest bytes of v, highest first: 258 as two bytes gives 01 02. Negative numbers
// keep their two's complement form, so -1 becomes FF bytes.
void be(std::vector<uint8_t>& out, uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

std::string read_quoted(std::istream& in) {
    char c;
    in >> std::ws;
    if (!in.get(c) || c != '"') throw std::runtime_error("expected a quoted string");
    std::string s;
    while (in.get(c) && c != '"') {
        if (c == '\\') {
            in.get(c);
            if (c == 'n') s.push_back('\n');
            else if (c == 'x') {
                // Takes exactly two digits, unlike a C literal, so "\x00PIXELS" is a NUL followed
                // by the text.
                char h[3] = {0, 0, 0};
                in.get(h[0]);
                in.get(h[1]);
                s.push_back(static_cast<char>(std::stoi(h, nullptr, 16)));
            } else s.push_back(c);
        } else {
            s.push_back(c);
        }
    }
    return s;
}

}  // namespace

std::vector<uint8_t> build_applet(const std::string& description, const std::vector<uint8_t>& code) {
    std::istringstream in(description);
    std::vector<uint8_t> out;
    std::string tok;
    while (in >> tok) {
        if (tok[0] == '#') {
            std::getline(in, tok);
        } else if (tok == "GXA" || tok == "GXZ") {
            out.insert(out.end(), tok.begin(), tok.end());
            out.push_back(0);
        } else if (tok == "u8" || tok == "be16" || tok == "be32") {
            long long v;
            in >> v;
            be(out, static_cast<uint64_t>(v), tok == "u8" ? 1 : tok == "be16" ? 2 : 4);
        } else if (tok == "fix6") {
            double v;
            in >> v;
            // Stored in millionths: 0.25 becomes 250000.
            be(out, static_cast<uint32_t>(std::llround(v * 1000000.0)), 4);
        } else if (tok == "double") {
            double v;
            in >> v;
            uint64_t bits;
            std::memcpy(&bits, &v, 8);
            be(out, bits, 8);
        } else if (tok == "cstr" || tok == "raw") {
            std::string s = read_quoted(in);
            out.insert(out.end(), s.begin(), s.end());
            if (tok == "cstr") out.push_back(0);
        } else if (tok == "istr") {
            // Each byte is inverted, so the ending NUL becomes FF. The unsigned type keeps bytes
            // above 127 from turning negative.
            for (unsigned char ch : read_quoted(in)) out.push_back(static_cast<uint8_t>(255 - ch));
            out.push_back(0xFF);
        } else if (tok == "str16") {
            std::string s = read_quoted(in);
            be(out, s.size(), 2);
            out.insert(out.end(), s.begin(), s.end());
        } else if (tok == "code") {
            be(out, code.size(), 4);
            out.insert(out.end(), code.begin(), code.end());
        } else if (tok == "end") {
            while ((out.size() + 3) % 4) out.push_back(0);
            // The loop above pads until these three bytes end on a multiple of four: 10 bytes grow
            // to 13, and EOF makes 16.
            out.insert(out.end(), {'E', 'O', 'F'});
        } else {
            throw std::runtime_error("unknown token " + tok);
        }
    }
    return out;
}

std::vector<uint8_t> compress_applet(const std::vector<uint8_t>& plain, const std::vector<uint8_t>& tail) {
    uLongf len = compressBound(plain.size());
    std::vector<uint8_t> z(len);
    compress(z.data(), &len, plain.data(), plain.size());
    // compress stored the real length in len; the buffer had been sized for the worst case.
    z.resize(len);
    static const uint8_t kHeader[8] = {'G', 'X', 'Z', 0, 0, 0, 0, 0};
    std::vector<uint8_t> out(sizeof kHeader + z.size() + tail.size());
    auto at = std::copy(kHeader, kHeader + sizeof kHeader, out.begin());
    at = std::copy(z.begin(), z.end(), at);
    std::copy(tail.begin(), tail.end(), at);
    return out;
}
