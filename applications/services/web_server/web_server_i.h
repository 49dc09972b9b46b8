// The web server's own pieces: the API root's and the input route's handlers,
// the access settings and what the routes ask of other services.
#pragma once

#include <input.h>
#include <storage.h>

#include "web_server.h"

#include "canvas_app.h"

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

/** The access rule of "/api" for a row outside it (its head phase): true when the request
 *  goes on; otherwise it has been answered 403, or waits while its peer pays for a wrong key,
 *  and the row takes it as handled. */
bool http_api_gate(struct mg_connection* c, struct mg_http_message* hm);

/** What a wrong token costs its peer: the first HTTP_WRONG_KEY_DELAY_MS, doubled with each
 *  wrong one in a row up to HTTP_WRONG_KEY_DELAY_MAX_MS; HTTP_WRONG_KEY_PEERS peers are
 *  remembered at once (the one wrong longest ago makes way); held requests are looked at
 *  every HTTP_WRONG_KEY_TICK_MS. */
#define HTTP_WRONG_KEY_DELAY_MS 1000u
#define HTTP_WRONG_KEY_DELAY_MAX_MS 8000u
#define HTTP_WRONG_KEY_PEERS 16u
#define HTTP_WRONG_KEY_TICK_MS 50u

/** "/ws_test" echo clients at once (more are answered 503). */
#define WS_TEST_MAX_CLIENTS 4u

/** Upgrades the connection to a WebSocket with the takeover record the route has set; a
 *  refused upgrade (426) clears the record, so nothing of it is called for that connection.
 *  True when it is a WebSocket now. */
bool http_ws_upgrade(struct mg_connection* c, struct mg_http_message* hm);

/* Routes of the API sub-table. */
bool http_api_version_callback(VexaString* rest, struct mg_connection* c, struct mg_http_message* hm, void* context);
bool http_api_status_callback(VexaString* rest, struct mg_connection* c, struct mg_http_message* hm, void* context);
void* http_api_input_alloc(void);
void http_api_input_free(void* context);
bool http_api_input_callback(VexaString* rest, struct mg_connection* c, struct mg_http_message* hm, void* context);

/* The Wi-Fi routes (row "wifi", its own list). */
void* http_api_wifi_alloc(void);
void http_api_wifi_free(void* context);
bool http_api_wifi_callback(VexaString* rest, struct mg_connection* c, struct mg_http_message* hm, void* context);

/* The storage and asset routes (rows "storage" and "assets"). */
#define HTTP_STORAGE_PATH_SIZE 64          /**< paths of at most 63 characters */
#define HTTP_ASSET_NAME_SIZE 32            /**< application ids and file names of at most 31 */
#define HTTP_ASSETS_ROOT "/ext/assets"
#define HTTP_STORAGE_FREE_RESERVE (1024u * 1024u) /**< left free on the card by every upload */
/** How long a write waits for another thread to close the old file before it is refused. */
#define HTTP_STORAGE_HOLDER_WAIT_MS 250u
void* http_api_storage_alloc(void);
void http_api_storage_free(void* context);
bool http_api_storage_callback(VexaString* rest, struct mg_connection* c, struct mg_http_message* hm, void* context);
bool http_api_storage_hdr_callback(VexaString* rest, struct mg_connection* c, struct mg_http_message* hm, void* context);
void* http_api_assets_alloc(void);
void http_api_assets_free(void* context);
bool http_api_assets_callback(VexaString* rest, struct mg_connection* c, struct mg_http_message* hm, void* context);
bool http_api_assets_hdr_callback(VexaString* rest, struct mg_connection* c, struct mg_http_message* hm, void* context);

/** The storage path rule on a decoded path: at most 63 characters, "/ext" or below, no ".."
 *  step, no backslash, drive prefix or control byte. */
bool http_storage_path_is_sane(const char* path);
/** An application id or file name: one name of 1 to 31 characters, no separator, no ".." or
 *  "." step, no control byte. */
bool http_asset_name_is_sane(const char* name);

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

/* The BLE routes (rows "ble"). */
void* http_api_ble_alloc(void);
void http_api_ble_free(void* context);
bool http_api_ble_callback(VexaString* rest, struct mg_connection* c, struct mg_http_message* hm, void* context);

/* What the BLE routes ask of the BLE service (web_server_glue_ble.cpp); false when the
 * service is not there or the co-processor did not answer in time. */
bool web_server_ble_start(void);
bool web_server_ble_stop(void);
typedef struct {
    const char* state; /**< the service's state name */
    bool enabled;
} WebServerBleStatus;
bool web_server_ble_status(WebServerBleStatus* status);

/* The draw route (row "display"). */
#define HTTP_DISPLAY_CANVAS_WAIT_MS 2000U /**< how long a draw waits for the canvas to appear */
/** The draw body read into `app_id` and `elements` (emptied first); false, with nothing left
 *  in `elements`, for a body the draw route refuses with 400. */
bool http_display_parse_draw(struct mg_str body, VexaString* app_id, CanvasElementsArray_t* elements);
/* The update route: a package streamed into HTTP_UPDATE_ROOT "/upload.tar", unpacked into
 * HTTP_UPDATE_ROOT "/<name>", checked and armed; the device resets once the connection closes. */
#define HTTP_UPDATE_ROOT "/ext/update"
#define HTTP_UPDATE_MANIFEST_NAME "update.json"
#define HTTP_UPDATE_TEMP_NAME "upload.tar" /**< the package while it arrives; no package name */
#define HTTP_UPDATE_DEFAULT_NAME "firmware"
#define HTTP_UPDATE_NAME_SIZE 32                    /**< package names of at most 31 characters */
#define HTTP_UPDATE_SIZE_MAX (40u * 1024u * 1024u)  /**< largest package body */
#define HTTP_UPDATE_ENTRIES_MAX 256u /**< entries a package may have (ours have a handful) */
/** The thread that unpacks, checks and (on failure) removes a package, off the poll loop. */
#define HTTP_UPDATE_THREAD_NAME "UpdateCheck"
#define HTTP_UPDATE_THREAD_STACK 4096u
bool http_api_update_hdr_callback(VexaString* rest, struct mg_connection* c, struct mg_http_message* hm, void* context);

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
/** The running application's name (the loader's); false when none runs. */
bool web_server_running_app(VexaString* name);
/** Asks the desktop to replace the running application with `appid`; false when it cannot. */
bool web_server_replace_app(const char* appid);
/** Stops the running application (the loader's exit signal). */
void web_server_stop_app(void);
/** Hands elements to the canvas the caller holds (canvas_show_elements). */
bool web_server_canvas_show(void* canvas, const char* app_id, const CanvasElementsArray_t* elements);

/* The displays, the sound and the screens (web_server_glue.cpp); false while the service
 * is not there. Displays: 0 the front, 1 the back. */
#define WEB_SERVER_DISPLAY_FRONT 0u
#define WEB_SERVER_DISPLAY_BACK 1u
#define WEB_SERVER_BRIGHTNESS_AUTO 255u
#define WEB_SERVER_FRONT_FRAME_SIZE 3456u /**< 72 x 16, B, G, R a pixel */
#define WEB_SERVER_BACK_FRAME_SIZE 6400u  /**< 160 x 80 grey, packed 4 bits a pixel (left in the low nibble) */
/** The brightness settings, 0..100 or WEB_SERVER_BRIGHTNESS_AUTO. */
bool web_server_brightness_get(uint8_t* front, uint8_t* back);
bool web_server_brightness_set(uint8_t display, uint8_t brightness);
/** Starts the sound file `path`; false when it could not start (or no sound service). */
bool web_server_audio_play(const char* path);
bool web_server_audio_stop(void);
bool web_server_audio_volume_get(float* volume);
/** `volume` within 0..1. */
bool web_server_audio_volume_set(float volume);
/** The display's frame as it streams (front copied, back packed), taken under the GUI lock
 *  into `out` of WEB_SERVER_FRONT_FRAME_SIZE or WEB_SERVER_BACK_FRAME_SIZE bytes. */
bool web_server_screen_capture(uint8_t display, uint8_t* out);

/* The display and audio routes (rows "display" and "audio"). */
void* http_api_display_alloc(void);
void http_api_display_free(void* context);
void* http_api_audio_alloc(void);
void http_api_audio_free(void* context);
/** A percentage of the query: digits only, 0..100; HTTP_QUERY_NOT_A_PERCENT otherwise. */
#define HTTP_QUERY_NOT_A_PERCENT 0xFFFFu
unsigned http_query_percent(const char* text);
/** A path inside an application's asset folder: relative, no ".." step. */
bool http_asset_path_is_sane(const char* path);
/** A sub-table's request handler: its context is the table's list. */
bool http_api_table_callback(VexaString* rest, struct mg_connection* c, struct mg_http_message* hm, void* context);

/* Screen streaming (rows "screen" and "screen/ws"). */
#define HTTP_STREAM_MAX_CLIENTS 4u
#define HTTP_STREAM_HEARTBEAT_MS 10000u
#define HTTP_STREAM_FRAME_PERIOD_MS 100u
#define HTTP_STREAM_COMPRESSED_SIZE 7000u
bool http_api_streaming_single_frame_callback(VexaString* rest, struct mg_connection* c, struct mg_http_message* hm,
                                              void* context);
void* http_api_streaming_ws_alloc(void);
void http_api_streaming_ws_free(void* context);
bool http_api_streaming_ws_callback(VexaString* rest, struct mg_connection* c, struct mg_http_message* hm, void* context);
/** Sets the boot mode Update in the non-volatile record. */
void web_server_arm_update(void);
/** Resets the microcontroller (the armed update runs then). */
void web_server_reset_device(void);

#ifdef __cplusplus
}
#endif
