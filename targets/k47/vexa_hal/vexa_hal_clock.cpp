/*
 * Takes the core from its 4 MHz reset clock to 160 MHz from PLL1, fed by HSE, and starts LSE,
 * HSI16 and MSIK beside it. The early step only records the reset frequency and starts SysTick;
 * the full step then raises the speed in a fixed order, waiting with a time limit for each ready
 * flag. SystemCoreClock links the two, because the tick period is computed from it. Frequency
 * queries answer with a constant, but only after the registers confirm it.
 */
#include "vexa_hal_clock.h"

#include <core/check.h>
#include <core/log.h>
#include <k47_device.h>

#include "vexa_hal_bus.h"
#include "vexa_hal_cortex.h"
#include "vexa_hal_cortex_i.h"

#define TAG "VexaHalClock"

namespace {

constexpr uint32_t kResetClockHz = 4000000;
// Not computed from the PLL factors below, so both must change together.
constexpr uint32_t kCoreClockHz = 160000000;
constexpr uint32_t kTickHz = 1000;
constexpr uint32_t kFlashLatency = 4;
// HSE / M * N / P gives the core clock: 160 MHz corresponds to a 16 MHz HSE, the upper end of the
// input range selected for PLL1.
constexpr uint32_t kPllM = 1, kPllN = 10, kPllP = 1, kPllR = 1;
constexpr uint32_t kMsikRange = 15;
constexpr uint32_t kMsiTrim = 16;
constexpr uint32_t kSettleLoops = 80;

// Ready waits, bounded on the cycle counter. LSE crystals take up to seconds to start.
constexpr uint32_t kFastReadyTimeoutUs = 10000;
constexpr uint32_t kHseReadyTimeoutUs = 100000;
constexpr uint32_t kLseReadyTimeoutUs = 5000000;

uint32_t field(uint32_t value, uint32_t mask, uint32_t pos) {
    return (value & mask) >> pos;
}

// The value is masked after the shift, so one that is too large loses its upper bits and cannot
// spill into neighbouring fields. The register is written once, with no intermediate value.
void set_field(K47_IOM32& reg, uint32_t mask, uint32_t pos, uint32_t value) {
    reg = (reg & ~mask) | ((value << pos) & mask);
}

// PLL1 runs from HSE with M = 1, N = 10, P = 1: its P output is the core clock.
bool pll1_p_is_core_clock() {
    const uint32_t cfgr = RCC->PLL1CFGR;
    const uint32_t divr = RCC->PLL1DIVR;
    // The registers hold each factor minus one, hence the + 1: an N field of 9 means 10.
    return field(cfgr, RCC_PLL1CFGR_PLL1SRC_Msk, RCC_PLL1CFGR_PLL1SRC_Pos) == RCC_PLL1CFGR_PLL1SRC_HSE &&
           field(cfgr, RCC_PLL1CFGR_PLL1M_Msk, RCC_PLL1CFGR_PLL1M_Pos) + 1U == kPllM &&
           field(divr, RCC_PLL1DIVR_PLL1N_Msk, RCC_PLL1DIVR_PLL1N_Pos) + 1U == kPllN &&
           field(divr, RCC_PLL1DIVR_PLL1P_Msk, RCC_PLL1DIVR_PLL1P_Pos) + 1U == kPllP;
}

// SystemCoreClock must be current before the call. The counter runs from LOAD down to 0, hence the
// - 1: 3999 at 4 MHz and 159999 at 160 MHz, both for a 1 ms period.
void systick_start(bool interrupt) {
    SysTick->CTRL = 0U;
    SysTick->LOAD = SystemCoreClock / kTickHz - 1U;
    // Any write clears the counter, so the first period is a full one.
    SysTick->VAL = 0U;
    SysTick->CTRL = SysTick_CTRL_CLKSOURCE_Msk | (interrupt ? SysTick_CTRL_TICKINT_Msk : 0U) | SysTick_CTRL_ENABLE_Msk;
}

} // namespace

// The counter runs without its interrupt, as the kernel has not started yet.
extern "C" void vexa_hal_clock_init_early(void) {
    SystemCoreClock = kResetClockHz;
    systick_start(false);
}

// Leaves oscillators, PLL and SysTick as they are.
extern "C" void vexa_hal_clock_deinit_early(void) {
}

extern "C" void vexa_hal_clock_init(void) {
    // The reload value still belongs to the old frequency, so ticks stay silent until
    // systick_start(true) below.
    SysTick->CTRL &= ~SysTick_CTRL_TICKINT_Msk;
    // SYSCFG is on APB3, so a second run of this function without a disable would fail the bus
    // check.
    vexa_hal_bus_enable(VexaHalBusSYSCFG);
    PWR->SVMCR |= PWR_SVMCR_IO2SV;

    // Wait states go up before the frequency does; otherwise instruction fetches at 160 MHz would
    // outrun the flash.
    set_field(FLASH->ACR, FLASH_ACR_LATENCY_Msk, FLASH_ACR_LATENCY_Pos, kFlashLatency);
    vexa_hal_cortex_wait(
        [] { return field(FLASH->ACR, FLASH_ACR_LATENCY_Msk, FLASH_ACR_LATENCY_Pos) == kFlashLatency; },
        kFastReadyTimeoutUs, "Flash latency timeout");

    // The core voltage, too, must be ready before the faster clock is selected.
    set_field(PWR->VOSR, PWR_VOSR_VOS_Msk, PWR_VOSR_VOS_Pos, PWR_VOSR_VOS_RANGE1);
    vexa_hal_cortex_wait([] { return (PWR->VOSR & PWR_VOSR_VOSRDY) != 0U; }, kFastReadyTimeoutUs,
                         "VOS ready timeout");

    RCC->CR |= RCC_CR_HSEON;
    vexa_hal_cortex_wait([] { return (RCC->CR & RCC_CR_HSERDY) != 0U; }, kHseReadyTimeoutUs, "HSE ready timeout");

    set_field(RCC->BDCR, RCC_BDCR_LSEDRV_Msk, RCC_BDCR_LSEDRV_Pos, 0U);
    RCC->BDCR |= RCC_BDCR_LSESYSEN;
    RCC->BDCR |= RCC_BDCR_LSEON;
    vexa_hal_cortex_wait([] { return (RCC->BDCR & RCC_BDCR_LSERDY) != 0U; }, kLseReadyTimeoutUs,
                         "LSE ready timeout");

    // Configured before PLL1ON, because the factors cannot be changed while the PLL runs.
    RCC->PLL1CFGR = (RCC_PLL1CFGR_PLL1SRC_HSE << RCC_PLL1CFGR_PLL1SRC_Pos) |
                    (RCC_PLL1CFGR_PLL1RGE_8_16MHZ << RCC_PLL1CFGR_PLL1RGE_Pos) |
                    ((kPllM - 1U) << RCC_PLL1CFGR_PLL1M_Pos) | RCC_PLL1CFGR_PLL1PEN | RCC_PLL1CFGR_PLL1REN;
    RCC->PLL1DIVR = ((kPllN - 1U) << RCC_PLL1DIVR_PLL1N_Pos) | ((kPllP - 1U) << RCC_PLL1DIVR_PLL1P_Pos) |
                    ((kPllR - 1U) << RCC_PLL1DIVR_PLL1R_Pos);
    RCC->CR |= RCC_CR_PLL1ON;
    vexa_hal_cortex_wait([] { return (RCC->CR & RCC_CR_PLL1RDY) != 0U; }, kFastReadyTimeoutUs,
                         "PLL1 ready timeout");

    // Through AHB / 2 while the system clock jumps, then every bus at full speed.
    set_field(RCC->CFGR2, RCC_CFGR2_HPRE_Msk, RCC_CFGR2_HPRE_Pos, RCC_CFGR2_HPRE_DIV2);
    set_field(RCC->CFGR1, RCC_CFGR1_SW_Msk, RCC_CFGR1_SW_Pos, RCC_CFGR1_SW_PLL1);
    vexa_hal_cortex_wait(
        [] { return field(RCC->CFGR1, RCC_CFGR1_SWS_Msk, RCC_CFGR1_SWS_Pos) == RCC_CFGR1_SW_PLL1; },
        kFastReadyTimeoutUs, "System clock switch timeout");
    // The bus runs at 80 MHz during this pause, halving the jump in speed.
    for(uint32_t i = 0; i < kSettleLoops; i++) __NOP();
    // Zero in these fields means no division.
    RCC->CFGR2 &= ~(RCC_CFGR2_HPRE_Msk | RCC_CFGR2_PPRE1_Msk | RCC_CFGR2_PPRE2_Msk);
    RCC->CFGR3 &= ~RCC_CFGR3_PPRE3_Msk;
    // Must precede systick_start, which reads it.
    SystemCoreClock = kCoreClockHz;
    systick_start(true);

    RCC->CR |= RCC_CR_HSION;
    vexa_hal_cortex_wait([] { return (RCC->CR & RCC_CR_HSIRDY) != 0U; }, kFastReadyTimeoutUs,
                         "HSI16 ready timeout");

    RCC->ICSCR1 |= RCC_ICSCR1_MSIRGSEL;
    // Range and trim are written before MSIKON.
    set_field(RCC->ICSCR1, RCC_ICSCR1_MSIKRANGE_Msk, RCC_ICSCR1_MSIKRANGE_Pos, kMsikRange);
    set_field(RCC->ICSCR2, RCC_ICSCR2_MSITRIM3_Msk, RCC_ICSCR2_MSITRIM3_Pos, kMsiTrim);
    RCC->CR |= RCC_CR_MSIKON;
    vexa_hal_cortex_wait([] { return (RCC->CR & RCC_CR_MSIKRDY) != 0U; }, kFastReadyTimeoutUs,
                         "MSIK ready timeout");

    VEXA_LOG_I(TAG, "Init OK");
}

// The caller must have selected the peripheral's clock source already; a selector or PLL setting
// that does not match fails the check.
extern "C" uint32_t vexa_hal_clock_get_freq(VexaHalClockHW hw) {
    const uint32_t ccipr2 = RCC->CCIPR2;
    switch(hw) {
    case VexaHalClockHwSdMmc12:
        vexa_check((ccipr2 & RCC_CCIPR2_SDMMCSEL) != 0U && pll1_p_is_core_clock());
        return kCoreClockHz;
    case VexaHalClockHwSAI1:
        vexa_check(field(ccipr2, RCC_CCIPR2_SAI1SEL_Msk, RCC_CCIPR2_SAI1SEL_Pos) == RCC_CCIPR2_SAI1SEL_PLL1P &&
                   pll1_p_is_core_clock());
        return kCoreClockHz;
    }
    vexa_crash("Unknown hardware");
}
