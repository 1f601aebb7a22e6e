// The name texts of the serial setting indexes: the baud rates run 300 ... 460800 and then
// 600 and 1200; an index past a table (a negative one too) has no name.
#include <gtest/gtest.h>

#include <cstdint>

#include "libs/serial_port.h"

namespace {

// Looks up setting names by index from one table of cases, then checks what a freshly created port
// record holds. The table goes through serial_setting_name, and the baud and parity lookups are
// also called directly. The port test never opens the device: it reads the defaults, changes the
// name, sees a setter refused and closes the record.
struct NameCase {
    SerialSetting setting;
    int64_t index;
    const char* name;  // null: none
};

TEST(SerialNames, EveryTableAndItsEdges) {
    const NameCase cases[] = {
        {SERIAL_BAUD, 0, "300"},          {SERIAL_BAUD, 4, "19200"},       {SERIAL_BAUD, 8, "460800"},
        {SERIAL_BAUD, 9, "600"},          {SERIAL_BAUD, 10, "1200"},       {SERIAL_BAUD, 11, nullptr},
        {SERIAL_DATA_BITS, 0, "5"},       {SERIAL_DATA_BITS, 3, "8"},      {SERIAL_DATA_BITS, 4, nullptr},
        {SERIAL_PARITY, 0, "none"},       {SERIAL_PARITY, 1, "odd"},       {SERIAL_PARITY, 2, "even"},
        {SERIAL_PARITY, 3, nullptr},      {SERIAL_PARITY, -1, nullptr},    {SERIAL_STOP_BITS, 1, "2"},
        {SERIAL_STOP_BITS, 2, nullptr},   {SERIAL_FLOW, 1, "hardware"},    {SERIAL_FLOW, 2, "xon/xoff"},
        {SERIAL_FLOW, 3, nullptr},        {SERIAL_DTR, 1, "on"},           {SERIAL_RTS, 0, "off"},
        {SERIAL_RTS, 2, nullptr},         {SERIAL_BAUD, INT64_MIN, nullptr},
    };
    for (const NameCase& c : cases) {
        // All rows share the same two assertions, so the trace is what tells which row failed.
        SCOPED_TRACE(testing::Message() << c.setting << " " << c.index);
        const char* got = serial_setting_name(c.setting, c.index);
        if (c.name)
            EXPECT_STREQ(got, c.name);
        else
            EXPECT_EQ(got, nullptr);
    }
    EXPECT_STREQ(serial_baud_name(7), "115200");
    EXPECT_EQ(serial_parity_name(3), nullptr);
    EXPECT_EQ(serial_parity_name(-1), nullptr);
}

// A new port's record: the default device and settings.
TEST(SerialNames, NewPortDefaults) {
    SerialPort* p = os_serial_new();
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->name, "/dev/ttyS0");
    // The getters return table indexes, not values: data bits 3 is the entry named "8".
    EXPECT_EQ(os_serial_get_baud(p), 3);
    EXPECT_EQ(os_serial_get_data_bits(p), 3);
    // The OR is zero only if all five indexes are zero, for example parity "none" and RTS "off".
    EXPECT_EQ(os_serial_get_parity(p) | os_serial_get_stop_bits(p) | os_serial_get_flow_control(p) |
                  os_serial_get_dtr(p) | os_serial_get_rts(p),
              0);
    os_serial_set_name(p, "/dev/a-name-longer-than-thirty-characters");
    // The 41 characters given are cut to the first 30, so "-characters" is lost.
    EXPECT_STREQ(p->name, "/dev/a-name-longer-than-thirty");
    EXPECT_EQ(os_serial_set_baud(p, 1), OS_SERIAL_NOT_OPEN);
    os_serial_close(p);
}

}  // namespace
