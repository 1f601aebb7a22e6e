// The CDXL reader. Every chunk is checked before it is used: its colour map must fit the
// 256-entry palette, and header, colour map, picture and sound must fit the chunk.
#include "media/video_cdxl.h"

#include <cstring>
#include <new>

#include "codecs/ilbm.h"
#include "core/memory.h"
#include "files/vfs_stream.h"

namespace {

// Frames above this many pixels are refused: the chunky buffer and the player's frame
// buffers are sized by it.
constexpr int64_t kCdxlMaxPixels = int64_t(1) << 24;

// The header fields in host byte order, as parse_header fills them. The first chunk's header fixes
// the reader's geometry; from later headers only the colour map size and sound size steer the
// reading.
struct ChunkHeader {
    uint8_t type, info;
    uint32_t size, previous_size, frame;
    uint16_t width, height;
    uint8_t planes;
    uint16_t color_map_size, audio_size;
};

// Builds the value byte by byte, so the result does not depend on the host's byte order: 00 00 50
// 00 gives 20480.
uint32_t cdxl_be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint16_t cdxl_be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

// Needs all kCdxlHeaderSize bytes behind b, although the bytes at 18 and from 24 on are not read.
// The plane count is a single byte at offset 19.
ChunkHeader parse_header(const uint8_t* b) {
    ChunkHeader h{};
    h.type = b[0];
    h.info = b[1];
    h.size = cdxl_be32(b + 2);
    h.previous_size = cdxl_be32(b + 6);
    h.frame = cdxl_be32(b + 10);
    h.width = cdxl_be16(b + 14);
    h.height = cdxl_be16(b + 16);
    h.planes = b[19];
    h.color_map_size = cdxl_be16(b + 20);
    h.audio_size = cdxl_be16(b + 22);
    return h;
}

// The packet block: this head, then the data (video: planes, then the chunky buffer;
// audio: the sound).
struct CdxlPacket {
    ChunkHeader header;
    // planar and chunky are set for picture packets only, sound and sound_size for sound packets
    // only. All of them point into the packet's own block and are not freed separately.
    uint8_t* planar;
    uint8_t* chunky;
    uint8_t* sound;
    int32_t sound_size;
    uint32_t palette[256];
    double time_stamp;
};

}  // namespace

// Geometry, chunk size, frame count and rate are set once by open_checked and stay fixed, which is
// why decoding can read them while packets are being fetched. The stream position, current_frame,
// audio_pending and pending_skip form the reading state and must change together.
struct CdxlReader {
    VfsStream* stream;
    int32_t width, height, bytes_per_row, planes;
    uint32_t frame_count, current_frame, chunk_size;
    int32_t video_size, audio_size;
    int32_t ham;
    double fps;
    int32_t audio_pending;   // bytes of sound still to hand out for the current chunk
    int32_t pending_skip;    // filler after that sound
};

// The rate is a constant byte rate divided by the chunk size, with the constant doubling at each
// threshold. 10240 bytes give 153600 / 10240 = 15 frames per second, 20480 give 307200 / 20480 =
// 15, and 51200 give 614400 / 51200 = 12. A size of 0 returns 0 instead of dividing.
double cdxl_fps_for_chunk(uint32_t chunk_size) {
    if (chunk_size == 0) return 0.0;
    if (chunk_size > 40000) return 614400.0 / chunk_size;
    if (chunk_size > 13000) return 307200.0 / chunk_size;
    return 153600.0 / chunk_size;
}

namespace {

// The chunk's parts fit its size and the decoding path; `skip` gets the filler.
bool chunk_fits(const CdxlReader& r, const ChunkHeader& h, int32_t* skip) {
    if (h.color_map_size > kCdxlMaxColorMap) return false;
    // Summed in 64 bits so large sizes cannot wrap. With a 20480-byte chunk, a 64-byte colour map,
    // 12000 bytes of planes and 735 of sound, 32 + 64 + 12000 + 735 = 12831 are used and 7649
    // remain as filler.
    const int64_t used = int64_t(kCdxlHeaderSize) + h.color_map_size + r.video_size + h.audio_size;
    if (used > int64_t(r.chunk_size)) return false;
    *skip = int32_t(int64_t(r.chunk_size) - used);
    return true;
}

// A short read counts as failure, so callers never work on a partly filled buffer.
bool read_exact(VfsStream* s, void* buffer, size_t n) { return vfs_read(s, buffer, n) == n; }

// Recognises the format from the first header and the start of the second chunk, then fills info.
// It does not close the stream on failure, since cdxl_open_stream does that for every null result,
// and info is written only once nothing can fail any more.
CdxlReader* open_checked(VfsStream* s, VideoOpenInfo* info) {
    uint8_t b[kCdxlHeaderSize];
    if (!read_exact(s, b, sizeof b)) return nullptr;
    const ChunkHeader h = parse_header(b);
    const int64_t file_size = vfs_size(s);
    // The first chunk must end before the file does, because the next check needs a second chunk.
    if (h.type != 1 || file_size <= 0 || int64_t(h.size) >= file_size) return nullptr;
    if (h.width == 0 || h.height == 0 || h.planes == 0 || h.planes > kCdxlMaxPlanes) return nullptr;
    if (int64_t(h.width) * h.height > kCdxlMaxPixels) return nullptr;
    uint8_t second[4];
    // The size field sits 2 bytes into a header. Finding the same size at the start of the second
    // chunk confirms that chunks are equally long, which cdxl_seek relies on.
    if (vfs_seek(s, int64_t(h.size) + 2, VFS_SEEK_SET) < 0 || !read_exact(s, second, 4) || cdxl_be32(second) != h.size)
        return nullptr;
    // Back to the first header, so the first packet read is frame 0.
    if (vfs_seek(s, 0, VFS_SEEK_SET) < 0) return nullptr;
    auto* r = new (std::nothrow) CdxlReader{};
    if (!r) return nullptr;
    r->stream = s;
    r->width = h.width;
    r->height = h.height;
    // Rows are padded to whole 16-bit words: a width of 100 gives (115 / 16) * 2 = 14 bytes, room
    // for 112 pixels.
    r->bytes_per_row = ((h.width + 15) / 16) * 2;
    r->planes = h.planes;
    r->chunk_size = h.size;
    // Must be set before chunk_fits is called, which reads both video_size and chunk_size from the
    // reader.
    r->video_size = r->planes * r->bytes_per_row * r->height;
    // Refused before anything is divided by the chunk size: a chunk smaller than its
    // header, colour map, picture and sound (a size of 0 among them).
    int32_t skip = 0;
    if (!chunk_fits(*r, h, &skip)) {
        delete r;
        return nullptr;
    }
    // Integer division leaves an incomplete chunk at the end of the file out of the count.
    r->frame_count = uint32_t(file_size / h.size);
    r->audio_size = h.audio_size;
    r->ham = (h.info & 0x0F) == 1;
    r->fps = cdxl_fps_for_chunk(h.size);
    std::memset(info, 0, sizeof *info);
    info->width = uint32_t(r->width);
    info->height = r->height;
    // Milliseconds: 150 frames at 15 per second give 10000.
    info->duration = uint32_t(double(r->frame_count) / r->fps * 1000.0);
    // Each chunk carries the sound of one frame, so samples per second are bytes per chunk times
    // the rate: 735 * 15 = 11025.
    info->audio_frequency = uint32_t(double(r->audio_size) * r->fps);
    info->audio_channels = r->audio_size ? 1 : 0;
    info->rgb_output = 1;
    info->flags = vfs_is_streaming(s) ? 0 : 1;
    info->stream_size = file_size;
    return r;
}

}  // namespace

// Takes the stream over, so the caller must not close it whatever the result. A null stream simply
// returns null, which lets cdxl_open pass the result of vfs_open straight in.
CdxlReader* cdxl_open_stream(VfsStream* stream, VideoOpenInfo* info) {
    if (!stream) return nullptr;
    CdxlReader* r = open_checked(stream, info);
    if (!r) vfs_close(stream);
    return r;
}

CdxlReader* cdxl_open(const char* file, VideoOpenInfo* info) {
    return cdxl_open_stream(vfs_open(file, VFS_READ | VFS_ADAPTERS | VFS_NOSEEK_OK), info);
}

void cdxl_packet_free(void* packet) { sys_free(packet); }

namespace {

// Reads header, colour map and planes in file order and leaves the stream at the chunk's sound.
// The sound and filler sizes are stored only after all reads succeeded, for cdxl_next_packet to
// act on.
int read_video_packet(CdxlReader* r, CdxlPacket* p) {
    uint8_t b[kCdxlHeaderSize];
    if (!read_exact(r->stream, b, sizeof b)) return -1;
    p->header = parse_header(b);
    int32_t skip = 0;
    // Later chunks may carry other colour map and sound sizes than the first, so each is checked
    // again before map is filled.
    if (!chunk_fits(*r, p->header, &skip)) return -1;
    uint8_t map[kCdxlMaxColorMap];
    if (!read_exact(r->stream, map, p->header.color_map_size)) return -1;
    for (int32_t i = 0; i < p->header.color_map_size / 2; ++i) {
        const uint32_t c = cdxl_be16(map + 2 * i);
        const uint32_t red = (c >> 8) & 15, green = (c >> 4) & 15, blue = c & 15;
        // Multiplying a 4-bit level by 17 spreads it over 0 to 255. The entry 0x0F80 has levels
        // 15, 8 and 0, which become 255, 136 and 0, stored as 0x00FF8800.
        p->palette[i] = red * 17 << 16 | green * 17 << 8 | blue * 17;
    }
    if (!read_exact(r->stream, p->planar, size_t(r->video_size))) return -1;
    r->audio_pending = p->header.audio_size;
    r->pending_skip = skip;
    return 0;
}

}  // namespace

// Splits a chunk into a picture packet and, if it has sound, a following sound packet.
// audio_pending tells which one is due.
int cdxl_next_packet(CdxlReader* r, VideoPacket* out) {
    const bool audio = r->audio_pending > 0;
    const size_t data = audio ? size_t(r->audio_pending) : size_t(r->video_size) + size_t(r->width) * r->height;
    // Head and data share one allocation, so cdxl_packet_free releases everything with one call
    // and needs no reader.
    const size_t total = sizeof(CdxlPacket) + data;
    auto* p = static_cast<CdxlPacket*>(sys_alloc(total, 1));
    if (!p) return -2;
    auto* body = reinterpret_cast<uint8_t*>(p + 1);
    if (audio) {
        p->sound = body;
        p->sound_size = r->audio_pending;
        if (!read_exact(r->stream, p->sound, size_t(p->sound_size))) {
            sys_free(p);
            return -1;
        }
        r->audio_pending = 0;
    } else {
        // Checked for picture packets only; the last chunk's sound still comes out, as
        // current_frame advances after it.
        if (r->current_frame >= r->frame_count) {
            sys_free(p);
            return -1;
        }
        p->planar = body;
        p->chunky = body + r->video_size;
        if (read_video_packet(r, p) != 0) {
            sys_free(p);
            return -1;
        }
    }
    // Taken before current_frame moves on, so a chunk's picture and sound get the same time.
    p->time_stamp = double(r->current_frame) / r->fps;
    // The chunk is finished when no sound is left, either at once for a silent chunk or after its
    // sound packet. Only then may the filler be skipped, because it lies behind the sound.
    if (r->audio_pending == 0) {
        if (r->pending_skip > 0) vfs_seek(r->stream, r->pending_skip, VFS_SEEK_CUR);
        r->pending_skip = 0;
        r->current_frame++;
    }
    out->data = p;
    out->audio = audio ? 1 : 0;
    out->size = int32_t(total);
    out->time_stamp = p->time_stamp;
    return 0;
}

int cdxl_decode_video(CdxlReader* r, void* packet, VideoFrameArgs* a) {
    auto* p = static_cast<CdxlPacket*>(packet);
    a->strides[0] = r->width * 4;
    std::memset(p->chunky, 0, size_t(r->width) * r->height);
    ilbm_planar_to_chunky(p->planar, r->width, r->height, r->planes, r->bytes_per_row, p->chunky, r->width);
    auto* out = reinterpret_cast<uint32_t*>(a->planes[0]);
    const size_t n = size_t(r->width) * r->height;
    // With 7 or 8 planes the HAM8 decoder is used, with fewer the HAM6 one. Without HAM each
    // chunky byte indexes the 256-entry palette directly.
    if (r->ham && r->planes > 6)
        ilbm_decode_ham8(p->chunky, out, p->palette, r->width, r->height);
    else if (r->ham)
        ilbm_decode_ham6(p->chunky, out, p->palette, r->width, r->height);
    else
        for (size_t i = 0; i < n; ++i) out[i] = p->palette[p->chunky[i]];
    // Colours are held as 0x00RRGGBB; swapping puts the alpha byte first in memory on a
    // little-endian host.
    for (size_t i = 0; i < n; ++i) out[i] = __builtin_bswap32(out[i]);
    a->byte_position = 0;
    a->repeat = 0;
    a->time_stamp = p->time_stamp;
    a->preferred_time_stamp = -1;
    return 0;
}

int cdxl_decode_audio(CdxlReader*, void* packet, AudioFrameArgs* a) {
    auto* p = static_cast<CdxlPacket*>(packet);
    int32_t n = p->sound_size;
    // Capacity is in bytes and each sample takes 2, so 1000 bytes hold at most 500 samples.
    if (uint32_t(n) * 2 > a->capacity) n = int32_t(a->capacity / 2);
    // The cast to int8_t restores the sign before scaling: 0x80 becomes -32768 and 0x7F becomes
    // 32512.
    for (int32_t i = 0; i < n; ++i) a->buffer[i] = int16_t(int8_t(p->sound[i]) * 256);
    a->filled = n * 2;
    a->done = 1;
    return 0;
}

// Rounds down to a frame and clamps to the last one. At 15 frames per second 2500 ms gives 37.5,
// so frame 37, at offset 37 * 20480 = 757760 for 20480-byte chunks.
int cdxl_seek(CdxlReader* r, uint32_t ms) {
    uint32_t target = uint32_t(double(ms) / 1000.0 * r->fps);
    if (target >= r->frame_count) target = r->frame_count ? r->frame_count - 1 : 0;
    vfs_seek(r->stream, int64_t(target) * r->chunk_size, VFS_SEEK_SET);
    r->current_frame = target;
    // The stream now stands at a header, so sound or filler left from the old chunk must be
    // forgotten or the next call would read the header as sound.
    r->audio_pending = 0;
    r->pending_skip = 0;
    return 0;
}

uint32_t cdxl_frame_count(const CdxlReader* r) { return r->frame_count; }
double cdxl_fps(const CdxlReader* r) { return r->fps; }
const char* cdxl_format_name() { return "CDXL"; }

void cdxl_close(CdxlReader* r) {
    if (!r) return;
    vfs_close(r->stream);
    delete r;
}
