// The blocks a linked program carries in its data for the linker to patch: the
// appended-data marker (where the applet appended to the program starts), the version
// slot and the Linux icon area. Each occurs exactly once in a program.
#pragma once

enum {
    PLAYER_MARKER_SIZE = 44,
    PLAYER_VERSION_SLOT_SIZE = 256 + 12,
    PLAYER_ICON_AREA_SIZE = 20 + (8 + 16 * 16 * 4) + (8 + 24 * 24 * 4) + (8 + 32 * 32 * 4) + (8 + 48 * 48 * 4) +
                            (8 + 256 * 256 * 4),
};

#ifdef __cplusplus
extern "C" {
#endif
// 32-byte maker text, the big-endian applet offset (DE AD C0 DE: none), C0 DE CA FE,
// C0 CA C0 1A.
extern volatile unsigned char gx_appended_marker[PLAYER_MARKER_SIZE];
// 256 bytes for the "$VER:" text, then DE AD BE EF, FE ED F0 0D, BE EF F0 0D.
extern volatile unsigned char gx_version_slot[PLAYER_VERSION_SLOT_SIZE];
// The reserved icon area: its 20-byte opening text, then five {8-byte header, w x w
// ARGB pixels} slots for 16, 24, 32, 48 and 256 pixels.
extern volatile unsigned char gx_linux_icon_area[PLAYER_ICON_AREA_SIZE];
#ifdef __cplusplus
}
#endif
