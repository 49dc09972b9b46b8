/**
 * @file record.h
 * The record registry: a process-wide table from a name to one pointer, a
 * service's public handle or a publish-subscribe hub. Opening a record waits
 * until its owner has created it, so services start in any order.
 *
 * Names are kept by pointer, not copied: every name must be a text that lives
 * for ever (a literal). Thread context only.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Creates the registry; once, by the core's initialisation. */
void vexa_record_init(void);

/** Publishes `data` under `name` and releases every waiting opener; a name
 *  may be created once until it is destroyed. */
void vexa_record_create(const char* name, void* data);

/** Waits without limit until the record exists and returns its data; every
 *  open is matched by one vexa_record_close. */
void* vexa_record_open(const char* name);

/** As vexa_record_open, waiting at most `timeout` ticks: the data, or null (and nothing held)
 *  when the record was not created in time. A record created with null data cannot be told
 *  from a time-out: open those without a bound. */
void* vexa_record_open_timeout(const char* name, uint32_t timeout);

/** Gives back one open; closing a record nobody holds is a contract violation. */
void vexa_record_close(const char* name);

/** Removes the record; false, and nothing changes, while anybody holds it. */
bool vexa_record_destroy(const char* name);

/** True once an entry exists, also one made by an opener still waiting. */
bool vexa_record_exists(const char* name);

#ifdef __cplusplus
}
#endif
