// The "video" library: registration, shut-down and the GetAttribute answers for videos.
#pragma once

struct VMState;

int video_lib_init(VMState* vm);
void video_lib_free(VMState* vm);
// The attribute hook of OBJTYPE_VIDEO (media/video_attr_get.cpp).
int video_attribute(VMState* vm, int attribute);
