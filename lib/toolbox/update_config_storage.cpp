// The update checks and the pointer file over the storage client.

#include "update_config.h"
#include "update_manifest_file.h"

#include "toolbox/crc32_calc_file.h"
#include "toolbox/path_string.h"

#include "storage.h"

#include "core/check.h"
#include "core/log.h"
#include "core/record.h"
#include "version/version.h"

#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <memory>

#define TAG "Updater"

// Working state for loading updates. The one file handle is used for the manifest and then for the
// stage, so it must be closed between the two.
struct UpdateConfig {
    Storage* storage;
    File* file;
    UpdateManifest* config;
};

// The file must already be open and positioned at its start. A false result covers an empty,
// oversized, short-read or unparsable file alike.
bool updater_manifest_init_from_file(UpdateManifest* manifest, File* file) {
    vexa_check(manifest);
    vexa_check(file);
    const uint64_t size = storage_file_size(file);
    // Needed before parsing, because updater_manifest_init_from_memory stops the program on a zero
    // size.
    if(size == 0) return false;
    // Tested on the 64-bit size before the casts to size_t below, where a huge value could be cut
    // to a small one on a 32-bit platform.
    if(size > UPDATE_MANIFEST_FILE_SIZE_MAX) {
        VEXA_LOG_E(TAG, "Manifest is %" PRIu64 " bytes, above the limit of %u: not read", size,
            UPDATE_MANIFEST_FILE_SIZE_MAX);
        return false;
    }
    // Freed on every return below. The extra zeroed byte sits behind the text and is not counted
    // in the size given to the parser.
    const std::unique_ptr<uint8_t, decltype(&std::free)> data(
        static_cast<uint8_t*>(std::calloc((size_t)size + 1, 1)), &std::free);
    vexa_check(data);
    // A short read is refused, as the rest of the buffer would be zeros and not manifest text.
    if(storage_file_read(file, data.get(), (size_t)size) != size) return false;
    return updater_manifest_init_from_memory(manifest, data.get(), (size_t)size);
}

// Zeroed memory is enough, since the struct holds only pointers. The storage record is opened
// first because the file handle is made from it.
UpdateConfig* update_config_alloc(void) {
    auto* state = static_cast<UpdateConfig*>(calloc(1, sizeof(UpdateConfig)));
    vexa_check(state);
    state->storage = static_cast<Storage*>(vexa_record_open(RECORD_STORAGE));
    state->file = storage_file_alloc(state->storage);
    state->config = updater_manifest_alloc();
    return state;
}

void update_config_free(UpdateConfig* state) {
    vexa_check(state);
    updater_manifest_free(state->config);
    // Released before the storage record is closed, since the handle was allocated from that
    // storage.
    storage_file_free(state->file);
    vexa_record_close(RECORD_STORAGE);
    free(state);
}

// The manifest stays owned by the state: it changes with the next load and is gone after
// update_config_free.
const UpdateManifest* update_config_get_manifest(const UpdateConfig* state) {
    vexa_check(state);
    return state->config;
}

// Runs in stages: open and parse the manifest, make its paths absolute, check its fields, then
// compare the stage file's CRC. The first failure sets the result, and later stages are skipped.
UpdateConfigValidation update_config_load(UpdateConfig* state, const char* update_manifest_path) {
    vexa_check(state);
    vexa_check(update_manifest_path);
    VexaString* folder = vexa_string_alloc();
    // Paths in the manifest are relative to its own folder, so for "/ext/update/pkg/update.json"
    // the prefix is "/ext/update/pkg".
    path_extract_dirname(update_manifest_path, folder);

    UpdateConfigValidation result = UpdateConfigValidationOK;
    if(!storage_file_open(state->file, update_manifest_path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        VEXA_LOG_E(TAG, "Failed to open manifest '%s'", update_manifest_path);
        result = UpdateConfigValidationManifestPathInvalid;
    } else if(!updater_manifest_init_from_file(state->config, state->file)) {
        VEXA_LOG_E(TAG, "Failed to read manifest '%s'", update_manifest_path);
        result = UpdateConfigValidationManifestInvalid;
    }
    // Reached after a failed open as well, and it frees the handle for the stage file.
    storage_file_close(state->file);
    if(result == UpdateConfigValidationOK) {
        updater_manifest_prefix_paths(state->config, vexa_string_get_cstr(folder));
        const UpdateManifest* manifest = state->config;
        // Taken after prefixing, which rewrites the string. It points into the manifest, so the
        // manifest must not be parsed or prefixed again while stage is in use.
        const char* stage = vexa_string_get_cstr(updater_manifest_get_path(manifest, UpdateManifestPathStage));
        VEXA_LOG_I(TAG, "Updater stage from manifest: %s", stage);
        const uint8_t device_target = version_get_target(version_get());
        result = update_config_check_manifest(manifest, device_target);
        if(result == UpdateConfigValidationOutdatedManifestVersion) {
            VEXA_LOG_E(TAG, "Manifest version mismatch: expected %d, got %lu", (int)UPDATE_CONFIG_MANIFEST_VERSION,
                (unsigned long)updater_manifest_get_version(manifest));
        } else if(result == UpdateConfigValidationTargetMismatch) {
            VEXA_LOG_E(TAG, "Target mismatch: manifest for '%u', device is '%u'",
                (unsigned)updater_manifest_get_target(manifest), (unsigned)device_target);
        } else if(result == UpdateConfigValidationStageMissing) {
            VEXA_LOG_E(TAG, "Stage path is empty in manifest");
        } else if(!storage_file_open(state->file, stage, FSAM_READ, FSOM_OPEN_EXISTING)) {
            VEXA_LOG_E(TAG, "Failed to open stage file %s", stage);
            storage_file_close(state->file);
            // A stage that is named but cannot be opened gives the same code as one not named at
            // all; only the log tells them apart.
            result = UpdateConfigValidationStageMissing;
        } else {
            const uint32_t crc = crc32_calc_file(state->file, nullptr, nullptr);
            storage_file_close(state->file);
            // A manifest without a CRC key gives 0 here, so its stage is refused unless the file's
            // CRC really is 0.
            const uint32_t expected = updater_manifest_get_updater_stage_crc32(manifest);
            if(crc != expected) {
                VEXA_LOG_E(TAG, "Stage %s CRC mismatch: expected %08lX, got %08lX", stage, (unsigned long)expected,
                    (unsigned long)crc);
                result = UpdateConfigValidationStageIntegrityError;
            }
        }
    }
    vexa_string_free(folder);
    return result;
}

// Records which manifest the next start should use. It confirms that the file exists but does not
// validate it; update_config_load does that.
bool update_config_write_pointer_file(Storage* storage, const char* manifest_path) {
    vexa_check(storage);
    vexa_check(manifest_path);
    VEXA_LOG_D(TAG, "Saving '%s' to pointer file", manifest_path);
    // Checked before the pointer file is opened, so a wrong path leaves an existing pointer file
    // untouched.
    if(!storage_file_exists(storage, manifest_path)) {
        VEXA_LOG_E(TAG, "Manifest path '%s' does not exist", manifest_path);
        return false;
    }
    File* file = storage_file_alloc(storage);
    bool ok = storage_file_open(file, UPDATE_CONFIG_POINTER_FILE_PATH, FSAM_WRITE, FSOM_CREATE_ALWAYS);
    if(!ok) {
        VEXA_LOG_E(TAG, "Failed to open pointer file %s for writing: %s", UPDATE_CONFIG_POINTER_FILE_PATH,
            storage_file_get_error_desc(file));
    } else {
        // The terminator is left out, so the file holds the path's characters and nothing else.
        const size_t size = strlen(manifest_path);
        ok = storage_file_write(file, manifest_path, size) == size;
        if(!ok) {
            VEXA_LOG_E(TAG, "Failed to write to pointer file %s: %s", UPDATE_CONFIG_POINTER_FILE_PATH,
                storage_file_get_error_desc(file));
        }
    }
    // The close comes first in the expression so that it runs even after a failure, and a failed
    // close also makes the result false.
    ok = storage_file_close(file) && ok;
    storage_file_free(file);
    return ok;
}
