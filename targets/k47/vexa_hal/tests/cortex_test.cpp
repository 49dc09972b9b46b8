// Cortex services: cycle-counter delays and timers (across the counter's
// wrap), the early core set-up, jumps and the idle hook.
#include <gtest/gtest.h>
#include <k47_device.h>
#include <k47_exit_code.h>
#include <sim/chip/core.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "hal_test_support.h"
#include "vexa_hal_cortex.h"
#include "vexa_hal_os.h"
#include "vexa_hal_power.h"

namespace {

// Freezes the counter at `value`, so timer arithmetic can be read exactly.
void counter_hold(uint32_t value) {
    // The counter is stopped before it is written, or it would run on from the value. Callers run
    // the early init first, since that starts the counter again.
    DWT->CTRL = DWT->CTRL & ~DWT_CTRL_CYCCNTENA_Msk;
    DWT->CYCCNT = value;
}

TEST(HalCortex, EarlyInitStartsTheCounterPrefetchAndADirectMappedCache) {
    vexa_hal_cortex_init_early();
    EXPECT_TRUE(DCB->DEMCR & DCB_DEMCR_TRCENA_Msk);
    EXPECT_TRUE(DCB->DEMCR & DCB_DEMCR_MON_EN_Msk);
    EXPECT_TRUE(DWT->CTRL & DWT_CTRL_CYCCNTENA_Msk);
    EXPECT_TRUE(FLASH->ACR & FLASH_ACR_PRFTEN);
    EXPECT_EQ(ICACHE->CR & (ICACHE_CR_EN | ICACHE_CR_WAYSEL), ICACHE_CR_EN);
    const uint32_t a = DWT->CYCCNT;
    // Two reads in a row differ only if the counter is really running, which the enable bit alone
    // does not prove.
    const uint32_t b = DWT->CYCCNT;
    EXPECT_NE(a, b);
}

// A timer's start and length in cycles, the counter reading to test it at, and the expected
// answer.
struct ExpiryCase {
    uint32_t start;
    uint32_t value;
    uint32_t now;
    bool expired;
};

// Expiry is now - start >= value in unsigned 32-bit arithmetic. From 0xFFFFFF00 to 0x100 the
// difference wraps to 0x200, which meets a length of 0x200, although now is the smaller number. A
// length of 0 has expired at once.
TEST(HalCortex, TimerExpiresByWrappingDifference) {
    vexa_hal_cortex_init_early();
    const ExpiryCase cases[] = {
        {1000, 500, 1499, false},
        {1000, 500, 1500, true},
        {0xFFFFFF00u, 0x200, 0x00000050u, false},  // across the wrap: 0x150 of 0x200
        {0xFFFFFF00u, 0x200, 0x00000100u, true},
        {0xFFFFFF00u, 0x200, 0xFFFFFFFFu, false},
        {0, 0, 0, true},
    };
    for(const ExpiryCase& c : cases) {
        counter_hold(c.now);
        EXPECT_EQ(vexa_hal_cortex_timer_is_expired(VexaHalCortexTimer{c.start, c.value}), c.expired)
            << c.start << " + " << c.value << " at " << c.now;
    }
}

TEST(HalCortex, TimerTakesTheCounterAndCyclesPerMicrosecond) {
    vexa_hal_cortex_init_early();
    counter_hold(0xFFFFFFF0u);
    const VexaHalCortexTimer timer = vexa_hal_cortex_timer_get(1000);
    EXPECT_EQ(timer.start, 0xFFFFFFF0u);
    EXPECT_EQ(timer.value, 160000u);
    // The longest time accepted: 26843544 * 160 = 4294967040, which still fits in 32 bits.
    const VexaHalCortexTimer longest = vexa_hal_cortex_timer_get(26843544);
    EXPECT_EQ(longest.value, 26843544u * 160u);
}

TEST(HalCortex, DelayRunsItsTimeAcrossTheCounterWrap) {
    vexa_hal_cortex_init_early();
    for(uint32_t before_wrap_us : {1u, 50u, 150u}) {
        // Unsigned subtraction places the counter this many microseconds before its wrap: 50 gives
        // 2^32 - 8000. All three distances are shorter than the 200 us delay, so each run crosses
        // the wrap.
        DWT->CYCCNT = 0u - before_wrap_us * 160u;
        const auto start = std::chrono::steady_clock::now();
        vexa_hal_cortex_delay_us(200);
        const auto took = std::chrono::steady_clock::now() - start;
        // Simulated time may run faster than the host's, so the least host time is the delay
        // divided by the scale.
        EXPECT_GE(took, std::chrono::microseconds(200) / sim::chip::time_scale());
        EXPECT_LT(took, std::chrono::seconds(30));  // only a stuck counter takes that long
    }
}

TEST(HalCortexDeathTest, DelayOrTimerOfTheQuotientAndAboveIsAContractViolation) {
    // 4294967295 / 160 is 26843545 rounded down, and the check refuses the quotient itself,
    // although its 4294967200 cycles would still fit.
    for(uint32_t us : {26843545u, 0xFFFFFFFFu}) {
        hal_test_expect_crash(hal_test_child([us] { vexa_hal_cortex_delay_us(us); }), "vexa_check failed");
        hal_test_expect_crash(hal_test_child([us] { vexa_hal_cortex_timer_get(us); }), "vexa_check failed");
    }
}

TEST(HalCortex, JumpAddressesAreTheImagesVectorTables) {
    EXPECT_EQ(vexa_hal_cortex_resolve_jump_address(VexaHalCortexJumpDFU), 0x0BF90000u);
    EXPECT_EQ(vexa_hal_cortex_resolve_jump_address(VexaHalCortexJumpSRAM), 0x20000000u);
    EXPECT_EQ(vexa_hal_cortex_resolve_jump_address(VexaHalCortexJumpFlash), 0x08000000u);
}

TEST(HalCortexDeathTest, JumpToTheBootLoaderEndsAsTheDeviceWouldAndBadTypeStops) {
    // The jump does not return, so it runs in a child, whose exit code tells where the device
    // would have gone.
    const VexaTestChild child = hal_test_child([] {
        vexa_hal_cortex_init_early();
        vexa_hal_cortex_jump(VexaHalCortexJumpDFU);
    });
    EXPECT_EQ(child.exit_code, K47ExitCodeBootloader);
    hal_test_expect_crash(
        hal_test_child([] { vexa_hal_cortex_resolve_jump_address(static_cast<VexaHalCortexJumpType>(3)); }),
        "Invalid parameter");
    EXPECT_EQ(hal_test_child([] { vexa_hal_cortex_system_reset(); }).exit_code, K47ExitCodeReset);
}

TEST(HalOs, IdleHookSleepsOnlyWhileInsomniaIsHeld) {
    // No insomnia: returns at once even though no interrupt ever comes.
    vPortSuppressTicksAndSleep(10);

    // Held: it waits for an interrupt, so something must raise one.
    static std::atomic<int> handled{0};
    // The handler is in place before the interrupt is enabled, so the first one raised already
    // finds it.
    sim::chip::vector_set(sim::chip::kExceptionIrq0 + WWDG_IRQn, [] { handled++; });
    NVIC_EnableIRQ(WWDG_IRQn);
    vexa_hal_power_insomnia_enter();
    std::atomic<bool> back{false};
    // The interrupt is raised over and over, because a single one could be handled before the
    // sleep begins and leave nothing to wake it.
    std::thread raiser([&] {
        while(!back.load()) {
            sim::chip::exception_pend(sim::chip::kExceptionIrq0 + WWDG_IRQn);
            std::this_thread::yield();
        }
    });
    // The raiser may have been at work already, so only entries after this reading count as proof.
    const int before = handled;
    vPortSuppressTicksAndSleep(10);
    EXPECT_GT(handled, before);
    // The flag must be set before the join, or the raiser would loop for ever. The exit below then
    // balances the enter for later tests.
    back = true;
    raiser.join();
    vexa_hal_power_insomnia_exit();
}

TEST(HalPowerDeathTest, InsomniaBelowZeroIsAContractViolation) {
    hal_test_expect_crash(hal_test_child([] { vexa_hal_power_insomnia_exit(); }), "vexa_check failed");
}

}  // namespace
