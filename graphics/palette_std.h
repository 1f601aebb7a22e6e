// The sixteen standard palettes, the nearest-pen search and the palette settings that
// drawing reads: the pure palette arithmetic that pictures of every layer share, kept
// here so that brushes, background pictures and the palette library use one copy.
//
// Threads: script thread only (the settings are plain globals).
#pragma once

#include <cstdint>

#include "core/object_id.h"
#include "files/applet_format.h"

// Standard palette constants; PALETTE_DEFAULT (-1000) is the applet format's
// (files/applet_format.h), which stores them in palette tables.
constexpr int32_t PALETTE_CGA = -999;
constexpr int32_t PALETTE_EGA = -998;
constexpr int32_t PALETTE_OCS = -997;
constexpr int32_t PALETTE_AGA = -996;
constexpr int32_t PALETTE_WORKBENCH = -995;
constexpr int32_t PALETTE_MACINTOSH = -994;
constexpr int32_t PALETTE_WINDOWS = -993;
constexpr int32_t PALETTE_GRAY4 = -992;
constexpr int32_t PALETTE_GRAY8 = -991;
constexpr int32_t PALETTE_GRAY16 = -990;
constexpr int32_t PALETTE_GRAY32 = -989;
constexpr int32_t PALETTE_GRAY64 = -988;
constexpr int32_t PALETTE_GRAY128 = -987;
constexpr int32_t PALETTE_GRAY256 = -986;
constexpr int32_t PALETTE_MONOCHROME = -985;
// A "palette" argument that names no palette at all.
constexpr int32_t PALETTE_NONE = -983;
constexpr int32_t NOPEN = -1;

// Settings of the palette library that drawing reads. The palette mode and the draw pen
// live in g_blit_settings, the dither mode and the alpha threshold of the palette-target
// primitives in g_plane_prim_settings.
struct PaletteSettings {
    int32_t target_type = 21;  // the selected palette target: DISPLAY
    ObjectId target_id{0, nullptr};
};
extern PaletteSettings g_palette_settings;

// Fills the 2^depth entries of a standard palette (0x00RRGGBB) and its depth; 0, or
// ERR_UNKNOWNPALETTE for a value outside PALETTE_DEFAULT .. PALETTE_MONOCHROME. The
// entries past 2^depth are left as they were.
int pal_standard(int32_t constant, uint32_t entries[256], int32_t* depth);

// The pen of the entry nearest to the colour (sum of squared channel differences) among
// the first 2^depth; the first exact match ends the search and ties go to the lower pen.
int32_t pal_best_pen(uint32_t color, const uint32_t* entries, int32_t depth);

// Whether a palette image can be drawn into a palette target without remapping: in
// pen mode only without a transparent pen, in remap mode only when both 256-entry
// palettes are equal; in any other mode always.
int pal_compatible(int32_t palette_mode, const uint32_t* a, const uint32_t* b, int32_t transparent_pen);

// The smallest depth 1..8 with 2^depth >= n; 9 above 256.
int32_t pal_depth_for_colors(int64_t n);
