// GetAttribute for displays: the hook the display library registers with the object
// registry, and the lookup of the display an attribute question names, which the text
// library's hook (the font and pen attributes of displays) shares.
#pragma once

struct Display;
struct VMState;

// The display named by argument 2: identifier 0 is the current display. 0 and *out, or
// the display library's not-found code (ERR_FINDDISPLAY, ERR_FINDARRAY).
int display_attr_target(VMState* vm, Display** out);

int display_attribute(VMState* vm, int attribute);
