// The Wi-Fi service's own record, wire images and settings.
#pragma once

#include "wifi.h"

#include "core/api_lock.h"
#include "core/event_loop.h"
#include "core/event_loop_timer.h"
#include "core/message_queue.h"
#include "core/semaphore.h"
#include "core/thread.h"
#include "intercom.h"
#include "lwip/netif.h"

#define WIFI_TAG "WifiSrv"
#define WIFI_SETTINGS_PATH "/data/settings.json"

/** A request without an answer within this time fails with WifiStatusError. */
#define WIFI_REQUEST_TIMEOUT_MS 10000U
/** How long a dynamic address may take before the connection is reported failed. */
#define WIFI_DHCP_TIMEOUT_MS 30000U

typedef enum : uint8_t {
    WifiRequestTypeInit = 0,
    WifiRequestTypeDeinit = 1,
    WifiRequestTypeScan = 2,
    WifiRequestTypeConnect = 3,
    WifiRequestTypeDisconnect = 4,
    WifiRequestTypeGetInfo = 5,
} WifiRequestType;

// Bytes 2-3 of a request carry its number (little-endian, never 0); the co-processor gives it
// back in bytes 2-3 of the answer, so an answer is matched to its request, not only its type.
typedef struct {
    WifiRequestType type;
    uint8_t padding;
    uint16_t sequence;
    union {
        struct {
            WifiCredentials credentials;
            uint8_t padding;
            WifiIpConfig ip_config;
        } connect;
        uint8_t raw[164];
    };
} WifiWireRequest;

typedef struct {
    WifiRequestType type;
    WifiStatus status;
    uint16_t sequence;  // the answered request's
    union {
        struct {
            WifiScanResult results[WIFI_SCAN_RESULTS_MAX];
            uint8_t count;
            uint8_t padding[3];
        } scan;
        WifiInfo info;
        WifiHardwareAddress hw_address;
        uint8_t raw[1012];
    };
} WifiWireResponse;

static_assert(sizeof(WifiWireRequest) == 168);
static_assert(offsetof(WifiWireRequest, sequence) == 2 && offsetof(WifiWireResponse, sequence) == 2);
static_assert(offsetof(WifiWireRequest, connect.ip_config) == 104);
static_assert(sizeof(WifiWireResponse) == 1016);
static_assert(offsetof(WifiWireResponse, scan.count) == 1012);

typedef struct {
    WifiRequestType request_type;
    WifiStatus status;
    union {
        struct {
            const WifiCredentials* credentials;
            const WifiIpConfig* ip_config;
        } connect_message;
        struct {
            WifiScanResult* data;
            uint8_t* count;
            uint8_t max_count;
        } scan_message;
        struct {
            WifiInfo* info;
        } get_info_message;
    };
    VexaApiLock lock;
} WifiMessage;

typedef struct {
    WifiCredentials credentials;
    WifiIpConfig ip_config;
    bool enabled;
} WifiSettings;

struct Wifi {
    VexaEventLoop* event_loop;
    VexaSemaphore* access_semaphore;
    VexaPubSub* pubsub;
    Intercom* intercom;
    WifiMessage* current_message;
    struct netif netif;
    WifiWireRequest request;
    // The answers the link's receive thread handed over, in their order (WIFI_RESPONSE_QUEUE_DEPTH).
    VexaMessageQueue* response_queue;
    // The answer being handled, on the service's thread.
    WifiWireResponse response;
    WifiSettings settings;
    bool settings_applied;
    // Watches the request in flight (WIFI_REQUEST_TIMEOUT_MS).
    VexaEventLoopTimer* request_timer;
    // The number of the request in flight (0: none); the last one given out.
    uint16_t sequence_in_flight;
    uint16_t sequence_last;
    // Answers that matched no request in flight (late, repeated or foreign): counted and dropped.
    uint32_t answers_dropped;
    // Applies the settings: at start, and again whenever the co-processor lost its state.
    VexaThread* startup_thread;
    // A handshake came while the thread ran: it looks again once it is done.
    bool recheck_pending;
    // The thread runs after a handshake: it acts only when the co-processor forgot its state.
    bool recovering;
    // The Disconnect in flight undoes a Connect that got no address; the caller waits for it.
    bool undo_connect;
    VexaPubSubSubscription* intercom_subscription;
    // The IP configuration the interface was last brought up with (the settings' until then).
    WifiIpConfig net_config;
};

// The answer to the request in flight, and a few late or rogue ones behind it.
#define WIFI_RESPONSE_QUEUE_DEPTH 4

#define WIFI_EVENT_REQUEST (1U << 0)
#define WIFI_EVENT_RESPONSE (1U << 1)
#define WIFI_EVENT_STARTUP_DONE (1U << 2)
#define WIFI_EVENT_LINK_SYNCED (1U << 3)

// Settings (wifi_settings.cpp).
/** Parses the file's text; false when any rule fails. A plain-text "psk", or one protected under
 *  the old key, sets `*plain_psk` (the file is to be written back protected). */
bool wifi_settings_parse(WifiSettings* settings, const char* text, size_t size, bool* plain_psk);
/** The file's text (free with cJSON_free); the passphrase only in its protected form. */
char* wifi_settings_print(const WifiSettings* settings);
bool wifi_settings_save(const WifiSettings* settings);
/** Reads the file; on any failure the defaults, written back. */
void wifi_load_settings(Wifi* wifi);
/** The security mode's name in the file ("open", "wpa2", ...); NULL when out of range. */
const char* wifi_security_mode_get_name(WifiSecurityMode mode);

// The passphrase's protection (wifi_secret.cpp): AES-256-GCM under the passphrase's own key,
// derived from the device secret made at random on the device's first need and kept in the
// last 32 bytes of the OTP area (vexa_hal_device_key.h).
/** The protected text of a 64-byte passphrase field (hex); false on a failure. */
bool wifi_secret_protect(const char passphrase[WIFI_PASSPHRASE_SIZE], char* out, size_t out_size);
/** The passphrase field back from its protected text; false when it is not this device's.
 *  `*old_key` tells that an older build protected it under the device secret itself. */
bool wifi_secret_unprotect(const char* text, char passphrase[WIFI_PASSPHRASE_SIZE], bool* old_key);
#define WIFI_SECRET_TEXT_SIZE ((12 + WIFI_PASSPHRASE_SIZE + 16) * 2 + 1)

// The network interface (wifi_net.cpp).
void wifi_net_init(Wifi* wifi);
void wifi_net_set_hw_address(Wifi* wifi, const WifiHardwareAddress* address);
/** Brings the interface up; with DHCP waits (bounded) for an address. False when none came. */
bool wifi_net_up(Wifi* wifi, const WifiIpConfig* ip_config);
/** Stops DHCP (its release sent through the station while it is still joined) and takes the
 * interface down. */
void wifi_net_down(Wifi* wifi);
void wifi_net_get_ip_config(Wifi* wifi, WifiIpConfig* ip_config);
