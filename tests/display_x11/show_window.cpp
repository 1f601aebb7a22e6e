// Shows one display window in a known colour through the display backend and keeps it
// presented until stdin closes (or 20 seconds pass), printing "ready" once the first
// frame is on screen. Arguments: title, x, y, width, height, colour (hex 0xRRGGBB).
#include <poll.h>

#include <cstdio>
#include <cstdlib>

#include "display/backend.h"
#include "display/display_pump.h"
#include "graphics/bitmap.h"
#include "graphics/bitmap_prims.h"
#include "platform/os.h"
#include "platform/os_display.h"

int main(int argc, char** argv)
{
    if (argc != 7) {
        std::fprintf(stderr, "usage: show_window title x y width height colour\n");
        return 2;
    }
    DisplayPort port;
    port.title = argv[1];
    port.x = std::atoi(argv[2]);
    port.y = std::atoi(argv[3]);
    port.width = std::atoi(argv[4]);
    port.height = std::atoi(argv[5]);
    const uint32_t colour = 0xFF000000u | uint32_t(std::strtoul(argv[6], nullptr, 16));
    OsDisplaySpec spec{port.title, port.x, port.y, port.width, port.height, OS_DISPLAY_BORDERLESS, 0, 0, 0};
    if (const int rc = os_display_open(&spec, &port.os)) {
        std::fprintf(stderr, "cannot open the window: %d\n", rc);
        return 1;
    }
    port.state = DISPLAY_OPEN;
    // The picture goes the way every display's does: a bitmap blitted through the backend.
    Bitmap* picture = bitmap_new(port.width, port.height, 0, nullptr);
    bitmap_fill_rect(picture, 0, 0, port.width, port.height, colour);
    DisplayBlitArgs blit;
    blit.bitmap = picture;
    blit.width = port.width;
    blit.height = port.height;
    display_blit_bitmap(&port, blit);
    display_pump_pass(nullptr);
    std::printf("ready %s\n", os_display_driver());
    std::fflush(stdout);
    for (int i = 0; i < 2000; ++i) {
        pollfd in{0, POLLIN, 0};
        if (poll(&in, 1, 10) > 0) break;  // stdin closed or written: done
        display_blit_bitmap(&port, blit);
        display_pump_pass(nullptr);
    }
    bitmap_free(picture);
    os_display_close(port.os);
    display_backend_free();
    return 0;
}
