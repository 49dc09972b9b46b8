/*
 * Turns path text into the forms needed to pick a volume and compare open files. Aliases must be
 * resolved first, because "/data/a" names no volume until it has become a path under "/ext"; the
 * volume test and the registry key then work on the result. Results go into strings the caller
 * owns, and nothing is kept between calls.
 */
#include "storage_paths.h"
#include "storage_i.h"

#include "core/check.h"

#include <cstring>

namespace {

constexpr const char STORAGE_APP_DATA_FOLDER[] = "/ext/apps_data/";
constexpr const char STORAGE_APP_ASSETS_FOLDER[] = "/ext/apps_assets/";
constexpr const char STORAGE_SYSTEM_APP_ID[] = "system";
constexpr size_t STORAGE_APP_ID_MAX = 32;

const char* storage_app_id_or_system(const char* app_id) {
    return app_id ? app_id : STORAGE_SYSTEM_APP_ID;
}

// `word` alone or followed by a separator.
bool storage_path_starts_with_word(const VexaString* path, const char* word) {
    // The character after the word decides: "/data" and "/data/a" match, "/database" does not.
    const size_t length = std::strlen(word);
    if(!vexa_string_start_with_str(path, word)) return false;
    if(vexa_string_size(path) == length) return true;
    const char next = vexa_string_get_char(path, length);
    return next == '/' || next == '\\';
}

bool storage_path_replace_word(VexaString* path, const char* word, const char* folder, const char* app_id) {
    if(!storage_path_starts_with_word(path, word)) return false;
    // The separator after the word stays in the path, and the folder constants end in '/', so for
    // the id "calc" "/data/a.txt" becomes "/ext/apps_data/calc/a.txt".
    VexaString* replacement = vexa_string_alloc_printf("%s%s", folder, app_id);
    vexa_string_replace_at(path, 0, std::strlen(word), vexa_string_get_cstr(replacement));
    vexa_string_free(replacement);
    return true;
}

bool storage_path_is_separator(char c) {
    return c == '/' || c == '\\';
}

char storage_path_fold(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

int storage_get_type_by_path(const VexaString* path) {
    vexa_check(path);
    const size_t size = vexa_string_size(path);
    // The prefix must end at the fifth character, so "/extra" is no volume while "/ext" and
    // "/ext/a" are. Only '/' counts here, not '\', and the comparison below is case-sensitive.
    if(size >= 5 && vexa_string_get_char(path, 4) != '/') return STORAGE_INVALID_INDEX;
    if(size < 4) return STORAGE_INVALID_INDEX;
    const char* text = vexa_string_get_cstr(path);
    if(std::memcmp(text, STORAGE_EXT_PATH_PREFIX, 4) == 0) return STORAGE_EXT_INDEX;
    if(std::memcmp(text, STORAGE_BKP_PATH_PREFIX, 4) == 0) return STORAGE_BKP_INDEX;
    return STORAGE_INVALID_INDEX;
}

bool storage_app_id_is_valid(const char* app_id) {
    vexa_check(app_id);
    const size_t length = std::strlen(app_id);
    if(length == 0 || length > STORAGE_APP_ID_MAX) return false;
    if(std::strcmp(app_id, ".") == 0 || std::strcmp(app_id, "..") == 0) return false;
    // Separators are outside the accepted set, so the id cannot add a level to the path it is put
    // into.
    for(size_t i = 0; i < length; i++) {
        const char c = app_id[i];
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == '-' || c == '.';
        if(!ok) return false;
    }
    return true;
}

StorageAlias storage_path_resolve_alias(VexaString* path, const char* app_id) {
    vexa_check(path);
    app_id = storage_app_id_or_system(app_id);
    const bool data = storage_path_starts_with_word(path, STORAGE_APP_DATA_PATH_PREFIX);
    const bool assets = !data && storage_path_starts_with_word(path, STORAGE_APP_ASSETS_PATH_PREFIX);
    if(!data && !assets) return StorageAliasNone;
    // The id is checked only once an alias is found, so an ordinary path resolves whatever the id;
    // on failure the path is left unchanged.
    if(!storage_app_id_is_valid(app_id)) return StorageAliasInvalid;
    if(data) {
        storage_path_replace_word(path, STORAGE_APP_DATA_PATH_PREFIX, STORAGE_APP_DATA_FOLDER, app_id);
        return StorageAliasData;
    }
    storage_path_replace_word(path, STORAGE_APP_ASSETS_PATH_PREFIX, STORAGE_APP_ASSETS_FOLDER, app_id);
    return StorageAliasAssets;
}

// The id is not checked here; storage_path_resolve_alias must have accepted it before.
void storage_path_app_data_folder(VexaString* folder, const char* app_id) {
    vexa_check(folder);
    vexa_string_printf(folder, "%s%s", STORAGE_APP_DATA_FOLDER, storage_app_id_or_system(app_id));
}

void storage_path_registry_key(const char* path, VexaString* key) {
    vexa_check(path);
    vexa_check(key);
    vexa_string_reset(key);
    // Components are copied one at a time; each ends by dropping its trailing dots and
    // spaces, which the file system ignores in names.
    size_t component_start = 0;
    bool in_component = false;
    for(const char* c = path;; c++) {
        const bool end = *c == '\0';
        if(end || storage_path_is_separator(*c)) {
            if(in_component) {
                size_t size = vexa_string_size(key);
                // Stopping at component_start keeps the trimming off the '/' and the earlier
                // components: "/ext/Foo. //Bar" gives "/ext/foo/bar".
                while(size > component_start) {
                    const char last = vexa_string_get_char(key, size - 1);
                    if(last != '.' && last != ' ') break;
                    size--;
                }
                vexa_string_left(key, size);
                in_component = false;
            }
            if(end) break;
            continue;
        }
        // The '/' is written when a component's first character arrives, so repeated and trailing
        // separators add nothing and an empty path gives an empty key.
        if(!in_component) {
            vexa_string_push_back(key, '/');
            component_start = vexa_string_size(key);
            in_component = true;
        }
        vexa_string_push_back(key, storage_path_fold(*c));
    }
}
