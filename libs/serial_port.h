// Serial ports as script objects (type SERIAL): the open ports, the setting tables that
// give each index its name, and the operations the "serial" commands run on a port.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/os_serial.h"
#include "runtime/handler_helpers.h"
#include "runtime/object_registry.h"

struct VMState;

struct SerialObject {
    ObjectHeader header;  // type OBJTYPE_SERIAL
    SerialPort* port;
};

// The seven line settings, in the order of OpenSerialPort's options.
enum SerialSetting : int {
    SERIAL_BAUD,
    SERIAL_DATA_BITS,
    SERIAL_PARITY,
    SERIAL_STOP_BITS,
    SERIAL_FLOW,
    SERIAL_DTR,
    SERIAL_RTS,
    SERIAL_SETTING_COUNT,
};

// What a new port is opened with: the device and the seven indexes (not range-checked:
// an index outside its table is recorded and leaves that setting of the device alone).
struct SerialOpenSpec {
    std::string_view device;
    int32_t settings[SERIAL_SETTING_COUNT];
};

// The defaults of a new port (9600 bit/s, 8 data bits, no parity, 1 stop bit, no flow
// control, DTR and RTS off).
SerialOpenSpec serial_default_spec(std::string_view device);
// The list head the object registry counts.
ObjectHeader** serial_object_list();
// The port with this identifier; null with *code ERR_FINDARRAY (automatic identifier) or
// ERR_FINDSERIAL (the number recorded) when there is none.
SerialObject* serial_find(const ObjectId& id, int* code);
// Opens a port; a numeric identifier first closes the port of that number. 0 or
// ERR_INITSERIAL, ERR_OPENSERIAL (the device name recorded), ERR_MEM.
int serial_open(VMState* vm, const NewObjectId& id, const SerialOpenSpec& spec, SerialObject** out);
// Closes the device and frees the object.
void serial_close(VMState* vm, SerialObject* object);
// What the serial waits need of later layers, filled by startup/. A wait that a request
// to end the program (SIGINT, SIGTERM) ended runs the event pump once, so the request
// ends the run as it does anywhere else: non-zero with the pump's status asks the caller
// to stop. Null: the wait ends with ERR_USERABORT alone.
struct SerialHooks {
    int (*pump_events)(VMState* vm, int* status) = nullptr;
};
extern SerialHooks g_serial_hooks;

// Reads up to count bytes: with a timeout (ms) other than 0 waiting at most that long,
// else until the first byte. 0 (with *timed_out 1 when nothing arrived in time),
// ERR_WRONGUSAGE for a count below 1, ERR_MEM, ERR_SERIALIO, or ERR_USERABORT (or the
// pump's status) when a request to end the program came before the first byte.
int serial_read(VMState* vm, SerialObject* object, double count, int64_t timeout, std::string* data,
                int* timed_out);
// Writes data: 0 (with *timed_out 1 when the timeout ran out), ERR_SERIALIO, or as
// serial_read for a request to end the program.
int serial_write(VMState* vm, SerialObject* object, std::string_view data, int64_t timeout, size_t* written,
                 int* timed_out);
// Applies and records a setting: 0, or ERR_WRONGUSAGE for an index outside its table or
// a device that refuses.
int serial_set(SerialObject* object, SerialSetting setting, int64_t index);
int32_t serial_get(const SerialObject* object, SerialSetting setting);
// The name text of an index of a setting's table ("19200", "even", "xon/xoff", ...), or
// null for an index outside it.
const char* serial_setting_name(SerialSetting setting, int64_t index);
inline const char* serial_baud_name(int64_t i) { return serial_setting_name(SERIAL_BAUD, i); }
inline const char* serial_databits_name(int64_t i) { return serial_setting_name(SERIAL_DATA_BITS, i); }
inline const char* serial_parity_name(int64_t i) { return serial_setting_name(SERIAL_PARITY, i); }
inline const char* serial_stopbits_name(int64_t i) { return serial_setting_name(SERIAL_STOP_BITS, i); }
inline const char* serial_flow_name(int64_t i) { return serial_setting_name(SERIAL_FLOW, i); }
inline const char* serial_dtr_name(int64_t i) { return serial_setting_name(SERIAL_DTR, i); }
inline const char* serial_rts_name(int64_t i) { return serial_setting_name(SERIAL_RTS, i); }
// The received bytes waiting: 0 or ERR_SERIALIO.
int serial_poll_queue(SerialObject* object, int32_t* count);
// Writes out pending output and purges both queues.
void serial_flush(SerialObject* object);
// Discards the received bytes waiting.
void serial_clear_queue(SerialObject* object);
// Closes every port (shut-down).
void serial_free_all(VMState* vm);
