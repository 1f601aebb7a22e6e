// The mixer's output frames for known inputs.
#include "media/audio_mixer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace {

// The parentheses pick the count-and-value constructor; braces would make a vector of just two
// elements.
std::vector<int16_t> constant_mono16(int frames, int16_t value) { return std::vector<int16_t>(frames, value); }

// The defaults give one full pass at full volume, centred: volume 64 leaves samples unscaled, pan
// 128 keeps both sides whole, and `last` 0 plays the final pass to its end. The closing 7 is the
// serial that the end notice carries back. The play holds only a pointer, so the caller keeps the
// data alive while the voice runs.
MixerPlay play_of(const void* data, int format, int frames, int pitch, int volume = 64, int pan = 128,
                  int passes = 1, int last = 0) {
    return MixerPlay{data, format, frames, pitch, volume, pan, passes, last, 7};
}

std::vector<int16_t> render(AudioMixer& m, size_t frames) {
    // Prefilled with -1, so a frame that render leaves unwritten counts as sound instead of
    // passing for silence.
    std::vector<int16_t> out(frames * 2, -1);
    m.render(out.data(), frames);
    return out;
}

// Stereo frames from the start until the last frame that is not silent.
size_t sounding_frames(const std::vector<int16_t>& out) {
    // Silent frames between sounding ones are counted too; output that is silent throughout gives
    // 0.
    size_t last = 0;
    for (size_t f = 0; f < out.size() / 2; ++f)
        if (out[2 * f] != 0 || out[2 * f + 1] != 0) last = f + 1;
    return last;
}

// Drains the queue, so a second call returns only what has arrived since.
std::vector<MixerNotice> notices(AudioMixer& m) {
    std::vector<MixerNotice> all;
    MixerNotice n{};
    while (m.pop_notice(&n)) all.push_back(n);
    return all;
}

TEST(AudioMixer, OneSecondAtEachPitchLastsOneSecondAtTheOutputRate) {
    for (int pitch : {48000, 44100, 22050, 8000, 96000}) {
        auto data = constant_mono16(pitch, 10000);
        AudioMixer m;
        ASSERT_EQ(m.play(0, play_of(data.data(), 4, pitch, pitch)), 0);
        // The extra 1000 frames leave room for a voice that runs too long to show up in the count.
        auto out = render(m, MIXER_RATE + 1000);
        EXPECT_NEAR(double(sounding_frames(out)), MIXER_RATE, 1.0) << "pitch " << pitch;
        EXPECT_EQ(out[2 * 100], 10000) << "pitch " << pitch;
        EXPECT_FALSE(m.busy(0));
    }
}

TEST(AudioMixer, InterpolatesBetweenFramesWhenResampling) {
    const int16_t ramp[4] = {0, 1000, 2000, 3000};
    AudioMixer m;
    m.play(0, play_of(ramp, 4, 4, 24000));  // two output frames per source frame
    auto out = render(m, 8);
    // Output frame f sits at source position f / 2, so frame 3 at 1.5 gives (1000 + 2000) / 2 =
    // 1500. The comparison stops at frame 6, which lands exactly on the last source frame;
    // position 3.5 has no following frame to blend with.
    const int16_t want[8] = {0, 500, 1000, 1500, 2000, 2500, 3000, 3000};
    for (int f = 0; f < 7; ++f) EXPECT_EQ(out[2 * f], want[f]) << "frame " << f;
}

TEST(AudioMixer, VolumeAndPanningScaleEachSide) {
    struct Case { int volume, pan; double left_db, right_db; };
    // Volume is linear out of 64: half is 20 * log10(0.5) = -6.02 dB. Panning lowers only the far
    // side: pan 64 keeps the left whole and halves the right, which with volume 32 makes a
    // quarter, -12.04 dB.
    const Case cases[] = {
        {64, 128, 0, 0},     {32, 128, -6.02, -6.02}, {16, 128, -12.04, -12.04},
        {64, 0, 0, -999},    {64, 255, -999, 0},      {32, 64, -6.02, -12.04},
    };
    auto data = constant_mono16(480, 16000);
    for (const Case& c : cases) {
        AudioMixer m;
        m.play(0, play_of(data.data(), 4, 480, 48000, c.volume, c.pan));
        auto out = render(m, 100);
        // Silence has no finite logarithm, so -999 stands for it here and in the table.
        auto db = [](int v) { return v == 0 ? -999.0 : 20 * std::log10(v / 16000.0); };
        // Samples 20 and 21 are the two sides of frame 10. At the quietest level, 4000, 0.05 dB
        // allows about 23 steps, enough for integer rounding.
        EXPECT_NEAR(db(out[20]), c.left_db, 0.05) << c.volume << "/" << c.pan;
        EXPECT_NEAR(db(out[21]), c.right_db, 0.05) << c.volume << "/" << c.pan;
    }
    AudioMixer silent;
    silent.play(0, play_of(data.data(), 4, 480, 48000, 0));
    auto out = render(silent, 10);
    EXPECT_EQ(out[4], 0);
}

TEST(AudioMixer, SumsVoicesAndClampsTheSum) {
    auto high = constant_mono16(100, 30000);
    auto low = constant_mono16(100, -30000);
    AudioMixer m;
    m.play(0, play_of(high.data(), 4, 100, 48000));
    m.play(1, play_of(high.data(), 4, 100, 48000));
    // Volume 32 turns this voice into -15000, so the full sum is 45000. Clamping after each voice
    // instead would give 32767 - 15000 = 17767, so this also proves that the clamp comes last.
    m.play(2, play_of(low.data(), 4, 100, 48000, 32));
    auto out = render(m, 10);
    EXPECT_EQ(out[0], 32767) << "30000 + 30000 - 15000 clamps";
    AudioMixer n;
    n.play(0, play_of(low.data(), 4, 100, 48000));
    n.play(1, play_of(low.data(), 4, 100, 48000));
    EXPECT_EQ(render(n, 2)[1], -32768);
}

TEST(AudioMixer, ReadsEveryFormatCode) {
    const uint8_t u8[2] = {255, 0};
    const int8_t s8[2] = {-128, 127};
    const int16_t s16[2] = {-1234, 4321};
    struct Case { const void* data; int format; int16_t left, right; };
    // Even codes are mono and repeat the first value on both sides; odd ones are stereo. Eight-bit
    // samples widen by 256, unsigned ones after subtracting 128: 255 becomes 127 * 256 = 32512 and
    // 0 becomes -32768.
    const Case cases[] = {
        {u8, 0, 127 * 256, 127 * 256}, {u8, 1, 127 * 256, -128 * 256}, {s8, 2, -128 * 256, -128 * 256},
        {s8, 3, -128 * 256, 127 * 256}, {s16, 4, -1234, -1234},        {s16, 5, -1234, 4321},
    };
    for (const Case& c : cases) {
        AudioMixer m;
        m.play(0, play_of(c.data, c.format, 1, 48000));
        auto out = render(m, 2);
        EXPECT_EQ(out[0], c.left) << "format " << c.format;
        EXPECT_EQ(out[1], c.right) << "format " << c.format;
        // The sample is one frame long, so the second output frame must already be silent.
        EXPECT_EQ(out[2], 0) << "format " << c.format;
    }
}

TEST(AudioMixer, PassesEndOnExactFramesWithNotices) {
    // 1000 frames played for 2.5 passes: loops 1, 2, 3, the last pass 500 frames.
    auto data = constant_mono16(1000, 5000);
    AudioMixer m;
    m.play(3, play_of(data.data(), 4, 1000, 48000, 64, 128, 3, 500));
    std::vector<int16_t> out;
    // 30 blocks of 97 make 2910 frames, past the expected end at 2500. The pass ends at 1000, 2000
    // and 2500 all fall inside a block, none on its edge.
    for (int block = 0; block < 30; ++block) {  // odd block sizes cross the pass ends
        auto part = render(m, 97);
        out.insert(out.end(), part.begin(), part.end());
    }
    EXPECT_EQ(sounding_frames(out), 2500u);
    auto all = notices(m);
    // Each pass gives a loop notice, the shortened last one included, and the end notice follows
    // them.
    ASSERT_EQ(all.size(), 4u);
    for (int p = 0; p < 3; ++p) {
        EXPECT_EQ(all[p].kind, MIXER_NOTICE_LOOP);
        EXPECT_EQ(all[p].pass, p + 1);
        EXPECT_EQ(all[p].voice, 3);
    }
    EXPECT_EQ(all[3].kind, MIXER_NOTICE_END);
    EXPECT_EQ(all[3].pass, 3);
    EXPECT_EQ(all[3].serial, 7u);
}

TEST(AudioMixer, EndIsNoticedInTheBlockThatPlaysTheLastFrame) {
    auto data = constant_mono16(480, 100);
    AudioMixer m;
    m.play(0, play_of(data.data(), 4, 480, 48000));
    // Exactly the length of the sample: no later block is rendered that could deliver the end
    // notice.
    render(m, 480);
    auto all = notices(m);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1].kind, MIXER_NOTICE_END);
    EXPECT_FALSE(m.busy(0));
}

TEST(AudioMixer, EndlessPassesOfLessThanOneFrameStillAdvance) {
    const int16_t one = 1000;
    AudioMixer m;
    // At 192000 Hz each output frame advances four source frames, so a one-frame sample wraps four
    // times per output frame. Passes 0 repeats until stopped.
    m.play(0, play_of(&one, 4, 1, 192000, 64, 128, 0));
    auto out = render(m, 64);
    EXPECT_EQ(out[126], 1000);
    EXPECT_TRUE(m.busy(0));
    m.stop(0);
    // 64 output frames times four wraps is about 256 loop notices. Those the queue had no room for
    // are counted as dropped, hence the sum.
    EXPECT_GT(notices(m).size() + m.dropped_notices(), 200u);
}

TEST(AudioMixer, PreparedVoicesWaitForTheCommonStart) {
    auto data = constant_mono16(100, 1000);
    AudioMixer m;
    m.prepare(0, play_of(data.data(), 4, 100, 48000));
    m.prepare(1, play_of(data.data(), 4, 100, 48000));
    EXPECT_TRUE(m.busy(0));
    // A prepared voice already counts as busy but adds nothing to the output.
    EXPECT_EQ(render(m, 4)[0], 0);
    m.start_prepared();
    // Both voices sound from the very first frame, 1000 + 1000. The silent block before the start
    // does not count towards the position below.
    EXPECT_EQ(render(m, 4)[0], 2000);
    int32_t frames = 0, pass = 0;
    ASSERT_TRUE(m.position(0, &frames, &pass));
    EXPECT_EQ(frames, 4);
    EXPECT_EQ(pass, 1);
}

TEST(AudioMixer, RefusesBadPlays) {
    const int16_t one = 1;
    AudioMixer m;
    EXPECT_EQ(m.play(-1, play_of(&one, 4, 1, 48000)), -1);
    // The count itself is the first index out of range, just as format 6 below is the first code
    // past the last one.
    EXPECT_EQ(m.play(MIXER_MAX_VOICES, play_of(&one, 4, 1, 48000)), -1);
    EXPECT_EQ(m.play(0, play_of(nullptr, 4, 1, 48000)), -1);
    EXPECT_EQ(m.play(0, play_of(&one, 6, 1, 48000)), -1);
    EXPECT_EQ(m.play(0, play_of(&one, 4, 0, 48000)), -1);
    EXPECT_EQ(m.play(0, play_of(&one, 4, 1, 0)), -1);
    EXPECT_FALSE(m.busy(0));
}

TEST(AudioMixer, AStoppedVoiceIsNeverReadAgainWhileAnotherThreadRenders) {
    AudioMixer m;
    std::atomic<bool> done{false};
    std::thread device([&] {
        int16_t out[256 * 2];
        while (!done.load()) m.render(out, 256);
    });
    for (int round = 0; round < 200; ++round) {
        auto* data = new std::vector<int16_t>(4800, 1234);
        // Endless passes keep the voice running until stop, so the buffer is still in use when
        // stop is called. Stop may return only once render has finished with it.
        m.play(round % 4, play_of(data->data(), 4, 4800, 44100, 64, 128, 0));
        std::this_thread::yield();
        m.set(round % 4, 22050, 32, 10);
        m.stop(round % 4);
        delete data;  // the sanitizers catch a render that still reads it
    }
    // The render thread uses `m` and `done` by reference, so it is joined before either goes out
    // of scope.
    done.store(true);
    device.join();
    MixerNotice n{};
    while (m.pop_notice(&n)) {}
}

}  // namespace

namespace {

// A ring of the given capacity (frames), owned by the test.
struct TestStream {
    std::vector<int16_t> frames;
    MixerStream s;
    // Each frame takes two samples. The capacity must be a power of two, because positions are
    // wrapped with `capacity - 1` as a mask.
    explicit TestStream(uint32_t capacity) : frames(size_t(capacity) * 2) {
        s.frames = frames.data();
        s.capacity = capacity;
    }
};

}  // namespace

TEST(AudioMixer, FullScaleSwingsInterpolateWithoutOverflow) {
    // Neighbouring frames differ by 65535, more than an int16_t can hold.
    const int16_t swing[3] = {-32768, 32767, -32768};
    AudioMixer m;
    m.play(0, play_of(swing, 4, 3, 17000));
    auto out = render(m, 9);
    for (int f = 0; f < 9; ++f) {
        EXPECT_GE(out[2 * f], -32768);
        EXPECT_LE(out[2 * f], 32767);
    }
    // The step is 17000 / 48000 = 0.354 source frames, so frame 1 lies near -32768 + 0.354 *
    // 65535, about -9560.
    EXPECT_GT(out[2 * 1], -32768);  // between the first two frames, on the way up
}

// A producer thread writes a known sequence while render takes it: every frame comes out
// once and in order at volume 64 (silence only while the ring is empty), the end notice
// follows the last one, and a paused stream keeps its frames.
TEST(AudioMixer, StreamVoicePlaysWhatItsProducerWroteAndThenEnds) {
    constexpr uint32_t kTotal = 20000;
    TestStream t(1024);
    AudioMixer m;
    ASSERT_EQ(m.play_stream(3, &t.s, 64, 42), 0);
    std::thread producer([&] {
        uint32_t written = 0;
        while (written < kTotal) {
            // A full ring gives n = 0; the pass then writes nothing and yields until render has
            // made room.
            const uint32_t n = std::min(t.s.space(), kTotal - written);
            const uint32_t w = t.s.write.load(std::memory_order_relaxed);
            for (uint32_t i = 0; i < n; ++i) {
                // The write position keeps counting up and is masked only here: with 1024 frames,
                // position 1030 lands in slot 6.
                int16_t* f = t.s.frames + size_t((w + i) & (t.s.capacity - 1)) * 2;
                // Values start at 1 and -1 so that no written frame looks like silence, and 20000
                // frames stay below the repeat at 30000, so each value is unique.
                f[0] = int16_t(1 + (written + i) % 30000);
                f[1] = int16_t(-1 - int32_t((written + i) % 30000));
            }
            // Released after the samples are stored, so a reader that acquires the new position
            // also sees the frames behind it.
            t.s.write.store(w + n, std::memory_order_release);
            written += n;
            std::this_thread::yield();
        }
        // Set after the last write position; the other way round, render could see a finished,
        // empty ring and end the voice early.
        t.s.finished.store(1, std::memory_order_release);
    });
    std::vector<int16_t> got;
    // The block limit makes a voice that never ends fail the test instead of hanging it.
    for (int blocks = 0; blocks < 100000 && m.busy(3); ++blocks) {
        auto out = render(m, 256);
        for (size_t f = 0; f < 256; ++f)
            if (out[2 * f] != 0 || out[2 * f + 1] != 0) got.insert(got.end(), {out[2 * f], out[2 * f + 1]});
    }
    producer.join();
    ASSERT_EQ(got.size(), size_t(kTotal) * 2);
    for (uint32_t i = 0; i < kTotal; ++i) {
        ASSERT_EQ(got[2 * i], int16_t(1 + i % 30000)) << "frame " << i;
        ASSERT_EQ(got[2 * i + 1], int16_t(-1 - int32_t(i % 30000))) << "frame " << i;
    }
    EXPECT_EQ(t.s.played.load(), kTotal);
    auto n = notices(m);
    // A stream voice has no passes, so the end notice comes without any loop notice.
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(n[0].kind, MIXER_NOTICE_END);
    EXPECT_EQ(n[0].voice, 3);
    EXPECT_EQ(n[0].serial, 42u);

    TestStream p(16);
    for (int i = 0; i < 4; ++i) p.frames[size_t(i) * 2] = p.frames[size_t(i) * 2 + 1] = int16_t(100 * (i + 1));
    p.s.write.store(4);
    p.s.paused.store(1);
    // Finished and paused together: the pause wins, so the voice neither plays nor ends until it
    // is lifted.
    p.s.finished.store(1);
    ASSERT_EQ(m.play_stream(0, &p.s, 32, 1), 0);
    EXPECT_EQ(sounding_frames(render(m, 8)), 0u);
    EXPECT_TRUE(m.busy(0));
    p.s.paused.store(0);
    auto out = render(m, 8);
    EXPECT_EQ(out[0], 50);  // volume 32 halves
    EXPECT_EQ(out[6], 200);
    EXPECT_EQ(sounding_frames(out), 4u);
    EXPECT_FALSE(m.busy(0));
}

// The same stream voice plays a video's mono ring at its own rate: each sample is held
// for its share of output frames on both sides, an empty ring that never finishes plays
// silence and keeps the voice, and what arrives later plays on.
TEST(AudioMixer, MonoRingAtItsOwnRateIsHeldAndWaitsWhenEmpty) {
    MixerRing ring;
    const int16_t first[3] = {1000, -2000, 3000};
    ASSERT_EQ(ring.write(first, 3), 3u);
    AudioMixer m;
    ASSERT_EQ(m.play_stream(2, ring.stream(), 64, 7, 24000), 0);  // 2 output frames a sample
    auto out = render(m, 9);
    const int16_t want[9] = {1000, 1000, -2000, -2000, 3000, 3000, 0, 0, 0};
    for (int f = 0; f < 9; ++f) {
        EXPECT_EQ(out[2 * f], want[f]) << "frame " << f;
        EXPECT_EQ(out[2 * f + 1], want[f]) << "frame " << f;
    }
    EXPECT_TRUE(m.busy(2));
    // An odd number of empty frames: the two-frame hold must not run on through the silence, or
    // the next sample would start late or be cut short.
    EXPECT_EQ(sounding_frames(render(m, 301)), 0u);
    const int16_t later[1] = {500};
    ring.write(later, 1);
    out = render(m, 6);
    EXPECT_EQ(sounding_frames(out), 2u);
    EXPECT_EQ(out[0], 500);
    // Counts samples taken from the ring, 3 + 1, not the output frames they were held for or the
    // silence.
    EXPECT_EQ(ring.stream()->played.load(), 4u);
    EXPECT_TRUE(notices(m).empty());
    ASSERT_EQ(m.play_stream(1, ring.stream(), 64, 1, 0), -1);  // no rate
}

// A stereo ring keeps its two channels apart: the left values reach the left side only,
// the right ones the right side; a ring switched back to mono plays each value on both.
TEST(AudioMixer, StereoRingPlaysEachChannelOnItsSide) {
    MixerRing ring;
    ring.set_channels(2);
    EXPECT_EQ(ring.channels(), 2u);
    // The size counts single samples, so a stereo ring holds half as many frames.
    EXPECT_EQ(ring.space(), MixerRing::kSize / 2);
    const int16_t frames[6] = {1000, -1000, 2000, 300, -4000, 0};
    ASSERT_EQ(ring.write(frames, 3), 3u);
    AudioMixer m;
    ASSERT_EQ(m.play_stream(0, ring.stream(), 64, 3, 24000), 0);
    auto out = render(m, 6);
    const int16_t left[6] = {1000, 1000, 2000, 2000, -4000, -4000};
    const int16_t right[6] = {-1000, -1000, 300, 300, 0, 0};
    for (int f = 0; f < 6; ++f) {
        EXPECT_EQ(out[2 * f], left[f]) << "frame " << f;
        EXPECT_EQ(out[2 * f + 1], right[f]) << "frame " << f;
    }
    // The voice is stopped first, so nothing plays from the ring while its layout changes.
    m.stop(0);
    ring.set_channels(1);
    EXPECT_EQ(ring.space(), MixerRing::kSize);
    // In mono one frame is one value: only the 1000 is written, and the -1000 after it stays out.
    ring.write(frames, 1);
    ASSERT_EQ(m.play_stream(0, ring.stream(), 64, 4, MIXER_RATE), 0);
    out = render(m, 1);
    EXPECT_EQ(out[0], 1000);
    EXPECT_EQ(out[1], 1000);
}
