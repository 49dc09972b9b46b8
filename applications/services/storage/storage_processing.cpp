// Serving one request: path resolution, the open-file registry with its one-open-per-path
// rule, the read-only and readiness rules, change stamps and the close events.
#include "storage_activity.h"
#include "storage_ext.h"
#include "storage_i.h"
#include "storage_paths.h"

#include "core/check.h"

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

// Read by watchers on other threads (storage_activity_get).
std::atomic<uint32_t> activity_changes{0};
// Number of registered entries with `writes` set. storage_handle_file_open raises it and
// storage_pop_file lowers it, so the flag and the count must change together.
std::atomic<uint32_t> activity_writers{0};

// A change of the card keeps the change count odd from before its first block until after
// its last. Changes nest (a request that changes the card may make a folder on the way, and
// so may a request that only reads: the application's data folder is made on demand), so
// only the outermost moves the count. Only the storage thread changes the card.
int activity_depth = 0;

// Marks a change for as long as the object lives. Starting from 10, the outermost object makes the
// count 11, a nested one only moves the depth from 1 to 2 and back, and the end of the outermost
// makes it 12. An object built with false touches neither number.
struct ActivityChange {
    explicit ActivityChange(bool counted = true) : counted(counted) {
        if(counted && activity_depth++ == 0) activity_changes.fetch_add(1);
    }
    ~ActivityChange() {
        if(counted && --activity_depth == 0) activity_changes.fetch_add(1);
    }
    // A copy would run the destructor twice for one constructor and bring the depth below its true
    // value.
    ActivityChange(const ActivityChange&) = delete;
    ActivityChange& operator=(const ActivityChange&) = delete;
    // Fixed at construction, so the destructor undoes exactly what the constructor did.
    const bool counted;
};

// ---- registry ----

StorageFile* storage_find_file_by_key(StorageData* storage, const VexaString* key) {
    for(StorageFile* entry = storage->files; entry; entry = entry->next) {
        // Keys are compared rather than paths, so "/ext/A.txt" and "/ext/a.txt" count as the same
        // file.
        if(vexa_string_equal(entry->key, key)) return entry;
    }
    return nullptr;
}

// The address and the id must both match. A new handle may get the address of a freed one, and the
// id then keeps it from being taken for the old entry.
StorageFile* storage_find_file(StorageData* storage, const File* file) {
    for(StorageFile* entry = storage->files; entry; entry = entry->next) {
        if(entry->file == file && entry->file_id == file->file_id) return entry;
    }
    return nullptr;
}

// Looks through all volumes, because ids are unique across the service and not per volume.
bool storage_file_id_in_use(Storage* app, uint32_t file_id) {
    for(StorageData& storage : app->storage) {
        for(StorageFile* entry = storage.files; entry; entry = entry->next) {
            if(entry->file_id == file_id) return true;
        }
    }
    return false;
}

// Ids are handed out in turn, never 0 and never one in use, so a stale handle's id does
// not name a live entry of another handle.
uint32_t storage_next_file_id(Storage* app) {
    while(app->next_file_id == 0 || storage_file_id_in_use(app, app->next_file_id)) app->next_file_id++;
    // The counter moves on even though the id may soon be free again, so a closed id is not reused
    // until the counter has come round. If it wraps to 0, the loop above steps it to 1.
    return app->next_file_id++;
}

// The caller must have checked that no entry has the same key; nothing here refuses a duplicate.
// The entry owns its copies of the path and the key, but not the handle.
void storage_push_file(Storage* app, StorageData* storage, File* file, const VexaString* path,
                       VexaThreadId holder) {
    // Zeroed memory starts the entry with `writes` false and no file_data.
    StorageFile* entry = static_cast<StorageFile*>(std::calloc(1, sizeof(StorageFile)));
    vexa_check(entry);
    entry->file = file;
    entry->file_id = storage_next_file_id(app);
    entry->path = vexa_string_alloc_set(path);
    entry->key = vexa_string_alloc();
    storage_path_registry_key(vexa_string_get_cstr(path), entry->key);
    entry->holder = holder;
    // New entries go to the head of the list, and storage_handle_file_open relies on that to reach
    // the one it has just added.
    entry->next = storage->files;
    storage->files = entry;
    // From here on the handle is recognised by storage_find_file; an id left from an earlier open
    // is replaced.
    file->file_id = entry->file_id;
}

void storage_pop_file(StorageData* storage, const File* file) {
    // `link` points at the pointer that leads to the entry, so the head and a later entry are
    // unlinked in the same way.
    for(StorageFile** link = &storage->files; *link; link = &(*link)->next) {
        StorageFile* entry = *link;
        if(entry->file == file && entry->file_id == file->file_id) {
            *link = entry->next;
            // Uses the flag set at open, so closing a file opened for reading leaves the count
            // alone.
            if(entry->writes) activity_writers.fetch_sub(1);
            vexa_string_free(entry->path);
            vexa_string_free(entry->key);
            std::free(entry);
            return;
        }
    }
    // Callers find the volume through the handle first, so a missing entry here means the registry
    // itself is inconsistent.
    vexa_crash("Storage file not registered");
}

StorageData* storage_get_storage_by_file(Storage* app, const File* file) {
    for(StorageData& storage : app->storage) {
        if(storage_find_file(&storage, file)) return &storage;
    }
    return nullptr;
}

// ---- paths ----

// The request's path resolved into `path_aliased`; false (and `*error`) when it cannot
// name anything.
bool storage_process_alias(Storage* app, const char* path, VexaThreadId thread_id, bool create_folders,
                           FS_Error* error);

// Works on the shared path_aliased, so storage_process_alias must have filled it for this request.
int storage_type_of(Storage* app) {
    return storage_get_type_by_path(app->path_aliased);
}

// Tells a path that names no volume (FSE_INVALID_NAME) from a volume that is not usable now
// (FSE_NOT_READY). `*storage` is written only on success.
FS_Error storage_get_data(Storage* app, const VexaString* path, StorageData** storage) {
    const int type = storage_get_type_by_path(path);
    if(type == STORAGE_INVALID_INDEX) return FSE_INVALID_NAME;
    StorageData* data = &app->storage[type];
    if(data->status != StorageStatusOK) return FSE_NOT_READY;
    *storage = data;
    return FSE_OK;
}

// The back end's path of the resolved path: drive prefix, then the path after the volume name.
const char* storage_cstr_storage_path(Storage* app, const VexaString* path) {
    const int type = storage_get_type_by_path(path);
    vexa_check(type == STORAGE_BKP_INDEX || type == STORAGE_EXT_INDEX, "Invalid storage type");
    StorageData* storage = &app->storage[type];
    // path_storage is one buffer shared by all path operations, so the returned pointer is good
    // only until the next call or the end of the request.
    vexa_string_set_str(app->path_storage, storage->fs_api->storage.prefix(storage));
    // A valid type guarantees four characters of volume name to skip. "/ext/apps/a.txt" leaves
    // "apps/a.txt", while "/ext" and "/ext/" both leave nothing and give the prefix alone.
    const char* rest = vexa_string_get_cstr(path) + 4;
    if(*rest == '/') rest++;
    vexa_string_cat_str(app->path_storage, rest);
    return vexa_string_get_cstr(app->path_storage);
}

// Runs a path operation of the volume on an already resolved path.
FS_Error storage_path_stat(Storage* app, const VexaString* path, FileInfo* fileinfo) {
    StorageData* storage = nullptr;
    const FS_Error error = storage_get_data(app, path, &storage);
    if(error != FSE_OK) return error;
    return storage->fs_api->common.stat(storage, storage_cstr_storage_path(app, path), fileinfo);
}

// Serves both the mkdir request and folders made on demand, so the volume, read-only and stamping
// rules sit here rather than in the handler.
FS_Error storage_path_mkdir(Storage* app, const VexaString* path) {
    StorageData* storage = nullptr;
    const FS_Error error = storage_get_data(app, path, &storage);
    if(error != FSE_OK) return error;
    if(storage->read_only) return FSE_DENIED;
    // Stamped before the back end runs, so the stamp moves even when the folder cannot be made.
    storage_data_timestamp(storage);
    // Nested inside a mkdir request this adds nothing, but for a folder made during a request that
    // only reads it may be the one object that moves the count.
    const ActivityChange change;
    return storage->fs_api->common.mkdir(storage, storage_cstr_storage_path(app, path));
}

void storage_ensure_app_data_folder(Storage* app, const char* app_id) {
    VexaString* folder = vexa_string_alloc();
    storage_path_app_data_folder(folder, app_id);
    // Asks only whether the folder can be found. Any error leads to the attempts below, which make
    // their own checks, so a volume that is not ready is refused again there.
    if(storage_path_stat(app, folder, nullptr) != FSE_OK) {
        const ActivityChange change;  // both folders as one change
        VexaString* parent = vexa_string_alloc_set_str("/ext/apps_data");
        // The parent comes first so that the application's folder has a place to go. Both results
        // are dropped: the parent may exist already, and the request goes on to its own checks
        // either way.
        storage_path_mkdir(app, parent);
        storage_path_mkdir(app, folder);
        vexa_string_free(parent);
    }
    vexa_string_free(folder);
}

bool storage_process_alias(Storage* app, const char* path, VexaThreadId thread_id, bool create_folders,
                           FS_Error* error) {
    vexa_check(path);
    // The result lives in the shared path_aliased, so a second call overwrites the first; a
    // handler that needs two paths must copy the first one.
    vexa_string_set_str(app->path_aliased, path);
    // A request without a thread has no application id, and its aliases resolve as those of
    // "system".
    const char* app_id = thread_id ? vexa_thread_get_appid(thread_id) : nullptr;
    switch(storage_path_resolve_alias(app->path_aliased, app_id)) {
    case StorageAliasInvalid: *error = FSE_INVALID_NAME; return false;
    case StorageAliasData:
        // Opening, making a folder and resolving a path ask for the folder; lookups such as stat,
        // and removal, do not, so merely asking about "/data" creates nothing.
        if(create_folders) {
            // The folder calls use `path_storage` only; `path_aliased` stays.
            storage_ensure_app_data_folder(app, app_id);
        }
        break;
    case StorageAliasAssets:
    case StorageAliasNone: break;
    }
    return true;
}

// ---- handlers ----

struct StorageRequest {
    Storage* app;
    SAData* data;
    // The file and directory handlers put false or 0 here before they look up the volume, so an
    // early return already carries the failure.
    SAReturn* result;
};

using StorageHandler = void (*)(const StorageRequest& request);

void storage_publish(Storage* app, StorageEventType type) {
    StorageEvent event = {static_cast<uint8_t>(type)};
    vexa_pubsub_publish(app->pubsub, &event);
}

// Open of a file or directory: everything before the back end.
StorageData* storage_open_prepare(Storage* app, File* file, const char* path, VexaThreadId thread_id,
                                  bool* held_by_caller) {
    FS_Error error = FSE_OK;
    StorageData* storage = nullptr;
    // The checks run in order of what they need: alias, then volume, then the registry of that
    // volume. The first failure is the error reported.
    if(storage_process_alias(app, path, thread_id, true, &error)) {
        error = storage_get_data(app, app->path_aliased, &storage);
    }
    if(error == FSE_OK) {
        VexaString* key = vexa_string_alloc();
        // The key is made from the resolved path, so "/data/a" and its full "/ext/apps_data/..."
        // form meet in the same entry.
        storage_path_registry_key(vexa_string_get_cstr(app->path_aliased), key);
        const StorageFile* holder = storage_find_file_by_key(storage, key);
        vexa_string_free(key);
        // Files and directories share one registry, so either kind blocks the other on the same
        // path. held_by_caller tells the requester whether its own thread holds the path, in which
        // case nobody else is going to release it.
        if(holder) {
            *held_by_caller = holder->holder == thread_id;
            error = FSE_ALREADY_OPEN;
        }
    }
    // Written on success too, which clears errors left in the handle by earlier use.
    file->error_id = error;
    file->internal_error_id = 0;
    return error == FSE_OK ? storage : nullptr;
}

void storage_handle_file_open(const StorageRequest& request) {
    SADataFOpen& data = request.data->fopen;
    Storage* app = request.app;
    request.result->bool_value = false;
    data.held_by_caller = false;
    StorageData* storage = storage_open_prepare(app, data.file, data.path, data.thread_id, &data.held_by_caller);
    if(!storage) return;
    // Checked before the entry is pushed, so a refused open leaves nothing in the registry to
    // close.
    if((data.access_mode & FSAM_WRITE) && storage->read_only) {
        data.file->error_id = FSE_DENIED;
        return;
    }
    if(data.access_mode & FSAM_WRITE) storage_data_timestamp(storage);
    // Registration must come before the back end's open, because storage_set_storage_file_data
    // stops the system for a handle without an entry. If the back end then fails, the entry stays
    // and keeps the path taken until a close request removes it.
    storage_push_file(app, storage, data.file, app->path_aliased, data.thread_id);
    if(data.access_mode & FSAM_WRITE) {
        storage->files->writes = true;  // the entry just pushed
        activity_writers.fetch_add(1);
    }
    request.result->bool_value = storage->fs_api->file.open(
        storage, data.file, storage_cstr_storage_path(app, app->path_aliased),
        static_cast<FS_AccessMode>(data.access_mode), static_cast<FS_OpenMode>(data.open_mode));
}

void storage_handle_dir_open(const StorageRequest& request) {
    SADataDOpen& data = request.data->dopen;
    Storage* app = request.app;
    request.result->bool_value = false;
    data.held_by_caller = false;
    StorageData* storage = storage_open_prepare(app, data.file, data.path, data.thread_id, &data.held_by_caller);
    if(!storage) return;
    // `writes` stays false for a directory, so it does not count as a writer. As with files, the
    // entry is there before the back end runs and outlives a failed open.
    storage_push_file(app, storage, data.file, app->path_aliased, data.thread_id);
    request.result->bool_value =
        storage->fs_api->dir.open(storage, data.file, storage_cstr_storage_path(app, app->path_aliased));
}

// The volume holding the handle, or null with FSE_INVALID_PARAMETER in the handle.
StorageData* storage_by_handle(const StorageRequest& request, File* file) {
    // The handle alone is enough to find the volume. One that was never opened, or is already
    // closed, matches no entry and gets its error here without reaching the back end.
    StorageData* storage = storage_get_storage_by_file(request.app, file);
    if(!storage) {
        file->error_id = FSE_INVALID_PARAMETER;
        file->internal_error_id = 0;
    }
    return storage;
}

void storage_handle_close(const StorageRequest& request, bool dir) {
    File* file = request.data->file.file;
    request.result->bool_value = false;
    StorageData* storage = storage_by_handle(request, file);
    if(!storage) return;
    // The back end closes first, while the entry still holds the file_data it may need.
    request.result->bool_value = dir ? storage->fs_api->dir.close(storage, file)
                                     : storage->fs_api->file.close(storage, file);
    // The entry goes whatever the back end answered, so a failed close does not keep the path
    // taken.
    storage_pop_file(storage, file);
    // Published after the entry is gone, so a listener that tries the path again does not run into
    // this one.
    storage_publish(request.app, dir ? StorageEventTypeDirClose : StorageEventTypeFileClose);
}

void storage_handle_file_close(const StorageRequest& request) {
    storage_handle_close(request, false);
}

void storage_handle_dir_close(const StorageRequest& request) {
    storage_handle_close(request, true);
}

void storage_handle_file_read(const StorageRequest& request) {
    SADataFRead& data = request.data->fread;
    // 0 is also the answer for an unregistered handle; the handle's error_id tells that case
    // apart.
    request.result->uint16_value = 0;
    StorageData* storage = storage_by_handle(request, data.file);
    if(!storage) return;
    request.result->uint16_value = storage->fs_api->file.read(storage, data.file, data.buff, data.bytes_to_read);
}

// Changes through a handle: refused on a read-only volume, stamped otherwise.
StorageData* storage_by_handle_for_change(const StorageRequest& request, File* file) {
    StorageData* storage = storage_by_handle(request, file);
    if(!storage) return nullptr;
    // Tested at each change and not only at open, because storage_handle_backup_read_only can set
    // the flag while a file is open.
    if(storage->read_only) {
        file->error_id = FSE_DENIED;
        file->internal_error_id = 0;
        return nullptr;
    }
    // The stamp moves before the back end is called, so it also moves for a change that then
    // fails.
    storage_data_timestamp(storage);
    return storage;
}

void storage_handle_file_write(const StorageRequest& request) {
    SADataFWrite& data = request.data->fwrite;
    request.result->uint16_value = 0;
    StorageData* storage = storage_by_handle_for_change(request, data.file);
    if(!storage) return;
    request.result->uint16_value = storage->fs_api->file.write(storage, data.file, data.buff, data.bytes_to_write);
}

void storage_handle_file_seek(const StorageRequest& request) {
    SADataFSeek& data = request.data->fseek;
    request.result->bool_value = false;
    StorageData* storage = storage_by_handle(request, data.file);
    if(!storage) return;
    request.result->bool_value = storage->fs_api->file.seek(storage, data.file, data.offset, data.from_start);
}

void storage_handle_file_tell(const StorageRequest& request) {
    File* file = request.data->file.file;
    request.result->uint64_value = 0;
    StorageData* storage = storage_by_handle(request, file);
    if(!storage) return;
    request.result->uint64_value = storage->fs_api->file.tell(storage, file);
}

void storage_handle_file_size(const StorageRequest& request) {
    File* file = request.data->file.file;
    request.result->uint64_value = 0;
    StorageData* storage = storage_by_handle(request, file);
    if(!storage) return;
    request.result->uint64_value = storage->fs_api->file.size(storage, file);
}

void storage_handle_file_eof(const StorageRequest& request) {
    File* file = request.data->file.file;
    request.result->bool_value = false;
    StorageData* storage = storage_by_handle(request, file);
    if(!storage) return;
    request.result->bool_value = storage->fs_api->file.eof(storage, file);
}

void storage_handle_file_truncate(const StorageRequest& request) {
    File* file = request.data->file.file;
    request.result->bool_value = false;
    StorageData* storage = storage_by_handle_for_change(request, file);
    if(!storage) return;
    request.result->bool_value = storage->fs_api->file.truncate(storage, file);
}

// Sync is treated as a change, as in storage_request_changes, so on a read-only volume it is
// refused with FSE_DENIED.
void storage_handle_file_sync(const StorageRequest& request) {
    File* file = request.data->file.file;
    request.result->bool_value = false;
    StorageData* storage = storage_by_handle_for_change(request, file);
    if(!storage) return;
    request.result->bool_value = storage->fs_api->file.sync(storage, file);
}

void storage_handle_dir_read(const StorageRequest& request) {
    SADataDRead& data = request.data->dread;
    request.result->bool_value = false;
    StorageData* storage = storage_by_handle(request, data.file);
    if(!storage) return;
    // The back end fills the requester's own fileinfo and name buffer, with name_length passed on
    // as the limit.
    request.result->bool_value =
        storage->fs_api->dir.read(storage, data.file, data.fileinfo, data.name, data.name_length);
}

void storage_handle_dir_rewind(const StorageRequest& request) {
    File* file = request.data->file.file;
    request.result->bool_value = false;
    StorageData* storage = storage_by_handle(request, file);
    if(!storage) return;
    request.result->bool_value = storage->fs_api->dir.rewind(storage, file);
}

// Path requests: resolve, then find the volume; null with the error in the result.
StorageData* storage_path_volume(const StorageRequest& request, const char* path, VexaThreadId thread_id,
                                 bool create_folders) {
    FS_Error error = FSE_OK;
    StorageData* storage = nullptr;
    if(storage_process_alias(request.app, path, thread_id, create_folders, &error)) {
        error = storage_get_data(request.app, request.app->path_aliased, &storage);
    }
    // Left at FSE_OK on success. Handlers that go on to the back end replace it with the back
    // end's answer.
    request.result->error_value = error;
    return error == FSE_OK ? storage : nullptr;
}

void storage_handle_common_timestamp(const StorageRequest& request) {
    SADataCTimestamp& data = request.data->ctimestamp;
    StorageData* storage = storage_path_volume(request, data.path, data.thread_id, false);
    // `*timestamp` is untouched when the path fails, so the requester must look at error_value
    // first.
    if(storage) *data.timestamp = storage->timestamp;
}

void storage_handle_common_stat(const StorageRequest& request) {
    SADataCStat& data = request.data->cstat;
    StorageData* storage = storage_path_volume(request, data.path, data.thread_id, false);
    if(!storage) return;
    request.result->error_value = storage->fs_api->common.stat(
        storage, storage_cstr_storage_path(request.app, request.app->path_aliased), data.fileinfo);
}

void storage_handle_common_remove(const StorageRequest& request) {
    SADataPath& data = request.data->path;
    Storage* app = request.app;
    StorageData* storage = storage_path_volume(request, data.path, data.thread_id, false);
    if(!storage) return;
    VexaString* key = vexa_string_alloc();
    storage_path_registry_key(vexa_string_get_cstr(app->path_aliased), key);
    // Only an entry with exactly this key blocks the removal. The open test comes before the
    // read-only one, so an open file on a read-only volume reports FSE_ALREADY_OPEN.
    const bool open = storage_find_file_by_key(storage, key) != nullptr;
    vexa_string_free(key);
    if(open) {
        request.result->error_value = FSE_ALREADY_OPEN;
        return;
    }
    if(storage->read_only) {
        request.result->error_value = FSE_DENIED;
        return;
    }
    storage_data_timestamp(storage);
    request.result->error_value =
        storage->fs_api->common.remove(storage, storage_cstr_storage_path(app, app->path_aliased));
}

void storage_handle_common_mkdir(const StorageRequest& request) {
    SADataPath& data = request.data->path;
    FS_Error error = FSE_OK;
    // The application's folder is made on the way, so "/data/logs" finds its parent even on first
    // use. Volume errors are left to storage_path_mkdir.
    if(!storage_process_alias(request.app, data.path, data.thread_id, true, &error)) {
        request.result->error_value = error;
        return;
    }
    request.result->error_value = storage_path_mkdir(request.app, request.app->path_aliased);
}

void storage_handle_common_fs_info(const StorageRequest& request) {
    SADataCFSInfo& data = request.data->cfsinfo;
    FS_Error error = FSE_OK;
    if(!storage_process_alias(request.app, data.fs_path, data.thread_id, false, &error)) {
        request.result->error_value = error;
        return;
    }
    // The alias is already resolved here, since storage_process_common_fs_info takes the path as
    // it stands.
    request.result->error_value = storage_process_common_fs_info(
        request.app, vexa_string_get_cstr(request.app->path_aliased), data.total_space, data.free_space,
        data.is_read_only);
}

// The SD commands take the volume by name alone and run whatever its status.
StorageData* storage_sd_volume(const StorageRequest& request, const char* path, VexaThreadId thread_id) {
    FS_Error error = FSE_OK;
    if(!storage_process_alias(request.app, path, thread_id, false, &error)) {
        request.result->error_value = error;
        return nullptr;
    }
    // Takes the type without looking at the status: storage_get_data would refuse a volume that is
    // not ready, and then it could not be mounted or formatted either.
    const int type = storage_type_of(request.app);
    if(type == STORAGE_INVALID_INDEX) {
        request.result->error_value = FSE_INVALID_NAME;
        return nullptr;
    }
    request.result->error_value = FSE_OK;
    return &request.app->storage[type];
}

using StorageSdOperation = FS_Error (*)(StorageData* storage);

// Common part of format, mount and unmount: find the volume, refuse when read-only, run the
// operation. The stamp follows whether or not the operation succeeded.
void storage_handle_sd_change(const StorageRequest& request, StorageSdOperation operation) {
    SADataPath& data = request.data->path;
    StorageData* storage = storage_sd_volume(request, data.path, data.thread_id);
    if(!storage) return;
    if(storage->read_only) {
        request.result->error_value = FSE_DENIED;
        return;
    }
    request.result->error_value = operation(storage);
    storage_data_timestamp(storage);
}

void storage_handle_sd_format(const StorageRequest& request) {
    // A lambda without captures converts to the plain function pointer StorageSdOperation and
    // picks the operation from the volume's own table.
    storage_handle_sd_change(request, [](StorageData* storage) { return storage->fs_api->storage.format(storage); });
}

void storage_handle_sd_mount(const StorageRequest& request) {
    storage_handle_sd_change(request, [](StorageData* storage) { return storage->fs_api->storage.mount(storage); });
}

void storage_handle_sd_unmount(const StorageRequest& request) {
    storage_handle_sd_change(request,
                             [](StorageData* storage) { return storage->fs_api->storage.unmount(storage); });
}

void storage_handle_sd_info(const StorageRequest& request) {
    SAInfo& data = request.data->sdinfo;
    StorageData* storage = storage_sd_volume(request, data.path, data.thread_id);
    if(!storage) return;
    request.result->error_value = storage->fs_api->storage.info(storage, data.info);
    storage_data_timestamp(storage);
}

void storage_handle_sd_status(const StorageRequest& request) {
    SADataPath& data = request.data->path;
    StorageData* storage = storage_sd_volume(request, data.path, data.thread_id);
    if(!storage) return;
    // Answers from the stored status without asking the back end. Statuses other than OK and
    // NotReady are all reported as FSE_INTERNAL.
    switch(storage->status) {
    case StorageStatusOK: request.result->error_value = FSE_OK; break;
    case StorageStatusNotReady: request.result->error_value = FSE_NOT_READY; break;
    default: request.result->error_value = FSE_INTERNAL; break;
    }
}

void storage_handle_sd_make_partitions(const StorageRequest& request) {
    SADataPath& data = request.data->path;
    Storage* app = request.app;
    // The operation concerns both volumes, so it accepts only "/" and compares the raw text,
    // without resolving aliases.
    if(std::strcmp(data.path, "/") != 0) {
        request.result->error_value = FSE_INVALID_NAME;
        return;
    }
    // One read-only volume is enough to refuse, since the two are repartitioned together and both
    // are stamped below.
    if(app->storage[STORAGE_BKP_INDEX].read_only || app->storage[STORAGE_EXT_INDEX].read_only) {
        request.result->error_value = FSE_DENIED;
        return;
    }
    request.result->error_value = storage_ext_mk_partititons();
    for(StorageData& storage : app->storage) storage_data_timestamp(&storage);
}

void storage_handle_common_resolve_path(const StorageRequest& request) {
    SADataCResolvePath& data = request.data->cresolvepath;
    FS_Error error = FSE_OK;
    // A path that cannot be resolved is handed back as it was: it names no volume.
    if(storage_process_alias(request.app, vexa_string_get_cstr(data.path), data.thread_id, true, &error)) {
        // Reports no error of its own: the requester sees either the resolved text or its own text
        // unchanged.
        vexa_string_set(data.path, request.app->path_aliased);
    }
}

void storage_strip_trailing_slashes(VexaString* path) {
    // "/ext///" becomes "/ext" and "/" becomes empty, which then names no volume.
    size_t size = vexa_string_size(path);
    while(size > 0 && vexa_string_get_char(path, size - 1) == '/') size--;
    vexa_string_left(path, size);
}

void storage_handle_common_equivalent_path(const StorageRequest& request) {
    SADataCEquivPath& data = request.data->cequivpath;
    Storage* app = request.app;
    request.result->bool_value = false;

    FS_Error error = FSE_OK;
    if(!storage_process_alias(app, data.path1, data.thread_id, false, &error)) return;
    // A copy is needed because resolving the second path overwrites path_aliased.
    VexaString* path1 = vexa_string_alloc_set(app->path_aliased);
    if(!storage_process_alias(app, data.path2, data.thread_id, false, &error)) {
        vexa_string_free(path1);
        return;
    }
    VexaString* path2 = vexa_string_alloc_set(app->path_aliased);
    // Without this, "/ext/a/" and "/ext/a" would differ by their last character alone.
    storage_strip_trailing_slashes(path1);
    storage_strip_trailing_slashes(path2);
    // The added '/' makes the cut fall on a component boundary. With "/ext/a" as path1, "/ext/a/b"
    // is cut to "/ext/a/" and matches, while "/ext/ab" is cut to "/ext/ab" and does not.
    if(data.check_subdir) {
        vexa_string_push_back(path1, '/');
        vexa_string_push_back(path2, '/');
        vexa_string_left(path2, vexa_string_size(path1));
    }
    const int type1 = storage_get_type_by_path(path1);
    const int type2 = storage_get_type_by_path(path2);
    // Paths on different volumes, on no volume or on one that is not ready are answered with false
    // without asking the back end.
    if(type1 != STORAGE_INVALID_INDEX && type1 == type2 && app->storage[type1].status == StorageStatusOK) {
        StorageData* storage = &app->storage[type1];
        request.result->bool_value =
            storage->fs_api->common.equivalent_path(vexa_string_get_cstr(path1), vexa_string_get_cstr(path2));
    }
    vexa_string_free(path1);
    vexa_string_free(path2);
}

void storage_handle_backup_read_only(const StorageRequest& request) {
    // Applies to the backup volume alone. Files already open there stay open, and later changes
    // through them are refused by storage_by_handle_for_change.
    storage_set_read_only(&request.app->storage[STORAGE_BKP_INDEX], request.data->rdonly.readonly);
    request.result->bool_value = true;
}

// Indexed by the command number, so the order must follow the StorageCommand values. The size
// comes from the last command: an extra entry fails to compile, but a missing one would leave a
// null pointer at the end without a word from the compiler.
constexpr std::array<StorageHandler, StorageCommandBackupReadOnly + 1> storage_handlers = {
    storage_handle_file_open,          // FileOpen
    storage_handle_file_close,         // FileClose
    storage_handle_file_read,          // FileRead
    storage_handle_file_write,         // FileWrite
    storage_handle_file_seek,          // FileSeek
    storage_handle_file_tell,          // FileTell
    storage_handle_file_truncate,      // FileTruncate
    storage_handle_file_size,          // FileSize
    storage_handle_file_sync,          // FileSync
    storage_handle_file_eof,           // FileEof
    storage_handle_dir_open,           // DirOpen
    storage_handle_dir_close,          // DirClose
    storage_handle_dir_read,           // DirRead
    storage_handle_dir_rewind,         // DirRewind
    storage_handle_common_timestamp,   // CommonTimestamp
    storage_handle_common_stat,        // CommonStat
    storage_handle_common_remove,      // CommonRemove
    storage_handle_common_mkdir,       // CommonMkDir
    storage_handle_common_fs_info,     // CommonFSInfo
    storage_handle_sd_format,          // SDFormat
    storage_handle_sd_make_partitions, // SDMakePartitions
    storage_handle_sd_unmount,         // SDUnmount
    storage_handle_sd_info,            // SDInfo
    storage_handle_sd_status,          // SDStatus
    storage_handle_common_resolve_path,    // CommonResolvePath
    storage_handle_sd_mount,               // SDMount
    storage_handle_common_equivalent_path, // CommonEquivalentPath
    storage_handle_backup_read_only,       // BackupReadOnly
};

// Whether a request may change what is on the card: reads, looks and the opening and
// closing of files only read (and that must exist) leave it as it is.
bool storage_request_changes(Storage* app, const StorageMessage* message) {
    switch(message->command) {
    case StorageCommandFileOpen:
        // An open that may create the file changes the volume whatever its access.
        return (message->data->fopen.access_mode & FSAM_WRITE) != 0 ||
               message->data->fopen.open_mode != FSOM_OPEN_EXISTING;
    // Closing counts as a change only for an entry opened for writing. The answer comes from the
    // registry, so it must be taken before the handler removes the entry.
    case StorageCommandFileClose: {
        const File* file = message->data->file.file;
        for(StorageData& storage : app->storage) {
            if(const StorageFile* entry = storage_find_file(&storage, file)) return entry->writes;
        }
        // An unregistered handle changes nothing; the close handler will refuse it.
        return false;
    }
    case StorageCommandFileWrite:
    case StorageCommandFileTruncate:
    case StorageCommandFileSync:
    case StorageCommandCommonRemove:
    case StorageCommandCommonMkDir:
    case StorageCommandSDFormat:
    case StorageCommandSDMakePartitions:
    case StorageCommandSDUnmount:
    case StorageCommandSDMount:
        return true;
    // A request that lands here may still make the application's data folder; storage_path_mkdir
    // counts that change itself.
    default:
        return false;
    }
}

} // namespace

// Reads atomics only, so it needs neither a request nor the Storage object. An odd `changes` means
// a change is under way, and the same even value in two calls means none began between them.
StorageActivity storage_activity_get(void) {
    StorageActivity now;
    now.changes = activity_changes.load();
    now.writers = activity_writers.load();
    return now;
}

void storage_process_message(Storage* app, StorageMessage* message) {
    vexa_check(app);
    vexa_check(message);
    // The command is used as an array index below, so the range check has to come first.
    vexa_check(message->command < storage_handlers.size(), "Unknown storage command");
    {
        // Decided before the handler runs, while the registry still shows the state the request
        // found. The block ends the change before the requester is released, so it does not wake
        // to a count still odd from its own request.
        const ActivityChange change(storage_request_changes(app, message));
        storage_handlers[message->command](StorageRequest{app, message->data, message->return_data});
        storage_note_mounts(app);
    }
    // Clears the shared paths for the next request, so pointers from storage_cstr_storage_path
    // must not be kept beyond this one.
    vexa_string_reset(app->path_aliased);
    vexa_string_reset(app->path_storage);
    vexa_string_reserve(app->path_aliased, 256);
    vexa_string_reserve(app->path_storage, 256);
    // Comes last because the requester may go on as soon as the lock opens, so the results must be
    // complete and the message is not used afterwards. A message without a lock has nobody
    // waiting.
    if(message->lock) vexa_api_lock_unlock(message->lock);
}

// Expects a resolved path: an alias such as "/data" gives FSE_INVALID_NAME. is_read_only must not
// be null and is written only once the volume is known to be ready.
FS_Error storage_process_common_fs_info(Storage* app, const char* path, uint64_t* total_space,
                                        uint64_t* free_space, bool* is_read_only) {
    vexa_check(app);
    vexa_check(path);
    vexa_check(is_read_only);
    // The path helpers take a VexaString, so the text is copied into one, which also leaves
    // path_aliased out of this function.
    VexaString* resolved = vexa_string_alloc_set_str(path);
    StorageData* storage = nullptr;
    FS_Error error = storage_get_data(app, resolved, &storage);
    if(error == FSE_OK) {
        *is_read_only = storage->read_only;
        error = storage->fs_api->common.fs_info(storage, storage_cstr_storage_path(app, resolved), total_space,
                                                free_space);
    }
    vexa_string_free(resolved);
    return error;
}

// Keeps the pointer without owning it: storage_pop_file frees the entry but not file_data, so
// whoever set it must release it before the entry goes.
void storage_set_storage_file_data(const File* file, void* file_data, StorageData* storage) {
    vexa_check(file);
    vexa_check(storage);
    StorageFile* entry = storage_find_file(storage, file);
    vexa_check(entry, "Storage file not registered");
    entry->file_data = file_data;
}

void* storage_get_storage_file_data(const File* file, StorageData* storage) {
    vexa_check(file);
    vexa_check(storage);
    StorageFile* entry = storage_find_file(storage, file);
    // A handle without an entry stops the system, so a null result means that no data was set, not
    // that the handle is unknown.
    vexa_check(entry, "Storage file not registered");
    return entry->file_data;
}
