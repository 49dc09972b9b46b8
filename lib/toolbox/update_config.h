/**
 * @file update_config.h
 * Checking an update manifest before an update is armed, and the pointer file that names
 * the manifest for the next start.
 */
#pragma once

#include "update_manifest.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Where the armed update's manifest path is kept: the path's text, nothing else. */
#define UPDATE_CONFIG_POINTER_FILE_PATH "/ext/.sys_update.txt"
/** The only manifest format version. */
#define UPDATE_CONFIG_MANIFEST_VERSION 1u

typedef enum : uint8_t {
    UpdateConfigValidationOK = 0,
    UpdateConfigValidationManifestPathInvalid = 1,
    UpdateConfigValidationManifestFolderNotFound = 2,
    UpdateConfigValidationManifestInvalid = 3,
    UpdateConfigValidationStageMissing = 4,
    UpdateConfigValidationStageIntegrityError = 5,
    UpdateConfigValidationManifestPointerCreateError = 6,
    UpdateConfigValidationManifestPointerCheckError = 7,
    UpdateConfigValidationTargetMismatch = 8,
    UpdateConfigValidationOutdatedManifestVersion = 9,
    UpdateConfigValidationUnspecifiedError = 10,
} UpdateConfigValidation;

/** The text of a result; "Unknown error code" above the last one. */
const char* update_config_validation_get_error_str(UpdateConfigValidation code);

/**
 * The checks of a parsed manifest that need no file, in order: format version
 * (OutdatedManifestVersion), hardware target against `hardware_target`, low 8 bits only
 * (TargetMismatch), a stage path (StageMissing); OK when all pass.
 */
UpdateConfigValidation update_config_check_manifest(const UpdateManifest* manifest, uint8_t hardware_target);

#ifdef __cplusplus
}
#endif
