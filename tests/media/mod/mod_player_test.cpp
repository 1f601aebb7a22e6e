// Modules are built here cell by cell; the replayer renders them at 48000 Hz.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/memory.h"
#include "media/mod_player.h"
#include "tests/test_support/scratch_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct ModBuilder {
    int patterns = 1;
    Bytes header = Bytes(1084, 0);
    Bytes cells;
    std::vector<Bytes> samples = std::vector<Bytes>(32);

    ModBuilder(int pattern_count = 1, int song_length = 1) : patterns(pattern_count), cells(size_t(pattern_count) * 1024, 0)
    {
        std::memcpy(header.data() + 1080, "M.K.", 4);
        header[950] = static_cast<uint8_t>(song_length);
        for (int i = 0; i < pattern_count && i < 128; ++i) header[952 + i] = static_cast<uint8_t>(i);
    }
    void order(int index, int pattern) { header[952 + index] = static_cast<uint8_t>(pattern); }
    // Sizes in bytes (even); loop start and length in bytes too.
    void sample(int n, const Bytes& data, int volume, int finetune = 0, int loop_start = 0, int loop_length = 2,
                int length_field = -1)
    {
        uint8_t* h = header.data() + 20 + (n - 1) * 30;
        const int words = length_field >= 0 ? length_field : int(data.size() / 2);
        h[22] = uint8_t(words >> 8), h[23] = uint8_t(words);
        h[24] = uint8_t(finetune);
        h[25] = uint8_t(volume);
        h[26] = uint8_t((loop_start / 2) >> 8), h[27] = uint8_t(loop_start / 2);
        h[28] = uint8_t((loop_length / 2) >> 8), h[29] = uint8_t(loop_length / 2);
        samples[size_t(n)] = data;
    }
    void cell(int pattern, int row, int channel, int sample, int period, int effect = 0, int param = 0)
    {
        uint8_t* c = cells.data() + size_t(pattern) * 1024 + size_t(row) * 16 + size_t(channel) * 4;
        c[0] = uint8_t((sample & 0xF0) | (period >> 8 & 15));
        c[1] = uint8_t(period);
        c[2] = uint8_t((sample & 15) << 4 | (effect & 15));
        c[3] = uint8_t(param);
    }
    Bytes build() const
    {
        Bytes out = header;
        out.insert(out.end(), cells.begin(), cells.end());
        for (int i = 1; i <= 31; ++i) out.insert(out.end(), samples[size_t(i)].begin(), samples[size_t(i)].end());
        return out;
    }
};

// A loaded player over its own copy of the image.
struct Player {
    Bytes image;
    ModPlayer* p = nullptr;
    explicit Player(const Bytes& bytes) : image(bytes)
    {
        const size_t need = mod_load(nullptr, image.data(), image.size(), kModRate);
        if (need) {
            p = static_cast<ModPlayer*>(sys_alloc(need, 1));
            mod_load(p, image.data(), image.size(), kModRate);
        }
    }
    ~Player() { sys_free(p); }
    std::vector<int16_t> render(uint32_t frames)
    {
        std::vector<int16_t> out(size_t(frames) * 2);
        mod_render(p, out.data(), frames);
        return out;
    }
};

// First frames of sound after at least `gap` silent frames (either channel above level).
std::vector<long> onsets(const std::vector<int16_t>& lr, int level = 400, long gap = 200)
{
    std::vector<long> found;
    long quiet = gap;
    for (size_t f = 0; f < lr.size() / 2; ++f) {
        const bool loud = std::abs(lr[2 * f]) > level || std::abs(lr[2 * f + 1]) > level;
        if (loud && quiet >= gap) found.push_back(long(f));
        quiet = loud ? 0 : quiet + 1;
    }
    return found;
}

// A short unlooped sample of constant value: about 1470 frames at period 428.
Bytes flat(int bytes = 256, int8_t value = 64) { return Bytes(size_t(bytes), uint8_t(value)); }

int run(const std::string& command)
{
    const int status = std::system(("(" + command + ") 1>&2").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(ModPlayer, SilentFirstTickThenOnsetsEveryRow)
{
    for (int speed : {6, 3, 2}) {
        ModBuilder m;
        m.sample(1, flat(), 64);
        for (int row = 0; row < 8; ++row) m.cell(0, row, 1, 1, 428);
        m.cell(0, 0, 0, 0, 0, 15, speed);
        Player pl(m.build());
        ASSERT_NE(pl.p, nullptr);
        const auto out = pl.render(960 + 8 * 960 * uint32_t(speed));
        for (int f = 0; f < 960; ++f) ASSERT_EQ(out[size_t(2 * f)] | out[size_t(2 * f + 1)], 0) << f;
        const auto found = onsets(out);
        ASSERT_EQ(found.size(), 8u) << speed;
        for (size_t k = 0; k < found.size(); ++k) EXPECT_EQ(found[k], 960 + long(k) * 1920 * speed / 2);
        // Voice 1 alone: the whole sound is on the first channel, at 64 x 63 x 255 >> 7.
        EXPECT_EQ(out[size_t(2 * 960)], (64 * 63 * 255) >> 7);
        EXPECT_EQ(out[size_t(2 * 960 + 1)], 0);
    }
}

TEST(ModPlayer, VoicesOneAndTwoLeftZeroAndThreeRight)
{
    for (int channel = 0; channel < 4; ++channel) {
        ModBuilder m;
        m.sample(1, flat(), 64);
        m.cell(0, 0, channel, 1, 428);
        Player pl(m.build());
        const auto out = pl.render(3000);
        long left = 0, right = 0;
        for (size_t f = 0; f < 3000; ++f) left += std::abs(out[2 * f]), right += std::abs(out[2 * f + 1]);
        const bool on_left = channel == 1 || channel == 2;
        EXPECT_EQ(left > 0, on_left) << channel;
        EXPECT_EQ(right > 0, !on_left) << channel;
    }
}

namespace {

// Rows 0 to 31 each with a note whose volume (row + 1) tells the row; E60 at row 8, a
// second E60 at row 10 (ignored while the loop is set), E62 at row 15.
ModBuilder loop_module()
{
    ModBuilder m;
    m.sample(1, flat(), 64);
    for (int row = 0; row < 32; ++row) m.cell(0, row, 1, 1, 428, 12, row + 1);
    m.cell(0, 8, 0, 0, 0, 14, 0x60);
    m.cell(0, 10, 0, 0, 0, 14, 0x60);
    m.cell(0, 15, 0, 0, 0, 14, 0x62);
    m.cell(0, 0, 2, 0, 0, 15, 2);
    m.cell(0, 31, 3, 0, 0, 13, 0);
    return m;
}

}  // namespace

TEST(ModPlayer, PatternLoopPlaysRowsEightToFifteenThreeTimes)
{
    Player pl(loop_module().build());
    const uint32_t row_frames = 960 * 2;
    const auto out = pl.render(960 + 48 * row_frames);
    std::vector<int> rows;
    for (long f : onsets(out, 100)) {
        const int value = out[size_t(2 * f + 20)];
        int volume = 0;
        for (int v = 1; v <= 63; ++v)
            if ((64 * v * 255) >> 7 == value) volume = v;
        rows.push_back(volume - 1);
    }
    std::vector<int> want;
    for (int r = 0; r < 16; ++r) want.push_back(r);
    for (int pass = 0; pass < 2; ++pass)
        for (int r = 8; r < 16; ++r) want.push_back(r);
    for (int r = 16; r < 32; ++r) want.push_back(r);
    ASSERT_GE(rows.size(), want.size());
    rows.resize(want.size());
    EXPECT_EQ(rows, want);
}

TEST(ModPlayer, OnsetsAgreeWithOpenmpt123)
{
    ScratchDir dir;
    ModBuilder m = loop_module();
    for (int row = 0; row < 32; ++row) m.cell(0, row, 1, 1, 428, 12, 48);
    // The replayer keeps the first E60 while the loop is set; openmpt123 moves the loop
    // start to a second one: the comparison leaves the second one out.
    m.cell(0, 10, 0, 0, 0);
    m.cell(0, 20, 1, 1, 428, 15, 4);     // speed 4 from row 20 on
    m.cell(0, 24, 2, 1, 320, 14, 0xE1);  // a pattern delay of one row
    const Bytes mod = m.build();
    const std::string path = dir.file("t.mod");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(mod.data()), long(mod.size()));
    ASSERT_EQ(run("cd '" + dir.path + "' && openmpt123 --quiet --render --no-float --samplerate 48000 --channels 2 "
                  "--filter 1 --ramping 0 --dither 0 --force t.mod"),
              0);
    std::ifstream in(path + ".wav", std::ios::binary);
    const Bytes wav((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GT(wav.size(), 44u);
    size_t data = 12;
    while (data + 8 <= wav.size() && std::memcmp(wav.data() + data, "data", 4) != 0)
        data += 8 + (wav[data + 4] | wav[data + 5] << 8 | wav[data + 6] << 16 | size_t(wav[data + 7]) << 24);
    ASSERT_LE(data + 8, wav.size());
    std::vector<int16_t> reference((wav.size() - data - 8) / 2);
    std::memcpy(reference.data(), wav.data() + data + 8, reference.size() * 2);
    int peak = 0;
    for (int16_t v : reference) peak = std::max(peak, std::abs(int(v)));
    const auto theirs = onsets(reference, peak / 4);
    Player pl(mod);
    const auto ours = onsets(pl.render(uint32_t(reference.size() / 2) + 960), 8032 / 4);
    // Row 0 sounds at once there and after the silent first tick (960 frames) here.
    ASSERT_GE(theirs.size(), 40u);
    ASSERT_GE(ours.size(), theirs.size());
    for (size_t k = 0; k < theirs.size(); ++k) EXPECT_NEAR(ours[k] - 960, theirs[k], 48) << "onset " << k;
}

TEST(ModPlayer, TimingAndSpeedEffects)
{
    struct Case {
        int param;
        int speed, tempo, samples_per_tick;
    } cases[] = {{0x00, 6, 125, 1920}, {0x1F, 31, 125, 1920}, {0x20, 6, 32, 7500}, {0x7D, 6, 125, 1920},
                 {0xFF, 6, 255, 941}};
    for (const Case& c : cases) {
        ModBuilder m;
        m.cell(0, 0, 0, 0, 0, 15, c.param);
        Player pl(m.build());
        pl.render(961);
        EXPECT_EQ(pl.p->speed, c.speed) << c.param;
        EXPECT_EQ(pl.p->tempo, c.tempo) << c.param;
        EXPECT_EQ(pl.p->samples_per_tick, c.samples_per_tick) << c.param;
    }
    // During a pattern delay the row field already shows the next row.
    ModBuilder d;
    d.cell(0, 0, 0, 0, 0, 14, 0xE2);
    Player pl(d.build());
    pl.render(960 + 6 * 960 * 2 + 10);
    EXPECT_EQ(pl.p->row, 1);
    EXPECT_EQ(pl.p->pattern_delay, 0);
}

TEST(ModPlayer, BreakJumpAndSongLengthWrap)
{
    struct Case {
        int song_length, effect_b, effect_d;  // -1: no such effect
        int order, row;
    } cases[] = {
        {3, 2, 0x12, 2, 12},  // B and D: row 12 of order entry 2
        {3, -1, 0x00, 1, 0},  // D00: row 0 of the next entry
        {3, -1, 0x64, 1, 0},  // D with row 64: as D00
        {3, 5, -1, 0, 0},     // a jump beyond the song goes to entry 0
        {200, 150, -1, 0, 0}, // a song length above 128 plays as 128
    };
    for (const Case& c : cases) {
        ModBuilder m(3, c.song_length);
        if (c.effect_b >= 0) m.cell(0, 0, 0, 0, 0, 11, c.effect_b);
        if (c.effect_d >= 0) m.cell(0, 0, 1, 0, 0, 13, c.effect_d);
        Player pl(m.build());
        pl.render(961);
        EXPECT_EQ(pl.p->order_position, c.order) << c.effect_b << " " << c.effect_d;
        EXPECT_EQ(pl.p->row, c.row) << c.effect_b << " " << c.effect_d;
        EXPECT_LE(pl.p->song_length, 128);
    }
}

TEST(ModPlayer, ImagesShorterThanTheirPatternsAreRefused)
{
    ModBuilder m(3, 3);
    Bytes image = m.build();
    EXPECT_GT(mod_load(nullptr, image.data(), image.size(), kModRate), 0u);
    EXPECT_EQ(mod_header_fits(image.data(), int64_t(image.size())), 1);
    image.resize(image.size() - 1);
    EXPECT_EQ(mod_load(nullptr, image.data(), image.size(), kModRate), 0u);
    EXPECT_EQ(mod_header_fits(image.data(), int64_t(image.size())), 0);
    image.resize(1083);
    EXPECT_EQ(mod_load(nullptr, image.data(), image.size(), kModRate), 0u);
}

TEST(ModPlayer, NoteIndexAndPeriods)
{
    EXPECT_EQ(mod_period(856, 0, 0), 856);
    EXPECT_EQ(mod_period(856, 0, 12), 428);
    EXPECT_EQ(mod_period(428, 8, 0), 453);     // finetune -8
    EXPECT_EQ(mod_period(113, 0, 7), 113);     // capped at the last note
    EXPECT_EQ(mod_period(1000, 0, 0), 113);    // in no row: index 35
    EXPECT_EQ(mod_period(907, 3, 0), mod_period(113, 3, 0));  // only in a later row: index 35
}

TEST(ModPlayer, CraftedSamplesStayInsideTheirBytes)
{
    // Each module is rendered under the sanitizers; samples sit between guard samples of
    // a known value that must stay as they are and must never be heard.
    struct Case {
        const char* what;
        int length_field, loop_start, loop_length;
        int effect, param, period;
    } cases[] = {
        {"loop past the end", 32, 40, 200, 0, 0, 428},
        {"loop start past the end", 32, 100, 20, 0, 0, 428},
        {"invert loop past the end", 32, 40, 200, 14, 0xFF, 428},
        {"invert loop on a loop to the end", 32, 16, 48, 14, 0xF8, 428},
        {"offset past a looped end", 32, 8, 40, 9, 0xFF, 428},
        {"offset past the end", 32, 0, 2, 9, 0x80, 428},
        {"period in no row", 32, 8, 40, 0, 0, 4095},
        {"tiny period", 32, 8, 40, 0, 0, 1},
        {"fine slides below zero", 32, 8, 40, 14, 0x1F, 113},
        {"cut by the image end", 30000, 8, 20000, 14, 0xF1, 428},
    };
    for (const Case& c : cases) {
        ModBuilder m;
        m.sample(1, Bytes(64, 0x55), 64);
        m.sample(2, Bytes(64, 10), 64, 0, c.loop_start, c.loop_length, c.length_field);
        m.sample(3, Bytes(64, 0x55), 64);
        for (int row = 0; row < 64; ++row) m.cell(0, row, 1, row % 4 == 0 ? 2 : 0, row % 4 == 0 ? c.period : 0,
                                                     c.effect, c.param);
        Bytes image = m.build();
        const size_t sample2 = image.size() - 128;
        Player pl(image);
        ASSERT_NE(pl.p, nullptr) << c.what;
        pl.render(48000);
        // Guard bytes (sample 1 before, sample 3 behind) are unchanged.
        for (size_t i = sample2 - 64; i < sample2; ++i) ASSERT_EQ(pl.image[i], 0x55) << c.what;
        if (c.length_field != 30000) {
            for (size_t i = sample2 + 64; i < image.size(); ++i) ASSERT_EQ(pl.image[i], 0x55) << c.what;
        }
        for (const ModVoice& v : pl.p->voices) {
            const ModSample& s = pl.p->samples[v.sample];
            if (v.position >= 0) {
                EXPECT_LE(v.position, std::max(s.length, s.loop_end) + 0x7FFFF) << c.what;
            }
        }
    }
}

TEST(ModPlayer, InvertLoopChangesTheImageAndARestartPlaysIt)
{
    ModBuilder m;
    Bytes data(64);
    for (int i = 0; i < 64; ++i) data[size_t(i)] = uint8_t(i * 3);
    m.sample(1, data, 64, 0, 16, 32);
    m.cell(0, 0, 1, 1, 428, 14, 0xFF);
    for (int row = 1; row < 64; ++row) m.cell(0, row, 1, 0, 0, 14, 0xFF);
    Player pl(m.build());
    const auto first = pl.render(48000);
    const size_t at = pl.image.size() - 64;
    int changed = 0;
    for (int i = 0; i < 64; ++i) {
        const bool in_loop = i >= 16 && i < 48;
        if (pl.image[at + size_t(i)] != data[size_t(i)]) {
            ++changed;
            EXPECT_TRUE(in_loop) << i;
            EXPECT_EQ(pl.image[at + size_t(i)], uint8_t(~data[size_t(i)]));
        }
    }
    EXPECT_GT(changed, 0);
    uint8_t* image = pl.p->image;
    mod_load(pl.p, image, pl.image.size(), kModRate);
    const auto second = pl.render(48000);
    EXPECT_NE(first, second);
}

TEST(ModPlayer, FilterSwitchesAndKeepsItsMemory)
{
    ModBuilder m;
    Bytes data(64);
    for (int i = 0; i < 64; ++i) data[size_t(i)] = uint8_t(i & 1 ? 100 : -100);
    m.sample(1, data, 64, 0, 0, 64);
    m.cell(0, 0, 1, 1, 214);
    m.cell(0, 1, 0, 0, 0, 14, 0x00);
    m.cell(0, 2, 0, 0, 0, 14, 0x01);
    Player plain(m.build());
    ModBuilder n = m;
    n.cell(0, 1, 0, 0, 0, 0, 0);
    n.cell(0, 2, 0, 0, 0, 0, 0);
    Player ref(n.build());
    const auto a = plain.render(960 + 5760);
    const auto b = ref.render(960 + 5760);
    EXPECT_EQ(a, b);  // row 0: filter off in both
    const auto c = plain.render(5760);
    const auto d = ref.render(5760);
    EXPECT_EQ(plain.p->filter_on, 1);
    EXPECT_NE(c, d);
    plain.render(5760);
    EXPECT_EQ(plain.p->filter_on, 0);
    float memory[8];
    std::memcpy(memory, plain.p->filter_memory, sizeof memory);
    plain.render(100);
    EXPECT_EQ(std::memcmp(memory, plain.p->filter_memory, sizeof memory), 0);
}

TEST(ModPlayer, PendingPositionChangeIsBounded)
{
    ModBuilder m(2, 2);
    Player pl(m.build());
    pl.p->pending_change = 1;
    pl.p->pending_order = 1;
    pl.p->pending_row = 0;
    pl.render(10);
    EXPECT_EQ(pl.p->order_position, 1);
    EXPECT_EQ(pl.p->pending_change, 0);
    pl.p->pending_change = 1;
    pl.p->pending_order = 250;
    pl.p->pending_row = 200;
    pl.render(3000);
    EXPECT_LT(pl.p->order_position, 2);
    EXPECT_LT(pl.p->row, 64);
}

// The song has no end: where the order list wraps or a jump leads back, the next row
// sounds on at once from the entry it names, and a render in blocks of odd sizes is the
// continuous render sample for sample. Speed 1 (one tick of 960 frames per row) keeps
// the songs short; a looping voice sounds throughout. `again` is the frame of the tick
// that reads the song's first row anew, `entry` the order position right behind it.
TEST(ModPlayer, SongGoesOnWhereItStartsAgain)
{
    struct Case {
        const char* name;
        int patterns, song_length;
        void (*cells)(ModBuilder&);
        long again;
        int entry;
    } cases[] = {
        // Rows are read at frame 960 x (ticks so far + 1).
        {"wrap after two entries", 2, 2, [](ModBuilder& m) { m.cell(0, 1, 1, 0, 0, 13, 0); m.cell(1, 1, 1, 0, 0, 13, 0); },
         4800, 0},
        {"jump back to the entry playing", 2, 2,
         [](ModBuilder& m) { m.cell(0, 1, 1, 0, 0, 13, 0); m.cell(1, 1, 1, 0, 0, 11, 1); }, 4800, 1},
        {"a jump beyond the song length", 2, 2,
         [](ModBuilder& m) { m.cell(0, 1, 1, 0, 0, 13, 0); m.cell(1, 1, 1, 0, 0, 11, 7); }, 4800, 0},
        {"a break in a one-entry song", 1, 1, [](ModBuilder& m) { m.cell(0, 1, 1, 0, 0, 13, 0); }, 2880, 0},
        {"a pattern loop back to row 0", 1, 1,
         [](ModBuilder& m) {
             m.cell(0, 0, 1, 0, 0, 14, 0x60);
             m.cell(0, 1, 1, 0, 0, 14, 0x61);
             m.cell(0, 2, 1, 0, 0, 13, 0);
         },
         5760, 0},
        // Tempo 128: 1875 mixing steps per tick after the first 1920.
        {"tempo 128", 1, 1, [](ModBuilder& m) { m.cell(0, 0, 2, 0, 0, 15, 128); m.cell(0, 2, 1, 0, 0, 13, 0); }, 3773, 0},
    };
    Bytes saw(64);
    for (size_t i = 0; i < saw.size(); ++i) saw[i] = uint8_t(i * 4 - 128);
    for (const Case& c : cases) {
        ModBuilder m(c.patterns, c.song_length);
        m.sample(1, saw, 64, 0, 0, 64);
        m.cell(0, 0, 0, 1, 428);
        m.cell(0, 0, 3, 0, 0, 15, 1);
        c.cells(m);
        const uint32_t total = 12000;
        Player whole(m.build()), split(m.build());
        const auto want = whole.render(total);
        std::vector<int16_t> got(size_t(total) * 2);
        int entry = -1;
        for (uint32_t done = 0; done < total;) {
            const uint32_t n = std::min({total - done, 777u, done < uint32_t(c.again) ? uint32_t(c.again) + 1 - done : 777u});
            mod_render(split.p, got.data() + 2 * done, n);
            done += n;
            if (done == uint32_t(c.again) + 1) entry = split.p->order_position;
        }
        EXPECT_EQ(entry, c.entry) << c.name;
        EXPECT_TRUE(got == want) << c.name;
        // Sound on both sides of the point where the song starts again.
        for (long from : {c.again - 100, c.again, c.again + 2000}) {
            bool sounds = false;
            for (long f = from; f < from + 100; ++f) sounds |= want[size_t(2 * f + 1)] != 0;
            EXPECT_TRUE(sounds) << c.name << " at " << from;
        }
    }
}
