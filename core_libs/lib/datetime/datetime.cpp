/*
 * Converts between calendar fields and a count of seconds by walking whole years, then whole
 * months, from 1970. Both directions use the same leap-year rule and month table, so they agree on
 * each boundary. Nothing is stored between calls. Validation is a separate step that the
 * conversions do not run themselves.
 */
#include "datetime/datetime.h"

#include "core/check.h"

#include <array>

namespace {

constexpr uint32_t SECONDS_PER_MINUTE = 60;
constexpr uint32_t SECONDS_PER_HOUR = 3600;
constexpr uint32_t SECONDS_PER_DAY = 86400;
constexpr uint16_t EPOCH_YEAR = 1970;
// 1970-01-01 was a Thursday.
constexpr uint32_t EPOCH_WEEKDAY_OFFSET = 3;

constexpr std::array<uint16_t, 2> DAYS_PER_YEAR = {365, 366};
// The first index is 0 for a common year and 1 for a leap year; the second is the month less one.
constexpr std::array<std::array<uint8_t, 12>, 2> DAYS_PER_MONTH = {{
    {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
    {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
}};

} // namespace

bool datetime_is_leap_year(uint16_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

uint16_t datetime_get_days_per_year(uint16_t year) {
    return DAYS_PER_YEAR[datetime_is_leap_year(year) ? 1 : 0];
}

uint8_t datetime_get_days_per_month(bool leap_year, uint8_t month) {
    vexa_check(month >= 1 && month <= 12);
    return DAYS_PER_MONTH[leap_year ? 1 : 0][month - 1];
}

bool datetime_validate_datetime(const DateTime* datetime) {
    vexa_check(datetime);

    if(datetime->hour >= 24 || datetime->minute >= 60 || datetime->second >= 60) return false;
    if(datetime->year < 2000 || datetime->year > 2099) return false;
    if(datetime->month < 1 || datetime->month > 12) return false;
    if(datetime->weekday < 1 || datetime->weekday > 7) return false;
    // A day past the month's end (31 February) would convert to a date in the next month.
    const uint8_t month_days =
        datetime_get_days_per_month(datetime_is_leap_year(datetime->year), datetime->month);
    return datetime->day >= 1 && datetime->day <= month_days;
}

uint32_t datetime_datetime_to_timestamp(const DateTime* datetime) {
    vexa_check(datetime);

    uint32_t leap_years = 0;
    uint32_t common_years = 0;
    // A year before 1970 skips this loop and counts as 1970.
    for(uint16_t year = EPOCH_YEAR; year < datetime->year; year++) {
        if(datetime_is_leap_year(year)) {
            leap_years++;
        } else {
            common_years++;
        }
    }

    uint32_t days = leap_years * DAYS_PER_YEAR[1] + common_years * DAYS_PER_YEAR[0];
    // Unvalidated months still stay inside the table.
    const auto& month_table = DAYS_PER_MONTH[datetime_is_leap_year(datetime->year) ? 1 : 0];
    // Month 3 adds January and February; month 0 adds nothing, and a month above 12 adds all
    // twelve.
    for(uint32_t month = 1; month < datetime->month && month <= month_table.size(); month++) {
        days += month_table[month - 1];
    }
    days += static_cast<uint32_t>(datetime->day) - 1U;

    // The sum wraps modulo 2^32 after 2106-02-07 06:28:15.
    return days * SECONDS_PER_DAY + datetime->hour * SECONDS_PER_HOUR +
           datetime->minute * SECONDS_PER_MINUTE + datetime->second;
}

void datetime_timestamp_to_datetime(uint32_t timestamp, DateTime* datetime) {
    vexa_check(datetime);

    uint32_t days = timestamp / SECONDS_PER_DAY;
    const uint32_t seconds_of_day = timestamp % SECONDS_PER_DAY;

    // Needs the full day count, so it comes before the loops reduce it. Day 0 gives 3 % 7 + 1 = 4,
    // Thursday.
    datetime->weekday = static_cast<uint8_t>((days + EPOCH_WEEKDAY_OFFSET) % 7 + 1);

    uint16_t year = EPOCH_YEAR;
    // Timestamp 951782400 is day 11016; the years 1970 to 1999 take 10957, which leaves 59 in
    // 2000.
    while(days >= datetime_get_days_per_year(year)) {
        days -= datetime_get_days_per_year(year);
        year++;
    }
    datetime->year = year;

    const auto& month_table = DAYS_PER_MONTH[datetime_is_leap_year(year) ? 1 : 0];
    uint8_t month = 1;
    // The remainder is below the year's length, so month cannot pass 12. From 59, January takes 31
    // and leaves 28, below February's 29: 29 February.
    while(days >= month_table[month - 1]) {
        days -= month_table[month - 1];
        month++;
    }
    datetime->month = month;
    datetime->day = static_cast<uint8_t>(days + 1);

    datetime->hour = static_cast<uint8_t>(seconds_of_day / SECONDS_PER_HOUR);
    datetime->minute = static_cast<uint8_t>((seconds_of_day % SECONDS_PER_HOUR) / SECONDS_PER_MINUTE);
    datetime->second = static_cast<uint8_t>(seconds_of_day % SECONDS_PER_MINUTE);
}
