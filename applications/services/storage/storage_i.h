#pragma once

// The storage service's own records: volumes, the open-file registry, the request
// messages and the back end's operation table. Only the service thread touches them.

#include "storage.h"

#include "core/api_lock.h"
#include "core/message_queue.h"
#include "core/thread.h"

#define TAG_STORAGE "Storage"
#define TAG_STORAGE_API "StorageApi"

#define STORAGE_COUNT 2
#define STORAGE_BKP_INDEX 0
#define STORAGE_EXT_INDEX 1
#define STORAGE_INVALID_INDEX (-1)

/** Largest "/bkp" that is still taken for the current partition table (513 MiB less one byte). */
#define STORAGE_BKP_SIZE_MAX 537919487ULL

/** Bytes one read or write request moves at most. */
#define STORAGE_CHUNK_MAX 65535U

/** The bit the service sets on a request's lock when it is done. */
#define STORAGE_API_LOCK_DONE VEXA_API_LOCK_EVENT

typedef enum {
    StorageStatusOK = 0,
    StorageStatusNotReady = 1,
    StorageStatusNotMounted = 2,
    StorageStatusNoFS = 3,
    StorageStatusNotAccessible = 4,
    StorageStatusErrorInternal = 5,
} StorageStatus;

struct StorageData;

/** The back end's operations on one volume; every slot takes the volume first. */
typedef struct {
    bool (*const open)(struct StorageData* storage, File* file, const char* path, FS_AccessMode access_mode,
                       FS_OpenMode open_mode);
    bool (*const close)(struct StorageData* storage, File* file);
    uint16_t (*const read)(struct StorageData* storage, File* file, void* buff, uint16_t bytes_to_read);
    uint16_t (*const write)(struct StorageData* storage, File* file, const void* buff, uint16_t bytes_to_write);
    bool (*const seek)(struct StorageData* storage, File* file, uint32_t offset, bool from_start);
    uint64_t (*const tell)(struct StorageData* storage, File* file);
    bool (*const truncate)(struct StorageData* storage, File* file);
    uint64_t (*const size)(struct StorageData* storage, File* file);
    bool (*const sync)(struct StorageData* storage, File* file);
    bool (*const eof)(struct StorageData* storage, File* file);
} FS_File_Api;

typedef struct {
    bool (*const open)(struct StorageData* storage, File* file, const char* path);
    bool (*const close)(struct StorageData* storage, File* file);
    bool (*const read)(struct StorageData* storage, File* file, FileInfo* fileinfo, char* name, uint16_t name_length);
    bool (*const rewind)(struct StorageData* storage, File* file);
} FS_Dir_Api;

typedef struct {
    FS_Error (*const stat)(struct StorageData* storage, const char* path, FileInfo* fileinfo);
    FS_Error (*const remove)(struct StorageData* storage, const char* path);
    FS_Error (*const mkdir)(struct StorageData* storage, const char* path);
    FS_Error (*const fs_info)(struct StorageData* storage, const char* fs_path, uint64_t* total_space,
                              uint64_t* free_space);
    bool (*const equivalent_path)(const char* path1, const char* path2);
} FS_Common_Api;

typedef struct {
    FS_Error (*const mount)(struct StorageData* storage);
    FS_Error (*const unmount)(struct StorageData* storage);
    FS_Error (*const format)(struct StorageData* storage);
    FS_Error (*const info)(struct StorageData* storage, SDInfo* info);
    const char* (*const prefix)(struct StorageData* storage);
} FS_Storage_Api;

typedef struct {
    const FS_File_Api file;
    const FS_Dir_Api dir;
    const FS_Common_Api common;
    const FS_Storage_Api storage;
} FS_Api;

/** One registry entry per open file or directory handle. */
typedef struct StorageFile {
    File* file;
    uint32_t file_id;          /**< the id given to `file` when the entry was made */
    void* file_data;           /**< the back end's object for the handle */
    VexaString* path;          /**< resolved path the handle was opened under */
    VexaString* key;           /**< `path` normalised: what the one-open-per-path rule compares */
    VexaThreadId holder;       /**< thread that opened it */
    bool writes;               /**< opened with write access (counted in the activity's writers) */
    struct StorageFile* next;
} StorageFile;

typedef struct StorageData {
    const FS_Api* fs_api;
    void* data; /**< the back end's volume data */
    uint8_t status; /**< StorageStatus */
    StorageFile* files;
    uint32_t timestamp;
    bool read_only;
} StorageData;

struct Storage {
    VexaMessageQueue* message_queue;
    StorageData storage[STORAGE_COUNT];
    VexaPubSub* pubsub;
    VexaString* path_aliased;
    VexaString* path_storage;
    uint32_t next_file_id;
    uint32_t mount_ids[STORAGE_COUNT]; /**< each volume's mount as storage_note_mounts last saw it */
};

typedef enum {
    StorageCommandFileOpen = 0,
    StorageCommandFileClose = 1,
    StorageCommandFileRead = 2,
    StorageCommandFileWrite = 3,
    StorageCommandFileSeek = 4,
    StorageCommandFileTell = 5,
    StorageCommandFileTruncate = 6,
    StorageCommandFileSize = 7,
    StorageCommandFileSync = 8,
    StorageCommandFileEof = 9,
    StorageCommandDirOpen = 10,
    StorageCommandDirClose = 11,
    StorageCommandDirRead = 12,
    StorageCommandDirRewind = 13,
    StorageCommandCommonTimestamp = 14,
    StorageCommandCommonStat = 15,
    StorageCommandCommonRemove = 16,
    StorageCommandCommonMkDir = 17,
    StorageCommandCommonFSInfo = 18,
    StorageCommandSDFormat = 19,
    StorageCommandSDMakePartitions = 20,
    StorageCommandSDUnmount = 21,
    StorageCommandSDInfo = 22,
    StorageCommandSDStatus = 23,
    StorageCommandCommonResolvePath = 24,
    StorageCommandSDMount = 25,
    StorageCommandCommonEquivalentPath = 26,
    StorageCommandBackupReadOnly = 27,
} StorageCommand;

typedef struct {
    File* file;
    const char* path;
    uint8_t access_mode; /**< FS_AccessMode */
    uint8_t open_mode;   /**< FS_OpenMode */
    VexaThreadId thread_id;
    bool held_by_caller; /**< set with FSE_ALREADY_OPEN when the caller itself holds the path */
} SADataFOpen;

typedef struct {
    File* file;
    void* buff;
    uint16_t bytes_to_read;
} SADataFRead;

typedef struct {
    File* file;
    const void* buff;
    uint16_t bytes_to_write;
} SADataFWrite;

typedef struct {
    File* file;
    uint32_t offset;
    bool from_start;
} SADataFSeek;

typedef struct {
    File* file;
    const char* path;
    VexaThreadId thread_id;
    bool held_by_caller;
} SADataDOpen;

typedef struct {
    File* file;
    FileInfo* fileinfo;
    char* name;
    uint16_t name_length;
} SADataDRead;

typedef struct {
    const char* path;
    uint32_t* timestamp;
    VexaThreadId thread_id;
} SADataCTimestamp;

typedef struct {
    const char* path;
    FileInfo* fileinfo;
    VexaThreadId thread_id;
} SADataCStat;

typedef struct {
    const char* fs_path;
    uint64_t* total_space;
    uint64_t* free_space;
    bool* is_read_only;
    VexaThreadId thread_id;
} SADataCFSInfo;

typedef struct {
    VexaString* path;
    VexaThreadId thread_id;
} SADataCResolvePath;

typedef struct {
    const char* path1;
    const char* path2;
    bool check_subdir;
    VexaThreadId thread_id;
} SADataCEquivPath;

typedef struct {
    File* file;
} SADataFile;

typedef struct {
    const char* path;
    VexaThreadId thread_id;
} SADataPath;

typedef struct {
    const char* path;
    SDInfo* info;
    VexaThreadId thread_id;
} SAInfo;

typedef struct {
    bool readonly;
} SAReadOnly;

typedef union {
    SADataFOpen fopen;
    SADataFRead fread;
    SADataFWrite fwrite;
    SADataFSeek fseek;
    SADataDOpen dopen;
    SADataDRead dread;
    SADataCTimestamp ctimestamp;
    SADataCStat cstat;
    SADataCFSInfo cfsinfo;
    SADataCResolvePath cresolvepath;
    SADataCEquivPath cequivpath;
    SADataFile file;
    SADataPath path;
    SAInfo sdinfo;
    SAReadOnly rdonly;
} SAData;

typedef union {
    bool bool_value;
    uint16_t uint16_value;
    uint64_t uint64_value;
    FS_Error error_value;
} SAReturn;

/** One request; copied into the queue, its data and result live on the client's stack. */
typedef struct {
    VexaApiLock lock;
    uint8_t command; /**< StorageCommand */
    SAData* data;
    SAReturn* return_data;
} StorageMessage;

// Four pointer-sized fields: 16 bytes on the device.
static_assert(sizeof(StorageMessage) == 4 * sizeof(void*), "StorageMessage layout");

#define STORAGE_QUEUE_LENGTH 8

/* ---- the service ---- */

/** Thread entry; the service table reaches it by its C name. */
extern "C" int32_t storage_srv(void* context);
Storage* storage_app_alloc(void);
void storage_process_message(Storage* app, StorageMessage* message);
FS_Error storage_process_common_fs_info(Storage* app, const char* path, uint64_t* total_space,
                                        uint64_t* free_space, bool* is_read_only);

/* ---- registry helpers for the back end ---- */

void storage_set_storage_file_data(const File* file, void* file_data, StorageData* storage);
void* storage_get_storage_file_data(const File* file, StorageData* storage);

/* ---- volume status ---- */

StorageStatus storage_data_status(StorageData* storage);
const char* storage_data_status_text(StorageData* storage);
/** Stamps the volume with the current time. */
/** Stamps a change of the volume (and moves the change count on). */
void storage_data_timestamp(StorageData* storage);
/** Moves the change count on when a volume has been mounted anew since the last look (the
 *  file system mounts a card that came back by itself, within any request). */
void storage_note_mounts(Storage* app);
uint32_t storage_data_get_timestamp(StorageData* storage);
void storage_set_read_only(StorageData* storage, bool read_only);
bool storage_is_read_only(StorageData* storage);
