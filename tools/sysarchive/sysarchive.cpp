// sysarchive: writes a player archive ("Glimmerix.sys") from name=file pairs.
//
// usage: sysarchive <output> <name>=<file>... [<name>=:placeholder]...
// A value of ":placeholder" stores the 256-byte entry that stands for an architecture
// whose player is not in the archive. Names are at most 63 bytes.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "compiler/exe_linker.h"

namespace {

// Appends the most significant byte first whatever the host's byte order: 0x0102 goes out as 00 00
// 01 02.
void put_be32(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v >> 24));
    out.push_back(uint8_t(v >> 16));
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

struct Entry {
    std::string name;
    std::vector<uint8_t> data;
};

}  // namespace

// Reads the inputs into memory before any output is opened, so a bad argument or an unreadable
// file ends with status 2 and leaves an existing archive as it was.
int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: sysarchive <output> <name>=<file>|:placeholder ...\n");
        return 2;
    }
    std::vector<Entry> entries;
    for (int i = 2; i < argc; ++i) {
        // The split is at the first '=', so a path may hold more of them: a=b=c gives name a and
        // file b=c. An empty name is refused, since a zero name length ends the directory.
        const char* eq = std::strchr(argv[i], '=');
        if (!eq || eq == argv[i]) {
            std::fprintf(stderr, "sysarchive: %s is no name=file pair\n", argv[i]);
            return 2;
        }
        Entry e;
        e.name.assign(argv[i], static_cast<size_t>(eq - argv[i]));
        if (e.name.size() > SYSARCHIVE_NAME_MAX) {
            std::fprintf(stderr, "sysarchive: name %s is longer than %d bytes\n", e.name.c_str(), SYSARCHIVE_NAME_MAX);
            return 2;
        }
        std::string file = eq + 1;
        if (file == ":placeholder") {
            e.data.assign(SYSARCHIVE_PLACEHOLDER_SIZE, 0);
            std::memcpy(e.data.data(), SYSARCHIVE_PLACEHOLDER, sizeof SYSARCHIVE_PLACEHOLDER);
        } else {
            std::ifstream in(file, std::ios::binary);
            if (!in) {
                std::fprintf(stderr, "sysarchive: cannot read %s\n", file.c_str());
                return 2;
            }
            e.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        entries.push_back(std::move(e));
    }
    // Header: 8 bytes the linker does not read, the format version, one byte not read.
    std::vector<uint8_t> out = {'G', 'X', 'S', 'Y', 'S', 'A', 'R', 'C', SYSARCHIVE_VERSION, 0};
    // Starts at 4 for the closing zero word; an entry adds three 32-bit fields and its name. One
    // entry named abc gives 4 + 12 + 3 = 19, so its data begins at 10 + 19 = 29.
    uint64_t dir_size = 4;
    for (const Entry& e : entries) dir_size += 12 + e.name.size();
    uint64_t offset = out.size() + dir_size;
    for (const Entry& e : entries) {
        // Tested in 64 bits before the casts below: the directory holds 32-bit offsets and sizes,
        // and a wrapped one would point at the wrong data.
        if (offset + e.data.size() > 0xFFFFFFFFu) {
            std::fprintf(stderr, "sysarchive: archive grows past 4 GB\n");
            return 2;
        }
        put_be32(out, static_cast<uint32_t>(e.name.size()));
        out.insert(out.end(), e.name.begin(), e.name.end());
        put_be32(out, static_cast<uint32_t>(offset));
        put_be32(out, static_cast<uint32_t>(e.data.size()));
        offset += e.data.size();
    }
    put_be32(out, 0);
    // The data must follow in directory order, because the offsets were summed in that order.
    for (const Entry& e : entries) out.insert(out.end(), e.data.begin(), e.data.end());
    std::string tmp = std::string(argv[1]) + ".tmp";
    {
        // The inner scope closes the stream before the rename.
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
        if (!f) {
            std::fprintf(stderr, "sysarchive: cannot write %s\n", tmp.c_str());
            std::remove(tmp.c_str());
            return 2;
        }
    }
    if (std::rename(tmp.c_str(), argv[1]) != 0) {
        std::fprintf(stderr, "sysarchive: cannot write %s\n", argv[1]);
        std::remove(tmp.c_str());
        return 2;
    }
    return 0;
}
