// The "video" library: registration, shut-down and the GetAttribute answers for videos.
#pragma once

#include <cstdint>

struct Layer;
struct VMState;

int video_lib_init(VMState* vm);
void video_lib_free(VMState* vm);
// The attribute hook of OBJTYPE_VIDEO (media/video_attr_get.cpp).
int video_attribute(VMState* vm, int attribute);
// GetAttribute of a VIDEO layer for its video's attributes (display/layer_media.h).
int video_layer_attribute(VMState* vm, Layer* layer, int32_t attribute);
