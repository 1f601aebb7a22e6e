/*
 * Holds group membership purely as text in the layers' group fields, so joining or leaving a group
 * rewrites one field and there is no group table to keep in step. The name, member and existence
 * queries walk the current picture's list from the bottom up. Without a current picture the walk
 * meets no layer, and those queries succeed with an empty answer.
 */
#include "display/layer_groups.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/error_codes.h"
#include "core/text_encoding.h"
#include "display/layer.h"
#include "pictures/bgpic.h"

namespace {

// The first-byte test keeps ungrouped layers out even when an empty name is asked for.
bool in_group(const Layer* l, const char* group) { return l->group[0] && text_casecmp(l->group, group) == 0; }

const Layer* first_layer() { return g_current_bgpic ? g_current_bgpic->layers.first : nullptr; }

}  // namespace

int layer_group_name_valid(const char* group) {
    const size_t n = std::strlen(group);
    if (n == 0) return ERR_WRONGUSAGE;
    if (n >= LAYER_GROUP_SIZE) return ERR_NAMETOOLONG;
    return layer_group_name_check(group);
}

void layer_group_join(Layer* layer, const char* group) {
    std::memset(layer->group, 0, sizeof layer->group);
    // Stops one byte short of the zeroed field, so the stored name is zero-terminated whatever its
    // length.
    std::memcpy(layer->group, group, std::min(std::strlen(group), sizeof layer->group - 1));
}

void layer_group_leave(Layer* layer) { std::memset(layer->group, 0, sizeof layer->group); }

int layer_group_names(std::vector<const char*>* out) try {
    std::vector<const char*>& names = *out;
    names.clear();
    for (const Layer* l = first_layer(); l; l = l->next) {
        if (!l->group[0]) continue;
        bool listed = false;
        for (const char* n : names) listed = listed || text_casecmp(n, l->group) == 0;
        // Points into the layer's own field: the entry changes when that layer joins or leaves a
        // group.
        if (!listed) names.push_back(l->group);
    }
    return 0;
} catch (const std::bad_alloc&) {
    return ERR_MEM;
}

int layer_group_members(const char* group, std::vector<LayerGroupMember>* out) try {
    std::vector<LayerGroupMember>& members = *out;
    members.clear();
    int32_t position = 1;
    // Position counts every layer, not just members: members at the bottom and third place give 1
    // and 3.
    for (const Layer* l = first_layer(); l; l = l->next, ++position)
        if (in_group(l, group)) members.push_back({l->name, position});
    return 0;
} catch (const std::bad_alloc&) {
    return ERR_MEM;
}

int layer_group_exists(const char* group) {
    for (const Layer* l = first_layer(); l; l = l->next)
        if (in_group(l, group)) return 1;
    return 0;
}
