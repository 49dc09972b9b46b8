/**
 * @file usb_network.h
 * The USB network device: the computer sees a USB network adapter (CDC-NCM)
 * and gets an address on a private two-host link from the device's DHCP
 * server. The record "usb_network" holds the interface and the pool.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "dhserver.h"
#include "lwip/netif.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_USB_NETWORK "usb_network"
#define USB_NETWORK_SETTINGS_PATH "/ext/data/settings/usb_network_settings.json"
#define USB_NETWORK_DHCP_ENTRIES 3
#define USB_NETWORK_HOSTNAME_MAX 63

typedef struct {
    struct netif netif_data;
    struct netif* netif; /**< set once the interface is added */
    dhcp_config_t dhcp_config;
    dhcp_entry_t dhcp_entries[USB_NETWORK_DHCP_ENTRIES];
} UsbNetwork;

typedef struct {
    uint8_t a, b, c, d;
} UsbNetworkIp;

typedef struct {
    UsbNetworkIp ip;
    UsbNetworkIp netmask;
    UsbNetworkIp gateway;
} UsbNetworkAddress;

/** True when `address` (network order) is one of the pool's, leased or not. */
bool usb_network_is_dhcp_addr(UsbNetwork* usb_network, uint32_t address);

const char* usb_network_settings_get_hostname(void);
UsbNetworkAddress usb_network_settings_get_address(void);
/** The device's own interface address (the host's side with bit 0 of the last byte inverted). */
const uint8_t* usb_network_settings_get_mac_address(void);

/** Fills the pool from the device's address: three entries after it, skipping it and 0. */
void usb_network_fill_pool(const UsbNetworkIp* ip, dhcp_entry_t* entries);

#ifdef __cplusplus
}
#endif
