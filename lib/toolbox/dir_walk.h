/**
 * @file dir_walk.h
 * Depth-first, pre-order walk of a directory tree with one directory handle: a directory
 * is returned before its contents, and the walk never holds more than one directory open.
 */
#pragma once

#include "storage.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DirWalk DirWalk;

typedef enum {
    DirWalkOK = 0,    /**< an entry is returned */
    DirWalkError = 1,
    DirWalkLast = 2,  /**< no more entries */
} DirWalkResult;

/** Whether an entry is returned; a rejected directory is still entered. */
typedef bool (*DirWalkFilterCb)(const char* name, FileInfo* fileinfo, void* ctx);

/** A walk on `storage`, recursive. */
DirWalk* dir_walk_alloc(Storage* storage);
/** Closes its handle if open. */
void dir_walk_free(DirWalk* dir_walk);
void dir_walk_set_recursive(DirWalk* dir_walk, bool recursive);
void dir_walk_set_filter_cb(DirWalk* dir_walk, DirWalkFilterCb cb, void* context);
/** Opens the start directory (waiting like any directory open). */
bool dir_walk_open(DirWalk* dir_walk, const char* path);
/** On DirWalkOK `return_path` (may be null) gets the entry's full path, `fileinfo` (may be null) its metadata. */
DirWalkResult dir_walk_read(DirWalk* dir_walk, VexaString* return_path, FileInfo* fileinfo);
FS_Error dir_walk_get_error(DirWalk* dir_walk);
/** Closes the handle if open and forgets the position; the walk can be opened again. */
void dir_walk_close(DirWalk* dir_walk);

#ifdef __cplusplus
}
#endif
