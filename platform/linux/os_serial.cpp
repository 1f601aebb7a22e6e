// Serial ports over termios. The device is opened non-blocking and every wait is a
// poll(), so reads and writes with a time-out never block past it; the settings the
// device had at open are given back at close.
#include "platform/os_serial.h"

#include "platform/linux/os_quit_signal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

// Moves bytes between callers and a tty, keeping the descriptor and the settings to restore in one
// block that exists only while the port is open. A caller creates a port, opens it, transfers data
// and closes it, which also frees it. Reads and writes try the device first and turn to wait_ready
// when it has no more to give or take, so time-outs, hang-ups and quit requests are told apart in
// one place. The setters for speed, framing, flow control and DTR/RTS need an open port; they
// change the device first and then record the index the getters return.
struct OsSerialDevice {
    int fd;
    termios saved;
};

namespace {

// Callers pass positions in this table, so its order is part of the interface: 3 is B9600, while
// the slower B600 and B1200 sit at the end as 9 and 10. Reordering would change what an index
// means.
constexpr speed_t kBaudRates[OS_SERIAL_BAUD_COUNT] = {B300,   B2400,   B4800,   B9600, B19200, B38400,
                                                      B57600, B115200, B460800, B600,  B1200};
constexpr tcflag_t kDataBits[OS_SERIAL_DATA_COUNT] = {CS5, CS6, CS7, CS8};
// How long flushing and closing wait for pending output to leave.
constexpr int kDrainLimitMs = 3000;

// The unsigned cast lets one comparison reject both ends: -1 becomes 4294967295, which is above
// any table size.
bool in_table(int32_t index, int count) { return static_cast<uint32_t>(index) < static_cast<uint32_t>(count); }

int64_t serial_now_ms() {
    timespec ts{};
    // The monotonic clock does not jump when the system time is set, so deadlines built on it keep
    // their length. 12 s and 345678901 ns give 12345.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Waits until fd is ready for events; timeout_ms < 0 waits without limit. 1 ready, 0 time
// out, -1 failure (also a hung-up line: the callers have read what was waiting first, so
// nothing more will come, and waiting on would spin), 2 a request to end the program.
// A signal's handler restarts the poll; its request ends it through the quit descriptor.
int wait_ready(int fd, short events, int64_t timeout_ms) {
    // The deadline is fixed once, so a poll restarted after EINTR gets only the time that remains,
    // not the full time-out again.
    const int64_t end = timeout_ms < 0 ? 0 : serial_now_ms() + timeout_ms;
    for (;;) {
        pollfd p[2] = {{fd, events, 0}, {linux_quit_signal_fd(), POLLIN, 0}};
        int64_t left = -1;
        if (timeout_ms >= 0) {
            left = end - serial_now_ms();
            // A deadline already passed becomes 0, which still polls once without blocking; a
            // negative value would mean no limit.
            if (left < 0) left = 0;
        }
        // The second entry is left out when there is no quit descriptor, so the wait then depends
        // on the port alone.
        int r = poll(p, p[1].fd >= 0 ? 2 : 1, left < 0 ? -1 : static_cast<int>(left));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        // Tested before the port's own events, so a quit request wins even when data is ready at
        // the same moment.
        if (p[1].fd >= 0 && (p[1].revents & POLLIN)) return 2;
        if (r == 0) return 0;
        // poll reports these three conditions even though they are not in events.
        if (p[0].revents & (POLLERR | POLLNVAL | POLLHUP)) return -1;
        return 1;
    }
}

// Applies one change to the device's termios; false when the device refuses.
template <typename Change>
bool change_termios(int fd, Change change) {
    termios t{};
    // Starting from the current settings keeps every bit that change does not touch, so each
    // setter alters just its own part.
    if (tcgetattr(fd, &t) != 0) return false;
    change(t);
    return tcsetattr(fd, TCSANOW, &t) == 0;
}

void apply_baud(termios& t, int32_t index) {
    // An index outside the table leaves the speed as it was. set_setting has checked the index
    // already, but os_serial_open passes the port's field straight in.
    if (!in_table(index, OS_SERIAL_BAUD_COUNT)) return;
    cfsetispeed(&t, kBaudRates[index]);
    cfsetospeed(&t, kBaudRates[index]);
}

void apply_data_bits(termios& t, int32_t index) {
    if (!in_table(index, OS_SERIAL_DATA_COUNT)) return;
    // The size is a multi-bit field, so the old value must be cleared first; or-ing CS6 onto CS7
    // would otherwise give CS8.
    t.c_cflag = (t.c_cflag & ~CSIZE) | kDataBits[index];
}

void apply_parity(termios& t, int32_t index) {
    if (!in_table(index, OS_SERIAL_PARITY_COUNT)) return;
    // Both bits go first, so index 0 ends with no parity. Index 1 sets both for odd parity; index
    // 2 sets PARENB alone, which means even.
    t.c_cflag &= ~(PARENB | PARODD);
    if (index == 1) t.c_cflag |= PARENB | PARODD;
    if (index == 2) t.c_cflag |= PARENB;
}

void apply_stop_bits(termios& t, int32_t index) {
    if (!in_table(index, OS_SERIAL_STOP_COUNT)) return;
    if (index == 1)
        t.c_cflag |= CSTOPB;
    else
        t.c_cflag &= ~CSTOPB;
}

void apply_flow(termios& t, int32_t index) {
    if (!in_table(index, OS_SERIAL_FLOW_COUNT)) return;
    // Hardware and software flow control are both cleared before one is chosen, so switching from
    // index 1 to 2 does not leave CRTSCTS on. Index 0 leaves both off.
    t.c_cflag &= ~CRTSCTS;
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    if (index == 1) t.c_cflag |= CRTSCTS;
    if (index == 2) t.c_iflag |= IXON | IXOFF;
}

// Waits (at most kDrainLimitMs) until the output queue is empty: a line held by flow
// control never stops the program.
void drain_bounded(int fd) {
    const int64_t end = serial_now_ms() + kDrainLimitMs;
    for (;;) {
        int pending = 0;
        // Gives up when the queue length cannot be read as well as when it is empty or the time is
        // over. The queue is looked at about every 5 ms; 960 bytes at 9600 baud with 10 bits per
        // byte need about 1 s, well within the limit.
        if (ioctl(fd, TIOCOUTQ, &pending) != 0 || pending <= 0 || serial_now_ms() >= end) return;
        struct timespec pause{0, 5 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
}

// Gives -1 for a null port and for one that is not open, so callers need a single test for both.
int device_fd(const SerialPort* port) { return port && port->device ? port->device->fd : -1; }

// A setting: checks the index, applies it through change and records it.
template <typename Change>
int set_setting(SerialPort* port, int32_t index, int count, int32_t* field, Change change) {
    const int fd = device_fd(port);
    if (fd < 0) return OS_SERIAL_NOT_OPEN;
    if (!in_table(index, count)) return OS_SERIAL_BAD_INDEX;
    // The field is written only after the device has accepted the change, so a failed call leaves
    // the recorded index as it was.
    if (!change_termios(fd, [&](termios& t) { change(t, index); })) return OS_SERIAL_FAILED;
    *field = index;
    return OS_SERIAL_OK;
}

int set_line(SerialPort* port, int32_t index, int32_t* field, int bit) {
    const int fd = device_fd(port);
    if (fd < 0) return OS_SERIAL_NOT_OPEN;
    if (!in_table(index, OS_SERIAL_LINE_COUNT)) return OS_SERIAL_BAD_INDEX;
    // TIOCMBIS raises and TIOCMBIC lowers just the line named in bit, so changing DTR does not
    // disturb RTS.
    if (ioctl(fd, index ? TIOCMBIS : TIOCMBIC, &bit) != 0) return OS_SERIAL_FAILED;
    *field = index;
    return OS_SERIAL_OK;
}

// Reads what is waiting (up to size - *count bytes) after buffer + *count. 1 when the
// line has data or was quiet, -1 on failure.
int read_waiting(int fd, uint8_t* buffer, size_t size, size_t* count) {
    // Loops until the driver has nothing left or the buffer is full, adding to *count so that
    // repeated calls fill one buffer piece by piece.
    for (;;) {
        ssize_t n = read(fd, buffer + *count, size - *count);
        if (n > 0) {
            *count += static_cast<size_t>(n);
            if (*count == size) return 1;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 1;
        // With VMIN and VTIME at 0 a read of zero bytes can simply mean a quiet line, so it is no
        // error here. A hung-up line reads as zero too; the wait_ready that follows in the callers
        // detects it.
        return n == 0 ? 1 : -1;
    }
}

// Writes length bytes; timeout_ms < 0 waits without limit.
int write_all(SerialPort* port, const uint8_t* data, size_t length, size_t* count, int64_t timeout_ms) {
    *count = 0;
    const int fd = device_fd(port);
    if (fd < 0) return OS_SERIAL_NOT_OPEN;
    const int64_t end = timeout_ms < 0 ? 0 : serial_now_ms() + timeout_ms;
    // *count grows with each part the driver accepts, so after a time-out or failure it tells how
    // much was taken. With 5000 bytes and room for 4096, the first write leaves *count at 4096 and
    // the loop waits for space for the other 904.
    while (*count < length) {
        ssize_t n = write(fd, data + *count, length - *count);
        if (n > 0) {
            *count += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return OS_SERIAL_FAILED;
        int64_t left = -1;
        if (timeout_ms >= 0) {
            left = end - serial_now_ms();
            // With a time-out of 0 this ends the call as soon as the driver is full, after writing
            // what fits.
            if (left <= 0) return OS_SERIAL_TIMEOUT;
        }
        int r = wait_ready(fd, POLLOUT, left);
        if (r < 0) return OS_SERIAL_FAILED;
        if (r == 0) return OS_SERIAL_TIMEOUT;
        if (r == 2) return OS_SERIAL_QUIT;
    }
    return OS_SERIAL_OK;
}

}  // namespace

SerialPort* os_serial_new(void) {
    auto* port = new (std::nothrow) SerialPort{};
    if (!port) return nullptr;
    os_serial_set_name(port, "/dev/ttyS0");
    // Index 3 is B9600 in kBaudRates and, for the data bits, CS8 in kDataBits.
    port->baud = 3;
    port->data_bits = 3;
    return port;
}

// A longer name is cut to OS_SERIAL_NAME_MAX characters. strncpy adds no terminator in that case,
// so the last element is set by hand. The name is used by os_serial_open; a device already open is
// not affected.
void os_serial_set_name(SerialPort* port, const char* name) {
    std::strncpy(port->name, name ? name : "", OS_SERIAL_NAME_MAX);
    port->name[OS_SERIAL_NAME_MAX] = 0;
}

int os_serial_open(SerialPort* port) {
    if (port->device) return OS_SERIAL_OK;
    // O_NOCTTY keeps the line from becoming the controlling terminal of the program, O_NONBLOCK
    // lets open return without waiting for a carrier, and O_CLOEXEC keeps the descriptor out of
    // programs started later.
    const int fd = open(port->name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return OS_SERIAL_FAILED;
    termios saved{};
    // The settings are saved before anything is changed, since os_serial_close puts these back.
    // Anything that is not a terminal is refused.
    if (!isatty(fd) || tcgetattr(fd, &saved) != 0) {
        close(fd);
        return OS_SERIAL_FAILED;
    }
    const bool ok = change_termios(fd, [&](termios& t) {
        // Must come before the apply calls: cfmakeraw sets CS8 and clears PARENB, and would undo
        // the port's own data bits and parity.
        cfmakeraw(&t);
        // CLOCAL ignores the modem's carrier line, and CREAD turns the receiver on.
        t.c_cflag |= CLOCAL | CREAD;
        t.c_cc[VMIN] = 0;
        t.c_cc[VTIME] = 0;
        apply_baud(t, port->baud);
        apply_data_bits(t, port->data_bits);
        apply_parity(t, port->parity);
        apply_stop_bits(t, port->stop_bits);
        apply_flow(t, port->flow_control);
    });
    auto* device = ok ? new (std::nothrow) OsSerialDevice{fd, saved} : nullptr;
    if (!device) {
        close(fd);
        return OS_SERIAL_FAILED;
    }
    // Set last, so every failure above leaves the port counted as not open.
    port->device = device;
    return OS_SERIAL_OK;
}

void os_serial_close(SerialPort* port) {
    if (!port) return;
    if (OsSerialDevice* d = port->device) {
        // Pending output leaves before the old settings return, because a change of speed would
        // garble bytes still being sent. What the limit leaves behind is then discarded.
        drain_bounded(d->fd);
        tcflush(d->fd, TCIOFLUSH);
        tcsetattr(d->fd, TCSANOW, &d->saved);
        close(d->fd);
        delete d;
    }
    // The port itself is freed even if it was never opened, so the pointer must not be used after
    // this call.
    delete port;
}

int os_serial_read(SerialPort* port, uint8_t* buffer, size_t size, size_t* count, uint32_t timeout_ms) {
    *count = 0;
    const int fd = device_fd(port);
    if (fd < 0) return OS_SERIAL_NOT_OPEN;
    // One deadline covers the whole read, so bytes that trickle in do not extend it. The call
    // returns early only when the buffer is full, the line fails or a quit request comes: with
    // size 10, a time-out of 100 ms and 4 bytes received, it returns OS_SERIAL_OK after 100 ms
    // with *count at 4.
    const int64_t end = serial_now_ms() + timeout_ms;
    for (;;) {
        if (read_waiting(fd, buffer, size, count) < 0) return OS_SERIAL_FAILED;
        if (*count == size) return OS_SERIAL_OK;
        const int64_t left = end - serial_now_ms();
        if (left <= 0) break;
        const int r = wait_ready(fd, POLLIN, left);
        // Bytes already received are handed over as a success first; a lasting failure shows up in
        // the next call.
        if (r < 0) return *count ? OS_SERIAL_OK : OS_SERIAL_FAILED;
        if (r == 2) return *count ? OS_SERIAL_OK : OS_SERIAL_QUIT;
    }
    return *count ? OS_SERIAL_OK : OS_SERIAL_TIMEOUT;
}

int os_serial_read_nowait(SerialPort* port, uint8_t* buffer, size_t size, size_t* count) {
    *count = 0;
    const int fd = device_fd(port);
    if (fd < 0) return OS_SERIAL_NOT_OPEN;
    // Waits without limit for the first data, then returns with whatever is there instead of
    // filling the buffer.
    while (*count == 0) {
        if (read_waiting(fd, buffer, size, count) < 0) return OS_SERIAL_FAILED;
        if (*count) break;
        const int r = wait_ready(fd, POLLIN, -1);
        if (r < 0) return OS_SERIAL_FAILED;
        if (r == 2) return OS_SERIAL_QUIT;
    }
    return OS_SERIAL_OK;
}

int os_serial_write(SerialPort* port, const uint8_t* data, size_t length, size_t* count) {
    return write_all(port, data, length, count, -1);
}

int os_serial_write_timeout(SerialPort* port, const uint8_t* data, size_t length, size_t* count,
                            uint32_t timeout_ms) {
    return write_all(port, data, length, count, timeout_ms);
}

int os_serial_set_baud(SerialPort* port, int32_t index) {
    return set_setting(port, index, OS_SERIAL_BAUD_COUNT, &port->baud, apply_baud);
}
int os_serial_set_data_bits(SerialPort* port, int32_t index) {
    return set_setting(port, index, OS_SERIAL_DATA_COUNT, &port->data_bits, apply_data_bits);
}
int os_serial_set_parity(SerialPort* port, int32_t index) {
    return set_setting(port, index, OS_SERIAL_PARITY_COUNT, &port->parity, apply_parity);
}
int os_serial_set_stop_bits(SerialPort* port, int32_t index) {
    return set_setting(port, index, OS_SERIAL_STOP_COUNT, &port->stop_bits, apply_stop_bits);
}
int os_serial_set_flow_control(SerialPort* port, int32_t index) {
    return set_setting(port, index, OS_SERIAL_FLOW_COUNT, &port->flow_control, apply_flow);
}
int os_serial_set_dtr(SerialPort* port, int32_t index) { return set_line(port, index, &port->dtr, TIOCM_DTR); }
int os_serial_set_rts(SerialPort* port, int32_t index) { return set_line(port, index, &port->rts, TIOCM_RTS); }

// The getters return the recorded index and do not ask the device.
int32_t os_serial_get_baud(const SerialPort* port) { return port->baud; }
int32_t os_serial_get_data_bits(const SerialPort* port) { return port->data_bits; }
int32_t os_serial_get_parity(const SerialPort* port) { return port->parity; }
int32_t os_serial_get_stop_bits(const SerialPort* port) { return port->stop_bits; }
int32_t os_serial_get_flow_control(const SerialPort* port) { return port->flow_control; }
int32_t os_serial_get_dtr(const SerialPort* port) { return port->dtr; }
int32_t os_serial_get_rts(const SerialPort* port) { return port->rts; }

int os_serial_flush(SerialPort* port) {
    const int fd = device_fd(port);
    if (fd < 0) return OS_SERIAL_NOT_OPEN;
    drain_bounded(fd);
    // Besides output that did not leave in time, this discards input received but not yet read.
    return tcflush(fd, TCIOFLUSH) == 0 ? OS_SERIAL_OK : OS_SERIAL_FAILED;
}

int os_serial_clear_queue(SerialPort* port) {
    const int fd = device_fd(port);
    if (fd < 0) return OS_SERIAL_NOT_OPEN;
    // Drops unread input only; output still waiting is sent.
    return tcflush(fd, TCIFLUSH) == 0 ? OS_SERIAL_OK : OS_SERIAL_FAILED;
}

int os_serial_poll_queue(SerialPort* port, int32_t* count) {
    *count = 0;
    const int fd = device_fd(port);
    if (fd < 0) return OS_SERIAL_NOT_OPEN;
    int n = 0;
    // FIONREAD gives the number of received bytes that can be read without waiting.
    if (ioctl(fd, FIONREAD, &n) != 0) return OS_SERIAL_FAILED;
    *count = n;
    return OS_SERIAL_OK;
}
