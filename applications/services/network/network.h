/**
 * @file network.h
 * The TCP/IP stack's start: the on-start hook that starts it and then
 * creates the record "network" (empty payload), and the per-thread set-up
 * every thread makes before its first socket call.
 */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_NETWORK "network"

/** The record "network" carries no object; this handle stands for it. */
typedef struct Network Network;

/** The on-start hook: starts the stack once and creates the record "network". */
void network_on_system_start(void);

/** Prepares the calling thread for the stack's socket interface (its semaphore). */
void network_init_current_thread(Network* network);

/** Releases what network_init_current_thread prepared. */
void network_deinit_current_thread(Network* network);

#ifdef __cplusplus
}
#endif
