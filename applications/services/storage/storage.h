/**
 * @file storage.h
 * The storage client API: every file and directory operation of the firmware, each a
 * blocking request to the storage service ("StorageSrv"). Obtain the Storage with
 * vexa_record_open(RECORD_STORAGE) and give it back with vexa_record_close.
 *
 * Paths are absolute: "/ext/..." and "/bkp/..." name the card's two volumes; "/data/..."
 * and "/assets/..." name the calling application's own folders
 * ("/ext/apps_data/<appid>/..." and "/ext/apps_assets/<appid>/...").
 *
 * While a path is open, another open of it from another thread waits until the holder
 * closes it; an open of a path the calling thread already holds fails at once with
 * FSE_ALREADY_OPEN. No call has a time limit. A null Storage or File stops the system.
 */
#pragma once

#include "core/pubsub.h"
#include "core/string.h"

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_STORAGE "storage"

#define STORAGE_EXT_PATH_PREFIX "/ext"
#define STORAGE_BKP_PATH_PREFIX "/bkp"
#define STORAGE_APP_DATA_PATH_PREFIX "/data"
#define STORAGE_APP_ASSETS_PATH_PREFIX "/assets"

typedef struct Storage Storage;

typedef enum {
    FSE_OK = 0,
    FSE_NOT_READY = 1,
    FSE_EXIST = 2,
    FSE_NOT_EXIST = 3,
    FSE_INVALID_PARAMETER = 4,
    FSE_DENIED = 5,
    FSE_INVALID_NAME = 6,
    FSE_INTERNAL = 7,
    FSE_NOT_IMPLEMENTED = 8,
    FSE_ALREADY_OPEN = 9,
} FS_Error;

typedef enum {
    FSAM_READ = 1,
    FSAM_WRITE = 2,
    FSAM_READ_WRITE = 3,
} FS_AccessMode;

typedef enum {
    FSOM_OPEN_EXISTING = 1, /**< fail if missing */
    FSOM_OPEN_ALWAYS = 2,   /**< create if missing */
    FSOM_OPEN_APPEND = 4,   /**< create if missing, position at the end */
    FSOM_CREATE_NEW = 8,    /**< fail if present */
    FSOM_CREATE_ALWAYS = 16 /**< create or truncate */
} FS_OpenMode;

typedef enum {
    FileTypeClosed = 0,
    FileTypeOpenDir = 1,
    FileTypeOpenFile = 2,
} FileType;

/** One handle serves a file or a directory, one at a time. */
typedef struct {
    uint32_t file_id;          /**< the handle's entry in the service's registry, set on open */
    uint8_t type;              /**< FileType */
    FS_Error error_id;         /**< outcome of the last operation */
    int32_t internal_error_id; /**< the file-system library's own result of it */
    Storage* storage;
} File;

#define FILE_INFO_FLAG_DIR (1U << 0)

typedef struct {
    uint8_t flags;
    uint64_t size;
} FileInfo;

typedef enum {
    StorageEventTypeCardMount = 0,
    StorageEventTypeCardUnmount = 1,
    StorageEventTypeCardMountError = 2,
    StorageEventTypeFileClose = 3,
    StorageEventTypeDirClose = 4,
} StorageEventType;

typedef struct {
    uint8_t type; /**< StorageEventType */
} StorageEvent;

typedef enum {
    FST_UNKNOWN = 0,
    FST_FAT12 = 1,
    FST_FAT16 = 2,
    FST_FAT32 = 3,
    FST_EXFAT = 4,
} SDFsType;

#define SD_LABEL_LENGTH 34

/** A volume and the card it is on. */
typedef struct {
    uint8_t fs_type; /**< SDFsType */
    uint32_t kb_total;
    uint32_t kb_free;
    uint16_t cluster_size; /**< sectors per cluster */
    uint16_t sector_size;
    char label[SD_LABEL_LENGTH];

    uint8_t manufacturer_id;
    char oem_id[3];
    char product_name[6];
    uint8_t product_revision_major;
    uint8_t product_revision_minor;
    uint32_t product_serial_number;
    uint8_t manufacturing_month;
    uint16_t manufacturing_year;
} SDInfo;

const char* sd_api_get_fs_type_text(SDFsType fs_type);

/* ---- handles ---- */

File* storage_file_alloc(Storage* storage);
/** Closes an open handle first (as a directory or a file, by its type). */
void storage_file_free(File* file);
bool storage_file_is_open(File* file);
bool storage_file_is_dir(File* file);
FS_Error storage_file_get_error(File* file);
const char* storage_file_get_error_desc(File* file);
const char* storage_error_get_desc(FS_Error error);
const char* filesystem_api_error_get_desc(FS_Error error);

bool file_info_is_dir(const FileInfo* file_info);

/* ---- files ---- */

/** The handle must be closed (a handle whose open failed counts as open until closed). */
bool storage_file_open(File* file, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode);
/** The handle is closed afterwards whatever the result. */
bool storage_file_close(File* file);
/** Moves at most 65535 bytes per request; returns the total moved. */
size_t storage_file_read(File* file, void* buff, size_t bytes_to_read);
size_t storage_file_write(File* file, const void* buff, size_t bytes_to_write);
/** From the start, or forward from the current position. */
bool storage_file_seek(File* file, uint32_t offset, bool from_start);
uint64_t storage_file_tell(File* file);
/** Cuts the file at the current position. */
bool storage_file_truncate(File* file);
uint64_t storage_file_size(File* file);
bool storage_file_sync(File* file);
bool storage_file_eof(File* file);

bool storage_file_exists(Storage* storage, const char* path);
bool storage_dir_exists(Storage* storage, const char* path);
bool storage_common_exists(Storage* storage, const char* path);

/**
 * Reads the whole file at `path` into a new heap block of its size plus a terminating zero
 * (so texts can be parsed in place), refusing files larger than `max_size` bytes with
 * FSE_INVALID_PARAMETER before anything is allocated. On FSE_OK `*data` holds the block
 * (free it with free) and `*size` its length without the zero; otherwise both are cleared.
 */
FS_Error storage_file_read_whole(Storage* storage, const char* path, size_t max_size, uint8_t** data, size_t* size);

/* ---- directories ---- */

bool storage_dir_open(File* file, const char* path);
bool storage_dir_close(File* file);
/** Next entry; false at the end (FSE_NOT_EXIST) or on an error. `name` is cut to `name_length`. */
bool storage_dir_read(File* file, FileInfo* fileinfo, char* name, uint16_t name_length);
bool storage_dir_rewind(File* file);

/* ---- paths ---- */

FS_Error storage_common_stat(Storage* storage, const char* path, FileInfo* fileinfo);
/** The time of the last change made on the path's volume (seconds since 1970). */
FS_Error storage_common_timestamp(Storage* storage, const char* path, uint32_t* timestamp);
FS_Error storage_common_remove(Storage* storage, const char* path);
FS_Error storage_common_mkdir(Storage* storage, const char* path);
FS_Error storage_common_fs_info(Storage* storage, const char* fs_path, uint64_t* total_space, uint64_t* free_space,
                                bool* is_read_only);
/** Resolves "/data" and "/assets" in place for the calling application. */
void storage_common_resolve_path_and_ensure_app_directory(Storage* storage, VexaString* path);
bool storage_common_equivalent_path(Storage* storage, const char* path1, const char* path2);
/** True when `path2` is `path1` or lies inside it. */
bool storage_common_is_subdir(Storage* storage, const char* path1, const char* path2);
FS_Error storage_common_copy(Storage* storage, const char* old_path, const char* new_path);
FS_Error storage_common_rename(Storage* storage, const char* old_path, const char* new_path);

bool storage_simply_remove(Storage* storage, const char* path);
bool storage_simply_remove_recursive(Storage* storage, const char* path);
bool storage_simply_mkdir(Storage* storage, const char* path);
void storage_get_next_filename(Storage* storage, const char* dirname, const char* filename,
                               const char* fileextension, VexaString* nextfilename, uint8_t max_len);

/* ---- card and volumes ---- */

FS_Error storage_sd_format(Storage* storage, const char* path);
/** `path` must be "/": repartitions the whole card and formats both volumes; restart afterwards. */
FS_Error storage_sd_make_filesystem(Storage* storage, const char* path);
FS_Error storage_sd_mount(Storage* storage, const char* path);
FS_Error storage_sd_unmount(Storage* storage, const char* path);
FS_Error storage_sd_info(Storage* storage, const char* path, SDInfo* info);
FS_Error storage_sd_status(Storage* storage, const char* path);
void storage_backup_set_readonly(Storage* storage, bool readonly);

VexaPubSub* storage_get_pubsub(Storage* storage);

/** A count that moves on with every change the service makes to a volume (a file opened for
 *  writing, written or truncated, a removal, a folder made, a format, partitions, a mount or
 *  unmount, a volume the file system mounted again by itself), before the request that made
 *  it returns. Read from any thread without a request: what was read from the card while the
 *  count stood still is what the card holds as long as it still stands. */
uint32_t storage_change_count(Storage* storage);

#ifdef __cplusplus
}
#endif
