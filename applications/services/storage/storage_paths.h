#pragma once

// Path rules of the service: which volume a path is on, the per-application aliases and
// the key under which the open-file registry compares paths.

#include "core/string.h"

#include <stdbool.h>

/** 0 for "/bkp", 1 for "/ext", STORAGE_INVALID_INDEX otherwise. */
int storage_get_type_by_path(const VexaString* path);

/**
 * An application id that may stand as one folder name: 1 to 32 characters from letters,
 * digits, '_', '-' and '.', and neither "." nor "..".
 */
bool storage_app_id_is_valid(const char* app_id);

typedef enum {
    StorageAliasNone,   /**< not an alias, unchanged */
    StorageAliasData,   /**< "/data" resolved */
    StorageAliasAssets, /**< "/assets" resolved */
    StorageAliasInvalid /**< an alias of an application id that cannot be a folder */
} StorageAlias;

/**
 * Resolves "/data" and "/assets" (alone or followed by a separator) in place for
 * `app_id` (null counts as "system"). Other texts starting with those words are left as
 * they are and so name no volume.
 */
StorageAlias storage_path_resolve_alias(VexaString* path, const char* app_id);

/** The folder "/ext/apps_data/<app_id>" (null counts as "system"). */
void storage_path_app_data_folder(VexaString* folder, const char* app_id);

/**
 * The registry's key of a resolved path: letters folded to lower case (ASCII), '\' taken as
 * '/', runs of separators as one, trailing dots and spaces of every component and trailing
 * separators dropped, as the file system itself reads names.
 */
void storage_path_registry_key(const char* path, VexaString* key);
