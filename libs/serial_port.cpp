// The open serial ports and what the "serial" commands do to them; the device work is
// the platform's (platform/os_serial.h).
#include "libs/serial_port.h"

#include <new>

#include "base/error_codes.h"
#include "base/limits.h"
#include "core/memory.h"
#include "platform/os.h"
#include "runtime/errors.h"
#include "runtime/object_library.h"
#include "runtime/object_types.h"

namespace {

ObjectHeader* g_ports = nullptr;

// The first room a read takes; it doubles while reads fill it.
constexpr size_t kSerialFirstRoom = 65536;

struct SettingTable {
    const char* const* names;
    int count;
    int (*set)(SerialPort*, int32_t);
    int32_t (*get)(const SerialPort*);
};

const char* const kBaudNames[] = {"300",   "2400",   "4800",   "9600", "19200", "38400",
                                  "57600", "115200", "460800", "600",  "1200"};
const char* const kDataNames[] = {"5", "6", "7", "8"};
const char* const kParityNames[] = {"none", "odd", "even"};
const char* const kStopNames[] = {"1", "2"};
const char* const kFlowNames[] = {"off", "hardware", "xon/xoff"};
const char* const kLineNames[] = {"off", "on"};

const SettingTable kSettings[SERIAL_SETTING_COUNT] = {
    {kBaudNames, OS_SERIAL_BAUD_COUNT, os_serial_set_baud, os_serial_get_baud},
    {kDataNames, OS_SERIAL_DATA_COUNT, os_serial_set_data_bits, os_serial_get_data_bits},
    {kParityNames, OS_SERIAL_PARITY_COUNT, os_serial_set_parity, os_serial_get_parity},
    {kStopNames, OS_SERIAL_STOP_COUNT, os_serial_set_stop_bits, os_serial_get_stop_bits},
    {kFlowNames, OS_SERIAL_FLOW_COUNT, os_serial_set_flow_control, os_serial_get_flow_control},
    {kLineNames, OS_SERIAL_LINE_COUNT, os_serial_set_dtr, os_serial_get_dtr},
    {kLineNames, OS_SERIAL_LINE_COUNT, os_serial_set_rts, os_serial_get_rts},
};
static_assert(sizeof(kBaudNames) / sizeof(kBaudNames[0]) == OS_SERIAL_BAUD_COUNT);

SerialObject* lookup(const ObjectId& id) { return reinterpret_cast<SerialObject*>(objlist_find(g_ports, id)); }

void append(SerialObject* object) {
    ObjectHeader** p = &g_ports;
    while (*p) p = &(*p)->next;
    *p = &object->header;
}

int32_t* record_field(SerialPort* port, SerialSetting setting) {
    switch (setting) {
        case SERIAL_BAUD: return &port->baud;
        case SERIAL_DATA_BITS: return &port->data_bits;
        case SERIAL_PARITY: return &port->parity;
        case SERIAL_STOP_BITS: return &port->stop_bits;
        case SERIAL_FLOW: return &port->flow_control;
        case SERIAL_DTR: return &port->dtr;
        default: return &port->rts;
    }
}

}  // namespace

SerialOpenSpec serial_default_spec(std::string_view device) { return {device, {3, 3, 0, 0, 0, 0, 0}}; }

ObjectHeader** serial_object_list() { return &g_ports; }

SerialObject* serial_find(const ObjectId& id, int* code) {
    if (SerialObject* s = lookup(id)) return s;
    *code = objlist_not_found(id, ERR_FINDSERIAL);
    return nullptr;
}

void serial_close(VMState* vm, SerialObject* object) {
    for (ObjectHeader** p = &g_ports; *p; p = &(*p)->next) {
        if (*p == &object->header) {
            *p = object->header.next;
            break;
        }
    }
    os_serial_close(object->port);
    objdata_free_all(vm, &object->header.user_data);
    sys_free(object);
}

int serial_open(VMState* vm, const NewObjectId& id, const SerialOpenSpec& spec, SerialObject** out) {
    *out = nullptr;
    if (!id.nil) {
        if (SerialObject* old = lookup(ObjectId{id.number, nullptr})) serial_close(vm, old);
    }
    SerialPort* port = os_serial_new();
    if (!port) return ERR_INITSERIAL;
    for (int s = 0; s < SERIAL_SETTING_COUNT; ++s)
        *record_field(port, static_cast<SerialSetting>(s)) = spec.settings[s];
    const std::string device(spec.device.substr(0, OS_SERIAL_NAME_MAX));
    os_serial_set_name(port, device.c_str());
    if (os_serial_open(port) != OS_SERIAL_OK) {
        os_serial_close(port);
        set_error_arg_string(device.c_str());
        return ERR_OPENSERIAL;
    }
    auto* object = static_cast<SerialObject*>(sys_alloc(sizeof(SerialObject), 1));
    if (!object) {
        os_serial_close(port);
        return ERR_MEM;
    }
    object->header.type = OBJTYPE_SERIAL;
    object->header.id = id.nil ? ObjectId{0, object} : ObjectId{id.number, nullptr};
    object->port = port;
    append(object);
    *out = object;
    return 0;
}

SerialHooks g_serial_hooks;

namespace {

// A wait ended by a request to end the program: the pump turns the request into the end
// of the run (or a close event a handler takes; the read ends all the same, since the
// script cannot take the event while it waits here).
int quit_status(VMState* vm) {
    int status = 0;
    if (g_serial_hooks.pump_events && g_serial_hooks.pump_events(vm, &status) && status) return status;
    return ERR_USERABORT;
}

}  // namespace

int serial_read(VMState* vm, SerialObject* object, double count, int64_t timeout, std::string* data,
                int* timed_out) {
    *timed_out = 0;
    data->clear();
    if (!(count >= 1)) return ERR_WRONGUSAGE;
    if (count > static_cast<double>(GX_STRING_MAX)) return ERR_MEM;
    const size_t want = static_cast<size_t>(count);
    // The buffer grows with what arrives, so a count far beyond what the line sends costs
    // nothing: each read fills the room there is, and a read that fills it doubles it.
    // The time-out holds for all the reads together.
    const double end_ms =
        os_get_seconds(0) * 1000.0 + (timeout < 0 || timeout > UINT32_MAX ? double(UINT32_MAX) : double(timeout));
    size_t got = 0, room = want < kSerialFirstRoom ? want : kSerialFirstRoom;
    int r = OS_SERIAL_OK;
    for (;;) {
        try {
            data->resize(got + room);
        } catch (const std::bad_alloc&) {
            data->clear();
            return ERR_MEM;
        }
        auto* buffer = reinterpret_cast<uint8_t*>(data->data()) + got;
        size_t n = 0;
        if (got == 0 && timeout == 0) {
            r = os_serial_read_nowait(object->port, buffer, room, &n);
        } else {
            // After the first read without a time-out, what is already waiting.
            const double left = timeout == 0 ? 0.0 : end_ms - os_get_seconds(0) * 1000.0;
            r = os_serial_read(object->port, buffer, room, &n, left > 0 ? static_cast<uint32_t>(left) : 0);
        }
        // Bytes taken off the line before a later read failed are what came.
        if (got > 0 && r != OS_SERIAL_OK) r = OS_SERIAL_OK;
        got += n;
        if (r != OS_SERIAL_OK || n < room || got == want) break;
        room = want - got < got ? want - got : got;
    }
    data->resize(got);
    // A request to end the program ends a wait on a silent line.
    if (r == OS_SERIAL_QUIT) return quit_status(vm);
    if (r != OS_SERIAL_OK && r != OS_SERIAL_TIMEOUT) return ERR_SERIALIO;
    *timed_out = r == OS_SERIAL_TIMEOUT;
    return 0;
}

int serial_write(VMState* vm, SerialObject* object, std::string_view data, int64_t timeout, size_t* written,
                 int* timed_out) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
    int r;
    if (timeout != 0) {
        const uint32_t ms = timeout < 0 || timeout > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(timeout);
        r = os_serial_write_timeout(object->port, bytes, data.size(), written, ms);
    } else {
        r = os_serial_write(object->port, bytes, data.size(), written);
    }
    if (r == OS_SERIAL_QUIT) return quit_status(vm);
    if (r != OS_SERIAL_OK && r != OS_SERIAL_TIMEOUT) return ERR_SERIALIO;
    *timed_out = r == OS_SERIAL_TIMEOUT;
    return 0;
}

int serial_set(SerialObject* object, SerialSetting setting, int64_t index) {
    if (index < INT32_MIN || index > INT32_MAX) return ERR_WRONGUSAGE;
    return kSettings[setting].set(object->port, static_cast<int32_t>(index)) ? ERR_WRONGUSAGE : 0;
}

int32_t serial_get(const SerialObject* object, SerialSetting setting) { return kSettings[setting].get(object->port); }

const char* serial_setting_name(SerialSetting setting, int64_t index) {
    const SettingTable& t = kSettings[setting];
    if (static_cast<uint64_t>(index) >= static_cast<uint64_t>(t.count)) return nullptr;
    return t.names[index];
}

int serial_poll_queue(SerialObject* object, int32_t* count) {
    return os_serial_poll_queue(object->port, count) ? ERR_SERIALIO : 0;
}

void serial_flush(SerialObject* object) { os_serial_flush(object->port); }

void serial_clear_queue(SerialObject* object) { os_serial_clear_queue(object->port); }

void serial_free_all(VMState* vm) {
    while (g_ports) serial_close(vm, reinterpret_cast<SerialObject*>(g_ports));
}
