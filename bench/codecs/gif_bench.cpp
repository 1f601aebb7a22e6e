// Our GIF reader and writer on a 1000 x 1000 picture of 256 colours: the decode as the
// image loader does it (from memory, 32-bit output, frame 0), and the encode of the
// same indices as a still.
//   gif_bench <picture.gif> <scratch folder> <runs>
// prints "<row> <median ms>" per row.
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/codecs/bench_timing.h"
#include "codecs/gif.h"
#include "core/memory.h"
#include "files/vfs_stream.h"
#include "graphics/image_file.h"

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: gif_bench picture.gif scratch runs\n");
        return 2;
    }
    const std::vector<unsigned char> bytes = slurp(argv[1]);
    const int runs = std::atoi(argv[3]);
    MemoryFileName name;
    vfs_memory_name_init(&name, bytes.data(), uint32_t(bytes.size()));
    auto decode = [&](uint32_t flags, uint32_t** palette, int32_t* w, int32_t* h) {
        VfsStream* s = vfs_open_memory(&name, VFS_READ);
        GifReader* r = gif_open(s, flags, w, h, nullptr, nullptr);
        uint8_t* px = r ? gif_frame_to_image(r, 0, palette, nullptr, nullptr) : nullptr;
        gif_close(r);
        if (!px) {
            std::fprintf(stderr, "gif_bench: decode failed\n");
            std::exit(1);
        }
        return px;
    };
    int32_t w = 0, h = 0;
    report("decode_gif_1000", median_ms(runs, [&] { sys_free(decode(IMGLOAD_CLEARCANVAS, nullptr, &w, &h)); }));

    uint32_t* palette = nullptr;
    uint8_t* indices = decode(IMGLOAD_INDEXED | IMGLOAD_GETPALETTE, &palette, &w, &h);
    std::vector<uint8_t> work(indices, indices + size_t(w) * h);
    const std::string out = std::string(argv[2]) + "/ours.gif";
    report("encode_gif_1000", median_ms(runs, [&] {
               GifWriter* gw = nullptr;
               if (gif_write_open(out.c_str(), nullptr, nullptr, w, h, &gw) ||
                   gif_write_frame_indices(gw, work.data(), w, 0, palette, 8, -1, 0, 0) || gif_write_close(gw)) {
                   std::fprintf(stderr, "gif_bench: encode failed\n");
                   std::exit(1);
               }
           }));
    sys_free(indices);
    sys_free(palette);
    return 0;
}
