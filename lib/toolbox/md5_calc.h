/**
 * @file md5_calc.h
 * MD5 of a storage file.
 */
#pragma once

#include "storage.h"

#include "core/string.h"

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/**
 * Opens `path` on `file` for reading (an existing file) and hashes it in 512-byte reads.
 * True with the 16-byte digest in `output`; false when the open or a read failed.
 * `file_error` (may be null) gets the handle's error. The file is closed afterwards.
 */
bool md5_calc_file(File* file, const char* path, uint8_t output[16], FS_Error* file_error);

/** The same, with `output` set to the digest as 32 lower-case hexadecimal digits. */
bool md5_string_calc_file(File* file, const char* path, VexaString* output, FS_Error* file_error);

#ifdef __cplusplus
}
#endif
