// GetAttribute for brushes and background pictures: the hooks their libraries register
// with the object registry.
#pragma once

struct VMState;

int brush_attribute(VMState* vm, int attribute);
int bgpic_attribute(VMState* vm, int attribute);
