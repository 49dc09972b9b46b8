/**
 * @file vexa_hal_flash.h
 * The embedded flash: key sequences, the one option-bit fix of the first
 * start, and programming of the one-time-programmable (OTP) area.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Clears the PA15 pull-up option bit when it is set (the chip then resets
 *  to load it); does nothing once it is clear. */
void vexa_hal_flash_init(void);

/** Programs `length` bytes at `base` (0x0BFA0000 up to 0x0BFA0200, base a
 *  multiple of 16; a final partial quad-word is padded with 0xFF). False,
 *  writing nothing, when any word of the range is no longer erased. */
bool vexa_hal_flash_program_otp(uint32_t base, const uint8_t* data, uint16_t length);

/** The last 32 bytes of OTP hold the device's backup sealing key, written once from the
 *  random generator by the crypto backup; nothing prints them (the "otp" command masks them). */
#define VEXA_HAL_OTP_SEALING_KEY_BASE 0x0BFA01E0u
#define VEXA_HAL_OTP_SEALING_KEY_SIZE 32u

/** One byte of the OTP area (0x0BFA0000 up to 0x0BFA0200). */
uint8_t vexa_hal_flash_read_otp_byte(uint32_t address);
/** Reads `length` bytes of the OTP area at `base` (same range; erased bytes read 0xFF). */
void vexa_hal_flash_read_otp(uint32_t base, uint8_t* data, uint16_t length);

void vexa_hal_flash_unlock(void);
void vexa_hal_flash_lock(void);
void vexa_hal_flash_ob_unlock(void);

#ifdef __cplusplus
}
#endif
