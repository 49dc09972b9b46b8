/**
 * @file vexa_hal_usb.h
 * The USB high-speed controller and PHY bring-up, and its interrupt.
 */
#pragma once

#include "vexa_hal_interrupt.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Clocks, pins, supply and PHY; VBUS always seen as present. */
void vexa_hal_usb_init(void);
/** Installs the device stack's handler on the USB interrupt at Normal priority. */
void vexa_hal_usb_set_irq(VexaHalInterruptISR isr, void* context);

#ifdef __cplusplus
}
#endif
