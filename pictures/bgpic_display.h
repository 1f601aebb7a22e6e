// What the display core asks of the picture it shows: fitting the picture to a scaled
// display, rebuilding pictures made before the first display existed, and the two
// back-buffer sets into which the display's picture is composed. The display record
// holds a DisplayScaleState and a DisplayBackBuffers and hands them in.
//
// The scale factors always relate the display's scaled size to the working size of the
// picture it shows (1.0 without scaling). The display's scaling replaces the picture's
// current set only; bgpics_rebuild replaces all three sets.
#pragma once

#include <cstdint>

struct BGPic;
struct Bitmap;
struct VMState;

struct DisplayScaleState {
    int32_t autoscale = 0;      // SCALEMODE_AUTO: the display scales the composed picture
    int32_t layer_scale = 0;    // SCALEMODE_LAYER: the picture and layers are built at the scaled size
    int32_t scaled_width = 0;   // 0 when the display is not scaled
    int32_t scaled_height = 0;
    int32_t smooth = 0;
    double scale_x = 1.0, scale_y = 1.0;
    Bitmap* scaled_mask = nullptr;   // of a transparent picture in autoscale mode; owned here
    Bitmap* scaled_alpha = nullptr;
};

struct BackBufferSet {
    Bitmap* bitmap = nullptr;         // true colour
    Bitmap* palette_image = nullptr;  // for a palette picture
};

struct DisplayBackBuffers {
    BackBufferSet set1;  // the plain picture
    BackBufferSet set2;  // the composed picture (autoscale mode with a scaled size)
};

// Layer scale with a scaled size: the picture is fitted when its current size differs
// from the scaled size, else only the factors are set. Autoscale with a scaled size:
// factors, then the scaled planes of a transparent picture. Otherwise factors 1.0.
int bgpic_ensure_display_size(VMState* vm, void* display, DisplayScaleState* scale, BGPic* picture);
// Builds the picture's current set at the scaled size (vector pictures rendered anew,
// raster pictures from the base set), sets the factors, reallocates the back buffers
// when given and re-renders the layers.
int bgpic_fit_to_display(VMState* vm, void* display, DisplayScaleState* scale, BGPic* picture,
                         DisplayBackBuffers* buffers);
// For a transparent picture: the display's scaled mask and alpha channel from the base
// set (a palette picture's mask from its transparent pen first).
int bgpic_scale_to_display(BGPic* picture, DisplayScaleState* scale);
// Makes the bitmaps of every picture that still holds the image source it was loaded
// from during the start-up resources.
int bgpics_rebuild(VMState* vm);

// Both back-buffer sets anew at the picture's current size; set 1 receives the picture,
// set 2 too in autoscale mode with a scaled size.
int display_alloc_back_buffers(void* display, const DisplayScaleState* scale, DisplayBackBuffers* buffers,
                               BGPic* picture);
void display_free_back_buffers(DisplayBackBuffers* buffers);
