/**
 * @file update_manifest.h
 * The update package's manifest: a JSON object naming the format version, the hardware
 * target, the update stage image with its CRC-32 and the further images.
 */
#pragma once

#include "core/string.h"

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct UpdateManifest UpdateManifest;

typedef enum : uint8_t {
    UpdateManifestPathStage = 0,
    UpdateManifestPathResources = 1,
    UpdateManifestPath917 = 2, /**< co-processor firmware */
    UpdateManifestPath917Radio = 3, /**< co-processor radio firmware */
    UpdateManifestPathDfu = 4,
} UpdateManifestPath;

/** All paths and the name empty, version 0, target 0. */
UpdateManifest* updater_manifest_alloc(void);

/** Nothing for NULL. */
void updater_manifest_free(UpdateManifest* manifest);

/**
 * Parses `json_size` bytes (no terminator needed). False only when the text is not JSON;
 * otherwise every field is set from the top-level keys, absent or mistyped ones giving 0 or
 * an empty text. Numbers are taken whole, so CRC-32s and versions at or above 0x80000000
 * are exact; a negative version or CRC gives 0, one above 0xFFFFFFFF gives 0xFFFFFFFF.
 */
bool updater_manifest_init_from_memory(UpdateManifest* manifest, const uint8_t* json_data, size_t json_size);

/** Each non-empty path becomes `prefix` joined with it (one '/' between). */
void updater_manifest_prefix_paths(UpdateManifest* manifest, const char* prefix);

uint32_t updater_manifest_get_version(const UpdateManifest* manifest);
uint8_t updater_manifest_get_target(const UpdateManifest* manifest);
uint32_t updater_manifest_get_updater_stage_crc32(const UpdateManifest* manifest);

/** The selected path (possibly empty); NULL for a selector out of range. */
const VexaString* updater_manifest_get_path(const UpdateManifest* manifest, UpdateManifestPath path);

/** The package's name (never prefixed). */
const VexaString* updater_manifest_get_update_name(const UpdateManifest* manifest);

#ifdef __cplusplus
}
#endif
