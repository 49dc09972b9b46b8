/**
 * @file vexa.h
 * Bringing the core runtime up: `main` calls vexa_init and vexa_run, the
 * "Init" thread ends in vexa_background (core/thread.h) as the thread reaper.
 */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/** Thread bookkeeping (reaper queue), log, record registry, in that order.
 *  Only in thread context with interrupts enabled, before the scheduler starts. */
void vexa_init(void);

/** Starts the scheduler, which does not return while the system runs.
 *  Same context rules as vexa_init. */
void vexa_run(void);

#ifdef __cplusplus
}
#endif
