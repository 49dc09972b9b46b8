/**
 * @file vexa_hal_rtc.h
 * The real-time clock on the 32,768 Hz crystal (LSE), kept across resets in
 * the backup domain; it holds local time, years 2000 to 2099.
 */
#pragma once

#include <stdint.h>

#include <datetime/datetime.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The first TAMP backup register holds this once the clock has been set. */
#define VEXA_HAL_RTC_FIRST_BOOT_MARKER 0x10F1u

/** Starts LSE and switches the RTC to it when it does not run from it yet. */
void vexa_hal_rtc_init_early(void);
void vexa_hal_rtc_deinit_early(void);
/** 24-hour format, 1 Hz; a first start sets 2025-01-01 00:00:00. */
void vexa_hal_rtc_init(void);

void vexa_hal_rtc_get_datetime(DateTime* datetime);
void vexa_hal_rtc_set_datetime(DateTime* datetime);
uint32_t vexa_hal_rtc_get_timestamp(void);
void vexa_hal_rtc_sync_shadow(void);

#ifdef __cplusplus
}
#endif
