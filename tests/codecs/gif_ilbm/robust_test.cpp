// Damaged input: every truncation of small files of each format and fixed-seed random
// corruptions end in an error code or a consistent picture, never a crash, a hang or a
// read outside a buffer (the sanitizer build checks the last).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>

#include "base/error_codes.h"
#include "codecs/gif.h"
#include "codecs/ilbm.h"
#include "codecs/image_probe.h"
#include "core/memory.h"
#include "files/vfs_stream.h"
#include "graphics/image_file.h"
#include "tests/codecs/gif_ilbm/helpers.h"

using namespace c2;

namespace {

std::vector<std::string> seeds(const char* suffix)
{
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(CODECS2_SEEDS))
        if (e.path().string().ends_with(suffix)) out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
}

const uint32_t kGifFlags[] = {0, IMGLOAD_INDEXED | IMGLOAD_MASK | IMGLOAD_GETPALETTE,
                              IMGLOAD_MASK | IMGLOAD_CLEARCANVAS | IMGLOAD_KEEPSTREAM};

// Every frame of the file in 32-bit output, empty when it does not open; the other
// flag sets and the palette-only load are run too.
std::vector<std::vector<uint32_t>> gif_frames(const std::vector<uint8_t>& bytes)
{
    std::vector<std::vector<uint32_t>> frames;
    for (uint32_t flags : kGifFlags) {
        VfsStream* s = memory_stream(bytes);
        int32_t w = 0, h = 0, bits = 0;
        uint32_t count = 0;
        GifReader* r = gif_open(s, flags, &w, &h, &bits, &count);
        if (r) {
            const size_t bytes_per_frame = static_cast<size_t>(w) * h * ((flags & IMGLOAD_INDEXED) ? 1 : 4);
            for (uint32_t f = 0; f <= count; ++f) {
                uint32_t* palette = nullptr;
                int32_t key = 0;
                uint8_t* px = gif_frame_to_image(r, static_cast<int32_t>(f), &palette, nullptr, &key);
                EXPECT_EQ(px != nullptr, f < count);
                if (px && flags == 0) {
                    frames.emplace_back(w * h);
                    std::memcpy(frames.back().data(), px, bytes_per_frame);
                }
                sys_free(px);
                sys_free(palette);
            }
            // Random access back to the start.
            sys_free(gif_frame_to_image(r, 0, nullptr, nullptr, nullptr));
            gif_close(r);
        }
        if (flags & IMGLOAD_KEEPSTREAM) vfs_close(s);
    }
    ImageLoadRequest req{};
    req.flags = IMGLOAD_INDEXED | IMGLOAD_PALETTEONLY | IMGLOAD_GETPALETTE;
    ImageReadResult res;
    VfsStream* s = memory_stream(bytes);
    gif_read_image(s, &req, 0xFFFFFFFF, 0, &res);
    vfs_close(s);
    sys_free(res.pixels);
    sys_free(res.palette);
    return frames;
}

// The reader's code for the file under several flag sets; every code must be one the
// reader documents, and a success must hand out a buffer of the reported size.
void ilbm_all_flags(const std::vector<uint8_t>& bytes, std::vector<int>* codes = nullptr)
{
    const bool pbm = bytes.size() >= 12 && std::memcmp(bytes.data() + 8, "PBM ", 4) == 0;
    for (uint32_t flags :
         {0u, uint32_t(IMGLOAD_INDEXED | IMGLOAD_MASK | IMGLOAD_GETPALETTE), uint32_t(IMGLOAD_KEYCOLOR | IMGLOAD_MASK),
          uint32_t(IMGLOAD_INDEXED | IMGLOAD_PALETTEONLY | IMGLOAD_GETPALETTE)}) {
        VfsStream* s = memory_stream(bytes);
        int32_t key, w = 0, h = 0, depth, nranges;
        void* px = nullptr;
        uint32_t* pal = nullptr;
        IlbmColorRange ranges[128];
        const int r = ilbm_read(s, flags, pbm, nullptr, 0x00FF00, &key, &w, &h, &depth, &px, &pal, ranges, &nranges);
        vfs_close(s);
        EXPECT_TRUE(r == 0 || r == ERR_LOADPICTURE2 || r == ERR_NOPALETTE) << r;
        if (r == 0 && !(flags & IMGLOAD_PALETTEONLY)) {
            EXPECT_NE(px, nullptr);
            EXPECT_TRUE(image_size_ok(w, h));
            // Touch the last pixel: the buffer must be as large as reported.
            if (px) {
                const size_t last = static_cast<size_t>(w) * h - 1;
                volatile uint8_t b = (flags & IMGLOAD_INDEXED) ? static_cast<uint8_t*>(px)[last]
                                                               : static_cast<uint8_t*>(px)[last * 4 + 3];
                (void)b;
            }
        }
        if (codes) codes->push_back(r);
        sys_free(px);
        sys_free(pal);
    }
}

TEST(Robustness, EveryGifTruncationFailsOrGivesAPrefixOfTheFrames)
{
    for (const std::string& path : seeds(".gif")) {
        SCOPED_TRACE(path);
        const auto full = read_file(path);
        const auto frames = gif_frames(full);
        ASSERT_FALSE(frames.empty());
        for (size_t n = 0; n < full.size(); ++n) {
            const std::vector<uint8_t> cut(full.begin(), full.begin() + static_cast<ptrdiff_t>(n));
            const auto got = gif_frames(cut);
            if (n < 13) {
                EXPECT_TRUE(got.empty()) << "cut at " << n;
            }
            ASSERT_LE(got.size(), frames.size());
            for (size_t f = 0; f < got.size(); ++f) ASSERT_EQ(got[f], frames[f]) << "cut at " << n << " frame " << f;
        }
    }
}

TEST(Robustness, EveryIlbmTruncationEndsInADocumentedCode)
{
    for (const std::string& path : seeds(".iff")) {
        SCOPED_TRACE(path);
        const auto full = read_file(path);
        std::vector<int> codes;
        ilbm_all_flags(full, &codes);
        ASSERT_EQ(codes[0], 0) << "the whole file loads";
        // A cut before the BODY chunk's identifier cannot load; after it, a compressed
        // body reads the missing bytes as 0xFF and an uncompressed one fails.
        const size_t body = static_cast<size_t>(
            std::search(full.begin(), full.end(), std::begin("BODY"), std::begin("BODY") + 4) - full.begin());
        for (size_t n = 0; n < full.size(); ++n) {
            std::vector<int> cut_codes;
            ilbm_all_flags(std::vector<uint8_t>(full.begin(), full.begin() + static_cast<ptrdiff_t>(n)), &cut_codes);
            if (n < body + 4) {
                EXPECT_EQ(cut_codes[0], ERR_LOADPICTURE2) << "cut at " << n;
            }
        }
    }
}

TEST(Robustness, RandomCorruptionsEndInADocumentedCode)
{
    std::mt19937 rng(20261215);
    for (const std::string& path : seeds("")) {
        SCOPED_TRACE(path);
        const auto full = read_file(path);
        const bool gif = path.ends_with(".gif");
        for (int trial = 0; trial < 400; ++trial) {
            auto bytes = full;
            const int changes = 1 + static_cast<int>(rng() % 6);
            for (int c = 0; c < changes; ++c) {
                const size_t at = rng() % bytes.size();
                // The screen and BMHD sizes stay: a corrupted size is a large but valid
                // picture that only makes this test slow (the fuzz targets cover it).
                if (gif ? (at >= 6 && at < 10) : (at >= 20 && at < 24)) continue;
                bytes[at] = static_cast<uint8_t>(rng());
            }
            if (gif) {
                gif_frames(bytes);
            } else {
                ilbm_all_flags(bytes);
            }
        }
    }
}

}  // namespace
