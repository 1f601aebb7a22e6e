// The "serial" library: its command table, handlers and constants. The ports and their
// settings live in libs/serial_port.cpp.
#include "libs/serial_lib.h"

#include <string>

#include "base/error_codes.h"
#include "libs/serial_port.h"
#include "runtime/handler_helpers.h"
#include "runtime/library_registry.h"
#include "runtime/object_types.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"
#include "vm/vm_labels.h"

namespace {

// Reads the port named by argument 1; 0 or the not-found code.
int find_arg(VMState* L, SerialObject** out) {
    ObjectId id{};
    get_object_id_arg(&id, L, 1);
    // serial_find writes the code only on a miss, so this start value is never returned as an
    // error.
    int code = 0;
    *out = serial_find(id, &code);
    return *out ? 0 : code;
}

// OpenSerialPort's options, in the order of SerialSetting.
const char* const kOptionNames[SERIAL_SETTING_COUNT] = {"baudrate",    "databits", "parity", "stopbits",
                                                        "flowcontrol", "dtr",      "rts"};

// Opens the port named by argument 2. The return value is either an error code or the number of
// results pushed, as in the other handlers.
int sl_open_serial_port(VMState* L) {
    check_arg_count(L, 2, 3, 8, 0);
    NewObjectId id = get_new_object_id_arg(L, 1);
    size_t length = 0;
    const char* device = vm_check_string(L, 2, &length);
    // The spec holds only a view of the script's string, which must stay alive until serial_open
    // has copied the name.
    SerialOpenSpec spec = serial_default_spec(std::string_view(device, length));
    if (vm_get_top(L) >= 3) {
        vm_check_table(L, 3);
        // Option names and spec.settings share one index, so both must keep the order of
        // SerialSetting. An option left out keeps its default: {baudrate = 7} turns 3,3,0,0,0,0,0
        // into 7,3,0,0,0,0,0, which is 115200 with 8 data bits.
        for (int i = 0; i < SERIAL_SETTING_COUNT; ++i) {
            int found = 0;
            int32_t value = 0;
            // The separate found flag is needed because 0 is a real index: baudrate 0 means 300,
            // not "use the default".
            get_field_int(L, 3, kOptionNames[i], &value, &found);
            if (found) spec.settings[i] = value;
        }
    }
    SerialObject* port = nullptr;
    // With a numeric identifier, a port already open under that number is closed before the new
    // device is tried, so a failed open leaves the number without a port.
    if (int e = serial_open(L, id, spec, &port)) return e;
    // A script that chose the number already knows it. For an automatic identifier the object's
    // address is the identifier, so it has to be returned.
    if (!id.nil) return 0;
    vm_push_pointer(L, port);
    return 1;
}

int sl_close_serial_port(VMState* L) {
    check_arg_count(L, 1, 1, 0, 0);
    SerialObject* port;
    if (int e = find_arg(L, &port)) return e;
    // This frees the object as well as closing the device, so port must not be used afterwards.
    serial_close(L, port);
    return 0;
}

int sl_read_serial_data(VMState* L) {
    check_arg_count(L, 2, 3, 0, 0);
    // The count stays a double so that serial_read can refuse NaN, values below 1 and oversized
    // ones before converting it. A fraction is cut off: 2.7 reads at most 2 bytes.
    double count = vm_check_number(L, 2);
    int64_t timeout = vm_opt_integer(L, 3, 0);
    SerialObject* port;
    if (int e = find_arg(L, &port)) return e;
    std::string data;
    int timed_out = 0;
    if (int e = serial_read(L, port, count, timeout, &data, &timed_out)) return e;
    vm_push_lstring(L, data.data(), data.size());
    vm_push_number(L, static_cast<double>(data.size()));
    // Without a timeout the third result is 0, whatever serial_read reported.
    vm_push_number(L, timeout != 0 && timed_out);
    return 3;
}

int sl_write_serial_data(VMState* L) {
    check_arg_count(L, 2, 3, 0, 0);
    size_t length = 0;
    const char* data = vm_check_string(L, 2, &length);
    int64_t timeout = vm_opt_integer(L, 3, 0);
    // Empty data is refused before the port is looked up, so it gives ERR_WRONGUSAGE even when the
    // port does not exist.
    if (length == 0) return ERR_WRONGUSAGE;
    SerialObject* port;
    if (int e = find_arg(L, &port)) return e;
    size_t written = 0;
    int timed_out = 0;
    // A timeout is not an error here: serial_write returns 0, and the script learns of it from the
    // second result, next to the number of bytes written.
    if (int e = serial_write(L, port, std::string_view(data, length), timeout, &written, &timed_out)) return e;
    vm_push_number(L, static_cast<double>(written));
    vm_push_number(L, timed_out);
    return 2;
}

int sl_flush_serial_port(VMState* L) {
    check_arg_count(L, 1, 1, 0, 0);
    SerialObject* port;
    if (int e = find_arg(L, &port)) return e;
    // serial_flush returns nothing, so a device failure here does not reach the script.
    serial_flush(port);
    return 0;
}

// Shared body of the Set commands. The port is looked up before the value is read, and the value
// is an index, not a rate: 4 selects 19200 baud. serial_set answers ERR_WRONGUSAGE when the index
// does not fit 32 bits or the device call refuses it.
int set_command(VMState* L, SerialSetting setting) {
    check_arg_count(L, 2, 2, 0, 0);
    SerialObject* port;
    if (int e = find_arg(L, &port)) return e;
    return serial_set(port, setting, vm_check_integer(L, 2));
}

// Shared body of the Get commands, the counterpart of set_command.
int get_command(VMState* L, SerialSetting setting) {
    check_arg_count(L, 1, 1, 0, 0);
    SerialObject* port;
    if (int e = find_arg(L, &port)) return e;
    vm_push_number(L, serial_get(port, setting));
    return 1;
}

// A command table entry holds just a function taking the VM state, so each setting needs its own
// small wrapper to supply the SerialSetting.
int sl_set_baud_rate(VMState* L) { return set_command(L, SERIAL_BAUD); }
int sl_set_stop_bits(VMState* L) { return set_command(L, SERIAL_STOP_BITS); }
int sl_set_data_bits(VMState* L) { return set_command(L, SERIAL_DATA_BITS); }
int sl_set_parity(VMState* L) { return set_command(L, SERIAL_PARITY); }
int sl_set_flow_control(VMState* L) { return set_command(L, SERIAL_FLOW); }
int sl_set_dtr(VMState* L) { return set_command(L, SERIAL_DTR); }
int sl_set_rts(VMState* L) { return set_command(L, SERIAL_RTS); }
int sl_get_baud_rate(VMState* L) { return get_command(L, SERIAL_BAUD); }
int sl_get_stop_bits(VMState* L) { return get_command(L, SERIAL_STOP_BITS); }
int sl_get_data_bits(VMState* L) { return get_command(L, SERIAL_DATA_BITS); }
int sl_get_parity(VMState* L) { return get_command(L, SERIAL_PARITY); }
int sl_get_flow_control(VMState* L) { return get_command(L, SERIAL_FLOW); }
int sl_get_dtr(VMState* L) { return get_command(L, SERIAL_DTR); }
int sl_get_rts(VMState* L) { return get_command(L, SERIAL_RTS); }

int sl_poll_serial_queue(VMState* L) {
    check_arg_count(L, 1, 1, 0, 0);
    SerialObject* port;
    if (int e = find_arg(L, &port)) return e;
    int32_t count = 0;
    // Any failure of the device query becomes ERR_SERIALIO, and no count is pushed then.
    if (int e = serial_poll_queue(port, &count)) return e;
    vm_push_number(L, count);
    return 1;
}

int sl_clear_serial_queue(VMState* L) {
    check_arg_count(L, 1, 1, 0, 0);
    SerialObject* port;
    if (int e = find_arg(L, &port)) return e;
    serial_clear_queue(port);
    return 0;
}

// The null pair ends the table, so new commands go before it.
const CommandEntry kSerialCommands[] = {
    {"OpenSerialPort", sl_open_serial_port},
    {"CloseSerialPort", sl_close_serial_port},
    {"ReadSerialData", sl_read_serial_data},
    {"WriteSerialData", sl_write_serial_data},
    {"FlushSerialPort", sl_flush_serial_port},
    {"SetBaudRate", sl_set_baud_rate},
    {"SetStopBits", sl_set_stop_bits},
    {"SetDataBits", sl_set_data_bits},
    {"SetParity", sl_set_parity},
    {"SetFlowControl", sl_set_flow_control},
    {"SetDTR", sl_set_dtr},
    {"SetRTS", sl_set_rts},
    {"GetBaudRate", sl_get_baud_rate},
    {"GetStopBits", sl_get_stop_bits},
    {"GetDataBits", sl_get_data_bits},
    {"GetParity", sl_get_parity},
    {"GetFlowControl", sl_get_flow_control},
    {"GetDTR", sl_get_dtr},
    {"GetRTS", sl_get_rts},
    {"PollSerialQueue", sl_poll_serial_queue},
    {"ClearSerialQueue", sl_clear_serial_queue},
    {nullptr, nullptr},
};

// The values are positions in the name tables of libs/serial_port.cpp and must change together
// with them. Baud indexes do not follow speed: BAUD_460800 is 8 while BAUD_600 is 9, so comparing
// them does not compare rates.
const ConstantEntry kSerialConstants[] = {
    {"BAUD_300", nullptr, 0},       {"BAUD_2400", nullptr, 1},     {"BAUD_4800", nullptr, 2},
    {"BAUD_9600", nullptr, 3},      {"BAUD_19200", nullptr, 4},    {"BAUD_38400", nullptr, 5},
    {"BAUD_57600", nullptr, 6},     {"BAUD_115200", nullptr, 7},   {"BAUD_460800", nullptr, 8},
    {"BAUD_600", nullptr, 9},       {"BAUD_1200", nullptr, 10},    {"DATA_5", nullptr, 0},
    {"DATA_6", nullptr, 1},         {"DATA_7", nullptr, 2},        {"DATA_8", nullptr, 3},
    {"PARITY_NONE", nullptr, 0},    {"PARITY_ODD", nullptr, 1},    {"PARITY_EVEN", nullptr, 2},
    {"STOP_1", nullptr, 0},         {"STOP_2", nullptr, 1},        {"FLOW_OFF", nullptr, 0},
    {"FLOW_HARDWARE", nullptr, 1},  {"FLOW_XON_XOFF", nullptr, 2}, {"DTR_OFF", nullptr, 0},
    {"DTR_ON", nullptr, 1},         {"RTS_OFF", nullptr, 0},       {"RTS_ON", nullptr, 1},
    {nullptr, nullptr, 0},
};

}  // namespace

int serial_attribute(VMState* vm, int) {
    ObjectId id{};
    // The identifier is argument 2 here, unlike in the serial commands, so find_arg cannot be
    // used.
    get_object_id_arg(&id, vm, 2);
    int code = 0;
    if (!serial_find(id, &code)) return code;
    return OBJATTR_PASS;
}

void serial_lib_free(VMState* vm) { serial_free_all(vm); }

// Stops at the first registration that fails and returns its code; what was registered before that
// is not undone here.
int serial_lib_init(VMState* vm) {
    if (int e = register_library_commands(vm, kSerialCommands, "serial")) return e;
    vm_register_static_constants(vm, kSerialConstants);
    if (int e = objreg_register_attr(OBJTYPE_SERIAL, serial_attribute)) return e;
    // The registry gets the address of the list head, not its present value, so ports opened later
    // are reached through it too.
    return objreg_register_list_once(serial_object_list());
}
