#pragma once

// Where JsonConfig meets the file system: a bounded whole-file read and a stream that
// replaces the file. The storage client provides both.

#include "toolbox/stream/stream.h"

#include <stddef.h>
#include <stdint.h>

typedef enum : uint8_t {
    JsonConfigFileReadOk, /**< `*text` holds the file, zero-terminated; free it with free */
    JsonConfigFileReadMissing, /**< no such file */
    JsonConfigFileReadTooLarge, /**< above the limit; nothing was read */
    JsonConfigFileReadError, /**< the file could not be read */
} JsonConfigFileRead;

/** The whole file at `path`, refused unread when larger than `max_size` bytes. */
JsonConfigFileRead json_config_file_read(const char* path, size_t max_size, char** text, size_t* size);

/** A stream on the file, emptied or created for writing, or NULL when it cannot be opened. */
Stream* json_config_file_replace(const char* path);
