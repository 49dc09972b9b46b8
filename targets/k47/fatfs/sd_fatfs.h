#pragma once

// The FAT library's disk on the SD/eMMC host driver: the card is physical
// drive 0, and both volumes ("0:" on partition 1, "1:" on partition 2) use it.

#include "fatfs_disk.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Block transfers' time limit in milliseconds. */
#define SD_FATFS_TIMEOUT_MS 10000U

/** The disk-driver table over the host driver (read, write, sync, sizes, ready). */
extern const FatfsBlockDeviceApi sd_fatfs_driver;

/** Links the driver as drive 0 for `logical_unit_number` and writes its prefix ("0:/", "1:/") into `path`. */
void fatfs_init(char path[4], uint8_t logical_unit_number);

#ifdef __cplusplus
}
#endif
