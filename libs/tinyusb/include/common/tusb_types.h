/**
 * @file tusb_types.h
 * USB 2.0 types, enumerations and descriptor records.
 */
#pragma once

#include "tusb_common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Gives the numeric codes and byte layouts of USB control traffic, shared by the device stack, its
   class drivers and the controller driver. The packed records are laid straight over descriptor
   bytes: the NCM driver steps through a configuration by each record's length byte, checks its
   type byte, then casts the pointer to the matching record. A control request arrives as the
   eight-byte SETUP record, whose type, recipient and request code choose the handler. Multi-byte
   fields are read in place, so their values are right only on a little-endian processor. */
typedef enum { TUSB_ROLE_INVALID = 0, TUSB_ROLE_DEVICE = 1, TUSB_ROLE_HOST = 2 } tusb_role_t;

/* Full speed is zero, so a zeroed speed field reads as full speed rather than as unset. */
typedef enum {
    TUSB_SPEED_FULL = 0,
    TUSB_SPEED_LOW = 1,
    TUSB_SPEED_HIGH = 2,
    TUSB_SPEED_AUTO = 0xff,
} tusb_speed_t;

typedef struct {
    tusb_role_t role;
    tusb_speed_t speed;
} tusb_rhport_init_t;

/* The order is fixed by USB: these values equal the low two bits of an endpoint's bmAttributes,
   which ncmd_open masks with 3 before comparing. */
typedef enum {
    TUSB_XFER_CONTROL = 0,
    TUSB_XFER_ISOCHRONOUS,
    TUSB_XFER_BULK,
    TUSB_XFER_INTERRUPT,
} tusb_xfer_type_t;

typedef enum { TUSB_DIR_OUT = 0, TUSB_DIR_IN = 1 } tusb_dir_t;

typedef enum {
    TUSB_DESC_DEVICE = 0x01,
    TUSB_DESC_CONFIGURATION = 0x02,
    TUSB_DESC_STRING = 0x03,
    TUSB_DESC_INTERFACE = 0x04,
    TUSB_DESC_ENDPOINT = 0x05,
    TUSB_DESC_DEVICE_QUALIFIER = 0x06,
    TUSB_DESC_OTHER_SPEED_CONFIG = 0x07,
    TUSB_DESC_INTERFACE_POWER = 0x08,
    TUSB_DESC_OTG = 0x09,
    TUSB_DESC_DEBUG = 0x0A,
    TUSB_DESC_INTERFACE_ASSOCIATION = 0x0B,
    TUSB_DESC_BOS = 0x0F,
    TUSB_DESC_DEVICE_CAPABILITY = 0x10,
    TUSB_DESC_CS_INTERFACE = 0x24,
    TUSB_DESC_CS_ENDPOINT = 0x25,
} tusb_desc_type_t;

/* USB reserves codes 2 and 4, so the gaps must stay. */
typedef enum {
    TUSB_REQ_GET_STATUS = 0,
    TUSB_REQ_CLEAR_FEATURE = 1,
    TUSB_REQ_SET_FEATURE = 3,
    TUSB_REQ_SET_ADDRESS = 5,
    TUSB_REQ_GET_DESCRIPTOR = 6,
    TUSB_REQ_SET_DESCRIPTOR = 7,
    TUSB_REQ_GET_CONFIGURATION = 8,
    TUSB_REQ_SET_CONFIGURATION = 9,
    TUSB_REQ_GET_INTERFACE = 10,
    TUSB_REQ_SET_INTERFACE = 11,
    TUSB_REQ_SYNCH_FRAME = 12,
} tusb_request_code_t;

typedef enum {
    TUSB_REQ_FEATURE_EDPT_HALT = 0,
    TUSB_REQ_FEATURE_REMOTE_WAKEUP = 1,
    TUSB_REQ_FEATURE_TEST_MODE = 2,
} tusb_request_feature_selector_t;

typedef enum {
    TUSB_REQ_TYPE_STANDARD = 0,
    TUSB_REQ_TYPE_CLASS,
    TUSB_REQ_TYPE_VENDOR,
    TUSB_REQ_TYPE_INVALID,
} tusb_request_type_t;

typedef enum {
    TUSB_REQ_RCPT_DEVICE = 0,
    TUSB_REQ_RCPT_INTERFACE,
    TUSB_REQ_RCPT_ENDPOINT,
    TUSB_REQ_RCPT_OTHER,
} tusb_request_recipient_t;

typedef enum {
    TUSB_CLASS_UNSPECIFIED = 0,
    TUSB_CLASS_CDC = 2,
    TUSB_CLASS_CDC_DATA = 10,
    TUSB_CLASS_MISC = 0xEF,
    TUSB_CLASS_VENDOR_SPECIFIC = 0xFF,
} tusb_class_code_t;

typedef enum { MISC_SUBCLASS_COMMON = 2 } misc_subclass_type_t;
typedef enum { MISC_PROTOCOL_IAD = 1 } misc_protocol_type_t;

/* These are ORed with bit 7, which TUD_CONFIG_DESCRIPTOR sets itself: self-powered alone gives
   0x80 | 0x40 = 0xC0. */
typedef enum {
    TUSB_DESC_CONFIG_ATT_REMOTE_WAKEUP = TU_BIT(5),
    TUSB_DESC_CONFIG_ATT_SELF_POWERED = TU_BIT(6),
} tusb_desc_config_attr_t;

enum {
    DEVICE_CAPABILITY_USB20_EXTENSION = 0x02,
    DEVICE_CAPABILITY_PLATFORM = 0x05,
};

/* Microsoft OS 2.0 descriptor set: the record types of its headers and features. */
enum {
    MS_OS_20_SET_HEADER_DESCRIPTOR = 0x00,
    MS_OS_20_SUBSET_HEADER_CONFIGURATION = 0x01,
    MS_OS_20_SUBSET_HEADER_FUNCTION = 0x02,
    MS_OS_20_FEATURE_COMPATBLE_ID = 0x03,
    MS_OS_20_FEATURE_REG_PROPERTY = 0x04,
    MS_OS_20_FEATURE_MIN_RESUME_TIME = 0x05,
    MS_OS_20_FEATURE_MODEL_ID = 0x06,
    MS_OS_20_FEATURE_CCGP_DEVICE = 0x07,
    MS_OS_20_FEATURE_VENDOR_REVISION = 0x08,
};

/* A request handler is called again at later stages; ncmd_control_xfer_cb acts at SETUP and just
   returns true for the others it accepts. */
enum { CONTROL_STAGE_IDLE, CONTROL_STAGE_SETUP, CONTROL_STAGE_DATA, CONTROL_STAGE_ACK };

typedef struct TU_ATTR_PACKED {
    uint8_t bLength;
    uint8_t bDescriptorType;
    uint16_t bcdUSB;
    uint8_t bDeviceClass;
    uint8_t bDeviceSubClass;
    uint8_t bDeviceProtocol;
    uint8_t bMaxPacketSize0;
    uint16_t idVendor;
    uint16_t idProduct;
    uint16_t bcdDevice;
    uint8_t iManufacturer;
    uint8_t iProduct;
    uint8_t iSerialNumber;
    uint8_t bNumConfigurations;
} tusb_desc_device_t;

typedef struct TU_ATTR_PACKED {
    uint8_t bLength;
    uint8_t bDescriptorType;
    uint16_t bcdUSB;
    uint8_t bDeviceClass;
    uint8_t bDeviceSubClass;
    uint8_t bDeviceProtocol;
    uint8_t bMaxPacketSize0;
    uint8_t bNumConfigurations;
    uint8_t bReserved;
} tusb_desc_device_qualifier_t;

typedef struct TU_ATTR_PACKED {
    uint8_t bLength;
    uint8_t bDescriptorType;
    /* Counts this record plus the interface, endpoint and class records that follow it, so
       data_open uses it as the end of its walk. */
    uint16_t wTotalLength;
    uint8_t bNumInterfaces;
    uint8_t bConfigurationValue;
    uint8_t iConfiguration;
    uint8_t bmAttributes;
    /* In units of 2 mA at high speed and below; the template macro halves its argument, so 500 mA
       is stored as 250. */
    uint8_t bMaxPower;
} tusb_desc_configuration_t;

typedef struct TU_ATTR_PACKED {
    uint8_t bLength;
    uint8_t bDescriptorType;
    uint8_t bInterfaceNumber;
    uint8_t bAlternateSetting;
    uint8_t bNumEndpoints;
    uint8_t bInterfaceClass;
    uint8_t bInterfaceSubClass;
    uint8_t bInterfaceProtocol;
    uint8_t iInterface;
} tusb_desc_interface_t;

/* Seven bytes long, so the record after it can start at an odd address; packing makes the compiler
   read wMaxPacketSize without assuming alignment. */
typedef struct TU_ATTR_PACKED {
    uint8_t bLength;
    uint8_t bDescriptorType;
    /* Bit 7 is the direction and the low four bits the number: 0x81 is IN endpoint 1, 0x01 is OUT
       endpoint 1. */
    uint8_t bEndpointAddress;
    uint8_t bmAttributes;
    uint16_t wMaxPacketSize;
    uint8_t bInterval;
} tusb_desc_endpoint_t;

typedef struct TU_ATTR_PACKED {
    uint8_t bLength;
    uint8_t bDescriptorType;
    uint16_t wTotalLength;
    uint8_t bNumDeviceCaps;
} tusb_desc_bos_t;

/* The URL descriptor a WebUSB host asks for with the vendor request. */
typedef struct TU_ATTR_PACKED {
    uint8_t bLength;
    uint8_t bDescriptorType;
    uint8_t bScheme;
    /* Adds nothing to sizeof, which stays 3; bLength must count these characters as well, and no
       terminator is needed. */
    char url[];
} tusb_desc_webusb_url_t;

typedef struct TU_ATTR_PACKED {
    union {
        struct TU_ATTR_PACKED {
            /* Relies on bit-fields being filled from the lowest bit. For 0xA1 that gives recipient
               1 (interface), type 1 (class) and direction 1 (to the host). */
            uint8_t recipient : 5;
            uint8_t type : 2;
            uint8_t direction : 1;
        } bmRequestType_bit;
        uint8_t bmRequestType;
    };
    uint8_t bRequest;
    uint16_t wValue;
    uint16_t wIndex;
    /* The most the data stage may carry; zero means there is no data stage. */
    uint16_t wLength;
} tusb_control_request_t;

#ifdef __cplusplus
/* A field added or left unpacked would shift the wire layout, so the build stops here instead. */
static_assert(sizeof(tusb_desc_device_t) == 18, "device descriptor");
static_assert(sizeof(tusb_desc_device_qualifier_t) == 10, "qualifier descriptor");
static_assert(sizeof(tusb_control_request_t) == 8, "SETUP packet");
#endif

#ifdef __cplusplus
}
#endif
