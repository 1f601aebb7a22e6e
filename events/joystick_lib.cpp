// The "joystick" library: its command table, constants, init and shut-down. It keeps no
// state of its own; every command reads the platform's joystick state now.
#include "events/joystick_lib.h"

#include "base/error_codes.h"
#include "core/number_conv.h"
#include "platform/os_joystick.h"
#include "runtime/handler_helpers.h"
#include "runtime/library_registry.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"
#include "vm/vm_labels.h"

namespace {

// Turns script calls into platform joystick reads. The init function registers the command table
// and the direction constants; after that the VM calls the handlers. Direction, axis and hat
// commands share joy_query and differ just in the query kind, while the fire handler reads the
// button mask and picks one bit of it. A nonzero platform code is returned as the command's error.
// This limit is the width of the 32-bit mask.
constexpr int32_t kMaxButton = 32;

// Presence is judged by the stack height, so the fallback applies when the script passed fewer
// than n arguments.
int32_t joy_int_arg(VMState* vm, int n, int32_t fallback) {
    return vm_get_top(vm) >= n ? vm_check_int32(vm, n) : fallback;
}

// (joystick, optional selector) -> the value of the query kind.
int joy_query(VMState* vm, int32_t kind) {
    check_arg_count(vm, 1, 2, 0, 0);
    const int32_t index = joy_int_arg(vm, 1, 0);
    const int32_t selector = joy_int_arg(vm, 2, 0);
    int32_t value = 0;
    if (int rc = os_joy_read(index, kind, selector, &value)) return rc;
    vm_push_number(vm, value);
    return 1;
}

int cmd_count_joysticks(VMState* vm) {
    check_arg_count(vm, 0, 0, 0, 0);
    int32_t count = 0;
    if (int rc = os_joy_count(&count)) return rc;
    vm_push_number(vm, count);
    return 1;
}

// Accepted for scripts written for platforms that configure joysticks; nothing to do here.
int cmd_configure_joystick(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    vm_check_table(vm, 1);
    return 0;
}

int cmd_joy_dir(VMState* vm) { return joy_query(vm, OS_JOY_DIRECTION); }

// JoyFire and JoyButton: (joystick, optional button); button 0 gives the whole mask.
int cmd_joy_fire(VMState* vm) {
    check_arg_count(vm, 1, 2, 0, 0);
    const int32_t index = joy_int_arg(vm, 1, 0);
    // An omitted button means button 1, not the whole mask; a script has to pass 0 explicitly to
    // get that.
    const int32_t button = joy_int_arg(vm, 2, 1);
    // The bound also keeps the shift below valid: button - 1 stays within 0 to 31.
    if (button < 0 || button > kMaxButton) return ERR_WRONGUSAGE;
    int32_t mask = 0;
    if (int rc = os_joy_read(index, OS_JOY_BUTTONS, 0, &mask)) return rc;
    // Unsigned, so that button 32 (bit 31) does not make the whole mask a negative number. Mask 5
    // gives 5 for button 0, 0 for button 2 and 1 for button 3.
    const uint32_t bits = static_cast<uint32_t>(mask);
    vm_push_number(vm, button == 0 ? static_cast<double>(bits) : static_cast<double>((bits >> (button - 1)) & 1u));
    return 1;
}

int cmd_joy_axis_x(VMState* vm) { return joy_query(vm, OS_JOY_AXIS_X); }
int cmd_joy_axis_y(VMState* vm) { return joy_query(vm, OS_JOY_AXIS_Y); }
int cmd_joy_axis_z(VMState* vm) { return joy_query(vm, OS_JOY_AXIS_Z); }
int cmd_joy_hat(VMState* vm) { return joy_query(vm, OS_JOY_HAT); }

// The null pair ends the table, so new commands go before it.
const CommandEntry kJoystickCommands[] = {
    {"CountJoysticks", cmd_count_joysticks},
    {"ConfigureJoystick", cmd_configure_joystick},
    {"JoyDir", cmd_joy_dir},
    {"JoyFire", cmd_joy_fire},
    {"JoyButton", cmd_joy_fire},
    {"JoyAxisX", cmd_joy_axis_x},
    {"JoyAxisY", cmd_joy_axis_y},
    {"JoyAxisZ", cmd_joy_axis_z},
    {"JoyHat", cmd_joy_hat},
    {nullptr, nullptr},
};

// The values run clockwise from up in eighths of a turn, with 8 for no direction.
const ConstantEntry kJoystickConstants[] = {
    {"JOYUP", nullptr, 0},
    {"JOYUPRIGHT", nullptr, 1},
    {"JOYRIGHT", nullptr, 2},
    {"JOYDOWNRIGHT", nullptr, 3},
    {"JOYDOWN", nullptr, 4},
    {"JOYDOWNLEFT", nullptr, 5},
    {"JOYLEFT", nullptr, 6},
    {"JOYUPLEFT", nullptr, 7},
    {"JOYNODIR", nullptr, 8},
    {nullptr, nullptr, 0},
};

}  // namespace

int joystick_lib_init(VMState* vm) {
    // Commands go first; if that fails, the constants are not registered.
    if (int rc = register_library_commands(vm, kJoystickCommands, "joystick")) return rc;
    vm_register_static_constants(vm, kJoystickConstants);
    return 0;
}

void joystick_lib_free(VMState*) { os_joy_free_all(); }
