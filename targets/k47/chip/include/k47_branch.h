/**
 * @file k47_branch.h
 * Starting another image: load the main stack pointer from the first word of
 * its vector table and branch to the reset address in the second.
 *
 * In the simulator there is no other image to run: the model ends the process
 * with the exit code of what the device would do (ROM boot loader, or a
 * restart of the main image in flash) and halts for any other address.
 */
#pragma once

#include <stdint.h>

#include "k47_register.h"

#if K47_CHIP_REGISTERS_MODEL
#ifdef __cplusplus
extern "C" {
#endif
__attribute__((noreturn)) void k47_core_start_image(uint32_t vector_table);
#ifdef __cplusplus
}
#endif
#else
__attribute__((noreturn)) static inline void k47_core_start_image(uint32_t vector_table) {
    const volatile uint32_t* table = (const volatile uint32_t*)(uintptr_t)vector_table;
    const uint32_t sp = table[0];
    const uint32_t pc = table[1];
    __asm volatile("msr msp, %0\n\tbx %1" ::"r"(sp), "r"(pc) : "memory");
    __builtin_unreachable();
}
#endif

/** Device addresses of the images a jump can start. */
#define K47_ROM_BOOTLOADER_BASE 0x0BF90000u
#define K47_FLASH_BASE 0x08000000u
