/**
 * @file crc32_calc.h
 * The standard CRC-32 (IEEE 802.3: reflected polynomial 0xEDB88320, value inverted before and after).
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/**
 * CRC-32 of `size` bytes, continued from `crc`: pass 0 to start, the last result to continue.
 * Small table (16 entries, four bits at a time) so it fits the boot-time update stage.
 */
uint32_t crc32_calc_buffer(uint32_t crc, const void* buffer, size_t size);

#ifdef __cplusplus
}
#endif
