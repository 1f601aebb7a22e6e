// AVI reader; see avi_reader.h.
#include "codecs/avi_reader.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>

#include "codecs/jpeg.h"
#include "core/memory.h"
#include "files/vfs_stream.h"

namespace {

// Opens RIFF AVI files and turns one video stream, Motion-JPEG or raw 24-bit, into 32-bit pixels.
// avi_open walks the header lists into the AviReader, notes where the movi data start, loads an
// idx1 chunk that directly follows them and then checks the frame total by walking the chunks.
// avi_read_frame positions the stream, scans to the wanted chunk, loads it into frame_buffer and
// decodes it. The stream position and current_frame belong together: current_frame is the number
// of the next video chunk a scan from that position meets, so code that moves one must set the
// other.
constexpr int64_t kMaxPixels = int64_t(1) << 28;

// The Huffman tables of ITU-T T.81 Annex K.3 as one DHT segment (marker, length 418,
// luminance DC, chrominance DC, luminance AC, chrominance AC).
constexpr uint8_t kStandardHuffman[420] = {
    0xFF, 0xC4, 0x01, 0xA2,
    0x00, 0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11,
    0x01, 0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11,
    0x10, 0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d,
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71,
    0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72,
    0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37,
    0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
    0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3,
    0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
    0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
    0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa,
    0x11, 0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77,
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22,
    0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1,
    0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36,
    0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58,
    0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a,
    0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba,
    0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
    0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa,
};

// Each byte is widened to unsigned before its shift, since a top byte of 0x80 or more shifted by
// 24 would overflow a signed int.
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
bool is_id(const uint8_t* p, const char* s) { return std::memcmp(p, s, 4) == 0; }

// A short read counts as failure, which is how the scans below notice the end of the file.
bool read_all(VfsStream* s, void* out, size_t n) { return vfs_read(s, out, n) == n; }
int64_t tell(VfsStream* s) { return vfs_seek(s, 0, VFS_SEEK_CUR); }
// The position is read back after the seek, so a stream that lands elsewhere counts as failed;
// negative targets, which offset arithmetic can yield, are refused first.
bool seek_to(VfsStream* s, int64_t pos) { return pos >= 0 && vfs_seek(s, pos, VFS_SEEK_SET) >= 0 && tell(s) == pos; }
// RIFF pads chunk data to an even length without counting the pad byte: a size of 5 moves 6 bytes
// on. The sum is 64-bit, so a size near 4 GiB does not wrap.
bool skip(VfsStream* s, uint32_t size) { return seek_to(s, tell(s) + int64_t(size) + (size & 1)); }

bool digit(uint8_t c) { return c >= '0' && c <= '9'; }

// A stream chunk id: two digits and "db", "dc" or "wb"; the stream number, else -1.
int stream_of(const uint8_t* id)
{
    // "01dc" gives 1 and "00wb" gives 0, while "ix01" or "LIST" give -1. Two digits reach 99, so
    // callers must still compare the result with the stream count.
    if (!digit(id[0]) || !digit(id[1])) return -1;
    if (!(id[2] == 'd' && (id[3] == 'b' || id[3] == 'c')) && !(id[2] == 'w' && id[3] == 'b')) return -1;
    return (id[0] - '0') * 10 + (id[1] - '0');
}

bool is_video_chunk(const uint8_t* id, int stream)
{
    // The stream number alone is not enough: a sound chunk "wb" can carry the same number, hence
    // the test of the third letter.
    return stream_of(id) == stream && id[2] == 'd';
}

bool lower_eq(const char* a, const char* b)
{
    // Only a is folded, so b must be given in lower case. Neither needs a terminator, as exactly
    // four characters are compared.
    for (int i = 0; i < 4; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
    return true;
}

// One chunk of the header scan.
bool header_chunk(AviReader* r, const uint8_t* id, uint32_t size)
{
    VfsStream* s = r->stream;
    // Sized for the largest read below, a "strh" of 64 bytes.
    uint8_t d[64];
    if (is_id(id, "avih")) {
        if (size != 56 || !read_all(s, d, 56)) return false;
        r->total_frames = int32_t(le32(d + 16));
        r->streams = int32_t(le32(d + 24));
        r->width = int32_t(le32(d + 32));
        r->height = int32_t(le32(d + 36));
        // The bound on the stream count also keeps read_idx1 inside the fixed array of index
        // tables.
        return r->total_frames > 0 && r->streams >= 0 && r->streams <= AVI_MAX_STREAMS;
    }
    if (is_id(id, "strh")) {
        // One slot per stream header; more headers than slots refuse the file.
        if ((size != 56 && size != 64) || r->stream_headers >= AVI_MAX_STREAMS || !read_all(s, d, size)) return false;
        // Type and handler are stored as four bare characters without a terminator, so they must
        // be compared by length and not as C strings.
        std::memcpy(r->stream_types[r->stream_headers], d, 4);
        std::memcpy(r->stream_handlers[r->stream_headers], d + 4, 4);
        ++r->stream_headers;
        return true;
    }
    if (is_id(id, "strf")) {
        // A "strf" describes the "strh" met last; without one there is no slot to look the type up
        // in.
        if (r->stream_headers == 0) return false;
        const char* type = r->stream_types[r->stream_headers - 1];
        if (std::memcmp(type, "auds", 4) == 0) {
            if (size < 16 || !read_all(s, d, 16) || le16(d) != 1) return false;
            // Skipping the rest still pads rightly, because the 16 bytes already read are even: a
            // size of 19 leaves 3 and moves 4.
            return size == 16 || skip(s, size - 16);
        }
        if (std::memcmp(type, "vids", 4) == 0) {
            if (size < 40 || !read_all(s, d, 40)) return false;
            // A negative height marks rows stored top row first, as many writers store
            // them; the picture is as high as the main header says either way.
            const int32_t height = int32_t(le32(d + 8));
            // The sizes are compared with those of "avih", which must therefore come first. With a
            // main height of 480, both 480 and -480 pass; the negation is done in 64 bits because
            // the smallest 32-bit value has no positive counterpart.
            if (int32_t(le32(d + 4)) != r->width || (height != r->height && int64_t(height) != -int64_t(r->height)))
                return false;
            r->top_down = height < 0 ? 1 : 0;
            r->bits_per_pixel = le16(d + 14);
            // With several video streams the last one met wins, together with its row order and
            // bit depth.
            r->video_stream = r->stream_headers - 1;
            return size == 40 || skip(s, size - 40);
        }
    }
    return skip(s, size);
}

// The header scan up to the movi list (opening step 2).
bool scan_headers(AviReader* r)
{
    VfsStream* s = r->stream;
    for (;;) {
        uint8_t h[12];
        if (!read_all(s, h, 8)) return false;
        const uint32_t size = le32(h + 4);
        if (is_id(h, "LIST")) {
            // Only the list type is consumed, so the chunks inside a list are met by the next
            // rounds of the same loop and nesting needs no recursion.
            if (!read_all(s, h + 8, 4)) return false;
            if (is_id(h + 8, "movi")) {
                r->movi_position = tell(s);
                // The list size counts the four type bytes, which lie before movi_position. With
                // movi_position 2060 and size 1000 the list ends at 3056, where avi_open looks for
                // the index.
                return seek_to(s, r->movi_position - 4 + int64_t(size) + (size & 1));
            }
            continue;
        }
        if (!header_chunk(r, h, size)) return false;
    }
}

// The idx1 entries into the per-stream tables (opening step 6); each table holds at
// most total-frames entries.
bool read_idx1(AviReader* r, uint32_t size)
{
    const int64_t total = vfs_size(r->stream);
    // The size is cut to what is left in the file before it sizes a buffer; a negative total means
    // the length is unknown and the size is taken as it is.
    if (total >= 0 && int64_t(size) > total - tell(r->stream)) size = uint32_t(std::max<int64_t>(0, total - tell(r->stream)));
    // Entries are 16 bytes long and a partial one at the end is dropped: a size of 100 reads 96
    // bytes, six entries.
    std::vector<uint8_t> data(size & ~15u);
    if (!read_all(r->stream, data.data(), data.size())) return false;
    for (auto& table : r->index) table.reserve(size_t(r->total_frames) < data.size() / 16 ? r->total_frames : data.size() / 16);
    for (size_t at = 0; at + 16 <= data.size(); at += 16) {
        const uint8_t* e = &data[at];
        // "rec " entries stand for groups of chunks and not for a chunk of one stream, so counting
        // them would shift the frame numbers.
        if (is_id(e, "rec ")) continue;
        const int stream = stream_of(e);
        // One entry that names no known stream discards the whole index, yet the result is true:
        // the file still opens and frames are found by scanning.
        if (stream < 0 || stream >= r->streams) {
            avi_free_index(r);
            return true;
        }
        auto& table = r->index[stream];
        if (table.size() >= size_t(r->total_frames)) continue;
        // The offset is kept as stored; position_for settles whether it counts from the file start
        // or from the movi list.
        table.push_back({int64_t(le32(e + 8)), le32(e + 12)});
    }
    return true;
}

bool avi_holds_frames(AviReader* r);

void append(std::vector<uint8_t>& out, const uint8_t* first, const uint8_t* last)
{
    // The old size is taken before the resize, which may move the buffer, so first and last must
    // not point into out.
    const size_t old = out.size(), n = size_t(last - first);
    out.resize(old + n);
    if (n) std::memcpy(out.data() + old, first, n);
}

}  // namespace

bool avi_mjpeg_to_jpeg(const uint8_t* data, size_t size, std::vector<uint8_t>& out)
{
    out.clear();
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8 || data[2] != 0xFF) return false;
    // Input bytes are copied at most once and the tables inserted at most once, so this
    // reservation covers the whole result.
    out.reserve(size + sizeof kStandardHuffman);
    append(out, data, data + 2);
    size_t at = 2;
    bool tables = false;
    while (at < size) {
        if (data[at] != 0xFF) {
            append(out, data + at, data + at + 1);
            ++at;
            continue;
        }
        // A marker may be preceded by several 0xFF fill bytes. m ends on the marker code itself,
        // and segments are copied from m - 1, which reduces the fill to a single 0xFF.
        size_t m = at + 1;
        while (m < size && data[m] == 0xFF) ++m;
        if (m >= size) break;
        const uint8_t marker = data[m];
        // These codes have no length field: stuffed zero, the restart markers, start of image and
        // TEM. Reading a length behind them would skip picture data.
        if (marker == 0x00 || (marker >= 0xD0 && marker <= 0xD8) || marker == 0x01) {
            append(out, data + at, data + m + 1);
            at = m + 1;
            continue;
        }
        if (marker == 0xDA) {
            // Huffman tables must stand ahead of the scan that uses them, so this is the last
            // place to add them. The rest, entropy-coded data included, is then copied unchanged.
            if (!tables) append(out, kStandardHuffman, kStandardHuffman + sizeof kStandardHuffman);
            append(out, data + m - 1, data + size);
            break;
        }
        if (marker == 0xC4) tables = true;
        // End of image has no length either, and a marker too close to the end has no room for
        // one; both end the copy with the marker alone.
        if (marker == 0xD9 || m + 2 >= size) {
            append(out, data + m - 1, data + std::min(size, m + 1));
            break;
        }
        // The length is big-endian and counts its own two bytes but not the marker: with m = 3 and
        // length 16 the next segment starts at 20.
        const size_t length = size_t(data[m + 1]) << 8 | data[m + 2];
        const size_t end = std::min(size, m + 1 + length);
        append(out, data + m - 1, data + end);
        at = end;
    }
    // Offset 6 is the identifier of an APP0 segment directly behind the start marker: two bytes
    // each for start marker, segment marker and length.
    if (out.size() >= 10 && std::memcmp(&out[6], "AVI1", 4) == 0) std::memcpy(&out[6], "JFIF", 4);
    return true;
}

AviReader* avi_open(VfsStream* stream, int32_t* out_width, int32_t* out_height, int32_t* out_frame_count)
{
    if (!stream) return nullptr;
    auto* r = new (std::nothrow) AviReader;
    if (!r) {
        // The stream belongs to the reader from the call on, so it is closed even when no reader
        // could be made.
        vfs_close(stream);
        return nullptr;
    }
    r->stream = stream;
    bool ok = false;
    try {
        uint8_t h[12];
        ok = seek_to(stream, 0) && read_all(stream, h, 12) && is_id(h, "RIFF") && is_id(h + 8, "AVI ") &&
             scan_headers(r);
        // This also catches files without "avih" or a video "strf", whose fields still hold their
        // defaults of 0 and -1. The product is 64-bit, and the limit of 2^28 pixels keeps a
        // decoded frame within 1 GiB.
        ok = ok && r->video_stream >= 0 && r->streams > 0 && r->total_frames > 0 && r->width > 0 && r->height > 0 &&
             int64_t(r->width) * r->height <= kMaxPixels;
        if (ok) {
            const char* handler = r->stream_handlers[r->video_stream];
            if (handler[0] == 0 || lower_eq(handler, "dib ") || lower_eq(handler, "raw ")) {
                r->kind = 0;
                ok = r->bits_per_pixel == 24;
            } else {
                r->kind = 1;
                ok = lower_eq(handler, "mjpg");
            }
        }
        // The stream stands at the end of the movi list here, so at least a chunk header must
        // follow; an index is read only when it is that very chunk.
        ok = ok && read_all(stream, h, 8);
        if (ok && is_id(h, "idx1")) ok = read_idx1(r, le32(h + 4));
        // Back to the first chunk, which matches a current_frame of 0.
        ok = ok && seek_to(stream, r->movi_position);
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    if (!ok) {
        avi_close(r);
        return nullptr;
    }
    // A failed count does not refuse the file. Only the reported number becomes 0; total_frames
    // keeps the header's value, which avi_read_frame uses as its range.
    const bool held = avi_holds_frames(r);
    if (out_width) *out_width = r->width;
    if (out_height) *out_height = r->height;
    if (out_frame_count) *out_frame_count = held ? r->total_frames : 0;
    return r;
}

namespace {

// Positions the stream for a scan that meets frame n first (reading step 1).
void position_for(AviReader* r, int32_t n)
{
    VfsStream* s = r->stream;
    // Frames read in order take this exit and need no seek.
    if (n == r->current_frame) return;
    const auto& table = r->index[r->video_stream];
    if (size_t(n) < table.size()) {
        const int64_t offset = table[size_t(n)].offset;
        uint8_t id[4];
        // Index offsets occur in two forms. If a stream chunk id stands at the offset taken from
        // the file start, that form is used; otherwise it counts from the movi type: with
        // movi_position 2060, an offset of 4 means 2060.
        if (seek_to(s, offset) && read_all(s, id, 4) && stream_of(id) >= 0) {
            seek_to(s, offset);
        } else {
            seek_to(s, offset + r->movi_position - 4);
        }
        r->current_frame = n;
        return;
    }
    // Without an index entry the scan starts over from the first chunk, so reaching frame n costs
    // a walk over the headers before it.
    seek_to(s, r->movi_position);
    r->current_frame = 0;
}

// Scans to frame n's chunk; its size, or -1.
int64_t find_chunk(AviReader* r, int32_t n)
{
    VfsStream* s = r->stream;
    for (;;) {
        uint8_t h[8];
        if (!read_all(s, h, 8)) return -1;
        const uint32_t size = le32(h + 4);
        // Lists and the further RIFF parts are entered.
        if (is_id(h, "LIST") || is_id(h, "RIFF")) {
            if (!read_all(s, h, 4)) return -1;
            continue;
        }
        if (is_video_chunk(h, r->video_stream)) {
            // The stream is left at the chunk's data. current_frame must not be past n on entry,
            // or the scan would run to the end of the file; position_for sees to that.
            if (r->current_frame == n) return size;
            ++r->current_frame;
        }
        if (!skip(s, size)) return -1;
    }
}

// True when the data of the next size bytes lie in the file.
bool avi_chunk_in_file(AviReader* r, int64_t size)
{
    const int64_t total = vfs_size(r->stream);
    // The -1 of find_chunk fails here too, so callers need no separate test for a chunk that was
    // not found.
    return size >= 0 && (total < 0 || size <= total - tell(r->stream));
}

// Whether the movi lists of all RIFF parts hold the header's total of video chunks, the
// last one whole: a walk over the chunk headers from the first movi list, as frames are
// found without an index, which stops at that count. The reader stands at frame 0 after.
bool avi_holds_frames(AviReader* r)
{
    if (!seek_to(r->stream, r->movi_position)) return false;
    r->current_frame = 0;
    // Frame numbers start at 0, so a total of 10 holds when chunk 9 is found. The search moves
    // current_frame, which is why it is reset together with the position below.
    const bool held = avi_chunk_in_file(r, find_chunk(r, r->total_frames - 1));
    r->current_frame = 0;
    return seek_to(r->stream, r->movi_position) && held;
}

uint32_t* decode_chunk(AviReader* r, const uint8_t* data, size_t size)
{
    const size_t count = size_t(r->width) * size_t(r->height);
    if (r->kind == 0) {
        if (size != count * 3) return nullptr;
        auto* out = static_cast<uint32_t*>(sys_alloc(count * 4, 0));
        if (!out) return nullptr;
        for (int32_t y = 0; y < r->height; ++y) {
            // Raw rows are stored bottom row first unless top_down is set: for a height of 480,
            // output row 0 comes from stored row 479.
            const int32_t stored = r->top_down ? y : r->height - 1 - y;
            const uint8_t* row = data + size_t(stored) * size_t(r->width) * 3;
            uint32_t* dst = out + size_t(y) * r->width;
            for (int32_t x = 0; x < r->width; ++x, row += 3) dst[x] = uint32_t(row[2]) << 16 | row[1] << 8 | row[0];
        }
        return out;
    }
    std::vector<uint8_t> jpeg;
    if (!avi_mjpeg_to_jpeg(data, size, jpeg)) return nullptr;
    int w = 0, h = 0;
    uint32_t* pixels = nullptr;
    if (jpeg_read(jpeg.data(), uint32_t(jpeg.size()), 0, 0, &w, &h, &pixels) != 0) return nullptr;
    // A picture of another size than the file's would not fit the caller's frames.
    if (w != r->width || h != r->height) {
        sys_free(pixels);
        return nullptr;
    }
    // Clears the top byte so that both kinds hand out 0x00RRGGBB.
    for (size_t i = 0; i < count; ++i) pixels[i] &= 0xFFFFFF;
    return pixels;
}

}  // namespace

uint32_t* avi_read_frame(AviReader* r, int32_t n)
{
    if (!r || n < 0 || n >= r->total_frames) return nullptr;
    uint32_t* pixels = nullptr;
    try {
        position_for(r, n);
        const int64_t size = find_chunk(r, n);
        // The chunk must lie in the file: a size beyond it would only make a large buffer.
        if (avi_chunk_in_file(r, size)) {
            // The buffer stays with the reader, so later frames reuse its capacity.
            r->frame_buffer.resize(size_t(size));
            if (read_all(r->stream, r->frame_buffer.data(), size_t(size))) {
                pixels = decode_chunk(r, r->frame_buffer.data(), size_t(size));
                // The pad byte is consumed so that the next scan starts on a chunk header. Its
                // result is ignored, as the last chunk of a file may lack it.
                if (size & 1) {
                    uint8_t pad;
                    read_all(r->stream, &pad, 1);
                }
            }
        }
    } catch (const std::bad_alloc&) {
        pixels = nullptr;
    }
    // After a failure the stream may stand anywhere, so position and frame number are both put
    // back to the start.
    if (!pixels) {
        seek_to(r->stream, r->movi_position);
        r->current_frame = 0;
        return nullptr;
    }
    r->current_frame = n + 1;
    // After the last frame the reader rewinds, so a looping caller gets frame 0 without a search.
    if (r->current_frame >= r->total_frames) {
        seek_to(r->stream, r->movi_position);
        r->current_frame = 0;
    }
    return pixels;
}

void avi_free_index(AviReader* r)
{
    if (!r) return;
    // Swapping with an empty vector releases the memory, which clear would keep. Reading still
    // works afterwards, by scanning.
    for (auto& table : r->index) std::vector<AviIndexEntry>().swap(table);
}

void avi_close(AviReader* r)
{
    if (!r) return;
    avi_free_index(r);
    if (r->stream) vfs_close(r->stream);
    delete r;
}
