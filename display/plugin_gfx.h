// The graphics services of the plugins' GfxApi (plugins/plugin_api.h) that the graphics
// engine and the brushes serve: image files and image sources, brush and bitmap locks,
// ARGB copies of brushes and bitmaps, colour and pixel conversion, the raw-pixel drawing
// slots (blit, fill, plot, line, polygon, scale), saving, quantizing and the special
// coordinates. The display slots are display_adapter.h's, the brush maker brush_files.h's.
//
// Every slot checks what a plugin hands it (null pointers, sizes, unknown ids) and
// answers a failure as its slot says (null or 0); no exception leaves a slot.
//
// Threads: main thread (the script's), like every plugin call into the engine.
#pragma once

// Puts the slots into the service table; the start-up calls it once (startup/engine.cpp).
void plugin_gfx_install_services();
