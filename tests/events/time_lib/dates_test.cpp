// The calendar arithmetic of the date commands against the C library's own breakdown of
// moments from 1970 to the last second of 2999: seconds from a date, weekday, day of the
// year, and the date text written and read back.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>

#include "events/dates.h"
#include "platform/os.h"

namespace {

TEST(DateCalendar, AgreesWithTheCLibraryFrom1970To2999) {
    const int64_t last = 32503680000LL - 1;  // 31-Dec-2999 23:59:59 UTC
    // An odd step visits every month, weekday and time of day over the range.
    for (int64_t t = 0; t <= last; t += 86400LL * 13 + 3607) {
        std::tm tm{};
        ASSERT_EQ(os_utc_time(t, &tm), 1);
        const DateFields d{tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec};
        ASSERT_EQ(date_to_unix_utc(d), t) << t;
        ASSERT_EQ(date_weekday(d.year, d.month, d.day), tm.tm_wday) << t;
        ASSERT_EQ(date_day_of_year(d.year, d.month, d.day), tm.tm_yday) << t;
        ASSERT_EQ(date_is_valid(d, 1), 1) << t;

        char text[32];
        date_write_text(d, text, sizeof text);
        ASSERT_EQ(std::strlen(text), DATE_TEXT_LENGTH) << text;
        DateFields back{};
        ASSERT_EQ(date_text_normalise(text, std::strlen(text), 0, &back), 0) << text;
        ASSERT_EQ(date_to_unix_utc(back), t) << text;
        char moment[32];
        ASSERT_EQ(date_text_of_moment(t, 1, moment, sizeof moment), 0);
        ASSERT_STREQ(moment, text);
    }
}

TEST(DateCalendar, MonthLengthsFollowTheGregorianLeapRule) {
    struct Case {
        int32_t year, month, length;
    } const cases[] = {
        {2024, 2, 29}, {2023, 2, 28}, {2100, 2, 28}, {2000, 2, 29}, {1900, 2, 28},
        {2026, 4, 30}, {2026, 6, 30}, {2026, 9, 30}, {2026, 11, 30}, {2026, 1, 31},
        {2026, 12, 31}, {2026, 0, 0},  {2026, 13, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(date_month_length(c.year, c.month), c.length) << c.year << "-" << c.month;
}

}  // namespace
