#pragma once

// Where JsonConfig meets the file system: a bounded whole-file read and a whole-file
// replacement. The storage client provides both (toolbox/settings_file.h: a power cut
// leaves the old text or the new one).

#include <stdbool.h>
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

/** Replaces the file by `size` bytes of `text`; false unless all of it is in place. */
bool json_config_file_write(const char* path, const char* text, size_t size);
