// FAT back end: carries out the service's requests on the card's volumes through the
// FAT library. Runs only on the storage service thread, so the library is never
// re-entered and needs no lock.
#include "storage_ext.h"

#include "core/check.h"
#include "core/log.h"

#include "diskio.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#define TAG_STORAGE_EXT "StorageExt"

namespace {

// The physical drive that gets partitioned. It is separate from the volume numbers in paths such
// as 0:/ and 1:/.
constexpr BYTE STORAGE_EXT_PDRV = 0;

// A null api means that no board has been set; the functions below test it for that.
StorageBoard storage_board = {nullptr, nullptr};

SDData* storage_ext_sd(StorageData* storage) {
    vexa_check(storage);
    vexa_check(storage->data);
    return static_cast<SDData*>(storage->data);
}

// Stores both the library's own code and its translation in the file. Callbacks that return a
// count or a position have no other way to report a failure, and each call replaces the result of
// the one before.
bool storage_ext_set_error(File* file, FRESULT result) {
    file->internal_error_id = static_cast<int32_t>(result);
    file->error_id = storage_ext_parse_error(result);
    return file->error_id == FSE_OK;
}

// The stored pointer is untyped. It is a FIL only if the file was opened through
// storage_ext_file_open; after a directory open it is a DIR.
FIL* storage_ext_fil(StorageData* storage, File* file) {
    return static_cast<FIL*>(storage_get_storage_file_data(file, storage));
}

DIR* storage_ext_dir(StorageData* storage, File* file) {
    return static_cast<DIR*>(storage_get_storage_file_data(file, storage));
}

// Accepts null, for callers that only want to know whether an entry exists. Of the attributes,
// only the directory bit is passed on.
void storage_ext_fill_info(const FILINFO& entry, FileInfo* fileinfo) {
    if(!fileinfo) return;
    fileinfo->flags = (entry.fattrib & AM_DIR) ? FILE_INFO_FLAG_DIR : 0;
    fileinfo->size = entry.fsize;
}

// ---- files ----

bool storage_ext_file_open(StorageData* storage, File* file, const char* path, FS_AccessMode access_mode,
                           FS_OpenMode open_mode) {
    // The object is attached before f_open and stays attached if that fails, so close has to be
    // called after a failed open as well, or the memory is lost.
    FIL* fil = static_cast<FIL*>(std::calloc(1, sizeof(FIL)));
    vexa_check(fil);
    storage_set_storage_file_data(file, fil, storage);

    // FSOM_OPEN_EXISTING needs no line, because the library's FA_OPEN_EXISTING is zero: without a
    // creation flag, a missing file is an error.
    BYTE mode = 0;
    if(access_mode & FSAM_READ) mode |= FA_READ;
    if(access_mode & FSAM_WRITE) mode |= FA_WRITE;
    if(open_mode & FSOM_OPEN_ALWAYS) mode |= FA_OPEN_ALWAYS;
    if(open_mode & FSOM_OPEN_APPEND) mode |= FA_OPEN_APPEND;
    if(open_mode & FSOM_CREATE_NEW) mode |= FA_CREATE_NEW;
    if(open_mode & FSOM_CREATE_ALWAYS) mode |= FA_CREATE_ALWAYS;
    return storage_ext_set_error(file, f_open(fil, path, mode));
}

bool storage_ext_file_close(StorageData* storage, File* file) {
    FIL* fil = storage_ext_fil(storage, file);
    // f_close writes out cached data, so it can fail with a write error. The object is freed and
    // detached whatever the result, so the close cannot be tried again.
    const bool result = storage_ext_set_error(file, f_close(fil));
    std::free(fil);
    storage_set_storage_file_data(file, nullptr, storage);
    return result;
}

// A count below the request with no error means the end of the file was reached. The cast loses
// nothing, as the count cannot exceed the 16-bit request.
uint16_t storage_ext_file_read(StorageData* storage, File* file, void* buff, uint16_t bytes_to_read) {
    UINT read = 0;
    storage_ext_set_error(file, f_read(storage_ext_fil(storage, file), buff, bytes_to_read, &read));
    return static_cast<uint16_t>(read);
}

// The library reports a full volume as a short count with FR_OK, so callers have to compare the
// count with the request as well as check the error.
uint16_t storage_ext_file_write(StorageData* storage, File* file, const void* buff, uint16_t bytes_to_write) {
    UINT written = 0;
    storage_ext_set_error(file, f_write(storage_ext_fil(storage, file), buff, bytes_to_write, &written));
    return static_cast<uint16_t>(written);
}

bool storage_ext_file_seek(StorageData* storage, File* file, uint32_t offset, bool from_start) {
    FIL* fil = storage_ext_fil(storage, file);
    // Relative seeks go forward only: the offset is unsigned.
    const FSIZE_t position = from_start ? offset : f_tell(fil) + offset;
    return storage_ext_set_error(file, f_lseek(fil, position));
}

uint64_t storage_ext_file_tell(StorageData* storage, File* file) {
    FIL* fil = storage_ext_fil(storage, file);
    // Reading the position cannot fail, so the error of an earlier call is cleared here; otherwise
    // it would look like the result of this one.
    storage_ext_set_error(file, FR_OK);
    return f_tell(fil);
}

// Cuts the file at the current position, so the caller seeks to the wanted length first.
bool storage_ext_file_truncate(StorageData* storage, File* file) {
    return storage_ext_set_error(file, f_truncate(storage_ext_fil(storage, file)));
}

uint64_t storage_ext_file_size(StorageData* storage, File* file) {
    FIL* fil = storage_ext_fil(storage, file);
    storage_ext_set_error(file, FR_OK);
    return f_size(fil);
}

bool storage_ext_file_sync(StorageData* storage, File* file) {
    return storage_ext_set_error(file, f_sync(storage_ext_fil(storage, file)));
}

bool storage_ext_file_eof(StorageData* storage, File* file) {
    FIL* fil = storage_ext_fil(storage, file);
    storage_ext_set_error(file, FR_OK);
    return f_eof(fil) != 0;
}

// ---- directories ----

bool storage_ext_dir_open(StorageData* storage, File* file, const char* path) {
    // As with files, the object is attached before the open and is freed only by the close.
    DIR* dir = static_cast<DIR*>(std::calloc(1, sizeof(DIR)));
    vexa_check(dir);
    storage_set_storage_file_data(file, dir, storage);
    return storage_ext_set_error(file, f_opendir(dir, path));
}

bool storage_ext_dir_close(StorageData* storage, File* file) {
    DIR* dir = storage_ext_dir(storage, file);
    const bool result = storage_ext_set_error(file, f_closedir(dir));
    std::free(dir);
    storage_set_storage_file_data(file, nullptr, storage);
    return result;
}

bool storage_ext_dir_read(StorageData* storage, File* file, FileInfo* fileinfo, char* name, uint16_t name_length) {
    FILINFO entry = {};
    const FRESULT result = f_readdir(storage_ext_dir(storage, file), &entry);
    if(!storage_ext_set_error(file, result)) return false;
    // The library marks the end of a directory with an empty name and FR_OK. It becomes false with
    // FSE_NOT_EXIST, while internal_error_id stays FR_OK, which lets a caller tell the end from a
    // real failure.
    if(entry.fname[0] == '\0') {
        file->error_id = FSE_NOT_EXIST;
        return false;
    }
    storage_ext_fill_info(entry, fileinfo);
    // A zero length has to be excluded, because length minus one would become a huge size. Longer
    // names are cut: a length of 5 keeps four characters and the terminator.
    if(name && name_length > 0) {
        const size_t length = std::min(std::strlen(entry.fname), static_cast<size_t>(name_length - 1));
        std::memcpy(name, entry.fname, length);
        name[length] = '\0';
    }
    return true;
}

bool storage_ext_dir_rewind(StorageData* storage, File* file) {
    // Passing null instead of an entry makes f_readdir go back to the first one.
    return storage_ext_set_error(file, f_readdir(storage_ext_dir(storage, file), nullptr));
}

// ---- common ----

FS_Error storage_ext_common_stat(StorageData* storage, const char* path, FileInfo* fileinfo) {
    (void)storage;
    FILINFO entry = {};
    const FRESULT result = f_stat(path, &entry);
    // On failure the caller's structure is left untouched.
    if(result == FR_OK) storage_ext_fill_info(entry, fileinfo);
    return storage_ext_parse_error(result);
}

FS_Error storage_ext_common_remove(StorageData* storage, const char* path) {
    (void)storage;
    // f_unlink refuses a directory that still has entries, which arrives as FSE_DENIED. The
    // recursive remove depends on this: its first attempt fails on a full directory without
    // deleting anything.
    return storage_ext_parse_error(f_unlink(path));
}

FS_Error storage_ext_common_mkdir(StorageData* storage, const char* path) {
    (void)storage;
    // Creates the last part of the path only; the parent directories have to exist already.
    return storage_ext_parse_error(f_mkdir(path));
}

FS_Error storage_ext_common_fs_info(StorageData* storage, const char* fs_path, uint64_t* total_space,
                                   uint64_t* free_space) {
    (void)fs_path; // the whole volume, whatever the path
    DWORD free_clusters = 0;
    FATFS* fs = nullptr;
    const FRESULT result = f_getfree(storage_ext_sd(storage)->path, &free_clusters, &fs);
    if(result == FR_OK) {
        // n_fatent is the number of clusters plus two. With 8 sectors of 512 bytes per cluster and
        // n_fatent at 1002, the total is 1000 clusters of 4096 bytes, or 4096000 bytes. The casts
        // come before the products, since 32 bits would overflow from 4 GiB up.
        const uint64_t cluster_bytes = static_cast<uint64_t>(fs->csize) * STORAGE_SECTOR_SIZE;
        if(total_space) *total_space = static_cast<uint64_t>(fs->n_fatent - 2) * cluster_bytes;
        if(free_space) *free_space = static_cast<uint64_t>(free_clusters) * cluster_bytes;
    }
    return storage_ext_parse_error(result);
}

bool storage_ext_common_equivalent_path(const char* path1, const char* path2) {
    // FAT names ignore case, so paths differing only in case mean the same file. The text is
    // compared as it stands, so a doubled slash still makes two paths differ.
    return strcasecmp(path1, path2) == 0;
}

// ---- storage ----

FS_Error storage_ext_info(StorageData* storage, SDInfo* info) {
    SDData* sd = storage_ext_sd(storage);
    // Cleared first, so fields that cannot be filled after a failure read as zero.
    std::memset(info, 0, sizeof(*info));

    FRESULT result = f_getlabel(sd->path, info->label, nullptr);
    if(result == FR_OK) {
        DWORD free_clusters = 0;
        FATFS* fs = nullptr;
        result = f_getfree(sd->path, &free_clusters, &fs);
        if(result == FR_OK) {
            switch(fs->fs_type) {
            case FS_FAT12: info->fs_type = FST_FAT12; break;
            case FS_FAT16: info->fs_type = FST_FAT16; break;
            case FS_FAT32: info->fs_type = FST_FAT32; break;
            case FS_EXFAT: info->fs_type = FST_EXFAT; break;
            default: info->fs_type = FST_UNKNOWN; break;
            }
            const uint64_t total_sectors = static_cast<uint64_t>(fs->n_fatent - 2) * fs->csize;
            const uint64_t free_sectors = static_cast<uint64_t>(free_clusters) * fs->csize;
            // Converts 512-byte sectors to kilobytes, rounded down to a multiple of 512: 2097152
            // sectors give 2048 times 512, or 1048576 KB, while 2500 sectors give 1024 KB.
            // Dividing first keeps the loss below 512 KB.
            info->kb_total = static_cast<uint32_t>((total_sectors / 1024) * 512);
            info->kb_free = static_cast<uint32_t>((free_sectors / 1024) * 512);
            // Counted in sectors, not bytes.
            info->cluster_size = fs->csize;
            info->sector_size = STORAGE_SECTOR_SIZE;
        }
    }

    // Card details are collected even when the file system could not be read, and stay zero when
    // no board is set. They do not affect the returned error, which comes from the label and free
    // space calls.
    StorageCardInfo card = {};
    if(storage_board.api) storage_board.api->get_card_info(storage_board.context, &card);
    info->manufacturer_id = card.manufacturer_id;
    std::memcpy(info->oem_id, card.oem_id, sizeof(info->oem_id));
    std::memcpy(info->product_name, card.product_name, sizeof(info->product_name));
    info->product_revision_major = card.product_revision_major;
    info->product_revision_minor = card.product_revision_minor;
    info->product_serial_number = card.product_serial_number;
    info->manufacturing_month = card.manufacturing_month;
    info->manufacturing_year = card.manufacturing_year;
    return storage_ext_parse_error(result);
}

// Erases the volume, then labels and mounts it. The status is moved on after each stage, so an
// early return leaves it showing how far the work got: not accessible if formatting failed, no
// file system if labelling failed, not mounted if the final mount failed.
FS_Error storage_ext_format(StorageData* storage) {
    SDData* sd = storage_ext_sd(storage);
    void* work = std::malloc(STORAGE_SECTOR_SIZE);
    vexa_check(work);
    // FM_ANY leaves the choice of FAT type to the library, and the zeros select its defaults.
    const MKFS_PARM parameters = {FM_ANY, 0, 0, 0, 0};
    const FRESULT result = f_mkfs(sd->path, &parameters, work, STORAGE_SECTOR_SIZE);
    std::free(work);
    storage->status = StorageStatusNotAccessible;
    if(result != FR_OK) return storage_ext_parse_error(result);

    storage->status = StorageStatusNoFS;
    // The label is written through the volume's object: register it (without mounting)
    // in case the volume was never mounted.
    const FRESULT registered = f_mount(sd->fs, sd->path, 0);
    if(registered != FR_OK) return storage_ext_parse_error(registered);
    // "N:" and the label: a separator after the drive would be taken as part of the label.
    char label[sizeof(STORAGE_VOLUME_LABEL) + 2] = {sd->path[0], ':'};
    // The size of the literal includes its terminator, which ends the label; the two extra bytes
    // in the array hold the drive prefix.
    std::memcpy(label + 2, STORAGE_VOLUME_LABEL, sizeof(STORAGE_VOLUME_LABEL));
    // The volume was only registered above, so the library mounts it here on first access.
    const FRESULT label_result = f_setlabel(label);
    if(label_result != FR_OK) return storage_ext_parse_error(label_result);

    storage->status = StorageStatusNotMounted;
    const FS_Error mounted = storage_ext_mount(storage);
    if(mounted != FSE_OK) return mounted;
    storage->status = StorageStatusOK;
    return FSE_OK;
}

const char* storage_ext_prefix(StorageData* storage) {
    return storage_ext_sd(storage)->path;
}

// The address of this table also identifies the back end: storage_ext_mount_id compares it before
// treating a storage's data as SDData.
const FS_Api storage_ext_fs_api = {
    .file =
        {
            .open = storage_ext_file_open,
            .close = storage_ext_file_close,
            .read = storage_ext_file_read,
            .write = storage_ext_file_write,
            .seek = storage_ext_file_seek,
            .tell = storage_ext_file_tell,
            .truncate = storage_ext_file_truncate,
            .size = storage_ext_file_size,
            .sync = storage_ext_file_sync,
            .eof = storage_ext_file_eof,
        },
    .dir =
        {
            .open = storage_ext_dir_open,
            .close = storage_ext_dir_close,
            .read = storage_ext_dir_read,
            .rewind = storage_ext_dir_rewind,
        },
    .common =
        {
            .stat = storage_ext_common_stat,
            .remove = storage_ext_common_remove,
            .mkdir = storage_ext_common_mkdir,
            .fs_info = storage_ext_common_fs_info,
            .equivalent_path = storage_ext_common_equivalent_path,
        },
    .storage =
        {
            .mount = storage_ext_mount,
            .unmount = storage_ext_unmount,
            .format = storage_ext_format,
            .info = storage_ext_info,
            .prefix = storage_ext_prefix,
        },
};

} // namespace

// The structure is copied, but the api table and the context it points to are not, so they have to
// outlive their use here. It has to be called before storage_ext_init_bsp and
// storage_board_timestamp, which stop on a missing board.
void storage_board_set(const StorageBoard* board) {
    vexa_check(board);
    vexa_check(board->api);
    storage_board = *board;
}

const StorageBoard* storage_board_get(void) {
    return storage_board.api ? &storage_board : nullptr;
}

uint32_t storage_board_timestamp(void) {
    vexa_check(storage_board.api, "Storage board not set");
    return storage_board.api->get_timestamp(storage_board.context);
}

// Several library codes share one result, so the translation cannot be reversed. A volume without
// a file system looks like a missing file, and codes not listed, such as disk errors, become
// FSE_INTERNAL. For open files, internal_error_id keeps the original code.
FS_Error storage_ext_parse_error(FRESULT error) {
    switch(error) {
    case FR_OK: return FSE_OK;
    case FR_NOT_READY: return FSE_NOT_READY;
    case FR_NO_FILE:
    case FR_NO_PATH:
    case FR_NO_FILESYSTEM: return FSE_NOT_EXIST;
    case FR_INVALID_NAME: return FSE_INVALID_NAME;
    case FR_DENIED: return FSE_DENIED;
    case FR_EXIST: return FSE_EXIST;
    case FR_INVALID_OBJECT:
    case FR_INVALID_PARAMETER: return FSE_INVALID_PARAMETER;
    default: return FSE_INTERNAL;
    }
}

// Prepares the storage without touching the card; mounting is a separate step. Unit 1 gets the
// path 1:/, which the library calls use to select the volume. The zeroed FATFS counts as not
// mounted until the library fills it.
void storage_ext_init(StorageData* storage, uint8_t logical_unit_number) {
    vexa_check(storage);
    vexa_check(logical_unit_number < FF_VOLUMES);
    SDData* sd = static_cast<SDData*>(std::calloc(1, sizeof(SDData)));
    vexa_check(sd);
    sd->fs = static_cast<FATFS*>(std::calloc(1, sizeof(FATFS)));
    vexa_check(sd->fs);
    sd->path[0] = static_cast<char>('0' + logical_unit_number);
    sd->path[1] = ':';
    sd->path[2] = '/';
    sd->path[3] = '\0';
    storage->data = sd;
    storage->fs_api = &storage_ext_fs_api;
}

// Returns 0 for success and 1 for failure, the reverse of the board's own boolean.
int storage_ext_init_bsp(void) {
    vexa_check(storage_board.api, "Storage board not set");
    return storage_board.api->init_card(storage_board.context) ? 0 : 1;
}

FS_Error storage_ext_mount(StorageData* storage) {
    SDData* sd = storage_ext_sd(storage);
    // The final 1 makes the library mount at once, so a missing card or file system is reported
    // here and not at the first file access. On failure the status is left for the caller to set.
    const FS_Error error = storage_ext_parse_error(f_mount(sd->fs, sd->path, 1));
    if(error == FSE_OK) storage->status = StorageStatusOK;
    return error;
}

FS_Error storage_ext_unmount(StorageData* storage) {
    SDData* sd = storage_ext_sd(storage);
    // A null object unregisters the volume. The SDData and its FATFS stay allocated, so the same
    // storage can be mounted again.
    const FS_Error error = storage_ext_parse_error(f_mount(nullptr, sd->path, 0));
    if(error == FSE_OK) storage->status = StorageStatusNotReady;
    return error;
}

// The library gives the volume a new id when it mounts it, so a changed value shows that a remount
// took place. Zero stands for another back end, a storage without data or a volume that is not
// mounted.
uint32_t storage_ext_mount_id(StorageData* storage) {
    vexa_check(storage);
    if(storage->fs_api != &storage_ext_fs_api || storage->data == nullptr) return 0;
    const SDData* sd = static_cast<const SDData*>(storage->data);
    return sd->fs->fs_type != 0 ? sd->fs->id : 0;
}

// Divides the card in two and formats both parts as exFAT, destroying what was on it. The steps
// run in order and stop at the first error, whose translated code is returned.
FS_Error storage_ext_mk_partititons(void) {
    LBA_t sectors = 0;
    const DRESULT disk_result = disk_ioctl(STORAGE_EXT_PDRV, GET_SECTOR_COUNT, &sectors);
    if(disk_result != RES_OK) {
        VEXA_LOG_E(TAG_STORAGE_EXT, "disk_ioctl failed: %d", static_cast<int>(disk_result));
        return FSE_INTERNAL;
    }
    // A card too small for both partitions is left as it is.
    if(sectors <= STORAGE_BKP_PARTITION_SECTORS) {
        VEXA_LOG_E(TAG_STORAGE_EXT, "f_fdisk failed: %d", static_cast<int>(FR_INVALID_PARAMETER));
        return FSE_INVALID_PARAMETER;
    }

    void* work = std::malloc(STORAGE_SECTOR_SIZE);
    vexa_check(work);
    // Sizes are in sectors and a zero ends the list. The first partition has the fixed size and
    // the second takes the rest. The size check above keeps this unsigned subtraction from
    // wrapping and the second partition from being empty.
    const LBA_t table[] = {STORAGE_BKP_PARTITION_SECTORS, sectors - STORAGE_BKP_PARTITION_SECTORS, 0, 0};
    FRESULT result = f_fdisk(STORAGE_EXT_PDRV, table, work);
    if(result != FR_OK) {
        VEXA_LOG_E(TAG_STORAGE_EXT, "f_fdisk failed: %d", static_cast<int>(result));
    } else {
        const MKFS_PARM parameters = {FM_EXFAT, 0, 0, 0, 0};
        // The volume numbers reach the new partitions through the library's volume-to-partition
        // mapping, so 0: and 1: have to be assigned to the first and second one.
        result = f_mkfs("0:/", &parameters, work, STORAGE_SECTOR_SIZE);
        if(result != FR_OK) {
            VEXA_LOG_E(TAG_STORAGE_EXT, "f_mkfs \"0:/\" failed: %d", static_cast<int>(result));
        } else {
            result = f_mkfs("1:/", &parameters, work, STORAGE_SECTOR_SIZE);
            if(result != FR_OK) VEXA_LOG_E(TAG_STORAGE_EXT, "f_mkfs \"1:/\" failed: %d", static_cast<int>(result));
        }
    }
    std::free(work);
    return storage_ext_parse_error(result);
}

// Returns constant strings that must not be freed; a value outside the list gives UNKNOWN, never
// null.
const char* sd_api_get_fs_type_text(SDFsType fs_type) {
    switch(fs_type) {
    case FST_FAT12: return "FAT12";
    case FST_FAT16: return "FAT16";
    case FST_FAT32: return "FAT32";
    case FST_EXFAT: return "EXFAT";
    default: return "UNKNOWN";
    }
}
