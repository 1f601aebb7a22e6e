// Double buffering: BeginDoubleBuffer switches the current display from its picture to
// a private pair of buffers. Everything drawn goes into the drawing buffer (the shown
// picture's working size); Flip copies what changed (the display's pending refresh
// list) into the presentation buffer and presents it; EndDoubleBuffer copies the last
// frame into the display's normal back buffer and switches back. With a display
// adapter that offers hardware double buffering, the adapter keeps the buffers and Flip
// is the adapter's own.
//
// While double buffering is on, the display's double-buffer record is the current
// background picture and the OutputTarget is kind 3 (30 for a palette display) with the
// drawing buffer as its bitmap. A selection suspends double buffering until EndSelect.
//
// Threads: script thread only.
#pragma once

#include <cstdint>

struct Display;
struct VMState;

// BeginDoubleBuffer on the current display (hardware asked for or not). Error code.
int double_buffer_begin(VMState* vm, Display* display, int hardware);
// Flip: copies the changed areas into the presentation buffer and presents it. Error code
// (ERR_NODOUBLEBUFFER when double buffering is off).
int double_buffer_flip(VMState* vm, Display* display, int wait_vblank);
// Ends double buffering (a selection made during it first): the last frame goes into the
// display's back buffer without being shown. Error code (ERR_NODOUBLEBUFFER when off).
int double_buffer_end(VMState* vm, Display* display);
// Points the OutputTarget at the drawing buffer and marks double buffering on.
void double_buffer_set_output(Display* display, int hardware, int hardware_capable);
// Frees the drawing and presentation buffers.
void double_buffer_free_bitmaps(Display* display);
// The picture changed its size to width x height: the drawing buffer takes it and the
// presentation buffer it (or the scale size where the display scales in software), both
// keeping what they hold at the top left, and double buffering goes on (also while a
// selection suspends it). Nothing under hardware double buffering. Error code (the old
// buffers stay then).
int double_buffer_resize(Display* display, int32_t width, int32_t height);
// The active display adapter's BeginDoubleBuffer / EndDoubleBuffer; 0 without adapter.
int adapter_begin_double_buffer(Display* display);
int adapter_end_double_buffer(Display* display);
// Shows the presentation buffer in the window (everything with force, else the pending
// rectangles). Nothing under hardware double buffering.
void display_present(Display* display, int force, uint32_t flags);
// 1 while double buffering is on (also while a selection suspends it).
int double_buffer_active(const Display* display);

