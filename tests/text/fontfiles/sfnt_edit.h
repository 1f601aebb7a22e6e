// Font files the tests make out of the Vera faces: a face whose name table is replaced
// (other family and style names, or one oversized record), collections of faces, and
// the sfnt directory reader they share.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace sfnt_edit {

using Bytes = std::vector<uint8_t>;

inline const char* kVeraFolder = "/usr/share/fonts/truetype/ttf-bitstream-vera";

inline Bytes read(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

inline void write(const std::string& path, const Bytes& b)
{
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

inline uint32_t be16(const Bytes& b, size_t at) { return uint32_t{b[at]} << 8 | b[at + 1]; }
inline uint32_t be32(const Bytes& b, size_t at) { return be16(b, at) << 16 | be16(b, at + 2); }
inline void put16(Bytes& b, size_t at, uint32_t v)
{
    b[at] = static_cast<uint8_t>(v >> 8);
    b[at + 1] = static_cast<uint8_t>(v);
}
inline void put32(Bytes& b, size_t at, uint32_t v)
{
    put16(b, at, v >> 16);
    put16(b, at + 2, v & 0xFFFF);
}
inline void append16(Bytes& b, uint32_t v)
{
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}
inline void pad4(Bytes& b)
{
    while (b.size() % 4) b.push_back(0);
}

struct NameRecord {
    uint32_t platform, encoding, language, id;
    Bytes text;
};

inline Bytes utf16(const std::string& s)
{
    Bytes out;
    for (unsigned char c : s) append16(out, c);
    return out;
}

// The face with its name table replaced by one holding `records` (appended at the end).
inline Bytes with_names(Bytes face, const std::vector<NameRecord>& records)
{
    const uint32_t tables = be16(face, 4);
    for (uint32_t i = 0; i < tables; ++i) {
        const size_t rec = 12 + size_t{i} * 16;
        if (std::string(face.begin() + static_cast<long>(rec), face.begin() + static_cast<long>(rec) + 4) != "name")
            continue;
        pad4(face);
        const size_t start = face.size();
        Bytes table;
        append16(table, 0);
        append16(table, static_cast<uint32_t>(records.size()));
        append16(table, static_cast<uint32_t>(6 + 12 * records.size()));
        Bytes strings;
        for (const NameRecord& r : records) {
            for (uint32_t v : {r.platform, r.encoding, r.language, r.id, static_cast<uint32_t>(r.text.size()),
                               static_cast<uint32_t>(strings.size())})
                append16(table, v);
            strings.insert(strings.end(), r.text.begin(), r.text.end());
        }
        table.insert(table.end(), strings.begin(), strings.end());
        face.insert(face.end(), table.begin(), table.end());
        put32(face, rec + 8, static_cast<uint32_t>(start));
        put32(face, rec + 12, static_cast<uint32_t>(table.size()));
    }
    return face;
}

inline Bytes renamed(const Bytes& face, const std::string& family, const std::string& style)
{
    return with_names(face, {{3, 1, 1033, 1, utf16(family)}, {3, 1, 1033, 2, utf16(style)}});
}

// A collection of the faces: "ttcf", version 1.0, the count and the offsets, then each
// face's directory and its tables, the table offsets counted from the file's start.
inline Bytes collection(const std::vector<Bytes>& faces)
{
    Bytes out = {'t', 't', 'c', 'f', 0, 1, 0, 0};
    out.resize(8 + 4 + 4 * faces.size());
    put32(out, 8, static_cast<uint32_t>(faces.size()));
    for (size_t f = 0; f < faces.size(); ++f) {
        const Bytes& face = faces[f];
        pad4(out);
        const size_t dir = out.size();
        put32(out, 12 + 4 * f, static_cast<uint32_t>(dir));
        const uint32_t tables = be16(face, 4);
        out.insert(out.end(), face.begin(), face.begin() + static_cast<long>(12 + 16 * tables));
        for (uint32_t i = 0; i < tables; ++i) {
            const size_t rec = 12 + size_t{i} * 16;
            const uint32_t offset = be32(face, rec + 8), length = be32(face, rec + 12);
            pad4(out);
            put32(out, dir + rec + 8, static_cast<uint32_t>(out.size()));
            out.insert(out.end(), face.begin() + offset, face.begin() + offset + length);
        }
    }
    return out;
}

}  // namespace sfnt_edit
