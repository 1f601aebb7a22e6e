// Serial ports: a SerialPort record holds the device name and the index of each line
// setting (the tables of libs/serial_lib.cpp give the indexes their meaning); the
// os_serial_ operations open the device, apply the settings and move bytes.
//
// Results of the operations that can fail: OS_SERIAL_OK, OS_SERIAL_TIMEOUT when no byte
// moved within the time-out, OS_SERIAL_NOT_OPEN for a record whose device is not open,
// OS_SERIAL_BAD_INDEX for a setting index outside its table, OS_SERIAL_FAILED when the
// device refused, OS_SERIAL_QUIT when a request to end the program (SIGINT, SIGTERM)
// came while a read or write waited: the request stays for the event loop to take. All
// operations are for the thread that owns the record.
#pragma once

#include <stddef.h>
#include <stdint.h>

enum {
    OS_SERIAL_OK = 0,
    OS_SERIAL_FAILED = 1,
    OS_SERIAL_BAD_INDEX = 2,
    OS_SERIAL_TIMEOUT = 9,
    OS_SERIAL_NOT_OPEN = 11,
    OS_SERIAL_QUIT = 12,
    OS_SERIAL_NAME_MAX = 30,
};

// The number of entries of each setting's table (indexes 0 to count - 1).
enum {
    OS_SERIAL_BAUD_COUNT = 11,  // 300 2400 4800 9600 19200 38400 57600 115200 460800 600 1200
    OS_SERIAL_DATA_COUNT = 4,   // 5 6 7 8 bits
    OS_SERIAL_PARITY_COUNT = 3, // none odd even
    OS_SERIAL_STOP_COUNT = 2,   // 1 2
    OS_SERIAL_FLOW_COUNT = 3,   // off, RTS/CTS, XON/XOFF
    OS_SERIAL_LINE_COUNT = 2,   // DTR and RTS: off on
};

struct OsSerialDevice;  // the open device and the settings it had before (platform's own)

struct SerialPort {
    char name[OS_SERIAL_NAME_MAX + 1];
    int32_t baud;
    int32_t data_bits;
    int32_t stop_bits;
    int32_t flow_control;
    int32_t parity;
    int32_t dtr;
    int32_t rts;
    OsSerialDevice* device;  // null while not open
};

// A new record: the default device ("/dev/ttyS0"), 9600 bit/s (3), 8 data bits (3), no
// parity, one stop bit, no flow control, DTR and RTS off; null when out of memory.
SerialPort* os_serial_new(void);
// Copies at most OS_SERIAL_NAME_MAX bytes of name.
void os_serial_set_name(SerialPort* port, const char* name);
// Opens the named terminal device and applies the baud rate, data bits, parity, stop bits
// and flow control of the record (an index outside its table leaves that setting of the
// device as it was); the DTR and RTS lines are left as they are. OS_SERIAL_OK or
// OS_SERIAL_FAILED (also for a file that is not a terminal).
int os_serial_open(SerialPort* port);
// Writes out pending output (waiting a few seconds at most), purges both queues, gives the
// device back the settings it had at open, closes it and frees the record (also when it
// was never opened). Null is ignored.
void os_serial_close(SerialPort* port);

// Reads up to size bytes, waiting at most timeout_ms in all; OS_SERIAL_TIMEOUT when none
// arrived in that time. *count is the number read.
int os_serial_read(SerialPort* port, uint8_t* buffer, size_t size, size_t* count, uint32_t timeout_ms);
// Waits without a time-out until at least one byte has arrived, then reads what is there
// (up to size bytes).
int os_serial_read_nowait(SerialPort* port, uint8_t* buffer, size_t size, size_t* count);
// Writes all length bytes (waiting while the output queue is full).
int os_serial_write(SerialPort* port, const uint8_t* data, size_t length, size_t* count);
// As os_serial_write, but gives up after timeout_ms: OS_SERIAL_TIMEOUT with the part
// written in *count.
int os_serial_write_timeout(SerialPort* port, const uint8_t* data, size_t length, size_t* count,
                            uint32_t timeout_ms);

// Apply the setting to the open device and record the index.
int os_serial_set_baud(SerialPort* port, int32_t index);
int os_serial_set_data_bits(SerialPort* port, int32_t index);
int os_serial_set_parity(SerialPort* port, int32_t index);
int os_serial_set_stop_bits(SerialPort* port, int32_t index);
int os_serial_set_flow_control(SerialPort* port, int32_t index);
int os_serial_set_dtr(SerialPort* port, int32_t index);
int os_serial_set_rts(SerialPort* port, int32_t index);

// The recorded indexes.
int32_t os_serial_get_baud(const SerialPort* port);
int32_t os_serial_get_data_bits(const SerialPort* port);
int32_t os_serial_get_parity(const SerialPort* port);
int32_t os_serial_get_stop_bits(const SerialPort* port);
int32_t os_serial_get_flow_control(const SerialPort* port);
int32_t os_serial_get_dtr(const SerialPort* port);
int32_t os_serial_get_rts(const SerialPort* port);

// Writes out pending output (a few seconds at most) and purges both queues.
int os_serial_flush(SerialPort* port);
// Discards the received bytes waiting.
int os_serial_clear_queue(SerialPort* port);
// The number of received bytes waiting.
int os_serial_poll_queue(SerialPort* port, int32_t* count);
