// The patchable blocks of the player's data. They are kept by the compiler and the
// linker even though the program reads only the first (used, retain), and aligned so
// that the linker's search at even offsets finds them.
#include "startup/player_marker.h"

#define GX_KEEP __attribute__((used, retain, aligned(16)))

GX_KEEP volatile unsigned char gx_appended_marker[PLAYER_MARKER_SIZE] = {
    'F', 'e', 'n', 'd', 'r', 'i', 'x', ' ', 'M', 'o', 'l', 't', 'r', 'a', 'n', 'e',
    ' ', 'E', 'n', 't', 'e', 'r', 't', 'a', 'i', 'n', 'm', 'e', 'n', 't', 0, 0,
    0xDE, 0xAD, 0xC0, 0xDE, 0xC0, 0xDE, 0xCA, 0xFE, 0xC0, 0xCA, 0xC0, 0x1A,
};

GX_KEEP volatile unsigned char gx_version_slot[PLAYER_VERSION_SLOT_SIZE] = {
    [256] = 0xDE, 0xAD, 0xBE, 0xEF, 0xFE, 0xED, 0xF0, 0x0D, 0xBE, 0xEF, 0xF0, 0x0D,
};

// Each slot header holds the slot's width and height as 32-bit little-endian values.
#define GX_SLOT(start, w) [start] = (w), [start + 4] = (w) & 0xFF, [start + 5] = (w) >> 8
enum {
    SLOT16 = 20,
    SLOT24 = SLOT16 + 8 + 16 * 16 * 4,
    SLOT32 = SLOT24 + 8 + 24 * 24 * 4,
    SLOT48 = SLOT32 + 8 + 32 * 32 * 4,
    SLOT256 = SLOT48 + 8 + 48 * 48 * 4,
};

GX_KEEP volatile unsigned char gx_linux_icon_area[PLAYER_ICON_AREA_SIZE] = {
    '_', '_', '_', 'G', 'X', 'S', 'I', 'C', 'O', 'N', 'R', 'E', 'S', 'E', 'R', 'V', 'E', 'D', '_', '_',
    GX_SLOT(SLOT16, 16),
    GX_SLOT(SLOT24, 24),
    GX_SLOT(SLOT32, 32),
    GX_SLOT(SLOT48, 48),
    [SLOT256 + 1] = 1, [SLOT256 + 5] = 1,
};
