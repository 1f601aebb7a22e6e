// Display scaling arithmetic: kept proportions and their borders, region scaling and
// the smallest window the system allows.
//
// A scaled display has a logical size (its picture's) and a window size. With "keep
// proportions" the picture area is the largest area of the picture's aspect ratio in
// the window; the rest is split into borders, the odd pixel going to the right and
// bottom border. The scale size (scale_width x scale_height) is the picture area, the
// window is the scale size plus the borders.
//
// Threads: script thread only.
#pragma once

#include <cstdint>

struct BGPic;
struct Display;
struct DisplayRegion;

// The largest size of width x height's aspect ratio inside box width x box height
// (truncating): the box's width when the height then fits, else the box's height.
void display_fit_aspect(int32_t box_width, int32_t box_height, int32_t width, int32_t height, int32_t* out_width,
                        int32_t* out_height);

// Borders of a picture area centred in a window.
struct ScaleBorders {
    int32_t left, top, right, bottom;
};
ScaleBorders display_borders_for(int32_t window_width, int32_t window_height, int32_t picture_width,
                                 int32_t picture_height);
// Stores them into the display.
void display_set_borders(Display* display, int32_t window_width, int32_t window_height, int32_t picture_width,
                         int32_t picture_height);

// For a window of width x height: with "keepproportions" and a picture without
// transparency, the scale size becomes the picture's aspect ratio fitted into the window
// and the borders the rest; otherwise the scale size is the window and the borders 0.
// picture null: the display's picture.
void display_keep_proportions(Display* display, const BGPic* picture, int32_t width, int32_t height);
// 1 when the display's scale size and borders are of kept proportions (borders used).
int display_has_borders(const Display* display);

// Scales regions by the factors: x = round(x * fx), width = round((x + width - 1) * fx)
// - new x + 1, likewise y and height (rounding to nearest, ties to even).
void display_scale_region(double fx, double fy, const DisplayRegion& unscaled, DisplayRegion* out);
void display_scale_regions(const Display* display, const DisplayRegion* unscaled, DisplayRegion* regions, int count);

// The window of a scaled display becomes width x height: the scale size and the
// borders follow it (kept proportions), and the factors are the picture area over the
// picture's size.
void display_scale_to_window(Display* display, int32_t width, int32_t height);

// A scale size given with one side only takes the other from the window (reference,
// the display as it is; null: the record itself), and a scale size given to a display
// without a scale mode turns auto scaling on unless the scale mode was given too.
void display_complete_scale_size(Display* display, const Display* reference, bool scale_mode_given);

// The smallest window the window system allows (width and height).
void display_minimum_size(int32_t* width, int32_t* height);
