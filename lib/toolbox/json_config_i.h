#pragma once

// Where JsonConfig meets the file system: one function that gives a stream on a settings
// file. The storage client provides it (a file stream opened on the path).

#include "toolbox/stream/stream.h"

#include <stdint.h>

typedef enum : uint8_t {
    JsonConfigFileModeReadWriteOpenAlways, /**< read and write; a missing file is created empty */
    JsonConfigFileModeWriteCreateAlways, /**< write; the file is replaced */
} JsonConfigFileMode;

/** A stream positioned at the file's start, or NULL when it cannot be opened. */
Stream* json_config_file_open(const char* path, JsonConfigFileMode mode);
