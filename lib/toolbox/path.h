/**
 * @file path.h
 * Path-text helpers for full paths under a volume ("/ext/...").
 */
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/**
 * When the last '.' of `path` lies in its last component, copies the extension with its
 * dot into `ext`, cut to `ext_len_max` bytes including the terminator; otherwise `ext` is
 * left as it was. A path without any '/' is one component. `ext_len_max` 0 stops the system.
 */
void path_extract_extension(const char* path, char* ext, size_t ext_len_max);

#ifdef __cplusplus
}
#endif
