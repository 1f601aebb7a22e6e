// The date commands of the "time" library: they read the arguments, call the date
// routines of dates.h and push the results.
#include <cmath>
#include <cstring>
#include <ctime>

#include "base/error_codes.h"
#include "core/number_conv.h"
#include "events/dates.h"
#include "events/event_dispatch.h"
#include "events/stopwatch.h"
#include "events/time_lib.h"
#include "platform/os.h"
#include "runtime/handler_helpers.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"

namespace {

// Kinds of GetDate.
enum : int32_t { DATE_LOCAL_NATIVE = 0, DATE_LOCAL = 1, DATE_UTC = 2 };
// Kinds of GetDateNum.
enum : int32_t { DATE_YEAR = 0, DATE_MONTH = 1, DATE_DAY = 2, DATE_TIME = 3 };
// Kinds of GetTimestamp.
enum : int32_t { TIMESTAMP_START = 0, TIMESTAMP_UNIX = 1, TIMESTAMP_RAW = 2 };

// A string argument; its length in *length.
const char* text_arg(VMState* vm, int index, size_t* length) { return vm_check_string(vm, index, length); }

// A date text argument read and validated (1970 or later when asked): 0 or 1285.
int valid_date_arg(VMState* vm, int index, int require_1970, DateFields* out) {
    size_t length = 0;
    const char* text = text_arg(vm, index, &length);
    // Text that cannot be read and a date that does not exist give the same error. The validity
    // test runs on fields that were parsed successfully.
    if (date_text_normalise(text, length, 0, out) || !date_is_valid(*out, require_1970)) return ERR_INVALIDDATE;
    return 0;
}

// The daylight-saving argument: a number (1, 0, -1) or a truth value; default -1.
int daylight_arg(VMState* vm, int index) {
    if (vm_is_none(vm, index) || vm_is_nil(vm, index)) return -1;
    if (vm_is_number(vm, index)) {
        const double v = vm_to_number(vm, index);
        // For a number the sign alone counts: -0.5 gives -1, 0 gives 0 and 2 gives 1.
        return v < 0 ? -1 : v != 0 ? 1 : 0;
    }
    return time_opt_truth(vm, index, 0);
}

// Returns 1, the number of results, so commands can end with this call.
int push_text(VMState* vm, const char* text) {
    vm_push_string(vm, text);
    return 1;
}

// The local date of argument 1 (daylight flag argument 2) as Unix seconds: 0 or 1285.
int local_moment_arg(VMState* vm, int64_t* out) {
    DateFields d{};
    if (int e = valid_date_arg(vm, 1, 1, &d)) return e;
    // The daylight flag is taken from argument 2 even when the command was called with one
    // argument; daylight_arg then yields -1.
    return date_to_unix_local(d, daylight_arg(vm, 2), out);
}

// The current moment broken down as local time.
std::tm local_now() {
    std::tm t{};
    // Floor keeps moments before 1970 in the right second, where a cast would round them towards
    // 0. If the conversion fails, the fields are cleared, so a half-filled result is not used.
    if (!os_local_time(static_cast<int64_t>(std::floor(os_get_seconds(1))), &t)) t = std::tm{};
    return t;
}

}  // namespace

int cmd_get_date(VMState* vm) {
    check_arg_count(vm, 0, 1, 0, 0);
    const int32_t kind = time_opt_int(vm, 1, DATE_LOCAL_NATIVE);
    char text[256];
    switch (kind) {
        case DATE_LOCAL_NATIVE: os_format_date(0, text, sizeof text, nullptr, 0); break;
        case DATE_LOCAL: time_date_text(1, text, sizeof text); break;
        case DATE_UTC: time_date_text(4, text, sizeof text); break;
        // An unknown kind is refused before text, which has no initial value, could be pushed.
        default: return ERR_WRONGUSAGE;
    }
    return push_text(vm, text);
}

int cmd_get_time(VMState* vm) {
    check_arg_count(vm, 0, 1, 0, 0);
    const int seconds = time_opt_truth(vm, 1, 0);
    char text[64] = "";
    os_format_date(2, text, sizeof text, nullptr, 0);
    const size_t n = std::strlen(text);
    // Cuts the last three characters, the seconds with their separator: 14:05:09 becomes 14:05.
    // The length test keeps the index from going below 0 for a shorter text.
    if (!seconds && n >= 3) text[n - 3] = 0;
    return push_text(vm, text);
}

int cmd_get_weekday(VMState* vm) {
    check_arg_count(vm, 0, 0, 0, 0);
    char text[256] = "";
    os_format_date(3, text, sizeof text, nullptr, 0);
    return push_text(vm, text);
}

int cmd_get_date_num(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    const int32_t kind = vm_check_int32(vm, 1);
    // Read once, so the hour, minute and second of one result belong to the same moment.
    const std::tm t = local_now();
    double value = 0;
    switch (kind) {
        // std::tm counts years from 1900 and months from 0, hence the two offsets.
        case DATE_YEAR: value = t.tm_year + 1900; break;
        case DATE_MONTH: value = t.tm_mon + 1; break;
        case DATE_DAY: value = t.tm_mday; break;
        // Packs the time into decimal digits: 14:05:09 gives 140509, and 00:05:09 gives 509
        // without leading zeros.
        case DATE_TIME: value = t.tm_hour * 10000 + t.tm_min * 100 + t.tm_sec; break;
        // An unknown kind is no error here; the command pushes 0.
        default: break;
    }
    vm_push_number(vm, value);
    return 1;
}

int cmd_compare_dates(VMState* vm) {
    check_arg_count(vm, 2, 3, 0, 0);
    size_t la = 0, lb = 0;
    const char* a = text_arg(vm, 1, &la);
    const char* b = text_arg(vm, 2, &lb);
    const int date_only = time_opt_truth(vm, 3, 0);
    DateFields x{}, y{};
    // Both texts are read with the same date_only flag that the comparison gets, so the two sides
    // are treated alike.
    if (date_text_normalise(a, la, date_only, &x) || date_text_normalise(b, lb, date_only, &y)) return ERR_INVALIDDATE;
    vm_push_number(vm, date_compare(x, y, date_only));
    return 1;
}

int cmd_get_timestamp(VMState* vm) {
    check_arg_count(vm, 0, 1, 0, 0);
    const int32_t kind = time_opt_int(vm, 1, TIMESTAMP_START);
    double value = 0;
    switch (kind) {
        // Seconds since the event start time, taken from the same clock as the raw kind;
        // cmd_timestamp_to_date adds that start time back by default.
        case TIMESTAMP_START: value = os_get_seconds(0) - events_start_time(); break;
        case TIMESTAMP_UNIX: value = os_get_seconds(1); break;
        case TIMESTAMP_RAW: value = os_get_seconds(0); break;
        default: break;
    }
    vm_push_number(vm, value);
    return 1;
}

int cmd_get_time_zone(VMState* vm) {
    check_arg_count(vm, 0, 0, 0, 0);
    int daylight = 0;
    const int bias = os_timezone_bias(&daylight);
    vm_push_number(vm, bias);
    vm_push_number(vm, daylight ? 1 : 0);
    // Two results: the bias first, then the daylight flag as 1 or 0.
    return 2;
}

int cmd_timestamp_to_date(VMState* vm) {
    check_arg_count(vm, 1, 2, 0, 0);
    const double stamp = vm_check_number(vm, 1);
    const int unix_seconds = time_opt_truth(vm, 2, 0);
    // Kept at 64 bits: a 32-bit cut would turn moments after January 2038 into dates of 1901.
    if (!std::isfinite(stamp) || std::fabs(stamp) > 1.0e14) return ERR_INTERNAL;
    // The cast drops the fraction towards 0, so 5.9 counts as 5. The range test above has already
    // kept out NaN, infinity and values too large for 64 bits.
    int64_t moment = static_cast<int64_t>(stamp);
    if (!unix_seconds) {
        int daylight = 0;
        const int bias = os_timezone_bias(&daylight);
        // The stamp counts from the event start, so the start is added and the bias, in minutes,
        // taken off as seconds. With start 1000.7, stamp 5 and bias -60 this gives 1000 + 5 + 3600
        // = 4605.
        moment = static_cast<int64_t>(std::floor(events_start_time())) + moment - int64_t(bias) * 60;
    }
    char text[64];
    if (int e = date_text_of_moment(moment, 1, text, sizeof text)) return e;
    return push_text(vm, text);
}

int cmd_date_to_timestamp(VMState* vm) {
    check_arg_count(vm, 1, 2, 0, 0);
    int64_t moment = 0;
    // The text is read as local time, so the same text can give different numbers in different
    // time zones.
    if (int e = local_moment_arg(vm, &moment)) return e;
    vm_push_number(vm, static_cast<double>(moment));
    return 1;
}

int cmd_date_to_utc(VMState* vm) {
    check_arg_count(vm, 1, 2, 0, 0);
    int64_t moment = 0;
    if (int e = local_moment_arg(vm, &moment)) return e;
    char text[64];
    // The moment already has the local offset taken out, and the argument 1 has it written without
    // adding one back; cmd_utc_to_date passes 0 to get local time.
    if (int e = date_text_of_moment(moment, 1, text, sizeof text)) return e;
    return push_text(vm, text);
}

int cmd_utc_to_date(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    DateFields d{};
    if (int e = valid_date_arg(vm, 1, 1, &d)) return e;
    char text[64];
    // The reverse of cmd_date_to_utc: the fields are taken as UTC and the moment is written as
    // local time. No daylight argument is needed, since a UTC date is not ambiguous.
    if (int e = date_text_of_moment(date_to_unix_utc(d), 0, text, sizeof text)) return e;
    return push_text(vm, text);
}

int cmd_parse_date(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    size_t length = 0;
    const char* text = text_arg(vm, 1, &length);
    DateFields d{};
    // The reader's own error code is passed on, and the table is created after the text has been
    // read, so a failure pushes nothing.
    if (int e = date_text_normalise(text, length, 0, &d)) return e;
    vm_new_table(vm);
    set_field_int(vm, "mday", d.day);
    set_field_int(vm, "mon", d.month);
    set_field_int(vm, "year", d.year);
    set_field_int(vm, "hour", d.hour);
    set_field_int(vm, "min", d.minute);
    set_field_int(vm, "sec", d.second);
    // wday and yday are computed from the date; the six fields above are the ones cmd_make_date
    // reads, so its input can come straight from this table.
    set_field_int(vm, "wday", date_weekday(d.year, d.month, d.day));
    set_field_int(vm, "yday", date_day_of_year(d.year, d.month, d.day));
    return 1;
}

int cmd_make_date(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    vm_check_table(vm, 1);
    // The order matters: the values go by position into DateFields below, so a key moved here
    // would land in the wrong field.
    const char* const keys[6] = {"mday", "mon", "year", "hour", "min", "sec"};
    int32_t v[6] = {};
    for (int i = 0; i < 6; ++i) {
        int found = 0;
        get_field_int(vm, 1, keys[i], &v[i], &found);
        // Each of the six keys is required; a missing hour is an error and does not count as 0.
        if (!found) return ERR_WRONGUSAGE;
    }
    const DateFields d{v[0], v[1], v[2], v[3], v[4], v[5]};
    // Checked without the 1970 limit, as the date is written as text and not turned into a
    // timestamp.
    if (!date_is_valid(d, 0)) return ERR_INVALIDDATE;
    char text[64];
    date_write_text(d, text, sizeof text);
    return push_text(vm, text);
}

int cmd_validate_date(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    size_t length = 0;
    const char* text = text_arg(vm, 1, &length);
    DateFields d{};
    // Unreadable text gives 0 like an impossible date, so the script gets an answer instead of an
    // error. Dates before 1970 can pass.
    const int valid = date_text_normalise(text, length, 0, &d) == 0 && date_is_valid(d, 0);
    vm_push_number(vm, valid);
    return 1;
}
