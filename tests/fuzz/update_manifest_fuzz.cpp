// The update package's manifest reader on any bytes (refused unread above its
// limit, as the reader of the card's file does), then what the updater asks of it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "toolbox/update_manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The file reader refuses an empty file and one above the limit before parsing.
    if(size == 0 || size > UPDATE_MANIFEST_FILE_SIZE_MAX) return 0;
    // A copy exactly as long as the input: the reader takes it unterminated.
    std::vector<uint8_t> bytes(data, data + size);
    UpdateManifest* m = updater_manifest_alloc();
    if(updater_manifest_init_from_memory(m, bytes.data(), bytes.size())) {
        updater_manifest_get_version(m);
        updater_manifest_get_target(m);
        updater_manifest_get_updater_stage_crc32(m);
        updater_manifest_prefix_paths(m, "/ext/update/pkg");
        for(int p = UpdateManifestPathStage; p <= UpdateManifestPathDfu; p++) {
            const VexaString* path = updater_manifest_get_path(m, static_cast<UpdateManifestPath>(p));
            if(strlen(vexa_string_get_cstr(path)) != vexa_string_size(path)) abort();
        }
        vexa_string_get_cstr(updater_manifest_get_update_name(m));
    }
    updater_manifest_free(m);
    return 0;
}
