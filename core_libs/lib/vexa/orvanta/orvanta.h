/**
 * @file orvanta.h
 * The firmware's own start-up steps on top of the core runtime.
 */
#pragma once

#include <version/version.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The version banner of `target` ("Firmware"), or "No build info for <target>"
 *  without a record; one Info line with tag "Orvanta". */
void orvanta_print_version(const char* target, const Version* version);

/** The "Init" thread's last start-up step: the banner, "Boot mode %d", the
 *  services of the service table, "Startup complete" (Info, tag "Orvanta"). */
void orvanta_init(void);

#ifdef __cplusplus
}
#endif
