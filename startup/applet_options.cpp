// The options tables of the creating commands and their protected call.
#include "startup/applet_options.h"

#include "vm/vm_api.h"
#include "vm/vm_call.h"

// Fills option tables on the VM stack and runs the script command that takes them. The setters
// expect the target table on top and leave it there: key and value are pushed above it, which puts
// the table at -3 for the raw set. A caller therefore pushes the command first, then its
// arguments, fills the table while it is on top, and makes the protected call last.
void applet_set_number(VMState* vm, const char* key, double v)
{
    vm_push_string(vm, key);
    vm_push_number(vm, v);
    vm_raw_set(vm, -3);
}

void applet_set_string(VMState* vm, const char* key, const std::string& v)
{
    vm_push_string(vm, key);
    vm_push_lstring(vm, v.data(), v.size());
    vm_raw_set(vm, -3);
}

void applet_set_unsigned(VMState* vm, const char* key, int64_t v)
{
    // Going through uint32_t keeps a colour with its high bit set from turning negative: -16777216
    // (0xFF000000) is stored as 4278190080, which a double holds exactly.
    applet_set_number(vm, key, static_cast<double>(static_cast<uint32_t>(v)));
}

void applet_set_field_number(VMState* vm, const AppletEntry& e, const char* key)
{
    applet_set_number(vm, key, static_cast<double>(e.field(key)));
}

void applet_set_user_tags(VMState* vm, const std::vector<AppletUserTag>& tags)
{
    vm_push_string(vm, "usertags");
    vm_new_table(vm);
    // The new subtable is now on top, so the setters fill it rather than the options table; the
    // raw set after the loop stores it under the key waiting below.
    for (const AppletUserTag& t : tags) {
        if (t.is_string) applet_set_string(vm, t.name.c_str(), t.text);
        else applet_set_number(vm, t.name.c_str(), t.number);
    }
    vm_raw_set(vm, -3);
}

void applet_set_gradient(VMState* vm, const char* prefix, const AppletGradient& g, int64_t start, int64_t end,
                         int64_t angle)
{
    auto key = [&](const char* k) { return std::string(prefix) + k; };
    applet_set_number(vm, key("style").c_str(), g.style);
    applet_set_unsigned(vm, key("startcolor").c_str(), start);
    applet_set_unsigned(vm, key("endcolor").c_str(), end);
    applet_set_unsigned(vm, key("angle").c_str(), angle);
    applet_set_number(vm, key("centerx").c_str(), g.centre_x);
    applet_set_number(vm, key("centery").c_str(), g.centre_y);
    applet_set_number(vm, key("balance").c_str(), g.balance);
    applet_set_number(vm, key("border").c_str(), g.border);
    // Without stops the "colors" key is left out altogether instead of being set to an empty
    // table.
    if (g.stops.empty()) return;
    vm_push_string(vm, key("colors").c_str());
    vm_new_table(vm);
    int i = 0;
    // Stops are flattened into one array counted from 0: two stops give colour, position, colour,
    // position at indices 0 to 3.
    for (const auto& [colour, position] : g.stops) {
        vm_push_number(vm, static_cast<uint32_t>(colour));
        vm_raw_set_index(vm, -2, i++);
        vm_push_number(vm, position);
        vm_raw_set_index(vm, -2, i++);
    }
    vm_raw_set(vm, -3);
}

std::string applet_string_field(const AppletEntry& e, const char* key)
{
    for (const auto& [k, v] : e.strings)
        if (k == key) return v;
    return "";
}

bool applet_push_command(VMState* vm, const char* command)
{
    std::string lower(command);
    // Commands are looked up under lower-case names, so "CreateDisplay" is searched as
    // "createdisplay". Only ASCII letters change, whatever the locale.
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    vm_push_string(vm, lower.c_str());
    vm_raw_get(vm, VM_GLOBALS_INDEX);
    if (vm_is_function(vm, -1)) return true;
    vm_pop(vm, 1);
    return false;
}

int applet_call_protected(VMState* vm, int nargs)
{
    struct Call {
        int nargs;
        int code;
    } call{nargs, 0};
    // The lambda captures nothing so that it can serve as a plain callback; arguments and result
    // travel through the local struct, which outlives the call.
    int status = vm_run_protected(
        vm, [](VMState* L, void* data) {
            auto* c = static_cast<Call*>(data);
            c->code = vm_call(L, c->nargs, 0);
        },
        &call);
    // A raised error skips the assignment to code, so the protected status is looked at first and
    // the command's own code counts only when the status is 0.
    return status ? status : call.code;
}
