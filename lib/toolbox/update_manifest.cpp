/*
 * Reads an update manifest from JSON text into plain numbers and strings owned by one heap object.
 * Nesting depth is tested before the JSON library sees the text, then each field is taken from the
 * top-level keys with a default for absent or mistyped values. Paths are stored as written until a
 * separate call joins them to a folder, which should happen once after each parse. Callers read
 * the results through getters whose strings remain the manifest's property.
 */
#include "update_manifest.h"

#include "json_depth.h"
#include "path_i.h"

#include "core/check.h"
#include "core/log.h"

#include <cJSON.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#define TAG "UpdateManifest"

namespace {

// Sizes the key table and the paths array and bounds the selector in updater_manifest_get_path. A
// new kind of path needs its enumerator, its key and this count changed together.
constexpr size_t update_manifest_path_count = 5;

// Manifest keys in `UpdateManifestPath` order.
constexpr const char* update_manifest_path_keys[update_manifest_path_count] = {
    "updater_stage", "updater_resources", "updater_sil_fw", "updater_sil_radio_fw", "updater_dfu"};

// From the number's double, never its int view, which saturates at INT_MAX.
uint32_t update_manifest_number_u32(const cJSON* item) {
    if(!cJSON_IsNumber(item)) return 0;
    const double value = item->valuedouble;
    // Written as a negated comparison so that NaN also gives 0.
    if(!(value > 0)) return 0;
    // Converting a double that does not fit the integer type is undefined, so large values are
    // capped first: 4294967297 gives 0xFFFFFFFF and does not wrap to 1.
    if(value >= 4294967295.0) return UINT32_MAX;
    return (uint32_t)value;
}

uint8_t update_manifest_number_low8(const cJSON* item) {
    if(!cJSON_IsNumber(item)) return 0;
    const double value = std::trunc(item->valuedouble);
    // Keeps the conversion to int64_t in range; NaN fails both comparisons and gives 0 too.
    if(!(value > -9.2e18 && value < 9.2e18)) return 0;
    // Goes through the signed type so that negative values wrap in a defined way: 263 gives 7 and
    // -1 gives 255.
    return (uint8_t)((uint64_t)(int64_t)value & 0xFFu);
}

void update_manifest_string(const cJSON* root, const char* key, VexaString* out) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(root, key);
    vexa_string_set_str(out, cJSON_IsString(item) && item->valuestring ? item->valuestring : "");
}

} // namespace

// Created with calloc and not constructed, so members must be valid when zeroed or be set in
// updater_manifest_alloc.
struct UpdateManifest {
    uint32_t version;
    uint32_t updater_stage_crc32;
    VexaString* paths[update_manifest_path_count]; // in UpdateManifestPath order
    VexaString* update_name;
    uint8_t target;
};

UpdateManifest* updater_manifest_alloc(void) {
    auto* manifest = static_cast<UpdateManifest*>(calloc(1, sizeof(UpdateManifest)));
    vexa_check(manifest);
    for(auto& path : manifest->paths) path = vexa_string_alloc();
    manifest->update_name = vexa_string_alloc();
    return manifest;
}

void updater_manifest_free(UpdateManifest* manifest) {
    if(!manifest) return;
    for(auto* path : manifest->paths) vexa_string_free(path);
    vexa_string_free(manifest->update_name);
    free(manifest);
}

bool updater_manifest_init_from_memory(UpdateManifest* manifest, const uint8_t* json_data, size_t json_size) {
    vexa_check(manifest);
    vexa_check(json_data);
    vexa_check(json_size);
    // Must come before the parse, because cJSON recurses for each level and deep input would use
    // up the thread's stack.
    if(!json_depth_within(reinterpret_cast<const char*>(json_data), json_size, JSON_DEPTH_LIMIT)) {
        VEXA_LOG_E(TAG, "Manifest nests deeper than %u levels: refused", JSON_DEPTH_LIMIT);
        return false;
    }
    const std::unique_ptr<cJSON, decltype(&cJSON_Delete)> root(
        cJSON_ParseWithLength(reinterpret_cast<const char*>(json_data), json_size), &cJSON_Delete);
    // Nothing has been stored up to here, so after a false result the manifest still holds its
    // earlier contents.
    if(!root) return false;
    const cJSON* json = root.get();
    // No step from here on can fail. A root that is not an object, such as [1,2], finds no keys
    // and gives zeros and empty strings.
    manifest->version = update_manifest_number_u32(cJSON_GetObjectItemCaseSensitive(json, "version"));
    manifest->target = update_manifest_number_low8(cJSON_GetObjectItemCaseSensitive(json, "target"));
    manifest->updater_stage_crc32 =
        update_manifest_number_u32(cJSON_GetObjectItemCaseSensitive(json, "updater_stage_crc32"));
    for(size_t i = 0; i < update_manifest_path_count; i++) {
        update_manifest_string(json, update_manifest_path_keys[i], manifest->paths[i]);
    }
    update_manifest_string(json, "update_name", manifest->update_name);
    return true;
}

void updater_manifest_prefix_paths(UpdateManifest* manifest, const char* prefix) {
    vexa_check(manifest);
    vexa_check(prefix);
    // An offset and size within prefix, computed once and valid for each path because the loop
    // copies the whole prefix in before cutting it.
    const PathSpan base = path_span_cleanup(prefix, strlen(prefix));
    VexaString* suffix_text = vexa_string_alloc();
    for(auto* path : manifest->paths) {
        // An empty path means no such image, and joining it would turn it into the folder itself.
        if(vexa_string_empty(path)) continue;
        const PathSpan suffix = path_span_suffix(vexa_string_get_cstr(path), vexa_string_size(path));
        // Saved aside first, since the next line overwrites the path. A second call would treat
        // the joined path as a new suffix and add the folder again.
        vexa_string_set_n(suffix_text, path, suffix.offset, suffix.size);
        vexa_string_set_str(path, prefix);
        vexa_string_mid(path, base.offset, base.size);
        vexa_string_push_back(path, '/');
        vexa_string_cat(path, suffix_text);
    }
    vexa_string_free(suffix_text);
}

uint32_t updater_manifest_get_version(const UpdateManifest* manifest) {
    vexa_check(manifest);
    return manifest->version;
}

uint8_t updater_manifest_get_target(const UpdateManifest* manifest) {
    vexa_check(manifest);
    return manifest->target;
}

uint32_t updater_manifest_get_updater_stage_crc32(const UpdateManifest* manifest) {
    vexa_check(manifest);
    return manifest->updater_stage_crc32;
}

// The string belongs to the manifest: a later parse or prefixing changes it, and freeing the
// manifest ends it.
const VexaString* updater_manifest_get_path(const UpdateManifest* manifest, UpdateManifestPath path) {
    vexa_check(manifest);
    if((size_t)path >= update_manifest_path_count) return nullptr;
    return manifest->paths[path];
}

const VexaString* updater_manifest_get_update_name(const UpdateManifest* manifest) {
    vexa_check(manifest);
    return manifest->update_name;
}
