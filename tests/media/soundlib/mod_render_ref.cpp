// Renders a module with the replayer alone: mod_render_ref <module> <frames> <out.raw>
// writes interleaved signed 16-bit stereo frames at 48000 Hz, the reference the
// program's own playback is compared with.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "core/memory.h"
#include "media/mod_player.h"

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t need = mod_load(nullptr, image.data(), image.size(), kModRate);
    if (!need) return 1;
    auto* player = static_cast<ModPlayer*>(sys_alloc(need, 1));
    mod_load(player, image.data(), image.size(), kModRate);
    std::vector<int16_t> out(size_t(std::atoi(argv[2])) * 2);
    for (size_t done = 0; done < out.size() / 2; done += 1024) {
        const size_t n = std::min<size_t>(1024, out.size() / 2 - done);
        mod_render(player, out.data() + done * 2, uint32_t(n));
    }
    sys_free(player);
    std::ofstream o(argv[3], std::ios::binary);
    o.write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size() * 2));
    return o ? 0 : 1;
}
