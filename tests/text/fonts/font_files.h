// Builders of bitmap font files for the tests: a contents file listing sizes and the hunk
// font file of one size, with every field settable so a test can break one of them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace font_files {

struct Glyph {
    uint32_t bit_offset;
    uint32_t width;
};

struct FontFile {
    uint16_t ysize = 8;
    uint16_t xsize = 8;
    uint16_t baseline = 6;
    uint8_t style = 0;  // 0x40 colour
    uint8_t flags = 0;  // 0x20 proportional
    uint8_t lochar = 'A';
    uint8_t hichar = 'B';
    uint16_t modulo = 3;
    std::vector<Glyph> glyphs;       // hichar - lochar + 2 entries
    std::vector<uint8_t> strike;     // ysize x modulo bytes (mono)
    std::vector<int16_t> charspace;  // empty: none
    // Colour fonts.
    uint8_t depth = 0;
    uint8_t plane_pick = 0;
    std::vector<std::vector<uint8_t>> planes;  // each ysize x modulo bytes; empty vector: offset 0
    std::vector<uint16_t> colours;             // 0x0RGB
    // Breakage: added to the stored strike offset, and bytes cut from the end.
    int64_t strike_shift = 0;
    size_t cut = 0;
};

inline void put16(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    b[at] = static_cast<uint8_t>(v >> 8);
    b[at + 1] = static_cast<uint8_t>(v);
}

inline void put32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    put16(b, at, v >> 16);
    put16(b, at + 2, v & 0xFFFF);
}

// Appends data and returns its stored offset (file position - 32).
inline uint32_t append(std::vector<uint8_t>& b, const std::vector<uint8_t>& data)
{
    const size_t at = b.size();
    b.insert(b.end(), data.begin(), data.end());
    return static_cast<uint32_t>(at - 32);
}

inline std::vector<uint8_t> build(const FontFile& f)
{
    std::vector<uint8_t> b(192, 0);
    put16(b, 50, 0x0F80);
    put16(b, 110, f.ysize);
    b[112] = f.style;
    b[113] = f.flags;
    put16(b, 114, f.xsize);
    put16(b, 116, f.baseline);
    put16(b, 118, 1);
    b[122] = f.lochar;
    b[123] = f.hichar;
    put16(b, 128, f.modulo);
    std::vector<uint8_t> loc;
    for (const Glyph& g : f.glyphs) {
        const uint32_t v = g.bit_offset << 16 | g.width;
        loc.insert(loc.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
    }
    put32(b, 132, append(b, loc));
    if (!f.charspace.empty()) {
        std::vector<uint8_t> cs;
        for (int16_t v : f.charspace) cs.insert(cs.end(), {uint8_t(uint16_t(v) >> 8), uint8_t(v)});
        put32(b, 136, append(b, cs));
    }
    if (f.style & 0x40) {
        b[146] = f.depth;
        b[150] = f.plane_pick;
        std::vector<uint8_t> table;
        for (uint16_t c : f.colours) table.insert(table.end(), {uint8_t(c >> 8), uint8_t(c)});
        const uint32_t table_at = append(b, table);
        std::vector<uint8_t> record(8, 0);
        put16(record, 2, static_cast<uint32_t>(f.colours.size()));
        put32(record, 4, table_at);
        put32(b, 152, append(b, record));
        // The planes come last, so cutting the file cuts the last plane.
        for (size_t i = 0; i < f.planes.size() && i < 8; ++i)
            if (!f.planes[i].empty()) put32(b, 156 + i * 4, append(b, f.planes[i]));
    } else {
        put32(b, 124, static_cast<uint32_t>(append(b, f.strike) + f.strike_shift));
    }
    b.resize(b.size() - std::min(f.cut, b.size()));
    return b;
}

// A contents file: {file name, y size} per entry.
inline std::vector<uint8_t> contents(const std::vector<std::pair<std::string, uint16_t>>& entries, uint16_t id = 0x0F00)
{
    std::vector<uint8_t> b(4, 0);
    put16(b, 0, id);
    put16(b, 2, static_cast<uint32_t>(entries.size()));
    for (const auto& [name, size] : entries) {
        std::vector<uint8_t> e(260, 0);
        std::copy(name.begin(), name.end(), e.begin());
        put16(e, 256, size);
        b.insert(b.end(), e.begin(), e.end());
    }
    return b;
}

inline void write(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A mono font of ysize rows with glyphs 'A' and 'B' and the fallback, each `width` pixels
// wide at 8-pixel steps; glyph g's rows are all 0xFF >> g (so each is told apart).
inline FontFile simple(uint16_t ysize, uint32_t width = 8)
{
    FontFile f;
    f.ysize = ysize;
    f.baseline = static_cast<uint16_t>(ysize - 2);
    f.modulo = 3;
    f.glyphs = {{0, width}, {8, width}, {16, width}};
    f.strike.assign(size_t{ysize} * f.modulo, 0);
    for (uint16_t y = 0; y < ysize; ++y)
        for (int g = 0; g < 3; ++g) f.strike[y * f.modulo + g] = static_cast<uint8_t>(0xFF >> g);
    return f;
}

}  // namespace font_files
