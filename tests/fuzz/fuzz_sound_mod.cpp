// Protracker modules in: the loader's size question, the load, then a quarter of a
// second of frames rendered in blocks with a position change between them (one block
// rendered in pieces of odd sizes), and a restart from the image (which the invert-loop
// effect may have changed).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/memory.h"
#include "media/mod_player.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> image(data, data + size);
    const size_t need = mod_load(nullptr, image.data(), image.size(), kModRate);
    if (need == 0) return 0;
    auto* player = static_cast<ModPlayer*>(sys_alloc(need, 1));
    if (!player) return 0;
    mod_load(player, image.data(), image.size(), kModRate);
    std::vector<int16_t> frames(2400 * 2);
    for (int block = 0; block < 4; ++block) {
        if (block == 1) {
            player->pending_change = 1;
            player->pending_order = size > 4 ? data[size - 1] : 0;
            player->pending_row = 0;
        }
        if (block == 2) {
            for (uint32_t done = 0, n = 1; done < 2400; done += n, n = n * 3 + 1)
                mod_render(player, frames.data(), std::min<uint32_t>(n, 2400 - done));
        } else {
            mod_render(player, frames.data(), 2400);
        }
    }
    mod_load(player, image.data(), image.size(), kModRate);
    mod_render(player, frames.data(), 2400);
    sys_free(player);
    return 0;
}
