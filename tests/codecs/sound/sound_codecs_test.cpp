// The built-in sound readers over memory streams of crafted files, and the WAVE writer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codecs/sound_pcm.h"
#include "codecs/svx.h"
#include "codecs/wave.h"
#include "files/vfs_names.h"
#include "files/vfs_stream.h"
#include "tests/test_support/scratch_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Appends the low n bytes of v, lowest first: 0x1F40 with n = 2 gives 40 1F. n must not exceed 4,
// the width of v.
void put_le(Bytes& b, uint32_t v, int n)
{
    for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// The same with the highest byte first, as IFF files need: 1F 40.
void put_be(Bytes& b, uint32_t v, int n)
{
    for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Reads exactly four characters, so shorter names need trailing spaces, as in "fmt ".
void put_id(Bytes& b, const char* id) { b.insert(b.end(), id, id + 4); }

// A RIFF chunk or IFF chunk with its pad byte.
void chunk(Bytes& b, const char* id, const Bytes& data, bool big_endian, uint32_t size_field = UINT32_MAX)
{
    put_id(b, id);
    // A given size_field is written in place of the real size, so a test can declare a false one
    // while the data stay whole. UINT32_MAX means the real size and so cannot itself be declared
    // this way.
    const uint32_t size = size_field == UINT32_MAX ? uint32_t(data.size()) : size_field;
    big_endian ? put_be(b, size, 4) : put_le(b, size, 4);
    b.insert(b.end(), data.begin(), data.end());
    // The pad byte is not counted in the size field, which a reader has to allow for when it steps
    // to the next chunk.
    if (data.size() & 1) b.push_back(0);
}

// The six basic fields take 16 bytes. A larger size adds zeros behind them, as the 18-, 20- and
// 40-byte cases do. For 16-bit stereo at 8000 Hz the byte rate is 32000 and the block align 4.
Bytes fmt_chunk(uint32_t size, uint16_t tag, uint16_t channels, uint16_t bits, uint32_t rate = 8000)
{
    Bytes f;
    put_le(f, tag, 2);
    put_le(f, channels, 2);
    put_le(f, rate, 4);
    put_le(f, rate * channels * bits / 8, 4);
    put_le(f, channels * bits / 8, 2);
    put_le(f, bits, 2);
    f.resize(size, 0);
    return f;
}

Bytes riff(const Bytes& chunks)
{
    Bytes b;
    put_id(b, "RIFF");
    // The RIFF size counts what follows it: the four bytes of "WAVE" and the chunks.
    put_le(b, uint32_t(chunks.size() + 4), 4);
    put_id(b, "WAVE");
    b.insert(b.end(), chunks.begin(), chunks.end());
    return b;
}

// An IFF sound: FORM, type, VHDR (size field given), other chunks, BODY.
Bytes svx(const char* type, int channels, const Bytes& body, uint32_t vhdr_size = 20, int compression = 0,
          const Bytes& extra = {})
{
    // Always 20 bytes; vhdr_size changes only the size declared for them. The rate is big-endian
    // at 12 and 13 (0x1F40 is 8000), and the compression is at 15.
    Bytes vhdr(20, 0);
    vhdr[12] = 0x1F;  // 8000 Hz
    vhdr[13] = 0x40;
    vhdr[15] = static_cast<uint8_t>(compression);
    Bytes chunks;
    chunk(chunks, "VHDR", vhdr, true, vhdr_size);
    chunks.insert(chunks.end(), extra.begin(), extra.end());
    // 0 leaves the CHAN chunk out, which the reader takes as mono.
    if (channels) {
        Bytes chan;
        put_be(chan, uint32_t(channels), 4);
        chunk(chunks, "CHAN", chan, true);
    }
    chunk(chunks, "BODY", body, true);
    Bytes b;
    put_id(b, "FORM");
    put_be(b, uint32_t(chunks.size() + 4), 4);
    put_id(b, type);
    b.insert(b.end(), chunks.begin(), chunks.end());
    return b;
}

// One reader over a memory copy of the bytes.
struct Reader {
    Bytes bytes;
    MemoryFileName record{};
    PcmSource pcm{};
    explicit Reader(Bytes b) : bytes(std::move(b))
    {
        // The name record points into the member's storage, so bytes must be moved in first and
        // must not be resized while the stream is open.
        vfs_memory_name_init(&record, bytes.data(), static_cast<uint32_t>(bytes.size()));
        pcm.source = vfs_open_memory(&record, VFS_READ);
    }
    ~Reader()
    {
        // Runs for the wave tests as well, whichever reader opened the source, and comes before
        // the source is closed.
        iff_sv_free(&pcm);
        if (pcm.source) vfs_close(pcm.source);
    }
};

int run(const std::string& command)
{
    // The parentheses make the redirection cover the whole command, so a tool's output goes to the
    // error stream. A command that did not exit normally, such as one ended by a signal, gives -1.
    const int status = std::system(("(" + command + ") 1>&2").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Bytes read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty vector, which then fails the size or content
    // checks. Stream buffer iterators are used because they do not skip white space bytes.
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(SoundWave, FormatChunksTakenOrRefused)
{
    // The frame count comes from the frame as stored in the file: 12 bytes of 16-bit stereo are 3
    // frames, and of three 16-bit channels 2 frames, although bytes_per_frame then reports only
    // the 2 bytes of the one channel decoded.
    struct Case {
        uint32_t size;
        uint16_t tag, channels, bits;
        int taken, frame_bytes, channels_out;
        uint32_t frames;  // of the 12 data bytes
    } cases[] = {
        {16, 1, 1, 8, 1, 1, 1, 12},      {18, 1, 2, 16, 1, 4, 2, 3},      {40, 1, 2, 16, 1, 4, 2, 3},
        {40, 0xFFFE, 2, 16, 0, 0, 0, 0}, {16, 3, 1, 16, 0, 0, 0, 0},      {20, 1, 1, 16, 0, 0, 0, 0},
        {16, 1, 1, 24, 0, 0, 0, 0},      {16, 1, 0, 16, 0, 0, 0, 0},
        // More channels play as mono: the frame in the file is wider than the one decoded.
        {16, 1, 3, 16, 1, 2, 1, 2},      {16, 1, 6, 8, 1, 1, 1, 2},
    };
    for (const Case& c : cases) {
        Bytes chunks;
        chunk(chunks, "fmt ", fmt_chunk(c.size, c.tag, c.channels, c.bits), false);
        chunk(chunks, "data", Bytes(12, 0x40), false);
        Reader r(riff(chunks));
        SCOPED_TRACE(testing::Message() << "size " << c.size << " tag " << c.tag << " channels " << c.channels
                                        << " bits " << c.bits);
        ASSERT_EQ(wave_open(&r.pcm), c.taken);
        if (!c.taken) continue;
        EXPECT_EQ(r.pcm.bytes_per_frame, c.frame_bytes);
        EXPECT_EQ(r.pcm.channels, c.channels_out);
        EXPECT_EQ(r.pcm.length_frames, c.frames);
        EXPECT_EQ(r.pcm.frequency, 8000);
    }
}

TEST(SoundWave, ChunkWalkPadsOddChunksAndNeedsFormatFirst)
{
    Bytes chunks;
    // The chunk takes 8 + 3 + 1 = 12 bytes. A walk that ignored the pad byte would look for the
    // next name one byte too early and miss "fmt ".
    chunk(chunks, "LIST", Bytes{1, 2, 3}, false);  // odd: a pad byte follows
    chunk(chunks, "fmt ", fmt_chunk(16, 1, 1, 8), false);
    chunk(chunks, "data", Bytes{10, 20, 30, 40, 50}, false);
    Reader r(riff(chunks));
    ASSERT_EQ(wave_open(&r.pcm), 1);
    uint8_t out[8];
    int end = 0;
    // Eight frames are asked for and five exist, so the call returns 5 and sets end.
    EXPECT_EQ(wave_decode(&r.pcm, out, 8, &end), 5u);
    EXPECT_EQ(end, 1);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 5), (Bytes{10, 20, 30, 40, 50}));

    // Both chunks are valid by themselves and only their order is wrong: without the format the
    // data cannot be measured in frames.
    Bytes swapped;
    chunk(swapped, "data", Bytes(4, 0), false);
    chunk(swapped, "fmt ", fmt_chunk(16, 1, 1, 8), false);
    Reader before(riff(swapped));
    EXPECT_EQ(wave_open(&before.pcm), 0);
    Bytes no_data;
    chunk(no_data, "fmt ", fmt_chunk(16, 1, 1, 8), false);
    Reader missing(riff(no_data));
    EXPECT_EQ(wave_open(&missing.pcm), 0);
}

TEST(SoundWave, DataSizeBeyondTheFileIsCutToTheFile)
{
    // A size merely too large, the largest signed and the largest unsigned 32-bit value. Adding a
    // position to the last would wrap in 32 bits and could pass a careless bounds check.
    for (uint32_t declared : {1000u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        Bytes chunks;
        chunk(chunks, "fmt ", fmt_chunk(16, 1, 2, 16), false);
        Bytes data = {1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6};  // one frame and three bytes
        // Written by hand, since chunk() would take 0xFFFFFFFF as a request for the real size and
        // would add a pad byte.
        put_id(chunks, "data");
        put_le(chunks, declared, 4);
        chunks.insert(chunks.end(), data.begin(), data.end());
        Reader r(riff(chunks));
        ASSERT_EQ(wave_open(&r.pcm), 1) << declared;
        // The 11 bytes present replace the declared size. At 4 bytes a frame they make 2 frames,
        // and the 3 bytes left over are not decoded.
        EXPECT_EQ(r.pcm.length_bytes, 11u);
        EXPECT_EQ(r.pcm.length_frames, 2u);
        int16_t out[8];
        int end = 0;
        EXPECT_EQ(wave_decode(&r.pcm, out, 4, &end), 2u);
        EXPECT_EQ(end, 1);
        EXPECT_EQ(out[2], 3);
        EXPECT_EQ(out[3], 4);
    }
}

TEST(SoundWave, ShortReadsDecodeAsSilence)
{
    // The data end before the frames asked for (a file cut while it is read).
    Reader r(Bytes{9, 9, 9, 9});
    uint8_t out[6];
    // Starts at offset 2 of 4 bytes, so two are read and the other four are filled with 128, the
    // middle of unsigned 8-bit sound.
    EXPECT_EQ(pcm_read_at(r.pcm.source, 2, out, 6, 128), 2u);
    EXPECT_EQ(Bytes(out, out + 6), (Bytes{9, 9, 128, 128, 128, 128}));
    // This offset needs more than 32 bits. Cut to 32 it would be 0 and the call would return the
    // 9s; instead nothing is read and the buffer gets the fill value.
    EXPECT_EQ(pcm_read_at(r.pcm.source, uint64_t(1) << 40, out, 2, 0), 0u);
    EXPECT_EQ(out[0], 0);
}

TEST(SoundSvx, MonoAndStereoBodies)
{
    // 8SVX mono: signed bytes become unsigned ones.
    Reader mono(svx("8SVX", 0, Bytes{0x00, 0x7F, 0x80, 0xFF}));
    ASSERT_EQ(iff8svx_open(&mono.pcm), 1);
    EXPECT_EQ(mono.pcm.frequency, 8000);
    uint8_t out[8];
    EXPECT_EQ(iff8svx_decode(&mono.pcm, out, 4, nullptr), 4u);
    // Each byte moves up by 128, modulo 256: 0x7F becomes 0xFF and 0x80 becomes 0.
    EXPECT_EQ(Bytes(out, out + 4), (Bytes{0x80, 0xFF, 0x00, 0x7F}));

    // CHAN 6: the left block, then the right block; decoded interleaved.
    Reader stereo(svx("8SVX", 6, Bytes{1, 2, 3, 0x81, 0x82, 0x83}));
    ASSERT_EQ(iff8svx_open(&stereo.pcm), 1);
    EXPECT_EQ(stereo.pcm.channels, 2);
    EXPECT_EQ(stereo.pcm.length_frames, 3u);
    // Two calls, to show that both sides keep their place between them. The second asks for two
    // frames and gets the one left; it writes at out + 4 because the first filled two frames of 2
    // bytes.
    EXPECT_EQ(iff8svx_decode(&stereo.pcm, out, 2, nullptr), 2u);
    EXPECT_EQ(iff8svx_decode(&stereo.pcm, out + 4, 2, nullptr), 1u);
    EXPECT_EQ(Bytes(out, out + 6), (Bytes{129, 1, 130, 2, 131, 3}));

    // A single side (CHAN 2 or 4) is mono.
    for (int side : {2, 4}) {
        Reader one(svx("8SVX", side, Bytes{1, 2, 3, 4}));
        ASSERT_EQ(iff8svx_open(&one.pcm), 1);
        EXPECT_EQ(one.pcm.channels, 1);
        EXPECT_EQ(one.pcm.length_frames, 4u);
    }

    // 16SV stereo: big-endian samples, left block then right block.
    Reader wide(svx("16SV", 6, Bytes{0x12, 0x34, 0xFF, 0xFE, 0x00, 0x01, 0x80, 0x00}));
    ASSERT_EQ(iff16sv_open(&wide.pcm), 1);
    EXPECT_EQ(wide.pcm.bytes_per_frame, 4);
    EXPECT_TRUE(wide.pcm.flags & SND_FLAG_SIGNED);
    int16_t samples[4];
    EXPECT_EQ(iff16sv_decode(&wide.pcm, samples, 2, nullptr), 2u);
    // The left block holds 0x1234 and 0xFFFE (-2), the right one 0x0001 and 0x8000 (-32768).
    // Interleaving takes one from each in turn.
    EXPECT_EQ(samples[0], 0x1234);
    EXPECT_EQ(samples[1], 1);
    EXPECT_EQ(samples[2], -2);
    EXPECT_EQ(samples[3], -32768);
}

TEST(SoundSvx, HeadersRefusedAndChunksSkipped)
{
    // All 20 header bytes are in the file; only the declared size of 19 makes the reader refuse
    // it.
    Reader size19(svx("8SVX", 0, Bytes{1, 2}, 19));
    EXPECT_EQ(iff8svx_open(&size19.pcm), 0);
    Reader packed(svx("8SVX", 0, Bytes{1, 2}, 20, 1));
    EXPECT_EQ(iff8svx_open(&packed.pcm), 0);
    Bytes no_body = svx("8SVX", 0, Bytes{});
    // An empty BODY is just its 8-byte chunk header, so cutting 8 bytes removes the chunk
    // altogether.
    no_body.resize(no_body.size() - 8);
    Reader missing(no_body);
    EXPECT_EQ(iff8svx_open(&missing.pcm), 0);

    Bytes extra;
    chunk(extra, "NAME", Bytes{'a', 'b', 'c'}, true);  // odd size, pad byte
    Reader named(svx("8SVX", 0, Bytes{0x10, 0x20}, 20, 0, extra));
    ASSERT_EQ(iff8svx_open(&named.pcm), 1);
    EXPECT_EQ(named.pcm.length_frames, 2u);
    uint8_t out[2];
    iff8svx_decode(&named.pcm, out, 2, nullptr);
    // 0x10 + 0x80 shows that decoding began at the first byte of BODY, past the odd NAME chunk and
    // its pad byte.
    EXPECT_EQ(out[0], 0x90);
}

TEST(SoundSvx, StereoBodyCutShortKeepsFramesWithBothSides)
{
    // BODY says 8 bytes (4 frames a side) but only 6 are in the file: the right block holds
    // two frames, so two stereo frames are read, each from its own block.
    Bytes file = svx("8SVX", 6, Bytes{1, 2, 3, 4, 0x81, 0x82, 0, 0});
    // The right block still starts at byte 4, half of the declared 8. Splitting the 6 bytes
    // present would start it at byte 3, and the left sample 4 would be heard on the right.
    file.resize(file.size() - 2);
    Reader r(file);
    ASSERT_EQ(iff8svx_open(&r.pcm), 1);
    EXPECT_EQ(r.pcm.length_frames, 2u);
    uint8_t out[8];
    int end = 0;
    EXPECT_EQ(iff8svx_decode(&r.pcm, out, 4, &end), 2u);
    EXPECT_EQ(end, 1);
    EXPECT_EQ(Bytes(out, out + 4), (Bytes{129, 1, 130, 2}));
}

TEST(SoundWaveWriter, FiveByteSampleLayoutAndSoxAcceptsIt)
{
    uint8_t header[kWaveHeaderSize];
    ASSERT_EQ(wave_header(header, 5, 1, 8, 8000), 0);
    ScratchDir dir;
    const std::string path = dir.file("five.wav");
    VfsStream* out = vfs_open(path.c_str(), VFS_WRITE);
    ASSERT_NE(out, nullptr);
    const uint8_t data[5] = {0, 64, 128, 192, 255};
    ASSERT_EQ(wave_write(out, data, 5, 1, 8, 8000), 0);
    vfs_close(out);
    const Bytes file = read_file(path);
    // 44 header bytes and 5 data bytes filled up to 8. The RIFF size counts all but the first 8
    // bytes of the file, 52 - 8 = 44, so it includes the filling that the data size leaves out.
    ASSERT_EQ(file.size(), 52u);
    EXPECT_EQ(std::memcmp(file.data(), header, kWaveHeaderSize), 0);
    EXPECT_EQ(file[4] | file[5] << 8, 44);   // RIFF size
    EXPECT_EQ(file[40] | file[41] << 8, 5);  // data size, not padded
    EXPECT_EQ(Bytes(file.begin() + 44, file.begin() + 49), Bytes(data, data + 5));
    EXPECT_EQ(Bytes(file.begin() + 49, file.end()), (Bytes{0, 0, 0}));
    EXPECT_EQ(run("/usr/bin/sox --i '" + path + "'"), 0);
    EXPECT_EQ(run("/usr/bin/sox '" + path + "' -t raw -e unsigned-integer '" + dir.file("five.raw") + "'"), 0);
    // sox returns five bytes only, so the zeros at the end are not taken for samples.
    EXPECT_EQ(read_file(dir.file("five.raw")), Bytes(data, data + 5));
}

TEST(SoundWaveWriter, StereoSixteenBitReadsBackAndOversizeIsRefused)
{
    std::vector<int16_t> frames;
    // The left side runs from -20000 to 17000 and the right from 0 to -11000, so the casts lose
    // nothing. The differing slopes would show swapped channels.
    for (int i = 0; i < 1001; ++i) {
        frames.push_back(static_cast<int16_t>(i * 37 - 20000));
        frames.push_back(static_cast<int16_t>(-i * 11));
    }
    ScratchDir dir;
    const std::string path = dir.file("st.wav");
    VfsStream* out = vfs_open(path.c_str(), VFS_WRITE);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(wave_write(out, frames.data(), frames.size() * 2, 2, 16, 44100), 0);
    vfs_close(out);
    const Bytes file = read_file(path);
    EXPECT_EQ(file.size(), 44u + wave_padded_size(frames.size() * 2));
    Reader r(file);
    ASSERT_EQ(wave_open(&r.pcm), 1);
    EXPECT_EQ(r.pcm.frequency, 44100);
    std::vector<int16_t> back(frames.size());
    EXPECT_EQ(wave_decode(&r.pcm, back.data(), 1001, nullptr), 1001u);
    EXPECT_EQ(back, frames);
    ASSERT_EQ(run("/usr/bin/sox '" + path + "' -t raw '" + dir.file("st.raw") + "'"), 0);
    const Bytes raw = read_file(dir.file("st.raw"));
    // Compares the 4004 data bytes only, leaving out any filling at the end of the file.
    EXPECT_EQ(raw, Bytes(file.begin() + 44, file.begin() + 44 + long(frames.size() * 2)));

    uint8_t header[kWaveHeaderSize];
    // The 36 header bytes that the RIFF size also counts would take this data size past 32 bits:
    // 0xFFFFFFF0 + 36 wraps to 20.
    EXPECT_NE(wave_header(header, 0xFFFFFFF0u, 2, 16, 44100), 0);
    EXPECT_NE(wave_header(header, 4, 3, 16, 44100), 0);
    // No channels: the header of an empty track, block align as mono.
    EXPECT_NE(wave_header(header, 4, 0, 16, 44100), 0);
    // No channels are accepted only together with no data; the call above with 4 bytes is refused.
    // The RIFF size is then the bare 36, and the block align is the 2 bytes of one 16-bit sample.
    ASSERT_EQ(wave_header(header, 0, 0, 16, 0), 0);
    EXPECT_EQ(Bytes(header + 4, header + 8), (Bytes{36, 0, 0, 0}));
    EXPECT_EQ(Bytes(header + 22, header + 24), (Bytes{0, 0}));
    EXPECT_EQ(Bytes(header + 32, header + 36), (Bytes{2, 0, 16, 0}));
    EXPECT_NE(wave_header(header, 4, 1, 24, 44100), 0);
}
