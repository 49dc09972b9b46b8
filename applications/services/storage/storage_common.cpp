// Client-side operations built from several requests: copy, rename, recursive remove and
// the next free file name.
#include "storage_i.h"

#include "toolbox/dir_walk.h"
#include "toolbox/stream/file_stream.h"

#include "core/check.h"

#include <cstdlib>
#include <cstring>

namespace {

// Passed as the size of the name buffer in directory reads, so it counts the terminator: a name of
// up to 255 characters fits.
constexpr uint16_t STORAGE_NAME_LENGTH = 256;

// The target is opened with FSOM_CREATE_NEW, so an existing file is not overwritten and callers
// have to remove it first. The outcome is read from the two streams, the source first, because a
// failed source open means the target was never opened.
FS_Error storage_copy_file(Storage* storage, const char* old_path, const char* new_path) {
    Stream* source = file_stream_alloc(storage);
    Stream* destination = file_stream_alloc(storage);
    if(file_stream_open(source, old_path, FSAM_READ, FSOM_OPEN_EXISTING) &&
       file_stream_open(destination, new_path, FSAM_WRITE, FSOM_CREATE_NEW)) {
        stream_copy_full(source, destination);
    }
    FS_Error error = file_stream_get_error(source);
    if(error == FSE_OK) error = file_stream_get_error(destination);
    stream_free(destination);
    stream_free(source);
    return error;
}

FS_Error storage_copy_dir(Storage* storage, const char* old_path, const char* new_path) {
    // A target inside the source is refused, since the walk would otherwise meet the copies it is
    // making.
    if(storage_common_is_subdir(storage, old_path, new_path)) return FSE_INVALID_NAME;
    FS_Error error = storage_common_mkdir(storage, new_path);
    if(error != FSE_OK) return error;

    DirWalk* walk = dir_walk_alloc(storage);
    VexaString* entry = vexa_string_alloc();
    VexaString* target = vexa_string_alloc();
    const size_t prefix = std::strlen(old_path);
    if(!dir_walk_open(walk, old_path)) {
        error = dir_walk_get_error(walk);
    } else {
        while(error == FSE_OK) {
            FileInfo info = {};
            const DirWalkResult result = dir_walk_read(walk, entry, &info);
            if(result == DirWalkLast) break;
            if(result == DirWalkError) {
                error = dir_walk_get_error(walk);
                break;
            }
            // Entries are full paths, so cutting off the length of old_path leaves the relative
            // part. Copying /ext/a to /ext/b turns the entry /ext/a/x/y.txt into /x/y.txt and then
            // /ext/b/x/y.txt. This relies on the walk returning a directory before its contents,
            // as the parent has to exist first.
            vexa_string_printf(target, "%s%s", new_path, vexa_string_get_cstr(entry) + prefix);
            error = file_info_is_dir(&info) ? storage_common_mkdir(storage, vexa_string_get_cstr(target))
                                            : storage_copy_file(storage, vexa_string_get_cstr(entry),
                                                                vexa_string_get_cstr(target));
        }
    }
    vexa_string_free(target);
    vexa_string_free(entry);
    dir_walk_free(walk);
    return error;
}

} // namespace

FS_Error storage_common_copy(Storage* storage, const char* old_path, const char* new_path) {
    vexa_check(old_path);
    vexa_check(new_path);
    FileInfo info = {};
    const FS_Error error = storage_common_stat(storage, old_path, &info);
    if(error != FSE_OK) return error;
    if(file_info_is_dir(&info)) return storage_copy_dir(storage, old_path, new_path);
    return storage_copy_file(storage, old_path, new_path);
}

// Moves by copying and then deleting the source. If the copy fails, the source is left in place.
FS_Error storage_common_rename(Storage* storage, const char* old_path, const char* new_path) {
    vexa_check(old_path);
    vexa_check(new_path);
    FileInfo info = {};
    if(storage_common_stat(storage, old_path, &info) != FSE_OK) return FSE_INVALID_NAME;
    if(file_info_is_dir(&info)) {
        if(storage_file_exists(storage, new_path)) return FSE_INVALID_NAME;
        if(storage_common_is_subdir(storage, old_path, new_path)) return FSE_INVALID_NAME;
    } else if(storage_common_equivalent_path(storage, old_path, new_path)) {
        // Source and target are the same file here; going on would delete it as the old target
        // before it could be copied.
        return FSE_OK;
    }
    // Clears the way for the copy, which creates its target as new. A failed removal is not
    // checked here but shows up as an error of the copy.
    if(storage_file_exists(storage, new_path)) storage_common_remove(storage, new_path);

    const FS_Error error = storage_common_copy(storage, old_path, new_path);
    if(error != FSE_OK) return error;
    return storage_simply_remove_recursive(storage, old_path) ? FSE_OK : FSE_INTERNAL;
}

// A path that is already gone counts as removed.
bool storage_simply_remove(Storage* storage, const char* path) {
    const FS_Error error = storage_common_remove(storage, path);
    return error == FSE_OK || error == FSE_NOT_EXIST;
}

bool storage_simply_mkdir(Storage* storage, const char* path) {
    const FS_Error error = storage_common_mkdir(storage, path);
    return error == FSE_OK || error == FSE_EXIST;
}

// Empties a tree without recursion, using one directory handle and a single current path. For
// a/b/c.txt, the first pass finds b and descends, the second deletes c.txt and b and steps back to
// a, and the third finds a empty and removes it.
bool storage_simply_remove_recursive(Storage* storage, const char* path) {
    vexa_check(path);
    if(storage_simply_remove(storage, path)) return true;

    File* dir = storage_file_alloc(storage);
    char* name = static_cast<char*>(std::malloc(STORAGE_NAME_LENGTH + 1));
    vexa_check(name);
    VexaString* current = vexa_string_alloc_set_str(path);
    VexaString* child = vexa_string_alloc();
    bool result = false;
    bool descend = true;
    while(descend) {
        descend = false;
        if(!storage_dir_open(dir, vexa_string_get_cstr(current))) {
            // Close is needed even after a failed open: the FAT back end attaches its directory
            // object before opening, and frees it only on close.
            storage_dir_close(dir);
            break;
        }
        bool failed = false;
        FileInfo info = {};
        while(storage_dir_read(dir, &info, name, STORAGE_NAME_LENGTH)) {
            vexa_string_printf(child, "%s/%s", vexa_string_get_cstr(current), name);
            if(file_info_is_dir(&info)) {
                // The handle is closed before the child is opened, so the place in the parent is
                // lost. The parent is read from its start later, when this child no longer exists.
                vexa_string_set(current, child);
                descend = true;
                break;
            }
            if(!storage_simply_remove(storage, vexa_string_get_cstr(child))) {
                failed = true;
                break;
            }
        }
        storage_dir_close(dir);
        if(failed) break;
        if(descend) continue;

        // Read to the end: remove it and go back to its parent, which is read again.
        if(!storage_simply_remove(storage, vexa_string_get_cstr(current))) break;
        // Tested before the path is shortened, so the loop cannot climb above the directory it was
        // given.
        if(vexa_string_equal_str(current, path)) {
            result = true;
            break;
        }
        const size_t slash = vexa_string_search_rchar(current, '/', 0);
        vexa_check(slash != VEXA_STRING_FAILURE);
        vexa_string_left(current, slash);
        descend = true;
    }
    vexa_string_free(child);
    vexa_string_free(current);
    std::free(name);
    storage_file_free(dir);
    return result;
}

// Writes a bare name, without directory or extension. With log.txt and log1.txt present, n stops
// at 2 and the result is log2, provided max_len is above 3. If log.txt is free, n stays 0 and the
// result is log.
void storage_get_next_filename(Storage* storage, const char* dirname, const char* filename,
                               const char* fileextension, VexaString* nextfilename, uint8_t max_len) {
    vexa_check(dirname);
    vexa_check(filename);
    vexa_check(fileextension);
    vexa_check(nextfilename);
    VexaString* candidate = vexa_string_alloc_printf("%s/%s%s", dirname, filename, fileextension);
    uint16_t n = 0;
    while(storage_common_stat(storage, vexa_string_get_cstr(candidate), nullptr) == FSE_OK) {
        n++;
        vexa_string_printf(candidate, "%s/%s%u%s", dirname, filename, static_cast<unsigned>(n), fileextension);
    }
    if(n != 0 && max_len > std::strlen(filename)) {
        vexa_string_printf(nextfilename, "%s%u", filename, static_cast<unsigned>(n));
    } else {
        vexa_string_set_str(nextfilename, filename);
    }
    vexa_string_free(candidate);
}
