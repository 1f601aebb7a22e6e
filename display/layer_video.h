// The frames of video layers: the video player posts each decoded picture for a VIDEO
// layer to the display's frame queue (display/frame_queue.h); the script thread puts it
// into the layer while it drains the queue.
//
// Threads: script thread only.
#pragma once

struct Bitmap;
struct Display;
struct Layer;
struct VMState;

// Makes the frame (an RGB bitmap of the video's size, taken over in every case) the
// layer's image: the layer keeps its place, name, transform and appearance, its
// transformed image is made again from the frame and its area is composed again unless
// it is hidden. A layer that is no VIDEO layer of the picture the display shows any more
// drops the frame. 0 or the error of rendering the transform.
int layer_replace_video_frame(VMState* vm, Display* display, Layer* layer, Bitmap* frame);
