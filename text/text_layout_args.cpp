// Tab stops and list levels read from an options table on the VM stack.
#include "text/text_layout_args.h"

#include <algorithm>
#include <cstring>

#include "base/error_codes.h"
#include "core/number_conv.h"
#include "runtime/errors.h"
#include "vm/vm_api.h"

namespace {

// Turns a stack index counted from the top into one counted from the bottom, so it still names the
// same slot after further pushes. With five values on the stack, -1 becomes 5 and -2 becomes 4;
// positive indices pass through unchanged.
int absolute(VMState* vm, int index) { return index < 0 ? vm_get_top(vm) + index + 1 : index; }

// Pushes options[key].
void push_key(VMState* vm, int table, const char* key)
{
    // The key is pushed above the table and the lookup leaves the value in its place, so a
    // relative table index would be off by one here. Callers therefore convert it with absolute
    // first and pop one value afterwards.
    vm_push_string(vm, key);
    vm_get_table(vm, table);
}

}  // namespace

int text_read_tabs_option(VMState* vm, int table, TextParams* params, int* given)
{
    *given = 0;
    table = absolute(vm, table);
    push_key(vm, table, "tabs");
    if (vm_is_nil(vm, -1) || vm_is_none(vm, -1)) {
        vm_pop(vm, 1);
        return 0;
    }
    if (!vm_is_table(vm, -1)) {
        vm_pop(vm, 1);
        return ERR_TABEXPECTED3;
    }
    // Collected locally, so every error return below leaves params as it was. Unused slots stay 0
    // and are copied along with the rest.
    int32_t stops[TEXT_TAB_STOPS] = {};
    int32_t count = 0;
    // Entries count from 0 and the first nil ends the list: with entries at 0 and 2 only, just
    // entry 0 is read.
    for (int k = 0;; ++k) {
        vm_raw_get_index(vm, -1, k);
        if (vm_is_nil(vm, -1)) {
            vm_pop(vm, 1);
            break;
        }
        // Two values are popped on the error paths in this loop, the entry and the "tabs" table
        // beneath it.
        if (vm_type(vm, -1) != VT_NUMBER) {
            vm_pop(vm, 2);
            set_error_arg_string("tabs");
            return ERR_NUMTABLEARG;
        }
        // At most TEXT_TAB_STOPS - 1 stops are accepted.
        if (count >= TEXT_TAB_STOPS - 1) {
            vm_pop(vm, 2);
            return ERR_INTERNAL;
        }
        stops[count++] = num_to_i32(vm_to_number(vm, -1));
        vm_pop(vm, 1);
    }
    vm_pop(vm, 1);
    std::sort(stops, stops + count);
    std::memcpy(params->tab_stops, stops, sizeof stops);
    params->tab_count = count;
    *given = 1;
    return 0;
}

int text_read_list_options(VMState* vm, int table, TextParams* params, int initialise, int* given)
{
    *given = 0;
    table = absolute(vm, table);
    struct Option {
        const char* name;
        const char* def_name;
        int32_t fallback;
        int32_t* levels;
        bool negative_entries;
    };
    const Option options[] = {
        {"listbullet", "deflistbullet", 1, params->list_bullets, false},
        {"listindent", "deflistindent", 4, params->list_indents, false},
        {"listoffset", "deflistoffset", 0, params->list_offsets, false},
        {"listspacing", "deflistspacing", 0, params->list_spacings, true},
    };
    // Each option is handled in two steps: the "def" number fills all levels, then the table
    // overrides single ones. With deflistindent 2 and listindent entries 0 = 0 and 2 = 6, the
    // levels become 0, 2, 6, 2, 2 and so on. Levels are written as they are read, so an error
    // keeps what was already stored.
    for (const Option& o : options) {
        push_key(vm, table, o.def_name);
        const bool has_def = !vm_is_nil(vm, -1) && !vm_is_none(vm, -1);
        int32_t value = o.fallback;
        if (has_def) {
            if (vm_type(vm, -1) != VT_NUMBER) {
                vm_pop(vm, 1);
                set_error_arg_string(o.def_name);
                return ERR_NUMTABLEARG;
            }
            value = num_to_i32(vm_to_number(vm, -1));
            *given = 1;
        }
        vm_pop(vm, 1);
        // Applies to all four defaults, listspacing's too; negative_entries only loosens the check
        // on table entries.
        if (value < 0) return ERR_WRONGUSAGE;
        // Without a "def" value and without initialise the current levels stay, so an update
        // changes just the entries it names.
        if (has_def || initialise)
            for (int k = 0; k < TEXT_LIST_LEVELS; ++k) o.levels[k] = value;

        push_key(vm, table, o.name);
        if (vm_is_nil(vm, -1) || vm_is_none(vm, -1)) {
            vm_pop(vm, 1);
            continue;
        }
        *given = 1;
        if (!vm_is_table(vm, -1)) {
            vm_pop(vm, 1);
            return ERR_TABEXPECTED3;
        }
        for (int k = 0; k < TEXT_LIST_LEVELS; ++k) {
            vm_raw_get_index(vm, -1, k);
            // A gap is skipped and keeps its level, unlike the tab list, where nil ends the
            // reading.
            if (vm_is_nil(vm, -1)) {
                vm_pop(vm, 1);
                continue;
            }
            if (vm_type(vm, -1) != VT_NUMBER) {
                vm_pop(vm, 2);
                set_error_arg_string(o.name);
                return ERR_NUMTABLEARG;
            }
            const int32_t v = num_to_i32(vm_to_number(vm, -1));
            vm_pop(vm, 1);
            if (v < 0 && !o.negative_entries) {
                vm_pop(vm, 1);
                return ERR_WRONGUSAGE;
            }
            o.levels[k] = v;
        }
        vm_pop(vm, 1);
    }
    return 0;
}
