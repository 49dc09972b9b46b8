/*
 * Walks a directory tree step by step, giving out one accepted entry per read call. A single
 * handle serves all levels: entering a directory closes the current one and saves how many entries
 * were consumed, and leaving it reopens the parent and reads past that many. The path string
 * follows along, gaining "/name" on the way down and losing it on the way up. Call open, then read
 * until the result isn't DirWalkOK, then close.
 */
#include "toolbox/dir_walk.h"

#include "core/check.h"

#include <cstdlib>
#include <vector>

namespace {

// Names are read into 256 bytes and cut at 254 characters.
constexpr uint16_t DIR_WALK_NAME_LENGTH = 255;
constexpr size_t DIR_WALK_NAME_BUFFER = 256;

} // namespace

struct DirWalk {
    File* file;
    VexaString* path;
    // One saved count per directory above the current one; empty at the start directory, which is
    // how the end of the walk is told.
    std::vector<uint32_t> index_list;
    uint32_t current_index;
    bool recursive;
    DirWalkFilterCb filter_cb;
    void* filter_context;
};

namespace {

// Reopens the parent of the current directory and reads up to where the walk left it.
bool dir_walk_return_to_parent(DirWalk* dir_walk) {
    // The count includes the directory being left: if it was the third entry, 3 was saved, three
    // entries are read and dropped, and the next read gives the fourth. This relies on the parent
    // listing its entries in the same order after reopening.
    const uint32_t saved = dir_walk->index_list.back();
    dir_walk->index_list.pop_back();
    dir_walk->current_index = 0;
    storage_dir_close(dir_walk->file);
    const size_t slash = vexa_string_search_rchar(dir_walk->path, '/', 0);
    if(slash != VEXA_STRING_FAILURE) vexa_string_left(dir_walk->path, slash);
    if(!storage_dir_open(dir_walk->file, vexa_string_get_cstr(dir_walk->path))) return false;
    while(dir_walk->current_index < saved) {
        if(!storage_dir_read(dir_walk->file, nullptr, nullptr, 0)) return false;
        dir_walk->current_index++;
    }
    return true;
}

DirWalkResult dir_walk_iter(DirWalk* dir_walk, VexaString* return_path, FileInfo* fileinfo) {
    char name[DIR_WALK_NAME_BUFFER];
    while(true) {
        FileInfo info = {};
        if(storage_dir_read(dir_walk->file, &info, name, DIR_WALK_NAME_LENGTH)) {
            dir_walk->current_index++;
            const bool accepted =
                !dir_walk->filter_cb || dir_walk->filter_cb(name, &info, dir_walk->filter_context);
            if(accepted) {
                // Built before the path gains the name below, or a directory's name would appear
                // twice.
                if(return_path) vexa_string_printf(return_path, "%s/%s", vexa_string_get_cstr(dir_walk->path), name);
                if(fileinfo) *fileinfo = info;
            }
            if(file_info_is_dir(&info) && dir_walk->recursive) {
                dir_walk->index_list.push_back(dir_walk->current_index);
                dir_walk->current_index = 0;
                storage_dir_close(dir_walk->file);
                vexa_string_cat_printf(dir_walk->path, "/%s", name);
                if(!storage_dir_open(dir_walk->file, vexa_string_get_cstr(dir_walk->path))) return DirWalkError;
            }
            // A directory is already entered by now, so turning recursion off after receiving it
            // doesn't skip its contents.
            if(accepted) return DirWalkOK;
            continue;
        }
        // FSE_NOT_EXIST marks the end of this directory; other errors end the walk.
        if(storage_file_get_error(dir_walk->file) != FSE_NOT_EXIST) return DirWalkError;
        if(dir_walk->index_list.empty()) return DirWalkLast;
        if(!dir_walk_return_to_parent(dir_walk)) return DirWalkError;
    }
}

} // namespace

DirWalk* dir_walk_alloc(Storage* storage) {
    vexa_check(storage);
    DirWalk* dir_walk = new DirWalk{};
    dir_walk->file = storage_file_alloc(storage);
    dir_walk->path = vexa_string_alloc();
    dir_walk->recursive = true;
    return dir_walk;
}

void dir_walk_free(DirWalk* dir_walk) {
    vexa_check(dir_walk);
    storage_file_free(dir_walk->file);
    vexa_string_free(dir_walk->path);
    delete dir_walk;
}

void dir_walk_set_recursive(DirWalk* dir_walk, bool recursive) {
    vexa_check(dir_walk);
    dir_walk->recursive = recursive;
}

void dir_walk_set_filter_cb(DirWalk* dir_walk, DirWalkFilterCb cb, void* context) {
    vexa_check(dir_walk);
    dir_walk->filter_cb = cb;
    dir_walk->filter_context = context;
}

bool dir_walk_open(DirWalk* dir_walk, const char* path) {
    vexa_check(dir_walk);
    vexa_check(path);
    vexa_string_set_str(dir_walk->path, path);
    // The saved counts aren't cleared here, so a used walk goes through dir_walk_close first.
    dir_walk->current_index = 0;
    return storage_dir_open(dir_walk->file, path);
}

DirWalkResult dir_walk_read(DirWalk* dir_walk, VexaString* return_path, FileInfo* fileinfo) {
    vexa_check(dir_walk);
    return dir_walk_iter(dir_walk, return_path, fileinfo);
}

FS_Error dir_walk_get_error(DirWalk* dir_walk) {
    vexa_check(dir_walk);
    return storage_file_get_error(dir_walk->file);
}

void dir_walk_close(DirWalk* dir_walk) {
    vexa_check(dir_walk);
    if(storage_file_is_open(dir_walk->file)) storage_dir_close(dir_walk->file);
    // Recursion and filter settings stay for the next open.
    dir_walk->index_list.clear();
    vexa_string_reset(dir_walk->path);
    dir_walk->current_index = 0;
}
