// Writes raw RGB frames (640 x 480, rgb24, one after the other) as a Motion-JPEG AVI at
// quality 90 through our writer, then reads every frame back through our reader; prints
// the median time of each.
//
//   anim_bench <frames.rgb> <width> <height> <out folder> <runs>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/codecs/bench_timing.h"
#include "codecs/avi_reader.h"
#include "codecs/avi_writer.h"
#include "core/memory.h"
#include "files/vfs_stream.h"

// Times two closures in turn through median_ms: a write that packs raw frames into an AVI, and a
// read that decodes that AVI frame by frame. The write has to run first, because the read opens
// the file its last run left behind and compares the frame count with frames. A failed check
// inside a run ends the process with code 1, so no median is printed from a broken run.
int main(int argc, char** argv)
{
    if (argc < 6) {
        std::fprintf(stderr, "usage: anim_bench <frames.rgb> <width> <height> <out folder> <runs>\n");
        return 2;
    }
    const char* raw = argv[1];
    const int w = std::atoi(argv[2]), h = std::atoi(argv[3]);
    const std::string avi = std::string(argv[4]) + "/ours.avi";
    const int runs = std::atoi(argv[5]);
    const size_t frame_bytes = size_t(w) * h * 3;
    std::vector<uint8_t> rgb(frame_bytes);
    std::vector<uint32_t> argb(size_t(w) * h);
    int frames = 0;
    const double write_ms = median_ms(runs, [&] {
        std::FILE* in = std::fopen(raw, "rb");
        AviWriterParams p;
        p.width = w;
        p.height = h;
        p.fps = 25;
        p.quality = 90;
        AviWriter* wr = nullptr;
        if (!in || avi_writer_open(avi.c_str(), p, &wr) != 0) std::exit(1);
        // Starts from zero on every run, so that afterwards it holds the frames of one file and
        // not the sum over all runs.
        frames = 0;
        // A short read ends the loop, so an incomplete frame at the end of the input is dropped.
        while (std::fread(rgb.data(), 1, frame_bytes, in) == frame_bytes) {
            for (size_t i = 0; i < argb.size(); ++i)
                argb[i] = 0xFF000000u | uint32_t(rgb[3 * i]) << 16 | uint32_t(rgb[3 * i + 1]) << 8 | rgb[3 * i + 2];
            if (avi_writer_frame(wr, argb.data(), w * 4) != 0) std::exit(1);
            ++frames;
        }
        std::fclose(in);
        if (avi_writer_close(wr) != 0) std::exit(1);
    });
    const double read_ms = median_ms(runs, [&] {
        int32_t count = 0;
        AviReader* r = avi_open(vfs_open(avi.c_str(), VFS_READ), nullptr, nullptr, &count);
        if (!r || count != frames) std::exit(1);
        for (int32_t n = 0; n < count; ++n) {
            uint32_t* px = avi_read_frame(r, n);
            if (!px) std::exit(1);
            sys_free(px);
        }
        avi_close(r);
    });
    report("write", write_ms);
    report("read", read_ms);
    return 0;
}
