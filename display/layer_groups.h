// Layer groups: a group is a name several layers of the current picture carry in their
// group field; it exists while one layer carries it. Group names compare without regard
// to case and may not equal a layer name of the picture.
//
// Threads: script thread only.
#pragma once

#include <cstdint>
#include <vector>

struct Layer;

// 0 when the name may become a group name: ERR_WRONGUSAGE when empty, ERR_NAMETOOLONG
// past 64 bytes, ERR_GROUPNAMEUSED when a layer of the current picture has it as name.
int layer_group_name_valid(const char* group);
// Puts the layer into the group (a checked name), leaving any group it was in.
void layer_group_join(Layer* layer, const char* group);
// Takes the layer out of its group.
void layer_group_leave(Layer* layer);
// The group names of the current picture, each once (the spelling of its lowest
// member), bottom to top. 0 or ERR_MEM.
int layer_group_names(std::vector<const char*>* out);
// A member as the group lists it: its name, or its position when it has none.
struct LayerGroupMember {
    const char* name;  // null: nameless
    int32_t position;
};
// The members of the group, bottom to top; empty when there are none. 0 or ERR_MEM.
int layer_group_members(const char* group, std::vector<LayerGroupMember>* out);
// 1 when a layer of the current picture is in the group.
int layer_group_exists(const char* group);
