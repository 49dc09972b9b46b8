// The descriptors and vendor requests the USB stack asks for: one NCM
// function at full and high speed, WebUSB and Microsoft OS 2.0 platform
// capabilities.
#include <string.h>

#include "tusb.h"
#include "usb_network_i.h"

namespace {

// Answers what the host asks during enumeration, from constant tables and from a few buffers
// filled on demand. The BOS tells the host the vendor request numbers 1 and 2, and the host then
// uses them to fetch the WebUSB URL and the Microsoft set. Strings, the other speed's
// configuration and the URL are built in static buffers, so each answer holds until the next of
// its kind. The MAC array must be filled before the host reads strings. Lengths repeated inside
// the tables are held by static asserts.
enum { ITF_NCM_CONTROL = 0, ITF_NCM_DATA, ITF_COUNT };
// These are the indexes on the wire. The NCM function names STR_MAC, so the computer reads its
// adapter's address as text.
enum { STR_LANGS = 0, STR_MANUFACTURER, STR_PRODUCT, STR_SERIAL, STR_INTERFACE, STR_MAC, STR_COUNT };
// The device picks these numbers itself; the BOS announces them and the request callback switches
// on them, so both must use this enum.
enum : uint8_t { VENDOR_REQUEST_WEBUSB = 1, VENDOR_REQUEST_MICROSOFT = 2 };
// Bit 7 means device to host, so 0x82 and 0x02 are two endpoints that share number 2.
constexpr uint8_t EP_NOTIF = 0x81, EP_IN = 0x82, EP_OUT = 0x02;
constexpr uint16_t CONFIG_TOTAL_LEN = TUD_CONFIG_DESC_LEN + TUD_CDC_NCM_DESC_LEN;
constexpr uint16_t BOS_TOTAL_LEN = TUD_BOS_DESC_LEN + TUD_BOS_WEBUSB_DESC_LEN + TUD_BOS_MS_OS_20_DESC_LEN;
static_assert(CONFIG_TOTAL_LEN == 94, "configuration");
static_assert(BOS_TOTAL_LEN == 57, "BOS");

// USB version 2.1 is what makes a host ask for the BOS at all. The class triple says that
// interfaces are grouped by an association, as NCM's control and data are.
const tusb_desc_device_t desc_device = {
    sizeof(tusb_desc_device_t), TUSB_DESC_DEVICE, 0x0210, TUSB_CLASS_MISC, MISC_SUBCLASS_COMMON, MISC_PROTOCOL_IAD,
    CFG_TUD_ENDPOINT0_SIZE,
    0x1209, 0x4B47,  // the maker's ids
    0x0101, STR_MANUFACTURER, STR_PRODUCT, STR_SERIAL, 1,
};

// Describes the device at the speed not in use; class and version repeat desc_device because they
// are the same at both.
const tusb_desc_device_qualifier_t desc_qualifier = {
    sizeof(tusb_desc_device_qualifier_t), TUSB_DESC_DEVICE_QUALIFIER, 0x0210, TUSB_CLASS_MISC, MISC_SUBCLASS_COMMON,
    MISC_PROTOCOL_IAD, CFG_TUD_ENDPOINT0_SIZE, 1, 0,
};

// Both speeds share everything but the bulk packet size, which USB fixes at 512 for high speed and
// allows up to 64 at full.
#define USB_NETWORK_CONFIG(_bulk)                                                                           \
    {TUD_CONFIG_DESCRIPTOR(1, ITF_COUNT, 0, CONFIG_TOTAL_LEN, 0, 500),                                      \
     TUD_CDC_NCM_DESCRIPTOR(ITF_NCM_CONTROL, STR_INTERFACE, STR_MAC, EP_NOTIF, 64, EP_OUT, EP_IN, _bulk, \
                            CFG_TUD_NET_MTU)}

const uint8_t desc_hs_configuration[] = USB_NETWORK_CONFIG(512);
const uint8_t desc_fs_configuration[] = USB_NETWORK_CONFIG(64);
// Writable, because the type byte is changed after the copy.
uint8_t desc_other_speed_config[CONFIG_TOTAL_LEN];

// The 2 counts the capabilities that follow and has to change with them.
const uint8_t desc_bos[] = {
    TUD_BOS_DESCRIPTOR(BOS_TOTAL_LEN, 2),
    TUD_BOS_WEBUSB_DESCRIPTOR(VENDOR_REQUEST_WEBUSB, 1),
    TUD_BOS_MS_OS_20_DESCRIPTOR(USB_NETWORK_MS_OS_20_SIZE, VENDOR_REQUEST_MICROSOFT),
};

#define UTF16(c) (c), 0
// Each length covers its own header and all below it: 178 for the set, 168 for the configuration,
// 160 for the function, and 132 for the property after the 20 of the compatible id.
const uint8_t desc_ms_os_20[] = {
    // Set header: Windows 8.1 and later, the whole set.
    U16_TO_U8S_LE(0x000A), U16_TO_U8S_LE(MS_OS_20_SET_HEADER_DESCRIPTOR), U32_TO_U8S_LE(0x06030000),
    U16_TO_U8S_LE(USB_NETWORK_MS_OS_20_SIZE),
    // Configuration subset.
    U16_TO_U8S_LE(0x0008), U16_TO_U8S_LE(MS_OS_20_SUBSET_HEADER_CONFIGURATION), 0, 0,
    U16_TO_U8S_LE(USB_NETWORK_MS_OS_20_SIZE - 0x0A),
    // Function subset of interface 0.
    U16_TO_U8S_LE(0x0008), U16_TO_U8S_LE(MS_OS_20_SUBSET_HEADER_FUNCTION), ITF_NCM_CONTROL, 0,
    U16_TO_U8S_LE(USB_NETWORK_MS_OS_20_SIZE - 0x0A - 0x08),
    // Compatible id: Windows' own NCM driver.
    U16_TO_U8S_LE(0x0014), U16_TO_U8S_LE(MS_OS_20_FEATURE_COMPATBLE_ID), 'W', 'I', 'N', 'N', 'C', 'M', 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0,
    // Registry property DeviceInterfaceGUIDs (REG_MULTI_SZ).
    U16_TO_U8S_LE(USB_NETWORK_MS_OS_20_SIZE - 0x0A - 0x08 - 0x08 - 0x14), U16_TO_U8S_LE(MS_OS_20_FEATURE_REG_PROPERTY),
    U16_TO_U8S_LE(0x0007), U16_TO_U8S_LE(0x002A),
    UTF16('D'), UTF16('e'), UTF16('v'), UTF16('i'), UTF16('c'), UTF16('e'), UTF16('I'), UTF16('n'), UTF16('t'),
    UTF16('e'), UTF16('r'), UTF16('f'), UTF16('a'), UTF16('c'), UTF16('e'), UTF16('G'), UTF16('U'), UTF16('I'),
    UTF16('D'), UTF16('s'), UTF16(0),
    U16_TO_U8S_LE(0x0050),
    UTF16('{'), UTF16('1'), UTF16('2'), UTF16('3'), UTF16('4'), UTF16('5'), UTF16('6'), UTF16('7'), UTF16('8'),
    UTF16('-'), UTF16('0'), UTF16('D'), UTF16('0'), UTF16('8'), UTF16('-'), UTF16('4'), UTF16('3'), UTF16('F'),
    UTF16('D'), UTF16('-'), UTF16('8'), UTF16('B'), UTF16('3'), UTF16('E'), UTF16('-'), UTF16('1'), UTF16('2'),
    UTF16('7'), UTF16('C'), UTF16('A'), UTF16('8'), UTF16('A'), UTF16('F'), UTF16('F'), UTF16('F'), UTF16('9'),
    UTF16('D'), UTF16('}'), UTF16(0), UTF16(0),
};
// The size stands in the BOS, in the set header and in the lengths derived from it, so a longer
// name or GUID must change the constant too.
static_assert(sizeof(desc_ms_os_20) == USB_NETWORK_MS_OS_20_SIZE, "Microsoft OS 2.0 set");

// One unit of header and up to 32 characters.
uint16_t desc_str[32 + 1];
char mac_text[13];
// WebUSB URL: 3 bytes of header, the host name (at most 63) and ".local".
uint8_t webusb_url[3 + USB_NETWORK_HOSTNAME_MAX + 6];

// Returns null for an unknown index, which the string callback passes on as a refusal.
const char* string_text(uint8_t index) {
    switch(index) {
    case STR_MANUFACTURER: return "Orvanta";
    case STR_PRODUCT: return "ZOLT Bar USB Ethernet";
    case STR_SERIAL: return "0";
    case STR_INTERFACE: return "Network Interface";
    case STR_MAC: {
        static const char hex[] = "0123456789ABCDEF";
        for(int i = 0; i < 6; i++) {
            // High half first: 0x2A becomes '2', 'A'.
            mac_text[2 * i] = hex[tud_network_mac_address[i] >> 4];
            mac_text[2 * i + 1] = hex[tud_network_mac_address[i] & 15];
        }
        mac_text[12] = '\0';
        return mac_text;
    }
    default: return nullptr;
    }
}

}  // namespace

// The computer's side of the link. The service fills it before it starts the stack; the interface
// itself uses device_mac.
uint8_t tud_network_mac_address[6];

extern "C" const uint8_t* tud_descriptor_device_cb(void) { return reinterpret_cast<const uint8_t*>(&desc_device); }

extern "C" const uint8_t* tud_descriptor_device_qualifier_cb(void) {
    return reinterpret_cast<const uint8_t*>(&desc_qualifier);
}

extern "C" const uint8_t* tud_descriptor_configuration_cb(uint8_t index) {
    (void)index;
    // Decided at each request, since the speed is known only once the host has reset the bus.
    return tud_speed_get() == TUSB_SPEED_HIGH ? desc_hs_configuration : desc_fs_configuration;
}

extern "C" const uint8_t* tud_descriptor_other_speed_configuration_cb(uint8_t index) {
    (void)index;
    // The other speed's configuration, as the other-speed descriptor type.
    memcpy(desc_other_speed_config, tud_speed_get() == TUSB_SPEED_HIGH ? desc_fs_configuration : desc_hs_configuration,
           CONFIG_TOTAL_LEN);
    // Byte 1 is the type. The lengths inside stay right because both configurations are equally
    // long.
    desc_other_speed_config[1] = TUSB_DESC_OTHER_SPEED_CONFIG;
    return desc_other_speed_config;
}

extern "C" const uint8_t* tud_descriptor_bos_cb(void) { return desc_bos; }

extern "C" const uint16_t* tud_descriptor_string_cb(uint8_t index, uint16_t langid) {
    (void)langid;
    size_t count;
    if(index == STR_LANGS) {
        // US English, the one language listed; the requested language is ignored.
        desc_str[1] = 0x0409;
        count = 1;
    } else {
        const char* s = string_text(index);
        if(s == nullptr) return nullptr;
        count = strlen(s);
        // Keeps a longer text within desc_str by cutting it.
        if(count > 32) count = 32;
        for(size_t i = 0; i < count; i++) desc_str[1 + i] = static_cast<uint8_t>(s[i]);
    }
    // Low byte length, high byte type. The product's 21 characters give 2 * 21 + 2 = 44, so
    // 0x032C.
    desc_str[0] = static_cast<uint16_t>((TUSB_DESC_STRING << 8) | (2 * count + 2));
    return desc_str;
}

extern "C" bool tud_vendor_control_xfer_cb(uint8_t rhport, uint8_t stage, const tusb_control_request_t* request) {
    // The stack calls this for each stage of a transfer; the answer is set up in the first, and
    // the later ones only need a yes. False at setup stalls the request.
    if(stage != CONTROL_STAGE_SETUP) return true;
    if(request->bmRequestType_bit.type != TUSB_REQ_TYPE_VENDOR) return false;
    switch(request->bRequest) {
    case VENDOR_REQUEST_WEBUSB: {
        const char* host = usb_network_settings_get_hostname();
        // The bound keeps the longest URL at 3 + 63 + 6 = 72 bytes, the size of the buffer.
        const size_t n = strnlen(host, USB_NETWORK_HOSTNAME_MAX);
        // 3 of header and 6 of ".local": with "zoltbar" 9 + 7 = 16.
        webusb_url[0] = static_cast<uint8_t>(9 + n);
        webusb_url[1] = 3;  // WebUSB URL descriptor
        webusb_url[2] = 0;  // http://
        memcpy(webusb_url + 3, host, n);
        memcpy(webusb_url + 3 + n, ".local", 6);
        // The data goes out after this returns, so the buffer must be static. A host that asks for
        // fewer bytes gets only those.
        return tud_control_xfer(rhport, request, webusb_url, webusb_url[0]);
    }
    case VENDOR_REQUEST_MICROSOFT:
        if(request->wIndex != 7) return false;
        // The call takes a writable pointer for both directions; here the host reads, so the table
        // is not written.
        return tud_control_xfer(rhport, request, const_cast<uint8_t*>(desc_ms_os_20), sizeof(desc_ms_os_20));
    default: return false;
    }
}
