// Dates and timestamps (see dates.h).
#include "events/dates.h"
#include "core/number_conv.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/error_codes.h"
#include "core/text_encoding.h"
#include "events/event_dispatch.h"
#include "events/stopwatch.h"
#include "platform/os.h"
#include "runtime/handler_helpers.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"

namespace {

const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Kinds of GetDate.
enum : int32_t { DATE_LOCAL_NATIVE = 0, DATE_LOCAL = 1, DATE_UTC = 2 };
// Kinds of GetDateNum.
enum : int32_t { DATE_YEAR = 0, DATE_MONTH = 1, DATE_DAY = 2, DATE_TIME = 3 };
// Kinds of GetTimestamp.
enum : int32_t { TIMESTAMP_START = 0, TIMESTAMP_UNIX = 1, TIMESTAMP_RAW = 2 };

// The decimal number of the digits at text[at] (0 when there are none).
int32_t leading_number(const char* text, size_t length, size_t at) {
    int64_t v = 0;
    for (size_t i = at; i < length && text[i] >= '0' && text[i] <= '9' && v < 100000000; ++i)
        v = v * 10 + (text[i] - '0');
    return static_cast<int32_t>(v);
}

int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

bool is_leap(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

DateFields fields_of_tm(const std::tm& t) {
    return DateFields{t.tm_mday, t.tm_mon + 1, t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec};
}

std::tm tm_of_fields(const DateFields& d, int daylight) {
    std::tm t{};
    t.tm_sec = d.second;
    t.tm_min = d.minute;
    t.tm_hour = d.hour;
    t.tm_mday = d.day;
    t.tm_mon = d.month - 1;
    t.tm_year = d.year - 1900;
    t.tm_isdst = daylight;
    return t;
}

// A string argument; its length in *length.
const char* text_arg(VMState* vm, int index, size_t* length) { return vm_check_string(vm, index, length); }

// A date text argument read and validated (1970 or later when asked): 0 or 1285.
int valid_date_arg(VMState* vm, int index, int require_1970, DateFields* out) {
    size_t length = 0;
    const char* text = text_arg(vm, index, &length);
    if (date_text_normalise(text, length, 0, out) || !date_is_valid(*out, require_1970)) return ERR_INVALIDDATE;
    return 0;
}

// The daylight-saving argument: a number (1, 0, -1) or a truth value; default -1.
int daylight_arg(VMState* vm, int index) {
    if (vm_is_none(vm, index) || vm_is_nil(vm, index)) return -1;
    if (vm_is_number(vm, index)) {
        const double v = vm_to_number(vm, index);
        return v < 0 ? -1 : v != 0 ? 1 : 0;
    }
    return time_opt_truth(vm, index, 0);
}

int push_text(VMState* vm, const char* text) {
    vm_push_string(vm, text);
    return 1;
}

// The local date of argument 1 (daylight flag argument 2) as Unix seconds: 0 or 1285.
int local_moment_arg(VMState* vm, int64_t* out) {
    DateFields d{};
    if (int e = valid_date_arg(vm, 1, 1, &d)) return e;
    return date_to_unix_local(d, daylight_arg(vm, 2), out);
}

// The current moment broken down as local time.
std::tm local_now() {
    std::tm t{};
    if (!os_local_time(static_cast<int64_t>(std::floor(os_get_seconds(1))), &t)) t = std::tm{};
    return t;
}

}  // namespace

// ---- Date texts ---------------------------------------------------------------------------

int date_text_normalise(const char* text, size_t length, int date_only, DateFields* out) {
    const size_t want = date_only ? DATE_ONLY_TEXT_LENGTH : DATE_TEXT_LENGTH;
    if (!text || length != want) return ERR_INVALIDDATE;
    int month = 0;
    for (int i = 0; i < 12 && !month; ++i)
        if (text_ncasecmp(text + 3, kMonths[i], 3) == 0) month = i + 1;
    if (!month) return ERR_INVALIDDATE;
    DateFields d{};
    d.day = leading_number(text, length, 0);
    d.month = month;
    d.year = leading_number(text, length, 7);
    if (!date_only) {
        d.hour = leading_number(text, length, 12);
        d.minute = leading_number(text, length, 15);
        d.second = leading_number(text, length, 18);
    }
    *out = d;
    return 0;
}

int date_month_length(int32_t year, int32_t month) {
    static const int kLengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    return month == 2 && is_leap(year) ? 29 : kLengths[month - 1];
}

int date_is_valid(const DateFields& d, int require_1970) {
    if (d.year < (require_1970 ? 1970 : 1) || d.year > 2999) return 0;
    if (d.month < 1 || d.month > 12) return 0;
    if (d.day < 1 || d.day > date_month_length(d.year, d.month)) return 0;
    if (d.hour < 0 || d.hour > 23 || d.minute < 0 || d.minute > 59 || d.second < 0 || d.second > 59) return 0;
    return 1;
}

void date_write_text(const DateFields& d, char* buffer, size_t size) {
    const int m = d.month >= 1 && d.month <= 12 ? d.month - 1 : 0;
    std::snprintf(buffer, size, "%.2d-%s-%d %.2d:%.2d:%.2d", d.day, kMonths[m], d.year, d.hour, d.minute, d.second);
}

// ---- Calendar -------------------------------------------------------------------------------

int64_t date_days_from_civil(int64_t year, int32_t month, int64_t day) {
    // Years counted from March, so the leap day ends a year.
    const int64_t y = month <= 2 ? year - 1 : year;
    const int64_t era = floor_div(y, 400);
    const int64_t yoe = y - era * 400;
    const int64_t mp = (month + 9) % 12;
    const int64_t doy = (153 * mp + 2) / 5 + day - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

int32_t date_weekday(int64_t year, int32_t month, int64_t day) {
    // 1 January 1970 was a Thursday.
    const int64_t w = (date_days_from_civil(year, month, day) + 4) % 7;
    return static_cast<int32_t>(w < 0 ? w + 7 : w);
}

int32_t date_day_of_year(int32_t year, int32_t month, int32_t day) {
    const int32_t m = month + 9, f = m / 12, g = year + f - 1, h = ((m % 12) * 306 + 5) / 10, y = year - 1;
    return day + g / 4 + h + f * 365 - y / 400 + g / 400 + y / 100 - g / 100 - y / 4 - 307;
}

// ---- Moments ----------------------------------------------------------------------------

int64_t date_to_unix_utc(const DateFields& d) {
    return date_days_from_civil(d.year, d.month, d.day) * 86400 + int64_t(d.hour) * 3600 + int64_t(d.minute) * 60 +
           d.second;
}

int date_to_unix_local(const DateFields& d, int daylight, int64_t* out) {
    std::tm t = tm_of_fields(d, daylight);
    const std::time_t moment = std::mktime(&t);
    if (moment == static_cast<std::time_t>(-1)) {
        // -1 is also one second before 1970 UTC: only then is it a moment.
        std::tm back{};
        if (!os_local_time(-1, &back) || back.tm_year != d.year - 1900 || back.tm_mon != d.month - 1 ||
            back.tm_mday != d.day || back.tm_hour != d.hour || back.tm_min != d.minute || back.tm_sec != d.second)
            return ERR_INVALIDDATE;
    }
    *out = static_cast<int64_t>(moment);
    return 0;
}

int date_text_of_moment(int64_t seconds, int utc, char* buffer, size_t size) {
    std::tm t{};
    if (!(utc ? os_utc_time(seconds, &t) : os_local_time(seconds, &t))) return ERR_INTERNAL;
    date_write_text(fields_of_tm(t), buffer, size);
    return 0;
}

void time_date_text(int kind, char* buffer, size_t size) {
    char date[64] = "", clock[64] = "";
    os_format_date(kind, date, sizeof date, clock, sizeof clock);
    // "MM-dd-yyyy" and "HH:mm:ss"
    const size_t dl = std::strlen(date), cl = std::strlen(clock);
    DateFields d{leading_number(date, dl, 3),  leading_number(date, dl, 0),  leading_number(date, dl, 6),
                 leading_number(clock, cl, 0), leading_number(clock, cl, 3), leading_number(clock, cl, 6)};
    date_write_text(d, buffer, size);
}

int date_string_to_tm(const char* text, std::tm* out, int daylight, int require_1970) {
    DateFields d{};
    if (!text || date_text_normalise(text, std::strlen(text), 0, &d) || !date_is_valid(d, require_1970))
        return ERR_INVALIDDATE;
    *out = tm_of_fields(d, daylight);
    return 0;
}

// ---- Commands ---------------------------------------------------------------------------

int cmd_get_date(VMState* vm) {
    check_arg_count(vm, 0, 1, 0, 0);
    const int32_t kind = time_opt_int(vm, 1, DATE_LOCAL_NATIVE);
    char text[256];
    switch (kind) {
        case DATE_LOCAL_NATIVE: os_format_date(0, text, sizeof text, nullptr, 0); break;
        case DATE_LOCAL: time_date_text(1, text, sizeof text); break;
        case DATE_UTC: time_date_text(4, text, sizeof text); break;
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
    const int32_t kind = num_to_i32(vm_check_number(vm, 1));
    const std::tm t = local_now();
    double value = 0;
    switch (kind) {
        case DATE_YEAR: value = t.tm_year + 1900; break;
        case DATE_MONTH: value = t.tm_mon + 1; break;
        case DATE_DAY: value = t.tm_mday; break;
        case DATE_TIME: value = t.tm_hour * 10000 + t.tm_min * 100 + t.tm_sec; break;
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
    if (date_text_normalise(a, la, date_only, &x) || date_text_normalise(b, lb, date_only, &y)) return ERR_INVALIDDATE;
    const int32_t kx[6] = {x.year, x.month, x.day, x.hour, x.minute, x.second};
    const int32_t ky[6] = {y.year, y.month, y.day, y.hour, y.minute, y.second};
    int result = 0;
    for (int i = 0; i < (date_only ? 3 : 6) && !result; ++i)
        if (kx[i] != ky[i]) result = kx[i] > ky[i] ? 1 : 2;
    vm_push_number(vm, result);
    return 1;
}

int cmd_get_timestamp(VMState* vm) {
    check_arg_count(vm, 0, 1, 0, 0);
    const int32_t kind = time_opt_int(vm, 1, TIMESTAMP_START);
    double value = 0;
    switch (kind) {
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
    return 2;
}

int cmd_timestamp_to_date(VMState* vm) {
    check_arg_count(vm, 1, 2, 0, 0);
    const double stamp = vm_check_number(vm, 1);
    const int unix_seconds = time_opt_truth(vm, 2, 0);
    // Kept at 64 bits: a 32-bit cut would turn moments after January 2038 into dates of 1901.
    if (!std::isfinite(stamp) || std::fabs(stamp) > 1.0e14) return ERR_INTERNAL;
    int64_t moment = static_cast<int64_t>(stamp);
    if (!unix_seconds) {
        int daylight = 0;
        const int bias = os_timezone_bias(&daylight);
        moment = static_cast<int64_t>(std::floor(events_start_time())) + moment - int64_t(bias) * 60;
    }
    char text[64];
    if (int e = date_text_of_moment(moment, 1, text, sizeof text)) return e;
    return push_text(vm, text);
}

int cmd_date_to_timestamp(VMState* vm) {
    check_arg_count(vm, 1, 2, 0, 0);
    int64_t moment = 0;
    if (int e = local_moment_arg(vm, &moment)) return e;
    vm_push_number(vm, static_cast<double>(moment));
    return 1;
}

int cmd_date_to_utc(VMState* vm) {
    check_arg_count(vm, 1, 2, 0, 0);
    int64_t moment = 0;
    if (int e = local_moment_arg(vm, &moment)) return e;
    char text[64];
    if (int e = date_text_of_moment(moment, 1, text, sizeof text)) return e;
    return push_text(vm, text);
}

int cmd_utc_to_date(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    DateFields d{};
    if (int e = valid_date_arg(vm, 1, 1, &d)) return e;
    char text[64];
    if (int e = date_text_of_moment(date_to_unix_utc(d), 0, text, sizeof text)) return e;
    return push_text(vm, text);
}

int cmd_parse_date(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    size_t length = 0;
    const char* text = text_arg(vm, 1, &length);
    DateFields d{};
    if (int e = date_text_normalise(text, length, 0, &d)) return e;
    vm_new_table(vm);
    set_field_int(vm, "mday", d.day);
    set_field_int(vm, "mon", d.month);
    set_field_int(vm, "year", d.year);
    set_field_int(vm, "hour", d.hour);
    set_field_int(vm, "min", d.minute);
    set_field_int(vm, "sec", d.second);
    set_field_int(vm, "wday", date_weekday(d.year, d.month, d.day));
    set_field_int(vm, "yday", date_day_of_year(d.year, d.month, d.day));
    return 1;
}

int cmd_make_date(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    vm_check_table(vm, 1);
    const char* const keys[6] = {"mday", "mon", "year", "hour", "min", "sec"};
    int32_t v[6] = {};
    for (int i = 0; i < 6; ++i) {
        int found = 0;
        get_field_int(vm, 1, keys[i], &v[i], &found);
        if (!found) return ERR_WRONGUSAGE;
    }
    const DateFields d{v[0], v[1], v[2], v[3], v[4], v[5]};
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
    const int valid = date_text_normalise(text, length, 0, &d) == 0 && date_is_valid(d, 0);
    vm_push_number(vm, valid);
    return 1;
}
