#include "update_manifest.h"

#include "path_i.h"

#include "core/check.h"

#include <cJSON.h>

#include <cmath>
#include <memory>
#include <string>

namespace {

constexpr size_t update_manifest_path_count = 5;

// Manifest keys in `UpdateManifestPath` order.
constexpr const char* update_manifest_path_keys[update_manifest_path_count] = {
    "updater_stage", "updater_resources", "updater_sil_fw", "updater_sil_radio_fw", "updater_dfu"};

// From the number's double, never its int view, which saturates at INT_MAX.
uint32_t update_manifest_number_u32(const cJSON* item) {
    if(!cJSON_IsNumber(item)) return 0;
    const double value = item->valuedouble;
    if(!(value > 0)) return 0;
    if(value >= 4294967295.0) return UINT32_MAX;
    return (uint32_t)value;
}

uint8_t update_manifest_number_low8(const cJSON* item) {
    if(!cJSON_IsNumber(item)) return 0;
    const double value = std::trunc(item->valuedouble);
    if(!(value > -9.2e18 && value < 9.2e18)) return 0;
    return (uint8_t)((uint64_t)(int64_t)value & 0xFFu);
}

std::string update_manifest_string(const cJSON* root, const char* key) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(root, key);
    return cJSON_IsString(item) && item->valuestring ? std::string(item->valuestring) : std::string();
}

} // namespace

struct UpdateManifest {
    uint32_t version = 0;
    uint32_t updater_stage_crc32 = 0;
    std::string paths[update_manifest_path_count];
    std::string update_name;
    uint8_t target = 0;
};

UpdateManifest* updater_manifest_alloc(void) {
    return new UpdateManifest();
}

void updater_manifest_free(UpdateManifest* manifest) {
    delete manifest;
}

bool updater_manifest_init_from_memory(UpdateManifest* manifest, const uint8_t* json_data, size_t json_size) {
    vexa_check(manifest);
    vexa_check(json_data);
    vexa_check(json_size);
    const std::unique_ptr<cJSON, decltype(&cJSON_Delete)> root(
        cJSON_ParseWithLength(reinterpret_cast<const char*>(json_data), json_size), &cJSON_Delete);
    if(!root) return false;
    const cJSON* json = root.get();
    manifest->version = update_manifest_number_u32(cJSON_GetObjectItemCaseSensitive(json, "version"));
    manifest->target = update_manifest_number_low8(cJSON_GetObjectItemCaseSensitive(json, "target"));
    manifest->updater_stage_crc32 =
        update_manifest_number_u32(cJSON_GetObjectItemCaseSensitive(json, "updater_stage_crc32"));
    for(size_t i = 0; i < update_manifest_path_count; i++) {
        manifest->paths[i] = update_manifest_string(json, update_manifest_path_keys[i]);
    }
    manifest->update_name = update_manifest_string(json, "update_name");
    return true;
}

void updater_manifest_prefix_paths(UpdateManifest* manifest, const char* prefix) {
    vexa_check(manifest);
    vexa_check(prefix);
    const std::string prefix_text(prefix);
    const PathSpan base = path_span_cleanup(prefix_text.data(), prefix_text.size());
    for(auto& path : manifest->paths) {
        if(path.empty()) continue;
        const PathSpan suffix = path_span_suffix(path.data(), path.size());
        path = prefix_text.substr(base.offset, base.size) + "/" + path.substr(suffix.offset, suffix.size);
    }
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

const char* updater_manifest_get_path(const UpdateManifest* manifest, UpdateManifestPath path) {
    vexa_check(manifest);
    if((size_t)path >= update_manifest_path_count) return nullptr;
    return manifest->paths[path].c_str();
}

const char* updater_manifest_get_update_name(const UpdateManifest* manifest) {
    vexa_check(manifest);
    return manifest->update_name.c_str();
}
