// Our image codecs on the benchmark's pictures: decodes through the probe from memory
// (as the image loader reads a file), encodes of a 1080p picture.
//   bench_codecs <photo.png> <photo.jpg> <picture.bmp> <scratch folder> <runs>
// prints "<row> <median ms>" per row.
#include <cstdlib>
#include <string>

#include "bench/codecs/bench_timing.h"
#include "codecs/image_probe.h"
#include "codecs/jpeg.h"
#include "codecs/png.h"
#include "files/vfs_stream.h"

namespace {

// Decodes the bytes once; returns the pixels (the caller frees them) and the size.
uint32_t* decode(const std::vector<unsigned char>& bytes, int* w, int* h)
{
    MemoryFileName name;
    vfs_memory_name_init(&name, bytes.data(), uint32_t(bytes.size()));
    VfsStream* s = vfs_open_memory(&name, VFS_READ);
    ImageLoadRequest request{};
    ImageFile* file = nullptr;
    int r = image_probe_and_load(s, IMAGE_LOADER_BUILTIN, &request, &file, w, h);
    vfs_close(s);
    if (r) {
        std::fprintf(stderr, "bench_codecs: decode failed with %d\n", r);
        std::exit(1);
    }
    auto* pixels = static_cast<uint32_t*>(file->pixels);
    file->pixels = nullptr;
    image_file_free(file);
    return pixels;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 6) {
        std::fprintf(stderr, "usage: bench_codecs photo.png photo.jpg picture.bmp scratch runs\n");
        return 2;
    }
    const int runs = std::atoi(argv[5]);
    const char* rows[] = {"decode_png_4k", "decode_jpeg_4k", "decode_bmp_1080p"};
    int w = 0, h = 0;
    for (int i = 0; i < 3; ++i) {
        std::vector<unsigned char> bytes = slurp(argv[1 + i]);
        report(rows[i], median_ms(runs, [&] { sys_free(decode(bytes, &w, &h)); }));
    }
    // The 1080p picture encoded both ways.
    uint32_t* pixels = decode(slurp(argv[3]), &w, &h);
    std::string out = std::string(argv[4]) + "/bench_out.png";
    report("encode_png_1080p", median_ms(runs, [&] {
               PngWriteJob job{};
               job.path = out.c_str();
               job.pixels = pixels;
               job.bytes_per_row = w * 4;
               job.width = w, job.height = h;
               png_write(&job);
               if (job.result) std::exit(1);
           }));
    report("encode_jpeg_1080p", median_ms(runs, [&] {
               JpegEncodeJob job{};
               job.pixels = pixels;
               job.bytes_per_row = w * 4;
               job.width = w, job.height = h, job.quality = 90;
               jpeg_write(&job);
               if (job.error) std::exit(1);
               jpeg_buffer_free(job.result);
           }));
    sys_free(pixels);
    return 0;
}
