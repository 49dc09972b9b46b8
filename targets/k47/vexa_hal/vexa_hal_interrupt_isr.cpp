// The dispatch table, installing handlers and the peripheral vectors that run them.
#include "vexa_hal_interrupt.h"

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>
#include <k47_device.h>

#define TAG "VexaHalInterrupt"

namespace {

// Outside the range of peripheral lines, which start at 0. CMSIS gives negative numbers to core
// exceptions, and no id here stands for one of those.
constexpr int32_t kNoLine = -1;
// Equals 10 - VexaHalInterruptPriorityNormal, so lines enabled through vexa_hal_nvic_enable rank
// with handlers installed at Normal.
constexpr uint32_t kNvicNormal = 10;
constexpr uint32_t kNvicTamp = 0;
// The largest value of a four-bit priority field, so such a handler preempts no other.
constexpr uint32_t kNvicLowest = 15;

// The interrupt line each id drives.
constexpr int32_t kLines[VexaHalInterruptIdMax] = {
    SDMMC1_IRQn,
    GPDMA1_Channel0_IRQn, GPDMA1_Channel1_IRQn, GPDMA1_Channel2_IRQn, GPDMA1_Channel3_IRQn,
    GPDMA1_Channel4_IRQn, GPDMA1_Channel5_IRQn, GPDMA1_Channel6_IRQn, GPDMA1_Channel7_IRQn,
    GPDMA1_Channel8_IRQn, GPDMA1_Channel9_IRQn, GPDMA1_Channel10_IRQn, GPDMA1_Channel11_IRQn,
    GPDMA1_Channel12_IRQn, GPDMA1_Channel13_IRQn, GPDMA1_Channel14_IRQn, GPDMA1_Channel15_IRQn,
    LPDMA1_Channel0_IRQn, LPDMA1_Channel1_IRQn, LPDMA1_Channel2_IRQn, LPDMA1_Channel3_IRQn,
    DMA2D_IRQn,
    kNoLine, kNoLine,
    USART1_IRQn, USART2_IRQn, USART3_IRQn, USART6_IRQn,
    UART4_IRQn, UART5_IRQn,
    RCC_IRQn,
    LPUART1_IRQn,
    LPTIM1_IRQn, LPTIM2_IRQn, LPTIM3_IRQn, LPTIM4_IRQn,
    UCPD1_IRQn,
    OTG_HS_IRQn,
};

bool priority_is_valid(int32_t priority) {
    // The values are listed because the set has a gap: 4 and 5 lie between Highest and KamiSama
    // but are not priorities, and a plain range test from -3 to 6 would let them through.
    switch(priority) {
    case VexaHalInterruptPriorityLowest:
    case VexaHalInterruptPriorityLower:
    case VexaHalInterruptPriorityLow:
    case VexaHalInterruptPriorityNormal:
    case VexaHalInterruptPriorityHigh:
    case VexaHalInterruptPriorityHigher:
    case VexaHalInterruptPriorityHighest:
    case VexaHalInterruptPriorityKamiSama: return true;
    default: return false;
    }
}

// Shared body of the vectors below, running in interrupt context at the line's priority. A line
// that fires with an empty slot fails the check. The handler has to clear the request in its
// peripheral, or the vector is entered again as soon as it returns.
inline void call(VexaHalInterruptId id) {
    const VexaHalInterruptISRSlot& slot = vexa_hal_interrupt_isr[id];
    vexa_check(slot.isr != nullptr);
    slot.isr(slot.context);
}

} // namespace

// Static storage starts zeroed, so all slots are free until a handler is installed.
VexaHalInterruptISRSlot vexa_hal_interrupt_isr[VexaHalInterruptIdMax];

extern "C" void vexa_hal_interrupt_init(void) {
    NVIC_SetPriority(TAMP_IRQn, kNvicTamp);
    NVIC_EnableIRQ(TAMP_IRQn);
    NVIC_SetPriority(PendSV_IRQn, kNvicLowest);
    // The FPU's exception sources stay masked; the line itself reports a fault.
    SYSCFG->FPUIMR &= ~SYSCFG_FPUIMR_FPU_IE_Msk;
    NVIC_SetPriority(FPU_IRQn, kNvicLowest);
    NVIC_EnableIRQ(FPU_IRQn);
    // Without these bits, usage, bus and memory faults escalate to HardFault instead of reaching
    // their own handlers.
    SCB->SHCSR |= SCB_SHCSR_USGFAULTENA_Msk | SCB_SHCSR_BUSFAULTENA_Msk | SCB_SHCSR_MEMFAULTENA_Msk;
    VEXA_LOG_I(TAG, "Init OK");
}

// A non-null isr installs and a null one removes. The id and the priority are checked in both
// cases, so a removal needs a valid priority too, although it does not use it.
extern "C" void vexa_hal_interrupt_set_isr_ex(
    VexaHalInterruptId id,
    VexaHalInterruptPriority priority,
    VexaHalInterruptISR isr,
    void* context) {
    // The cast turns a negative id into a huge number, so one comparison covers both ends of the
    // table.
    vexa_check(static_cast<uint32_t>(id) < VexaHalInterruptIdMax);
    vexa_check(priority_is_valid(priority));
    const int32_t line = kLines[id];
    // Rejects the two GPU2D ids, which have a slot but no interrupt line.
    vexa_check(line != kNoLine);
    const IRQn_Type irqn = static_cast<IRQn_Type>(line);
    VexaHalInterruptISRSlot& slot = vexa_hal_interrupt_isr[id];

    if(isr != nullptr) {
        // A handler is not replaced in place: the old one must first be removed with a null isr,
        // otherwise the check fails.
        vexa_check(slot.isr == nullptr);
        slot.isr = isr;
        slot.context = context;
        // The vector must never see half a slot.
        __DMB();
        // Drops a request left from before the installation, which would otherwise run the new
        // handler as soon as the line is enabled.
        NVIC_ClearPendingIRQ(irqn);
        // Turns the scale around, since a lower NVIC value wins: Lowest (-3) becomes 13, Normal
        // 10, Highest (3) 7 and KamiSama (6) 4.
        NVIC_SetPriority(irqn, static_cast<uint32_t>(10 - priority));
        NVIC_EnableIRQ(irqn);
    } else {
        // The line is silenced before the slot is emptied. In the other order, an interrupt
        // arriving in between would find a null isr in call() and fail its check.
        NVIC_DisableIRQ(irqn);
        NVIC_ClearPendingIRQ(irqn);
        slot.isr = nullptr;
        slot.context = nullptr;
    }
}

extern "C" void vexa_hal_interrupt_set_isr(VexaHalInterruptId id, VexaHalInterruptISR isr, void* context) {
    // Decided once, at installation: a handler installed before the kernel starts stays at NVIC 4
    // afterwards, and so remains bound by the rule that it calls no kernel service.
    const VexaHalInterruptPriority priority =
        vexa_kernel_is_running() ? VexaHalInterruptPriorityNormal : VexaHalInterruptPriorityKamiSama;
    vexa_hal_interrupt_set_isr_ex(id, priority, isr, context);
}

// Leaves the dispatch table alone. The line therefore needs a vector of its own, or a slot already
// filled if its vector is one of those below.
extern "C" void vexa_hal_nvic_enable(IRQn_Type irqn) {
    NVIC_SetPriority(irqn, kNvicNormal);
    NVIC_EnableIRQ(irqn);
}

// Peripheral vectors.
extern "C" {
// Each vector passes the id whose entry in kLines is the same line; a mismatch would enable one
// line and run another's slot. C linkage keeps the names unmangled, so that the vector table can
// refer to them.
void SDMMC1_IRQHandler(void) { call(VexaHalInterruptIdSdMmc1); }
void GPDMA1_Channel0_IRQHandler(void) { call(VexaHalInterruptIdGPDMA1Channel0); }
void GPDMA1_Channel1_IRQHandler(void) { call(VexaHalInterruptIdGPDMA1Channel1); }
void GPDMA1_Channel2_IRQHandler(void) { call(VexaHalInterruptIdGPDMA1Channel2); }
void GPDMA1_Channel3_IRQHandler(void) { call(VexaHalInterruptIdGPDMA1Channel3); }
void GPDMA1_Channel4_IRQHandler(void) { call(VexaHalInterruptIdGPDMA1Channel4); }
void GPDMA1_Channel5_IRQHandler(void) { call(VexaHalInterruptIdGPDMA1Channel5); }
void GPDMA1_Channel6_IRQHandler(void) { call(VexaHalInterruptIdGPDMA1Channel6); }
void GPDMA1_Channel7_IRQHandler(void) { call(VexaHalInterruptIdGPDMA1Channel7); }
void GPDMA1_Channel8_IRQHandler(void) { call(VexaHalInterruptIdGPDMA1Channel8); }
void GPDMA1_Channel9_IRQHandler(void) { call(VexaHalInterruptIdGPDMA1Channel9); }
void GPDMA1_Channel10_IRQHandler(void) { call(VexaHalInterruptIdGPDMA1Channel10); }
void GPDMA1_Channel11_IRQHandler(void) { call(VexaHalInterruptIdGPDMA1Channel11); }
void GPDMA1_Channel12_IRQHandler(void) { call(VexaHalInterruptIdGPDMA1Channel12); }
void GPDMA1_Channel13_IRQHandler(void) { call(VexaHalInterruptIdGPDMA1Channel13); }
void GPDMA1_Channel14_IRQHandler(void) { call(VexaHalInterruptIdGPDMA1Channel14); }
void GPDMA1_Channel15_IRQHandler(void) { call(VexaHalInterruptIdGPDMA1Channel15); }
void LPDMA1_Channel0_IRQHandler(void) { call(VexaHalInterruptIdLPDMA1Channel0); }
void LPDMA1_Channel1_IRQHandler(void) { call(VexaHalInterruptIdLPDMA1Channel1); }
void LPDMA1_Channel2_IRQHandler(void) { call(VexaHalInterruptIdLPDMA1Channel2); }
void LPDMA1_Channel3_IRQHandler(void) { call(VexaHalInterruptIdLPDMA1Channel3); }
// The two GPU2D ids that follow DMA2D in the enum have no vector, matching their kNoLine entries.
void DMA2D_IRQHandler(void) { call(VexaHalInterruptIdDMA2D); }
void USART1_IRQHandler(void) { call(VexaHalInterruptIdUsart1); }
void USART2_IRQHandler(void) { call(VexaHalInterruptIdUsart2); }
void USART3_IRQHandler(void) { call(VexaHalInterruptIdUsart3); }
void USART6_IRQHandler(void) { call(VexaHalInterruptIdUsart6); }
void UART4_IRQHandler(void) { call(VexaHalInterruptIdUart4); }
void UART5_IRQHandler(void) { call(VexaHalInterruptIdUart5); }
void RCC_IRQHandler(void) { call(VexaHalInterruptIdRcc); }
void LPUART1_IRQHandler(void) { call(VexaHalInterruptIdLPUART1); }
void LPTIM1_IRQHandler(void) { call(VexaHalInterruptIdLPTIM1); }
void LPTIM2_IRQHandler(void) { call(VexaHalInterruptIdLPTIM2); }
void LPTIM3_IRQHandler(void) { call(VexaHalInterruptIdLPTIM3); }
void LPTIM4_IRQHandler(void) { call(VexaHalInterruptIdLPTIM4); }
void UCPD1_IRQHandler(void) { call(VexaHalInterruptIdUCPD1); }
// The id is named after USB, while the line and its vector carry the controller's name, OTG_HS.
void OTG_HS_IRQHandler(void) { call(VexaHalInterruptIdUSBHS); }
}
