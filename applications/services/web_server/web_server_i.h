// The web server's own pieces: the API root's and the input route's handlers,
// the access settings and what the routes ask of other services.
#pragma once

#include <input.h>
#include <storage.h>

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

/* The storage and asset routes (rows "storage" and "assets"). */
#define HTTP_STORAGE_PATH_SIZE 64          /**< paths of at most 63 characters */
#define HTTP_ASSET_NAME_SIZE 32            /**< application ids and file names of at most 31 */
#define HTTP_ASSETS_ROOT "/ext/assets"
#define HTTP_STORAGE_FREE_RESERVE (1024u * 1024u) /**< left free on the card by every upload */
void* http_api_storage_alloc(void);
void http_api_storage_free(void* context);
bool http_api_storage_callback(VexaString* rest, struct mg_connection* c, struct mg_http_message* hm, void* context);
bool http_api_storage_hdr_callback(VexaString* rest, struct mg_connection* c, struct mg_http_message* hm, void* context);
void* http_api_assets_alloc(void);
void http_api_assets_free(void* context);
bool http_api_assets_callback(VexaString* rest, struct mg_connection* c, struct mg_http_message* hm, void* context);
bool http_api_assets_hdr_callback(VexaString* rest, struct mg_connection* c, struct mg_http_message* hm, void* context);

/** The storage path rule: "path" of the query decoded into `path` (at most size - 1 characters),
 *  one trailing "/" removed, inside "/ext", no ".." step. False: 400. */
bool http_storage_path_from_query(const struct mg_str* query, char* path, size_t size);
/** The path as the card compares names: separators collapsed, "." steps, trailing dots and
 *  spaces dropped, letters folded. */
void http_storage_canonical_path(const char* path, VexaString* out);
/** True for the files that hold keys (never read or overwritten through the API). */
bool http_storage_is_secret(const char* path);
/** True for a file that holds keys or a folder with one inside (never removed through the API). */
bool http_storage_holds_secret(const char* path);
/** True for the volume "/ext" itself, however written. */
bool http_storage_is_volume_root(const char* path);
/** False when a name with a '~' is not a long name of its folder (a short-name alias). */
bool http_storage_names_by_long_name(Storage* storage, const char* path);
/** True while a streamed write holds the file open. */
bool http_storage_is_being_written(const char* path);
/** Takes the connection's body over into the file `path` (the streamed write of the storage and
 *  asset routes); the refusals answer at once. Always true. */
bool http_storage_stream_to_file(struct mg_connection* c, struct mg_http_message* hm, const char* path,
                                 const char* log_tag, const char* log_verb);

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
