// The embedded flash interface model: keys and locks, option bytes, the OTP
// area with its quad-word write buffer, and the device's unique id.
//
// The option bytes live in the backup-domain state file; the OTP area and the
// unique id in "flash.bin" of the state folder. Without a state folder (unit
// tests) both are plain memory: a blank OTP area and a fresh unique id.
#pragma once

#include <cstdint>

namespace sim::chip {

// The option bytes (FLASH_OPTR) as programmed; settable before the firmware starts.
uint32_t flash_option_bytes();
void flash_set_option_bytes(uint32_t optr);

// The three words of the unique id (w0, w1, w2). A new state file gets a
// random one, so every simulated device has its own.
void flash_set_unique_id(uint32_t w0, uint32_t w1, uint32_t w2);

// The next quad-word programmed ends with these FLASH_NSSR error flags and
// writes nothing (a flash that fails).
void flash_fail_next_program(uint32_t nssr_errors);

// Quad-words programmed into the OTP area in this run.
uint32_t flash_otp_quad_words_programmed();

}  // namespace sim::chip
