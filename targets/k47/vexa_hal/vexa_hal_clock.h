/**
 * @file vexa_hal_clock.h
 * The clock tree: 160 MHz from the 16 MHz crystal through PLL1, every bus at
 * the core clock, LSE for the RTC, HSI16 and MSIK for the kernel clocks.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    VexaHalClockHwSdMmc12 = 0,
    VexaHalClockHwSAI1 = 1,
} VexaHalClockHW;

/** Records the reset clock (4 MHz) and starts SysTick at 1 kHz without its interrupt. */
void vexa_hal_clock_init_early(void);
/** Nothing to undo before a jump. */
void vexa_hal_clock_deinit_early(void);
/** The full clock tree (on the "Init" thread). */
void vexa_hal_clock_init(void);
/** The kernel clock of a peripheral; only PLL1's P output at 160 MHz is valid. */
uint32_t vexa_hal_clock_get_freq(VexaHalClockHW hw);

#ifdef __cplusplus
}
#endif
