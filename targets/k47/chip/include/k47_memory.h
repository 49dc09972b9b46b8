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
#define K47_FLASH_BASE 0x08000000u
/** The chip's ROM boot loader (system memory). */
#define K47_ROM_BOOTLOADER_BASE 0x0BF90000u

#if K47_CHIP_REGISTERS_MODEL
#ifdef __cplusplus
extern "C" {
#endif
/** Host pointer of a device SRAM address; an address outside SRAM stops the model. */
void* k47_memory_at(uint32_t address);
/**
 * Starts the image whose vector table is at `vector_table`: its stack pointer
 * from the first word, its reset handler from the second. The simulator ends
 * the process: with the boot-loader code for the ROM boot loader, otherwise
 * with the reset code (the launcher starts the firmware again).
 */
__attribute__((noreturn)) void k47_core_jump(uint32_t vector_table);
/**
 * Moves an image of `size` bytes to `address` in SRAM (the source may overlap
 * the destination) for a jump there: the simulator reports it when the core
 * starts it.
 */
void k47_memory_place_image(uint32_t address, const void* image, uint32_t size);
#ifdef __cplusplus
}
#endif
#else
static inline void* k47_memory_at(uint32_t address) { return (void*)(uintptr_t)address; }
__attribute__((noreturn)) static inline void k47_core_jump(uint32_t vector_table) {
    const volatile uint32_t* table = (const volatile uint32_t*)(uintptr_t)vector_table;
    __asm volatile("msr msp, %0" ::"r"(table[0]) :);
    ((void (*)(void))(uintptr_t)table[1])();
    __builtin_unreachable();
}
static inline void k47_memory_place_image(uint32_t address, const void* image, uint32_t size) {
    __builtin_memmove((void*)(uintptr_t)address, image, size);
}
#endif
