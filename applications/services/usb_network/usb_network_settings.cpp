// The USB network's settings file (read only): host name, address and
// netmask; the MAC addresses from the device's BLE address.
#include <cJSON.h>
#include <core/check.h>
#include <core/log.h>
#include <core/record.h>
#include <stdio.h>
#include <string.h>
#include <stdlib.h>

#include "storage.h"
#include "toolbox/json_depth.h"

#include "usb_network_i.h"
#include "vexa_hal_version.h"

// Builds one global settings object that callers read through small C getters. Loading lays down
// the defaults first and then lets the JSON file overwrite single fields, so a missing, unreadable
// or partly invalid file still leaves a complete set. It has to run before the getters are used:
// until then the object is zeroed and the host name is empty. The last two functions serve the
// DHCP pool, one filling it from the device's address and the other testing an address against it.
#define TAG "UsbNetCfg"

UsbNetworkSettings usb_network_settings;

namespace {
constexpr const char* kDefaultHostname = "zoltbar";
// Bounds the buffer allocated for the file; a file of exactly 4096 bytes is still read.
constexpr size_t kMaxFile = 4096;
}  // namespace

// The name needs no terminating NUL, since length alone bounds the loop. Bytes outside ASCII, such
// as those of UTF-8 letters, fall in none of the ranges and are refused.
bool usb_network_hostname_valid(const char* name, size_t length) {
    if(length == 0 || length > USB_NETWORK_HOSTNAME_MAX) return false;
    for(size_t i = 0; i < length; i++) {
        const char c = name[i];
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if(!ok) return false;
    }
    return true;
}

bool usb_network_parse_ip(const char* text, UsbNetworkIp* ip) {
    unsigned v[4];
    int used = 0;
    if(sscanf(text, "%3u.%3u.%3u.%3u%n", &v[0], &v[1], &v[2], &v[3], &used) != 4 || text[used] != '\0') return false;
    for(unsigned x : v) {
        if(x > 255) return false;
    }
    // Digits only: sscanf would take a sign or blanks.
    for(const char* p = text; *p; p++) {
        if(!((*p >= '0' && *p <= '9') || *p == '.')) return false;
    }
    *ip = {static_cast<uint8_t>(v[0]), static_cast<uint8_t>(v[1]), static_cast<uint8_t>(v[2]),
           static_cast<uint8_t>(v[3])};
    return true;
}

void usb_network_settings_defaults(UsbNetworkSettings* s) {
    memset(s, 0, sizeof(*s));
    strcpy(s->hostname, kDefaultHostname);
    s->address.ip = {10, 0, 4, 20};
    s->address.netmask = {255, 255, 255, 0};
    s->address.gateway = {0, 0, 0, 0};
    const uint8_t* mac = vexa_hal_version_get_ble_mac();
    memcpy(s->host_mac, mac, 6);
    memcpy(s->device_mac, mac, 6);
    // Flipping the lowest bit keeps the two ends of the link on different addresses without a
    // carry: a last byte of 0x10 becomes 0x11, and 0xFF becomes 0xFE.
    s->device_mac[5] ^= 1u;
}

// Expects s to hold the defaults already, because a key that is absent or invalid leaves its field
// as it was. The result only tells whether the text parsed, so a file with no usable key still
// returns true.
bool usb_network_settings_parse(UsbNetworkSettings* s, const char* text, size_t length) {
    // A file from the card: its nesting is bounded before the parser recurses into it.
    if(!json_depth_within(text, length, JSON_DEPTH_LIMIT)) return false;
    cJSON* root = cJSON_ParseWithLength(text, length);
    if(root == nullptr) return false;
    const cJSON* hostname = cJSON_GetObjectItemCaseSensitive(root, "hostname");
    if(cJSON_IsString(hostname)) {
        // Outside input: it goes into the WebUSB descriptor and the mDNS label.
        const size_t n = strlen(hostname->valuestring);
        if(usb_network_hostname_valid(hostname->valuestring, n)) {
            // Copies the NUL too, which fits because the check limits n to
            // USB_NETWORK_HOSTNAME_MAX. The string belongs to root, so it must be copied before
            // cJSON_Delete.
            memcpy(s->hostname, hostname->valuestring, n + 1);
        } else {
            VEXA_LOG_W(TAG, "Invalid hostname, using default");
        }
    }
    struct {
        const char* key;
        UsbNetworkIp* field;
    } const addresses[] = {{"ip", &s->address.ip}, {"netmask", &s->address.netmask}};
    for(const auto& a : addresses) {
        const cJSON* item = cJSON_GetObjectItemCaseSensitive(root, a.key);
        UsbNetworkIp ip;
        if(cJSON_IsString(item) && usb_network_parse_ip(item->valuestring, &ip)) *a.field = ip;
    }
    cJSON_Delete(root);
    return true;
}

void usb_network_settings_init(void) {
    UsbNetworkSettings* s = &usb_network_settings;
    usb_network_settings_defaults(s);
    Storage* storage = static_cast<Storage*>(vexa_record_open(RECORD_STORAGE));
    File* file = storage_file_alloc(storage);
    if(storage_file_open(file, USB_NETWORK_SETTINGS_PATH, FSAM_READ, FSOM_OPEN_EXISTING)) {
        const uint64_t size = storage_file_size(file);
        if(size == 0) {
            VEXA_LOG_W(TAG, "Settings file size is 0");
        } else if(size > kMaxFile) {
            VEXA_LOG_W(TAG, "Failed to read settings file");
        } else {
            // The text gets no terminating NUL; the parser works from the length instead.
            char* text = static_cast<char*>(malloc(size));
            if(storage_file_read(file, text, size) != size) {
                VEXA_LOG_W(TAG, "Failed to read settings file");
            } else if(!usb_network_settings_parse(s, text, size)) {
                VEXA_LOG_W(TAG, "Failed to parse settings file");
            }
            free(text);
        }
    }
    storage_file_close(file);
    storage_file_free(file);
    vexa_record_close(RECORD_STORAGE);
    VEXA_LOG_D(TAG, "Hostname: %s", s->hostname);
    const UsbNetworkIp& ip = s->address.ip;
    const UsbNetworkIp& nm = s->address.netmask;
    VEXA_LOG_D(TAG, "IP: %d.%d.%d.%d", ip.a, ip.b, ip.c, ip.d);
    VEXA_LOG_D(TAG, "Netmask: %d.%d.%d.%d", nm.a, nm.b, nm.c, nm.d);
}

extern "C" const char* usb_network_settings_get_hostname(void) { return usb_network_settings.hostname; }
extern "C" UsbNetworkAddress usb_network_settings_get_address(void) { return usb_network_settings.address; }
extern "C" const uint8_t* usb_network_settings_get_mac_address(void) { return usb_network_settings.device_mac; }

extern "C" void usb_network_fill_pool(const UsbNetworkIp* ip, dhcp_entry_t* entries) {
    uint8_t counter = ip->d;
    for(int i = 0; i < USB_NETWORK_DHCP_ENTRIES; i++) {
        if(counter == ip->d || counter == 0) counter++;
        memset(entries[i].mac, 0, 6);
        IP4_ADDR(&entries[i].addr, ip->a, ip->b, ip->c, counter);
        entries[i].lease = 86400;
        counter++;
    }
}

// Tests membership in the pool, whether or not a client holds the entry. The address must be in
// network byte order, as lwIP stores it.
extern "C" bool usb_network_is_dhcp_addr(UsbNetwork* usb_network, uint32_t address) {
    vexa_check(usb_network != nullptr);
    for(const dhcp_entry_t& e : usb_network->dhcp_entries) {
        if(ip4_addr_get_u32(&e.addr) == address) return true;
    }
    return false;
}
