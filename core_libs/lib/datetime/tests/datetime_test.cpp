/*
 * Checks the calendar code against glibc's gmtime_r and timegm, so the expected values do not come
 * from the code under test. Two helpers translate between DateTime and struct tm, and expect_same
 * compares field by field. The sweeps cover each day from 1970 to 2099 and each day number of each
 * month from 2000 to 2099; fixed cases add the limits. The last tests expect a stop on a null
 * pointer or a month outside the table.
 */
#include "datetime/datetime.h"

#include <gtest/gtest.h>

#include "expect_crash.h"

#include <ctime>

namespace {

// glibc's view of a timestamp, as a DateTime (weekday 1 Monday .. 7 Sunday).
DateTime gmtime_datetime(uint32_t timestamp) {
    const time_t t = static_cast<time_t>(timestamp);
    struct tm tm = {};
    EXPECT_NE(gmtime_r(&t, &tm), nullptr);
    DateTime dt = {};
    dt.hour = static_cast<uint8_t>(tm.tm_hour);
    dt.minute = static_cast<uint8_t>(tm.tm_min);
    dt.second = static_cast<uint8_t>(tm.tm_sec);
    dt.day = static_cast<uint8_t>(tm.tm_mday);
    dt.month = static_cast<uint8_t>(tm.tm_mon + 1);
    // struct tm counts years from 1900 and months from 0, hence the offsets here and in timegm_of.
    dt.year = static_cast<uint16_t>(tm.tm_year + 1900);
    // glibc numbers Sunday 0 and Monday 1, so only Sunday needs remapping, to 7.
    dt.weekday = static_cast<uint8_t>(tm.tm_wday == 0 ? 7 : tm.tm_wday);
    return dt;
}

// glibc's timestamp of a DateTime; timegm normalises days past the month's end.
time_t timegm_of(const DateTime& dt) {
    // The weekday is left at zero because timegm does not read it.
    struct tm tm = {};
    tm.tm_hour = dt.hour;
    tm.tm_min = dt.minute;
    tm.tm_sec = dt.second;
    tm.tm_mday = dt.day;
    tm.tm_mon = dt.month - 1;
    tm.tm_year = dt.year - 1900;
    return timegm(&tm);
}

// The timestamp goes into each message, since the sweep calls this for many instants and a bare
// field mismatch would not say which one failed.
void expect_same(const DateTime& got, const DateTime& want, uint32_t timestamp) {
    EXPECT_EQ(got.year, want.year) << "timestamp " << timestamp;
    EXPECT_EQ(got.month, want.month) << "timestamp " << timestamp;
    EXPECT_EQ(got.day, want.day) << "timestamp " << timestamp;
    EXPECT_EQ(got.hour, want.hour) << "timestamp " << timestamp;
    EXPECT_EQ(got.minute, want.minute) << "timestamp " << timestamp;
    EXPECT_EQ(got.second, want.second) << "timestamp " << timestamp;
    EXPECT_EQ(got.weekday, want.weekday) << "timestamp " << timestamp;
}

constexpr uint32_t DAY = 86400;
// First second of 2100.
constexpr uint32_t END_OF_2099 = 4102444800U;

} // namespace

// Every day from 1970 to 2099, at a time of day that walks through the whole day, both ways.
TEST(DateTimeConversion, EveryDayMatchesGlibcBothWays) {
    uint32_t days = 0;
    // The last addition gives exactly 4102444800, still below 2^32, so midnight cannot wrap and
    // the loop ends.
    for(uint32_t midnight = 0; midnight < END_OF_2099; midnight += DAY, days++) {
        // 7919 is a prime that does not divide 86400, so the time of day does not repeat within
        // the sweep's 47482 days. Day 1 is tested at 7919 seconds, 02:11:59.
        const uint32_t seconds_of_day = (days * 7919U) % DAY;
        for(uint32_t timestamp : {midnight, midnight + seconds_of_day, midnight + DAY - 1}) {
            const DateTime want = gmtime_datetime(timestamp);
            DateTime got = {};
            datetime_timestamp_to_datetime(timestamp, &got);
            expect_same(got, want, timestamp);

            EXPECT_EQ(datetime_datetime_to_timestamp(&want), timestamp);
            EXPECT_EQ(static_cast<time_t>(timestamp), timegm_of(want));
            // Stops at the first bad instant; one wrong day would otherwise shift the following
            // ones and flood the log.
            if(HasFailure()) return;
        }
    }
    // 130 years of 365 days make 47450, and the 32 leap years from 1972 to 2096 add one day each.
    EXPECT_EQ(days, 47482U);
}

TEST(DateTimeConversion, WeekdayIgnoredWhenConvertingToTimestamp) {
    // The initialisers follow the field order: hour, minute, second, day, month, year, weekday.
    // This is Monday, 1 January 2024.
    DateTime dt = {0, 0, 0, 1, 1, 2024, 1};
    const uint32_t monday = datetime_datetime_to_timestamp(&dt);
    // Runs past the valid 1 to 7 on both sides, so 0, 8 and 9 must be ignored too.
    for(uint8_t weekday = 0; weekday < 10; weekday++) {
        dt.weekday = weekday;
        EXPECT_EQ(datetime_datetime_to_timestamp(&dt), monday);
    }
}

TEST(DateTimeConversion, WeekdayRuleCyclesMondayToSunday) {
    // 1970-01-01 is a Thursday (4); each following day adds one, wrapping after Sunday (7).
    for(uint32_t day = 0; day < 3 * 7; day++) {
        DateTime dt = {};
        // The extra 12345 seconds put the instant at 03:25:45, which shows that the time of day
        // does not disturb the weekday.
        datetime_timestamp_to_datetime(day * DAY + 12345, &dt);
        EXPECT_EQ(dt.weekday, (day + 3) % 7 + 1) << "day " << day;
    }
}

TEST(DateTimeConversion, KnownInstants) {
    struct Case {
        uint32_t timestamp;
        DateTime datetime;
    };
    // Includes 29 February 2000, a leap day in a century year, and an instant in 2106, beyond the
    // years the validator accepts but still converted exactly.
    const Case cases[] = {
        {0, {0, 0, 0, 1, 1, 1970, 4}},
        {951782400, {0, 0, 0, 29, 2, 2000, 2}},
        {1704067200, {0, 0, 0, 1, 1, 2024, 1}},
        {END_OF_2099 - 1, {23, 59, 59, 31, 12, 2099, 4}},
        // The last second a 32-bit unsigned timestamp holds.
        {UINT32_MAX, {6, 28, 15, 7, 2, 2106, 7}},
    };
    for(const Case& c : cases) {
        DateTime got = {};
        datetime_timestamp_to_datetime(c.timestamp, &got);
        expect_same(got, c.datetime, c.timestamp);
        EXPECT_EQ(datetime_datetime_to_timestamp(&c.datetime), c.timestamp);
    }
}

TEST(DateTimeCalendar, LeapYearsAndLengths) {
    struct Case {
        uint16_t year;
        bool leap;
    };
    // 1900 and 2100 exercise the exception for centuries; 2000 and 2400 exercise the exception to
    // it for multiples of 400.
    const Case cases[] = {
        {1970, false}, {1972, true}, {1900, false}, {2000, true}, {2023, false},
        {2024, true}, {2100, false}, {2400, true}, {2096, true}, {2099, false},
    };
    for(const Case& c : cases) {
        EXPECT_EQ(datetime_is_leap_year(c.year), c.leap) << c.year;
        EXPECT_EQ(datetime_get_days_per_year(c.year), c.leap ? 366 : 365) << c.year;
    }

    // A separate copy of the lengths, so a wrong entry in the library's table cannot confirm
    // itself.
    const uint8_t common[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    unsigned common_total = 0;
    unsigned leap_total = 0;
    for(uint8_t month = 1; month <= 12; month++) {
        EXPECT_EQ(datetime_get_days_per_month(false, month), common[month - 1]);
        EXPECT_EQ(datetime_get_days_per_month(true, month), month == 2 ? 29 : common[month - 1]);
        common_total += datetime_get_days_per_month(false, month);
        leap_total += datetime_get_days_per_month(true, month);
    }
    EXPECT_EQ(common_total, 365U);
    EXPECT_EQ(leap_total, 366U);
}

TEST(DateTimeValidate, RejectsEachFieldOutOfRange) {
    // All fields sit at their upper limits. 31 December 2099 is a Thursday, yet weekday 7 passes:
    // the validator checks the weekday's range, not its match with the date.
    const DateTime good = {23, 59, 59, 31, 12, 2099, 7};
    EXPECT_TRUE(datetime_validate_datetime(&good));

    struct Case {
        const char* what;
        // Each case changes one field of a valid date, so a rejection can come only from that
        // field's check.
        void (*spoil)(DateTime&);
    };
    const Case cases[] = {
        {"hour 24", [](DateTime& d) { d.hour = 24; }},
        {"minute 60", [](DateTime& d) { d.minute = 60; }},
        {"second 60", [](DateTime& d) { d.second = 60; }},
        {"day 0", [](DateTime& d) { d.day = 0; }},
        {"day 32", [](DateTime& d) { d.day = 32; }},
        {"month 0", [](DateTime& d) { d.month = 0; }},
        {"month 13", [](DateTime& d) { d.month = 13; }},
        {"year 1999", [](DateTime& d) { d.year = 1999; }},
        {"year 2100", [](DateTime& d) { d.year = 2100; }},
        {"weekday 0", [](DateTime& d) { d.weekday = 0; }},
        {"weekday 8", [](DateTime& d) { d.weekday = 8; }},
    };
    for(const Case& c : cases) {
        DateTime dt = good;
        c.spoil(dt);
        EXPECT_FALSE(datetime_validate_datetime(&dt)) << c.what;
    }

    // The lower limits together: midnight on the first day of the first accepted year.
    const DateTime first = {0, 0, 0, 1, 1, 2000, 6};
    EXPECT_TRUE(datetime_validate_datetime(&first));
}

// A day is valid exactly when glibc does not have to move it into the next month.
TEST(DateTimeValidate, DayMustExistInItsMonthAsGlibcSees) {
    for(uint16_t year = 2000; year <= 2099; year++) {
        for(uint8_t month = 1; month <= 12; month++) {
            for(uint8_t day = 1; day <= 31; day++) {
                const DateTime dt = {12, 0, 0, day, month, year, 1};
                // timegm turns 30 February 2023 into 2 March, so the fields that come back differ
                // from those that went in and the day is known not to exist.
                const DateTime back = gmtime_datetime(static_cast<uint32_t>(timegm_of(dt)));
                const bool exists = back.day == day && back.month == month;
                // The int casts make the message print numbers; a uint8_t would be streamed as a
                // character.
                ASSERT_EQ(datetime_validate_datetime(&dt), exists)
                    << year << "-" << int(month) << "-" << int(day);
            }
        }
    }
    const DateTime feb31 = {0, 0, 0, 31, 2, 2024, 1};
    EXPECT_FALSE(datetime_validate_datetime(&feb31));
    const DateTime feb29_leap = {0, 0, 0, 29, 2, 2024, 4};
    EXPECT_TRUE(datetime_validate_datetime(&feb29_leap));
    const DateTime feb29_common = {0, 0, 0, 29, 2, 2023, 3};
    EXPECT_FALSE(datetime_validate_datetime(&feb29_common));
}

using DateTimeDeathTest = ::testing::Test;

TEST_F(DateTimeDeathTest, NullDateTimeStopsTheSystem) {
    EXPECT_CRASH(datetime_validate_datetime(nullptr), "vexa_check failed");
    EXPECT_CRASH(datetime_datetime_to_timestamp(nullptr), "vexa_check failed");
    EXPECT_CRASH(datetime_timestamp_to_datetime(0, nullptr), "vexa_check failed");
}

// 0 and 13 are the nearest values on either side of the table's twelve months.
TEST_F(DateTimeDeathTest, MonthOutsideTableStopsTheSystem) {
    EXPECT_CRASH(datetime_get_days_per_month(false, 0), "vexa_check failed");
    EXPECT_CRASH(datetime_get_days_per_month(true, 13), "vexa_check failed");
}
