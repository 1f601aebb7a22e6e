// The image savers' option reader (the VM side of the image-saving commands).
#pragma once

#include <cstdint>

struct VMState;

// Longest adapter name parse_image_saver_tags copies (the buffer holds one byte more).
constexpr int GFX_ADAPTER_NAME_MAX = 255;

// Reads the optional last argument of the image-saving commands at `index`: a number is
// the quality, a table gives "format", "fillcolor", "quality", "dither", "depth", "colors",
// "adapter" (at most GFX_ADAPTER_NAME_MAX bytes) and "usertags". Nothing is read
// when index is not the last argument. 0, ERR_DEPTHRANGE for a depth outside 1 to 8, or
// the error of the user-tags reader. Keys not given leave their output as it was; any
// output may be null.
int parse_image_saver_tags(VMState* vm, int index, int* format, uint32_t* fill_colour, int* quality, int* depth,
                           int* dither, char* adapter_name);
