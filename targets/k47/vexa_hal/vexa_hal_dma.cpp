/*
 * Hands out GPDMA1 channels from a table of records that holds who is taken and which interrupt
 * belongs to each. Allocation and release change the record, the handler and the channel's
 * registers inside one critical section, so two threads cannot get the same channel. The bus
 * clocks must be on first, because both paths write channel registers.
 */
#include "vexa_hal_dma.h"

#include <core/check.h>
#include <core/critical.h>
#include <k47_device.h>

#include "vexa_hal_bus.h"

namespace {

constexpr uint32_t kChannels = 16;
constexpr uint32_t kFirstHandedOut = 11; // 12 to 15 are the two-dimensional channels

// Stops the channel and sets its registers back to their reset values.
void channel_reset(uint32_t channel) {
    DMA_Channel_TypeDef* ch = GPDMA1_CHANNEL(channel);
    ch->CCR = 0U;
    ch->CCR = DMA_CCR_RESET;
    ch->CFCR = DMA_CFCR_ALL;
    ch->CLBAR = 0U;
    ch->CTR1 = 0U;
    ch->CTR2 = 0U;
    ch->CBR1 = 0U;
    ch->CSAR = 0U;
    ch->CDAR = 0U;
    ch->CLLR = 0U;
}

} // namespace

VexaHalGpdmaChannel vexa_hal_gpdma_channel[16];

extern "C" void vexa_hal_dma_init_early(void) {
    vexa_hal_bus_enable(VexaHalBusGPDMA1);
    vexa_hal_bus_enable(VexaHalBusLPDMA1);
}

extern "C" void vexa_hal_dma_deinit_early(void) {
    vexa_hal_bus_disable(VexaHalBusLPDMA1);
    vexa_hal_bus_disable(VexaHalBusGPDMA1);
}

extern "C" bool vexa_hal_dma_allocate_gpdma_channel(uint32_t* channel) {
    vexa_check(channel != nullptr);
    bool found = false;
    VEXA_CRITICAL_ENTER();
    // The test decrements, so the body sees 11 down to 0 and the unsigned index never wraps inside
    // it.
    for(uint32_t n = kFirstHandedOut + 1U; n-- > 0U;) {
        VexaHalGpdmaChannel& record = vexa_hal_gpdma_channel[n];
        if(record.allocated) continue;
        record.allocated = true;
        // Relies on consecutive interrupt ids: channel 11 gets the id of channel 0 plus 11.
        record.interrupt_id = VexaHalInterruptIdGPDMA1Channel0 + n;
        // Drops a handler left from earlier use; the new owner installs its own through the id.
        vexa_hal_interrupt_set_isr(static_cast<VexaHalInterruptId>(record.interrupt_id), nullptr, nullptr);
        channel_reset(n);
        *channel = n;
        found = true;
        break;
    }
    VEXA_CRITICAL_EXIT();
    // With no channel free, the caller's variable keeps its old value.
    return found;
}

extern "C" void vexa_hal_dma_free_gpdma_channel(uint32_t channel) {
    vexa_check(channel < kChannels);
    VEXA_CRITICAL_ENTER();
    VexaHalGpdmaChannel& record = vexa_hal_gpdma_channel[channel];
    record.allocated = false;
    channel_reset(channel);
    vexa_hal_interrupt_set_isr(static_cast<VexaHalInterruptId>(VexaHalInterruptIdGPDMA1Channel0 + channel), nullptr,
                               nullptr);
    VEXA_CRITICAL_EXIT();
}

extern "C" VexaHalInterruptId vexa_hal_dma_get_gpdma_interrupt_id(uint32_t channel) {
    if(channel >= kChannels) vexa_crash("Invalid GPDMA channel");
    // A free channel's id is refused, so a driver cannot hook an interrupt it does not own.
    if(!vexa_hal_gpdma_channel[channel].allocated) vexa_crash("GPDMA channel is not allocated");
    return static_cast<VexaHalInterruptId>(vexa_hal_gpdma_channel[channel].interrupt_id);
}
