/**
 * @file usbd.h
 * The device stack: start, task loop, state, control transfers, the
 * application's descriptor and event callbacks, and the descriptor macros.
 */
#pragma once

#include "common/tusb_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Starts the device stack on `rhport` (the controller's driver and its interrupt). */
bool tud_rhport_init(uint8_t rhport, const tusb_rhport_init_t* rh_init);
bool tud_inited(void);
/** Runs the stack's queued events; waits up to `timeout_ms` for the first (UINT32_MAX: forever). */
void tud_task_ext(uint32_t timeout_ms, bool in_isr);
static inline void tud_task(void) { tud_task_ext(UINT32_MAX, false); }
/** The controller's interrupt: moves its events into the stack's queue. */
void tud_int_handler(uint8_t rhport);

tusb_speed_t tud_speed_get(void);
bool tud_connected(void);
/** Configured by the host. */
bool tud_mounted(void);
bool tud_suspended(void);
static inline bool tud_ready(void) { return tud_mounted() && !tud_suspended(); }
bool tud_remote_wakeup(void);
bool tud_disconnect(void);
bool tud_connect(void);

/** Answers a control request with `len` bytes of `buffer` (at most wLength go), then the status stage. */
bool tud_control_xfer(uint8_t rhport, const tusb_control_request_t* request, void* buffer, uint16_t len);
/** Answers a request without data stage. */
bool tud_control_status(uint8_t rhport, const tusb_control_request_t* request);

/* ---- callbacks the application provides ---- */
const uint8_t* tud_descriptor_device_cb(void);
const uint8_t* tud_descriptor_configuration_cb(uint8_t index);
const uint16_t* tud_descriptor_string_cb(uint8_t index, uint16_t langid);
/* Weak: without them the request is refused. */
const uint8_t* tud_descriptor_bos_cb(void);
const uint8_t* tud_descriptor_device_qualifier_cb(void);
const uint8_t* tud_descriptor_other_speed_configuration_cb(uint8_t index);
void tud_mount_cb(void);
void tud_umount_cb(void);
void tud_suspend_cb(bool remote_wakeup_en);
void tud_resume_cb(void);
/** Vendor-type requests, at each stage; false stalls the request. */
bool tud_vendor_control_xfer_cb(uint8_t rhport, uint8_t stage, const tusb_control_request_t* request);

/* ---- descriptor templates ---- */
#define TUD_CONFIG_DESC_LEN 9
#define TUD_CONFIG_DESCRIPTOR(config_num, _itfcount, _stridx, _total_len, _attribute, _power_ma)          \
    9, TUSB_DESC_CONFIGURATION, U16_TO_U8S_LE(_total_len), _itfcount, config_num, _stridx, TU_BIT(7) | (_attribute), \
        (_power_ma) / 2

#define TUD_BOS_DESC_LEN 5
#define TUD_BOS_DESCRIPTOR(_total_len, _caps_num) 5, TUSB_DESC_BOS, U16_TO_U8S_LE(_total_len), _caps_num

/* Platform capability ids (little-endian UUIDs of the WebUSB and Microsoft OS 2.0 specifications). */
#define TUD_BOS_WEBUSB_UUID 0x38, 0xB6, 0x08, 0x34, 0xA9, 0x09, 0xA0, 0x47, 0x8B, 0xFD, 0xA0, 0x76, 0x88, 0x15, 0xB6, 0x65
#define TUD_BOS_MS_OS_20_UUID 0xDF, 0x60, 0xDD, 0xD8, 0x89, 0x45, 0xC7, 0x4C, 0x9C, 0xD2, 0x65, 0x9D, 0x9E, 0x64, 0x8A, 0x9F

#define TUD_BOS_WEBUSB_DESC_LEN 24
#define TUD_BOS_WEBUSB_DESCRIPTOR(_vendor_code, _ipage)                                                    \
    TUD_BOS_WEBUSB_DESC_LEN, TUSB_DESC_DEVICE_CAPABILITY, DEVICE_CAPABILITY_PLATFORM, 0x00, TUD_BOS_WEBUSB_UUID, \
        U16_TO_U8S_LE(0x0100), _vendor_code, _ipage

#define TUD_BOS_MS_OS_20_DESC_LEN 28
#define TUD_BOS_MS_OS_20_DESCRIPTOR(_desc_set_len, _vendor_code)                                               \
    TUD_BOS_MS_OS_20_DESC_LEN, TUSB_DESC_DEVICE_CAPABILITY, DEVICE_CAPABILITY_PLATFORM, 0x00, TUD_BOS_MS_OS_20_UUID, \
        U32_TO_U8S_LE(0x06030000), U16_TO_U8S_LE(_desc_set_len), _vendor_code, 0

/* CDC-NCM function: interface association, control interface with its functional
 * descriptors and notification endpoint, data interface (alternates 0 and 1). */
#define CDC_COMM_SUBCLASS_NETWORK_CONTROL_MODEL 0x0D
#define CDC_FUNC_DESC_HEADER 0x00
#define CDC_FUNC_DESC_UNION 0x06
#define CDC_FUNC_DESC_ETHERNET_NETWORKING 0x0F
#define CDC_FUNC_DESC_NCM 0x1A
#define NCM_DATA_PROTOCOL_NETWORK_TRANSFER_BLOCK 0x01

#define TUD_CDC_NCM_DESC_LEN (8 + 9 + 5 + 5 + 13 + 6 + 7 + 9 + 9 + 7 + 7)
#define TUD_CDC_NCM_DESCRIPTOR(_itfnum, _desc_stridx, _mac_stridx, _ep_notif, _ep_notif_size, _epout, _epin, _epsize, \
                               _maxsegmentsize)                                                                      \
    8, TUSB_DESC_INTERFACE_ASSOCIATION, _itfnum, 2, TUSB_CLASS_CDC, CDC_COMM_SUBCLASS_NETWORK_CONTROL_MODEL, 0, 0,       \
        9, TUSB_DESC_INTERFACE, _itfnum, 0, 1, TUSB_CLASS_CDC, CDC_COMM_SUBCLASS_NETWORK_CONTROL_MODEL, 0, _desc_stridx, \
        5, TUSB_DESC_CS_INTERFACE, CDC_FUNC_DESC_HEADER, U16_TO_U8S_LE(0x0110),                                          \
        5, TUSB_DESC_CS_INTERFACE, CDC_FUNC_DESC_UNION, _itfnum, (uint8_t)((_itfnum) + 1),                               \
        13, TUSB_DESC_CS_INTERFACE, CDC_FUNC_DESC_ETHERNET_NETWORKING, _mac_stridx, 0, 0, 0, 0,                          \
        U16_TO_U8S_LE(_maxsegmentsize), U16_TO_U8S_LE(0), 0,                                                            \
        6, TUSB_DESC_CS_INTERFACE, CDC_FUNC_DESC_NCM, U16_TO_U8S_LE(0x0100), 0,                                          \
        7, TUSB_DESC_ENDPOINT, _ep_notif, TUSB_XFER_INTERRUPT, U16_TO_U8S_LE(_ep_notif_size), 50,                        \
        9, TUSB_DESC_INTERFACE, (uint8_t)((_itfnum) + 1), 0, 0, TUSB_CLASS_CDC_DATA, 0,                                  \
        NCM_DATA_PROTOCOL_NETWORK_TRANSFER_BLOCK, 0,                                                                    \
        9, TUSB_DESC_INTERFACE, (uint8_t)((_itfnum) + 1), 1, 2, TUSB_CLASS_CDC_DATA, 0,                                  \
        NCM_DATA_PROTOCOL_NETWORK_TRANSFER_BLOCK, 0,                                                                    \
        7, TUSB_DESC_ENDPOINT, _epin, TUSB_XFER_BULK, U16_TO_U8S_LE(_epsize), 0,                                         \
        7, TUSB_DESC_ENDPOINT, _epout, TUSB_XFER_BULK, U16_TO_U8S_LE(_epsize), 0

#ifdef __cplusplus
}
#endif
