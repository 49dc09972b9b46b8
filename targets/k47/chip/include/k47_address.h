/**
 * @file k47_address.h
 * The bus address of an object, as a bus master (DMA) is given it.
 *
 * On the device that is the pointer itself. In the simulator the firmware's
 * SRAM and the peripheral registers live in host blocks the chip model owns;
 * this turns a pointer into one of them back into its device address (an
 * object elsewhere has no bus address and stops the model).
 */
#pragma once

#include <stdint.h>

#include "k47_register.h"

#if K47_CHIP_REGISTERS_MODEL
#ifdef __cplusplus
extern "C" {
#endif
uint32_t k47_address_of(const volatile void* object);
#ifdef __cplusplus
}
#endif
#else
static inline uint32_t k47_address_of(const volatile void* object) { return (uint32_t)(uintptr_t)object; }
#endif
