// Fault and clock-security handlers: their texts go to the log's raw output,
// then the crash handler stops the system with the fault's name.
#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>
#include <k47_device.h>

#include <cstdio>

#include "vexa_hal_cortex.h"

#define TAG "VexaHalInterrupt"

namespace {

constexpr uint32_t kNullGuardEnd = 0x100000; // 1 MiB: the null-pointer guard region

struct FaultBit {
    uint32_t mask;
    const char* text;
};

constexpr FaultBit kMemFaultBits[] = {
    {SCB_CFSR_MLSPERR_Msk, " - lazy stacking for exception entry\r\n"},
    {SCB_CFSR_MSTKERR_Msk, " - stacking for exception entry\r\n"},
    {SCB_CFSR_MUNSTKERR_Msk, " - unstacking for exception return\r\n"},
    {SCB_CFSR_DACCVIOL_Msk, " - data access violation\r\n"},
    {SCB_CFSR_IACCVIOL_Msk, " - instruction access violation\r\n"},
};

constexpr FaultBit kBusFaultBits[] = {
    {SCB_CFSR_LSPERR_Msk, " - lazy stacking for exception entry\r\n"},
    {SCB_CFSR_STKERR_Msk, " - stacking for exception entry\r\n"},
    {SCB_CFSR_UNSTKERR_Msk, " - unstacking for exception return\r\n"},
    {SCB_CFSR_IMPRECISERR_Msk, " - imprecise data access\r\n"},
    {SCB_CFSR_PRECISERR_Msk, " - precise data access\r\n"},
    {SCB_CFSR_IBUSERR_Msk, " - instruction\r\n"},
};

constexpr FaultBit kUsageFaultBits[] = {
    {SCB_CFSR_DIVBYZERO_Msk, " - division by zero\r\n"},
    {SCB_CFSR_UNALIGNED_Msk, " - unaligned access\r\n"},
    {SCB_CFSR_STKOF_Msk, " - stack overflow\r\n"},
    {SCB_CFSR_NOCP_Msk, " - no coprocessor\r\n"},
    {SCB_CFSR_INVPC_Msk, " - invalid PC\r\n"},
    {SCB_CFSR_INVSTATE_Msk, " - invalid state\r\n"},
    {SCB_CFSR_UNDEFINSTR_Msk, " - undefined instruction\r\n"},
};

template <size_t N>
void put_causes(uint32_t cfsr, const FaultBit (&bits)[N]) {
    for(const FaultBit& bit : bits)
        if(cfsr & bit.mask) vexa_log_puts(bit.text);
}

// " -- at 0x" and the address as eight hex digits.
void put_address(uint32_t address) {
    char text[] = " -- at 0x00000000\r\n";
    for(int i = 0; i < 8; i++) text[9 + i] = "0123456789abcdef"[(address >> (28 - 4 * i)) & 0xFU];
    vexa_log_puts(text);
}

// An Error line from interrupt context: the log's formatted path takes its
// lock and allocates, which a handler may not, so the line is built here in
// the log's layout and goes out raw.
void isr_log_error(const char* message) {
    char line[128];
    snprintf(line, sizeof(line), "%lu \x1b[0;31m[E][%s] \x1b[0m%s\r\n", static_cast<unsigned long>(vexa_get_tick()),
             TAG, message);
    vexa_log_puts(line);
}

} // namespace

extern "C" {

void NMI_Handler(void) {
    if(RCC->CIFR & RCC_CIFR_HSECSSF) {
        RCC->CICR = RCC_CICR_HSECSSC;
        isr_log_error("HSE CSS fired: resetting system");
        vexa_hal_cortex_system_reset();
    }
}

// TAMP carries the LSE clock-security detector.
void TAMP_IRQHandler(void) {
    if(RCC->BDCR & RCC_BDCR_LSECSSD) {
        RCC->BDCR &= ~RCC_BDCR_LSECSSON;
        if(!(RCC->BDCR & RCC_BDCR_LSERDY)) {
            isr_log_error("LSE CSS fired: resetting system");
            vexa_hal_cortex_system_reset();
        }
        isr_log_error("LSE CSS fired: but LSE is alive");
        RCC->BDCR |= RCC_BDCR_LSECSSON;
    }
}

void HardFault_Handler(void) {
    vexa_crash("HardFault");
}

void FPU_IRQHandler(void) {
    vexa_crash("FpuFault");
}

void DebugMon_Handler(void) {
}

void MemManage_Handler(void) {
    const uint32_t cfsr = SCB->CFSR;
    vexa_log_puts("\r\n\x1b[0;31mMem fault:\r\n");
    put_causes(cfsr, kMemFaultBits);
    if(cfsr & SCB_CFSR_MMARVALID_Msk) {
        const uint32_t address = SCB->MMFAR;
        put_address(address);
        vexa_log_puts(address < kNullGuardEnd ? " -- NULL pointer dereference" : " -- MPU fault, possibly stack overflow");
    }
    vexa_log_puts("\x1b[0m\r\n");
    vexa_crash("MemManage");
}

void BusFault_Handler(void) {
    const uint32_t cfsr = SCB->CFSR;
    vexa_log_puts("\r\n\x1b[0;31mBus fault:\r\n");
    put_causes(cfsr, kBusFaultBits);
    if(cfsr & SCB_CFSR_BFARVALID_Msk) {
        const uint32_t address = SCB->BFAR;
        put_address(address);
        if(address == 0U) vexa_log_puts(" -- NULL pointer dereference");
    }
    vexa_log_puts("\x1b[0m\r\n");
    vexa_crash("BusFault");
}

void UsageFault_Handler(void) {
    const uint32_t cfsr = SCB->CFSR;
    vexa_log_puts("\r\n\x1b[0;31mUsage fault\r\n");
    put_causes(cfsr, kUsageFaultBits);
    vexa_log_puts("\x1b[0m");
    vexa_crash("UsageFault");
}

} // extern "C"
