// The Wi-Fi service's reading of its settings file, on any file: what it takes
// holds its fields' bounds, and printing it and reading that back gives the same
// settings (the passphrase through its protected form, under the key the
// simulated chip's OTP area gets at the first save).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <cJSON.h>

#include "core/log.h"
#include "vexa_hal_random.h"
#include "wifi_i.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool random_ready = (vexa_hal_random_init(), vexa_log_set_level(VexaLogLevelError), true);
    (void)random_ready;
    WifiSettings settings;
    memset(&settings, 0, sizeof(settings));
    bool plain = false;
    // A copy exactly as long as the file, so a read past its end is caught.
    char* text = static_cast<char*>(malloc(size ? size : 1));
    if(size) memcpy(text, data, size);
    const bool parsed = wifi_settings_parse(&settings, text, size, &plain);
    free(text);
    if(!parsed) return 0;
    if(memchr(settings.credentials.ssid, 0, WIFI_SSID_SIZE) == nullptr) abort();
    if(settings.credentials.security_mode >= WifiSecurityModeMax) abort();
    if(settings.ip_config.type != WifiIpTypeV4 && settings.ip_config.type != WifiIpTypeV6) abort();
    if(settings.ip_config.mgmt != WifiIpManagementStatic && settings.ip_config.mgmt != WifiIpManagementDynamic) abort();

    char* printed = wifi_settings_print(&settings);
    if(printed == nullptr) abort();
    // The passphrase is never written in the clear.
    cJSON* root = cJSON_Parse(printed);
    if(cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(root, "credentials"), "psk")) abort();
    cJSON_Delete(root);
    WifiSettings again;
    memset(&again, 0, sizeof(again));
    bool plain_again = true;
    if(!wifi_settings_parse(&again, printed, strlen(printed), &plain_again) || plain_again) abort();
    cJSON_free(printed);
    if(memcmp(&settings, &again, sizeof(settings)) != 0) abort();
    return 0;
}
