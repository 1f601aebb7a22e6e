// Shape effects as layer effects: with layers on, the shadow and border of the draw
// style, a thick outline and a transparent colour of a shape become the effects of the
// shape's layer, so that the layer code draws them (and draws them anew when the layer
// changes) instead of their being part of the layer's image.
//
// Threads: script thread only.
#pragma once

struct DrawAttrs;
struct ShapeJob;

// Moves the effects of the job's style into attrs and takes them off the job:
// - the shadow (SHADOW with a size) becomes the layer's shadow: on, colour, pen, size and
//   direction (the blur stays the attrs'), marked changed;
// - the border (BORDER with a size on a filled shape) becomes the layer's border: on,
//   colour, size and pen;
// - an unfilled shape other than a line with a line width above 1 is drawn one pixel
//   wide with a border of half the width (at least 1) in its own colour and draw pen in
//   place of the one above: the thick outline is centred on the one-pixel one, which the
//   border grows on both sides (the job keeps the width asked for in outline_width, so
//   that an even width stays even);
// - a transparency in the colour's top byte joins the layer's transparency and leaves
//   the colour.
// With pens (pens 1: the shape is drawn with pens into a palette output of `depth` bits)
// each moved pen must be below 2^depth (ERR_PENRANGE, nothing changed) and the colour
// keeps its transparency byte. 0 or ERR_PENRANGE.
int shape_effects_to_layer(ShapeJob* job, int pens, int depth, DrawAttrs* attrs);
