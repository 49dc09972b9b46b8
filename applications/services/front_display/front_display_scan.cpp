// The scan: TIM5 steps through the 24 scan lines (18 us each), starting a
// TIM8 burst of grey-scale clocks at every step and latching the 74HC595 at
// its end; a circular DMA feeds the selector one byte a step through SPI2.
// The end of a pass is the sync point where the driver's transfer starts.
#include "front_display_driver.h"

#include "core/check.h"

#include "vexa_hal_bus.h"
#include "vexa_hal_dma.h"
#include "vexa_hal_gpio.h"
#include "vexa_hal_interrupt.h"
#include "vexa_hal_resources.h"

#include <k47_address.h>
#include <k47_device.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr uint8_t kLinesOff = 0x20;
constexpr uint8_t kScanOrder[FRONT_DISPLAY_SCAN_LINES] = {0x11, 0x09, 0x19, 0x05, 0x15, 0x0D, 0x1D, 0x02,
                                                           0x12, 0x0A, 0x1A, 0x06, 0x16, 0x0E, 0x1E, 0x40,
                                                           0x50, 0x48, 0x58, 0x44, 0x54, 0x4C, 0x5C, 0x01};
constexpr uint32_t kTim5Prescaler = 15, kTim5Reload = 179, kTim5SyncCompare = 170, kTim5LatchCompare = 176;
constexpr uint32_t kTim8Prescaler = 9, kTim8Reload = 1, kTim8Repetitions = 137;
constexpr uint32_t kSpiDivider8 = 2;  // MBR: kernel clock / 8

// A linked-list item reloading the block size, the source and the link itself.
struct FrontDisplayScanNode {
    uint32_t cbr1;
    uint32_t csar;
    uint32_t cllr;
};

struct FrontDisplayScan {
    FrontDisplayScanNode dma_link_node;
    uint32_t dma_channel;
    uint8_t scan_order_table[FRONT_DISPLAY_SCAN_LINES];
};

// The DMA reads it by bus address, so it lives in the firmware heap (SRAM).
FrontDisplayScan* scan = nullptr;

DMA_Channel_TypeDef* channel() {
    return GPDMA1_CHANNEL(scan->dma_channel);
}

// The selector's channel has just begun its table again: this step's update ended a pass.
bool scan_pass_just_ended() {
    return (channel()->CBR1 & DMA_CBR1_BNDT_Msk) == FRONT_DISPLAY_SCAN_LINES;
}

void scan_dma_tc_irq(void* context) {
    (void)context;
    DMA_Channel_TypeDef* ch = channel();
    if(!(ch->CSR & DMA_CSR_TCF)) return;
    ch->CFCR = DMA_CSR_TCF;
    ch->CCR &= ~DMA_CCR_TCIE;
    // A pass has ended: the next channel 1 compare is the sync point.
    TIM5->SR = ~TIM_SR_CC1IF;
    TIM5->DIER |= TIM_DIER_CC1IE;
}

void scan_pins(bool active) {
    if(!active) {
        vexa_hal_gpio_init_simple(&gpio_front_display_gclk, GpioModeInput);
        vexa_hal_gpio_init_simple(&gpio_front_display_scan_clk, GpioModeInput);
        vexa_hal_gpio_init_simple(&gpio_front_display_scan_sdi, GpioModeInput);
        vexa_hal_gpio_init_simple(&gpio_front_display_scan_latch, GpioModeInput);
        return;
    }
    vexa_hal_gpio_init_ex(&gpio_front_display_gclk, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedMedium,
                          GpioAltFn3TIM8);
    vexa_hal_gpio_init_ex(&gpio_front_display_scan_clk, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedMedium,
                          GpioAltFn5SPI2);
    // PC1 carries SPI2's data out on alternate function 3.
    vexa_hal_gpio_init_ex(&gpio_front_display_scan_sdi, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedMedium,
                          static_cast<GpioAltFn>(3));
    vexa_hal_gpio_init_ex(&gpio_front_display_scan_latch, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedMedium,
                          GpioAltFn2TIM5);
}

void tim5_init() {
    vexa_hal_bus_enable(VexaHalBusTIM5);
    TIM5->PSC = kTim5Prescaler;
    TIM5->ARR = kTim5Reload;
    TIM5->CR1 = TIM_CR1_ARPE;
    TIM5->CR2 = TIM_CR2_MMS_UPDATE;
    TIM5->CCMR1 = (TIM_OCMODE_TOGGLE << TIM_CCMR1_OC1M_Pos) | (TIM_OCMODE_PWM1 << TIM_CCMR1_OC2M_Pos) |
                  TIM_CCMR1_OC2PE;
    TIM5->CCR1 = kTim5SyncCompare;
    TIM5->CCR2 = kTim5LatchCompare;
    TIM5->CCER = TIM_CCER_CC1E | TIM_CCER_CC1P | TIM_CCER_CC2E | TIM_CCER_CC2P;
    TIM5->EGR = TIM_EGR_UG;
    TIM5->SR = 0;
    NVIC_SetPriority(TIM5_IRQn, 0);
    NVIC_EnableIRQ(TIM5_IRQn);
}

void tim8_init() {
    vexa_hal_bus_enable(VexaHalBusTIM8);
    TIM8->PSC = kTim8Prescaler;
    TIM8->ARR = kTim8Reload;
    TIM8->RCR = kTim8Repetitions;
    TIM8->CR1 = TIM_CR1_OPM;
    TIM8->SMCR = TIM_SMCR_SMS_TRIGGER | K47_TIM8_TS_ITR_TIM5;
    TIM8->CCMR2 = (TIM_OCMODE_PWM1 << TIM_CCMR2_OC4M_Pos) | TIM_CCMR2_OC4PE;
    TIM8->CCR4 = 1;
    TIM8->CCER = TIM_CCER_CC4NE | TIM_CCER_CC4NP;
    TIM8->BDTR = TIM_BDTR_MOE;
    TIM8->EGR = TIM_EGR_UG;
}

void spi2_init() {
    RCC->CCIPR1 = (RCC->CCIPR1 & ~RCC_CCIPR1_SPI2SEL_Msk) | (RCC_CCIPR1_SPI2SEL_SYSCLK << RCC_CCIPR1_SPI2SEL_Pos);
    vexa_hal_bus_enable(VexaHalBusSPI2);
    SPI2->CFG1 = (kSpiDivider8 << SPI_CFG1_MBR_Pos) | (7U << SPI_CFG1_DSIZE_Pos) | SPI_CFG1_TXDMAEN;
    SPI2->CFG2 = SPI_CFG2_MASTER | SPI_CFG2_COMM_SIMPLEX_TX | SPI_CFG2_SSM;
    SPI2->CR1 = SPI_CR1_SSI | SPI_CR1_SPE;
    SPI2->CR1 = SPI_CR1_SSI | SPI_CR1_SPE | SPI_CR1_CSTART;
    k47_spi_write_8(SPI2, kLinesOff);
}

void scan_dma_init() {
    vexa_check(vexa_hal_dma_allocate_gpdma_channel(&scan->dma_channel));
    const uint32_t node = k47_address_of(&scan->dma_link_node);
    const uint32_t link = DMA_CLLR_UB1 | DMA_CLLR_USA | DMA_CLLR_ULL | (node & DMA_CLLR_LA_Msk);
    scan->dma_link_node.cbr1 = FRONT_DISPLAY_SCAN_LINES;
    scan->dma_link_node.csar = k47_address_of(scan->scan_order_table);
    scan->dma_link_node.cllr = link;
    DMA_Channel_TypeDef* ch = channel();
    ch->CTR1 = DMA_CTR1_SINC | DMA_CTR1_SAP;
    ch->CTR2 = (K47_GPDMA1_REQUEST_SPI2_TX << DMA_CTR2_REQSEL_Pos) | DMA_CTR2_DREQ | DMA_CTR2_TRIGM_BURST |
               (K47_GPDMA1_TRIGGER_TIM5_TRGO << DMA_CTR2_TRIGSEL_Pos) | DMA_CTR2_TRIGPOL_RISING;
    ch->CBR1 = FRONT_DISPLAY_SCAN_LINES;
    ch->CSAR = scan->dma_link_node.csar;
    ch->CDAR = k47_address_of(&SPI2->TXDR);
    ch->CLBAR = node & DMA_CLBAR_LBA_Msk;
    ch->CLLR = link;
    vexa_hal_interrupt_set_isr_ex(vexa_hal_dma_get_gpdma_interrupt_id(scan->dma_channel),
                                  VexaHalInterruptPriorityKamiSama, scan_dma_tc_irq, nullptr);
    ch->CCR = DMA_CCR_PRIO_HIGH | DMA_CCR_LAP | DMA_CCR_EN;
}

}  // namespace

extern "C" {

void TIM5_IRQHandler(void) {
    if(!(TIM5->SR & TIM_SR_CC1IF)) return;
    TIM5->SR = ~TIM_SR_CC1IF;
    TIM5->DIER &= ~TIM_DIER_CC1IE;
    // A pass end that came between the arm's flag clear and its interrupt enable raises the
    // interrupt at once, and this compare may then lie steps into the next pass: a transfer
    // (and the start-up's vsync, which restarts the chips' line count) started here would put
    // every line on the wrong row. It waits for the next pass end instead.
    if(!scan_pass_just_ended()) {
        front_display_scan_data_sync_enable();
        return;
    }
    front_display_driver_sync_point();
}

void front_display_scan_init(void) {
    if(scan == nullptr) scan = static_cast<FrontDisplayScan*>(malloc(sizeof(FrontDisplayScan)));
    std::memset(scan, 0, sizeof(FrontDisplayScan));
    std::memset(scan->scan_order_table, kLinesOff, sizeof(scan->scan_order_table));
    tim5_init();
    tim8_init();
    spi2_init();
    scan_dma_init();
    scan_pins(true);
}

void front_display_scan_deinit(void) {
    DMA_Channel_TypeDef* ch = channel();
    ch->CCR |= DMA_CCR_SUSP;
    ch->CCR = DMA_CCR_RESET;
    ch->CLLR = 0;
    vexa_hal_dma_free_gpdma_channel(scan->dma_channel);
    vexa_hal_bus_reset(VexaHalBusSPI2);
    SPI2->CR1 = 0;
    vexa_hal_bus_disable(VexaHalBusSPI2);
    NVIC_DisableIRQ(TIM5_IRQn);
    TIM8->CR1 = 0;
    TIM5->CR1 = 0;
    TIM5->DIER = 0;
    vexa_hal_bus_reset(VexaHalBusTIM8);
    vexa_hal_bus_disable(VexaHalBusTIM8);
    vexa_hal_bus_reset(VexaHalBusTIM5);
    vexa_hal_bus_disable(VexaHalBusTIM5);
    scan_pins(false);
}

void front_display_scan_start(void) {
    TIM5->CR1 = TIM5->CR1 | TIM_CR1_CEN;
}

void front_display_scan_output_enable(bool enable) {
    if(enable) {
        std::memcpy(scan->scan_order_table, kScanOrder, sizeof(kScanOrder));
    } else {
        std::memset(scan->scan_order_table, kLinesOff, sizeof(scan->scan_order_table));
    }
}

void front_display_scan_data_sync_enable(void) {
    // The flag is set at every pass end while nobody listens: a stale one
    // would raise the interrupt at once, away from a pass end.
    DMA_Channel_TypeDef* ch = channel();
    ch->CFCR = DMA_CSR_TCF;
    ch->CCR |= DMA_CCR_TCIE;
}

}  // extern "C"
