// The clock and memory configuration models (RCC, PWR, ICACHE; FLASH in flash.h): register
// files whose ready and status bits follow at once what the firmware asked
// for. Each wait the HAL makes has a switch that holds its ready bit back for
// good, so a time-out on the cycle counter can be exercised.
#pragma once

#include <cstdint>

namespace sim::chip {

enum class ReadyWait {
    FlashLatency,      // FLASH_ACR LATENCY reads back the value written
    VoltageScaling,    // PWR_VOSR VOSRDY after a range change
    Hse,               // RCC_CR HSERDY
    Lse,               // RCC_BDCR LSERDY (and LSESYSRDY)
    Pll1,              // RCC_CR PLL1RDY
    SystemClockSwitch, // RCC_CFGR1 SWS follows SW
    Hsi16,             // RCC_CR HSIRDY
    Msik,              // RCC_CR MSIKRDY
    IcacheInvalidate,  // ICACHE_SR BSYENDF after an invalidation
    FlashBusy,         // FLASH_NSSR BSY stays set
    FlashWriteBuffer,  // FLASH_NSSR WDW stays set once a write buffer is pending
    Count,
};

// true: the ready bit never comes (until switched back).
void ready_wait_stall(ReadyWait wait, bool stalled);

// Clock-security events: HSE sets RCC_CIFR HSECSSF and raises the NMI; LSE
// sets RCC_BDCR LSECSSD (and, when `lse_stops`, drops LSERDY for good) and
// raises the TAMP line when LSE clock security is on.
void clock_fail_hse();
void clock_fail_lse(bool lse_stops);

}  // namespace sim::chip
