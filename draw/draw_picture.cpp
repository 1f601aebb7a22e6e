/*
 * Reaches into a picture for its current bitmap; a null picture gives null.
 */
#include "draw/draw_picture.h"

#include "pictures/bgpic.h"

Bitmap* draw_picture_image(const BGPic* picture) { return picture ? picture->current.bitmap : nullptr; }
