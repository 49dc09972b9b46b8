/*
 * Turns validation codes into fixed texts and judges a parsed manifest against a hardware target,
 * reading it only through its getters and keeping no state.
 */
#include "update_config.h"

#include "core/check.h"

namespace {

// Indexed by UpdateConfigValidation.
constexpr const char* update_config_validation_texts[] = {
    "OK",
    "Manifest path invalid",
    "Manifest folder not found",
    "Manifest invalid",
    "Stage missing",
    "Stage integrity error",
    "Manifest pointer create error",
    "Manifest pointer check error",
    "Target mismatch",
    "Outdated manifest version",
    "Unspecified error",
};
// With codes running from 0 to 10 this demands 11 texts, so the lookup below cannot index past the
// table.
static_assert(sizeof(update_config_validation_texts) / sizeof(update_config_validation_texts[0]) ==
              UpdateConfigValidationUnspecifiedError + 1);

} // namespace

const char* update_config_validation_get_error_str(UpdateConfigValidation code) {
    // The enum's underlying type is unsigned, so a code cannot be negative and the upper bound is
    // enough.
    if(code > UpdateConfigValidationUnspecifiedError) return "Unknown error code";
    return update_config_validation_texts[code];
}

UpdateConfigValidation update_config_check_manifest(const UpdateManifest* manifest, uint8_t hardware_target) {
    vexa_check(manifest);
    // Runs first, so a manifest of another version is reported as outdated even when its target or
    // stage would fail too.
    if(updater_manifest_get_version(manifest) != UPDATE_CONFIG_MANIFEST_VERSION) {
        return UpdateConfigValidationOutdatedManifestVersion;
    }
    if(updater_manifest_get_target(manifest) != hardware_target) return UpdateConfigValidationTargetMismatch;
    if(vexa_string_empty(updater_manifest_get_path(manifest, UpdateManifestPathStage))) {
        return UpdateConfigValidationStageMissing;
    }
    return UpdateConfigValidationOK;
}
