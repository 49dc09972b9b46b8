/**
 * @file tusb.h
 * The USB stack's interface (device role).
 */
#pragma once

#include "tusb_option.h"
#include "common/tusb_common.h"
#include "common/tusb_types.h"
#include "device/usbd.h"
#include "class/net/net_device.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Starts the stack on `rhport` in the role and speed given. */
bool tusb_rhport_init(uint8_t rhport, const tusb_rhport_init_t* rh_init);
static inline bool tusb_init(uint8_t rhport, const tusb_rhport_init_t* rh_init) {
    return tusb_rhport_init(rhport, rh_init);
}
bool tusb_inited(void);
/** The controller's interrupt for whichever role runs on `rhport`. */
void tusb_int_handler(uint8_t rhport, bool in_isr);

/** The stack's log hook (CFG_TUSB_DEBUG_PRINTF), given by the application. */
int CFG_TUSB_DEBUG_PRINTF(const char* format, ...) __attribute__((format(printf, 1, 2)));

#ifdef __cplusplus
}
#endif
