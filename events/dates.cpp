// Dates and timestamps (see dates.h).
#include "events/dates.h"
#include "core/number_conv.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/error_codes.h"
#include "core/text_encoding.h"
#include "events/stopwatch.h"
#include "platform/os.h"

namespace {

// An entry's position plus one is the month number. date_text_normalise searches the table and
// date_write_text indexes it, so the calendar order must stay.
const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The decimal number of the digits at text[at] (0 when there are none).
int32_t leading_number(const char* text, size_t length, size_t at) {
    int64_t v = 0;
    // The limit on v is tested before each digit is added, so the largest result is 99999999 * 10
    // + 9 = 999999999, which still fits int32_t.
    for (size_t i = at; i < length && text[i] >= '0' && text[i] <= '9' && v < 100000000; ++i)
        v = v * 10 + (text[i] - '0');
    return static_cast<int32_t>(v);
}

// C++ division truncates toward zero; one is taken off when there is a remainder and the signs
// differ, so floor_div(-1, 400) is -1, not 0.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

bool is_leap(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

DateFields fields_of_tm(const std::tm& t) {
    return DateFields{t.tm_mday, t.tm_mon + 1, t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec};
}

// The weekday and day of the year stay 0 here, so the record date_string_to_tm hands out does not
// carry them.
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

}  // namespace

// ---- Date texts ---------------------------------------------------------------------------

int date_text_normalise(const char* text, size_t length, int date_only, DateFields* out) {
    // The exact length is checked first because the reads below use fixed offsets into the text.
    const size_t want = date_only ? DATE_ONLY_TEXT_LENGTH : DATE_TEXT_LENGTH;
    if (!text || length != want) return ERR_INVALIDDATE;
    int month = 0;
    for (int i = 0; i < 12 && !month; ++i)
        if (text_ncasecmp(text + 3, kMonths[i], 3) == 0) month = i + 1;
    if (!month) return ERR_INVALIDDATE;
    DateFields d{};
    // In "05-Mar-2024 06:07:08" the day starts at byte 0, the year at 7 and the time at 12, 15 and
    // 18. The separators are not compared; a day without digits reads as 0, which date_is_valid
    // refuses.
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
    // The month has passed its own test by now, so date_month_length returns a real length: 29-Feb
    // passes for 2024 and fails for 2023.
    if (d.day < 1 || d.day > date_month_length(d.year, d.month)) return 0;
    if (d.hour < 0 || d.hour > 23 || d.minute < 0 || d.minute > 59 || d.second < 0 || d.second > 59) return 0;
    return 1;
}

void date_write_text(const DateFields& d, char* buffer, size_t size) {
    // A month outside 1 to 12 is written as "Jan", which keeps the index inside kMonths.
    const int m = d.month >= 1 && d.month <= 12 ? d.month - 1 : 0;
    std::snprintf(buffer, size, "%.2d-%s-%d %.2d:%.2d:%.2d", d.day, kMonths[m], d.year, d.hour, d.minute, d.second);
}

// ---- Calendar -------------------------------------------------------------------------------

int64_t date_days_from_civil(int64_t year, int32_t month, int64_t day) {
    // Years counted from March, so the leap day ends a year.
    const int64_t y = month <= 2 ? year - 1 : year;
    // Rounding down keeps yoe within 0 to 399 for negative years too; the Gregorian calendar
    // repeats every 400 years, or 146097 days.
    const int64_t era = floor_div(y, 400);
    const int64_t yoe = y - era * 400;
    const int64_t mp = (month + 9) % 12;
    // March is month 0 and February 11. The formula gives the days before a month: 0 for March, 31
    // for April, 61 for May.
    const int64_t doy = (153 * mp + 2) / 5 + day - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the day count of 1970-01-01 from 0000-03-01: 4 eras (584388) plus 135080 days, so
    // that date yields 0.
    return era * 146097 + doe - 719468;
}

int32_t date_weekday(int64_t year, int32_t month, int64_t day) {
    // 1 January 1970 was a Thursday.
    const int64_t w = (date_days_from_civil(year, month, day) + 4) % 7;
    // The remainder keeps the sign of the day count: 27 December 1969 is day -5, which gives -1
    // and becomes 6, Saturday.
    return static_cast<int32_t>(w < 0 ? w + 7 : w);
}

int32_t date_day_of_year(int32_t year, int32_t month, int32_t day) {
    // f is 0 for January and February and 1 from March on, so the leap-year terms of g and y
    // cancel unless a leap day lies between them. For 1 March, h is 0 and the sum is 60 in 2024
    // but 59 in 2023.
    const int32_t m = month + 9, f = m / 12, g = year + f - 1, h = ((m % 12) * 306 + 5) / 10, y = year - 1;
    return day + g / 4 + h + f * 365 - y / 400 + g / 400 + y / 100 - g / 100 - y / 4 - 307;
}

// ---- Moments ----------------------------------------------------------------------------

int64_t date_to_unix_utc(const DateFields& d) {
    // The fields are not validated and simply add up: hour 24 gives midnight of the next day.
    return date_days_from_civil(d.year, d.month, d.day) * 86400 + int64_t(d.hour) * 3600 + int64_t(d.minute) * 60 +
           d.second;
}

int date_to_unix_local(const DateFields& d, int daylight, int64_t* out) {
    std::tm t = tm_of_fields(d, daylight);
    const std::time_t moment = std::mktime(&t);
    if (moment == static_cast<std::time_t>(-1)) {
        // -1 is also one second before 1970 UTC: only then is it a moment.
        std::tm back{};
        // One hour ahead of UTC, the moment -1 reads 01-Jan-1970 00:59:59. A date with exactly
        // those local fields is accepted; with others, -1 means that mktime failed.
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
    // The platform's date puts the month first, DateFields the day: "03-07-2024" gives day 7,
    // month 3.
    DateFields d{leading_number(date, dl, 3),  leading_number(date, dl, 0),  leading_number(date, dl, 6),
                 leading_number(clock, cl, 0), leading_number(clock, cl, 3), leading_number(clock, cl, 6)};
    date_write_text(d, buffer, size);
}

int date_string_to_tm(const char* text, std::tm* out, int daylight, int require_1970) {
    DateFields d{};
    // The order matters: the null test guards strlen, and d must be filled before date_is_valid
    // looks at it.
    if (!text || date_text_normalise(text, std::strlen(text), 0, &d) || !date_is_valid(d, require_1970))
        return ERR_INVALIDDATE;
    *out = tm_of_fields(d, daylight);
    return 0;
}

int date_compare(const DateFields& x, const DateFields& y, int date_only) {
    const int32_t kx[6] = {x.year, x.month, x.day, x.hour, x.minute, x.second};
    const int32_t ky[6] = {y.year, y.month, y.day, y.hour, y.minute, y.second};
    int result = 0;
    // The keys run from year to second, so the first difference decides: 31 January against 1
    // February of one year gives 2, whatever the days say.
    for (int i = 0; i < (date_only ? 3 : 6) && !result; ++i)
        if (kx[i] != ky[i]) result = kx[i] > ky[i] ? 1 : 2;
    return result;
}
