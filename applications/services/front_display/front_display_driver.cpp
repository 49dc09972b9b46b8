// The LED driver chain: tables, the wire encoding, register writes and the
// transfers by DMA through OCTOSPI1 used as a two-line shifter.
#include "front_display_driver.h"

#include "core/check.h"
#include "core/kernel.h"
#include "core/semaphore.h"

#include "vexa_hal_bus.h"
#include "vexa_hal_dma.h"
#include "vexa_hal_gpio.h"
#include "vexa_hal_interrupt.h"
#include "vexa_hal_resources.h"

#include <k47_address.h>
#include <k47_device.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

static_assert(sizeof(LedDriverCfg1) == 2 && sizeof(LedDriverCfg2) == 2 && sizeof(LedDriverCfg3) == 2 &&
                  sizeof(LedDriverCfg4) == 2,
              "16-bit registers");

namespace {

constexpr float kGamma = 0.35f;
constexpr uint32_t kBurst64 = 63U;  // burst length - 1
constexpr uint8_t kNibbleSpread[16] = {0x00, 0x01, 0x04, 0x05, 0x10, 0x11, 0x14, 0x15,
                                       0x40, 0x41, 0x44, 0x45, 0x50, 0x51, 0x54, 0x55};
constexpr uint32_t kGroups = FRONT_DISPLAY_PIXELS / 3U;  // 384: nine words and a latch each
constexpr uint32_t kWordBytes = 4U;
constexpr uint8_t kLatchLastCycle = 0x02U;  // bit 1: latch enable of a byte's fourth cycle

// The DMA reads it by bus address, so it lives in the firmware heap (SRAM).
FrontDisplayDriver* driver = nullptr;
// Given by the DMA interrupt as each start-up blank completes: the start arms the next
// one at once instead of looking again after a fixed sleep. Made on the first start, kept.
VexaSemaphore* blank_done = nullptr;
// A blank's transfer takes about 3.3 ms; the wait looks again after this, whatever came.
constexpr uint32_t kBlankWaitMs = 5;

const GpioPin* const kPins[] = {&gpio_front_display_sdi_ospi_d0, &gpio_front_display_le_ospi_d1,
                                &gpio_front_display_dclk_ospi_clk};

DMA_Channel_TypeDef* channel() {
    return GPDMA1_CHANNEL(driver->dma_channel);
}

// Programs a transfer of `size` bytes of spi_buf; the channel stays disabled.
void dma_arm(uint32_t size) {
    DMA_Channel_TypeDef* ch = channel();
    ch->CCR |= DMA_CCR_SUSP;
    ch->CCR = (ch->CCR & ~(DMA_CCR_SUSP | DMA_CCR_EN)) | DMA_CCR_RESET;
    ch->CFCR = DMA_CFCR_ALL;
    ch->CBR1 = size & DMA_CBR1_BNDT_Msk;
    ch->CSAR = k47_address_of(driver->spi_buf);
    ch->CDAR = k47_address_of(&OCTOSPI1->DR);
}

// A register write goes out at once and is waited for.
void dma_send_now(uint32_t size) {
    DMA_Channel_TypeDef* ch = channel();
    ch->CCR &= ~DMA_CCR_TCIE;
    dma_arm(size);
    ch->CCR |= DMA_CCR_EN;
    while(!(ch->CSR & DMA_CSR_IDLEF)) {
    }
    ch->CFCR = DMA_CSR_TCF;
}

void led_driver_write_reg(LedDriverCommand command, const uint16_t values[3]) {
    led_driver_encode_reg(driver->spi_buf, command, values);
    dma_send_now(FRONT_DISPLAY_REG_WRITE_SIZE);
}

// Values as {red, green, blue} chips.
void front_display_driver_send_init() {
    LedDriverCfg1 cfg1 = {};
    cfg1.scan_line = FRONT_DISPLAY_SCAN_LINES - 1U;
    cfg1.data_mapping_en = 3;
    const uint16_t c1[3] = {cfg1.value, cfg1.value, cfg1.value};
    led_driver_write_reg(LedDriverCmdWriteCfg1, c1);

    LedDriverCfg2 cfg2 = {};
    cfg2.text_ghost_opt_dis = 1;
    cfg2.igain = 255;
    cfg2.i_div4n = 1;
    uint16_t c2[3];
    const uint8_t blanking[3] = {31, 28, 23};
    for(int i = 0; i < 3; i++) {
        cfg2.blanking = blanking[i] & 0x1FU;
        c2[i] = cfg2.value;
    }
    led_driver_write_reg(LedDriverCmdWriteCfg2, c2);

    LedDriverCfg3 cfg3 = {};
    cfg3.test_cfg = 3;
    cfg3.up_sel = 1;
    cfg3.pwm_add = 15;
    cfg3.reg_en = 1;
    cfg3.test_12_14 = 4;
    const uint16_t c3[3] = {cfg3.value, cfg3.value, cfg3.value};
    led_driver_write_reg(LedDriverCmdWriteCfg3, c3);

    LedDriverCfg4 cfg4 = {};
    cfg4.mapping_en = 1;
    cfg4.pwm_add_en = 1;
    const uint16_t c4[3] = {cfg4.value, cfg4.value, cfg4.value};
    led_driver_write_reg(LedDriverCmdWriteCfg4, c4);

    const uint16_t zero[3] = {0, 0, 0};
    led_driver_write_reg(LedDriverCmdEnOp, zero);
}

// Arms the transfer of spi_buf; the scan starts it at its next sync point.
void transfer_arm() {
    DMA_Channel_TypeDef* ch = channel();
    ch->CFCR = DMA_CSR_TCF;
    ch->CCR |= DMA_CCR_TCIE;
    dma_arm(FRONT_DISPLAY_SPI_BUF_SIZE);
    front_display_scan_data_sync_enable();
}

void octospi_dma_tc_irq(void* context) {
    (void)context;
    DMA_Channel_TypeDef* ch = channel();
    if(!(ch->CSR & DMA_CSR_TCF)) return;
    ch->CFCR = DMA_CSR_TCF;
    ch->CCR &= ~DMA_CCR_TCIE;
    if(driver->refresh_count < FRONT_DISPLAY_START_BLANKS) {
        driver->refresh_count++;
        vexa_semaphore_release(blank_done);
        return;
    }
    if(driver->refresh_count == FRONT_DISPLAY_START_BLANKS) {
        front_display_scan_output_enable(true);
        driver->refresh_count = FRONT_DISPLAY_START_BLANKS + 1U;
        // The first real frame is complete too: without this its sender
        // would wait for a completion that never comes.
    }
    if(driver->load_done_callback != nullptr) driver->load_done_callback(driver->callback_context);
}

void pins_init(bool active) {
    for(const GpioPin* pin : kPins) {
        if(active) {
            vexa_hal_gpio_init_ex(pin, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedMedium, GpioAltFn10OCTOSPI1);
        } else {
            vexa_hal_gpio_init_simple(pin, GpioModeInput);
        }
    }
}

}  // namespace

extern "C" {

void front_display_gamma_lut_generate(uint16_t* lut, uint32_t brightness) {
    const uint32_t b = brightness < 100U ? brightness : 100U;
    const uint32_t scale = b * 65535U / 100U;
    for(uint32_t i = 0; i < 256; i++) {
        const float v = static_cast<float>(scale) * powf(static_cast<float>(i) / 255.0f, 1.0f / kGamma);
        lut[i] = static_cast<uint16_t>(v);
    }
}

void front_display_index_lut_generate(uint16_t* lut) {
    for(uint32_t t = 0; t < FRONT_DISPLAY_PIXELS; t++) {
        const uint32_t g = t / 3U, r = t % 3U, q = g % 16U, a = t / 48U;
        const uint32_t x = a + 48U - 24U * r;
        const uint32_t y = q < 8U ? 15U - q : q - 8U;
        lut[t] = static_cast<uint16_t>(FRONT_DISPLAY_WIDTH * y + x);
    }
}

void led_driver_encode_word(uint8_t* out, uint16_t value, uint32_t le_cycles) {
    for(uint32_t k = 0; k < kWordBytes; k++) {
        uint8_t byte = kNibbleSpread[(value >> (12U - 4U * k)) & 0xFU];
        for(uint32_t i = 0; i < 4; i++) {
            const uint32_t cycle = 4U * k + i;
            if(cycle + le_cycles >= 16U) byte |= static_cast<uint8_t>(0x80U >> (2U * i));
        }
        out[k] = byte;
    }
}

void led_driver_encode_buffer(const uint8_t* frame, uint8_t* out, const uint16_t* gamma_lut, const uint16_t* index_lut) {
    for(uint32_t g = 0; g < kGroups; g++) {
        for(uint32_t r = 0; r < 3U; r++) {
            const uint8_t* px = &frame[3U * index_lut[3U * g + r]];
            if(px[0] == 0 && px[1] == 0 && px[2] == 0) {
                std::memset(out, 0, 3U * kWordBytes);
                out += 3U * kWordBytes;
                continue;
            }
            for(uint32_t c = 0; c < 3U; c++) {
                led_driver_encode_word(out, gamma_lut[px[c]], 0);
                out += kWordBytes;
            }
        }
        // The group's ninth word ends with a data latch: latch enable in its last cycle.
        out[-1] |= kLatchLastCycle;
    }
}

void led_driver_encode_reg(uint8_t* out, LedDriverCommand command, const uint16_t values[3]) {
    led_driver_encode_word(out, 0, LedDriverCmdPreactive);
    // The command's latch-enable cycles end the last word, spilling backwards past 16.
    uint32_t le_words[9] = {};
    uint32_t left = command;
    for(int w = 8; w >= 6 && left > 0; w--) {
        le_words[w] = left < 16U ? left : 16U;
        left -= le_words[w];
    }
    for(uint32_t w = 0; w < 9U; w++) {
        led_driver_encode_word(&out[kWordBytes * (1U + w)], values[2U - w % 3U], le_words[w]);
    }
}

FrontDisplayDriver* front_display_driver_get(void) {
    return driver;
}

void front_display_driver_init(uint8_t brightness) {
    if(driver == nullptr) driver = static_cast<FrontDisplayDriver*>(malloc(sizeof(FrontDisplayDriver)));
    std::memset(driver, 0, sizeof(FrontDisplayDriver));
    front_display_index_lut_generate(driver->index_lut);
    front_display_gamma_lut_generate(driver->gamma_lut, brightness);

    vexa_hal_bus_enable(VexaHalBusOCTOSPI1);
    vexa_hal_bus_enable(VexaHalBusOCTOSPIM);
    OCTOSPI1->DCR1 = OCTOSPI_DCR1_MTYP_STANDARD | (31U << OCTOSPI_DCR1_DEVSIZE_Pos);
    OCTOSPI1->DCR2 = 7U << OCTOSPI_DCR2_PRESCALER_Pos;
    OCTOSPI1->DLR = 0xFFFFFFFFU;
    OCTOSPI1->CCR = OCTOSPI_CCR_DMODE_TWO_LINES;
    OCTOSPI1->WCCR = OCTOSPI_CCR_DMODE_TWO_LINES;
    OCTOSPI1->TCR = 0;
    OCTOSPI1->WTCR = 0;
    OCTOSPI1->CR = OCTOSPI_CR_DMAEN | OCTOSPI_CR_EN;
    OCTOSPIM->PCR[0] = OCTOSPIM->PCR[0] | OCTOSPIM_PCR_CLKEN | OCTOSPIM_PCR_DQSEN | OCTOSPIM_PCR_IOLEN;
    pins_init(true);

    vexa_check(vexa_hal_dma_allocate_gpdma_channel(&driver->dma_channel));
    DMA_Channel_TypeDef* ch = channel();
    ch->CTR1 = DMA_CTR1_SINC | (kBurst64 << DMA_CTR1_SBL_1_Pos) | (kBurst64 << DMA_CTR1_DBL_1_Pos) | DMA_CTR1_SAP;
    ch->CTR2 = (K47_GPDMA1_REQUEST_OCTOSPI1 << DMA_CTR2_REQSEL_Pos) | DMA_CTR2_DREQ;
    ch->CLLR = 0;
    ch->CCR = DMA_CCR_PRIO_HIGH | DMA_CCR_LAP;
    vexa_hal_interrupt_set_isr_ex(vexa_hal_dma_get_gpdma_interrupt_id(driver->dma_channel),
                                  VexaHalInterruptPriorityHighest, octospi_dma_tc_irq, nullptr);
}

void front_display_driver_deinit(void) {
    DMA_Channel_TypeDef* ch = channel();
    ch->CCR |= DMA_CCR_SUSP;
    ch->CCR = DMA_CCR_RESET;
    vexa_hal_dma_free_gpdma_channel(driver->dma_channel);
    vexa_hal_bus_reset(VexaHalBusOCTOSPI1);
    vexa_hal_bus_reset(VexaHalBusOCTOSPIM);
    OCTOSPI1->CR = 0;
    vexa_hal_bus_disable(VexaHalBusOCTOSPI1);
    vexa_hal_bus_disable(VexaHalBusOCTOSPIM);
    pins_init(false);
}

void front_display_driver_start(void) {
    front_display_driver_send_init();
    // Off the service's stack: a whole frame is most of its 4 KiB on the chip.
    static const uint8_t blank[FRONT_DISPLAY_FRAME_SIZE] = {};
    led_driver_encode_buffer(blank, driver->spi_buf, driver->gamma_lut, driver->index_lut);
    if(blank_done == nullptr) blank_done = vexa_semaphore_alloc(1, 0);
    while(vexa_semaphore_acquire(blank_done, 0) == VexaStatusOk) {
    }
    // One blank transfer at a time until ten have completed, each armed as soon as
    // the one before has completed (the scan starts it at its next sync point).
    while(driver->refresh_count < FRONT_DISPLAY_START_BLANKS) {
        const uint32_t done = driver->refresh_count;
        transfer_arm();
        while(__atomic_load_n(&driver->refresh_count, __ATOMIC_ACQUIRE) == done)
            (void)vexa_semaphore_acquire(blank_done, kBlankWaitMs);
    }
}

void front_display_driver_send_frame(const uint8_t* frame) {
    led_driver_encode_buffer(frame, driver->spi_buf, driver->gamma_lut, driver->index_lut);
    transfer_arm();
}

void front_display_driver_set_brightness(uint8_t brightness) {
    front_display_gamma_lut_generate(driver->gamma_lut, brightness);
}

void front_display_driver_set_update_callback(FrontDisplayCallback callback, void* context) {
    driver->load_done_callback = callback;
    driver->callback_context = context;
}

void front_display_driver_sync_point(void) {
    if(driver->vsync_count < FRONT_DISPLAY_START_BLANKS) {
        // Latch enable high for three cycles with data 0.
        k47_octospi_write_8(OCTOSPI1, 0xA8);
        driver->vsync_count++;
    }
    channel()->CCR |= DMA_CCR_EN;
}

}  // extern "C"
