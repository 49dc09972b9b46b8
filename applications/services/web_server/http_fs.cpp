// The file-system adapter: the web library's file table over the storage
// service. Every open comes from the "WebSrv" thread, which the storage
// service would make wait for its own handle on the same path: reads of one
// path share one open file, and an open for writing of a path the thread
// already holds fails at once (answered as for a missing file); it never waits.
#include <core/log.h>
#include <core/record.h>
#include <storage.h>

#include <cstdlib>
#include <cstring>

#include "web_server.h"

#define TAG "HttpFs"

namespace {

int fs_stat(const char* path, size_t* size, time_t* mtime) {
    auto* storage = static_cast<Storage*>(vexa_record_open(RECORD_STORAGE));
    FileInfo info = {};
    const FS_Error err = storage_common_stat(storage, path, &info);
    uint32_t stamp = 0;
    if(err == FSE_OK) storage_common_timestamp(storage, path, &stamp);
    vexa_record_close(RECORD_STORAGE);
    VEXA_LOG_T(TAG, "stat %s: %d", path, (int)err);
    if(err != FSE_OK) return 0;
    if(size) *size = (size_t)(uint32_t)info.size;
    if(mtime) *mtime = (time_t)stamp;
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

struct Handle {
    SharedFile* shared;
    size_t pos;
};

SharedFile* shared_files;  // only "WebSrv" touches it

void* fs_open(const char* path, int flags) {
    if(flags & MG_FS_DIR) {
        VEXA_LOG_W(TAG, "open of a folder refused: %s", path);
        return nullptr;
    }
    const bool write = (flags & MG_FS_WRITE) != 0;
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
    auto* handle = static_cast<Handle*>(calloc(1, sizeof(Handle)));
    handle->shared = shared;
    handle->pos = write ? shared->pos : 0;  // a reader starts at the beginning
    return handle;
}

void fs_close(void* fd) {
    auto* handle = static_cast<Handle*>(fd);
    SharedFile* shared = handle->shared;
    free(handle);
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
    if(!fs_position(handle)) return 0;
    const size_t n = storage_file_read(handle->shared->file, buf, len);
    handle->pos += n;
    handle->shared->pos += n;
    return n;
}

size_t fs_write(void* fd, const void* buf, size_t len) {
    auto* handle = static_cast<Handle*>(fd);
    if(!fs_position(handle)) return 0;
    const size_t n = storage_file_write(handle->shared->file, buf, len);
    handle->pos += n;
    handle->shared->pos += n;
    return n;
}

size_t fs_seek(void* fd, size_t offset) {
    auto* handle = static_cast<Handle*>(fd);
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
