// Inside the USB network device: settings parsing and the descriptor set.
#pragma once

#include <stddef.h>

#include "usb_network.h"

/** The settings as loaded (defaults before). */
typedef struct {
    char hostname[USB_NETWORK_HOSTNAME_MAX + 1];
    UsbNetworkAddress address;
    uint8_t host_mac[6];   /**< the computer's side (string descriptor 5) */
    uint8_t device_mac[6]; /**< the device's interface */
} UsbNetworkSettings;

/** Defaults, then the keys of the JSON text that are valid; false when the text does not parse. */
bool usb_network_settings_parse(UsbNetworkSettings* settings, const char* text, size_t length);
void usb_network_settings_defaults(UsbNetworkSettings* settings);
/** Loads the settings file (logs what it found). */
void usb_network_settings_init(void);
/** A host name of 1 to 63 letters, digits and hyphens. */
bool usb_network_hostname_valid(const char* name, size_t length);
/** Parses "%u.%u.%u.%u" with each number at most 255. */
bool usb_network_parse_ip(const char* text, UsbNetworkIp* ip);

extern UsbNetworkSettings usb_network_settings;

/** The interface's link output: "in use" unless the host has the device configured and awake. */
err_t usb_network_linkoutput(struct netif* netif, struct pbuf* p);

/** The Microsoft OS 2.0 descriptor set's size. */
#define USB_NETWORK_MS_OS_20_SIZE 178
