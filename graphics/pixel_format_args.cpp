// The image savers' option reader.
#include "graphics/pixel_format_args.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/error_codes.h"
#include "runtime/handler_helpers.h"
#include "vm/vm_api.h"

// Reads either a bare quality number or a table of options, writing each output as soon as its key
// is read. The depth is checked after both of its keys have been seen, and the user tags come
// last.
int parse_image_saver_tags(VMState* vm, int index, int* format, uint32_t* fill_colour, int* quality, int* depth,
                           int* dither, char* adapter_name)
{
    if (index != vm_get_top(vm)) return 0;
    if (vm_is_number(vm, index)) {
        // Truncated and held in the int range, so a huge number cannot overflow it.
        const double q = vm_to_number(vm, index);
        // NaN fails the comparison with itself and gives 0, since casting it to int is undefined.
        if (quality) *quality = q != q ? 0 : static_cast<int>(std::clamp(std::trunc(q), -2147483648.0, 2147483647.0));
        return 0;
    }
    if (!vm_is_table(vm, index)) return 0;
    int found = 0;
    int32_t v = 0;
    uint32_t u = 0;
    if (get_field_int(vm, index, "format", &v, &found) && format) *format = v;
    if (get_field_uint(vm, index, "fillcolor", &u, &found) && fill_colour) *fill_colour = u;
    if (get_field_int(vm, index, "quality", &v, &found) && quality) *quality = v;
    if (get_field_int(vm, index, "dither", &v, &found) && dither) *dither = v;
    int32_t bits = depth ? *depth : 0;
    bool depth_given = false;
    if (get_field_int(vm, index, "depth", &v, &found)) {
        bits = v;
        depth_given = true;
    }
    // Read after "depth", so it wins when both are given: 16 colours give 4 bits, 17 give 5, and
    // 300 stop at 9.
    if (get_field_int(vm, index, "colors", &v, &found)) {
        // The fewest bits that hold that many colours (the range check below refuses
        // more than 256 and fewer than 1).
        bits = 1;
        while (bits < 9 && (int64_t{1} << bits) < v) ++bits;
        if (v < 1) bits = 0;
        depth_given = true;
    }
    if (depth_given) {
        // Format, fill colour, quality and dither may already have been written when this error is
        // returned.
        if (bits < 1 || bits > 8) return ERR_DEPTHRANGE;
        if (depth) *depth = bits;
    }
    char name[GFX_ADAPTER_NAME_MAX + 1];
    // The whole buffer is copied whatever the name's length, so adapter_name must have room for
    // GFX_ADAPTER_NAME_MAX + 1 bytes.
    if (get_field_string(vm, index, "adapter", name, sizeof name, &found) && adapter_name)
        std::memcpy(adapter_name, name, sizeof name);
    UserTagList* tags = nullptr;
    int code = read_usertags_option(vm, index, "usertags", nullptr, &tags);
    // The tags are not handed out; reading them here serves only to report the reader's error
    // code.
    free_tag_list(tags, 0);
    return code;
}
