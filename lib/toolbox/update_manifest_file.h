/**
 * @file update_manifest_file.h
 * The manifest read from a storage file.
 */
#pragma once

#include "update_manifest.h"

#include "storage.h"

#ifdef __cplusplus
extern "C" {
#endif

/**
 * Reads the whole open `file` and parses it; false for an empty file, one above
 * UPDATE_MANIFEST_FILE_SIZE_MAX (logged), a short read or text that is not JSON.
 */
bool updater_manifest_init_from_file(UpdateManifest* manifest, File* file);

#ifdef __cplusplus
}
#endif
