#include "vexa_hal_cortex.h"

#include <core/check.h>
#include <k47_device.h>

// The core clock as the clock tree last set it. The simulated core runs at
// its full 160 MHz from reset on, and the cycle counter counts at that rate.
extern "C" {
uint32_t SystemCoreClock = 160000000U;
}

extern "C" void vexa_hal_cortex_init_early(void) {
    DCB->DEMCR |= DCB_DEMCR_TRCENA_Msk | DCB_DEMCR_MON_EN_Msk;
    DWT->CYCCNT = 0U;
    DWT->CTRL |= DWT_CTRL_CYCCNTENA_Msk;
}

extern "C" uint32_t vexa_hal_cortex_instructions_per_microsecond(void) {
    return SystemCoreClock / 1000000U;
}

extern "C" void vexa_hal_cortex_delay_us(uint32_t microseconds) {
    const uint32_t per_microsecond = vexa_hal_cortex_instructions_per_microsecond();
    vexa_check(microseconds < 0xFFFFFFFFU / per_microsecond);
    const uint32_t cycles = microseconds * per_microsecond;
    const uint32_t start = DWT->CYCCNT;
    while(static_cast<uint32_t>(DWT->CYCCNT - start) < cycles) {
    }
}
