#include "api_access.h"

#include <atomic>
#include <string.h>

#include "core/check.h"
#include "core/string.h"
#include "json_config.h"

namespace {

bool is_loopback(uint32_t address) {
    uint8_t bytes[4];
    memcpy(bytes, &address, sizeof(bytes));  // network order: the first byte is the first number
    return bytes[0] == 127 && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 1;
}

std::atomic<ApiAccessPeerCheck> usb_peer_check{nullptr};

} // namespace

extern "C" void api_access_set_usb_peer_check(ApiAccessPeerCheck check) {
    usb_peer_check.store(check);
}

extern "C" bool api_access_is_privileged_peer(uint32_t address) {
    ApiAccessPeerCheck check = usb_peer_check.load();
    if(check && check(address)) return true;
    return is_loopback(address);
}

extern "C" void api_access_settings_load(const char* path, ApiAccessSettings* settings) {
    vexa_check(path);
    vexa_check(settings);
    memset(settings, 0, sizeof(*settings));
    settings->mode = ApiAccessModeDisabled;

    JsonConfig* config = json_config_alloc();
    if(json_config_open(config, path) != JsonConfigStatusError) {
        const int mode_default = 0;
        int mode = 0;
        json_config_read_int(config, "access_mode", &mode, &mode_default);
        VexaString* key = vexa_string_alloc();
        JsonConfigStatus key_status = json_config_read_str(config, "access_key", key, nullptr);
        size_t length = vexa_string_size(key);
        if(key_status == JsonConfigStatusOk && length >= API_ACCESS_KEY_LENGTH_MIN &&
           length <= API_ACCESS_KEY_LENGTH_MAX) {
            memcpy(settings->key, vexa_string_get_cstr(key), length);
            if(mode == ApiAccessModeEnabled || mode == ApiAccessModeKeyRequired) {
                settings->mode = static_cast<ApiAccessMode>(mode);
            }
        }
        vexa_string_free(key);
    }
    json_config_free(config);
}

extern "C" bool api_access_key_equal(const char* key, const char* token, size_t token_length) {
    vexa_check(key);
    vexa_check(token || token_length == 0);
    const size_t key_length = strnlen(key, API_ACCESS_KEY_LENGTH_MAX + 1);
    // Walk the whole token whatever the key, so the time tells nothing about the key.
    uint8_t difference = key_length == token_length ? 0 : 1;
    for(size_t i = 0; i < token_length; i++) {
        const uint8_t k = i < key_length ? static_cast<uint8_t>(key[i]) : 0;
        difference |= static_cast<uint8_t>(k ^ static_cast<uint8_t>(token[i]));
    }
    return difference == 0 && key_length >= API_ACCESS_KEY_LENGTH_MIN;
}
