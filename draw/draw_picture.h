// The image of a background picture for the draw library (kept apart from the draw
// state, whose fill constants the picture header shares).
#pragma once

struct BGPic;
struct Bitmap;

// The picture's current RGB image; null when it has none.
Bitmap* draw_picture_image(const BGPic* picture);
