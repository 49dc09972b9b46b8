// The Wi-Fi routes: scan, connect, disconnect, enable, disable and status of
// the co-processor's station through the Wi-Fi service, its statuses mapped
// to replies. Each call blocks the server until the service answers, which
// it does within its own bounds.
#include <core/log.h>
#include <core/record.h>

#include <cJSON.h>
#include <toolbox/json_depth.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "web_server_i.h"
#include "wifi.h"

#define TAG "HttpWiFi"

namespace {

// One reply per service status: the HTTP code and the text that reply_status sends.
struct WifiResponseData {
    int code;
    const char* text;
};

// The status value is the index, so the rows must stay in the order of the WifiStatus enum. A
// status of 5, for example, is answered with 400 and "Already connected".
const WifiResponseData wifi_response_data[WifiStatusMax] = {
    {200, "OK"},
    {500, "Generic error"},
    {400, "Not initialized"},
    {400, "Already initialized"},
    {503, "Failed to initialize"},
    {400, "Already connected"},
    {400, "Access point not found"},
    {400, "Improper command for current state"},
    {504, "No address from DHCP"},
};

// Read in both directions: scan and status print a mode by its index, while connect turns a
// client's text back into the index and casts it to WifiSecurityMode. The order must therefore
// match the enum, and changing a text also changes what connect accepts.
const char* const security_modes[WifiSecurityModeMax] = {
    "Open", "WPA", "WPA2", "WEP", "WPA (Enterprise)", "WPA2 (Enterprise)", "WPA/WPA2", "WPA3", "WPA2/WPA3",
    "WPA3 (Enterprise)", "WPA2/WPA3 (Enterprise)"};
// The position is cast to WifiIpManagement in parse_connect, while the status route picks 1 for
// dynamic and 0 otherwise, so the two names cannot be swapped.
const char* const wifi_ip_method[] = {"static", "dhcp"};
const char* const wifi_ip_type[] = {"ipv4", "ipv6"};
// Indexed by WifiState, after the status route has bounded the value.
const char* const wifi_state[] = {"disabled", "enabled", "connected"};

// Sizes the result array on the stack and is the limit handed to the scan. The count and the loop
// index are uint8_t, so it has to fit in one byte.
#define HTTP_WIFI_SCAN_MAX 20U

struct WifiRoutesCtx {
    HttpHandlersList_t handlers;
};

void reply_status(struct mg_connection* c, WifiStatus status) {
    // The check must come before the table lookup, as a value from the service outside the enum
    // would index past the last row.
    if(status >= WifiStatusMax) {
        VEXA_LOG_W(TAG, "Unknown wifi status: %d, return generic error", status);
        status = WifiStatusError;
    }
    if(status == WifiStatusOk) {
        http_reply_ok(c);
    } else {
        http_reply_error(c, wifi_response_data[status].code, wifi_response_data[status].text);
    }
}

// The service, or nullptr (and a 503 sent) when the build or the device has none running.
Wifi* wifi_open(struct mg_connection* c) {
    // A caller that gets a pointer must close RECORD_WIFI when done. On nullptr the reply has
    // already gone out, so the caller just returns true, with no second reply and no close.
    if(!vexa_record_exists(RECORD_WIFI)) {
        http_reply_error(c, 503, "Wi-Fi service is not running");
        return nullptr;
    }
    return static_cast<Wifi*>(vexa_record_open(RECORD_WIFI));
}

// Takes over root and deletes it, so callers must not touch the tree afterwards.
void reply_json(struct mg_connection* c, cJSON* root) {
    char* text = cJSON_Print(root);
    // The JSON goes in as an argument and not as the format, so a percent sign in a network name
    // is sent as it is.
    mg_http_reply(c, 200, HTTP_JSON_HEADERS, "%s", text);
    cJSON_free(text);
    cJSON_Delete(root);
}

bool wifi_networks_callback(VexaString* rest, struct mg_connection* c, struct mg_http_message* hm, void* context) {
    (void)hm;
    (void)context;
    // Path text left after the route name means the request is not for this route: false is
    // returned with no reply sent. Every later exit returns true because a reply was made.
    if(!vexa_string_empty(rest)) return false;
    Wifi* wifi = wifi_open(c);
    if(wifi == nullptr) return true;
    WifiScanResult results[HTTP_WIFI_SCAN_MAX];
    uint8_t count = 0;
    const WifiStatus status = wifi_scan(wifi, results, &count, HTTP_WIFI_SCAN_MAX);
    // Closed before the status is looked at, so the failure and success paths share one close.
    vexa_record_close(RECORD_WIFI);
    if(status != WifiStatusOk) {
        reply_status(c, status);
        return true;
    }
    cJSON* root = cJSON_CreateObject();
    cJSON_AddNumberToObject(root, "count", count);
    cJSON* list = cJSON_AddArrayToObject(root, "networks");
    for(uint8_t i = 0; i < count; i++) {
        // One zeroed byte more than the service's field, so the text is terminated even when the
        // name fills all WIFI_SSID_SIZE bytes.
        char ssid[WIFI_SSID_SIZE + 1] = {};
        memcpy(ssid, results[i].ssid, WIFI_SSID_SIZE);
        cJSON* item = cJSON_CreateObject();
        cJSON_AddStringToObject(item, "ssid", ssid);
        const WifiSecurityMode mode = results[i].security_mode;
        cJSON_AddStringToObject(item, "security", mode < WifiSecurityModeMax ? security_modes[mode] : "Unknown");
        cJSON_AddNumberToObject(item, "rssi", results[i].rssi);
        cJSON_AddItemToArray(list, item);
    }
    reply_json(c, root);
    return true;
}

// Case is ignored: "wpa2" finds "WPA2" in security_modes and gives 2. No match gives -1, which
// callers must test before casting the result to an enum.
int name_index(const char* name, const char* const* names, size_t count) {
    for(size_t i = 0; i < count; i++)
        if(strcasecmp(name, names[i]) == 0) return static_cast<int>(i);
    return -1;
}

// The texts of a parse error, with the name or value put in.
struct ParseError {
    char text[128];
};

// The format must hold exactly one %s, so fixed messages are passed as the value of a plain "%s".
// Text beyond 127 characters is cut, which bounds the client's own words when they are echoed.
void parse_error(ParseError* e, const char* format, const char* what) {
    snprintf(e->text, sizeof(e->text), format, what);
}

const cJSON* string_item(const cJSON* object, const char* key, ParseError* e) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
    // This is false for an absent key as well as for a value of another type, so "ssid": 5 is also
    // reported as a missing key.
    if(!cJSON_IsString(item)) {
        parse_error(e, "Key %s is missing", key);
        return nullptr;
    }
    return item;
}

bool parse_ipv4(const cJSON* object, const char* key, WifiIpv4* out, ParseError* e) {
    const cJSON* item = string_item(object, key, e);
    if(item == nullptr) return false;
    const char* text = item->valuestring;
    unsigned a, b, cc, d;
    char tail;
    if(sscanf(text, "%u.%u.%u.%u%c", &a, &b, &cc, &d, &tail) == 4 && a <= 255 && b <= 255 && cc <= 255 && d <= 255) {
        out->bytes[0] = static_cast<uint8_t>(a);
        out->bytes[1] = static_cast<uint8_t>(b);
        out->bytes[2] = static_cast<uint8_t>(cc);
        out->bytes[3] = static_cast<uint8_t>(d);
        return true;
    }
    // A colon suggests an IPv6 address, so "fe80::1" gets the more exact message.
    parse_error(e, strchr(text, ':') != nullptr ? "Address %s is not IPv4" : "Unable to parse %s as a valid ip", text);
    return false;
}

// Stops at the first fault with its text in e. Fields read before the fault stay written, and
// fields that do not apply are left alone, so the caller must pass zeroed structures and ignore
// them on false.
bool parse_connect(const cJSON* root, WifiCredentials* credentials, WifiIpConfig* ip, ParseError* e) {
    // Also catches a null root, which is what the caller passes when the body was too deep or was
    // not JSON.
    if(!cJSON_IsObject(root)) {
        parse_error(e, "%s", "Bad Request");
        return false;
    }
    const cJSON* ssid = string_item(root, "ssid", e);
    if(ssid == nullptr) return false;
    // Counted in bytes, not characters. A length equal to the field size is refused too, which
    // leaves room for the terminator that strncpy copies below.
    if(strlen(ssid->valuestring) >= WIFI_SSID_SIZE) {
        parse_error(e, "%s", "SSID is longer than 33 characters");
        return false;
    }
    strncpy(credentials->ssid, ssid->valuestring, WIFI_SSID_SIZE);
    const cJSON* security = string_item(root, "security", e);
    if(security == nullptr) return false;
    const int mode = name_index(security->valuestring, security_modes, WifiSecurityModeMax);
    if(mode < 0) {
        parse_error(e, "%s is not valid security mode", security->valuestring);
        return false;
    }
    credentials->security_mode = static_cast<WifiSecurityMode>(mode);
    const cJSON* password = cJSON_GetObjectItemCaseSensitive(root, "password");
    // An open network may leave the password out, but a key that is present must hold a string:
    // "password": null is refused even for "Open".
    if(mode != WifiSecurityModeOpen || password != nullptr) {
        password = string_item(root, "password", e);
        if(password == nullptr) return false;
        if(strlen(password->valuestring) >= WIFI_PASSPHRASE_SIZE) {
            parse_error(e, "%s", "Password is longer than 63 characters");
            return false;
        }
        strncpy(credentials->passphrase, password->valuestring, WIFI_PASSPHRASE_SIZE);
    }
    const cJSON* config = cJSON_GetObjectItemCaseSensitive(root, "ip_config");
    // Required for dhcp as well, since the method is read from inside it.
    if(!cJSON_IsObject(config)) {
        parse_error(e, "%s is missing", "ip_config");
        return false;
    }
    const cJSON* method = string_item(config, "ip_method", e);
    if(method == nullptr) return false;
    const int mgmt = name_index(method->valuestring, wifi_ip_method, 2);
    if(mgmt < 0) {
        parse_error(e, "%s is not valid ip_method", method->valuestring);
        return false;
    }
    ip->mgmt = static_cast<WifiIpManagement>(mgmt);
    const cJSON* type_item = cJSON_GetObjectItemCaseSensitive(config, "ip_type");
    int type = WifiIpTypeV4;
    // With dhcp the type may be left out and stays IPv4; a static setup must name it. A type that
    // is given is checked in both cases.
    if(type_item != nullptr || mgmt == WifiIpManagementStatic) {
        type_item = string_item(config, "ip_type", e);
        if(type_item == nullptr) return false;
        type = name_index(type_item->valuestring, wifi_ip_type, 2);
        if(type < 0) {
            parse_error(e, "%s is not valid ip_type", type_item->valuestring);
            return false;
        }
    }
    ip->type = static_cast<WifiIpType>(type);
    if(mgmt == WifiIpManagementStatic) {
        if(type == WifiIpTypeV6) {
            // The service cannot apply static IPv6 addresses.
            parse_error(e, "%s", "Static IPv6 is not implemented");
            return false;
        }
        // Evaluation stops at the first bad field, so e describes that one and is not overwritten
        // by a later one.
        return parse_ipv4(config, "address", &ip->ip4.address, e) && parse_ipv4(config, "mask", &ip->ip4.mask, e) &&
               parse_ipv4(config, "gateway", &ip->ip4.gateway, e);
    }
    return true;
}

bool wifi_connect_callback(VexaString* rest, struct mg_connection* c, struct mg_http_message* hm, void* context) {
    (void)context;
    if(!vexa_string_empty(rest)) return false;
    WifiCredentials credentials;
    WifiIpConfig ip;
    // parse_connect relies on this: an open network without a password leaves the passphrase
    // untouched, and dhcp leaves the addresses untouched.
    memset(&credentials, 0, sizeof(credentials));
    memset(&ip, 0, sizeof(ip));
    ParseError e = {};
    // The parser recurses per level on this thread's stack: a deeper body is no connect request.
    cJSON* root = json_depth_within(hm->body.ptr, hm->body.len, JSON_DEPTH_LIMIT) ?
                      cJSON_ParseWithLength(hm->body.ptr, hm->body.len) :
                      nullptr;
    const bool parsed = parse_connect(root, &credentials, &ip, &e);
    // The tree can go before the outcome is used, because the credentials and the error text are
    // copies. Deleting a null root does nothing.
    cJSON_Delete(root);
    if(!parsed) {
        memset(&credentials, 0, sizeof(credentials));
        http_reply_error(c, 400, e.text);
        return true;
    }
    Wifi* wifi = wifi_open(c);
    if(wifi != nullptr) {
        reply_status(c, wifi_connect(wifi, &credentials, &ip));
        vexa_record_close(RECORD_WIFI);
    }
    memset(&credentials, 0, sizeof(credentials));
    return true;
}

// The shared course of the routes that need no body: fn runs while the record is open, and its
// status becomes the reply.
bool wifi_simple(VexaString* rest, struct mg_connection* c, WifiStatus (*fn)(Wifi*)) {
    if(!vexa_string_empty(rest)) return false;
    Wifi* wifi = wifi_open(c);
    if(wifi == nullptr) return true;
    reply_status(c, fn(wifi));
    vexa_record_close(RECORD_WIFI);
    return true;
}

bool wifi_disconnect_callback(VexaString* rest, struct mg_connection* c, struct mg_http_message*, void*) {
    return wifi_simple(rest, c, wifi_disconnect);
}
bool wifi_enable_callback(VexaString* rest, struct mg_connection* c, struct mg_http_message*, void*) {
    return wifi_simple(rest, c, wifi_init);
}
bool wifi_disable_callback(VexaString* rest, struct mg_connection* c, struct mg_http_message*, void*) {
    return wifi_simple(rest, c, wifi_deinit);
}
bool wifi_forget_callback(VexaString* rest, struct mg_connection* c, struct mg_http_message*, void*) {
    if(!vexa_string_empty(rest)) return false;
    http_reply_error(c, 400, "Not implemented");
    return true;
}

bool wifi_status_callback(VexaString* rest, struct mg_connection* c, struct mg_http_message*, void*) {
    if(!vexa_string_empty(rest)) return false;
    Wifi* wifi = wifi_open(c);
    if(wifi == nullptr) return true;
    WifiInfo info;
    memset(&info, 0, sizeof(info));
    const WifiStatus status = wifi_get_info(wifi, &info);
    vexa_record_close(RECORD_WIFI);
    if(status != WifiStatusOk) {
        reply_status(c, status);
        return true;
    }
    cJSON* root = cJSON_CreateObject();
    // A value above WifiStateUp falls back to WifiStateDeinit, which keeps the index within the
    // three names. A new state needs a name in wifi_state and a fresh look at this bound.
    const WifiState state = info.state <= WifiStateUp ? info.state : WifiStateDeinit;
    cJSON_AddStringToObject(root, "state", wifi_state[state]);
    // The network fields are added just for a connected station; in other states the reply holds
    // "state" alone.
    if(state == WifiStateUp) {
        char ssid[WIFI_SSID_SIZE + 1] = {};
        memcpy(ssid, info.ssid, WIFI_SSID_SIZE);
        cJSON_AddStringToObject(root, "ssid", ssid);
        cJSON_AddStringToObject(root, "security",
                                info.securiy_mode < WifiSecurityModeMax ? security_modes[info.securiy_mode] : "Unknown");
        cJSON* ip = cJSON_AddObjectToObject(root, "ip_config");
        // The comparison yields 0 or 1 and serves as the index, so any value other than dynamic
        // reads as "static".
        cJSON_AddStringToObject(ip, "ip_method", wifi_ip_method[info.ip_config.mgmt == WifiIpManagementDynamic]);
        cJSON_AddStringToObject(ip, "ip_type", wifi_ip_type[info.ip_config.type == WifiIpTypeV6]);
        // Eight groups of four hex digits, seven colons and the terminator need 40 bytes, so the
        // longest IPv6 text fits.
        char address[48];
        if(info.ip_config.type == WifiIpTypeV6) {
            // Each word holds two groups, upper half first: 0x20010DB8 prints as 2001:DB8. Leading
            // zeros are dropped, but runs of zero groups are written out and not shortened to
            // "::".
            const uint32_t* w = info.ip_config.ip6.global.words;
            snprintf(address, sizeof(address), "%X:%X:%X:%X:%X:%X:%X:%X", (unsigned)(w[0] >> 16), (unsigned)(w[0] & 0xFFFF),
                     (unsigned)(w[1] >> 16), (unsigned)(w[1] & 0xFFFF), (unsigned)(w[2] >> 16), (unsigned)(w[2] & 0xFFFF),
                     (unsigned)(w[3] >> 16), (unsigned)(w[3] & 0xFFFF));
        } else {
            const uint8_t* a = info.ip_config.ip4.address.bytes;
            snprintf(address, sizeof(address), "%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
        }
        cJSON_AddStringToObject(ip, "address", address);
    }
    reply_json(c, root);
    return true;
}

const HttpHandler handlers_wifi[] = {
    {.uri = "networks", .method = "GET", .type = HttpHandlerCustom, .on_request = wifi_networks_callback},
    {.uri = "connect", .method = "POST", .type = HttpHandlerCustom, .on_request = wifi_connect_callback},
    {.uri = "disconnect", .method = "POST", .type = HttpHandlerCustom, .on_request = wifi_disconnect_callback},
    {.uri = "forget", .method = "POST", .type = HttpHandlerCustom, .on_request = wifi_forget_callback},
    {.uri = "enable", .method = "POST", .type = HttpHandlerCustom, .on_request = wifi_enable_callback},
    {.uri = "disable", .method = "POST", .type = HttpHandlerCustom, .on_request = wifi_disable_callback},
    {.uri = "status", .method = "GET", .type = HttpHandlerCustom, .on_request = wifi_status_callback},
};

}  // namespace

extern "C" {

// The returned pointer is the context that http_api_wifi_callback and http_api_wifi_free expect.
// calloc hands the handler list over zeroed before the table is added.
void* http_api_wifi_alloc(void) {
    auto* ctx = static_cast<WifiRoutesCtx*>(calloc(1, sizeof(WifiRoutesCtx)));
    // The count comes from the array itself, so a new route needs no more than a row in
    // handlers_wifi.
    http_handlers_add_table(&ctx->handlers, handlers_wifi, sizeof(handlers_wifi) / sizeof(handlers_wifi[0]));
    return ctx;
}

void http_api_wifi_free(void* context) {
    free(context);
}

// The context must come from http_api_wifi_alloc and not yet be freed, as it is cast without a
// check.
bool http_api_wifi_callback(VexaString* rest, struct mg_connection* c, struct mg_http_message* hm, void* context) {
    return http_handle_request(rest, &static_cast<WifiRoutesCtx*>(context)->handlers, c, hm);
}

}  // extern "C"
