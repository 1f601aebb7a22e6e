// The palette resolver of new background pictures, filled from the palette library.
// Kept apart from engine.cpp: the palette headers and the applet format both name the
// standard palette constants.
#pragma once

void install_bgpic_palette_resolver();
