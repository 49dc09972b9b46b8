// The file-system adapter: the web library's file table over the storage
// service. Every open comes from the "WebSrv" thread, so an open of a path the
// thread already holds fails at once (the storage service's rule for its own
// holder) and the request is answered as for a missing file; it never waits.
#include <core/log.h>
#include <core/record.h>
#include <storage.h>

#include <cstdlib>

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

void* fs_open(const char* path, int flags) {
    if(flags & MG_FS_DIR) {
        VEXA_LOG_W(TAG, "open of a folder refused: %s", path);
        return nullptr;
    }
    auto* storage = static_cast<Storage*>(vexa_record_open(RECORD_STORAGE));
    File* file = storage_file_alloc(storage);
    const bool write = (flags & MG_FS_WRITE) != 0;
    const bool ok = storage_file_open(file, path, write ? FSAM_READ_WRITE : FSAM_READ,
                                      write ? FSOM_OPEN_APPEND : FSOM_OPEN_EXISTING);
    VEXA_LOG_D(TAG, "open %s: %s", path, ok ? "ok" : storage_file_get_error_desc(file));
    if(!ok) {
        storage_file_free(file);
        file = nullptr;
    }
    vexa_record_close(RECORD_STORAGE);
    return file;
}

void fs_close(void* fd) {
    File* file = static_cast<File*>(fd);
    storage_file_close(file);
    storage_file_free(file);
}

size_t fs_read(void* fd, void* buf, size_t len) {
    return storage_file_read(static_cast<File*>(fd), buf, len);
}

size_t fs_write(void* fd, const void* buf, size_t len) {
    return storage_file_write(static_cast<File*>(fd), buf, len);
}

size_t fs_seek(void* fd, size_t offset) {
    return storage_file_seek(static_cast<File*>(fd), (uint32_t)offset, true) ? 1 : 0;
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
