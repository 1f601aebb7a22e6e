// The channel table end to end over SDL's dummy (real time, silent) and disk outputs.
#include "media/audio_channels.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/error_codes.h"
#include "core/event_queue.h"
#include "media/sound_stream.h"
#include "tests/test_support/scratch_dir.h"

namespace {

// Plays constant-valued mono samples through the channel table and checks the events, the channel
// choice, stopping during playback and the recorded level. spec_of points a play request at a
// TestSample's buffer, snd_play_sample gives it a channel, snd_start_pending starts it, and
// events_until drains the queue that playback posts to. The queue is set up before the channels
// and freed after them. The buffer points into the sample's own vector, so a TestSample has to
// stay alive and in place while it plays.
struct TestSample {
    std::vector<int16_t> frames;
    SoundBuffer buffer{};
    explicit TestSample(int count, int16_t value = 8000) : frames(count, value) {
        buffer.data = frames.data();
        buffer.bits = 16;
        buffer.bytes_per_frame = 2;
        buffer.channels = 1;
        buffer.frames = count;
        buffer.format = 4;
        buffer.frequency = 48000;
    }
};

// Channel -1 lets the table choose, while a number asks for that channel. With the default time of
// -1 the sample plays through once, as the one-second recording shows.
SamplePlaySpec spec_of(TestSample& s, int32_t number, int32_t channel = -1, int32_t time_ms = -1,
                       int32_t volume = 64) {
    return SamplePlaySpec{&s.buffer, ObjectId{number, nullptr}, 48000, volume, 128, time_ms, 1, channel};
}

class AudioChannels : public ::testing::Test {
protected:
    void SetUp() override {
        // A driver already named in the environment is kept. This has to come before the channels
        // open, because SDL reads the variable when audio starts.
        if (!std::getenv("SDL_AUDIODRIVER")) setenv("SDL_AUDIODRIVER", "dummy", 1);
        ASSERT_EQ(evq_init(), 0);
        ASSERT_EQ(snd_channels_init(30), 0);
    }
    void TearDown() override {
        snd_channels_close();
        evq_free();
    }
};

struct Event {
    int kind, number, first, second;
};

// Takes events until one of `kind` arrives or the time runs out.
std::vector<Event> events_until(int kind, int timeout_ms) {
    // Holds everything taken, with the awaited event last. After a timeout it holds only what
    // came, so callers have to check the contents.
    std::vector<Event> got;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
        int k = 0, first = 0, second = 0;
        ObjectId id{};
        if (evq_pop(&k, &id, &first, &second)) {
            got.push_back(Event{k, id.number, first, second});
            if (k == kind) break;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    return got;
}

TEST_F(AudioChannels, ASampleForATimePostsEveryLoopAndOneEnd) {
    snd_set_event("onsampleloop", 1);
    snd_set_event("onsampleend", 1);
    TestSample s(9600);  // 200 ms
    int32_t channel = -1;
    ASSERT_EQ(snd_play_sample(spec_of(s, 42, -1, 500), &channel), 0);
    EXPECT_EQ(channel, 0);
    ASSERT_EQ(snd_start_pending(), 0);
    EXPECT_TRUE(snd_sample_is_playing(&s.buffer));
    auto got = events_until(EVK_SAMPLE_END, 3000);
    // Passes start at 0, 200 and 400 ms, and the time limit cuts the third at 500 ms: three loop
    // events and one end.
    ASSERT_EQ(got.size(), 4u);
    for (int p = 0; p < 3; ++p) {
        EXPECT_EQ(got[p].kind, EVK_SAMPLE_LOOP);
        EXPECT_EQ(got[p].first, 200 * p) << "time at the start of pass " << p + 1;
        EXPECT_EQ(got[p].second, p + 1);
        EXPECT_EQ(got[p].number, 42);
    }
    EXPECT_EQ(got[3].kind, EVK_SAMPLE_END);
    EXPECT_EQ(got[3].first, 500);
    EXPECT_EQ(got[3].second, 3);
    EXPECT_FALSE(snd_sample_is_playing(&s.buffer));
    int32_t type = 0;
    ObjectId owner{};
    ASSERT_EQ(snd_channel_status(0, &type, &owner), 0);
    EXPECT_EQ(type, CHAN_OWNER_NONE);
    snd_set_event("onsampleloop", 0);
    snd_set_event("onsampleend", 0);
}

TEST_F(AudioChannels, AllocationTakesFreeChannelsAndRefusesWhenAllPlay) {
    // Five seconds of sound, so the channels are still busy during the checks below.
    TestSample s(48000 * 5);
    for (int i = 0; i < 8; ++i) {
        int32_t channel = -1;
        ASSERT_EQ(snd_play_sample(spec_of(s, 100 + i), &channel), 0);
        EXPECT_EQ(channel, i);
    }
    snd_start_pending();
    int32_t channel = -1;
    EXPECT_EQ(snd_play_sample(spec_of(s, 200), &channel), ERR_NOCHANNEL);
    EXPECT_EQ(snd_play_sample(spec_of(s, 200, 8), &channel), ERR_CHANNELRANGE);
    EXPECT_EQ(snd_play_sample(spec_of(s, 201, 5), &channel), 0) << "a named busy channel is taken";
    int32_t type = 0;
    ObjectId owner{};
    ASSERT_EQ(snd_channel_status(5, &type, &owner), 0);
    EXPECT_EQ(type, CHAN_OWNER_SAMPLE);
    EXPECT_EQ(owner.number, 201);
    EXPECT_EQ(snd_channel_status(-1, &type, &owner), ERR_CHANNELRANGE);
    // All eight channels play the same buffer, so the channel number limits the stop to one; the
    // next free choice is then 2, not 0.
    snd_stop_sample(&s.buffer, 2);
    ASSERT_EQ(snd_channel_status(2, &type, &owner), 0);
    EXPECT_EQ(type, CHAN_OWNER_NONE);
    channel = -1;
    EXPECT_EQ(snd_play_sample(spec_of(s, 202), &channel), 0);
    EXPECT_EQ(channel, 2);
    snd_channels_stop_all();
    EXPECT_FALSE(snd_sample_is_playing(&s.buffer));
}

TEST_F(AudioChannels, StoppingWhileTheDeviceRendersLeavesTheDataAlone) {
    for (int round = 0; round < 20; ++round) {
        auto* s = new TestSample(4800);
        int32_t channel = -1;
        ASSERT_EQ(snd_play_sample(spec_of(*s, round, -1, 0), &channel), 0);
        snd_start_pending();
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        snd_channel_set_attrs(&s->buffer, 22050, 10, 0, -1);
        // The stop may return only when no render still reads the frames, since they are freed
        // right after.
        snd_stop_sample(&s->buffer, -1);
        delete s;  // ASan and TSan see a render that still reads it
    }
}

std::string run(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[512];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    pclose(p);
    return out;
}

double stat_value(const std::string& text, const std::string& label) {
    size_t at = text.find(label);
    // A missing label, as with empty output from run, gives -1, which the length check rejects.
    if (at == std::string::npos) return -1;
    at = text.find(':', at);
    return std::atof(text.c_str() + at + 1);
}

// Plays one second at the volume into the disk output; sox's statistics of what sounds.
std::string record_one_second(const ScratchDir& dir, const char* name, int volume) {
    std::string file = dir.file(name);
    // Both variables are overwritten before the channels open, so each recording goes to its own
    // file.
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
    snd_set_event("onsampleend", 1);
    if (snd_channels_init(30) != 0) return "";
    TestSample s(48000, 16000);
    int32_t channel = -1;
    if (snd_play_sample(spec_of(s, 1, -1, -1, volume), &channel) == 0) {
        snd_start_pending();
        events_until(EVK_SAMPLE_END, 4000);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    snd_channels_close();
    snd_set_event("onsampleend", 0);
    // The raw file has no header, so its format is spelled out. The first silence trims the start,
    // reverse brings the tail forward for the second, and the last reverse restores the order.
    // stat prints to stderr, hence the redirection.
    return run("/usr/bin/sox -t raw -r 48000 -e signed -b 16 -c 2 " + file +
               " -n silence 1 1 0.01% reverse silence 1 1 0.01% reverse stat 2>&1");
}

TEST(AudioDisk, ASecondOfSoundLeavesASecondAndHalfVolumeIsSixDecibelsDown) {
    ScratchDir dir;
    ASSERT_FALSE(dir.path.empty());
    ASSERT_EQ(evq_init(), 0);
    std::string full = record_one_second(dir, "full.raw", 64);
    std::string half = record_one_second(dir, "half.raw", 32);
    evq_free();
    EXPECT_NEAR(stat_value(full, "Length (seconds)"), 1.0, 0.03) << full;
    EXPECT_NEAR(stat_value(half, "Length (seconds)"), 1.0, 0.03) << half;
    double a = stat_value(full, "Maximum amplitude"), b = stat_value(half, "Maximum amplitude");
    ASSERT_GT(b, 0) << half;
    // Halving the amplitude gives 20 * log10(0.5) = -6.02 dB.
    EXPECT_NEAR(20 * std::log10(b / a), -6.02, 0.1);
}

}  // namespace
