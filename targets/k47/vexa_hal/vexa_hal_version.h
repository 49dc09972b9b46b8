/**
 * @file vexa_hal_version.h
 * The firmware's identity: version record, hardware target, MAC address.
 */
#pragma once

#include <stdint.h>

#include <version/version.h>

#ifdef __cplusplus
extern "C" {
#endif

const Version* vexa_hal_version_get_firmware_version(void);
uint8_t vexa_hal_version_get_hw_target(void);

#ifdef __cplusplus
}
#endif
