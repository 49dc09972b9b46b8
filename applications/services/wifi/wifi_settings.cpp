// The saved Wi-Fi settings: "/data/settings.json" of the service's own folder,
// replaced whole on every change, the passphrase only in its protected form.
#include "wifi_i.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <cJSON.h>

#include "core/check.h"
#include "core/log.h"
#include "core/record.h"
#include "storage.h"
#include "toolbox/json_depth.h"
#include "toolbox/settings_file.h"

namespace {

#define WIFI_SETTINGS_FILE_SIZE_MAX 4096U

// The position in this table is the enum value: wifi_settings_parse casts the index it finds to
// WifiSecurityMode, and printing indexes the table with the mode. The order must therefore follow
// the enum. The strings are also the file format, so changing a spelling makes settings already
// saved under it fail to parse.
const char* const security_names[WifiSecurityModeMax] = {
    "open", "wpa", "wpa2", "wep", "wpa_enterprise", "wpa2_enterprise", "wpa_wpa2_mixed", "wpa3", "wpa3_transition",
    "wpa3_enterprise", "wpa3_transition_enterprise"};
// Index 0 must stay v4 and index 1 v6: parsing casts the index to WifiIpType, while printing picks
// 1 for WifiIpTypeV6 and 0 otherwise.
const char* const type_names[] = {"v4", "v6"};
const char* const mgmt_names[] = {"static", "dhcp"};

// The key that marks the protected passphrase; a plain one is under "psk".
#define WIFI_SETTINGS_PSK_PROTECTED "psk_protected"

// Gives the position of the item's text in the table, ignoring case, so "WPA2" in security_names
// gives 2. A missing key arrives as a null item, which cJSON_IsString turns down, so absent,
// non-string and unknown values all give -1.
int name_index(const cJSON* item, const char* const* names, size_t count) {
    if(!cJSON_IsString(item)) return -1;
    for(size_t i = 0; i < count; i++)
        if(strcasecmp(item->valuestring, names[i]) == 0) return static_cast<int>(i);
    return -1;
}

// Leaves the output untouched unless the whole address is valid.
bool parse_ipv4(const cJSON* item, WifiIpv4* out) {
    if(!cJSON_IsString(item)) return false;
    unsigned a, b, c, d;
    char tail;
    if(sscanf(item->valuestring, "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) != 4) return false;
    // Checked before the casts, which would otherwise wrap 256 to 0. It also stops "-1", which %u
    // accepts and turns into a huge unsigned value.
    if(a > 255 || b > 255 || c > 255 || d > 255) return false;
    out->bytes[0] = static_cast<uint8_t>(a);
    out->bytes[1] = static_cast<uint8_t>(b);
    out->bytes[2] = static_cast<uint8_t>(c);
    out->bytes[3] = static_cast<uint8_t>(d);
    return true;
}

void add_ipv4(cJSON* object, const char* key, const WifiIpv4* ip) {
    char text[16];
    snprintf(text, sizeof(text), "%hhu.%hhu.%hhu.%hhu", ip->bytes[0], ip->bytes[1], ip->bytes[2], ip->bytes[3]);
    cJSON_AddStringToObject(object, key, text);
}

} // namespace

// Gives the same spelling as the settings file, as a static string the caller must not free, or
// NULL for a mode outside the table.
const char* wifi_security_mode_get_name(WifiSecurityMode mode) {
    return mode < WifiSecurityModeMax ? security_names[mode] : NULL;
}

// Fills a local copy and hands it over only when every check has passed, so a rejected text leaves
// the caller's settings as they were. The plain_psk flag asks the caller to save again. It is set
// as soon as the passphrase is read, before the IP part is checked, so it can be true even when
// the result is false.
bool wifi_settings_parse(WifiSettings* settings, const char* text, size_t size, bool* plain_psk) {
    *plain_psk = false;
    WifiSettings parsed;
    memset(&parsed, 0, sizeof(parsed));
    // A file from the card: its nesting is bounded before the parser recurses into it.
    cJSON* root = json_depth_within(text, size, JSON_DEPTH_LIMIT) ? cJSON_ParseWithLength(text, size) : NULL;
    bool ok = false;
    do {
        // A null root, from too deep nesting or a syntax error, also leaves here. Each break in
        // this block goes to the common cleanup below, where cJSON_Delete accepts null.
        if(!cJSON_IsObject(root)) break;
        const cJSON* version = cJSON_GetObjectItemCaseSensitive(root, "version");
        // Only version 0, the number wifi_settings_print writes, is accepted. With any other
        // number wifi_load_settings falls back to defaults and writes them over the file.
        if(!cJSON_IsNumber(version) || version->valuedouble != 0) break;
        const cJSON* enabled = cJSON_GetObjectItemCaseSensitive(root, "enabled");
        if(!cJSON_IsBool(enabled)) break;
        parsed.enabled = cJSON_IsTrue(enabled);

        const cJSON* credentials = cJSON_GetObjectItemCaseSensitive(root, "credentials");
        if(!cJSON_IsObject(credentials)) break;
        const cJSON* ssid = cJSON_GetObjectItemCaseSensitive(credentials, "ssid");
        // The length must stay below WIFI_SSID_SIZE so that strncpy still has room to write the
        // terminating zero.
        if(!cJSON_IsString(ssid) || strlen(ssid->valuestring) >= WIFI_SSID_SIZE) break;
        strncpy(parsed.credentials.ssid, ssid->valuestring, WIFI_SSID_SIZE);
        const int security =
            name_index(cJSON_GetObjectItemCaseSensitive(credentials, "security"), security_names, WifiSecurityModeMax);
        if(security < 0) break;
        parsed.credentials.security_mode = static_cast<WifiSecurityMode>(security);
        // An open network needs no passphrase: either key is ignored if present, and the field
        // stays zeroed.
        if(security != WifiSecurityModeOpen) {
            const cJSON* sealed = cJSON_GetObjectItemCaseSensitive(credentials, WIFI_SETTINGS_PSK_PROTECTED);
            const cJSON* psk = cJSON_GetObjectItemCaseSensitive(credentials, "psk");
            // The protected form wins when both keys are present. If it can't be unprotected the
            // whole file is rejected, with no fallback to a plain "psk" beside it.
            if(cJSON_IsString(sealed)) {
                bool old_key = false;
                if(!wifi_secret_unprotect(sealed->valuestring, parsed.credentials.passphrase, &old_key)) {
                    VEXA_LOG_W(WIFI_TAG, "The stored passphrase is not this device's");
                    break;
                }
                // Protected by an older build under the device secret: written back at once too.
                if(old_key) *plain_psk = true;
            } else if(cJSON_IsString(psk)) {
                // A passphrase that is too long rejects the file rather than being cut to a
                // different one.
                if(strlen(psk->valuestring) > WIFI_PASSPHRASE_SIZE) break;
                strncpy(parsed.credentials.passphrase, psk->valuestring, WIFI_PASSPHRASE_SIZE);
                *plain_psk = true;
            } else {
                break;
            }
        }

        const cJSON* ip = cJSON_GetObjectItemCaseSensitive(root, "ip");
        if(!cJSON_IsObject(ip)) break;
        const int type = name_index(cJSON_GetObjectItemCaseSensitive(ip, "type"), type_names, 2);
        const int mgmt = name_index(cJSON_GetObjectItemCaseSensitive(ip, "mgmt"), mgmt_names, 2);
        if(type < 0 || mgmt < 0) break;
        parsed.ip_config.type = static_cast<WifiIpType>(type);
        parsed.ip_config.mgmt = static_cast<WifiIpManagement>(mgmt);
        // Only static IPv4 needs addresses. For DHCP or IPv6 a "settings" object is not looked at
        // and the ip4 fields stay zero.
        if(mgmt == WifiIpManagementStatic && type == WifiIpTypeV4) {
            const cJSON* s = cJSON_GetObjectItemCaseSensitive(ip, "settings");
            if(!cJSON_IsObject(s)) break;
            if(!parse_ipv4(cJSON_GetObjectItemCaseSensitive(s, "address"), &parsed.ip_config.ip4.address) ||
               !parse_ipv4(cJSON_GetObjectItemCaseSensitive(s, "netmask"), &parsed.ip_config.ip4.mask) ||
               !parse_ipv4(cJSON_GetObjectItemCaseSensitive(s, "gateway"), &parsed.ip_config.ip4.gateway))
                break;
        }
        ok = true;
    } while(false);
    cJSON_Delete(root);
    if(ok) *settings = parsed;
    memset(&parsed, 0, sizeof(parsed));
    return ok;
}

// Returns heap text that the caller releases with cJSON_free, or NULL when the passphrase can't be
// protected or printing fails.
char* wifi_settings_print(const WifiSettings* settings) {
    cJSON* root = cJSON_CreateObject();
    cJSON_AddNumberToObject(root, "version", 0);
    cJSON_AddBoolToObject(root, "enabled", settings->enabled);
    cJSON* credentials = cJSON_AddObjectToObject(root, "credentials");
    // The SSID field is copied at its full WIFI_SSID_SIZE, and the extra zeroed byte ends the
    // string even if the field has no terminator.
    char ssid[WIFI_SSID_SIZE + 1] = {};
    memcpy(ssid, settings->credentials.ssid, WIFI_SSID_SIZE);
    cJSON_AddStringToObject(credentials, "ssid", ssid);
    // A mode beyond the table is written as open, which keeps the index into security_names in
    // range and leaves out the passphrase.
    const WifiSecurityMode mode =
        settings->credentials.security_mode < WifiSecurityModeMax ? settings->credentials.security_mode
                                                                  : WifiSecurityModeOpen;
    if(mode != WifiSecurityModeOpen) {
        char sealed[WIFI_SECRET_TEXT_SIZE];
        // Failing here gives up the whole text, so the passphrase is neither written in the clear
        // nor silently left out, and wifi_settings_save leaves the file alone.
        if(!wifi_secret_protect(settings->credentials.passphrase, sealed, sizeof(sealed))) {
            cJSON_Delete(root);
            return NULL;
        }
        cJSON_AddStringToObject(credentials, WIFI_SETTINGS_PSK_PROTECTED, sealed);
    }
    cJSON_AddStringToObject(credentials, "security", security_names[mode]);
    cJSON* ip = cJSON_AddObjectToObject(root, "ip");
    cJSON_AddStringToObject(ip, "type", type_names[settings->ip_config.type == WifiIpTypeV6 ? 1 : 0]);
    cJSON_AddStringToObject(ip, "mgmt", mgmt_names[settings->ip_config.mgmt == WifiIpManagementDynamic ? 1 : 0]);
    // The same condition as in wifi_settings_parse, which rejects a static IPv4 file without these
    // three addresses.
    if(settings->ip_config.mgmt == WifiIpManagementStatic && settings->ip_config.type == WifiIpTypeV4) {
        cJSON* s = cJSON_AddObjectToObject(ip, "settings");
        add_ipv4(s, "address", &settings->ip_config.ip4.address);
        add_ipv4(s, "netmask", &settings->ip_config.ip4.mask);
        add_ipv4(s, "gateway", &settings->ip_config.ip4.gateway);
    }
    char* text = cJSON_Print(root);
    cJSON_Delete(root);
    return text;
}

bool wifi_settings_save(const WifiSettings* settings) {
    // The text is made before the storage record is opened, so the early return has nothing to
    // close.
    char* text = wifi_settings_print(settings);
    if(text == NULL) return false;
    Storage* storage = static_cast<Storage*>(vexa_record_open(RECORD_STORAGE));
    const bool ok = settings_file_write(storage, WIFI_SETTINGS_PATH, text, strlen(text));
    vexa_record_close(RECORD_STORAGE);
    cJSON_free(text);
    return ok;
}

// A failed read, an empty file and a rejected one all end the same way: zeroed settings, which are
// then saved over whatever was there.
void wifi_load_settings(Wifi* wifi) {
    Storage* storage = static_cast<Storage*>(vexa_record_open(RECORD_STORAGE));
    uint8_t* data = NULL;
    size_t size = 0;
    const FS_Error error = settings_file_read(storage, WIFI_SETTINGS_PATH, WIFI_SETTINGS_FILE_SIZE_MAX, &data, &size);
    vexa_record_close(RECORD_STORAGE);
    bool plain_psk = false;
    const bool loaded = error == FSE_OK && size > 0 &&
                        wifi_settings_parse(&wifi->settings, reinterpret_cast<const char*>(data), size, &plain_psk);
    // The buffer is released whether or not the parse succeeded; the settings hold their own
    // copies of the strings.
    if(data != NULL) {
        memset(data, 0, size);
        free(data);
    }
    if(!loaded) {
        VEXA_LOG_W(WIFI_TAG, "Failed to load settings, using defaults");
        memset(&wifi->settings, 0, sizeof(wifi->settings));
    }
    // Defaults are written; a plain-text passphrase is written back protected at once.
    if((!loaded || plain_psk) && !wifi_settings_save(&wifi->settings)) {
        VEXA_LOG_E(WIFI_TAG, "Failed to save settings");
    }
}
