// The client side: every call is one request (or a few) to the service, answered on the
// caller's thread.
#include "storage_i.h"

#include "core/check.h"
#include "core/event_flag.h"
#include "core/log.h"

#include <algorithm>
#include <cinttypes>
#include <cstdlib>
#include <cstring>

namespace {

// The bit lives in an event flag private to one storage_open_waiting call, so it cannot collide
// with bits used elsewhere.
#define STORAGE_CLOSE_EVENT (1U << 0)

// The single route to the service: the wrappers below fill one member of SAData, pass it here with
// an SAReturn, and read back the member that matches the command. The lock is created already
// locked and is released only once the request is served, so this call blocks. That wait is what
// makes it sound for data and result to be locals of the caller; returning earlier would leave the
// service writing into a dead stack frame. It also means the service thread must not call this, as
// it would wait for itself.
void storage_send(Storage* storage, StorageCommand command, SAData* data, SAReturn* result) {
    vexa_check(storage);
    StorageMessage message = {vexa_api_lock_alloc_locked(), static_cast<uint8_t>(command), data, result};
    // Waits without limit for room in the queue, so a busy service delays the caller instead of
    // losing the request.
    vexa_check(vexa_message_queue_put(storage->message_queue, &message, VexaWaitForever) == VexaStatusOk);
    vexa_api_lock_wait_unlock_and_free(message.lock);
}

// The id has to be taken here, on the client's side, and carried in the request: once the service
// handles the message, the current thread is the service's own.
VexaThreadId storage_caller(void) {
    return vexa_thread_get_current_id();
}

// Matches no path and simply sets the bit for a file or directory close. Since a wake-up may
// concern an unrelated path, the waiter has to retry its open rather than assume it now succeeds.
void storage_close_callback(const void* message, void* context) {
    const StorageEvent* event = static_cast<const StorageEvent*>(message);
    if(event->type == StorageEventTypeFileClose || event->type == StorageEventTypeDirClose) {
        vexa_event_flag_set(static_cast<VexaEventFlag*>(context), STORAGE_CLOSE_EVENT);
    }
}

// Sends an open until it is no longer refused because another thread holds the path;
// every close anywhere wakes the wait and the open is simply tried again. A path the
// caller itself holds is refused at once: waiting for oneself would never end.
bool storage_open_waiting(File* file, StorageCommand command, SAData* data, const bool* held_by_caller) {
    Storage* storage = file->storage;
    VexaEventFlag* flag = vexa_event_flag_alloc();
    // Subscribing comes before the first attempt on purpose. If the holder closes between a
    // refusal and the wait below, the bit is already set and the wait returns; subscribing after
    // the refusal could miss that close and sleep forever.
    VexaPubSubSubscription* subscription = vexa_pubsub_subscribe(storage->pubsub, storage_close_callback, flag);
    SAReturn result = {};
    while(true) {
        storage_send(storage, command, data, &result);
        // Three ways out: the open succeeded, it failed for a reason that waiting cannot cure, or
        // the caller itself holds the path. The pointer leads into the request data that the
        // service fills in, so it is read afresh after each attempt.
        if(result.bool_value || file->error_id != FSE_ALREADY_OPEN || *held_by_caller) break;
        vexa_event_flag_wait(flag, STORAGE_CLOSE_EVENT, VexaFlagWaitAny, VexaWaitForever);
    }
    // Unsubscribe before freeing the flag, because the callback's context is that flag and a later
    // close event would otherwise set a freed object.
    vexa_pubsub_unsubscribe(storage->pubsub, subscription);
    vexa_event_flag_free(flag);
    return result.bool_value;
}

// Serves requests that need nothing but the handle and answer yes or no. Details of a failure are
// left in the handle's error_id, not in the returned value.
bool storage_file_request_bool(File* file, StorageCommand command) {
    vexa_check(file);
    SAData data = {};
    data.file.file = file;
    SAReturn result = {};
    storage_send(file->storage, command, &data, &result);
    return result.bool_value;
}

uint64_t storage_file_request_uint64(File* file, StorageCommand command) {
    vexa_check(file);
    SAData data = {};
    data.file.file = file;
    SAReturn result = {};
    storage_send(file->storage, command, &data, &result);
    return result.uint64_value;
}

// Serves requests that need only a path and answer with an FS_Error. The path is not copied here,
// so its text must stay unchanged until the call returns; storage itself is checked in
// storage_send.
FS_Error storage_path_request(Storage* storage, StorageCommand command, const char* path) {
    vexa_check(path);
    SAData data = {};
    data.path.path = path;
    data.path.thread_id = storage_caller();
    SAReturn result = {};
    storage_send(storage, command, &data, &result);
    return result.error_value;
}

// One command answers both questions, equality and containment; check_subdir selects which. The
// initialiser below follows the field order of SADataCEquivPath.
bool storage_equivalent_request(Storage* storage, const char* path1, const char* path2, bool check_subdir) {
    vexa_check(path1);
    vexa_check(path2);
    SAData data = {};
    data.cequivpath = {path1, path2, check_subdir, storage_caller()};
    SAReturn result = {};
    storage_send(storage, StorageCommandCommonEquivalentPath, &data, &result);
    return result.bool_value;
}

} // namespace

// ---- handles ----

File* storage_file_alloc(Storage* storage) {
    // The handle is bound to this storage for life, which is why the later file and directory
    // calls take no Storage argument. No request is sent until the handle is opened.
    vexa_check(storage);
    File* file = static_cast<File*>(std::calloc(1, sizeof(File)));
    vexa_check(file);
    file->type = FileTypeClosed;
    file->storage = storage;
    VEXA_LOG_T(TAG_STORAGE_API, "File/Dir %p alloc", static_cast<void*>(file));
    return file;
}

// Closes first if needed, choosing file or directory close from the handle's type. A handle whose
// open failed still counts as open, so it too is closed here and its registry entry is released.
void storage_file_free(File* file) {
    vexa_check(file);
    if(storage_file_is_open(file)) {
        if(storage_file_is_dir(file)) {
            storage_dir_close(file);
        } else {
            storage_file_close(file);
        }
    }
    VEXA_LOG_T(TAG_STORAGE_API, "File/Dir %p free", static_cast<void*>(file));
    std::free(file);
}

// Reads only the local type, without asking the service. True therefore means that a close is due,
// not that the open succeeded; use the open's result or error_id for that.
bool storage_file_is_open(File* file) {
    vexa_check(file);
    return file->type != FileTypeClosed;
}

bool storage_file_is_dir(File* file) {
    vexa_check(file);
    return file->type == FileTypeOpenDir;
}

// Gives the error left in the handle by earlier requests and sends none itself, so read it before
// another call on the same handle replaces it.
FS_Error storage_file_get_error(File* file) {
    vexa_check(file);
    return file->error_id;
}

const char* storage_file_get_error_desc(File* file) {
    return storage_error_get_desc(storage_file_get_error(file));
}

const char* filesystem_api_error_get_desc(FS_Error error) {
    // There is no default case; a value outside the enumeration falls through to the text after
    // the switch. The strings are literals and must not be freed.
    switch(error) {
    case FSE_OK: return "OK";
    case FSE_NOT_READY: return "filesystem not ready";
    case FSE_EXIST: return "file/dir already exist";
    case FSE_NOT_EXIST: return "file/dir not exist";
    case FSE_INVALID_PARAMETER: return "invalid parameter";
    case FSE_DENIED: return "access denied";
    case FSE_INVALID_NAME: return "invalid name/path";
    case FSE_INTERNAL: return "internal error";
    case FSE_NOT_IMPLEMENTED: return "function not implemented";
    case FSE_ALREADY_OPEN: return "file is already open";
    }
    return "unknown error";
}

const char* storage_error_get_desc(FS_Error error) {
    return filesystem_api_error_get_desc(error);
}

bool file_info_is_dir(const FileInfo* file_info) {
    vexa_check(file_info);
    return (file_info->flags & FILE_INFO_FLAG_DIR) != 0;
}

// ---- files ----

bool storage_file_open(File* file, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode) {
    vexa_check(file);
    vexa_check(path);
    // A handle must be closed before it is reused, even when its previous open failed, since that
    // attempt also left the type set to open.
    vexa_check(!storage_file_is_open(file), "File is already open");
    SAData data = {};
    data.fopen = {file, path, static_cast<uint8_t>(access_mode), static_cast<uint8_t>(open_mode), storage_caller(),
                  false};
    // Open from here on, whatever the result: the service holds an entry until the close.
    file->type = FileTypeOpenFile;
    // May block for as long as another thread keeps the path open. The held_by_caller pointer
    // refers to the same data the service receives, so its answer is visible to the loop without a
    // further copy.
    const bool result = storage_open_waiting(file, StorageCommandFileOpen, &data, &data.fopen.held_by_caller);
    VEXA_LOG_T(TAG_STORAGE_API, "File %p - %" PRIu32 " open (%s)", static_cast<void*>(file), file->file_id, path);
    return result;
}

// The type returns to closed whatever the result, so a failed close is not repeated by
// storage_file_free. The handle can then be opened again.
bool storage_file_close(File* file) {
    const bool result = storage_file_request_bool(file, StorageCommandFileClose);
    VEXA_LOG_T(TAG_STORAGE_API, "File %p - %" PRIu32 " closed", static_cast<void*>(file), file->file_id);
    file->type = FileTypeClosed;
    return result;
}

size_t storage_file_read(File* file, void* buff, size_t bytes_to_read) {
    vexa_check(file);
    vexa_check(buff || bytes_to_read == 0);
    size_t total = 0;
    while(total < bytes_to_read) {
        // The request counts bytes in 16 bits, so larger reads are split. For 100000 bytes the
        // first request asks for 65535 and the second for 34465; the cast loses nothing because
        // the minimum is at most 65535.
        const uint16_t chunk = static_cast<uint16_t>(std::min<size_t>(bytes_to_read - total, STORAGE_CHUNK_MAX));
        SAData data = {};
        data.fread = {file, static_cast<uint8_t*>(buff) + total, chunk};
        SAReturn result = {};
        storage_send(file->storage, StorageCommandFileRead, &data, &result);
        total += result.uint16_value;
        // A short count ends the loop even without an error, as at the end of the file. The bytes
        // already counted are still returned, so callers must compare the total with what they
        // asked for and check the error.
        if(file->error_id != FSE_OK || result.uint16_value != chunk) break;
    }
    return total;
}

// Splits the data as storage_file_read does and stops at the first error or short count. Earlier
// chunks stay written, and since each chunk is its own request, other clients' requests may run in
// between.
size_t storage_file_write(File* file, const void* buff, size_t bytes_to_write) {
    vexa_check(file);
    vexa_check(buff || bytes_to_write == 0);
    size_t total = 0;
    while(total < bytes_to_write) {
        const uint16_t chunk = static_cast<uint16_t>(std::min<size_t>(bytes_to_write - total, STORAGE_CHUNK_MAX));
        SAData data = {};
        data.fwrite = {file, static_cast<const uint8_t*>(buff) + total, chunk};
        SAReturn result = {};
        storage_send(file->storage, StorageCommandFileWrite, &data, &result);
        total += result.uint16_value;
        if(file->error_id != FSE_OK || result.uint16_value != chunk) break;
    }
    return total;
}

// The offset is 32 bits wide although tell and size report 64, so one call can name offsets up to
// 4294967295.
bool storage_file_seek(File* file, uint32_t offset, bool from_start) {
    vexa_check(file);
    SAData data = {};
    data.fseek = {file, offset, from_start};
    SAReturn result = {};
    storage_send(file->storage, StorageCommandFileSeek, &data, &result);
    return result.bool_value;
}

uint64_t storage_file_tell(File* file) {
    return storage_file_request_uint64(file, StorageCommandFileTell);
}

bool storage_file_truncate(File* file) {
    return storage_file_request_bool(file, StorageCommandFileTruncate);
}

uint64_t storage_file_size(File* file) {
    return storage_file_request_uint64(file, StorageCommandFileSize);
}

bool storage_file_sync(File* file) {
    return storage_file_request_bool(file, StorageCommandFileSync);
}

bool storage_file_eof(File* file) {
    return storage_file_request_bool(file, StorageCommandFileEof);
}

bool storage_file_exists(Storage* storage, const char* path) {
    FileInfo info = {};
    // An error of any kind reads as false, including a volume that is not ready, so false does not
    // prove that the path is absent. A directory at the path also gives false.
    return storage_common_stat(storage, path, &info) == FSE_OK && !file_info_is_dir(&info);
}

bool storage_dir_exists(Storage* storage, const char* path) {
    FileInfo info = {};
    return storage_common_stat(storage, path, &info) == FSE_OK && file_info_is_dir(&info);
}

bool storage_common_exists(Storage* storage, const char* path) {
    // Passes a null FileInfo because only the status matters; files and directories both count.
    return storage_common_stat(storage, path, nullptr) == FSE_OK;
}

// On success the caller owns the buffer and releases it with free; on failure data stays null and
// size 0. The open may wait for another thread to close the path.
FS_Error storage_file_read_whole(Storage* storage, const char* path, size_t max_size, uint8_t** data,
                                 size_t* size) {
    vexa_check(storage);
    vexa_check(path);
    vexa_check(data);
    vexa_check(size);
    *data = nullptr;
    *size = 0;

    File* file = storage_file_alloc(storage);
    FS_Error error = FSE_OK;
    if(!storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        error = storage_file_get_error(file);
    } else {
        const uint64_t file_size = storage_file_size(file);
        // The limit is tested before allocating, in 64 bits, so a huge file cannot wrap to a small
        // length. Once it passes, the size fits size_t because max_size does. A file of exactly
        // max_size bytes is accepted.
        if(file_size > max_size) {
            VEXA_LOG_W(TAG_STORAGE_API, "%s is %" PRIu64 " bytes, above the limit of %zu: not read", path, file_size,
                       max_size);
            error = FSE_INVALID_PARAMETER;
        } else {
            const size_t length = static_cast<size_t>(file_size);
            // The extra byte holds a terminating zero, so text can be used as a C string. It is
            // not counted in size: a 10-byte file gets an 11-byte buffer and reports 10, and an
            // empty file still gets a one-byte buffer.
            uint8_t* buffer = static_cast<uint8_t*>(std::malloc(length + 1));
            vexa_check(buffer);
            const size_t read = storage_file_read(file, buffer, length);
            if(read != length || storage_file_get_error(file) != FSE_OK) {
                // A short read may leave the handle's error at FSE_OK; it is turned into
                // FSE_INTERNAL so that the caller never sees success with a null buffer.
                error = storage_file_get_error(file) != FSE_OK ? storage_file_get_error(file) : FSE_INTERNAL;
                std::free(buffer);
            } else {
                buffer[length] = 0;
                *data = buffer;
                *size = length;
            }
        }
    }
    // Runs on every path, including a failed open, and closes the handle as well. The error was
    // copied out beforehand because the handle is gone after this.
    storage_file_free(file);
    return error;
}

// ---- directories ----

bool storage_dir_open(File* file, const char* path) {
    vexa_check(file);
    vexa_check(path);
    vexa_check(!storage_file_is_open(file), "File is already open");
    SAData data = {};
    data.dopen = {file, path, storage_caller(), false};
    // Set before the request, as for files, so that storage_file_free picks the directory close
    // even if this open fails.
    file->type = FileTypeOpenDir;
    const bool result = storage_open_waiting(file, StorageCommandDirOpen, &data, &data.dopen.held_by_caller);
    VEXA_LOG_T(TAG_STORAGE_API, "Dir %p - %" PRIu32 " open (%s)", static_cast<void*>(file), file->file_id, path);
    return result;
}

bool storage_dir_close(File* file) {
    const bool result = storage_file_request_bool(file, StorageCommandDirClose);
    VEXA_LOG_T(TAG_STORAGE_API, "Dir %p - %" PRIu32 " closed", static_cast<void*>(file), file->file_id);
    file->type = FileTypeClosed;
    return result;
}

// The service writes straight into the caller's fileinfo and name, so both must stay valid for the
// whole call. name_length carries the buffer's capacity with the request.
bool storage_dir_read(File* file, FileInfo* fileinfo, char* name, uint16_t name_length) {
    vexa_check(file);
    SAData data = {};
    data.dread = {file, fileinfo, name, name_length};
    SAReturn result = {};
    storage_send(file->storage, StorageCommandDirRead, &data, &result);
    return result.bool_value;
}

bool storage_dir_rewind(File* file) {
    return storage_file_request_bool(file, StorageCommandDirRewind);
}

// ---- paths ----

FS_Error storage_common_stat(Storage* storage, const char* path, FileInfo* fileinfo) {
    vexa_check(path);
    SAData data = {};
    data.cstat = {path, fileinfo, storage_caller()};
    SAReturn result = {};
    storage_send(storage, StorageCommandCommonStat, &data, &result);
    return result.error_value;
}

FS_Error storage_common_timestamp(Storage* storage, const char* path, uint32_t* timestamp) {
    vexa_check(path);
    vexa_check(timestamp);
    SAData data = {};
    data.ctimestamp = {path, timestamp, storage_caller()};
    SAReturn result = {};
    storage_send(storage, StorageCommandCommonTimestamp, &data, &result);
    return result.error_value;
}

FS_Error storage_common_remove(Storage* storage, const char* path) {
    return storage_path_request(storage, StorageCommandCommonRemove, path);
}

FS_Error storage_common_mkdir(Storage* storage, const char* path) {
    return storage_path_request(storage, StorageCommandCommonMkDir, path);
}

// is_read_only is mandatory here, while the two space pointers are passed on as given.
FS_Error storage_common_fs_info(Storage* storage, const char* fs_path, uint64_t* total_space, uint64_t* free_space,
                                bool* is_read_only) {
    vexa_check(fs_path);
    vexa_check(is_read_only);
    SAData data = {};
    data.cfsinfo = {fs_path, total_space, free_space, is_read_only, storage_caller()};
    SAReturn result = {};
    storage_send(storage, StorageCommandCommonFSInfo, &data, &result);
    return result.error_value;
}

// Hands over the caller's string object itself, so no other thread may use it until the call
// returns. The result is dropped, leaving the caller no status to test.
void storage_common_resolve_path_and_ensure_app_directory(Storage* storage, VexaString* path) {
    vexa_check(path);
    SAData data = {};
    data.cresolvepath = {path, storage_caller()};
    SAReturn result = {};
    storage_send(storage, StorageCommandCommonResolvePath, &data, &result);
}

bool storage_common_equivalent_path(Storage* storage, const char* path1, const char* path2) {
    return storage_equivalent_request(storage, path1, path2, false);
}

bool storage_common_is_subdir(Storage* storage, const char* path1, const char* path2) {
    return storage_equivalent_request(storage, path1, path2, true);
}

// ---- card and volumes ----

FS_Error storage_sd_format(Storage* storage, const char* path) {
    return storage_path_request(storage, StorageCommandSDFormat, path);
}

// Sends the partitioning command, which is distinct from the one behind storage_sd_format, so the
// two calls are not interchangeable.
FS_Error storage_sd_make_filesystem(Storage* storage, const char* path) {
    return storage_path_request(storage, StorageCommandSDMakePartitions, path);
}

FS_Error storage_sd_mount(Storage* storage, const char* path) {
    return storage_path_request(storage, StorageCommandSDMount, path);
}

FS_Error storage_sd_unmount(Storage* storage, const char* path) {
    return storage_path_request(storage, StorageCommandSDUnmount, path);
}

FS_Error storage_sd_info(Storage* storage, const char* path, SDInfo* info) {
    vexa_check(path);
    vexa_check(info);
    SAData data = {};
    data.sdinfo = {path, info, storage_caller()};
    SAReturn result = {};
    storage_send(storage, StorageCommandSDInfo, &data, &result);
    return result.error_value;
}

FS_Error storage_sd_status(Storage* storage, const char* path) {
    return storage_path_request(storage, StorageCommandSDStatus, path);
}

// Carries neither path nor thread id, unlike the other volume requests, and returns once the
// service has handled it, without reporting a result.
void storage_backup_set_readonly(Storage* storage, bool readonly) {
    SAData data = {};
    data.rdonly.readonly = readonly;
    SAReturn result = {};
    storage_send(storage, StorageCommandBackupReadOnly, &data, &result);
}

// This is the same channel storage_open_waiting listens on. The storage keeps ownership:
// subscribers remove their own subscriptions and must not free it.
VexaPubSub* storage_get_pubsub(Storage* storage) {
    vexa_check(storage);
    return storage->pubsub;
}
