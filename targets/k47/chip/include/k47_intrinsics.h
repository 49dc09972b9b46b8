/**
 * @file k47_intrinsics.h
 * Core instructions and special registers of the Cortex-M33 as inline helpers.
 *
 * On the device they are single instructions; in the simulator they reach the
 * core model (per executing context: PRIMASK, BASEPRI, IPSR).
 */
#pragma once

#include <stdint.h>

#include "k47_register.h"

#if K47_CHIP_REGISTERS_MODEL

#ifdef __cplusplus
extern "C" {
#endif
/* Gives the core helpers two sets of bodies under the same names, chosen by
   K47_CHIP_REGISTERS_MODEL: calls into the core model here, single instructions in the device
   branch. Code that masks interrupts, switches stacks or orders memory accesses therefore builds
   unchanged for both. A critical section that may be nested reads PRIMASK first, then disables
   interrupts, and at the end writes the saved value back. */
uint32_t k47_core_primask_get(void);
void k47_core_primask_set(uint32_t value);
uint32_t k47_core_basepri_get(void);
void k47_core_basepri_set(uint32_t value);
uint32_t k47_core_ipsr_get(void);
uint32_t k47_core_control_get(void);
void k47_core_control_set(uint32_t value);
void k47_core_msp_set(uint32_t value);
void k47_core_wfi(void);
/* Being noreturn, it lets the compiler drop whatever follows a __BKPT in the simulator build. */
__attribute__((noreturn)) void k47_core_bkpt(void);
void k47_core_barrier(void);
#ifdef __cplusplus
}
#endif

static inline void __disable_irq(void) { k47_core_primask_set(1); }
/* Unmasks whatever the state was before, so inside a nested section it would end the outer one
   early; restore with __set_PRIMASK there. */
static inline void __enable_irq(void) { k47_core_primask_set(0); }
static inline uint32_t __get_PRIMASK(void) { return k47_core_primask_get(); }
static inline void __set_PRIMASK(uint32_t value) { k47_core_primask_set(value); }
static inline uint32_t __get_BASEPRI(void) { return k47_core_basepri_get(); }
static inline void __set_BASEPRI(uint32_t value) { k47_core_basepri_set(value); }
static inline uint32_t __get_IPSR(void) { return k47_core_ipsr_get(); }
static inline uint32_t __get_CONTROL(void) { return k47_core_control_get(); }
static inline void __set_CONTROL(uint32_t value) { k47_core_control_set(value); }
static inline void __set_MSP(uint32_t value) { k47_core_msp_set(value); }
static inline void __WFI(void) { k47_core_wfi(); }
#define __BKPT(value) k47_core_bkpt()
static inline void __DSB(void) { k47_core_barrier(); }
static inline void __ISB(void) { k47_core_barrier(); }
static inline void __DMB(void) { k47_core_barrier(); }
static inline void __NOP(void) {}

#else /* device */

/* The memory clobber stops the compiler from moving loads and stores across the mask change, which
   would let guarded accesses slip out of the critical section. */
static inline void __disable_irq(void) { __asm volatile("cpsid i" ::: "memory"); }
static inline void __enable_irq(void) { __asm volatile("cpsie i" ::: "memory"); }
static inline uint32_t __get_PRIMASK(void) {
    uint32_t v;
    __asm volatile("mrs %0, primask" : "=r"(v));
    return v;
}
static inline void __set_PRIMASK(uint32_t value) { __asm volatile("msr primask, %0" ::"r"(value) : "memory"); }
static inline uint32_t __get_BASEPRI(void) {
    uint32_t v;
    __asm volatile("mrs %0, basepri" : "=r"(v));
    return v;
}
/* Zero switches this masking off; it does not mean masking at priority zero. */
static inline void __set_BASEPRI(uint32_t value) { __asm volatile("msr basepri, %0" ::"r"(value) : "memory"); }
/* Reads zero in thread mode and the active exception's number inside a handler, so a nonzero
   result tells that the caller runs in an interrupt. */
static inline uint32_t __get_IPSR(void) {
    uint32_t v;
    __asm volatile("mrs %0, ipsr" : "=r"(v));
    return v;
}
static inline uint32_t __get_CONTROL(void) {
    uint32_t v;
    __asm volatile("mrs %0, control" : "=r"(v));
    return v;
}
/* Follow a write with __ISB, so that the next instructions already run under the new stack and
   privilege selection. */
static inline void __set_CONTROL(uint32_t value) { __asm volatile("msr control, %0" ::"r"(value) : "memory"); }
static inline void __set_MSP(uint32_t value) { __asm volatile("msr msp, %0" ::"r"(value) :); }
static inline void __WFI(void) { __asm volatile("wfi"); }
/* The argument is pasted into the instruction text, so it must be a literal: __BKPT(0) becomes
   "bkpt 0", while a variable's name would not assemble. */
#define __BKPT(value) __asm volatile("bkpt " #value)
static inline void __DSB(void) { __asm volatile("dsb 0xF" ::: "memory"); }
static inline void __ISB(void) { __asm volatile("isb 0xF" ::: "memory"); }
static inline void __DMB(void) { __asm volatile("dmb 0xF" ::: "memory"); }
static inline void __NOP(void) { __asm volatile("nop"); }

#endif
