/**
 * @file vexa_hal_mpu.h
 * The memory protection unit: a null-pointer guard and a stack guard that
 * follows the running task.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    VexaHalMpuRegionNULL = 0,
    VexaHalMpuRegionStack = 1,
} VexaHalMpuRegion;

/** MPU on with the null guard over 0 to 0x10001F (first step of vexa_hal_init). */
void vexa_hal_mpu_init(void);
/** On, with the default memory map for privileged code. */
void vexa_hal_mpu_enable(void);
void vexa_hal_mpu_disable(void);

/** Address and size 32-byte aligned; the region covers address .. address + size + 31.
 *  Privileged code may read, unprivileged code nothing, nobody execute. */
void vexa_hal_mpu_protect_no_access(VexaHalMpuRegion region, uint32_t address, uint32_t size);
/** The same arithmetic; read-only at every privilege level, executable. */
void vexa_hal_mpu_protect_read_only(VexaHalMpuRegion region, uint32_t address, uint32_t size);

/** Guards 64 bytes at the incoming task's stack base (rounded up to 64); the kernel calls it on every switch. */
void vexa_hal_mpu_set_stack_protection(uint32_t* stack);

#ifdef __cplusplus
}
#endif
