/*
 * Sets or clears the stop and standby debug bits together, leaving the register's others alone.
 */
#include "vexa_hal_debug.h"

#include <k47_device.h>

extern "C" void vexa_hal_debug_enable(void) {
    DBGMCU->CR |= DBGMCU_CR_DBG_STOP | DBGMCU_CR_DBG_STANDBY;
}

extern "C" void vexa_hal_debug_disable(void) {
    DBGMCU->CR &= ~(DBGMCU_CR_DBG_STOP | DBGMCU_CR_DBG_STANDBY);
}
