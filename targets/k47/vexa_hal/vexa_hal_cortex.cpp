/*
 * Starts the cycle counter and the instruction cache, counts delays and time-outs in core cycles,
 * and hands the core to another image. Every time-out turns microseconds into cycles through
 * SystemCoreClock and compares them with the cycles elapsed since its start, so the counter must
 * already be running, which the early init sees to. A jump masks interrupts and silences their
 * sources, empties the cache, and only then loads the new image's stack and reset address.
 */
#include "vexa_hal_cortex.h"

#include <core/check.h>
#include <k47_branch.h>
#include <k47_device.h>
#include <k47_memory.h>

#include "vexa_hal_cortex_i.h"

// The core clock as the clock tree last set it. The simulated core runs at
// its full 160 MHz from reset on, and the cycle counter counts at that rate;
// the clock tree's early step records the device's reset clock.
extern "C" {
uint32_t SystemCoreClock = 160000000U;
}

namespace {

constexpr uint32_t kNvicLineRegisters = 5; // lines 0 to 159
constexpr uint32_t kIcacheInvalidateTimeoutUs = 1000;

void icache_enable_direct_mapped() {
    ICACHE->CR &= ~ICACHE_CR_WAYSEL;
    ICACHE->CR |= ICACHE_CR_EN;
}

void icache_invalidate_and_disable() {
    ICACHE->CR |= ICACHE_CR_CACHEINV;
    vexa_hal_cortex_wait([] { return (ICACHE->SR & ICACHE_SR_BSYENDF) != 0U; }, kIcacheInvalidateTimeoutUs,
                         "ICACHE invalidate timeout");
    // Clear the end flag, or the next invalidation's wait would see this one's and return at once.
    ICACHE->FCR = ICACHE_FCR_CBSYENDF;
    ICACHE->CR &= ~ICACHE_CR_EN;
}

} // namespace

extern "C" void vexa_hal_cortex_init_early(void) {
    // TRCENA comes first: the DWT registers written below depend on it.
    DCB->DEMCR |= DCB_DEMCR_TRCENA_Msk | DCB_DEMCR_MON_EN_Msk;
    DWT->CYCCNT = 0U;
    DWT->CTRL |= DWT_CTRL_CYCCNTENA_Msk;
    FLASH->ACR |= FLASH_ACR_PRFTEN;
    icache_enable_direct_mapped();
}

extern "C" uint32_t vexa_hal_cortex_instructions_per_microsecond(void) {
    return SystemCoreClock / 1000000U;
}

extern "C" void vexa_hal_cortex_delay_us(uint32_t microseconds) {
    const VexaHalCortexTimer timer = vexa_hal_cortex_timer_get(microseconds);
    while(!vexa_hal_cortex_timer_is_expired(timer)) {
    }
}

extern "C" VexaHalCortexTimer vexa_hal_cortex_timer_get(uint32_t timeout_us) {
    const uint32_t per_microsecond = vexa_hal_cortex_instructions_per_microsecond();
    // Keeps the product below within 32 bits: at 160 cycles per microsecond the largest accepted
    // time-out is 26,843,544 us, or 4,294,967,040 cycles.
    vexa_check(timeout_us < 0xFFFFFFFFU / per_microsecond);
    return VexaHalCortexTimer{
        .start = DWT->CYCCNT,
        .value = timeout_us * per_microsecond,
    };
}

extern "C" bool vexa_hal_cortex_timer_is_expired(VexaHalCortexTimer timer) {
    // Unsigned subtraction survives the wrap: a start of 0xFFFFFFF0 and a count of 0x10 give 0x20,
    // 32 cycles elapsed.
    return static_cast<uint32_t>(DWT->CYCCNT - timer.start) >= timer.value;
}

extern "C" void vexa_hal_cortex_system_reset(void) {
    NVIC_SystemReset();
}

extern "C" uint32_t vexa_hal_cortex_resolve_jump_address(VexaHalCortexJumpType jump_type) {
    switch(jump_type) {
    case VexaHalCortexJumpDFU: return K47_ROM_BOOTLOADER_BASE;
    case VexaHalCortexJumpSRAM: return K47_SRAM_BASE;
    case VexaHalCortexJumpFlash: return K47_FLASH_BASE;
    }
    vexa_crash("Invalid parameter");
}

extern "C" void vexa_hal_cortex_jump(VexaHalCortexJumpType jump_type) {
    const uint32_t address = vexa_hal_cortex_resolve_jump_address(jump_type);
    __disable_irq();
    SysTick->CTRL = 0U;
    for(uint32_t i = 0; i < kNvicLineRegisters; i++) {
        // Disable before clearing the pending state, so that no line is left enabled for the next
        // image.
        NVIC->ICER[i] = 0xFFFFFFFFU;
        NVIC->ICPR[i] = 0xFFFFFFFFU;
    }
    // The USB-C dead-battery pull-downs come back for whoever runs next.
    PWR->UCPDR &= ~PWR_UCPDR_UCPD_DBDIS;
    icache_invalidate_and_disable();
    SCB->VTOR = address;
    vexa_hal_cortex_switch(reinterpret_cast<void*>(static_cast<uintptr_t>(address)));
    vexa_crash("Jump failed");
}

extern "C" void vexa_hal_cortex_switch(void* address) {
    __set_BASEPRI(0U);
    __set_CONTROL(0U);
    k47_core_start_image(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address)));
}
