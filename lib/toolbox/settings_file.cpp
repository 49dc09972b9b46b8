// Settings files replaced whole: new text beside the file, synced, then over the file.
#include "settings_file.h"

#include "core/check.h"
#include "core/log.h"
#include "core/string.h"

#include <cstdlib>

#define TAG "SettingsFile"

namespace {

// A settings text is small: a ".new" file above this is not one of ours to put in place.
constexpr size_t kRecoverMax = 64 * 1024;

// The file holds `data` once this returns true: written, synced and closed.
bool write_whole(Storage* storage, const char* path, const void* data, size_t size) {
    File* file = storage_file_alloc(storage);
    bool ok = storage_file_open(file, path, FSAM_WRITE, FSOM_CREATE_ALWAYS) &&
              storage_file_write(file, data, size) == size && storage_file_sync(file);
    // Bytes that never left the cache on close were not written either.
    ok = storage_file_close(file) && ok;
    storage_file_free(file);
    return ok;
}

// Finishes a replacement a cut interrupted. False when the new text is complete but could
// not be put in place (a read-only volume): it is then the one to read.
bool settings_file_recover(Storage* storage, const char* path, const char* new_path, size_t max_size) {
    FileInfo info = {};
    if(storage_common_stat(storage, new_path, &info) != FSE_OK) return true;
    if(info.size == 0 || info.size > max_size) {
        // Cut while the new text was written: the file itself was not touched yet.
        storage_simply_remove(storage, new_path);
        return true;
    }
    uint8_t* data = nullptr;
    size_t size = 0;
    if(storage_file_read_whole(storage, new_path, max_size, &data, &size) != FSE_OK) return true;
    const bool placed = write_whole(storage, path, data, size);
    free(data);
    if(!placed) return false;
    VEXA_LOG_W(TAG, "%s: the replacement a power cut interrupted is finished", path);
    storage_simply_remove(storage, new_path);
    return true;
}

} // namespace

FS_Error settings_file_read(Storage* storage, const char* path, size_t max_size, uint8_t** data, size_t* size) {
    vexa_check(storage);
    vexa_check(path);
    VexaString* new_path = vexa_string_alloc_printf("%s" SETTINGS_FILE_NEW_SUFFIX, path);
    const bool recovered =
        settings_file_recover(storage, path, vexa_string_get_cstr(new_path), max_size < kRecoverMax ? max_size : kRecoverMax);
    const FS_Error error =
        storage_file_read_whole(storage, recovered ? path : vexa_string_get_cstr(new_path), max_size, data, size);
    vexa_string_free(new_path);
    return error;
}

bool settings_file_write(Storage* storage, const char* path, const void* data, size_t size) {
    vexa_check(storage);
    vexa_check(path);
    vexa_check(data || size == 0);
    VexaString* new_path_string = vexa_string_alloc_printf("%s" SETTINGS_FILE_NEW_SUFFIX, path);
    const char* new_path = vexa_string_get_cstr(new_path_string);
    bool ok = settings_file_recover(storage, path, new_path, kRecoverMax);
    if(ok && size > 0) {
        // An empty text has nothing a cut could lose: it goes straight over the file.
        ok = write_whole(storage, new_path, data, size);
    }
    ok = ok && write_whole(storage, path, data, size);
    if(ok && size > 0) ok = storage_simply_remove(storage, new_path);
    vexa_string_free(new_path_string);
    return ok;
}
