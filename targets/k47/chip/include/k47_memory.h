/**
 * @file k47_memory.h
 * The chip's SRAM: 2.5 MB at 0x20000000 (SRAM1 to SRAM5 as one block).
 *
 * `k47_memory_at` turns a device address inside SRAM into a pointer; on the
 * device that is the address itself, in the simulator the block the chip model
 * owns.
 */
#pragma once

#include <stdint.h>

#include "k47_register.h"

#define K47_SRAM_BASE 0x20000000u
#define K47_SRAM_SIZE 0x00280000u

#if K47_CHIP_REGISTERS_MODEL
#ifdef __cplusplus
extern "C" {
#endif
/** Host pointer of a device SRAM address; an address outside SRAM stops the model. */
void* k47_memory_at(uint32_t address);
#ifdef __cplusplus
}
#endif
#else
static inline void* k47_memory_at(uint32_t address) { return (void*)(uintptr_t)address; }
#endif
