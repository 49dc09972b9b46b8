/**
 * @file vexa_hal_serial_control.h
 * The serial control: the thread "SerialControlDriver" hands the ports out
 * exclusively and moves the log off a port while somebody else holds it.
 * Every call blocks until the control thread has handled it.
 */
#pragma once

#include "vexa_hal_serial.h"

#ifdef __cplusplus
extern "C" {
#endif

/** From vexa_hal_init, once. The log writes to no port until configured. */
void vexa_hal_serial_control_init(void);

/** The port's handle, now in use, or null when somebody holds it already. */
VexaHalSerialHandle* vexa_hal_serial_control_acquire(VexaHalSerialId serial_id);

/** De-initialises the port and frees it; the logging port goes back to the log. */
void vexa_hal_serial_control_release(VexaHalSerialHandle* handle);

/** The log's port (VexaHalSerialIdMax: none) and rate (9,600 to 4,000,000). */
void vexa_hal_serial_control_set_logging_config(VexaHalSerialId serial_id, uint32_t baud_rate);

#ifdef __cplusplus
}
#endif
