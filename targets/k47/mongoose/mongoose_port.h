/**
 * @file mongoose_port.h
 * The web and MQTT library's port hooks on this board (Mongoose's custom
 * architecture): its clock, its random bytes and its log output.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The kernel tick as milliseconds (the 32-bit tick widened; it wraps with the tick). */
uint64_t mg_millis(void);

/** Fills `buf` from the hardware generator; true. */
bool mg_random(void* buf, size_t len);

/** Free bytes of the firmware heap (buffers grow only while enough stays free). */
size_t mg_heap_free(void);

/** Suspends the calling thread for `ms` kernel ticks (the manager's wait when it has no sockets). */
void mg_delayms(unsigned int ms);

/** One log-line header for the library's level: tick, colour, letter, "Mongoose", then "function:line ". */
void mg_log_prefix(int ll, const char* file, int line, const char* fname);

/** The message of a log line followed by "\r\n". */
void mg_log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

#ifdef __cplusplus
}
#endif
