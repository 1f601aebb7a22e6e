/*
 * Makes test input for image codecs and the means to judge their output. A picture computed by
 * formula goes out as PPM for an outside tool, or becomes a palette with indices, and what comes
 * back is compared with it pixel by pixel. Crafted IFF and GIF files are put together in memory,
 * so a test controls their header fields. GIF parts are appended to one buffer, so calls must
 * follow file order: control, its frame, then the trailer.
 */
#include "tests/codecs/gif_ilbm/helpers.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "files/vfs_names.h"
#include "files/vfs_stream.h"

namespace c2 {

// The parentheses make the redirection cover the whole command line, while a redirection inside
// it, such as "> o.ppm", still reaches its file. A command ended by a signal has no exit status
// and gives -1.
int run(const std::string& command)
{
    const int status = std::system(("(" + command + ") 1>&2").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool have_tool(const char* name) { return run(std::string("command -v ") + name + " >/dev/null") == 0; }

namespace {

// The next header token of a PPM: a number after whitespace and comments.
bool ppm_number(std::istream& in, int& value)
{
    for (;;) {
        const int c = in.peek();
        if (c == '#') {
            std::string line;
            std::getline(in, line);
        } else if (std::isspace(c)) {
            in.get();
        } else {
            break;
        }
    }
    return static_cast<bool>(in >> value);
}

}  // namespace

Picture read_ppm(const std::string& path)
{
    Picture p;
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int w, h, maxval;
    if (!(in >> magic) || magic != "P6" || !ppm_number(in, w) || !ppm_number(in, h) || !ppm_number(in, maxval) ||
        maxval != 255)
        return p;
    // Exactly one whitespace byte ends the header. Skipping more would eat pixels, since a sample
    // of 0x20 or 0x0A looks like whitespace.
    in.get();
    std::vector<uint8_t> raw(static_cast<size_t>(w) * h * 3);
    // The sizes are set only after the whole raster was read, so a truncated file gives the same
    // empty picture as a wrong header.
    if (!in.read(reinterpret_cast<char*>(raw.data()), static_cast<std::streamsize>(raw.size()))) return p;
    p.width = w;
    p.height = h;
    p.rgb.resize(static_cast<size_t>(w) * h);
    for (size_t i = 0; i < p.rgb.size(); ++i)
        p.rgb[i] = uint32_t(raw[3 * i]) << 16 | uint32_t(raw[3 * i + 1]) << 8 | raw[3 * i + 2];
    return p;
}

void write_ppm(const std::string& path, const Picture& p)
{
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << p.width << " " << p.height << "\n255\n";
    for (uint32_t c : p.rgb) {
        const char b[3] = {static_cast<char>(c >> 16), static_cast<char>(c >> 8), static_cast<char>(c)};
        out.write(b, 3);
    }
}

long differing(const Picture& a, int width, int height, const uint32_t* rgb)
{
    // One more than the pixel count is above 0 even for a 0 by 0 request, so a picture that failed
    // to load cannot pass as equal. An empty picture against 83 by 29 gives 2408.
    if (a.width != width || a.height != height || !rgb) return static_cast<long>(width) * height + 1;
    long n = 0;
    for (size_t i = 0; i < a.rgb.size(); ++i)
        if ((a.rgb[i] & 0xFFFFFF) != (rgb[i] & 0xFFFFFF)) ++n;
    return n;
}

std::vector<uint8_t> read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

VfsStream* memory_stream(const std::vector<uint8_t>& bytes)
{
    // The record is copied by the open; one per stream is kept alive for the test run.
    static std::vector<std::unique_ptr<MemoryFileName>> records;
    records.push_back(std::make_unique<MemoryFileName>());
    // An empty vector may have a null data pointer, so a stream of length 0 gets the address of a
    // real byte.
    static const uint8_t empty = 0;
    vfs_memory_name_init(records.back().get(), bytes.empty() ? &empty : bytes.data(),
                         static_cast<uint32_t>(bytes.size()));
    return vfs_open_memory(records.back().get(), VFS_READ);
}

Picture pattern(int width, int height, int colours)
{
    Picture p;
    p.width = width;
    p.height = height;
    p.rgb.resize(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Bands of one colour (long runs) crossed by a busy diagonal area.
            int idx = (x / 9 + y / 5) % colours;
            if ((x + 2 * y) % 17 < 7) idx = (x * 7 + y * 13 + (x * y) % 5) % colours;
            // 37 is odd, so red alone differs for each idx from 0 to 255. Index 2 gives 85, 185
            // and 107, or 0x55B96B.
            const uint32_t r = (idx * 37 + 11) & 0xFF, g = (idx * 91 + 3) & 0xFF, b = (idx * 53 + idx / 2) & 0xFF;
            p.rgb[static_cast<size_t>(y) * width + x] = r << 16 | g << 8 | b;
        }
    return p;
}

// Numbers the colours in order of first appearance; unused palette entries stay 0. A 257th colour
// would wrap to index 0 and replace the first entry.
void to_indexed(const Picture& p, std::vector<uint8_t>& indices, std::vector<uint32_t>& palette)
{
    std::map<uint32_t, uint8_t> seen;
    palette.assign(256, 0);
    indices.resize(p.rgb.size());
    for (size_t i = 0; i < p.rgb.size(); ++i) {
        auto it = seen.find(p.rgb[i]);
        if (it == seen.end()) {
            const auto n = static_cast<uint8_t>(seen.size());
            palette[n] = p.rgb[i];
            it = seen.emplace(p.rgb[i], n).first;
        }
        indices[i] = it->second;
    }
}

std::vector<uint8_t> be32(uint32_t v)
{
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
            static_cast<uint8_t>(v)};
}

// The length field leaves out the pad byte that brings the next chunk to an even offset: 9 bytes
// of data are stored with length 9 and take 10.
void Iff::chunk(const char* id, const std::vector<uint8_t>& data)
{
    body.insert(body.end(), id, id + 4);
    const auto len = be32(static_cast<uint32_t>(data.size()));
    body.insert(body.end(), len.begin(), len.end());
    body.insert(body.end(), data.begin(), data.end());
    if (data.size() & 1) body.push_back(0);
}

std::vector<uint8_t> Iff::form(const char* type) const
{
    std::vector<uint8_t> out = {'F', 'O', 'R', 'M'};
    // The length counts the type and the chunks but not the 8 bytes before them, so it is the file
    // size minus 8.
    const auto len = be32(static_cast<uint32_t>(body.size() + 4));
    out.insert(out.end(), len.begin(), len.end());
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

std::vector<uint8_t> bmhd(int width, int height, int planes, int masking, int compression, int transparent)
{
    return {static_cast<uint8_t>(width >> 8),
            static_cast<uint8_t>(width),
            static_cast<uint8_t>(height >> 8),
            static_cast<uint8_t>(height),
            0,
            0,
            0,
            0,
            static_cast<uint8_t>(planes),
            static_cast<uint8_t>(masking),
            static_cast<uint8_t>(compression),
            0,
            static_cast<uint8_t>(transparent >> 8),
            static_cast<uint8_t>(transparent),
            1,
            1,
            static_cast<uint8_t>(width >> 8),
            static_cast<uint8_t>(width),
            static_cast<uint8_t>(height >> 8),
            static_cast<uint8_t>(height)};
}

std::vector<uint8_t> ilbm_body_rows(const std::vector<uint8_t>& indices, int width, int height, int planes)
{
    const int rb = ((width + 15) / 16) * 2;
    std::vector<uint8_t> out(static_cast<size_t>(rb) * planes * height, 0);
    // The leftmost pixel is the top bit. With 4 planes and rb 2, pixel 9 of row 1 in plane 2 is
    // mask 0x40 of byte (1 * 4 + 2) * 2 + 1 = 13. Bits are only ever set, so the padding keeps its
    // zeros.
    for (int y = 0; y < height; ++y)
        for (int p = 0; p < planes; ++p)
            for (int x = 0; x < width; ++x)
                if (indices[static_cast<size_t>(y) * width + x] & (1 << p))
                    out[(static_cast<size_t>(y) * planes + p) * rb + x / 8] |= static_cast<uint8_t>(0x80 >> (x & 7));
    return out;
}

namespace {

void le16(std::vector<uint8_t>& b, int v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

// Adds no filler entries. The size announced through size_field is a power of two, so the table
// must have such a size for the two to agree.
void colour_table(std::vector<uint8_t>& b, const std::vector<uint32_t>& table)
{
    for (uint32_t c : table) {
        b.push_back(static_cast<uint8_t>(c >> 16));
        b.push_back(static_cast<uint8_t>(c >> 8));
        b.push_back(static_cast<uint8_t>(c));
    }
}

// log2 of a table size of 2..256 entries, minus 1 (the packed-byte size field).
int size_field(size_t entries)
{
    int bits = 1;
    while ((size_t(1) << bits) < entries) ++bits;
    return bits - 1;
}

}  // namespace

GifBuilder::GifBuilder(int width, int height, const std::vector<uint32_t>& global, int background)
{
    const char sig[] = "GIF89a";
    bytes.assign(sig, sig + 6);
    le16(bytes, width);
    le16(bytes, height);
    // 0x80 announces the global table and the low three bits its size: 4 colours give 0xF1, 256
    // give 0xF7.
    bytes.push_back(global.empty() ? 0 : static_cast<uint8_t>(0x80 | 0x70 | size_field(global.size())));
    bytes.push_back(static_cast<uint8_t>(background));
    bytes.push_back(0);
    colour_table(bytes, global);
}

void GifBuilder::control(int disposal, int transparent, int delay)
{
    // A negative transparent means none: the flag bit stays clear and the index byte is a plain 0.
    // Disposal 2 with index 5 gives 9.
    const uint8_t packed = static_cast<uint8_t>(disposal << 2 | (transparent >= 0 ? 1 : 0));
    const uint8_t b[] = {0x21,
                         0xF9,
                         4,
                         packed,
                         static_cast<uint8_t>(delay),
                         static_cast<uint8_t>(delay >> 8),
                         static_cast<uint8_t>(transparent >= 0 ? transparent : 0),
                         0};
    bytes.insert(bytes.end(), b, b + sizeof b);
}

// Sends each pixel as its own code, so indices must be below 1 << min_code to stay apart from the
// clear and end codes. With min_code 2 the pixels 1, 1 become the 3-bit codes 4, 1, 1, 5, packed
// from the low bit up as 4C 0A, and the result is 02 02 4C 0A 00.
std::vector<uint8_t> plain_lzw(const std::vector<uint8_t>& indices, int min_code)
{
    const int clear = 1 << min_code, width = min_code + 1;
    std::vector<uint8_t> data;
    uint32_t acc = 0;
    int bits = 0;
    auto emit = [&](int code) {
        acc |= uint32_t(code) << bits;
        bits += width;
        while (bits >= 8) {
            data.push_back(static_cast<uint8_t>(acc));
            acc >>= 8;
            bits -= 8;
        }
    };
    int since_clear = clear;  // forces a clear code first
    for (uint8_t p : indices) {
        // A decoder still adds a table entry for each code after the first. With min_code 8 the
        // 254 pixels between clears add entries 258 to 510; entry 511 would make it switch to
        // 10-bit codes.
        if (since_clear >= clear - 2) {
            emit(clear);
            since_clear = 0;
        }
        emit(p);
        ++since_clear;
    }
    emit(clear + 1);
    if (bits) data.push_back(static_cast<uint8_t>(acc));
    std::vector<uint8_t> out = {static_cast<uint8_t>(min_code)};
    // A sub-block's length is a single byte, so 600 bytes split into 255, 255 and 90.
    for (size_t i = 0; i < data.size(); i += 255) {
        const size_t n = std::min<size_t>(255, data.size() - i);
        out.push_back(static_cast<uint8_t>(n));
        out.insert(out.end(), data.begin() + static_cast<ptrdiff_t>(i), data.begin() + static_cast<ptrdiff_t>(i + n));
    }
    out.push_back(0);
    return out;
}

void GifBuilder::frame(int left, int top, int width, int height, const std::vector<uint8_t>& indices, int min_code,
                       bool interlaced, const std::vector<uint32_t>* local)
{
    bytes.push_back(0x2C);
    le16(bytes, left);
    le16(bytes, top);
    le16(bytes, width);
    le16(bytes, height);
    uint8_t packed = interlaced ? 0x40 : 0;
    if (local) packed |= static_cast<uint8_t>(0x80 | size_field(local->size()));
    bytes.push_back(packed);
    if (local) colour_table(bytes, *local);
    std::vector<uint8_t> order;
    if (!interlaced) {
        order = indices;
    } else {
        // The caller's rows run top to bottom and are put into the four interlace passes here. For
        // height 10 these are rows 0 8, then 4, then 2 6, then 1 3 5 7 9.
        static const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass)
            for (int y = start[pass]; y < height; y += step[pass])
                order.insert(order.end(), indices.begin() + static_cast<ptrdiff_t>(y) * width,
                             indices.begin() + static_cast<ptrdiff_t>(y + 1) * width);
    }
    const auto data = plain_lzw(order, min_code);
    bytes.insert(bytes.end(), data.begin(), data.end());
}

}  // namespace c2
