// Overlay entries: what a background picture shows above all of its layers without
// being drawn into any bitmap (on-screen sprites and video areas). The list hangs in
// BGPic::overlays in drawing order: the first entry lies lowest. Sprite entries come
// before every video-area entry. The compositor draws the list whenever it redraws a
// rectangle; the sprite code (display/sprite.h) fills it.
//
// Script thread only.
#pragma once

#include <cstdint>

#include "core/object_id.h"

struct BGPic;
struct ClipRegion;
struct Sprite;

struct OverlayEntry {
    OverlayEntry* next = nullptr;
    ObjectId id{};  // the shown sprite's identifier; all zero for a video area
    int32_t x = 0, y = 0;
    int32_t width = 0, height = 0;  // fixed when the entry is made
    int32_t frame = 1;              // the shown frame, from 1
    Sprite* sprite = nullptr;
    void* video = nullptr;              // the video's record for a video area
    const ClipRegion* clip = nullptr;   // the region in force when the entry was made
    int32_t mark = 0;                   // -1: shown by other means, the compositor skips it
    int32_t palette_mode = 0, draw_pen = 0, dither_mode = 0;
};

// Frees every entry of the picture's list without refreshing anything.
void bgpic_overlay_clear(BGPic* picture);
// The number of entries that show sprites.
int32_t bgpic_count_sprites(const BGPic* picture);
// 1 when the rectangle meets any entry's rectangle (inclusive corners), else 0.
int bgpic_overlay_hit(const BGPic* picture, int32_t x, int32_t y, int32_t width, int32_t height);
