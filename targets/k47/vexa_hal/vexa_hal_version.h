/**
 * @file vexa_hal_version.h
 * The firmware's identity: version record, hardware target, the unique id
 * and the MAC address made from it.
 */
#pragma once

#include <stdint.h>

#include <version/version.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Bytes of a MAC address. */
#define VEXA_HAL_VERSION_MAC_SIZE 6u

const Version* vexa_hal_version_get_firmware_version(void);
uint8_t vexa_hal_version_get_hw_target(void);

/** The MAC address: a fixed manufacturer prefix, then bits 16-23 of uid
 *  word 0, bits 0-7 of word 0 and bits 16-23 of word 1. */
const uint8_t* vexa_hal_version_get_ble_mac(void);

/** The three words of the device's unique id (w0, w1, w2). */
void vexa_hal_version_get_uid(uint32_t uid[3]);

#ifdef __cplusplus
}
#endif
