/**
 * @file lv_sprintf.h
 * Formatted printing with the C library's rules, and the printf length macros for the
 * library's fixed-size integers.
 */
#pragma once

#include <inttypes.h>
#include <stdarg.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LV_PRId32 PRId32
#define LV_PRIu32 PRIu32
#define LV_PRIx32 PRIx32
#define LV_PRIX32 PRIX32
#define LV_PRId64 PRId64
#define LV_PRIu64 PRIu64
#define LV_PRIx64 PRIx64
#define LV_PRIX64 PRIX64

/** As snprintf: at most count bytes with the terminating zero; returns the length the whole text needs. */
int lv_snprintf(char * buffer, size_t count, const char * format, ...) __attribute__((format(printf, 3, 4)));
int lv_vsnprintf(char * buffer, size_t count, const char * format, va_list va) __attribute__((format(printf, 3, 0)));

#ifdef __cplusplus
}
#endif
