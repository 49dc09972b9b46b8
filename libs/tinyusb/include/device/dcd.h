/**
 * @file dcd.h
 * The controller driver under the device stack: one per controller, chosen
 * by the build (the simulated controller's in this tree).
 */
#pragma once

#include "common/tusb_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Sets the contract between the device stack and the driver of one USB controller. The stack calls
   down to start the controller, open endpoints and submit transfers. Outcomes come back as event
   records, which the driver posts through the dcd_event functions and the stack's task handles
   later from its queue. The event id decides which union member of a record holds data. */
typedef enum {
    DCD_EVENT_INVALID = 0,
    DCD_EVENT_BUS_RESET,
    DCD_EVENT_UNPLUGGED,
    DCD_EVENT_SOF,
    DCD_EVENT_SUSPEND,
    DCD_EVENT_RESUME,
    DCD_EVENT_SETUP_RECEIVED,
    DCD_EVENT_XFER_COMPLETE,
    USBD_EVENT_FUNC_CALL,
} dcd_eventid_t;

enum { XFER_RESULT_SUCCESS = 0, XFER_RESULT_FAILED, XFER_RESULT_STALLED, XFER_RESULT_TIMEOUT };

typedef struct {
    uint8_t rhport;
    uint8_t event_id;
    union {
        struct {
            tusb_speed_t speed;
        } bus_reset;
        tusb_control_request_t setup_received;
        struct {
            uint8_t ep_addr;
            uint8_t result;
            uint32_t len;
        } xfer_complete;
        struct {
            void (*func)(void*);
            /* Only the pointer is stored, so what it points to must outlive the call that queues
               the event. */
            void* param;
        } func_call;
    };
} dcd_event_t;

bool dcd_init(uint8_t rhport, const tusb_rhport_init_t* rh_init);
void dcd_int_handler(uint8_t rhport);
void dcd_int_enable(uint8_t rhport);
void dcd_int_disable(uint8_t rhport);
void dcd_set_address(uint8_t rhport, uint8_t dev_addr);
void dcd_remote_wakeup(uint8_t rhport);
void dcd_connect(uint8_t rhport);
void dcd_disconnect(uint8_t rhport);
bool dcd_edpt_open(uint8_t rhport, const tusb_desc_endpoint_t* desc_ep);
void dcd_edpt_close_all(uint8_t rhport);
/* Completion is reported later by an XFER_COMPLETE event, so the buffer must stay valid and
   untouched until then. The length is 16 bits wide, at most 65535 bytes; an NCM block of 16384
   fits. */
bool dcd_edpt_xfer(uint8_t rhport, uint8_t ep_addr, uint8_t* buffer, uint16_t total_bytes);
void dcd_edpt_stall(uint8_t rhport, uint8_t ep_addr);
void dcd_edpt_clear_stall(uint8_t rhport, uint8_t ep_addr);

/** From the driver's interrupt handler into the stack's queue. */
void dcd_event_handler(const dcd_event_t* event, bool in_isr);
void dcd_event_bus_signal(uint8_t rhport, dcd_eventid_t eid, bool in_isr);
void dcd_event_bus_reset(uint8_t rhport, tusb_speed_t speed, bool in_isr);
void dcd_event_setup_received(uint8_t rhport, const uint8_t* setup, bool in_isr);
void dcd_event_xfer_complete(uint8_t rhport, uint8_t ep_addr, uint32_t xferred_bytes, uint8_t result, bool in_isr);

#ifdef __cplusplus
}
#endif
