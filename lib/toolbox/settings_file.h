#pragma once

// Settings files that survive a power cut: a new text is written to "<path>.new" first,
// synced and closed, then over the file itself, and the ".new" file is removed last. A cut
// at any moment leaves the old text or the new one: the next read finds a ".new" file that
// is not empty (it was complete before the file itself was touched), puts it in place and
// removes it; an empty one (cut while it was written) is only removed.

#include "storage.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The name beside `path` that a replacement is written to first. */
#define SETTINGS_FILE_NEW_SUFFIX ".new"

/** The whole file at `path` (at most `max_size` bytes; free `*data` with free), as
 *  storage_file_read_whole reads it, once an interrupted replacement is finished. */
FS_Error settings_file_read(Storage* storage, const char* path, size_t max_size, uint8_t** data, size_t* size);

/** Replaces the file at `path` by `size` bytes of `data`; true when all of it is in place. */
bool settings_file_write(Storage* storage, const char* path, const void* data, size_t size);

#ifdef __cplusplus
}
#endif
