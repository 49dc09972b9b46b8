// The web server's own pieces: the API root's and the input route's handlers,
// the access settings and what the routes ask of other services.
#pragma once

#include <input.h>

#include "web_server.h"

#include "toolbox/api_access.h"

#ifdef __cplusplus
extern "C" {
#endif

#define WEB_SERVER_LISTEN_URL "http://0.0.0.0:80"
#define WEB_SERVER_ACCESS_FILE "/data/access.json"
#define WEB_SERVER_ACCESS_KEY_MIN API_ACCESS_KEY_LENGTH_MIN
#define WEB_SERVER_ACCESS_KEY_MAX API_ACCESS_KEY_LENGTH_MAX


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

/** Protects `key` (toolbox/api_access.h) with a fresh salt; the text goes to `out`. */
void web_server_key_protect(const char* key, VexaString* out);

/* What the routes ask of other services; web_server_glue.cpp answers from the power
 * service, and with no leases until the USB network is built. */
typedef struct {
    bool is_charging;
    bool is_charged; /**< charging has ended with the battery full */
    uint8_t charge;        /**< percent */
    float voltage_battery; /**< mV */
    int32_t current_battery; /**< mA */
    float voltage_vbus;    /**< mV */
    bool is_battery_absent; /**< the device runs from USB without a battery */
} WebServerPowerInfo;
/** The power service's snapshot; false when the service is not there. */
bool web_server_power_info(WebServerPowerInfo* info);
/** True when the address (network byte order) is a lease of the USB network's DHCP pool. */
bool web_server_is_usb_lease(uint32_t ip);

#ifdef __cplusplus
}
#endif
