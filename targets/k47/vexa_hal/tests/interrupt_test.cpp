// Interrupt dispatch: priorities written to the NVIC, handlers fired from
// their lines with their context, and the contract of the slots.
#include <gtest/gtest.h>
#include <k47_device.h>
#include <sim/chip/core.h>

#include <atomic>
#include <chrono>
#include <semaphore>

#include "hal_test_support.h"
#include "vexa_hal_interrupt.h"
#include "vexa_test_boot.h"

namespace {

struct LineCase {
    // Also the index of the handler's slot in vexa_hal_interrupt_isr.
    VexaHalInterruptId id;
    IRQn_Type line;
};

// Every id that drives a line, with the line the chip's table gives it.
constexpr LineCase kLines[] = {
    {VexaHalInterruptIdSdMmc1, SDMMC1_IRQn},
    {VexaHalInterruptIdGPDMA1Channel0, static_cast<IRQn_Type>(29)},
    {VexaHalInterruptIdGPDMA1Channel7, static_cast<IRQn_Type>(36)},
    {VexaHalInterruptIdGPDMA1Channel8, static_cast<IRQn_Type>(80)},
    {VexaHalInterruptIdGPDMA1Channel15, static_cast<IRQn_Type>(87)},
    {VexaHalInterruptIdLPDMA1Channel0, static_cast<IRQn_Type>(114)},
    {VexaHalInterruptIdLPDMA1Channel3, static_cast<IRQn_Type>(117)},
    {VexaHalInterruptIdDMA2D, static_cast<IRQn_Type>(118)},
    {VexaHalInterruptIdUsart1, static_cast<IRQn_Type>(61)},
    {VexaHalInterruptIdUsart2, static_cast<IRQn_Type>(62)},
    {VexaHalInterruptIdUsart3, static_cast<IRQn_Type>(63)},
    {VexaHalInterruptIdUsart6, static_cast<IRQn_Type>(126)},
    {VexaHalInterruptIdUart4, static_cast<IRQn_Type>(64)},
    {VexaHalInterruptIdUart5, static_cast<IRQn_Type>(65)},
    {VexaHalInterruptIdRcc, static_cast<IRQn_Type>(9)},
    {VexaHalInterruptIdLPUART1, static_cast<IRQn_Type>(66)},
    {VexaHalInterruptIdLPTIM1, static_cast<IRQn_Type>(67)},
    {VexaHalInterruptIdLPTIM2, static_cast<IRQn_Type>(68)},
    {VexaHalInterruptIdLPTIM3, static_cast<IRQn_Type>(98)},
    {VexaHalInterruptIdLPTIM4, static_cast<IRQn_Type>(110)},
    {VexaHalInterruptIdUCPD1, static_cast<IRQn_Type>(106)},
    {VexaHalInterruptIdUSBHS, static_cast<IRQn_Type>(73)},
};

struct PriorityCase {
    VexaHalInterruptPriority priority;
    // The priority as NVIC_GetPriority returns it, before the shift into the register. A smaller
    // number is more urgent.
    uint32_t nvic;
};

// By the ten-minus rule, 13 belongs to firmware priority -3, 7 to 3 and 4 to 6. The values 4 and 5
// have no entry, and the misuse test below relies on 4 being refused.
constexpr PriorityCase kPriorities[] = {
    {VexaHalInterruptPriorityLowest, 13}, {VexaHalInterruptPriorityLower, 12},  {VexaHalInterruptPriorityLow, 11},
    {VexaHalInterruptPriorityNormal, 10}, {VexaHalInterruptPriorityHigh, 9},    {VexaHalInterruptPriorityHigher, 8},
    {VexaHalInterruptPriorityHighest, 7}, {VexaHalInterruptPriorityKamiSama, 4},
};

// A handler that does nothing but is not null, since installing null empties the slot instead.
void nothing(void*) {}

TEST(HalInterrupt, PriorityReachesTheNvicAsTenMinusTheFirmwarePriority) {
    for(const PriorityCase& p : kPriorities) {
        vexa_hal_interrupt_set_isr_ex(VexaHalInterruptIdUsart1, p.priority, nothing, nullptr);
        EXPECT_EQ(NVIC_GetPriority(USART1_IRQn), p.nvic) << static_cast<int>(p.priority);
        // The priority sits in the upper four bits of its byte, so 13 is stored as 0xD0.
        EXPECT_EQ(NVIC->IPR[USART1_IRQn], p.nvic << 4);
        EXPECT_TRUE(NVIC_GetEnableIRQ(USART1_IRQn));
        // Installing null disables the line and frees the slot. Without it the next round would
        // install over a taken slot, which is a contract violation.
        vexa_hal_interrupt_set_isr_ex(VexaHalInterruptIdUsart1, p.priority, nullptr, nullptr);
        EXPECT_FALSE(NVIC_GetEnableIRQ(USART1_IRQn));
    }
}

TEST(HalInterrupt, PlainInstallIsKamiSamaBeforeTheKernelAndNormalWithIt) {
    // Runs before vexa_test_boot, so the plain install has to pick its priority with no kernel
    // running.
    vexa_hal_interrupt_set_isr(VexaHalInterruptIdUsart2, nothing, nullptr);
    EXPECT_EQ(NVIC_GetPriority(USART2_IRQn), 4u);
    VexaTestBoot boot;
    boot.reaper = false;
    vexa_test_boot(boot, [] {
        // Uses another id because the Usart2 slot is still taken by the install above.
        vexa_hal_interrupt_set_isr(VexaHalInterruptIdUsart3, nothing, nullptr);
        EXPECT_EQ(NVIC_GetPriority(USART3_IRQn), 10u);
    });
}

// Shared between the handler and the waiting test, hence the atomics and the semaphore.
struct Fired {
    std::atomic<int> count{0};
    std::atomic<uint32_t> ipsr{0};
    std::binary_semaphore done{0};
};

void record(void* context) {
    auto* fired = static_cast<Fired*>(context);
    // IPSR holds the number of the exception being handled, which lets the test tell which line
    // really called the handler.
    fired->ipsr = __get_IPSR();
    fired->count++;
    // Released last, so that a test woken by it finds both the count and the exception number
    // already stored.
    fired->done.release();
}

TEST(HalInterrupt, HandlerOfEveryIdFiresFromItsLineWithItsContext) {
    for(const LineCase& c : kLines) {
        SCOPED_TRACE(static_cast<int>(c.id));
        // A fresh record for each line, living on the stack, so the slot that points to it has to
        // be emptied before the round ends.
        Fired fired;
        vexa_hal_interrupt_set_isr_ex(c.id, VexaHalInterruptPriorityNormal, record, &fired);
        EXPECT_EQ(vexa_hal_interrupt_isr[c.id].context, &fired);
        NVIC_SetPendingIRQ(c.line);
        // The handler runs asynchronously to this thread. The time limit turns a line that never
        // fires into a failure instead of a hang.
        ASSERT_TRUE(fired.done.try_acquire_for(std::chrono::seconds(5)));
        EXPECT_EQ(fired.count, 1);
        EXPECT_EQ(fired.ipsr, sim::chip::kExceptionIrq0 + static_cast<uint32_t>(c.line));
        // Must clear the context along with the handler, or the slot would keep the address of a
        // record that is about to go out of scope.
        vexa_hal_interrupt_set_isr_ex(c.id, VexaHalInterruptPriorityNormal, nullptr, nullptr);
        EXPECT_EQ(vexa_hal_interrupt_isr[c.id].isr, nullptr);
        EXPECT_EQ(vexa_hal_interrupt_isr[c.id].context, nullptr);
    }
}

TEST(HalInterrupt, InstallClearsAStalePendingLine) {
    Fired fired;
    // Pends the line while its slot is empty. The install has to drop this state before it enables
    // the line, or record would run for an event older than itself.
    sim::chip::exception_pend(sim::chip::kExceptionIrq0 + UART4_IRQn);
    vexa_hal_interrupt_set_isr_ex(VexaHalInterruptIdUart4, VexaHalInterruptPriorityNormal, record, &fired);
    // Without this wait a count of zero could just mean that the handler had not run yet.
    hal_test_settle_interrupts();
    EXPECT_EQ(fired.count, 0);
}

TEST(HalInterrupt, FreedSlotTakesANewHandler) {
    Fired first, second;
    vexa_hal_interrupt_set_isr_ex(VexaHalInterruptIdRcc, VexaHalInterruptPriorityHigh, record, &first);
    // Emptying the slot in between is what makes the second install legal.
    vexa_hal_interrupt_set_isr_ex(VexaHalInterruptIdRcc, VexaHalInterruptPriorityHigh, nullptr, nullptr);
    vexa_hal_interrupt_set_isr_ex(VexaHalInterruptIdRcc, VexaHalInterruptPriorityHigh, record, &second);
    NVIC_SetPendingIRQ(RCC_IRQn);
    ASSERT_TRUE(second.done.try_acquire_for(std::chrono::seconds(5)));
    // Read after the second handler has signalled, so the line has been served by then and the
    // zero shows that the first handler was left out.
    EXPECT_EQ(first.count, 0);
}

TEST(HalInterruptDeathTest, SecondInstallBadIdBadPriorityAndEmptySlotAreContractViolations) {
    // Each body runs through hal_test_child, so the expected stop does not end the test itself.
    // The two ids refused here, Max and GPU2D, are absent from kLines.
    const std::function<void()> misuse[] = {
        [] {
            vexa_hal_interrupt_set_isr(VexaHalInterruptIdUsart1, nothing, nullptr);
            // The slot is still taken by the line above, and even the same handler with the same
            // context may not be installed twice.
            vexa_hal_interrupt_set_isr(VexaHalInterruptIdUsart1, nothing, nullptr);
        },
        [] { vexa_hal_interrupt_set_isr(VexaHalInterruptIdMax, nothing, nullptr); },
        [] { vexa_hal_interrupt_set_isr(VexaHalInterruptIdGPU2D, nothing, nullptr); },
        [] {
            // 4 falls in the gap between Highest and KamiSama, so it is refused although it lies
            // within the range of the enum.
            vexa_hal_interrupt_set_isr_ex(VexaHalInterruptIdUsart1, static_cast<VexaHalInterruptPriority>(4),
                                          nothing, nullptr);
        },
        [] {
            // A line raised with nothing installed reaches an empty slot.
            NVIC_EnableIRQ(USART6_IRQn);
            NVIC_SetPendingIRQ(USART6_IRQn);
            // Keeps the body from returning before the interrupt has been taken.
            for(;;) __WFI();
        },
    };
    for(const auto& body : misuse) hal_test_expect_crash(hal_test_child(body), "vexa_check failed");
}

// TIM5 has no id in kLines, so its interrupt does not end at an empty slot but at a default
// handler, which prints the line's name. One child's output is searched for both texts.
TEST(HalInterruptDeathTest, UnhandledVectorStopsNamingItsLine) {
    const VexaTestChild child = hal_test_child([] {
        NVIC_EnableIRQ(TIM5_IRQn);
        NVIC_SetPendingIRQ(TIM5_IRQn);
        for(;;) __WFI();
    });
    hal_test_expect_crash(child, "TIM5");
    hal_test_expect_crash(child, "Unhandled interrupt");
}

TEST(HalInterrupt, InitSetsTheFixedPrioritiesAndFaultExceptions) {
    vexa_test_core_init();
    // Sets all six low mask bits first, so that the zero read back below shows that init cleared
    // them.
    SYSCFG->FPUIMR = 0x3Fu;
    vexa_hal_interrupt_init();
    EXPECT_EQ(NVIC_GetPriority(TAMP_IRQn), 0u);
    EXPECT_TRUE(NVIC_GetEnableIRQ(TAMP_IRQn));
    // 15 is the least urgent of the sixteen levels, so PendSV and the FPU line do not preempt
    // handlers at any other level. TAMP, at 0, has the most urgent configurable level.
    EXPECT_EQ(NVIC_GetPriority(PendSV_IRQn), 15u);
    EXPECT_EQ(NVIC_GetPriority(FPU_IRQn), 15u);
    EXPECT_TRUE(NVIC_GetEnableIRQ(FPU_IRQn));
    EXPECT_EQ(SYSCFG->FPUIMR & SYSCFG_FPUIMR_FPU_IE_Msk, 0u);
    const uint32_t faults = SCB_SHCSR_USGFAULTENA_Msk | SCB_SHCSR_BUSFAULTENA_Msk | SCB_SHCSR_MEMFAULTENA_Msk;
    EXPECT_EQ(SCB->SHCSR & faults, faults);
    // Lines enabled through this helper get 10, the same level as VexaHalInterruptPriorityNormal.
    vexa_hal_nvic_enable(EXTI3_IRQn);
    EXPECT_EQ(NVIC_GetPriority(EXTI3_IRQn), 10u);
    EXPECT_TRUE(NVIC_GetEnableIRQ(EXTI3_IRQn));
}

}  // namespace
