/**
 * @file timeouts.h
 * One-shot timers run by the TCP/IP thread.
 */
#pragma once

#include "lwip/err.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*sys_timeout_handler)(void* arg);

/** Runs `handler` on the TCP/IP thread after `msecs`. */
void sys_timeout(u32_t msecs, sys_timeout_handler handler, void* arg);
/** Cancels every pending run of `handler` with `arg`. */
void sys_untimeout(sys_timeout_handler handler, void* arg);
/** Runs the timers that are due. */
void sys_check_timeouts(void);
/** Milliseconds until the next timer, SYS_TIMEOUTS_SLEEPTIME_INFINITE when none. */
u32_t sys_timeouts_sleeptime(void);
#define SYS_TIMEOUTS_SLEEPTIME_INFINITE 0xFFFFFFFF

#ifdef __cplusplus
}
#endif
