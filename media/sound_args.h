// Argument readers the sample and music handlers share.
#pragma once

#include <cstdint>

#include "core/object_id.h"
#include "runtime/handler_helpers.h"

struct VMState;

// The loader, adapter and usertags options of a loading command (the table at index,
// when given); loader and adapter default to the sound entries of the default lists.
struct SoundLoadOptions {
    char loader[256] = {0};
    char adapter[256] = {0};
    UserTagList* tags = nullptr;
    SoundLoadOptions() = default;
    SoundLoadOptions(const SoundLoadOptions&) = delete;
    SoundLoadOptions& operator=(const SoundLoadOptions&) = delete;
    ~SoundLoadOptions() { free_tag_list(tags, 0); }
};
int read_sound_load_options(VMState* vm, int index, SoundLoadOptions* out);
// The identifier of a creating command's first argument: a number, or automatic for Nil.
ObjectId sound_new_id_arg(VMState* vm, int index, int* automatic);
// Pushes the identifier when it was automatic: the result count.
int push_sound_new_id(VMState* vm, int automatic, const ObjectId& id);
int32_t sound_i32_arg(VMState* vm, int index);
