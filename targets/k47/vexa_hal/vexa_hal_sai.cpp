// SAI1 block A: 16-bit mono frames of two 16-bit slots at 160 MHz / (mckdiv x
// 256), about 44.6 kHz, and a GPDMA1 channel that repeats the buffer for
// ever through a one-entry linked list.
#include "vexa_hal_sai.h"

#include <stdlib.h>

#include "core/check.h"
#include "core/critical.h"
#include "core/log.h"
#include "k47_address.h"
#include "k47_device.h"
#include "vexa_hal_bus.h"
#include "vexa_hal_clock.h"
#include "vexa_hal_cortex.h"
#include "vexa_hal_dma.h"
#include "vexa_hal_gpio.h"
#include "vexa_hal_interrupt.h"
#include "vexa_hal_resources.h"

#define TAG "VexaHalSAI"

// Channel bits the device header does not name yet.
#define SAI_DMA_CTR1_SBL_1_Pos 4u
#define SAI_DMA_CCR_PRIO_Pos 22u
#define SAI_DMA_CCR_PRIO_HIGH 2u

namespace {

constexpr uint32_t kSampleRate = 44100U;
constexpr uint32_t kMckDivMax = 63U;

VexaHalSai* sai = nullptr;

// 4 x (core clock / 7000) register reads.
uint32_t poll_budget() {
    return 4U * (SystemCoreClock / 7000U);
}

template <typename Done>
bool poll(Done done) {
    for(uint32_t i = poll_budget(); i > 0; i--)
        if(done()) return true;
    return done();
}

bool block_disable() {
    SAI1_Block_A->CR1 &= ~SAI_xCR1_SAIEN;
    return poll([] { return !(SAI1_Block_A->CR1 & SAI_xCR1_SAIEN); });
}

void vexa_hal_sai_isr(void* context) {
    (void)context;
    DMA_Channel_TypeDef* ch = GPDMA1_CHANNEL(sai->dma_channel);
    const uint32_t csr = ch->CSR;
    if(csr & DMA_CSR_TCF) {
        ch->CFCR = DMA_CSR_TCF;
        if(sai->callback != nullptr) sai->callback(VexaHalSaiEventTransferComplete, sai->callback_context);
    }
    if(csr & DMA_CSR_HTF) {
        ch->CFCR = DMA_CSR_HTF;
        if(sai->callback != nullptr) sai->callback(VexaHalSaiEventHalfTransfer, sai->callback_context);
    }
    if(csr & DMA_CSR_TOF) vexa_crash("SAI DMA trigger overrun");
    if(csr & DMA_CSR_USEF) vexa_crash("SAI DMA user setting error Hi");
    if(csr & DMA_CSR_ULEF) vexa_crash("SAI DMA user setting error Lo");
    if(csr & DMA_CSR_DTEF) vexa_crash("SAI DMA data transfer error");
}

// Memory to the block's data register in 8-beat bursts of half-words, at high
// priority, one block of the whole buffer, linked back to itself.
void dma_start() {
    vexa_check(sai->dma_data_ptr != nullptr && sai->dma_data_size != 0U);
    DMA_Channel_TypeDef* ch = GPDMA1_CHANNEL(sai->dma_channel);
    vexa_check(ch->CSR & DMA_CSR_IDLEF);
    ch->CFCR = DMA_CFCR_ALL;
    ch->CTR1 = (1U << DMA_CTR1_SDW_LOG2_Pos) | DMA_CTR1_SINC | (7U << SAI_DMA_CTR1_SBL_1_Pos) |
               (1U << DMA_CTR1_DDW_LOG2_Pos);
    ch->CTR2 = (K47_GPDMA1_REQUEST_SAI1_A << DMA_CTR2_REQSEL_Pos) | DMA_CTR2_DREQ;
    ch->CBR1 = sai->dma_data_size & DMA_CBR1_BNDT_Msk;
    ch->CSAR = sai->dma_link;
    ch->CDAR = k47_address_of(&SAI1_Block_A->DR);
    const uint32_t link = k47_address_of(&sai->dma_link);
    ch->CLBAR = link & DMA_CLBAR_LBA_Msk;
    ch->CLLR = DMA_CLLR_USA | (link & DMA_CLLR_LA_Msk);
    ch->CCR = (ch->CCR & (DMA_CCR_TCIE | DMA_CCR_HTIE | DMA_CCR_DTEIE | DMA_CCR_ULEIE | DMA_CCR_USEIE |
                          DMA_CCR_TOIE)) |
              (SAI_DMA_CCR_PRIO_HIGH << SAI_DMA_CCR_PRIO_Pos);
    ch->CCR |= DMA_CCR_EN;
}

void dma_stop() {
    DMA_Channel_TypeDef* ch = GPDMA1_CHANNEL(sai->dma_channel);
    // Only a running channel acknowledges a suspend; an idle one is reset as it stands.
    if((ch->CCR & DMA_CCR_EN) != 0U) {
        ch->CCR |= DMA_CCR_SUSP;
        vexa_check(poll([ch] { return (ch->CSR & DMA_CSR_SUSPF) != 0U; }));
    }
    const uint32_t interrupts = ch->CCR & (DMA_CCR_TCIE | DMA_CCR_HTIE | DMA_CCR_DTEIE | DMA_CCR_ULEIE |
                                           DMA_CCR_USEIE | DMA_CCR_TOIE);
    ch->CCR = DMA_CCR_RESET;
    ch->CFCR = DMA_CFCR_ALL;
    ch->CCR = interrupts;
}

} // namespace

extern "C" bool vexa_hal_sai_init(void) {
    RCC->CCIPR2 = (RCC->CCIPR2 & ~RCC_CCIPR2_SAI1SEL_Msk) | (RCC_CCIPR2_SAI1SEL_PLL1P << RCC_CCIPR2_SAI1SEL_Pos);
    vexa_hal_bus_enable(VexaHalBusSAI1);
    vexa_hal_gpio_init_ex(&gpio_i2s_sd, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedLow, GpioAltFn13SAI1);
    vexa_hal_gpio_init_ex(&gpio_i2s_fs, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedLow, GpioAltFn13SAI1);
    vexa_hal_gpio_init_ex(&gpio_i2s_sck, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedLow, GpioAltFn13SAI1);

    // The record lives on the heap: the DMA reads its link word by bus address.
    if(sai == nullptr) sai = static_cast<VexaHalSai*>(malloc(sizeof(VexaHalSai)));
    sai->ns4168 = ns4168_alloc(&gpio_audio_en);
    ns4168_init(sai->ns4168);
    sai->running = false;

    if(!block_disable()) {
        VEXA_LOG_E(TAG, "vexa_hal_sai_disable failed");
        return false;
    }
    SAI1->GCR = 0U;

    const uint32_t clock = vexa_hal_clock_get_freq(VexaHalClockHwSAI1);
    const uint64_t tenths = static_cast<uint64_t>(clock) * 10U / (static_cast<uint64_t>(kSampleRate) * 256U);
    uint32_t mckdiv = static_cast<uint32_t>(tenths / 10U);
    if(tenths % 10U >= 9U) mckdiv++;
    vexa_check(mckdiv <= kMckDivMax);
    const uint32_t real_freq = clock / (mckdiv * 256U);
    VEXA_LOG_I(TAG, "mckdiv: %lu, real_freq: %lu", static_cast<unsigned long>(mckdiv),
               static_cast<unsigned long>(real_freq));
    VEXA_LOG_I(TAG, "error: %.2f%%",
               (static_cast<double>(real_freq) - kSampleRate) * 100.0 / static_cast<double>(kSampleRate));

    // Master transmitter, 16 bits, data changing on the falling clock edge,
    // mono (each sample in both slots); FIFO threshold empty, no companding;
    // a frame of 32 bit clocks with frame sync active for 16 as start of frame
    // and channel side, active low, one bit early; two 16-bit slots, all
    // enabled, no offset; no PDM.
    SAI_Block_TypeDef* block = SAI1_Block_A;
    block->CR1 = SAI_xCR1_MODE_MASTER_TX | SAI_xCR1_DS_16BIT | SAI_xCR1_CKSTR | SAI_xCR1_MONO |
                 (mckdiv << SAI_xCR1_MCKDIV_Pos);
    block->CR2 = SAI_xCR2_FTH_EMPTY;
    block->FRCR = (31U << SAI_xFRCR_FRL_Pos) | (15U << SAI_xFRCR_FSALL_Pos) | SAI_xFRCR_FSDEF | SAI_xFRCR_FSOFF;
    block->SLOTR = SAI_xSLOTR_SLOTSZ_16BIT | (1U << SAI_xSLOTR_NBSLOT_Pos) | SAI_xSLOTR_SLOTEN_Msk;
    SAI1_PDM->PDMCR = 0U;

    vexa_check(vexa_hal_dma_allocate_gpdma_channel(&sai->dma_channel));
    DMA_Channel_TypeDef* ch = GPDMA1_CHANNEL(sai->dma_channel);
    ch->CCR = DMA_CCR_TCIE | DMA_CCR_HTIE | DMA_CCR_DTEIE | DMA_CCR_ULEIE | DMA_CCR_USEIE | DMA_CCR_TOIE;
    vexa_hal_interrupt_set_isr_ex(vexa_hal_dma_get_gpdma_interrupt_id(sai->dma_channel),
                                  VexaHalInterruptPriorityNormal, vexa_hal_sai_isr, nullptr);
    block->CR1 |= SAI_xCR1_DMAEN;
    VEXA_LOG_I(TAG, "vexa_hal_sai_init done");
    return true;
}

extern "C" void vexa_hal_sai_set_buffer(const int16_t* buffer, uint32_t buffer_depth) {
    vexa_check(sai != nullptr);
    vexa_check(buffer != nullptr);
    vexa_check(buffer_depth != 0U);
    sai->dma_data_ptr = buffer;
    sai->dma_data_size = buffer_depth * sizeof(int16_t);
    sai->dma_link = k47_address_of(buffer);
}

extern "C" void vexa_hal_sai_set_callback(VexaHalSaiCallback callback, void* context) {
    vexa_check(sai != nullptr);
    sai->callback = callback;
    sai->callback_context = context;
}

extern "C" void vexa_hal_sai_start(void) {
    vexa_check(sai != nullptr);
    ns4168_power_on(sai->ns4168, Ns4168Hpf65Hz);
    sai->running = true;
    VEXA_CRITICAL_ENTER();
    dma_start();
    SAI1_Block_A->CR1 |= SAI_xCR1_SAIEN;
    vexa_check(poll([] { return (SAI1_Block_A->CR1 & SAI_xCR1_SAIEN) != 0U; }));
    VEXA_CRITICAL_EXIT();
}

extern "C" void vexa_hal_sai_stop(void) {
    vexa_check(sai != nullptr);
    VEXA_CRITICAL_ENTER();
    vexa_check(block_disable());
    dma_stop();
    VEXA_CRITICAL_EXIT();
    sai->running = false;
    ns4168_power_off(sai->ns4168);
}

extern "C" bool vexa_hal_sai_amplifier_restore(void) {
    if(sai == nullptr) return false;
    if(sai->running) {
        ns4168_power_on(sai->ns4168, Ns4168Hpf65Hz);
    } else {
        ns4168_init(sai->ns4168);
    }
    return true;
}
