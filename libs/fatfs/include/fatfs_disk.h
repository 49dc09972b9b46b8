// Disk layer of the FAT library over block devices: each physical drive is a
// block device of 512-byte sectors, attached by number. The library's disk
// functions (diskio.h), its clock and the card's volume table live here.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "ff.h"

#ifdef __cplusplus
extern "C" {
#endif

#define FATFS_DISK_DRIVES 2

typedef struct {
    bool (*read)(void* ctx, uint8_t* buf, uint32_t sector, uint32_t count);
    bool (*write)(void* ctx, const uint8_t* buf, uint32_t sector, uint32_t count);
    bool (*sync)(void* ctx);
    uint32_t (*sector_count)(void* ctx);
    // Erase block size in sectors (1 when unknown); formatting aligns to it.
    uint32_t (*block_size)(void* ctx);
    // False while there is no medium (the drive then reports not initialised).
    bool (*ready)(void* ctx);
} FatfsBlockDeviceApi;

typedef struct {
    const FatfsBlockDeviceApi* api;
    void* ctx;
} FatfsBlockDevice;

// Attach a device to a physical drive (the record is copied); null detaches.
void fatfs_disk_attach(BYTE pdrv, const FatfsBlockDevice* device);

// Time source of new and changed entries: a packed FAT time stamp
// (bits 31-25 year since 1980, 24-21 month, 20-16 day, 15-11 hour,
// 10-5 minute, 4-0 second / 2). Null restores the fixed default.
typedef DWORD (*FatfsDiskClock)(void* ctx);
void fatfs_disk_set_clock(FatfsDiskClock clock, void* ctx);

// The fixed time used without a clock: 2026-01-01 00:00:00.
#define FATFS_DISK_DEFAULT_TIME ((DWORD)(46u << 25 | 1u << 21 | 1u << 16))

#ifdef __cplusplus
}
#endif
