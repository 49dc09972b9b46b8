/**
 * @file log.h
 * The log: one global level, a list of output handlers (newest first) and one
 * formatted line per call:
 *   "<tick> <colour>[<letter>][<tag>] \x1b[0m<message>\r\n"
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    VexaLogLevelDefault = 0,
    VexaLogLevelNone = 1,
    VexaLogLevelError = 2,
    VexaLogLevelWarn = 3,
    VexaLogLevelInfo = 4,
    VexaLogLevelDebug = 5,
    VexaLogLevelTrace = 6,
} VexaLogLevel;

typedef void (*VexaLogHandlerCallback)(const uint8_t* data, size_t size, void* context);

/** Two handlers are the same when both fields are equal. */
typedef struct {
    VexaLogHandlerCallback callback;
    void* context;
} VexaLogHandler;

/** Level Info, the lock, no handlers. Once, by the core's initialisation. */
void vexa_log_init(void);

/** False when an equal handler is already listed. */
bool vexa_log_add_handler(VexaLogHandler handler);

/** True when an equal handler was found and removed. */
bool vexa_log_remove_handler(VexaLogHandler handler);

/** Default stores Info. */
void vexa_log_set_level(VexaLogLevel level);

VexaLogLevel vexa_log_get_level(void);

bool vexa_log_level_to_string(VexaLogLevel level, const char** str);

bool vexa_log_level_from_string(const char* str, VexaLogLevel* level);

/** One log line, dropped when the level is above the configured one. */
void vexa_log_print_format(VexaLogLevel level, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

/* Raw output to every handler, without header and regardless of the level. */

void vexa_log_tx(const uint8_t* data, size_t size);

void vexa_log_puts(const char* str);

/** Unsigned decimal. */
void vexa_log_putu32(uint32_t value);

/** Lower-case hexadecimal without prefix or leading zeros. */
void vexa_log_puthex32(uint32_t value);

/** The crash path's raw output: every handler, whoever holds the lock. */
void __vexa_log_tx_crash(const uint8_t* data, size_t size);

#define VEXA_LOG_E(tag, format, ...) vexa_log_print_format(VexaLogLevelError, tag, format, ##__VA_ARGS__)
#define VEXA_LOG_W(tag, format, ...) vexa_log_print_format(VexaLogLevelWarn, tag, format, ##__VA_ARGS__)
#define VEXA_LOG_I(tag, format, ...) vexa_log_print_format(VexaLogLevelInfo, tag, format, ##__VA_ARGS__)
#define VEXA_LOG_D(tag, format, ...) vexa_log_print_format(VexaLogLevelDebug, tag, format, ##__VA_ARGS__)
#define VEXA_LOG_T(tag, format, ...) vexa_log_print_format(VexaLogLevelTrace, tag, format, ##__VA_ARGS__)

#ifdef __cplusplus
}
#endif
