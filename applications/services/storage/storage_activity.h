/**
 * @file storage_activity.h
 * What the storage service is doing, read without asking it: for a watcher that
 * must not wait on the service's queue (the board's power switch, which lets the
 * card go only while no write is under way).
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint32_t changes; /**< counts up at the start and the end of each request that may change the card
                           (a write, a removal, a new folder, a format...): odd while one runs */
    uint32_t writers;  /**< handles open with write access (their data may not be on the card yet) */
} StorageActivity;

/** The counters now; callable from any thread, never blocks. */
StorageActivity storage_activity_get(void);

#ifdef __cplusplus
}
#endif
