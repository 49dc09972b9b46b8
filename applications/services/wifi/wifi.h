/**
 * @file wifi.h
 * The Wi-Fi service: the host side of the co-processor's station. Each call
 * is one request on the link's channel 1 and blocks until the co-processor
 * answers (or the service gives up on it); the service keeps the network
 * interface "WL" in step and the settings in "/data/settings.json".
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "core/pubsub.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_WIFI "wifi"

typedef enum : uint8_t {
    WifiStatusOk = 0,
    WifiStatusError = 1,
    WifiStatusNotInitialized = 2,
    WifiStatusAlreadyInitialized = 3,
    WifiStatusFailedToInitialize = 4,
    WifiStatusAlreadyConnected = 5,
    WifiStatusAccessPointNotFound = 6,
    WifiStatusNotValidForThisCommand = 7,
    /** The station joined, but the DHCP client got no address in time (set by the host, never sent). */
    WifiStatusNoAddress = 8,
    WifiStatusMax = 9,
} WifiStatus;

typedef enum : uint8_t {
    WifiStateDeinit = 0,
    WifiStateDown = 1,
    WifiStateUp = 2,
} WifiState;

typedef enum : uint8_t {
    WifiSecurityModeOpen = 0,
    WifiSecurityModeWpa = 1,
    WifiSecurityModeWpa2 = 2,
    WifiSecurityModeWep = 3,
    WifiSecurityModeWpaEnterprise = 4,
    WifiSecurityModeWpa2Enterprise = 5,
    WifiSecurityModeWpaWpa2Mixed = 6,
    WifiSecurityModeWpa3 = 7,
    WifiSecurityModeWpa3Transition = 8,
    WifiSecurityModeWpa3Enterprise = 9,
    WifiSecurityModeWpa3TransitionEnterprise = 10,
    WifiSecurityModeMax = 11,
} WifiSecurityMode;

typedef enum : uint8_t {
    WifiIpManagementStatic = 0,
    WifiIpManagementDynamic = 1,
} WifiIpManagement;

typedef enum : uint8_t {
    WifiIpTypeV4 = 0,
    WifiIpTypeV6 = 1,
} WifiIpType;

#define WIFI_SSID_SIZE 34
#define WIFI_PASSPHRASE_SIZE 64

typedef struct {
    char ssid[WIFI_SSID_SIZE];             /**< at most 33 characters, NUL-padded */
    char passphrase[WIFI_PASSPHRASE_SIZE]; /**< NUL-padded; 64 characters fill it */
    WifiSecurityMode security_mode;
} WifiCredentials;

/** Four bytes in network order: byte 0 is the first dotted number. */
typedef struct {
    uint8_t bytes[4];
} WifiIpv4;

typedef struct {
    uint32_t words[4];
} WifiIpv6;

typedef struct {
    WifiIpManagement mgmt;
    WifiIpType type;
    uint8_t padding[2];
    struct {
        WifiIpv4 address;
        WifiIpv4 gateway;
        WifiIpv4 mask;
    } ip4;
    struct {
        WifiIpv6 local;
        WifiIpv6 global;
        WifiIpv6 gateway;
    } ip6;
} WifiIpConfig;

typedef struct {
    char ssid[WIFI_SSID_SIZE];
    WifiSecurityMode security_mode;
    uint8_t rssi;
} WifiScanResult;

typedef struct {
    char ssid[WIFI_SSID_SIZE];
    WifiSecurityMode securiy_mode;
    uint8_t padding;
    WifiIpConfig ip_config;
    WifiState state;
    uint8_t padding2[3];
} WifiInfo;

typedef struct {
    uint8_t bytes[6];
} WifiHardwareAddress;

#ifdef __cplusplus
static_assert(sizeof(WifiCredentials) == 99);
static_assert(sizeof(WifiIpConfig) == 64);
static_assert(sizeof(WifiScanResult) == 36);
static_assert(sizeof(WifiInfo) == 104);
static_assert(offsetof(WifiInfo, ip_config) == 36 && offsetof(WifiInfo, state) == 100);
#endif

/** The most scan results one response carries. */
#define WIFI_SCAN_RESULTS_MAX 28

typedef struct Wifi Wifi;

WifiStatus wifi_init(Wifi* wifi);
WifiStatus wifi_deinit(Wifi* wifi);
WifiStatus wifi_scan(Wifi* wifi, WifiScanResult* results, uint8_t* count, uint8_t max_count);
WifiStatus wifi_connect(Wifi* wifi, const WifiCredentials* credentials, const WifiIpConfig* ip_config);
WifiStatus wifi_disconnect(Wifi* wifi);
WifiStatus wifi_get_info(Wifi* wifi, WifiInfo* info);

/** The hub announcing each new WifiState (the message points at it). */
VexaPubSub* wifi_get_pubsub(Wifi* wifi);

/** The service thread's entry. */
int32_t wifi_srv(void* context);

#ifdef __cplusplus
}
#endif
