/**
 * @file power_usb_pd.h
 * The USB Power Delivery sink on UCPD1, served by the power service's event
 * loop: Type-C current detection on CC1/CC2, the source's capabilities, fixed
 * and programmable (PPS) requests, the PPS keep-alive and the fall-back to
 * plain Type-C current after repeated hard resets. Every change of the usable
 * supply is reported with power_on_usb_pd_update.
 */
#pragma once

#include <core/message_queue.h>

#include "power.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PowerUsbPd PowerUsbPd;

typedef struct {
    uint32_t passive_mode_current; /**< mA the Type-C pull-up advertises */
    uint32_t cap_number;
    uint8_t cc_line;        /**< 0 none, 1 CC1, 2 CC2 */
    uint8_t cap_id_current; /**< object position of the accepted capability, 0 none */
    PowerPdCapability cap[POWER_PD_CAP_MAX];
} PowerUsbPdCapability;

/** The sink, not started; `queue` is its message queue for the owner's event loop. */
PowerUsbPd* power_usb_pd_alloc(VexaMessageQueue** queue);
/** The event loop's handler of the sink's queue (`context` is the sink). */
void power_usb_pd_msg_handler(void* object, void* context);
/** Starts the sink (once). */
void power_usb_pd_start(PowerUsbPd* sink);
/** Asks for `voltage_mv`; a current of 0 is the chosen capability's maximum. Never waits. */
void power_usb_pd_request_power(PowerUsbPd* sink, uint32_t voltage_mv, uint32_t current_ma);
void power_usb_pd_get_capabilities(PowerUsbPd* sink, PowerUsbPdCapability* caps);

/** Called by the sink on the power service's thread with the usable supply. */
void power_on_usb_pd_update(Power* power, uint32_t voltage_mv, uint32_t current_ma);

#ifdef __cplusplus
}
#endif
