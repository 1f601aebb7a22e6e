// giflib alone on the same picture: DGifSlurp from memory with the pixels expanded to
// 32-bit words through the colour map (what our decode hands out), and EGifPutLine of
// the indices into a file.
//   gif_bench_peer <picture.gif> <scratch folder> <runs>
#include <gif_lib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/codecs/bench_timing.h"

namespace {

// Decodes the picture first, and from that pass keeps the indices, the colours and the size that
// the encode then writes out. Both halves run under median_ms, and each run opens and closes its
// own giflib handle. This struct is the read position that giflib carries in UserData for the
// callback.
struct Source {
    const std::vector<unsigned char>* bytes;
    size_t at;
};

// Hands out what is left when fewer than count bytes remain, and 0 at the end; giflib takes a
// short count as a failed read.
int read_memory(GifFileType* gif, GifByteType* out, int count)
{
    auto* src = static_cast<Source*>(gif->UserData);
    const size_t n = std::min<size_t>(size_t(count), src->bytes->size() - src->at);
    std::memcpy(out, src->bytes->data() + src->at, n);
    src->at += n;
    return int(n);
}

void fail(const char* what)
{
    std::fprintf(stderr, "gif_bench_peer: %s failed\n", what);
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: gif_bench_peer picture.gif scratch runs\n");
        return 2;
    }
    const std::vector<unsigned char> bytes = slurp(argv[1]);
    const int runs = std::atoi(argv[3]);
    std::vector<uint8_t> indices;
    std::vector<GifColorType> colours;
    int w = 0, h = 0;
    report("decode_gif_1000", median_ms(runs, [&] {
               // A new cursor for each run, so every decode starts at byte 0.
               Source src{&bytes, 0};
               int error = 0;
               GifFileType* gif = DGifOpen(&src, read_memory, &error);
               if (!gif || DGifSlurp(gif) != GIF_OK || gif->ImageCount < 1) fail("decode");
               const SavedImage& image = gif->SavedImages[0];
               // A frame's own colour map takes precedence over the one for the whole screen.
               const ColorMapObject* map = image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
               w = gif->SWidth, h = gif->SHeight;
               uint32_t table[256] = {};
               for (int i = 0; i < map->ColorCount; ++i)
                   table[i] = 0xFF000000u | uint32_t(map->Colors[i].Red) << 16 | uint32_t(map->Colors[i].Green) << 8 |
                              map->Colors[i].Blue;
               auto* out = static_cast<uint32_t*>(std::malloc(size_t(w) * h * 4));
               const size_t n = size_t(image.ImageDesc.Width) * image.ImageDesc.Height;
               for (size_t i = 0; i < n; ++i) out[i] = table[image.RasterBits[i]];
               // Filled on the first call only, which is one of the two untimed runs of median_ms,
               // so the copy stays out of the reported time. The copy is needed because
               // DGifCloseFile frees the raster and the maps.
               if (indices.empty()) {
                   indices.assign(image.RasterBits, image.RasterBits + n);
                   colours.assign(map->Colors, map->Colors + map->ColorCount);
               }
               std::free(out);
               DGifCloseFile(gif, &error);
           }));
    const std::string out = std::string(argv[2]) + "/peer.gif";
    report("encode_gif_1000", median_ms(runs, [&] {
               int error = 0;
               GifFileType* gif = EGifOpenFileName(out.c_str(), false, &error);
               ColorMapObject* map = GifMakeMapObject(256, colours.data());
               if (!gif || !map) fail("encode open");
               // Selects GIF89a, and has to come before the screen descriptor, since the version
               // is written at the head of the file.
               EGifSetGifVersion(gif, true);
               if (EGifPutScreenDesc(gif, w, h, 8, 0, nullptr) != GIF_OK ||
                   EGifPutImageDesc(gif, 0, 0, w, h, false, map) != GIF_OK)
                   fail("encode header");
               for (int y = 0; y < h; ++y)
                   if (EGifPutLine(gif, indices.data() + size_t(y) * w, w) != GIF_OK) fail("encode line");
               // Closing writes the trailer, so its result counts as part of the encode.
               if (EGifCloseFile(gif, &error) != GIF_OK) fail("encode close");
               // giflib made its own copy of the map for the image descriptor, so this one is
               // still ours to free.
               GifFreeMapObject(map);
           }));
    return 0;
}
