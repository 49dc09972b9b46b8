// Bus gating against the RCC model, and the clock tree with its ready waits.
#include <gtest/gtest.h>
#include <k47_device.h>
#include <sim/chip/clock.h>

#include "hal_test_support.h"
#include "vexa_hal_bus.h"
#include "vexa_hal_clock.h"
#include "vexa_hal_cortex.h"
#include "vexa_test_boot.h"

namespace {

TEST(HalBus, EarlyInitHoldsEveryApbPeripheralInResetAndDeinitReleasesThem) {
    // Early init may touch only the APB gates, so the AHB1 enables are compared with this earlier
    // reading rather than with a constant.
    const uint32_t ahb_before = RCC->AHB1ENR;
    vexa_hal_bus_init_early();
    EXPECT_EQ(RCC->APB1RSTR1, 0xFFFFFFFFu);
    EXPECT_EQ(RCC->APB1RSTR2, 0xFFFFFFFFu);
    EXPECT_EQ(RCC->APB2RSTR, 0xFFFFFFFFu);
    EXPECT_EQ(RCC->APB3RSTR, 0xFFFFFFFFu);
    // An OR of the registers is 0 only if each of them is 0. The check after deinit uses AND in
    // the same way: it is all ones only if each register is.
    EXPECT_EQ(RCC->APB1ENR1 | RCC->APB1ENR2 | RCC->APB2ENR | RCC->APB3ENR, 0u);
    EXPECT_EQ(RCC->AHB1ENR, ahb_before);
    vexa_hal_bus_deinit_early();
    EXPECT_EQ(RCC->APB1ENR1 & RCC->APB1ENR2 & RCC->APB2ENR & RCC->APB3ENR, 0xFFFFFFFFu);
    EXPECT_EQ(RCC->APB1RSTR1 | RCC->APB1RSTR2 | RCC->APB2RSTR | RCC->APB3RSTR, 0u);
}

// One peripheral with the enable and reset registers that govern it. A single mask serves both,
// because the peripheral's bit has the same position in each.
struct BusCase {
    VexaHalBus bus;
    K47_IOM32* enable;
    K47_IOM32* reset;
    uint32_t mask;
};

TEST(HalBus, EnableResetAndDisableMoveTheRightBitOfEachGroup) {
    // Puts the APB peripherals in reset with their clocks off, the state from which an APB enable
    // is accepted.
    vexa_hal_bus_init_early();
    const BusCase cases[] = {
        {VexaHalBusGPDMA1, &RCC->AHB1ENR, &RCC->AHB1RSTR, RCC_AHB1ENR_GPDMA1EN},
        {VexaHalBusGPIOJ, &RCC->AHB2ENR1, &RCC->AHB2RSTR1, RCC_AHB2ENR1_GPIOJEN},
        {VexaHalBusLPDMA1, &RCC->AHB3ENR, &RCC->AHB3RSTR, RCC_AHB3ENR_LPDMA1EN},
        {VexaHalBusOCTOSPI1, &RCC->AHB2ENR2, &RCC->AHB2RSTR2, RCC_AHB2ENR2_OCTOSPI1EN},
        {VexaHalBusUSART6, &RCC->APB1ENR1, &RCC->APB1RSTR1, RCC_APB1ENR1_USART6EN},
        {VexaHalBusUCPD1, &RCC->APB1ENR2, &RCC->APB1RSTR2, RCC_APB1ENR2_UCPD1EN},
        {VexaHalBusUSART1, &RCC->APB2ENR, &RCC->APB2RSTR, RCC_APB2ENR_USART1EN},
        {VexaHalBusSYSCFG, &RCC->APB3ENR, &RCC->APB3RSTR, RCC_APB3ENR_SYSCFGEN},
    };
    for(const BusCase& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.bus));
        // Taken afresh for each case, before the enable, so that a write which disturbs a
        // neighbour's bit in the same register shows up below.
        const uint32_t others_enable = *c.enable & ~c.mask;
        vexa_hal_bus_enable(c.bus);
        EXPECT_EQ(*c.enable & c.mask, c.mask);
        EXPECT_EQ(*c.reset & c.mask, 0u);
        EXPECT_EQ(*c.enable & ~c.mask, others_enable);
        // A reset is a pulse: when the call returns, the reset bit is clear again and the clock is
        // still on.
        vexa_hal_bus_reset(c.bus);
        EXPECT_EQ(*c.enable & c.mask, c.mask);
        EXPECT_EQ(*c.reset & c.mask, 0u);
        // Disable does more than stop the clock. It leaves the peripheral held in reset, which is
        // what a later enable of an APB peripheral expects to find.
        vexa_hal_bus_disable(c.bus);
        EXPECT_EQ(*c.enable & c.mask, 0u);
        EXPECT_EQ(*c.reset & c.mask, c.mask);
    }
}

TEST(HalBus, AhbEnabledTwiceIsHarmlessAndMissingPeripheralsDoNothing) {
    vexa_hal_bus_init_early();
    vexa_hal_bus_enable(VexaHalBusGPIOA);
    vexa_hal_bus_enable(VexaHalBusGPIOA);
    EXPECT_TRUE(RCC->AHB2ENR1 & RCC_AHB2ENR1_GPIOAEN);
    // Read after GPIOA is on, so the registers hold a known set bit that a stray write for a
    // missing peripheral could also clear.
    const uint32_t enable = RCC->AHB2ENR1, reset = RCC->AHB2RSTR1;
    for(VexaHalBus missing : {VexaHalBusPKA, VexaHalBusOTFDEC1}) {
        vexa_hal_bus_enable(missing);
        vexa_hal_bus_reset(missing);
        vexa_hal_bus_disable(missing);
    }
    EXPECT_EQ(RCC->AHB2ENR1, enable);
    EXPECT_EQ(RCC->AHB2RSTR1, reset);
}

TEST(HalBusDeathTest, ApbStateAndIdOutsideTheTableAreContractViolations) {
    // Each body runs in a child process of its own, since a failed check ends the process. The
    // bodies that use an APB peripheral start with early init, so the failure comes from the
    // misuse and not from an unprepared bus.
    const std::function<void()> misuse[] = {
        [] {
            vexa_hal_bus_init_early();
            vexa_hal_bus_enable(VexaHalBusUSART1);
            // The first enable took USART1 out of reset, so this one no longer finds it held
            // there. The same repeat on an AHB peripheral is accepted.
            vexa_hal_bus_enable(VexaHalBusUSART1);
        },
        [] {
            vexa_hal_bus_init_early();
            // SPI1 is still held in reset after early init, and only an enabled APB peripheral may
            // be reset or disabled.
            vexa_hal_bus_reset(VexaHalBusSPI1);
        },
        [] {
            vexa_hal_bus_init_early();
            vexa_hal_bus_disable(VexaHalBusI2C1);
        },
        [] { vexa_hal_bus_enable(static_cast<VexaHalBus>(100)); },
    };
    for(const auto& body : misuse) hal_test_expect_crash(hal_test_child(body), "vexa_check failed");
}

void boot_clock() {
    // The core step comes first because it starts the cycle counter, on which the time-outs of the
    // full clock set-up are measured.
    vexa_hal_cortex_init_early();
    vexa_hal_clock_init_early();
    vexa_hal_bus_init_early();
}

TEST(HalClock, EarlyStepRecordsTheResetClockAndStartsSysTickWithoutInterrupt) {
    boot_clock();
    EXPECT_EQ(SystemCoreClock, 4000000u);
    EXPECT_EQ(vexa_hal_cortex_instructions_per_microsecond(), 4u);
    // SysTick counts LOAD + 1 cycles per period, so a 1 ms tick at 4 MHz needs 4000 - 1.
    EXPECT_EQ(SysTick->LOAD, 3999u);
    // Both bits are masked but only ENABLE is expected, which proves that the tick interrupt is
    // still off. The full set-up turns it on.
    EXPECT_EQ(SysTick->CTRL & (SysTick_CTRL_ENABLE_Msk | SysTick_CTRL_TICKINT_Msk), SysTick_CTRL_ENABLE_Msk);
}

TEST(HalClock, FullTreeRunsTheCoreAt160MHzFromPll1) {
    vexa_test_core_init();
    boot_clock();
    vexa_hal_clock_init();
    EXPECT_EQ(SystemCoreClock, 160000000u);
    EXPECT_EQ(vexa_hal_cortex_instructions_per_microsecond(), 160u);
    EXPECT_EQ((RCC->CFGR1 & RCC_CFGR1_SWS_Msk) >> RCC_CFGR1_SWS_Pos, RCC_CFGR1_SW_PLL1);
    EXPECT_EQ(FLASH->ACR & FLASH_ACR_LATENCY_Msk, 4u);
    EXPECT_EQ((PWR->VOSR & PWR_VOSR_VOS_Msk) >> PWR_VOSR_VOS_Pos, PWR_VOSR_VOS_RANGE1);
    EXPECT_TRUE(PWR->SVMCR & PWR_SVMCR_IO2SV);
    EXPECT_TRUE(RCC->APB3ENR & RCC_APB3ENR_SYSCFGEN);
    const uint32_t cr = RCC->CR;
    for(uint32_t ready : {RCC_CR_HSERDY, RCC_CR_PLL1RDY, RCC_CR_HSIRDY, RCC_CR_MSIKRDY}) EXPECT_TRUE(cr & ready);
    EXPECT_TRUE(RCC->BDCR & RCC_BDCR_LSERDY);
    EXPECT_TRUE(RCC->BDCR & RCC_BDCR_LSESYSEN);
    EXPECT_EQ(RCC->BDCR & RCC_BDCR_LSEDRV_Msk, 0u);
    // 16 MHz / M 1 * N 10 / P 1 and R 1.
    EXPECT_EQ(RCC->PLL1CFGR & (RCC_PLL1CFGR_PLL1SRC_Msk | RCC_PLL1CFGR_PLL1RGE_Msk | RCC_PLL1CFGR_PLL1M_Msk),
              (3u << RCC_PLL1CFGR_PLL1SRC_Pos) | (3u << RCC_PLL1CFGR_PLL1RGE_Pos));
    // The divider fields hold the factor less one: N 10 is stored as 9, while P 1 and R 1 are
    // stored as 0, so the masked register reads 9.
    EXPECT_EQ(RCC->PLL1DIVR & (RCC_PLL1DIVR_PLL1N_Msk | RCC_PLL1DIVR_PLL1P_Msk | RCC_PLL1DIVR_PLL1R_Msk), 9u);
    EXPECT_EQ(RCC->CFGR2 & (RCC_CFGR2_HPRE_Msk | RCC_CFGR2_PPRE1_Msk | RCC_CFGR2_PPRE2_Msk), 0u);
    EXPECT_EQ((RCC->ICSCR1 & RCC_ICSCR1_MSIKRANGE_Msk) >> RCC_ICSCR1_MSIKRANGE_Pos, 15u);
    // The tick is reloaded for the new core clock: 160,000,000 / 1000 - 1 keeps the period at 1
    // ms.
    EXPECT_EQ(SysTick->LOAD, 159999u);
    EXPECT_TRUE(SysTick->CTRL & SysTick_CTRL_TICKINT_Msk);
}

TEST(HalClock, KernelClocksArePll1PAt160MHz) {
    vexa_test_core_init();
    boot_clock();
    vexa_hal_clock_init();
    // The selections are made after the set-up because the frequency query accepts these
    // peripherals only when they run from PLL1 P. On its reset selection, SDMMC makes the query
    // stop.
    RCC->CCIPR2 = RCC->CCIPR2 | RCC_CCIPR2_SDMMCSEL | (RCC_CCIPR2_SAI1SEL_PLL1P << RCC_CCIPR2_SAI1SEL_Pos);
    EXPECT_EQ(vexa_hal_clock_get_freq(VexaHalClockHwSdMmc12), 160000000u);
    EXPECT_EQ(vexa_hal_clock_get_freq(VexaHalClockHwSAI1), 160000000u);
}

TEST(HalClockDeathTest, OtherKernelClockOrUnknownHardwareStops) {
    hal_test_expect_crash(hal_test_child([] {
        boot_clock();
        vexa_hal_clock_init();
        vexa_hal_clock_get_freq(VexaHalClockHwSdMmc12);  // SDMMC still on its reset selection
    }), "vexa_check failed");
    // No boot is needed here: the unknown id is refused whatever state the clocks are in.
    hal_test_expect_crash(hal_test_child([] { vexa_hal_clock_get_freq(static_cast<VexaHalClockHW>(2)); }),
                          "Unknown hardware");
}

// A wait to hold back and the text that the time-out of exactly that wait must print.
struct StallCase {
    sim::chip::ReadyWait wait;
    const char* message;
};

// A ready bit that never comes ends the clock set-up on its cycle-counter time-out.
TEST(HalClockDeathTest, ReadyBitThatNeverComesTimesOutNamingTheWait) {
    const StallCase cases[] = {
        {sim::chip::ReadyWait::FlashLatency, "Flash latency timeout"},
        {sim::chip::ReadyWait::VoltageScaling, "VOS ready timeout"},
        {sim::chip::ReadyWait::Hse, "HSE ready timeout"},
        {sim::chip::ReadyWait::Lse, "LSE ready timeout"},
        {sim::chip::ReadyWait::Pll1, "PLL1 ready timeout"},
        {sim::chip::ReadyWait::SystemClockSwitch, "System clock switch timeout"},
        {sim::chip::ReadyWait::Hsi16, "HSI16 ready timeout"},
        {sim::chip::ReadyWait::Msik, "MSIK ready timeout"},
    };
    for(const StallCase& c : cases) {
        SCOPED_TRACE(c.message);
        const VexaTestChild child = hal_test_child([&] {
            boot_clock();
            // The stall is set after the early steps and before the full set-up, so that only the
            // latter meets it. It is made inside the child and ends with it, leaving the next case
            // unaffected.
            sim::chip::ready_wait_stall(c.wait, true);
            vexa_hal_clock_init();
        });
        hal_test_expect_crash(child, c.message);
        // The set-up has to stop at the failed wait and must not go on to report success.
        EXPECT_EQ(child.output.find("Init OK"), std::string::npos);
    }
}

// HSE gets 100 ms: at the 4 MHz the early step recorded, 400,000 cycles.
TEST(HalClockDeathTest, HseTimeOutLastsItsCyclesOnTheCounter) {
    const VexaTestChild child = hal_test_child([] {
        boot_clock();
        sim::chip::ready_wait_stall(sim::chip::ReadyWait::Hse, true);
        // Zeroed right before the set-up, so the count read at the crash is the time spent in it,
        // without the early steps.
        DWT->CYCCNT = 0u;
        vexa_hal_clock_init();
    });
    hal_test_expect_crash(child, "HSE ready timeout");
    const uint32_t cycles = hal_test_crash_cycles(child);
    EXPECT_GE(cycles, 400000u);
    // The same 100 ms at 160 cycles per microsecond would be 16,000,000 cycles, so a count below
    // that shows the wait used the 4 MHz rate.
    EXPECT_LT(cycles, 160u * 100000u);  // not counted at the full clock
}

}  // namespace
