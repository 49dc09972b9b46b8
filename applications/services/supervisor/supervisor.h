/**
 * @file supervisor.h
 * The supervisor "Supervisor": covers both displays with a warning while the
 * battery is missing, critical or low, a card partition is damaged or the
 * co-processor link failed; offers the storage repairs on OK and powers the
 * device off after a critical battery's countdown. It offers no record.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Thread entry: opens "power", "gui", "storage" and "intercom" and shows warnings through the GUI. */
int32_t supervisor_start(void* context);

#ifdef __cplusplus
}
#endif
