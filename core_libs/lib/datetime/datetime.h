/**
 * @file datetime.h
 * Calendar date-time and its conversion to and from Unix timestamps (UTC, no time zones).
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint8_t hour; /**< 0..23 */
    uint8_t minute; /**< 0..59 */
    uint8_t second; /**< 0..59 */
    uint8_t day; /**< 1..31 */
    uint8_t month; /**< 1..12 */
    uint16_t year; /**< full year, 2000..2099 for a valid date-time */
    uint8_t weekday; /**< 1 Monday .. 7 Sunday */
} DateTime;

/** True when every field is in range and the day exists in its month (leap years included). */
bool datetime_validate_datetime(const DateTime* datetime);

/** Divisible by 4 and not by 100, or divisible by 400. */
bool datetime_is_leap_year(uint16_t year);

/** 365 or 366. */
uint16_t datetime_get_days_per_year(uint16_t year);

/** Days in `month` (1..12) of a leap or a common year. */
uint8_t datetime_get_days_per_month(bool leap_year, uint8_t month);

/**
 * Seconds since 1970-01-01 00:00:00 UTC, in 32-bit unsigned arithmetic.
 * The weekday is ignored; fields are not corrected, so validate first.
 */
uint32_t datetime_datetime_to_timestamp(const DateTime* datetime);

/** Fills every field of `datetime`, weekday included. */
void datetime_timestamp_to_datetime(uint32_t timestamp, DateTime* datetime);

#ifdef __cplusplus
}
#endif
