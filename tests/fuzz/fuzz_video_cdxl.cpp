// A CDXL file in: opened, every packet read and decoded (pictures and sound), then sought
// and read again from the middle and from past the end.
#include <cstdint>
#include <vector>

#include "files/vfs_names.h"
#include "files/vfs_stream.h"
#include "media/video_cdxl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    MemoryFileName record;
    vfs_memory_name_init(&record, data, static_cast<uint32_t>(size));
    VideoOpenInfo info{};
    CdxlReader* r = cdxl_open_stream(vfs_open_memory(&record, VFS_READ), &info);
    if (!r) return 0;
    std::vector<uint32_t> picture(size_t(info.width) * uint32_t(info.height));
    std::vector<int16_t> pcm(1 << 16);
    for (uint32_t target : {0u, info.duration / 2, info.duration + 1000}) {
        cdxl_seek(r, target);
        VideoPacket p{};
        for (int n = 0; n < 64 && cdxl_next_packet(r, &p) == 0; ++n) {
            if (p.audio) {
                AudioFrameArgs a{pcm.data(), uint32_t(pcm.size() * 2), 0, 0};
                cdxl_decode_audio(r, p.data, &a);
            } else {
                uint8_t* planes[4] = {reinterpret_cast<uint8_t*>(picture.data()), nullptr, nullptr, nullptr};
                int32_t strides[4] = {0, 0, 0, 0};
                VideoFrameArgs a{planes, strides, 0, 0, 0, 0};
                cdxl_decode_video(r, p.data, &a);
            }
            cdxl_packet_free(p.data);
        }
    }
    cdxl_close(r);
    return 0;
}
