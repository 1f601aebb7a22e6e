// AVI writer; see avi_writer.h.
#include "codecs/avi_writer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/error_codes.h"
#include "codecs/jpeg.h"
#include "files/vfs_stream.h"
#include "runtime/errors.h"

namespace {

// Writes Motion-JPEG video with 16-bit stereo PCM sound as an AVI file of one or more RIFF parts.
// avi_writer_open writes provisional headers, avi_writer_frame appends one sound and one picture
// chunk, avi_writer_add_audio only fills the queue those sound chunks draw from, and
// avi_writer_close patches the sizes and headers. Frames are indexed by pairs of standard index
// chunks, listed in turn by the super indexes in the headers. Headers and index chunks keep a
// fixed size, so they are reserved first and overwritten in place. The first write error stays in
// w->error and stops later writes.
constexpr char kSoftware[] = "Glimmerix by Fendrix Moltrane";
constexpr char kComment[] = "Written by the Glimmerix runtime (Linux, 64-bit): Motion-JPEG video, 16-bit PCM sound";
// 32 bytes of chunk header and fixed fields leave 16352 bytes, room for 2044 entries of 8 bytes.
constexpr uint32_t kStdChunk = 16384;  // a standard index chunk with its header

// Little-endian bytes into a block.
struct Bytes {
    std::vector<uint8_t> b;
    void raw(const void* p, size_t n)
    {
        // The resize may move the block, so p must not point into it.
        const size_t old = b.size();
        b.resize(old + n);
        std::memcpy(b.data() + old, p, n);
    }
    void id(const char* s) { raw(s, 4); }
    void u8(uint32_t v) { b.push_back(uint8_t(v)); }
    void u16(uint32_t v)
    {
        u8(v);
        u8(v >> 8);
    }
    void u32(uint32_t v)
    {
        u16(v);
        u16(v >> 16);
    }
    void u64(uint64_t v)
    {
        u32(uint32_t(v));
        u32(uint32_t(v >> 32));
    }
    void zeros(size_t n) { b.resize(b.size() + n); }
    // Writes the terminator and, if needed, a pad byte to an even length: "ab" takes 4 bytes. The
    // size field, written by the caller, counts the terminator but not the pad.
    void text(const std::string& s)
    {
        raw(s.data(), s.size());
        u8(0);
        if ((s.size() + 1) & 1) u8(0);
    }
};

int64_t aviw_tell(VfsStream* s) { return vfs_seek(s, 0, VFS_SEEK_CUR); }

void put(AviWriter* w, const void* p, size_t n)
{
    // An earlier error is kept and turns the call into a no-op, so callers can write several
    // blocks and look at w->error once.
    if (!w->error && n && vfs_write(w->stream, p, n) != n) w->error = ERR_WRITE;
}

void put_at(AviWriter* w, int64_t pos, const void* p, size_t n)
{
    if (w->error) return;
    // The position is restored after the patch, so that appending goes on at the end of the file.
    const int64_t back = aviw_tell(w->stream);
    if (vfs_seek(w->stream, pos, VFS_SEEK_SET) < 0 || aviw_tell(w->stream) != pos) {
        w->error = ERR_WRITE;
        return;
    }
    put(w, p, n);
    if (!w->error && vfs_seek(w->stream, back, VFS_SEEK_SET) < 0) w->error = ERR_WRITE;
}

void put_u32_at(AviWriter* w, int64_t pos, uint32_t v)
{
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    put_at(w, pos, b, 4);
}

void super_index(Bytes& o, const char* id, const AviSuperEntry* entries, uint32_t used, uint32_t scale)
{
    o.id("indx");
    // 24 bytes of fixed fields plus 16 per entry: 24 + 1022 * 16 = 16376. A change of
    // AVI_SUPER_ENTRIES would have to change this number and the list sizes built on it.
    o.u32(16376);
    o.u16(4);
    o.u8(0);
    o.u8(0);
    o.u32(used);
    o.id(id);
    o.zeros(12);
    // Unused entries are written too, since the header must not change its size between opening
    // and closing.
    for (int32_t i = 0; i < AVI_SUPER_ENTRIES; ++i) {
        o.u64(uint64_t(entries[i].offset));
        o.u32(entries[i].size);
        // Durations are kept in video frames and scaled to the stream's own unit: 100 frames at
        // 1764 sample frames each make 176400 for sound, and 100 for video with scale 1.
        o.u32(entries[i].duration * scale);
    }
}

void audio_strl(Bytes& o, const AviWriter* w)
{
    o.id("LIST");
    // 4 for the type, 64 for "strh", 24 for "strf" and 16384 for the super index, chunk headers
    // included.
    o.u32(16476);
    o.id("strl");
    o.id("strh");
    o.u32(56);
    o.id("auds");
    o.zeros(4);
    o.u32(0);
    o.u16(0);
    o.u16(0);
    o.u32(0);
    // Scale 4 with a rate of four times the sample rate gives the sample rate when divided; 4 is
    // also the size of one stereo 16-bit sample frame.
    o.u32(4);
    o.u32(w->audio_rate * 4);
    o.u32(0);
    o.u32(uint32_t(w->total_audio_frames));
    o.u32(w->audio_per_frame * 4);
    o.u32(0xFFFFFFFFu);
    o.u32(4);
    o.zeros(8);
    o.id("strf");
    o.u32(16);
    o.u16(1);
    o.u16(2);
    o.u32(w->audio_rate);
    o.u32(w->audio_rate * 4);
    o.u16(4);
    o.u16(16);
    super_index(o, "00wb", w->audio_super, w->super_used, w->audio_per_frame);
}

void video_strl(Bytes& o, const AviWriter* w)
{
    o.id("LIST");
    // 4 for the type, 64 for "strh", 48 for "strf" and 16384 for the super index.
    o.u32(16500);
    o.id("strl");
    o.id("strh");
    o.u32(56);
    o.id("vids");
    o.id("MJPG");
    o.u32(0);
    o.u16(0);
    o.u16(0);
    o.u32(0);
    // Frame time over one million gives the rate: 40000 / 1000000 is 25 frames a second.
    o.u32(w->usec_per_frame);
    o.u32(1000000);
    o.u32(0);
    o.u32(w->frames);
    o.u32(w->largest_chunk);
    o.u32(0);
    o.u32(0);
    o.u16(0);
    o.u16(0);
    o.u16(uint32_t(w->width));
    o.u16(uint32_t(w->height));
    o.id("strf");
    o.u32(40);
    o.u32(40);
    o.u32(uint32_t(w->width));
    o.u32(uint32_t(w->height));
    o.u16(1);
    o.u16(24);
    o.id("MJPG");
    // With both sides limited to 32767 by avi_writer_open, the product stays below 2^32.
    o.u32(uint32_t(w->width) * uint32_t(w->height) * 3);
    o.zeros(16);
    super_index(o, "01dc", w->video_super, w->super_used, 1);
}

// The LIST "hdrl" with the values as they stand; the same size whenever it is written.
Bytes headers(const AviWriter* w)
{
    const std::string comment = kComment;
    // The title length enters the header size. The title must not change after opening, or the
    // rewrite at closing would no longer fit the space in front of the movi list.
    const size_t a = w->title.size() + 1, m = comment.size() + 1;
    // The 30 is the length of kSoftware with its terminator, already even. Changing that text
    // means changing this number and the "ISFT" size below.
    const size_t e = a + (a & 1) + 30 + m + (m & 1);
    Bytes o;
    o.id("LIST");
    // 4 for the type, 64 for "avih", 16484 and 16508 for the stream lists, 24 for "odml" and 36
    // for the frame of the INFO list make 33120.
    o.u32(uint32_t(33120 + e));
    o.id("hdrl");
    o.id("avih");
    o.u32(56);
    o.u32(w->usec_per_frame);
    // Mean chunk size times frame rate: 50000 bytes at 40000 microseconds give 1250000 bytes a
    // second. The test avoids a division by zero in the headers written at opening.
    o.u32(w->frames ? uint32_t(w->total_video_bytes / w->frames * 1000000 / w->usec_per_frame) : 0);
    o.u32(0);
    o.u32(16);
    o.u32(w->frames);
    o.u32(0);
    o.u32(2);
    o.u32(0);
    o.u32(uint32_t(w->width));
    o.u32(uint32_t(w->height));
    o.zeros(16);
    audio_strl(o, w);
    video_strl(o, w);
    o.id("LIST");
    o.u32(16);
    o.id("odml");
    o.id("dmlh");
    o.u32(4);
    o.u32(w->frames);
    o.id("LIST");
    o.u32(uint32_t(e + 28));
    o.id("INFO");
    o.id("INAM");
    o.u32(uint32_t(a));
    o.text(w->title);
    o.id("ISFT");
    o.u32(30);
    o.text(kSoftware);
    o.id("ICMT");
    o.u32(uint32_t(m));
    o.text(comment);
    return o;
}

// One standard index chunk.
Bytes std_index(const char* chunk, const char* id, uint32_t used, int64_t base, const uint32_t (*entries)[2])
{
    Bytes o;
    o.b.reserve(kStdChunk);
    o.id(chunk);
    o.u32(kStdChunk - 8);
    o.u16(2);
    o.u8(0);
    o.u8(1);
    o.u32(used);
    o.id(id);
    o.u64(uint64_t(base));
    o.u32(0);
    // Without entries the table is filled with zeros, which makes the placeholder exactly as long
    // as the final chunk written over it.
    for (int32_t i = 0; i < AVI_STD_ENTRIES; ++i) {
        o.u32(entries ? entries[i][0] : 0);
        o.u32(entries ? entries[i][1] : 0);
    }
    return o;
}

// Rewrites the current pair in place with its entries and sets the frames it covers.
void finish_pair(AviWriter* w)
{
    if (!w->super_used) return;
    AviSuperEntry& a = w->audio_super[w->super_used - 1];
    AviSuperEntry& v = w->video_super[w->super_used - 1];
    Bytes ia = std_index("ix00", "00wb", w->std_used, a.base, w->audio_std);
    put_at(w, a.offset, ia.b.data(), ia.b.size());
    Bytes iv = std_index("ix01", "01dc", w->std_used, v.base, w->video_std);
    put_at(w, v.offset, iv.b.data(), iv.b.size());
    // Must run before the next frame is counted: a pair begun at frame 2000 and finished when
    // w->frames is 3500 covers 1500.
    a.duration = v.duration = w->frames - v.first_frame;
    // Cleared so that the unused entries of a shorter next pair are written as zeros.
    std::memset(w->audio_std, 0, sizeof w->audio_std);
    std::memset(w->video_std, 0, sizeof w->video_std);
}

// Finishes the current pair (when there is one to finish) and starts the next.
void rotate_pair(AviWriter* w, bool finishing)
{
    // When a part is full, avi_writer_frame has finished the pair already, since that must happen
    // before the part is closed, and passes false.
    if (finishing) finish_pair(w);
    for (int k = 0; k < 2; ++k) {
        AviSuperEntry& e = (k == 0 ? w->audio_super : w->video_super)[w->super_used];
        // The position is taken before the placeholder is written, so it points at the chunk
        // header that finish_pair overwrites. The part's start serves as the base of the entries'
        // offsets.
        e = {aviw_tell(w->stream), kStdChunk, 0, w->frames, w->part_offset};
        Bytes placeholder = std_index(k == 0 ? "ix00" : "ix01", k == 0 ? "00wb" : "01dc", 0, w->part_offset, nullptr);
        put(w, placeholder.b.data(), placeholder.b.size());
    }
    // The caller must have checked that an entry is free, as the tables have AVI_SUPER_ENTRIES
    // slots.
    ++w->super_used;
    ++w->pairs_in_part;
    w->std_used = 0;
}

void append_idx1(AviWriter* w)
{
    Bytes o;
    o.id("idx1");
    o.u32(uint32_t(w->idx1.size()));
    put(w, o.b.data(), o.b.size());
    put(w, w->idx1.data(), w->idx1.size());
}

// RIFF and movi sizes of the current part; movi ends at movi_end.
void finish_part(AviWriter* w, int64_t movi_end)
{
    // A RIFF size leaves out its own 8-byte header: a part from 0 to 1000 stores 992. The stream
    // must stand at the end of the part, behind any idx1, whereas the movi size stops at movi_end.
    put_u32_at(w, w->part_offset + 4, uint32_t(aviw_tell(w->stream) - w->part_offset - 8));
    put_u32_at(w, w->movi_offset + 4, uint32_t(movi_end - w->movi_offset - 8));
    w->frames_in_part = 0;
    w->pairs_in_part = 0;
    w->video_bytes_in_part = 0;
    w->audio_frames_in_part = 0;
}

void start_part(AviWriter* w, const char* type)
{
    w->part_offset = aviw_tell(w->stream);
    Bytes o;
    o.id("RIFF");
    // The zero is a placeholder that finish_part fills in, like the size of the movi list below.
    o.u32(0);
    o.id(type);
    put(w, o.b.data(), o.b.size());
    if (std::strcmp(type, "AVI ") == 0) {
        Bytes h = headers(w);
        put(w, h.b.data(), h.b.size());
    }
    w->movi_offset = aviw_tell(w->stream);
    Bytes m;
    m.id("LIST");
    m.u32(0);
    m.id("movi");
    put(w, m.b.data(), m.b.size());
}

// The sound of one video frame from the queue, silence where it runs short.
void take_audio(AviWriter* w)
{
    // Counted in single samples, two per sample frame; the chunk takes two bytes for each.
    const size_t want = size_t(w->audio_per_frame) * 2;
    const size_t have = std::min(want, w->audio_queue.size() - w->audio_read);
    auto* out = w->audio_chunk.data();
    std::memset(out, 0, want * 2);
    for (size_t i = 0; i < have; ++i) {
        const uint16_t v = uint16_t(w->audio_queue[w->audio_read + i]);
        out[2 * i] = uint8_t(v);
        out[2 * i + 1] = uint8_t(v >> 8);
    }
    w->audio_read += have;
    // Used samples are removed only when the queue is read out or over a million have piled up,
    // since erasing from the front moves everything behind it.
    if (w->audio_read == w->audio_queue.size() || w->audio_read > (1u << 20)) {
        w->audio_queue.erase(w->audio_queue.begin(), w->audio_queue.begin() + std::ptrdiff_t(w->audio_read));
        w->audio_read = 0;
    }
}

void chunk(AviWriter* w, const char* id, const uint8_t* data, uint32_t size, uint32_t (*slot)[2])
{
    Bytes h;
    h.id(id);
    h.u32(size);
    // Taken before the header is written. The standard index points at the data, 8 bytes further
    // and relative to the part, while idx1 stores this absolute header position.
    const int64_t header = aviw_tell(w->stream);
    put(w, h.b.data(), h.b.size());
    (*slot)[0] = uint32_t(header + 8 - w->part_offset);
    (*slot)[1] = size;
    put(w, data, size);
    // The pad byte keeps the next chunk on an even position and is not counted in the stored size.
    if (size & 1) put(w, "", 1);
    if (w->index_pending) {
        Bytes e;
        e.id(id);
        e.u32(16);
        e.u32(uint32_t(header));
        e.u32(size);
        const size_t old = w->idx1.size();
        w->idx1.resize(old + e.b.size());
        std::memcpy(w->idx1.data() + old, e.b.data(), e.b.size());
    }
}

int encode(AviWriter* w, const uint32_t* pixels, int32_t bytes_per_row)
{
    JpegEncodeJob job{};
    job.pixels = pixels;
    job.bytes_per_row = bytes_per_row;
    job.width = w->width;
    job.height = w->height;
    // Values outside 0 to 100 are clamped, not refused.
    job.quality = uint32_t(std::clamp(w->quality, 0, 100));
    jpeg_write(&job);
    if (job.error || !job.result) {
        if (job.result) jpeg_buffer_free(job.result);
        return job.error ? job.error : ERR_MEM;
    }
    // The picture is copied into the writer, where it stays for later frames that bring no pixels.
    w->jpeg.assign(job.result->data, job.result->data + job.result->size);
    jpeg_buffer_free(job.result);
    // The reverse of the change avi_mjpeg_to_jpeg makes when reading.
    if (w->jpeg.size() >= 10) std::memcpy(&w->jpeg[6], "AVI1", 4);
    return 0;
}

}  // namespace

int avi_writer_open(const char* path, const AviWriterParams& p, AviWriter** out_writer)
{
    *out_writer = nullptr;
    if (p.fps < 1 || p.width < 1 || p.width > 32767 || p.height < 1 || p.height > 32767) return ERR_WRONGUSAGE;
    // Zero channels means no sound input and skips the check. The file gets a sound stream all the
    // same, filled with silence.
    if (p.audio_channels && ((p.audio_channels != 1 && p.audio_channels != 2) || (p.audio_bits != 8 && p.audio_bits != 16)))
        return ERR_WRONGUSAGE;
    auto* w = new (std::nothrow) AviWriter;
    if (!w) return ERR_MEM;
    try {
        w->width = p.width;
        w->height = p.height;
        w->fps = p.fps;
        w->quality = p.quality;
        w->in_channels = p.audio_channels;
        w->in_bits = p.audio_bits;
        w->usec_per_frame = uint32_t(1000000 / p.fps);
        // More than a million frames a second would round to 0, which is divided by below.
        if (!w->usec_per_frame) w->usec_per_frame = 1;
        const uint32_t f = 1000000 / w->usec_per_frame;
        // Looks for the highest rate up to 44100 that gives each video frame a whole number of
        // samples. At 30 frames 44100 fits with 1470 each; at 24 it falls to 44088 with 1837 each.
        w->audio_rate = 44100;
        while (w->audio_rate % f) --w->audio_rate;
        w->audio_per_frame = w->audio_rate / f;
        w->audio_chunk.assign(size_t(w->audio_per_frame) * 4, 0);
        // The title is cut to 1023 bytes, and no terminator is looked for beyond them.
        if (p.title) w->title.assign(p.title, strnlen(p.title, 1023));
    } catch (const std::bad_alloc&) {
        delete w;
        return ERR_MEM;
    }
    w->stream = vfs_open(path, VFS_WRITE | VFS_ADAPTERS, p.adapter, p.tags);
    if (!w->stream) {
        set_error_arg_string(path);
        delete w;
        return ERR_WRITEFILE;
    }
    start_part(w, "AVI ");
    if (w->error) {
        const int r = w->error;
        avi_writer_free(w);
        return r;
    }
    *out_writer = w;
    return 0;
}

int avi_writer_frame(AviWriter* w, const uint32_t* pixels, int32_t bytes_per_row)
{
    if (!w) return ERR_WRONGUSAGE;
    if (w->error) return w->error;
    // Tested before the frame is written, so a part can pass its limit by the last frame and the
    // index behind it.
    const bool part_full = aviw_tell(w->stream) - w->part_offset > w->part_limit;
    const bool new_pair = part_full || w->force_pair || w->std_used == AVI_STD_ENTRIES || w->frames_in_part == 0;
    // The super index cannot grow, so a frame that needs another pair is refused before anything
    // is written.
    if (new_pair && w->super_used == AVI_SUPER_ENTRIES) return ERR_WRONGUSAGE;
    try {
        // Null pixels repeat the last encoded picture.
        if (pixels) {
            // Rows shorter than the frame would be read past their ends.
            if (bytes_per_row && bytes_per_row < w->width * 4) return ERR_WRONGUSAGE;
            // Encoding comes before any output, so a picture that fails leaves the file and the
            // counters as they were.
            const int r = encode(w, pixels, bytes_per_row ? bytes_per_row : w->width * 4);
            if (r) return r;
        }
        if (part_full) {
            // The order matters: the pair is finished, the movi end measured, idx1 appended behind
            // it and the sizes patched, all before start_part replaces part_offset and
            // movi_offset.
            finish_pair(w);
            const int64_t movi_end = aviw_tell(w->stream);
            if (w->index_pending) {
                append_idx1(w);
                w->index_pending = false;
                std::vector<uint8_t>().swap(w->idx1);
            }
            finish_part(w, movi_end);
            start_part(w, "AVIX");
            w->part_limit = 2000000000;
        }
        if (new_pair) rotate_pair(w, !part_full && w->super_used > 0 && w->frames_in_part > 0);
        take_audio(w);
        // Sound and picture of a frame share the slot std_used, which moves on only after both are
        // written.
        chunk(w, "00wb", w->audio_chunk.data(), uint32_t(w->audio_chunk.size()), &w->audio_std[w->std_used]);
        chunk(w, "01dc", w->jpeg.data(), uint32_t(w->jpeg.size()), &w->video_std[w->std_used]);
    } catch (const std::bad_alloc&) {
        return ERR_MEM;
    }
    const uint32_t size = uint32_t(w->jpeg.size());
    ++w->std_used;
    w->largest_chunk = std::max(w->largest_chunk, size);
    ++w->frames;
    ++w->frames_in_part;
    w->total_video_bytes += size + (size & 1);
    w->video_bytes_in_part += size + (size & 1);
    w->total_audio_frames += w->audio_per_frame;
    w->audio_frames_in_part += w->audio_per_frame;
    w->force_pair = false;
    return w->error;
}

int avi_writer_add_audio(AviWriter* w, const void* samples, int32_t frames)
{
    if (!w || !w->in_channels || frames < 0 || (frames && !samples)) return ERR_WRONGUSAGE;
    try {
        const size_t base = w->audio_queue.size();
        // The queue is stereo whatever the input, hence two samples per frame.
        w->audio_queue.resize(base + size_t(frames) * 2);
        int16_t* out = w->audio_queue.data() + base;
        const auto* b8 = static_cast<const uint8_t*>(samples);
        const auto* b16 = static_cast<const int16_t*>(samples);
        for (int32_t i = 0; i < frames; ++i)
            for (int c = 0; c < 2; ++c) {
                // Mono input uses sample i for both sides; stereo input uses 2 * i + c.
                const size_t at = size_t(i) * size_t(w->in_channels) + size_t(w->in_channels == 2 ? c : 0);
                // 8-bit samples are unsigned around 128: 0 becomes -32768, 128 becomes 0 and 255
                // becomes 32512.
                out[2 * size_t(i) + size_t(c)] = w->in_bits == 8 ? int16_t((int(b8[at]) - 128) * 256) : b16[at];
            }
    } catch (const std::bad_alloc&) {
        return ERR_MEM;
    }
    return 0;
}

uint32_t avi_writer_audio_rate(const AviWriter* w) { return w ? w->audio_rate : 0; }
uint32_t avi_writer_audio_per_frame(const AviWriter* w) { return w ? w->audio_per_frame : 0; }

int avi_writer_close(AviWriter* w)
{
    if (!w) return 0;
    // A writer without frames has no pair to finish.
    if (w->super_used) finish_pair(w);
    const int64_t movi_end = aviw_tell(w->stream);
    if (w->index_pending) append_idx1(w);
    finish_part(w, movi_end);
    // Built after finish_pair, so that the last durations and final counts are in it. It goes to
    // offset 12, behind "RIFF", the size and "AVI ".
    Bytes h = headers(w);
    put_at(w, 12, h.b.data(), h.b.size());
    int r = w->error;
    VfsStream* s = w->stream;
    // Cleared so that avi_writer_free does not close the stream a second time. A failed close is
    // reported only if no earlier error is.
    w->stream = nullptr;
    if (!vfs_close(s) && !r) r = ERR_CLOSEFILE;
    avi_writer_free(w);
    return r;
}

void avi_writer_free(AviWriter* w)
{
    if (!w) return;
    // Called on its own, this drops the writer without patching sizes or indexes; avi_writer_close
    // is what completes a file.
    if (w->stream) vfs_close(w->stream);
    delete w;
}
