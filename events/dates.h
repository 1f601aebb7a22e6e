// Dates and timestamps of the "time" library: the system's date text
// "DD-Mon-YYYY HH:MM:SS" (exactly 20 bytes for the years 1000 to 9999; the date-only form
// is its first 11 bytes), broken-down dates, Unix timestamps and timestamps counted from
// the program's start, and conversion between local time and UTC.
//
// Moments are 64-bit seconds throughout, so dates after January 2038 up to the year
// 2999 convert both ways.
//
// Threads: any thread may call the conversions; the commands run on the script thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

struct VMState;

constexpr size_t DATE_TEXT_LENGTH = 20;       // "DD-Mon-YYYY HH:MM:SS"
constexpr size_t DATE_ONLY_TEXT_LENGTH = 11;  // "DD-Mon-YYYY"

// A date as the date text holds it: month 1 to 12.
struct DateFields {
    int32_t day, month, year;
    int32_t hour, minute, second;
};

// Reads a date text: exactly 20 bytes (11 with date_only), the month abbreviation in
// any letter case at bytes 3 to 5; the numbers are read from their fixed places and not
// range-checked. 0 or ERR_INVALIDDATE.
int date_text_normalise(const char* text, size_t length, int date_only, DateFields* out);
// Year 1 to 2999 (1970 or later with require_1970), a day the month has, a time of day.
int date_is_valid(const DateFields& date, int require_1970);
// The month's length by the Gregorian calendar (0 for a month outside 1 to 12).
int date_month_length(int32_t year, int32_t month);
// Writes "DD-Mon-YYYY HH:MM:SS" (cut to size).
void date_write_text(const DateFields& date, char* buffer, size_t size);

// Days since 1970-01-01 of a Gregorian date (any day number; month 1 to 12).
int64_t date_days_from_civil(int64_t year, int32_t month, int64_t day);
// 0 Sunday to 6 Saturday.
int32_t date_weekday(int64_t year, int32_t month, int64_t day);
// The day of the year, 0 for January 1st.
int32_t date_day_of_year(int32_t year, int32_t month, int32_t day);

// Seconds since 1970 UTC of a date taken as UTC.
int64_t date_to_unix_utc(const DateFields& date);
// Seconds since 1970 UTC of a date taken as local time (daylight: 1, 0, or -1 to let
// the C library decide). 0 or ERR_INVALIDDATE when the moment cannot be represented.
int date_to_unix_local(const DateFields& date, int daylight, int64_t* out);
// The UTC (utc 1) or local date text of a moment. 0 or ERR_INTERNAL when the C library
// cannot break it down.
int date_text_of_moment(int64_t seconds, int utc, char* buffer, size_t size);

// The current date text from the platform: kind 1 local, kind 4 UTC.
void time_date_text(int kind, char* buffer, size_t size);
// Reads and validates a date text (the 1970 rule only when asked) into a C-library
// broken-down record with the given daylight flag. 0 or ERR_INVALIDDATE.
int date_string_to_tm(const char* text, std::tm* out, int daylight, int require_1970);

// Compares two dates field by field (only year, month and day with date_only): 0 when
// they are equal, 1 when x is later, 2 when y is.
int date_compare(const DateFields& x, const DateFields& y, int date_only);
