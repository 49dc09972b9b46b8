// Inside the device stack: the class-driver table and the calls drivers use.
#pragma once

#include "device/dcd.h"
#include "tusb.h"

struct usbd_class_driver_t {
    const char* name;
    void (*init)(void);
    void (*reset)(uint8_t rhport);
    // Takes the interface (and what belongs to it) from the configuration; bytes used, 0 if not its own.
    uint16_t (*open)(uint8_t rhport, const tusb_desc_interface_t* itf_desc, uint16_t max_len);
    bool (*control_xfer_cb)(uint8_t rhport, uint8_t stage, const tusb_control_request_t* request);
    bool (*xfer_cb)(uint8_t rhport, uint8_t ep_addr, uint8_t result, uint32_t xferred_bytes);
};

extern const usbd_class_driver_t ncmd_driver;

bool usbd_edpt_open(uint8_t rhport, const tusb_desc_endpoint_t* desc_ep);
bool usbd_edpt_xfer(uint8_t rhport, uint8_t ep_addr, uint8_t* buffer, uint16_t total_bytes);
void usbd_edpt_stall(uint8_t rhport, uint8_t ep_addr);
/** Runs `func(param)` on the stack's task (from any thread). */
void usbd_defer_func(void (*func)(void*), void* param, bool in_isr);
/** The stack's log, through CFG_TUSB_DEBUG_PRINTF. */
#define TU_LOG1(...) CFG_TUSB_DEBUG_PRINTF(__VA_ARGS__)
