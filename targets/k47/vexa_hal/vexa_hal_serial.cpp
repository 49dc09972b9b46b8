// The U(S)ART driver. Ports run from the 160 MHz system clock in FIFO mode;
// transmit and receive each own one GPDMA1 channel from init to deinit.
#include "vexa_hal_serial.h"

#include <stdlib.h>

#include "core/base.h"
#include "core/check.h"
#include "core/critical.h"
#include "core/kernel.h"
#include "core/thread.h"
#include "k47_address.h"
#include "k47_device.h"
#include "k47_dma.h"
#include "k47_rcc.h"
#include "k47_usart.h"
#include "vexa_hal_bus.h"
#include "vexa_hal_cortex.h"
#include "vexa_hal_dma.h"
#include "vexa_hal_gpio.h"
#include "vexa_hal_interrupt.h"
#include "vexa_hal_resources.h"

// Channel bits the device header does not name yet.
#define SERIAL_DMA_CTR1_SAP (1u << 14)
#define SERIAL_DMA_CTR1_DAP (1u << 30)
#define SERIAL_DMA_CCR_LAP (1u << 17)
#define SERIAL_DMA_CCR_PRIO_Pos 22u
#define SERIAL_DMA_CCR_PRIO_LOW_MID 1u

namespace {

// Both the divider calculation and the baud rate read-back use this figure, so it must agree with
// the kernel clock chosen in serial_kernel_clock_select.
constexpr uint32_t kSerialClockHz = 160000000u;
constexpr uint32_t kBaudMin = 10u;
constexpr uint32_t kBaudMax = 20000000u;
// With 16 samples per bit the clock must be at least 16 times the baud rate, and 160 MHz / 16 is
// 10 Mbaud. Faster rates use 8 samples, which gives the 20 Mbaud maximum.
constexpr uint32_t kOver8Above = 10000000u;

struct VexaHalSerialResources {
    uint32_t periph_base;
    uint8_t alt_fn;
    const GpioPin* tx;
    const GpioPin* rx;
    const GpioPin* rts;
    const GpioPin* cts;
    VexaHalInterruptId interrupt_id;
    VexaHalBus bus;
    uint32_t dma_request_tx;
    uint32_t dma_request_rx;
};

// Indexed by VexaHalSerialId, so the rows must stay in the order of that enum. A NULL pin is
// skipped by serial_pin, and the last two numbers of a row are the transmit request and then the
// receive request.
const VexaHalSerialResources vexa_hal_serial_resources[VexaHalSerialIdMax] = {
    {USART1_BASE, 7, &gpio_usart1_tx, &gpio_usart1_rx, &gpio_usart1_rts, &gpio_usart1_cts, VexaHalInterruptIdUsart1,
     VexaHalBusUSART1, 25, 24},
    {USART2_BASE, 7, &gpio_usart2_tx, &gpio_usart2_rx, NULL, NULL, VexaHalInterruptIdUsart2, VexaHalBusUSART2, 27, 26},
    {USART3_BASE, 7, NULL, NULL, NULL, NULL, VexaHalInterruptIdUsart3, VexaHalBusUSART3, 29, 28},
    {UART4_BASE, 8, NULL, NULL, NULL, NULL, VexaHalInterruptIdUart4, VexaHalBusUART4, 31, 30},
    {UART5_BASE, 8, NULL, NULL, NULL, NULL, VexaHalInterruptIdUart5, VexaHalBusUART5, 33, 32},
    {USART6_BASE, 7, &gpio_log_usart_tx, &gpio_log_usart_rx, NULL, NULL, VexaHalInterruptIdUsart6, VexaHalBusUSART6,
     122, 121},
};

struct VexaHalSerial {
    // Kept as a pointer and passed back to the callbacks, so the caller's handle must stay valid
    // until deinit.
    VexaHalSerialHandle* handle;
    USART_TypeDef* periph_ptr;
    VexaHalSerialRxCallback rx_callback;
    VexaHalSerialTxCallback tx_callback;
    void* callback_context;
    uint32_t dma_rx_channel;
    uint32_t dma_tx_channel;
};

// One slot per port: NULL means closed. Init refuses an occupied slot and deinit empties it again.
VexaHalSerial* vexa_hal_serial[VexaHalSerialIdMax] = {};

// The index of an entry is also the code written to PRESC, so order and length must follow the
// register's encoding.
constexpr uint16_t kPrescalers[] = {1, 2, 4, 6, 8, 10, 12, 16, 32, 64, 128, 256};

VexaHalSerial* serial_get(VexaHalSerialHandle* handle) {
    vexa_check(handle, "Serial: handle is NULL");
    vexa_check(handle->id < VexaHalSerialIdMax, "Invalid serial id");
    VexaHalSerial* serial = vexa_hal_serial[handle->id];
    vexa_check(serial, "Serial: handle is not initialized");
    return serial;
}

// The DMA and flow-control calls report an uninitialised port as a plain check.
VexaHalSerial* serial_get_plain(VexaHalSerialHandle* handle) {
    vexa_check(handle, "Serial: handle is NULL");
    vexa_check(handle->id < VexaHalSerialIdMax);
    VexaHalSerial* serial = vexa_hal_serial[handle->id];
    vexa_check(serial);
    return serial;
}

// Waits only for the directions enabled in cr1; with neither TE nor RE set it returns at once.
// There is no timeout, so call it only when the port is enabled and its kernel clock is running.
void serial_wait_ack(USART_TypeDef* usart, uint32_t cr1) {
    uint32_t want = 0;
    if(cr1 & USART_CR1_TE) want |= USART_ISR_TEACK;
    if(cr1 & USART_CR1_RE) want |= USART_ISR_REACK;
    while((usart->ISR & want) != want) {
    }
}

void serial_kernel_clock_select(VexaHalSerialId id) {
    switch(id) {
    case VexaHalSerialIdUsart1:
    case VexaHalSerialIdUsart2:
    case VexaHalSerialIdUsart3:
    case VexaHalSerialIdUart4:
    case VexaHalSerialIdUart5: {
        // The first five ports have two-bit selector fields side by side, so the id serves as the
        // field index: id 2 lies 4 bits above the USART1 field. This needs those ids to run from 0
        // to 4.
        const uint32_t pos = RCC_CCIPR1_USART1SEL_Pos + 2u * static_cast<uint32_t>(id);
        RCC->CCIPR1 = (RCC->CCIPR1 & ~(3u << pos)) | (RCC_USARTSEL_SYSCLK << pos);
        break;
    }
    case VexaHalSerialIdUsart6:
        RCC->CCIPR2 = (RCC->CCIPR2 & ~(3u << RCC_CCIPR2_USART6SEL_Pos)) |
                      (RCC_USARTSEL_SYSCLK << RCC_CCIPR2_USART6SEL_Pos);
        break;
    default: vexa_crash("Invalid serial id");
    }
}

void serial_pin(const GpioPin* pin, GpioMode mode, GpioPull pull, uint8_t alt_fn) {
    if(pin == NULL) return;
    // Analog is the parked state of an unused pin; pull and alt_fn are ignored here.
    if(mode == GpioModeAnalog) {
        vexa_hal_gpio_init_simple(pin, GpioModeAnalog);
    } else {
        vexa_hal_gpio_init_ex(pin, mode, pull, GpioSpeedHigh, static_cast<GpioAltFn>(alt_fn));
    }
}

void serial_dma_irq_callback(void* context);

// Sets everything that stays the same between transfers: the request line, the peripheral address,
// the interrupt and the priority. serial_dma_start then fills in only the memory address and the
// byte count.
void serial_dma_channel_setup(VexaHalSerial* serial, uint32_t channel, bool transmit) {
    const VexaHalSerialResources& res = vexa_hal_serial_resources[serial->handle->id];
    DMA_Channel_TypeDef* ch = GPDMA1_CHANNEL(channel);
    ch->CCR = DMA_CCR_RESET;
    // Bytes; memory side incrementing on port 1, the data register fixed on port 0.
    if(transmit) {
        ch->CTR1 = DMA_CTR1_SINC | SERIAL_DMA_CTR1_SAP;
        // DREQ marks the destination as the side that makes the requests, here the transmit
        // register. The receive setup leaves it clear because its source, RDR, makes them.
        ch->CTR2 = (res.dma_request_tx << DMA_CTR2_REQSEL_Pos) | DMA_CTR2_DREQ;
        ch->CDAR = k47_address_of(&serial->periph_ptr->TDR);
    } else {
        ch->CTR1 = DMA_CTR1_DINC | SERIAL_DMA_CTR1_DAP;
        ch->CTR2 = (res.dma_request_rx << DMA_CTR2_REQSEL_Pos);
        ch->CSAR = k47_address_of(&serial->periph_ptr->RDR);
    }
    // No linked list: a channel stops after one block and needs a new start for the next.
    ch->CLLR = 0;
    ch->CCR = DMA_CCR_TCIE | SERIAL_DMA_CCR_LAP | (SERIAL_DMA_CCR_PRIO_LOW_MID << SERIAL_DMA_CCR_PRIO_Pos);
    // Both channels register the same handler with the port as context, so the handler has to find
    // out from the flags which direction finished.
    vexa_hal_interrupt_set_isr_ex(vexa_hal_dma_get_gpdma_interrupt_id(channel), VexaHalInterruptPriorityNormal,
                                  serial_dma_irq_callback, serial);
}

void serial_dma_channel_release(uint32_t channel) {
    // Stop the channel and detach its handler before freeing it; once freed, the channel can be
    // given to another driver.
    GPDMA1_CHANNEL(channel)->CCR = DMA_CCR_RESET;
    vexa_hal_interrupt_set_isr_ex(vexa_hal_dma_get_gpdma_interrupt_id(channel), VexaHalInterruptPriorityNormal,
                                  NULL, NULL);
    vexa_hal_dma_free_gpdma_channel(channel);
}

void serial_dma_irq_callback(void* context) {
    VexaHalSerial* serial = static_cast<VexaHalSerial*>(context);
    DMA_Channel_TypeDef* rx = GPDMA1_CHANNEL(serial->dma_rx_channel);
    DMA_Channel_TypeDef* tx = GPDMA1_CHANNEL(serial->dma_tx_channel);
    if(rx->CSR & DMA_CSR_TCF) {
        rx->CFCR = DMA_CSR_TCF;
        // The flag is cleared and the channel reset before the callback runs, so the callback may
        // start the next transfer itself. A reset after the callback would cancel that new
        // transfer.
        rx->CCR = rx->CCR | DMA_CCR_RESET;
        if(serial->rx_callback)
            serial->rx_callback(serial->handle, VexaHalSerialRxEventData, serial->callback_context);
    }
    if(tx->CSR & DMA_CSR_TCF) {
        tx->CFCR = DMA_CSR_TCF;
        tx->CCR = tx->CCR | DMA_CCR_RESET;
        if(serial->tx_callback)
            serial->tx_callback(serial->handle, VexaHalSerialTxEventComplete, serial->callback_context);
    }
}

// Works from one snapshot of ISR and reports everything found in a single call, so a byte that
// arrives with a framing error gives Data and FrameError together. It does not read RDR: the
// callback has to take the bytes with vexa_hal_serial_rx, or the not-empty flag stays set and the
// interrupt fires again.
void serial_irq(void* context) {
    VexaHalSerial* serial = static_cast<VexaHalSerial*>(context);
    USART_TypeDef* usart = serial->periph_ptr;
    const uint32_t isr = usart->ISR;
    uint32_t event = 0;
    if(isr & USART_ISR_RXNE_RXFNE) event |= VexaHalSerialRxEventData;
    if(isr & USART_ISR_FE) {
        event |= VexaHalSerialRxEventFrameError;
        // ICR clears the flags whose bits are written as one, so a plain write leaves the other
        // error flags alone.
        usart->ICR = USART_ICR_FECF;
    }
    if(isr & USART_ISR_NE) {
        event |= VexaHalSerialRxEventNoiseError;
        usart->ICR = USART_ICR_NECF;
    }
    if(isr & USART_ISR_PE) {
        event |= VexaHalSerialRxEventParityError;
        usart->ICR = USART_ICR_PECF;
    }
    if(isr & USART_ISR_ORE) {
        event |= VexaHalSerialRxEventOverrunError;
        usart->ICR = USART_ICR_ORECF;
    }
    if(serial->rx_callback)
        serial->rx_callback(serial->handle, static_cast<VexaHalSerialRxEvent>(event), serial->callback_context);
}

} // namespace

extern "C" VexaHalSerialDivider vexa_hal_serial_divider(uint32_t clock_hz, uint32_t baud_rate) {
    // The lower bound also keeps the divisions below from dividing by zero.
    vexa_check(baud_rate >= kBaudMin && baud_rate <= kBaudMax);
    VexaHalSerialDivider d = {};
    d.over8 = baud_rate > kOver8Above;
    // With 8 samples the divider is computed from twice the clock, so the quotient may only be
    // half as large to fit the 16-bit BRR.
    const uint32_t limit = d.over8 ? 32768u : 65536u;
    uint32_t code = 0;
    // Takes the smallest prescaler that brings the quotient under the limit. At 160 MHz and 300
    // baud the quotient is 533333; divided by 8 it is 66666, still too large, and divided by 10 it
    // is 53333, so code 5 is chosen. The first condition stops the search at the last entry.
    while(code + 1u < sizeof(kPrescalers) / sizeof(kPrescalers[0]) && (clock_hz / baud_rate) / kPrescalers[code] >= limit)
        code++;
    d.prescaler_code = code;
    d.prescaler = kPrescalers[code];
    const uint32_t kernel = clock_hz / d.prescaler;
    if(d.over8) {
        // Adding half the baud rate rounds to the nearest divider instead of down.
        d.divider = (2u * kernel + baud_rate / 2u) / baud_rate;
        // In this mode BRR holds the low four divider bits shifted right by one. 12 Mbaud at 160
        // MHz gives divider 27 (0x1B) and BRR 0x15, so the lowest bit is dropped.
        d.brr = (d.divider & 0xFFF0u) | ((d.divider & 0xFu) >> 1);
    } else {
        // 115200 baud at 160 MHz gives 1389 with prescaler 1.
        d.divider = (kernel + baud_rate / 2u) / baud_rate;
        d.brr = d.divider & 0xFFFFu;
    }
    return d;
}

extern "C" void vexa_hal_serial_init(VexaHalSerialHandle* handle, uint32_t baud_rate) {
    vexa_check(handle, "Serial: handle is NULL");
    if(handle->id >= VexaHalSerialIdMax) vexa_crash("Invalid serial id");
    // A second init without a deinit between stops here, before anything is allocated.
    vexa_check(vexa_hal_serial[handle->id] == NULL);
    const VexaHalSerialResources& res = vexa_hal_serial_resources[handle->id];

    VexaHalSerial* serial = static_cast<VexaHalSerial*>(malloc(sizeof(VexaHalSerial)));
    serial->handle = handle;
    serial->periph_ptr = K47_BLOCK(USART_TypeDef, res.periph_base);
    vexa_check(vexa_hal_dma_allocate_gpdma_channel(&serial->dma_tx_channel));
    vexa_check(vexa_hal_dma_allocate_gpdma_channel(&serial->dma_rx_channel));
    // The slot must be filled before the setters below are called, since they find the port
    // through serial_get.
    vexa_hal_serial[handle->id] = serial;
    serial_dma_channel_setup(serial, serial->dma_tx_channel, true);
    serial_dma_channel_setup(serial, serial->dma_rx_channel, false);

    serial_kernel_clock_select(handle->id);
    // The bus clock has to be on before the first access to the port's registers; the DMA setup
    // above only takes their addresses.
    vexa_hal_bus_enable(res.bus);

    USART_TypeDef* usart = serial->periph_ptr;
    // With UE clear, the setters below write the registers directly, without suspending and
    // resuming the port or waiting for acknowledge flags.
    usart->CR1 = 0;
    usart->CR2 = 0;
    usart->CR3 = 0;
    vexa_hal_serial_set_transfer_direction(handle, VexaHalSerialDirectionTxRx);
    vexa_hal_serial_set_config(handle, VexaHalSerialConfigDataBits8, VexaHalSerialConfigParityNone,
                               VexaHalSerialConfigStopBits_1);
    vexa_hal_serial_set_baud_rate(handle, baud_rate);
    vexa_hal_serial_set_hw_flow_control(handle, VexaHalSerialHwFlowControlNone);

    // FIFO mode, both thresholds at one eighth (code 0).
    usart->CR3 = usart->CR3 & ~(USART_CR3_TXFTCFG_Msk | USART_CR3_RXFTCFG_Msk);
    usart->CR1 = usart->CR1 | USART_CR1_FIFOEN | USART_CR1_UE;
    // The flushes that follow poll status flags, so the port is first brought fully into
    // operation.
    serial_wait_ack(usart, usart->CR1);
    vexa_hal_serial_clear(handle, VexaHalSerialDirectionTx);
    vexa_hal_serial_clear(handle, VexaHalSerialDirectionRx);
}

extern "C" void vexa_hal_serial_deinit(VexaHalSerialHandle* handle) {
    VexaHalSerial* serial = serial_get(handle);
    const VexaHalSerialResources& res = vexa_hal_serial_resources[handle->id];
    USART_TypeDef* usart = serial->periph_ptr;
    // Stopping the port first means that no new interrupt or DMA request arises while the handlers
    // and channels are taken away.
    usart->CR1 = usart->CR1 & ~USART_CR1_UE;
    vexa_hal_interrupt_set_isr(res.interrupt_id, NULL, NULL);
    serial_dma_channel_release(serial->dma_tx_channel);
    serial_dma_channel_release(serial->dma_rx_channel);
    // Parks the data pins. This call still needs the slot and the bus clock, so both are given up
    // after it; with UE already clear it does not wait for an acknowledge.
    vexa_hal_serial_set_transfer_direction(handle, VexaHalSerialDirectionNone);
    vexa_hal_bus_disable(res.bus);
    vexa_hal_serial[handle->id] = NULL;
    free(serial);
}

// Keeps the configuration, so resume continues with the same settings. The wait ends when both
// acknowledge flags have dropped, after which the setters may change the registers that are locked
// while the port runs.
extern "C" void vexa_hal_serial_suspend(VexaHalSerialHandle* handle) {
    USART_TypeDef* usart = serial_get(handle)->periph_ptr;
    usart->CR1 = usart->CR1 & ~USART_CR1_UE;
    while(usart->ISR & (USART_ISR_TEACK | USART_ISR_REACK)) {
    }
}

extern "C" void vexa_hal_serial_resume(VexaHalSerialHandle* handle) {
    USART_TypeDef* usart = serial_get(handle)->periph_ptr;
    usart->CR1 = usart->CR1 | USART_CR1_UE;
    serial_wait_ack(usart, usart->CR1);
}

extern "C" bool vexa_hal_serial_is_enabled(VexaHalSerialHandle* handle) {
    return (serial_get(handle)->periph_ptr->CR1 & USART_CR1_UE) != 0;
}

extern "C" void vexa_hal_serial_set_config(
    VexaHalSerialHandle* handle,
    VexaHalSerialConfigDataBits data_bits,
    VexaHalSerialConfigParity parity,
    VexaHalSerialConfigStopBits stop_bits) {
    VexaHalSerial* serial = serial_get(handle);
    USART_TypeDef* usart = serial->periph_ptr;
    uint32_t word = 0;
    switch(data_bits) {
    case VexaHalSerialConfigDataBits7: word = USART_CR1_M1; break;
    case VexaHalSerialConfigDataBits8: word = 0; break;
    case VexaHalSerialConfigDataBits9: word = USART_CR1_M0; break;
    default: vexa_crash("Serial: Invalid data bits");
    }
    uint32_t par = 0;
    switch(parity) {
    case VexaHalSerialConfigParityNone: par = 0; break;
    // Parity also enables its own interrupt (PEIE); framing, noise and overrun errors use EIE,
    // which vexa_hal_serial_async_rx_start sets.
    case VexaHalSerialConfigParityEven: par = USART_CR1_PCE | USART_CR1_PEIE; break;
    case VexaHalSerialConfigParityOdd: par = USART_CR1_PCE | USART_CR1_PS | USART_CR1_PEIE; break;
    default: vexa_crash("Serial: Invalid parity");
    }
    // This check also guards the index into the table below.
    if(static_cast<uint32_t>(stop_bits) > VexaHalSerialConfigStopBits_2) vexa_crash("Serial: Invalid stop bits");
    // The chip's STOP codes: 00 one, 01 half, 10 two, 11 one and a half.
    static const uint32_t stop_codes[] = {1u, 0u, 3u, 2u};
    // Remembered so that a port that was stopped, as during init, stays stopped afterwards.
    const bool enabled = usart->CR1 & USART_CR1_UE;
    if(enabled) vexa_hal_serial_suspend(handle);
    usart->CR1 = (usart->CR1 & ~(USART_CR1_M0 | USART_CR1_M1 | USART_CR1_PCE | USART_CR1_PS | USART_CR1_PEIE)) | word | par;
    // The enum counts half, one, one and a half, two, which is not the order of the chip's codes:
    // value 2 becomes code 3.
    usart->CR2 = (usart->CR2 & ~USART_CR2_STOP_Msk) | (stop_codes[stop_bits] << USART_CR2_STOP_Pos);
    if(enabled) vexa_hal_serial_resume(handle);
}

extern "C" void vexa_hal_serial_set_transfer_direction(VexaHalSerialHandle* handle, VexaHalSerialDirection direction) {
    VexaHalSerial* serial = serial_get(handle);
    const VexaHalSerialResources& res = vexa_hal_serial_resources[handle->id];
    USART_TypeDef* usart = serial->periph_ptr;
    const bool tx = direction == VexaHalSerialDirectionTx || direction == VexaHalSerialDirectionTxRx;
    const bool rx = direction == VexaHalSerialDirectionRx || direction == VexaHalSerialDirectionTxRx;
    // Rejected before any pin or register has been touched.
    if(static_cast<uint32_t>(direction) > VexaHalSerialDirectionTxRx) vexa_crash("Serial: Invalid transfer direction");
    if(tx) {
        serial_pin(res.tx, GpioModeAltFunctionPushPull, GpioPullNo, res.alt_fn);
    } else {
        serial_pin(res.tx, GpioModeAnalog, GpioPullNo, 0);
    }
    if(rx) {
        // The pull-up holds an unconnected line at the idle level, so that it is not taken for a
        // start bit.
        serial_pin(res.rx, GpioModeAltFunctionPushPull, GpioPullUp, res.alt_fn);
    } else {
        serial_pin(res.rx, GpioModeAnalog, GpioPullNo, 0);
    }
    uint32_t cr1 = usart->CR1 & ~(USART_CR1_TE | USART_CR1_RE);
    if(tx) cr1 |= USART_CR1_TE;
    if(rx) cr1 |= USART_CR1_RE;
    usart->CR1 = cr1;
    // A disabled port never raises the acknowledge flags, so waiting for them then would not end.
    if(cr1 & USART_CR1_UE) serial_wait_ack(usart, cr1);
}

extern "C" void vexa_hal_serial_set_hw_flow_control(VexaHalSerialHandle* handle, VexaHalSerialHwFlowControl flow_control) {
    VexaHalSerial* serial = serial_get_plain(handle);
    const VexaHalSerialResources& res = vexa_hal_serial_resources[handle->id];
    // A port without these lines ignores the request silently, whatever mode is asked for.
    if(res.rts == NULL && res.cts == NULL) return;
    bool rts = false;
    bool cts = false;
    switch(flow_control) {
    case VexaHalSerialHwFlowControlNone: break;
    case VexaHalSerialHwFlowControlRts: rts = true; break;
    case VexaHalSerialHwFlowControlCts: cts = true; break;
    case VexaHalSerialHwFlowControlRtsCts:
        rts = true;
        cts = true;
        break;
    default: vexa_crash(NULL);
    }
    // A line that the mode does not use is parked as analog, so changing from RtsCts to Cts
    // releases the RTS pin.
    serial_pin(res.rts, rts ? GpioModeAltFunctionPushPull : GpioModeAnalog, GpioPullNo, res.alt_fn);
    serial_pin(res.cts, cts ? GpioModeAltFunctionPushPull : GpioModeAnalog, GpioPullUp, res.alt_fn);
    USART_TypeDef* usart = serial->periph_ptr;
    const bool enabled = usart->CR1 & USART_CR1_UE;
    if(enabled) vexa_hal_serial_suspend(handle);
    usart->CR3 = (usart->CR3 & ~(USART_CR3_RTSE | USART_CR3_CTSE)) | (rts ? USART_CR3_RTSE : 0u) |
                 (cts ? USART_CR3_CTSE : 0u);
    if(enabled) vexa_hal_serial_resume(handle);
}

// Only checks the range, which is the same for all ports, so the port need not be initialised.
extern "C" bool vexa_hal_serial_is_baud_rate_supported(VexaHalSerialHandle* handle, uint32_t baud_rate) {
    vexa_check(handle, "Serial: handle is NULL");
    return baud_rate >= kBaudMin && baud_rate <= kBaudMax;
}

extern "C" void vexa_hal_serial_set_baud_rate(VexaHalSerialHandle* handle, uint32_t baud_rate) {
    VexaHalSerial* serial = serial_get(handle);
    vexa_check(vexa_hal_serial_is_baud_rate_supported(handle, baud_rate));
    const VexaHalSerialDivider d = vexa_hal_serial_divider(kSerialClockHz, baud_rate);
    USART_TypeDef* usart = serial->periph_ptr;
    const bool enabled = usart->CR1 & USART_CR1_UE;
    // PRESC, OVER8 and BRR belong together and are changed while the port is stopped, so no
    // character is timed with a mixture of old and new values.
    if(enabled) vexa_hal_serial_suspend(handle);
    usart->PRESC = d.prescaler_code;
    usart->CR1 = d.over8 ? (usart->CR1 | USART_CR1_OVER8) : (usart->CR1 & ~USART_CR1_OVER8);
    usart->BRR = d.brr;
    if(enabled) vexa_hal_serial_resume(handle);
}

// Computes the rate from the registers, so the result is the real rate and not the requested one:
// after setting 115200 it returns 160000000 / 1389 = 115190.
extern "C" uint32_t vexa_hal_serial_get_baud_rate(VexaHalSerialHandle* handle) {
    USART_TypeDef* usart = serial_get(handle)->periph_ptr;
    const uint32_t code = usart->PRESC & USART_PRESC_PRESCALER_Msk;
    // Codes above 11 count as 256, the last entry, which also keeps the index inside the table.
    const uint32_t kernel = kSerialClockHz / kPrescalers[code < 12u ? code : 11u];
    const uint32_t brr = usart->BRR & 0xFFFFu;
    if(usart->CR1 & USART_CR1_OVER8) {
        // Reverses the packing done in vexa_hal_serial_divider: BRR 0x15 becomes divider 26, which
        // reads back as 12307692 baud.
        const uint32_t div = (brr & 0xFFF0u) | ((brr & 7u) << 1);
        return div ? (2u * kernel) / div : 0u;
    }
    return brr ? kernel / brr : 0u;
}

extern "C" bool vexa_hal_serial_set_auto_baud_rate(
    VexaHalSerialHandle* handle,
    VexaHalSerialAutoBaudRateMode mode,
    uint32_t timeout) {
    USART_TypeDef* usart = serial_get(handle)->periph_ptr;
    usart->CR2 = (usart->CR2 & ~USART_CR2_ABRMODE_Msk) | ((static_cast<uint32_t>(mode) & 3u) << USART_CR2_ABRMODE_Pos);
    usart->CR2 = usart->CR2 | USART_CR2_ABREN;
    const uint32_t start = vexa_get_tick();
    while(!(usart->ISR & USART_ISR_ABRF)) {
        // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFFFE to 3 is
        // 5 ticks. A timeout of 0 looks at the flag once and gives up.
        if(timeout != VexaWaitForever && vexa_get_tick() - start >= timeout) return false;
        // A tick between looks: the wait passes in the device's time (a spinning thread
        // would hold a manual clock still) and leaves the core to the others.
        vexa_delay_ms(1);
    }
    // ABRF only says that the measurement has ended; ABRE tells whether it failed.
    return !(usart->ISR & USART_ISR_ABRE);
}

extern "C" void vexa_hal_serial_set_callback(
    VexaHalSerialHandle* handle,
    VexaHalSerialTxCallback tx_callback,
    VexaHalSerialRxCallback rx_callback,
    void* context) {
    VexaHalSerial* serial = serial_get(handle);
    // The three fields change as one, so an interrupt cannot call a new callback with the old
    // context.
    VEXA_CRITICAL_ENTER();
    serial->tx_callback = tx_callback;
    serial->rx_callback = rx_callback;
    serial->callback_context = context;
    VEXA_CRITICAL_EXIT();
}

// Returns the number of bytes placed in the FIFO, which is less than buffer_size when the time
// runs out. The bytes may still be on their way out when it returns.
extern "C" size_t vexa_hal_serial_tx(VexaHalSerialHandle* handle, const uint8_t* buffer, size_t buffer_size, uint32_t timeout) {
    USART_TypeDef* usart = serial_get(handle)->periph_ptr;
    vexa_check(buffer && buffer_size);
    const bool bounded = timeout != VexaWaitForever;
    // One deadline covers the whole buffer; it does not restart with each byte.
    const VexaHalCortexTimer timer = vexa_hal_cortex_timer_get(bounded ? timeout * 1000u : 0u);
    size_t sent = 0;
    while(sent < buffer_size) {
        while(!(usart->ISR & USART_ISR_TXE_TXFNF)) {
            // The deadline is looked at only while the FIFO is full, so bytes that find room are
            // still accepted after it has passed.
            if(bounded && vexa_hal_cortex_timer_is_expired(timer)) return sent;
        }
        usart->TDR = buffer[sent++];
    }
    return sent;
}

extern "C" bool vexa_hal_serial_tx_wait_complete(VexaHalSerialHandle* handle, uint32_t timeout) {
    USART_TypeDef* usart = serial_get(handle)->periph_ptr;
    const bool bounded = timeout != VexaWaitForever;
    const VexaHalCortexTimer timer = vexa_hal_cortex_timer_get(bounded ? timeout * 1000u : 0u);
    // Complete means here that the transmit FIFO is empty; the last character can still be
    // shifting out on the line.
    while(!(usart->ISR & USART_ISR_TXFE)) {
        if(bounded && vexa_hal_cortex_timer_is_expired(timer)) return false;
    }
    return true;
}

extern "C" bool vexa_hal_serial_rx_available(VexaHalSerialHandle* handle) {
    return (serial_get(handle)->periph_ptr->ISR & USART_ISR_RXNE_RXFNE) != 0;
}

// Reading RDR removes the byte from the FIFO. Nothing waits or checks here, so ask
// vexa_hal_serial_rx_available first. The ninth bit of a 9-bit frame is dropped.
extern "C" uint8_t vexa_hal_serial_rx(VexaHalSerialHandle* handle) {
    return static_cast<uint8_t>(serial_get(handle)->periph_ptr->RDR & 0xFFu);
}

extern "C" void vexa_hal_serial_clear(VexaHalSerialHandle* handle, VexaHalSerialDirection direction) {
    USART_TypeDef* usart = serial_get(handle)->periph_ptr;
    if(direction == VexaHalSerialDirectionTx || direction == VexaHalSerialDirectionTxRx) {
        usart->RQR = USART_RQR_TXFRQ;
        // The flush is only a request, so wait until the FIFO reports empty before new bytes are
        // written.
        while(!(usart->ISR & USART_ISR_TXFE)) {
        }
    }
    if(direction == VexaHalSerialDirectionRx || direction == VexaHalSerialDirectionTxRx) {
        usart->RQR = USART_RQR_RXFRQ;
        while(usart->ISR & USART_ISR_RXNE_RXFNE) {
        }
    }
}

extern "C" void vexa_hal_serial_async_rx_start(VexaHalSerialHandle* handle, bool report_errors) {
    VexaHalSerial* serial = serial_get(handle);
    const VexaHalSerialResources& res = vexa_hal_serial_resources[handle->id];
    // The handler is in place before the interrupt sources are enabled, so the first byte already
    // reaches it.
    vexa_hal_interrupt_set_isr(res.interrupt_id, serial_irq, serial);
    USART_TypeDef* usart = serial->periph_ptr;
    // Lets framing, noise and overrun errors raise an interrupt by themselves. Without it,
    // serial_irq still reports the ones it finds set when it runs for received data.
    if(report_errors) usart->CR3 = usart->CR3 | USART_CR3_EIE;
    usart->CR1 = usart->CR1 | USART_CR1_RXNEIE_RXFNEIE;
}

extern "C" void vexa_hal_serial_async_rx_stop(VexaHalSerialHandle* handle) {
    VexaHalSerial* serial = serial_get(handle);
    const VexaHalSerialResources& res = vexa_hal_serial_resources[handle->id];
    USART_TypeDef* usart = serial->periph_ptr;
    // The reverse order of the start: silence the sources, then remove the handler.
    usart->CR1 = usart->CR1 & ~USART_CR1_RXNEIE_RXFNEIE;
    usart->CR3 = usart->CR3 & ~USART_CR3_EIE;
    vexa_hal_interrupt_set_isr(res.interrupt_id, NULL, NULL);
}

namespace {

void serial_dma_start(VexaHalSerial* serial, uint32_t channel, uint32_t dma_enable, uint32_t address, size_t size, bool transmit) {
    // The count must fit the channel's block size field, whose mask is also its largest value;
    // zero is refused.
    vexa_check(address && size && size <= DMA_CBR1_BNDT_Msk);
    USART_TypeDef* usart = serial->periph_ptr;
    DMA_Channel_TypeDef* ch = GPDMA1_CHANNEL(channel);
    // Transmit and receive both read, change and write back CR3, and the DMA interrupt does the
    // same with CCR. An interruption between the read and the write could lose one side's change.
    VEXA_CRITICAL_ENTER();
    usart->CR3 = usart->CR3 & ~dma_enable;
    // Cancels a transfer still running on this channel, without a callback for it. The OR keeps
    // the interrupt enable and priority set up at init.
    ch->CCR = ch->CCR | DMA_CCR_RESET;
    ch->CBR1 = static_cast<uint32_t>(size);
    if(transmit) {
        ch->CSAR = address;
    } else {
        ch->CDAR = address;
    }
    // The channel is ready before the port may send requests, so the first request finds the new
    // address and count.
    ch->CCR = ch->CCR | DMA_CCR_EN;
    usart->CR3 = usart->CR3 | dma_enable;
    VEXA_CRITICAL_EXIT();
}

} // namespace

// Returns at once while the DMA reads the buffer, so the buffer must stay valid and unchanged
// until the transmit callback reports Complete.
extern "C" void vexa_hal_serial_dma_tx(VexaHalSerialHandle* handle, const uint8_t* buffer, size_t buffer_size) {
    VexaHalSerial* serial = serial_get_plain(handle);
    vexa_check(buffer);
    serial_dma_start(serial, serial->dma_tx_channel, USART_CR3_DMAT, k47_address_of(buffer), buffer_size, true);
}

// The receive callback reports Data once, when buffer_size bytes have arrived; until then the DMA
// owns the buffer. In interrupt reception the same event only means that the FIFO holds something.
extern "C" void vexa_hal_serial_dma_rx_start(VexaHalSerialHandle* handle, uint8_t* buffer, size_t buffer_size) {
    VexaHalSerial* serial = serial_get_plain(handle);
    vexa_check(buffer);
    serial_dma_start(serial, serial->dma_rx_channel, USART_CR3_DMAR, k47_address_of(buffer), buffer_size, false);
}

extern "C" void vexa_hal_serial_dma_rx_stop(VexaHalSerialHandle* handle) {
    VexaHalSerial* serial = serial_get_plain(handle);
    USART_TypeDef* usart = serial->periph_ptr;
    VEXA_CRITICAL_ENTER();
    // Requests are switched off before the channel is reset. No callback follows and the number of
    // bytes already received is not reported.
    usart->CR3 = usart->CR3 & ~USART_CR3_DMAR;
    GPDMA1_CHANNEL(serial->dma_rx_channel)->CCR = GPDMA1_CHANNEL(serial->dma_rx_channel)->CCR | DMA_CCR_RESET;
    VEXA_CRITICAL_EXIT();
}
