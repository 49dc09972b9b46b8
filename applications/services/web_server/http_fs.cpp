// The file-system adapter: the web library's file table over the storage
// service. Every open comes from the "WebSrv" thread, which the storage
// service would make wait for its own handle on the same path: reads of one
// path share one open file, and an open for writing of a path the thread
// already holds fails at once (answered as for a missing file); it never waits.
// The web interface's small files (and the names it does not have) are kept in
// memory with their size and stamp while the storage service's change count
// stands still, so a page costs the poll loop no request to the card.
#include <core/log.h>
#include <core/record.h>
#include <storage.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "web_server_i.h"

#define TAG "HttpFs"

namespace {

// The stamp the library makes the ETag of: the volume's time of its last change, which
// moves on by seconds, joined to the storage change count, so two versions of a file of
// one size written within a second never share a tag.
int fs_stat_storage(const char* path, size_t* size, time_t* mtime) {
    auto* storage = static_cast<Storage*>(vexa_record_open(RECORD_STORAGE));
    const uint64_t changes = storage_change_count(storage);
    FileInfo info = {};
    const FS_Error err = storage_common_stat(storage, path, &info);
    uint32_t stamp = 0;
    if(err == FSE_OK) storage_common_timestamp(storage, path, &stamp);
    vexa_record_close(RECORD_STORAGE);
    VEXA_LOG_T(TAG, "stat %s: %d", path, (int)err);
    if(err != FSE_OK) return 0;
    if(size) *size = (size_t)(uint32_t)info.size;
    if(mtime) *mtime = (time_t)(changes << 32 | stamp);
    return MG_FS_READ | MG_FS_WRITE | (file_info_is_dir(&info) ? MG_FS_DIR : 0);
}

void fs_list(const char* path, void (*fn)(const char*, void*), void* userdata) {
    auto* storage = static_cast<Storage*>(vexa_record_open(RECORD_STORAGE));
    File* dir = storage_file_alloc(storage);
    if(storage_dir_open(dir, path)) {
        char name[255];
        FileInfo info;
        while(storage_dir_read(dir, &info, name, sizeof(name))) fn(name, userdata);
    }
    storage_dir_close(dir);
    storage_file_free(dir);
    vexa_record_close(RECORD_STORAGE);
}

// ---- the web interface's cache ----

// One path as the card had it: missing, a folder, or a file with its bytes
// (null for a file above the size limit, which is read from the card).
struct CachedPath {
    char* path;
    int flags;  // fs_stat's answer, 0 when missing
    size_t size;
    time_t mtime;
    uint8_t* data;
    size_t refs;  // the list's own reference and one for each open handle
    CachedPath* next;
};

struct PathCache {
    CachedPath* head;  // newest first
    size_t count;
    size_t bytes;
    uint32_t changes;  // the storage change count the entries were read under
};

PathCache path_cache;  // only "WebSrv" touches it

bool is_cached_path(const char* path) {
    return strncmp(path, WEB_SERVER_WWW_ROOT, strlen(WEB_SERVER_WWW_ROOT)) == 0 ||
           strcmp(path, WEB_SERVER_WWW_FOLDER) == 0;
}

void cached_path_release(CachedPath* entry) {
    if(--entry->refs > 0) return;
    free(entry->data);
    free(entry->path);
    free(entry);
}

void path_cache_unlink(CachedPath** link) {
    CachedPath* entry = *link;
    *link = entry->next;
    path_cache.count--;
    if(entry->data) path_cache.bytes -= entry->size;
    cached_path_release(entry);
}

void path_cache_drop_all() {
    while(path_cache.head) path_cache_unlink(&path_cache.head);
}

// The change count is read several times for every request of the web interface: the
// storage record is opened once, on the first of them, and held from then on (the
// storage service never goes), so a page costs no record lock.
uint32_t storage_changes() {
    static Storage* const storage = static_cast<Storage*>(vexa_record_open(RECORD_STORAGE));
    return storage_change_count(storage);
}

// Makes room for `bytes` more within the bounds, the oldest entries going first.
void path_cache_make_room(size_t bytes) {
    while(path_cache.head && (path_cache.count >= HTTP_FS_CACHE_ENTRIES ||
                              path_cache.bytes + bytes > HTTP_FS_CACHE_BYTES)) {
        CachedPath** last = &path_cache.head;
        while((*last)->next) last = &(*last)->next;
        path_cache_unlink(last);
    }
}

// The file's bytes through the storage service, or null.
uint8_t* read_whole(const char* path, size_t size) {
    auto* storage = static_cast<Storage*>(vexa_record_open(RECORD_STORAGE));
    uint8_t* data = static_cast<uint8_t*>(malloc(size ? size : 1));
    File* file = storage_file_alloc(storage);
    const bool ok = data && storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING) &&
                    storage_file_size(file) == size && storage_file_read(file, data, size) == size;
    storage_file_free(file);
    vexa_record_close(RECORD_STORAGE);
    if(!ok) {
        free(data);
        return nullptr;
    }
    return data;
}

// The entry of a path of the web interface, read anew when the card has changed
// since; null when it could not be kept (the caller asks the card itself).
CachedPath* path_cache_get(const char* path) {
    const uint32_t changes = storage_changes();
    if(changes != path_cache.changes) {
        path_cache_drop_all();
        path_cache.changes = changes;
    }
    for(CachedPath* entry = path_cache.head; entry; entry = entry->next) {
        if(strcmp(entry->path, path) == 0) return entry;
    }
    size_t size = 0;
    time_t mtime = 0;
    const int flags = fs_stat_storage(path, &size, &mtime);
    const bool file = flags != 0 && !(flags & MG_FS_DIR);
    uint8_t* data = nullptr;
    if(file && size <= HTTP_FS_CACHE_FILE_MAX) {
        data = read_whole(path, size);
        if(!data) return nullptr;  // held by a writer or gone meanwhile
    }
    // Kept only when nothing changed on the card while it was read.
    if(storage_changes() != changes) {
        free(data);
        return nullptr;
    }
    VEXA_LOG_D(TAG, "cached %s: %s", path, data ? "file" : flags == 0 ? "missing" : file ? "large file" : "folder");
    path_cache_make_room(data ? size : 0);
    auto* entry = static_cast<CachedPath*>(calloc(1, sizeof(CachedPath)));
    entry->path = strdup(path);
    entry->flags = flags;
    entry->size = size;
    entry->mtime = mtime;
    entry->data = data;
    entry->refs = 1;
    entry->next = path_cache.head;
    path_cache.head = entry;
    path_cache.count++;
    if(data) path_cache.bytes += size;
    return entry;
}

int fs_stat(const char* path, size_t* size, time_t* mtime) {
    CachedPath* entry = is_cached_path(path) ? path_cache_get(path) : nullptr;
    if(!entry) return fs_stat_storage(path, size, mtime);
    if(size) *size = entry->size;
    if(mtime) *mtime = entry->mtime;
    return entry->flags;
}

// ---- open files ----

// A file open for reading is shared by every handle of the same path: the
// storage service would refuse this thread a second open of a path it holds,
// so two clients fetching one file at once are both served. Each handle keeps
// its own position; the shared file is moved to it before each read.
struct SharedFile {
    char* path;
    File* file;
    bool write;
    size_t refs;
    size_t pos;  // where the storage file stands
    SharedFile* next;
};

// A handle reads either the shared file or a cached copy.
struct Handle {
    SharedFile* shared;
    CachedPath* cached;
    size_t pos;
};

SharedFile* shared_files;  // only "WebSrv" touches it

// The handle of the last close, kept for the next open: a page served from memory
// then asks the heap for nothing.
Handle* spare_handle;

Handle* handle_alloc() {
    Handle* handle = spare_handle;
    spare_handle = nullptr;
    if(handle == nullptr) return static_cast<Handle*>(calloc(1, sizeof(Handle)));
    *handle = Handle{};
    return handle;
}

void handle_free(Handle* handle) {
    if(spare_handle == nullptr) spare_handle = handle;
    else free(handle);
}

void* fs_open(const char* path, int flags) {
    if(flags & MG_FS_DIR) {
        VEXA_LOG_W(TAG, "open of a folder refused: %s", path);
        return nullptr;
    }
    const bool write = (flags & MG_FS_WRITE) != 0;
    if(!write && is_cached_path(path)) {
        CachedPath* entry = path_cache_get(path);
        if(entry && entry->data) {
            entry->refs++;
            Handle* handle = handle_alloc();
            handle->cached = entry;
            return handle;
        }
    }
    SharedFile* shared = nullptr;
    if(!write) {
        for(SharedFile* f = shared_files; f; f = f->next) {
            if(!f->write && strcmp(f->path, path) == 0) shared = f;
        }
    }
    if(shared == nullptr) {
        auto* storage = static_cast<Storage*>(vexa_record_open(RECORD_STORAGE));
        File* file = storage_file_alloc(storage);
        const bool ok = storage_file_open(file, path, write ? FSAM_READ_WRITE : FSAM_READ,
                                          write ? FSOM_OPEN_APPEND : FSOM_OPEN_EXISTING);
        VEXA_LOG_D(TAG, "open %s: %s", path, ok ? "ok" : storage_file_get_error_desc(file));
        if(!ok) storage_file_free(file);
        vexa_record_close(RECORD_STORAGE);
        if(!ok) return nullptr;
        shared = static_cast<SharedFile*>(calloc(1, sizeof(SharedFile)));
        shared->path = strdup(path);
        shared->file = file;
        shared->write = write;
        shared->pos = write ? storage_file_size(file) : 0;
        shared->next = shared_files;
        shared_files = shared;
    } else {
        VEXA_LOG_D(TAG, "open %s: shared", path);
    }
    shared->refs++;
    Handle* handle = handle_alloc();
    handle->shared = shared;
    handle->pos = write ? shared->pos : 0;  // a reader starts at the beginning
    return handle;
}

}  // namespace

extern "C" bool http_fs_holds(const char* path) {
    VexaString* want = vexa_string_alloc();
    VexaString* have = vexa_string_alloc();
    http_storage_canonical_path(path, want);
    bool held = false;
    for(SharedFile* f = shared_files; f && !held; f = f->next) {
        http_storage_canonical_path(f->path, have);
        held = vexa_string_equal(have, want);
    }
    vexa_string_free(have);
    vexa_string_free(want);
    return held;
}

namespace {

void fs_close(void* fd) {
    auto* handle = static_cast<Handle*>(fd);
    SharedFile* shared = handle->shared;
    CachedPath* cached = handle->cached;
    handle_free(handle);
    if(cached) {
        cached_path_release(cached);
        return;
    }
    if(--shared->refs > 0) return;
    for(SharedFile** p = &shared_files; *p; p = &(*p)->next) {
        if(*p == shared) {
            *p = shared->next;
            break;
        }
    }
    storage_file_close(shared->file);
    storage_file_free(shared->file);
    free(shared->path);
    free(shared);
}

// Puts the shared file where the handle stands.
bool fs_position(Handle* handle) {
    SharedFile* shared = handle->shared;
    if(shared->pos == handle->pos) return true;
    if(!storage_file_seek(shared->file, (uint32_t)handle->pos, true)) return false;
    shared->pos = handle->pos;
    return true;
}

size_t fs_read(void* fd, void* buf, size_t len) {
    auto* handle = static_cast<Handle*>(fd);
    if(handle->cached) {
        const CachedPath* cached = handle->cached;
        const size_t n = handle->pos < cached->size ? std::min(len, cached->size - handle->pos) : 0;
        memcpy(buf, cached->data + handle->pos, n);
        handle->pos += n;
        return n;
    }
    if(!fs_position(handle)) return 0;
    const size_t n = storage_file_read(handle->shared->file, buf, len);
    handle->pos += n;
    handle->shared->pos += n;
    return n;
}

size_t fs_write(void* fd, const void* buf, size_t len) {
    auto* handle = static_cast<Handle*>(fd);
    if(handle->cached || !fs_position(handle)) return 0;
    const size_t n = storage_file_write(handle->shared->file, buf, len);
    handle->pos += n;
    handle->shared->pos += n;
    return n;
}

size_t fs_seek(void* fd, size_t offset) {
    auto* handle = static_cast<Handle*>(fd);
    if(handle->cached) {
        if(offset > handle->cached->size) return 0;
        handle->pos = offset;
        return 1;
    }
    SharedFile* shared = handle->shared;
    if(!storage_file_seek(shared->file, (uint32_t)offset, true)) return 0;
    shared->pos = handle->pos = offset;
    return 1;
}

bool fs_rename(const char* from, const char* to) {
    VEXA_LOG_W(TAG, "rename %s to %s: not supported", from, to);
    return false;
}

bool fs_remove(const char* path) {
    auto* storage = static_cast<Storage*>(vexa_record_open(RECORD_STORAGE));
    const FS_Error err = storage_common_remove(storage, path);
    vexa_record_close(RECORD_STORAGE);
    return err == FSE_OK;
}

bool fs_mkdir(const char* path) {
    auto* storage = static_cast<Storage*>(vexa_record_open(RECORD_STORAGE));
    const FS_Error err = storage_common_mkdir(storage, path);
    vexa_record_close(RECORD_STORAGE);
    return err == FSE_OK;
}

const struct mg_fs http_fs = {fs_stat, fs_list, fs_open, fs_close, fs_read, fs_write, fs_seek, fs_rename, fs_remove, fs_mkdir};

}  // namespace

extern "C" const struct mg_fs* http_fs_get(void) {
    return &http_fs;
}
