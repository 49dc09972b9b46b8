// MPU region arithmetic, the fault handlers' texts, the clock-security
// handlers and the USB PHY bring-up registers.
#include <gtest/gtest.h>
#include <k47_address.h>
#include <k47_device.h>
#include <k47_exit_code.h>
#include <k47_memory.h>
#include <sim/chip/clock.h>
#include <sim/chip/core.h>

#include "hal_test_support.h"
#include "vexa_hal_bus.h"
#include "vexa_hal_interrupt.h"
#include "vexa_hal_mpu.h"
#include "vexa_hal_resources.h"
#include "vexa_hal_usb.h"
#include "vexa_test_boot.h"

namespace {

// The two registers that describe an MPU region: rbar has the base, access and no-execute bits,
// rlar the last block and the enable bit.
struct Region {
    uint32_t rbar;
    uint32_t rlar;
};

// RBAR and RLAR are windows onto the region selected by RNR, so the number has to be written
// first. The selection stays changed afterwards.
Region region(uint32_t number) {
    MPU->RNR = number;
    return {MPU->RBAR, MPU->RLAR};
}

TEST(HalMpu, InitGuardsTheFirstMebibyteAgainstWritesAndExecution) {
    vexa_test_core_init();
    vexa_hal_mpu_init();
    // PRIVDEFENA keeps the default memory map for privileged code. Without it, privileged accesses
    // outside the defined regions would fault once the MPU is on.
    EXPECT_EQ(MPU->CTRL, MPU_CTRL_PRIVDEFENA_Msk | MPU_CTRL_ENABLE_Msk);
    const Region r = region(VexaHalMpuRegionNULL);
    EXPECT_EQ(r.rbar, (2u << MPU_RBAR_AP_Pos) | MPU_RBAR_XN_Msk);  // base 0, privileged read-only, no execution
    EXPECT_EQ(r.rlar, 0x100000u | MPU_RLAR_EN_Msk);  // last block 0x100000: covers up to 0x10001F
    // The region uses attribute index 0, so its memory type is this low byte; zero means the
    // strictest device memory.
    EXPECT_EQ(MPU->MAIR0 & 0xFFu, 0u);
}

TEST(HalMpu, ReadOnlyRegionIsReadableEverywhereAndExecutable) {
    vexa_hal_mpu_protect_read_only(VexaHalMpuRegionStack, 0x20010000u, 0x40u);
    const Region r = region(VexaHalMpuRegionStack);
    // Access value 3 is read-only at any privilege level, against 2 for privileged code only. The
    // no-execute bit is absent, so code may run from the region.
    EXPECT_EQ(r.rbar, 0x20010000u | (3u << MPU_RBAR_AP_Pos));
    // The limit names the last 32-byte block and includes it: base 0x20010000 plus size 0x40 makes
    // the region end at 0x2001005F.
    EXPECT_EQ(r.rlar, 0x20010040u | MPU_RLAR_EN_Msk);
    EXPECT_TRUE(MPU->CTRL & MPU_CTRL_ENABLE_Msk);
}

TEST(HalMpu, StackGuardCoversSixtyFourBytesFromTheStackRoundedUp) {
    // Pairs of stack address and expected guard base. Rounding goes to 64 bytes, not to the MPU's
    // 32: 0x20020004 moves to 0x20020040, while an aligned 0x20020000 stays. Rounding up keeps the
    // guard from starting below the stack.
    const uint32_t cases[][2] = {
        {0x20020000u, 0x20020000u},
        {0x20020004u, 0x20020040u},
        {0x2002003Fu & ~3u, 0x20020040u},
        {0x20020044u, 0x20020080u},
    };
    for(const auto& c : cases) {
        vexa_hal_mpu_set_stack_protection(static_cast<uint32_t*>(k47_memory_at(c[0])));
        const Region r = region(VexaHalMpuRegionStack);
        // The mask strips the access bits that share the register with the base.
        EXPECT_EQ(r.rbar & MPU_RBAR_BASE_Msk, c[1]);
        EXPECT_EQ(r.rlar & MPU_RLAR_LIMIT_Msk, c[1] + 32u);  // the last block: 64 bytes guarded
    }
}

TEST(HalMpuDeathTest, UnalignedAddressOrSizeIsAContractViolation) {
    // Breaks one rule at a time: here the address 0x10 is not a multiple of 32 while the size is,
    // and below the size 0x30 is the wrong one.
    hal_test_expect_crash(hal_test_child([] { vexa_hal_mpu_protect_no_access(VexaHalMpuRegionNULL, 0x10, 0x20); }),
                          "vexa_check failed");
    hal_test_expect_crash(hal_test_child([] { vexa_hal_mpu_protect_read_only(VexaHalMpuRegionStack, 0x20, 0x30); }),
                          "vexa_check failed");
}

struct FaultCase {
    // Core exception number: 3 is HardFault, 4 MemManage, 5 BusFault and 6 UsageFault.
    uint32_t exception;
    uint32_t cfsr;
    // Goes into both MMFAR and BFAR. The handler prints it when the matching valid bit is set in
    // cfsr, so the cases without that bit expect no "at" line.
    uint32_t address;
    // Part of the expected output, colour codes included. It is empty for HardFault, where the
    // message alone identifies the fault.
    const char* text;
    const char* message;
};

TEST(HalFaultDeathTest, FaultHandlersPrintTheirCausesThenStop) {
    // Address 0x10 is reported as a NULL dereference, but 0x00100010, just past the first
    // mebibyte, as a possible stack overflow. Where two cause bits are set, the texts follow the
    // handler's fixed order.
    const FaultCase cases[] = {
        {4, SCB_CFSR_DACCVIOL_Msk | SCB_CFSR_MMARVALID_Msk, 0x00000010u,
         "\r\n\x1b[0;31mMem fault:\r\n - data access violation\r\n -- at 0x00000010\r\n -- NULL pointer dereference"
         "\x1b[0m\r\n",
         "MemManage"},
        {4, SCB_CFSR_MSTKERR_Msk | SCB_CFSR_DACCVIOL_Msk | SCB_CFSR_MMARVALID_Msk, 0x00100010u,
         " - stacking for exception entry\r\n - data access violation\r\n -- at 0x00100010\r\n"
         " -- MPU fault, possibly stack overflow",
         "MemManage"},
        {4, SCB_CFSR_IACCVIOL_Msk, 0, "Mem fault:\r\n - instruction access violation\r\n\x1b[0m\r\n", "MemManage"},
        {5, SCB_CFSR_PRECISERR_Msk | SCB_CFSR_BFARVALID_Msk, 0,
         "\r\n\x1b[0;31mBus fault:\r\n - precise data access\r\n -- at 0x00000000\r\n -- NULL pointer dereference"
         "\x1b[0m\r\n",
         "BusFault"},
        {5, SCB_CFSR_IMPRECISERR_Msk, 0, "Bus fault:\r\n - imprecise data access\r\n\x1b[0m\r\n", "BusFault"},
        {6, SCB_CFSR_DIVBYZERO_Msk | SCB_CFSR_UNDEFINSTR_Msk,
         0, "\r\n\x1b[0;31mUsage fault\r\n - division by zero\r\n - undefined instruction\r\n\x1b[0m", "UsageFault"},
        {3, 0, 0, "", "HardFault"},
    };
    for(const FaultCase& c : cases) {
        SCOPED_TRACE(c.message);
        const VexaTestChild child = hal_test_child([&] {
            // The cause and address registers have to be filled before the exception is pended,
            // because the handler builds its text from them.
            SCB->CFSR = c.cfsr;
            SCB->MMFAR = c.address;
            SCB->BFAR = c.address;
            sim::chip::exception_pend(c.exception);
            for(;;) __WFI();
        });
        hal_test_expect_crash(child, c.text);
        hal_test_expect_crash(child, c.message);
    }
}

TEST(HalFaultDeathTest, HseClockSecurityLogsAndResets) {
    const VexaTestChild child = hal_test_child([] {
        sim::chip::clock_fail_hse();
        for(;;) __WFI();
    });
    // A reset ends the child with its own exit code, which separates this path from the faults
    // above that stop with a message.
    EXPECT_EQ(child.exit_code, K47ExitCodeReset);
    EXPECT_NE(child.output.find("HSE CSS fired: resetting system"), std::string::npos) << child.output;
}

TEST(HalFaultDeathTest, LseClockSecurityResetsOnlyWhenLseIsGone) {
    const VexaTestChild dead = hal_test_child([] {
        vexa_hal_interrupt_init();
        // Or-ing the bits in keeps the rest of BDCR. Both the oscillator and its security monitor
        // have to be on before the failure is raised.
        RCC->BDCR = RCC->BDCR | RCC_BDCR_LSEON | RCC_BDCR_LSECSSON;
        sim::chip::clock_fail_lse(true);
        for(;;) __WFI();
    });
    EXPECT_EQ(dead.exit_code, K47ExitCodeReset);
    EXPECT_NE(dead.output.find("LSE CSS fired: resetting system"), std::string::npos) << dead.output;

    const VexaTestChild alive = hal_test_child([] {
        vexa_hal_interrupt_init();
        RCC->BDCR = RCC->BDCR | RCC_BDCR_LSEON | RCC_BDCR_LSECSSON;
        // Taken before the failure is raised. Taken after it, a handler that had already run would
        // be missed and the loop below could wait forever.
        const uint64_t handled = sim::chip::handlers_run();
        sim::chip::clock_fail_lse(false);
        while(sim::chip::handlers_run() == handled) __WFI();
        // Exit code 0 means that the monitor is still enabled after the handler found the LSE
        // alive, so a later failure can be caught too.
        if(RCC->BDCR & RCC_BDCR_LSECSSON) _exit(0);
        _exit(1);
    });
    EXPECT_EQ(alive.exit_code, 0);
    EXPECT_NE(alive.output.find("LSE CSS fired: but LSE is alive"), std::string::npos) << alive.output;
}

TEST(HalUsb, BringUpClocksThePhyAndOverridesVbus) {
    // The bus and resource setup come before the USB bring-up, in the order the test relies on.
    vexa_hal_bus_init_early();
    vexa_hal_resources_init_early();
    vexa_hal_usb_init();
    EXPECT_EQ(RCC->CCIPR2 & RCC_CCIPR2_OTGHSSEL_Msk, 0u);
    EXPECT_EQ(SYSCFG->OTGHSPHYCR, (SYSCFG_OTGHSPHYCR_CLKSEL_16MHZ << SYSCFG_OTGHSPHYCR_CLKSEL_Pos) | SYSCFG_OTGHSPHYCR_EN);
    for(uint32_t pin : {11u, 12u}) {
        EXPECT_EQ((GPIOA->MODER >> (2 * pin)) & 3u, GPIO_MODER_ALTERNATE);
        // AFR[1] serves pins 8 to 15 with four bits each, so pin 11 is at bit 12 and pin 12 at bit
        // 16. Both must select alternate function 10.
        EXPECT_EQ((GPIOA->AFR[1] >> ((pin - 8) * 4)) & 0xFu, 10u);
        EXPECT_EQ((GPIOA->OSPEEDR >> (2 * pin)) & 3u, 2u);
        EXPECT_EQ((GPIOA->PUPDR >> (2 * pin)) & 3u, 0u);
        EXPECT_FALSE(GPIOA->OTYPER & (1u << pin));
    }
    EXPECT_TRUE(RCC->AHB2ENR1 & RCC_AHB2ENR1_OTGEN);
    EXPECT_TRUE(RCC->AHB2ENR1 & RCC_AHB2ENR1_OTGHSPHYEN);
    EXPECT_TRUE(PWR->SVMCR & PWR_SVMCR_USV);
    EXPECT_EQ(PWR->VOSR & (PWR_VOSR_USBPWREN | PWR_VOSR_USBBOOSTEN), PWR_VOSR_USBPWREN | PWR_VOSR_USBBOOSTEN);
    // VBUS sensing is off, so the core has to be told that VBUS is present. The enable bit makes
    // it use the override, and the value bit sets that override to valid; neither works alone.
    EXPECT_FALSE(USB_OTG_HS->GCCFG & USB_OTG_GCCFG_VBDEN);
    EXPECT_EQ(USB_OTG_HS->GOTGCTL & (USB_OTG_GOTGCTL_VBVALOEN | USB_OTG_GOTGCTL_VBVALOVAL),
              USB_OTG_GOTGCTL_VBVALOEN | USB_OTG_GOTGCTL_VBVALOVAL);
    // The USB interrupt ends up at 10, the same level as VexaHalInterruptPriorityNormal.
    vexa_hal_usb_set_irq([](void*) {}, nullptr);
    EXPECT_EQ(NVIC_GetPriority(OTG_HS_IRQn), 10u);
}

}  // namespace
