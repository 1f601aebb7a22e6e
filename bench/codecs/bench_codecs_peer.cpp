// The peers of our decoders: libpng and libjpeg-turbo decoding the same files from
// memory into 32-bit B, G, R, X pixels with their own transforms, nothing of ours.
//   bench_codecs_peer <photo.png> <photo.jpg> <runs>
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

#include "bench/codecs/bench_timing.h"

namespace {

// Loads both files whole before the clock starts, then times a full decode of each through
// median_ms. Each decode builds its library state, its pixel buffer and its read position anew, so
// runs share only the input bytes. This struct is the read cursor that libpng hands back to the
// callback.
struct PngMemory {
    const unsigned char* data;
    size_t size, at;
};

// Either delivers exactly n bytes or calls png_error, which does not return: it jumps to the
// setjmp point in decode_png, and the process exits with code 1.
void png_from_memory(png_structp png, png_bytep out, size_t n)
{
    auto* m = static_cast<PngMemory*>(png_get_io_ptr(png));
    if (m->at + n > m->size) png_error(png, "short");
    std::memcpy(out, m->data + m->at, n);
    m->at += n;
}

void decode_png(const std::vector<unsigned char>& bytes)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) std::exit(1);
    PngMemory m{bytes.data(), bytes.size(), 0};
    png_set_read_fn(png, &m, png_from_memory);
    png_read_info(png, info);
    // Palette, low-depth and grey pictures become 8-bit colour, and the filler adds a fourth byte
    // only where there is no alpha. Each pixel is thus 4 bytes, as the buffer below assumes.
    // png_read_update_info must follow these calls for them to count.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_bgr(png);
    png_set_filler(png, 0, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    std::vector<unsigned char> pixels(size_t(w) * h * 4);
    std::vector<png_bytep> rows(h);
    for (png_uint_32 y = 0; y < h; ++y) rows[y] = pixels.data() + size_t(y) * w * 4;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
}

void decode_jpeg(const std::vector<unsigned char>& bytes)
{
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    // The standard error handler prints a message and exits the process on a fatal error, so the
    // calls below need no checks of their own.
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes.data(), (unsigned long)bytes.size());
    jpeg_read_header(&cinfo, TRUE);
    // Must stand between reading the header, which sets the default output format, and starting
    // the decompression, which fixes it.
    cinfo.out_color_space = JCS_EXT_BGRX;
    jpeg_start_decompress(&cinfo);
    std::vector<unsigned char> pixels(size_t(cinfo.output_width) * cinfo.output_height * 4);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = pixels.data() + size_t(cinfo.output_scanline) * cinfo.output_width * 4;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_codecs_peer photo.png photo.jpg runs\n");
        return 2;
    }
    const int runs = std::atoi(argv[3]);
    std::vector<unsigned char> png = slurp(argv[1]), jpeg = slurp(argv[2]);
    report("decode_png_4k", median_ms(runs, [&] { decode_png(png); }));
    report("decode_jpeg_4k", median_ms(runs, [&] { decode_jpeg(jpeg); }));
    return 0;
}
