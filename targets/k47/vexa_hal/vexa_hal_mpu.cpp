/*
 * Programs two MPU regions through one shared routine that switches the unit off, writes the
 * region and switches it on again. Init places the guard at address 0; each later stack call moves
 * the other region to a new stack. Both use memory attribute 0, which only the no-access call
 * writes, so init has to come first.
 */
#include "vexa_hal_mpu.h"

#include <core/check.h>
#include <core/log.h>
#include <k47_address.h>
#include <k47_device.h>

#define TAG "MPU"

namespace {

constexpr uint32_t kAlignment = 32;
constexpr uint32_t kNullGuardSize = 0x100000;
constexpr uint32_t kStackGuardAlignment = 64;
constexpr uint32_t kStackGuardSize = 32;

// Access permissions (RBAR AP): privileged read-only, unprivileged none; read-only for both.
constexpr uint32_t kApPrivilegedReadOnly = 2;
constexpr uint32_t kApReadOnly = 3;
// MAIR attribute 0 as device memory (nGnRnE).
constexpr uint32_t kMairDevice = 0x00;

void program(VexaHalMpuRegion region, uint32_t address, uint32_t size, uint32_t rbar_attributes) {
    vexa_check(address % kAlignment == 0U && size % kAlignment == 0U);
    vexa_hal_mpu_disable();
    MPU->RNR = static_cast<uint32_t>(region);
    MPU->RBAR = (address & MPU_RBAR_BASE_Msk) | rbar_attributes;
    // The limit's low five bits count as ones, so the block at address + size is included:
    // 0x20020040 with size 32 covers up to 0x2002007F.
    MPU->RLAR = ((address + size) & MPU_RLAR_LIMIT_Msk) | (0U << MPU_RLAR_AttrIndx_Pos) | MPU_RLAR_EN_Msk;
    vexa_hal_mpu_enable();
}

} // namespace

extern "C" void vexa_hal_mpu_enable(void) {
    MPU->CTRL = MPU_CTRL_PRIVDEFENA_Msk | MPU_CTRL_ENABLE_Msk;
    __DSB();
    __ISB();
}

extern "C" void vexa_hal_mpu_disable(void) {
    // Lets earlier memory accesses finish under the old rules before the unit goes off.
    __DMB();
    MPU->CTRL = 0U;
}

extern "C" void vexa_hal_mpu_protect_no_access(VexaHalMpuRegion region, uint32_t address, uint32_t size) {
    MPU->MAIR0 = (MPU->MAIR0 & ~0xFFU) | kMairDevice;
    program(region, address, size, (kApPrivilegedReadOnly << MPU_RBAR_AP_Pos) | MPU_RBAR_XN_Msk);
}

extern "C" void vexa_hal_mpu_protect_read_only(VexaHalMpuRegion region, uint32_t address, uint32_t size) {
    program(region, address, size, kApReadOnly << MPU_RBAR_AP_Pos);
}

extern "C" void vexa_hal_mpu_init(void) {
    vexa_hal_mpu_enable();
    vexa_hal_mpu_protect_no_access(VexaHalMpuRegionNULL, 0U, kNullGuardSize);
    VEXA_LOG_I(TAG, "Init OK");
}

extern "C" void vexa_hal_mpu_set_stack_protection(uint32_t* stack) {
    const uint32_t base = k47_address_of(stack);
    // Rounds up, so the guard never starts below the stack: base 0x20020010 gives 0x20020040,
    // while an aligned base stays.
    const uint32_t guard = (base + kStackGuardAlignment - 1U) & ~(kStackGuardAlignment - 1U);
    vexa_hal_mpu_protect_read_only(VexaHalMpuRegionStack, guard, kStackGuardSize);
}
