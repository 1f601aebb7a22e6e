// Anim streams (object type OBJTYPE_ANIMSTREAM): a file written frame by frame from
// brushes (BeginAnimStream, WriteAnimFrame, FinishAnimStream). Only closing the writer
// completes the file. Script thread only.
#pragma once

#include <cstdint>

#include "media/anim.h"

struct AnimStream {
    ObjectHeader header{};  // type OBJTYPE_ANIMSTREAM, id, user data, next
    AnimWriter* writer = nullptr;
    int32_t width = 0, height = 0;
};

extern ObjectHeader* g_anim_streams;

// A numbered id first finishes the stream of that number. 0, ERR_WRONGUSAGE (an empty
// name, a size below 1), ERR_UNKNOWNANMOUT or the writer's code.
int anim_stream_begin(ObjectId* id, const char* path, int32_t width, int32_t height, int32_t format,
                      const AnimSaveOptions& o);
int anim_stream_find(const ObjectId& id, AnimStream** out);
// The brush at (x, y) of a frame of the stream's size; where the brush does not cover
// it, the frame is o.fill (-1 as 0), or transparent when the brush has a mask, an alpha
// plane or a transparent pen.
int anim_stream_write(AnimStream* stream, const Brush* brush, int32_t x, int32_t y, int32_t delay,
                      const AnimSaveOptions& o);
// Completes the file and frees the stream: 0, ERR_FINDARRAY or ERR_FINDANIMSTREAM.
int anim_stream_finish(const ObjectId& id);
void anim_streams_free_all();
