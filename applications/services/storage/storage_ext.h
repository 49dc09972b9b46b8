#pragma once

// The FAT back end of the storage service and the board seam it stands on.
//
// The back end reaches the card's blocks only through the FAT library's disk layer
// (physical drive 0; volume 0 on partition 1, volume 1 on partition 2). What the board
// adds beside the blocks (bringing the card up, its identity registers, the real-time
// clock that stamps volume changes) comes through StorageBoard, which the board layer
// installs before the service starts.

#include "storage_i.h"

#include "ff.h"

/** The card's identity as its registers give it. */
typedef struct {
    uint8_t manufacturer_id;
    char oem_id[3];
    char product_name[6];
    uint8_t product_revision_major;
    uint8_t product_revision_minor;
    uint32_t product_serial_number;
    uint8_t manufacturing_month;
    uint16_t manufacturing_year;
} StorageCardInfo;

typedef struct {
    /** Full card bring-up; true when the card is then usable as disk drive 0. */
    bool (*init_card)(void* context);
    void (*get_card_info)(void* context, StorageCardInfo* info);
    /** The real-time clock, seconds since 1970. */
    uint32_t (*get_timestamp)(void* context);
} StorageBoardApi;

typedef struct {
    const StorageBoardApi* api;
    void* context;
} StorageBoard;

/** Installs the board the service uses (copied); before storage_app_alloc. */
void storage_board_set(const StorageBoard* board);
const StorageBoard* storage_board_get(void);
uint32_t storage_board_timestamp(void);

#define STORAGE_VOLUME_LABEL "Orvanta SD"
/** Sectors of partition 1 ("/bkp") when the card is repartitioned: 256 MiB. */
#define STORAGE_BKP_PARTITION_SECTORS 524288U
#define STORAGE_SECTOR_SIZE 512U

/** Volume data of the back end (StorageData.data). */
typedef struct {
    FATFS* fs;
    char path[4]; /**< drive prefix, "0:/" or "1:/" */
} SDData;

void storage_ext_init(StorageData* storage, uint8_t logical_unit_number);
/** 0 when the card came up, 1 when it did not. */
int storage_ext_init_bsp(void);
FS_Error storage_ext_mount(StorageData* storage);
FS_Error storage_ext_unmount(StorageData* storage);
/** The file system's number of the volume's current mount; 0 while it is not mounted. */
uint32_t storage_ext_mount_id(StorageData* storage);
FS_Error storage_ext_mk_partititons(void);
FS_Error storage_ext_parse_error(FRESULT error);
