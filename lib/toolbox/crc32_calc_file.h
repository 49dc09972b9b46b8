/**
 * @file crc32_calc_file.h
 * CRC-32 of a whole storage file.
 */
#pragma once

#include "storage.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Percentage done (0 to 100) and the caller's context. */
typedef void (*FileCrcProgressCb)(uint8_t progress, void* context);

/**
 * CRC-32 of `file` (open, and seekable to its start, else the system stops), read from the
 * start in 512-byte pieces up to its size; a read of 0 bytes ends early. With a callback,
 * after each piece that leaves the total at a multiple of 512 it reports total × 100 ÷ size.
 */
uint32_t crc32_calc_file(File* file, FileCrcProgressCb progress_cb, void* context);

#ifdef __cplusplus
}
#endif
