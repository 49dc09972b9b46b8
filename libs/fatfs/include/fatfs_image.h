// A block device kept in a (sparse) image file on the host: the simulated
// card and the SD-card image tools store the card this way.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "fatfs_disk.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct FatfsImage FatfsImage;

// Open an existing image (its size must be a whole number of sectors).
FatfsImage* fatfs_image_open(const char* path, bool read_only);
// Create (or replace) a sparse image of `sectors` sectors.
FatfsImage* fatfs_image_create(const char* path, uint32_t sectors);
void fatfs_image_free(FatfsImage* image);

// Erase block size the device reports (default 1 sector).
void fatfs_image_set_block_size(FatfsImage* image, uint32_t sectors);
// The device record to attach with fatfs_disk_attach.
FatfsBlockDevice fatfs_image_device(FatfsImage* image);
uint32_t fatfs_image_sector_count(const FatfsImage* image);

#ifdef __cplusplus
}
#endif
