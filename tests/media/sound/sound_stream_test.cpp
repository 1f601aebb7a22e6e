// The sound stream layer over real files: sox writes them and decodes them for reference.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "core/memory.h"
#include "media/mod_player.h"
#include "media/sound_stream.h"
#include "runtime/errors.h"
#include "tests/test_support/scratch_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The parentheses make the redirection cover the whole command, so output that any part of it
// prints goes to stderr. A command ended by a signal has no exit status and gives -1, which no
// caller takes for success.
int run(const std::string& command)
{
    const int status = std::system(("(" + command + ") 1>&2").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A file that can't be opened gives an empty vector, not an error, so the callers check the
// command that should have written it.
Bytes read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string& path, const Bytes& bytes)
{
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // file is complete before a test opens it. A failed write goes unreported.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
}

// sox makes `name` from a synthesized tone with the given output options.
std::string sox_make(const ScratchDir& dir, const std::string& name, const std::string& options, double seconds)
{
    // The options stand before the output path and so set the format of the file written; -n means
    // there is no input. Two tones are given so that the sides of a stereo file differ and swapped
    // channels would show.
    const std::string path = dir.file(name);
    const std::string command = "/usr/bin/sox -n " + options + " '" + path + "' synth " + std::to_string(seconds) +
                                " sine 440 sine 300-900";
    EXPECT_EQ(run(command), 0) << command;
    return path;
}

// sox's decoded bytes of a file, with extra output options.
Bytes sox_raw(const ScratchDir& dir, const std::string& path, const std::string& options)
{
    // Every call in a test writes the same ref.raw, so the bytes are read back before the next
    // call replaces them.
    const std::string raw = dir.file("ref.raw");
    EXPECT_EQ(run("/usr/bin/sox '" + path + "' -t raw " + options + " '" + raw + "'"), 0);
    return read_file(raw);
}

// Owns the sample that load() fills in and frees it when the test leaves the scope. Pass it by
// reference, as a copy would free the same buffer twice. The -1 defaults differ from every error
// and format the tests expect, so a result that was never set fails the comparison.
struct Loaded {
    int error = -1;
    SoundBuffer* buffer = nullptr;
    int32_t bytes = 0, frequency = 0, format = -1;
    char format_name[256] = {};
    ~Loaded() { snd_sample_free(buffer); }
    // Needs a successful load, since it reads through `buffer`; the tests assert error 0 first.
    // The size is the byte count the loader reported, so a wrong count shows up as a difference
    // from sox's bytes.
    Bytes data() const
    {
        const auto* p = static_cast<const uint8_t*>(buffer->data);
        return Bytes(p, p + bytes);
    }
};

void load(const std::string& path, Loaded& out, const char* loaders = nullptr)
{
    out.error = snd_sample_load(path.c_str(), loaders, nullptr, nullptr, &out.buffer, &out.bytes, &out.frequency,
                                &out.format, nullptr, out.format_name);
}

// Only the code is passed in, so a file name in the text comes from what the failed call left
// behind. Ask for the message before another call fails with the same code.
std::string message_for(int code)
{
    char text[512];
    error_message_for_code(code, text, sizeof text);
    return text;
}

}  // namespace

TEST(SoundStream, SoxFilesDecodeToSoxBytes)
{
    ScratchDir dir;
    const std::string wav = sox_make(dir, "t.wav", "-r 22050 -b 16 -c 2", 1);
    SoundStream* s = nullptr;
    ASSERT_EQ(snd_stream_open(wav.c_str(), nullptr, nullptr, nullptr, 0, 0, &s, nullptr), 0);
    EXPECT_EQ(s->kind, SNDKIND_WAVE);
    // One second at 22050 Hz. The length counts frames, not samples: with two channels of 16 bits
    // these are 88200 bytes.
    EXPECT_EQ(s->pcm.length_frames, 22050u);
    // Format codes used throughout: 0 and 1 are unsigned 8-bit mono and stereo, 2 and 3 the signed
    // 8-bit forms, 4 and 5 signed 16-bit mono and stereo.
    EXPECT_EQ(s->format, 5);
    EXPECT_STREQ(snd_stream_format_name(s), "RIFF WAVE");
    snd_stream_close(s);
    Loaded w;
    load(wav, w);
    ASSERT_EQ(w.error, 0);
    EXPECT_EQ(w.frequency, 22050);
    EXPECT_EQ(w.buffer->frames, 22050);
    EXPECT_EQ(w.data(), sox_raw(dir, wav, ""));

    // 8SVX mono, 0.5 s at 8000 Hz: delivered unsigned, as sox gives them with -e unsigned.
    const std::string mono = sox_make(dir, "m.8svx", "-r 8000 -b 8 -c 1", 0.5);
    Loaded m;
    load(mono, m);
    ASSERT_EQ(m.error, 0);
    EXPECT_EQ(m.buffer->frames, 4000);
    EXPECT_EQ(m.format, 0);
    EXPECT_STREQ(m.format_name, "IFF 8SVX");
    EXPECT_EQ(m.data(), sox_raw(dir, mono, "-e unsigned-integer"));

    // 8SVX stereo (CHAN 6, one block per side) comes out interleaved like sox's output.
    const std::string stereo = sox_make(dir, "s.8svx", "-r 11025 -b 8 -c 2", 0.3);
    Loaded st;
    load(stereo, st);
    ASSERT_EQ(st.error, 0);
    EXPECT_EQ(st.format, 1);
    EXPECT_EQ(st.buffer->channels, 2);
    EXPECT_EQ(st.data(), sox_raw(dir, stereo, "-e unsigned-integer"));

    // 8-bit WAVE is unsigned as it stands.
    const std::string w8 = sox_make(dir, "u8.wav", "-r 8000 -b 8 -c 1", 0.2);
    Loaded u;
    load(w8, u);
    ASSERT_EQ(u.error, 0);
    EXPECT_EQ(u.format, 0);
    EXPECT_EQ(u.data(), sox_raw(dir, w8, ""));
}

// More than two channels play as mono: each frame's first channel, as sox's "remix 1"
// gives it (sox's wavpcm type writes the plain PCM header for them). A frame wider than
// the reader's block comes one by one.
TEST(SoundStream, WaveOfManyChannelsIsItsFirstChannel)
{
    ScratchDir dir;
    for (const char* options : {"-t wavpcm -r 8000 -b 8 -c 3", "-t wavpcm -r 11025 -b 16 -c 5"}) {
        const std::string wav = sox_make(dir, "many.wav", options, 0.3);
        Loaded w;
        load(wav, w);
        ASSERT_EQ(w.error, 0) << options;
        EXPECT_EQ(w.buffer->channels, 1) << options;
        // Both expected codes are mono, 0 for 8 bits and 4 for 16, although the files have 3 and 5
        // channels.
        EXPECT_EQ(w.format, std::string(options).find("-b 8") != std::string::npos ? 0 : 4) << options;
        // "remix 1" is an effect and must follow the output path. sox_raw puts its options before
        // that path, so it can't be used here.
        ASSERT_EQ(run("/usr/bin/sox '" + wav + "' -t raw '" + dir.file("first.raw") + "' remix 1"), 0);
        EXPECT_EQ(w.data(), read_file(dir.file("first.raw"))) << options;
    }
    // 5000 channels of 8 bits, 3 frames whose bytes count up from 10 x the frame (the
    // header claims a fourth, which the file lacks).
    Bytes wide = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0,
                  0x88, 0x13, 0x40, 0x1F, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 'd', 'a', 't', 'a', 0x20, 0x4E, 0, 0};
    // Byte c of a frame is frame * 10 + c, cut to 8 bits: in frame 1, channel 250 holds 260 - 256
    // = 4. The first channel of the three frames is therefore 0, 10 and 20, the values expected
    // below.
    for (int frame = 0; frame < 3; ++frame)
        for (int c = 0; c < 5000; ++c) wide.push_back(uint8_t(frame * 10 + c));
    write_file(dir.file("wide.wav"), wide);
    SoundStream* s = nullptr;
    ASSERT_EQ(snd_stream_open(dir.file("wide.wav").c_str(), nullptr, nullptr, nullptr, 0, 1, &s, nullptr), 0);
    EXPECT_EQ(s->pcm.length_frames, 3u);
    // Filled with ones so that the 0 of the first frame must really be written. Four frames are
    // asked for and three exist, so the read comes up short and sets the end flag.
    uint8_t out[4] = {1, 1, 1, 1};
    int end = 0;
    EXPECT_EQ(snd_stream_decode(s, out, 4, &end), 3u);
    EXPECT_EQ(end, 1);
    EXPECT_EQ(Bytes(out, out + 3), (Bytes{0, 10, 20}));
    snd_stream_close(s);
}

TEST(SoundStream, RefusedFilesReportTheirNames)
{
    ScratchDir dir;
    struct Case {
        std::string path;
        const char* loaders;
        int error;
    };
    const std::string deep = sox_make(dir, "deep.wav", "-r 8000 -b 24 -c 1", 0.1);
    const std::string fine = sox_make(dir, "fine.wav", "-r 8000 -b 16 -c 1", 0.1);
    // A WAVE of no channels has no frames to play.
    Bytes none_bytes = read_file(fine);
    // Bytes 22 and 23 of a plain WAVE header hold the channel count; the rest of the file stays
    // valid, so the count alone causes the refusal.
    none_bytes[22] = none_bytes[23] = 0;
    const std::string silent = dir.file("none.wav");
    write_file(silent, none_bytes);
    // 1083 bytes ending in "M.K.": too short to be a module.
    Bytes short_mod(1083, 0);
    // 1079 + 4 = 1083, so the mark fills the last four bytes, one byte before the offset 1080
    // where a module has it.
    std::memcpy(short_mod.data() + 1079, "M.K.", 4);
    write_file(dir.file("short.mod"), short_mod);
    // 1084 bytes with "M.K." whose order list names a pattern the file does not hold.
    Bytes empty_mod(1084, 0);
    std::memcpy(empty_mod.data() + 1080, "M.K.", 4);
    write_file(dir.file("empty.mod"), empty_mod);
    // The file `fine` appears with two loader names that refuse it and is opened with "inbuilt"
    // further down, which shows that the name decides and not the file. The absent file has an
    // error of its own, as it can't be read at all.
    const Case cases[] = {
        {deep, nullptr, ERR_OPENSOUND2},
        {silent, nullptr, ERR_OPENSOUND2},
        {dir.file("short.mod"), nullptr, ERR_OPENSOUND2},
        {dir.file("empty.mod"), nullptr, ERR_OPENSOUND2},
        {fine, "native", ERR_OPENSOUND2},
        {fine, "plugin", ERR_OPENSOUND2},
        {dir.file("absent.wav"), nullptr, ERR_READFILE},
    };
    for (const Case& c : cases) {
        SoundStream* s = nullptr;
        const int error = snd_stream_open(c.path.c_str(), c.loaders, nullptr, nullptr, 0, 0, &s, nullptr);
        EXPECT_EQ(error, c.error) << c.path;
        // A refused open must leave the caller's pointer null, so there is nothing to close after
        // an error.
        EXPECT_EQ(s, nullptr);
        // Messages name the file by its file part.
        const std::string file = std::filesystem::path(c.path).filename().string();
        EXPECT_NE(message_for(error).find(file), std::string::npos) << message_for(error);
    }
    SoundStream* none = nullptr;
    // The last refusal in the loop was for another file. Opening this one again makes it the
    // latest failure, so the exact text can be checked.
    EXPECT_EQ(snd_stream_open(deep.c_str(), nullptr, nullptr, nullptr, 0, 0, &none, nullptr), ERR_OPENSOUND2);
    EXPECT_EQ(message_for(ERR_OPENSOUND2), "Sound file \"deep.wav\" is in an unknown/unsupported format!");
    SoundStream* s = nullptr;
    ASSERT_EQ(snd_stream_open(fine.c_str(), "inbuilt", nullptr, nullptr, 0, 0, &s, nullptr), 0);
    snd_stream_close(s);
    // The same two files as above: the test for a sample file answers 1 or 0 where the open
    // succeeds or fails.
    EXPECT_EQ(snd_is_sample_file(fine.c_str(), nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(snd_is_sample_file(deep.c_str(), nullptr, nullptr, nullptr), 0);
}

TEST(SoundStream, SeekingAndTheEndFlag)
{
    ScratchDir dir;
    const std::string wav = sox_make(dir, "t.wav", "-r 8000 -b 16 -c 1", 0.25);
    SoundStream* s = nullptr;
    ASSERT_EQ(snd_stream_open(wav.c_str(), nullptr, nullptr, nullptr, 0, 1, &s, nullptr), 0);
    // 0.25 s at 8000 Hz.
    ASSERT_EQ(s->pcm.length_frames, 2000u);
    std::vector<int16_t> all(2000), part(100);
    int end = 0;
    EXPECT_EQ(snd_stream_decode(s, all.data(), 2000, &end), 2000u);
    // Reading exactly to the last frame does not raise the end flag. It takes a read that gets
    // fewer frames than it asked for, as the one after the seek does: 100 asked, 50 left.
    EXPECT_EQ(end, 0);
    snd_stream_seek(s, 1950);
    EXPECT_EQ(s->position_time.seconds, 0u);
    // 1950 / 8000 s is 0.24375 s.
    EXPECT_EQ(s->position_time.microseconds, 243750u);
    EXPECT_EQ(snd_stream_decode(s, part.data(), 100, &end), 50u);
    EXPECT_EQ(end, 1);
    // The frames after the seek must equal the same stretch of the first full read, which catches
    // a seek that lands a frame off.
    EXPECT_TRUE(std::equal(part.begin(), part.begin() + 50, all.begin() + 1950));
    // At or beyond the length the position stays; the position time still follows the ask.
    snd_stream_seek(s, 10);
    // The seek to 10 gives a known position first, so that a refused seek can be told from one
    // that moved. 2000 is the length itself, one past the last frame, and its time is 2000 / 8000
    // s = 250000 microseconds.
    snd_stream_seek(s, 2000);
    EXPECT_EQ(s->pcm.position, 10u);
    EXPECT_EQ(s->position_time.microseconds, 250000u);
    EXPECT_EQ(snd_music_attr(MUSICATTR_DURATION, MUSIC_STREAM, s, 0, nullptr), 250);
    // The order of the integer divisions matters: 2 * 8000 / 1024 is 15, times 8 gives 120.
    // Multiplying by 8 first would give 125.
    EXPECT_EQ(snd_music_attr(MUSICATTR_BITRATE, MUSIC_STREAM, s, 0, nullptr), 2 * 8000 / 1024 * 8);
    snd_stream_close(s);
}

TEST(SoundStream, ModulesOpenAsMusicNotAsSamples)
{
    ScratchDir dir;
    // The smallest module that loads: a header of 1084 bytes, one pattern of 64 rows with 4
    // channels of 4 bytes (1024), and 64 bytes of sample data.
    Bytes mod(1084 + 1024 + 64, 0);
    std::memcpy(mod.data() + 1080, "M.K.", 4);
    // The song length, one entry. The order list after it is all zero, so that entry names pattern
    // 0, the one present.
    mod[950] = 1;
    // The length is stored big-endian in words of two bytes, so 32 in the low byte means 64 bytes.
    // The byte set next is the volume, 64 being full.
    mod[20 + 22 + 1] = 32;  // sample 1: 64 bytes
    mod[20 + 25] = 64;
    const std::string path = dir.file("a.mod");
    write_file(path, mod);
    Loaded l;
    load(path, l);
    EXPECT_EQ(l.error, ERR_STREAMASSAMPLE);
    int32_t kind = 0, seekable = -1, subsongs = 0;
    void* stream = nullptr;
    ASSERT_EQ(snd_music_open(path.c_str(), nullptr, nullptr, nullptr, 0, &kind, &stream, &seekable, &subsongs, nullptr),
              0);
    EXPECT_EQ(kind, MUSIC_MODULE);
    EXPECT_EQ(seekable, 0);
    EXPECT_EQ(snd_music_is_module(kind), 1);
    const char* name = nullptr;
    snd_music_attr(MUSICATTR_FORMATNAME, kind, stream, 0, &name);
    EXPECT_STREQ(name, "Protracker");
    EXPECT_EQ(snd_music_attr(MUSICATTR_FREQUENCY, kind, stream, 0, nullptr), 48000);
    // What the stream pointer refers to depends on the kind: a ModPlayer for a module, a
    // SoundStream for a stream. Check the kind before such a cast; freeing takes it for the same
    // reason.
    auto* player = static_cast<ModPlayer*>(stream);
    EXPECT_EQ(player->image_size, int32_t(mod.size()));
    // The player keeps sample lengths scaled by 16384, that is with 14 fraction bits: 64 bytes
    // become 1048576.
    EXPECT_EQ(player->samples[1].length, 64 * 16384);
    char format[64];
    EXPECT_EQ(snd_is_music_file(path.c_str(), nullptr, nullptr, nullptr, format, sizeof format), 1);
    EXPECT_STREQ(format, "Protracker");
    snd_music_free_stream(kind, stream);
}

TEST(SoundSample, FromFramesCopyAndReplace)
{
    struct Case {
        // Each case describes the same four bytes: frames times bytes_per_frame is 4. `format` is
        // what goes in and `code` what the sample ends up with, so signed 8-bit input (2, 3)
        // becomes unsigned (0, 1) and 16-bit keeps its code.
        int format, frames, code, bytes_per_frame;
    } cases[] = {{2, 4, 0, 1}, {3, 2, 1, 2}, {4, 2, 4, 2}, {5, 1, 5, 4}};
    for (const Case& c : cases) {
        // This block and the one given to snd_sample_replace_data come from sys_alloc, and the
        // test does not free them after handing them over.
        auto* data = static_cast<int8_t*>(sys_alloc(4, 0));
        const int8_t frames[4] = {-128, -1, 0, 127};
        std::memcpy(data, frames, 4);
        SoundBuffer* b = nullptr;
        int32_t code = -1;
        ASSERT_EQ(snd_sample_from_data(data, c.frames, 11025, c.format, &b, &code), 0);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(b->format, c.code);
        EXPECT_EQ(b->bytes_per_frame, c.bytes_per_frame);
        if (c.format <= 3) {
            const auto* u = static_cast<uint8_t*>(b->data);
            // Signed to unsigned adds 128 to each byte: -128, -1, 0, 127 become 0, 127, 128, 255.
            EXPECT_EQ(Bytes(u, u + 4), (Bytes{0, 127, 128, 255}));
        } else {
            EXPECT_TRUE(b->flags & SND_FLAG_SIGNED);
        }
        EXPECT_EQ(sound_format_to_script(code), c.format == 2 ? SOUNDFMT_MONO8 : c.format == 3 ? SOUNDFMT_STEREO8
                                                                              : c.format == 4 ? SOUNDFMT_MONO16
                                                                                              : SOUNDFMT_STEREO16);
        SoundBuffer* copy = nullptr;
        // The copy gets the new frequency but the same frames: nothing is resampled. Its data is a
        // separate block, so both samples are freed.
        ASSERT_EQ(snd_sample_copy(b, 22050, &copy), 0);
        EXPECT_EQ(copy->frequency, 22050);
        EXPECT_NE(copy->data, b->data);
        EXPECT_EQ(std::memcmp(copy->data, b->data, size_t(c.frames * c.bytes_per_frame)), 0);
        // Eight new bytes are 8, 4 or 2 frames, depending on the frame size, and the frame count
        // must follow.
        EXPECT_EQ(snd_sample_replace_data(copy, sys_alloc(8, 1), 8 / c.bytes_per_frame, 8000), 0);
        EXPECT_EQ(copy->frames, 8 / c.bytes_per_frame);
        snd_sample_free(copy);
        snd_sample_free(b);
    }
    // The script's constant leads to the signed code 3, though code 1 also maps to
    // SOUNDFMT_STEREO8 above, so the two conversions are not inverses. An unknown constant gives
    // -1.
    EXPECT_EQ(sound_format_from_script(SOUNDFMT_STEREO8), 3);
    EXPECT_EQ(sound_format_from_script(7), -1);
}

TEST(SoundMusic, DynamicQueueDrainsPlaysSilenceAndEndsAtItsMarker)
{
    // An unsigned and a signed format, because their silence differs: 128 for the first, 0 for the
    // second.
    for (int format : {1, 5}) {
        int32_t kind = 0;
        void* stream = nullptr;
        ASSERT_EQ(snd_music_create(nullptr, 8000, format, &kind, &stream), 0);
        auto* s = static_cast<SoundStream*>(stream);
        EXPECT_EQ(s->pcm.nominal_frames, -1);
        EXPECT_STREQ(snd_stream_format_name(s), "Custom stream");
        const int bpf = snd_bytes_per_frame(format);
        // The value 7 differs from both silences and from the 0xEE the output starts with, so
        // queued frames, silence and untouched bytes can be told apart.
        Bytes frames(size_t(3 * bpf), 7);
        ASSERT_EQ(snd_queue_append(&s->queue, frames.data(), 3), 0);
        Bytes out(size_t(5 * bpf), 0xEE);
        // Starts as 1 so that the decoder must clear it while the music goes on.
        int end = 1;
        // Three queued frames, then silence: the music goes on.
        EXPECT_EQ(snd_stream_decode(s, out.data(), 5, &end), 5u);
        EXPECT_EQ(end, 0);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + 3 * bpf), frames);
        const uint8_t silence = format == 1 ? 128 : 0;
        EXPECT_EQ(Bytes(out.begin() + 3 * bpf, out.end()), Bytes(size_t(2 * bpf), silence));
        ASSERT_EQ(snd_queue_append(&s->queue, frames.data(), 2), 0);
        // An append of no data is the end marker. Without it the next read would be filled up with
        // silence to 5 frames; with it the read stops after the 2 queued frames and sets the flag.
        ASSERT_EQ(snd_queue_append(&s->queue, nullptr, 0), 0);
        EXPECT_EQ(snd_stream_decode(s, out.data(), 5, &end), 2u);
        EXPECT_EQ(end, 1);
        snd_music_free_stream(kind, stream);
    }
}

TEST(SoundSample, PassPlanForATimeLimit)
{
    // A time of -1 means no limit and keeps the pass count; otherwise the time decides it. 2500 ms
    // of a 1000 ms sample is two full passes and a third of 500 ms, or 4000 frames. 10 ms at 44100
    // Hz is 441 frames, 147 passes of 3, plus a last one of 0 frames: 148. With no frames or no
    // pitch a single pass is planned.
    struct Case {
        int frames, pitch, time, passes;
        SamplePassPlan want;
    } cases[] = {
        {8000, 8000, -1, 3, {3, 8000, 1000, 1000}},
        {8000, 8000, 2500, 1, {3, 4000, 500, 1000}},
        {4, 8000, 1000, 1, {2001, 0, 0, 0}},  // a pass of 0.5 ms
        {3, 44100, 10, 1, {148, 0, 0, 0}},
        {0, 8000, 100, 1, {1, 0, 0, 0}},
        {100, 0, 100, 1, {1, 100, 0, 0}},
    };
    for (const Case& c : cases) {
        const SamplePassPlan p = snd_sample_pass_plan(c.frames, c.pitch, c.time, c.passes);
        EXPECT_EQ(p.passes, c.want.passes) << c.frames << " " << c.time;
        EXPECT_EQ(p.last_frames, c.want.last_frames) << c.frames << " " << c.time;
        EXPECT_EQ(p.last_ms, c.want.last_ms);
        EXPECT_EQ(p.pass_ms, c.want.pass_ms);
    }
}

// The second call must not switch off the first name, which differs in case, and "onmusic" must
// not switch on "onmusicend", of which it is just the beginning.
TEST(SoundEvents, SwitchesByExactName)
{
    snd_set_event("onsampleend", 1);
    snd_set_event("OnSampleEnd", 0);
    snd_set_event("onmusic", 1);
    EXPECT_EQ(snd_event_enabled("onsampleend"), 1);
    EXPECT_EQ(snd_event_enabled("onmusicend"), 0);
    snd_set_event("onsampleend", 0);
    EXPECT_EQ(snd_event_enabled("onsampleend"), 0);
}
