// The web server's own pieces: the API root's and the input route's handlers,
// the access settings and what the routes ask of other services.
#pragma once

#include <input.h>

#include "web_server.h"

#ifdef __cplusplus
extern "C" {
#endif

#define WEB_SERVER_LISTEN_URL "http://0.0.0.0:80"
#define WEB_SERVER_ACCESS_FILE "/data/access.json"
#define WEB_SERVER_ACCESS_KEY_MIN 4
#define WEB_SERVER_ACCESS_KEY_MAX 10

typedef enum : uint8_t {
    ApiAccessModeDisabled = 0,
    ApiAccessModeEnabled = 1,
    ApiAccessModeKeyRequired = 2,
} ApiAccessMode;

/* The API root (rows "/api"). */
void* http_api_root_alloc(void);
void http_api_root_free(void* context);
bool http_api_root_callback(VexaString* rest, struct mg_connection* c, struct mg_http_message* hm, void* context);
bool http_api_root_hdr_callback(VexaString* rest, struct mg_connection* c, struct mg_http_message* hm, void* context);

/* Routes of the API sub-table. */
bool http_api_version_callback(VexaString* rest, struct mg_connection* c, struct mg_http_message* hm, void* context);
bool http_api_status_callback(VexaString* rest, struct mg_connection* c, struct mg_http_message* hm, void* context);
void* http_api_input_alloc(void);
void http_api_input_free(void* context);
bool http_api_input_callback(VexaString* rest, struct mg_connection* c, struct mg_http_message* hm, void* context);

/* The stored access key's protected form: "s1:" + salt + ":" + digest, in hex. */
#define WEB_SERVER_KEY_SALT_SIZE 16
#define WEB_SERVER_KEY_DIGEST_SIZE 32
/** Protects `key` with a fresh salt; the text goes to `out` (a VexaString). */
void web_server_key_protect(const char* key, VexaString* out);
/** True when `stored` is a protected form. */
bool web_server_key_is_protected(const char* stored);
/** Constant-time check of `token` (len bytes) against a protected form. */
bool web_server_key_matches(const char* stored, const char* token, size_t len);

/* What the routes ask of services that are not built yet; web_server_glue.cpp answers for
 * them until they are (power: none, USB network: no leases). */
typedef struct {
    bool is_charging;
    bool is_charged;
    uint8_t charge;        /**< percent */
    float voltage_battery; /**< mV */
    int32_t current_battery; /**< mA */
    float voltage_vbus;    /**< mV */
} WebServerPowerInfo;
/** The power service's snapshot; false when the service is not there. */
bool web_server_power_info(WebServerPowerInfo* info);
/** True when the address (network byte order) is a lease of the USB network's DHCP pool. */
bool web_server_is_usb_lease(uint32_t ip);

#ifdef __cplusplus
}
#endif
