// I2C1 as a polled master at about 400 kHz. Transactions are split into
// chunks of at most 255 bytes (the NBYTES field); every chunk but the last
// runs in reload mode. Time-outs are counted on the cycle counter.
#include "vexa_hal_i2c.h"

#include "core/check.h"
#include "core/critical.h"
#include "core/log.h"
#include "vexa_hal_bus.h"
#include "vexa_hal_cortex.h"
#include "vexa_hal_gpio.h"
#include "vexa_hal_resources.h"

#define TAG "VexaHalI2c"

namespace {

constexpr uint32_t kTiming = 0x10F02A89u; // about 400 kHz from the 160 MHz kernel clock
constexpr size_t kChunkMax = 255;

// Exists only between the Init and Deinit events. A thread holds it from acquire to release, so it
// covers whole groups of transactions and not just single ones.
VexaMutex* bus_1_mutex = nullptr;

// Init must come before the first Lock, because Lock uses the mutex allocated there. Lock and
// Unlock only move the mutex; the peripheral's clock is handled separately by Activate and
// Deactivate, which acquire and release send while the mutex is held.
void vexa_hal_i2c_bus_1_event(VexaHalI2cBus* bus, VexaHalI2cBusEvent event) {
    switch(event) {
    case VexaHalI2cBusEventInit:
        bus_1_mutex = vexa_mutex_alloc(VexaMutexTypeNormal);
        bus->current_handle = nullptr;
        break;
    case VexaHalI2cBusEventDeinit:
        vexa_mutex_free(bus_1_mutex);
        bus_1_mutex = nullptr;
        break;
    case VexaHalI2cBusEventLock: vexa_check(vexa_mutex_acquire(bus_1_mutex, VexaWaitForever) == VexaStatusOk); break;
    case VexaHalI2cBusEventUnlock: vexa_check(vexa_mutex_release(bus_1_mutex) == VexaStatusOk); break;
    case VexaHalI2cBusEventActivate: {
        // CCIPR1 also holds the clock selection of other peripherals, and the update below is a
        // read, a change and a write. Without the critical section, a change made by an interrupt
        // or another thread in between would be overwritten with the old value.
        VEXA_CRITICAL_ENTER();
        vexa_hal_bus_enable(VexaHalBusI2C1);
        RCC->CCIPR1 = (RCC->CCIPR1 & ~RCC_CCIPR1_I2C1SEL_Msk) | (RCC_I2CSEL_PCLK << RCC_CCIPR1_I2C1SEL_Pos);
        VEXA_CRITICAL_EXIT();
        break;
    }
    case VexaHalI2cBusEventDeactivate: vexa_hal_bus_disable(VexaHalBusI2C1); break;
    }
}

// Runs with the bus clock on in both directions: acquire sends the bus Activate first, and release
// sends the bus Deactivate last. The peripheral is set up from scratch on each Activate, so
// nothing carries over from the previous holder.
void vexa_hal_i2c_bus_handle_1_event(VexaHalI2cBusHandle* handle, VexaHalI2cBusHandleEvent event) {
    I2C_TypeDef* i2c = handle->bus->i2c;
    if(event == VexaHalI2cBusHandleEventActivate) {
        vexa_hal_gpio_init_ex(&gpio_i2c_scl, GpioModeAltFunctionOpenDrain, GpioPullNo, GpioSpeedLow, GpioAltFn4I2C1);
        vexa_hal_gpio_init_ex(&gpio_i2c_sda, GpioModeAltFunctionOpenDrain, GpioPullNo, GpioSpeedLow, GpioAltFn4I2C1);
        // Master with the analog filter on and the digital one off, own
        // address 0, acknowledge on, automatic end, no second own address,
        // no general call, clock stretching on.
        i2c->CR1 = 0U;
        // The timing register may only be written while PE is 0, which is why CR1 is cleared
        // before it and set last.
        i2c->TIMINGR = kTiming;
        i2c->OAR1 = 0U;
        // The address bits of OAR1 can only be changed while OA1EN is 0, so the register is zeroed
        // first and enabled in a second write.
        i2c->OAR1 = I2C_OAR1_OA1EN;
        i2c->OAR2 = 0U;
        i2c->CR2 = I2C_CR2_AUTOEND;
        i2c->CR1 = I2C_CR1_PE;
    } else {
        // Turns the peripheral off before its pins are taken away. The pins then pass through
        // open-drain outputs written high, which drive nothing and so release both lines, and end
        // up in analog mode.
        i2c->CR1 = 0U;
        vexa_hal_gpio_init_simple(&gpio_i2c_scl, GpioModeOutputOpenDrain);
        vexa_hal_gpio_init_simple(&gpio_i2c_sda, GpioModeOutputOpenDrain);
        vexa_hal_gpio_write(&gpio_i2c_scl, true);
        vexa_hal_gpio_write(&gpio_i2c_sda, true);
        vexa_hal_gpio_init_simple(&gpio_i2c_scl, GpioModeAnalog);
        vexa_hal_gpio_init_simple(&gpio_i2c_sda, GpioModeAnalog);
    }
}

// The start condition CR2 asks for, by begin and direction.
uint32_t start_bits(bool read, bool ten_bit, VexaHalI2cBegin begin) {
    // The result is merged into CR2 for the first chunk only. A 10-bit read after a restart sets
    // HEAD10R, so only the address header is sent again with the read direction; a 10-bit read
    // with a plain start leaves it clear and sends the complete address sequence. Resume gives 0,
    // because the address phase is already over.
    switch(begin) {
    case VexaHalI2cBeginStart: return I2C_CR2_START | (read ? I2C_CR2_RD_WRN : 0U);
    case VexaHalI2cBeginRestart:
        if(read) return I2C_CR2_START | I2C_CR2_RD_WRN | (ten_bit ? I2C_CR2_HEAD10R : 0U);
        return I2C_CR2_START;
    case VexaHalI2cBeginResume: return 0U;
    }
    return 0U;
}

uint32_t end_bits(VexaHalI2cEnd end) {
    // With neither bit set, the hardware raises TC after the last byte and holds the clock low
    // until a new start. With RELOAD it raises TCR and holds the clock until CR2 gets a new byte
    // count.
    switch(end) {
    case VexaHalI2cEndStop: return I2C_CR2_AUTOEND;
    case VexaHalI2cEndAwaitRestart: return 0U;
    case VexaHalI2cEndPause: return I2C_CR2_RELOAD;
    }
    return 0U;
}

// A stop without transfer complete or reload complete: the device did not
// acknowledge.
bool aborted(I2C_TypeDef* i2c) {
    // Read once, so that all three flags are judged from the same moment.
    const uint32_t isr = i2c->ISR;
    return (isr & I2C_ISR_STOPF) && !(isr & (I2C_ISR_TC | I2C_ISR_TCR));
}

// Moves the bytes of one chunk, then waits for the flag that ends it. CR2 must already describe
// this chunk, and size must equal its NBYTES. With size 0 the loop is skipped and only the end is
// awaited.
bool vexa_hal_i2c_transfer(I2C_TypeDef* i2c, uint8_t* data, size_t size, bool read, VexaHalI2cEnd end,
                           const VexaHalCortexTimer& timer) {
    bool ok = true;
    size_t moved = 0;
    while(moved < size) {
        // The flags first: a byte that is there is taken, however late this
        // thread comes to look (an interrupt or a busy core may have held it up).
        const uint32_t isr = i2c->ISR;
        if(read && (isr & I2C_ISR_RXNE)) {
            data[moved++] = static_cast<uint8_t>(i2c->RXDR);
        } else if(!read && (isr & I2C_ISR_TXIS)) {
            i2c->TXDR = data[moved++];
        } else if(vexa_hal_cortex_timer_is_expired(timer) || aborted(i2c)) {
            ok = false;
            break;
        }
    }
    if(ok) {
        // The flag that counts as the end depends on what follows: STOPF after an automatic stop,
        // otherwise TC without reload or TCR with it.
        const uint32_t done = end == VexaHalI2cEndStop ? I2C_ISR_STOPF : (I2C_ISR_TC | I2C_ISR_TCR);
        while(!(i2c->ISR & done)) {
            // With an automatic stop, STOPF alone is the normal end, so aborted() would report a
            // good transfer as failed. It is therefore consulted only for the other ends, and
            // NACKF below sorts out the stop case.
            if(vexa_hal_cortex_timer_is_expired(timer) || (end != VexaHalI2cEndStop && aborted(i2c))) {
                // One more look: the end may have come while this thread was held up.
                ok = (i2c->ISR & done) != 0;
                break;
            }
        }
        // A stop that followed a NACK of the last byte is no success.
        if(i2c->ISR & I2C_ISR_NACKF) ok = false;
    }
    // Done on failure as well: a STOPF left standing would make aborted() or the end wait of the
    // next chunk react to an old stop. Writing a one to ICR clears the matching flag.
    i2c->ICR = I2C_ICR_STOPCF | I2C_ICR_NACKCF;
    return ok;
}

// Splits the request into chunks and gives CR2 a fresh description of each. A size of 600 runs as
// 255, 255 and 90 bytes: the first two with RELOAD, the last with the end the caller asked for.
// Size 0 still runs one chunk with NBYTES 0, so a start and stop send just the address and the
// result tells whether it was acknowledged.
bool vexa_hal_i2c_transaction(VexaHalI2cBusHandle* handle, uint16_t address, bool ten_bit, uint8_t* data, size_t size,
                              bool read, VexaHalI2cBegin begin, VexaHalI2cEnd end, uint32_t timeout) {
    vexa_check(handle != nullptr);
    vexa_check(handle->bus->current_handle == handle);
    I2C_TypeDef* i2c = handle->bus->i2c;
    // Milliseconds become microseconds, 25 giving 25000. This one timer covers the wait for an
    // idle bus and all chunks together.
    const VexaHalCortexTimer timer = vexa_hal_cortex_timer_get(timeout * 1000U);
    uint32_t start = start_bits(read, ten_bit, begin);
    if(begin == VexaHalI2cBeginStart) {
        // Only a fresh start waits for the bus. Before a restart or resume this master still holds
        // it, so BUSY would stay set until the time-out.
        while(i2c->ISR & I2C_ISR_BUSY)
            if(vexa_hal_cortex_timer_is_expired(timer) && (i2c->ISR & I2C_ISR_BUSY)) return false;
    }
    // The direction is repeated here for every chunk, since later chunks and resumed transfers get
    // no start bits that would carry it.
    const uint32_t sadd = (address & I2C_CR2_SADD_Msk) | (ten_bit ? I2C_CR2_ADD10 : 0U) | (read ? I2C_CR2_RD_WRN : 0U);
    size_t left = size;
    do {
        const size_t chunk = left > kChunkMax ? kChunkMax : left;
        left -= chunk;
        const uint32_t chunk_end = left > 0 ? end_bits(VexaHalI2cEndPause) : end_bits(end);
        i2c->CR2 = sadd | (static_cast<uint32_t>(chunk) << I2C_CR2_NBYTES_Pos) | chunk_end | start;
        // Later chunks continue the same transfer; another start bit would put a repeated start in
        // the middle of the data.
        start = 0U;
        if(!vexa_hal_i2c_transfer(i2c, data, chunk, read, left > 0 ? VexaHalI2cEndPause : end, timer)) return false;
        data += chunk;
    } while(left > 0);
    return true;
}

} // namespace

VexaHalI2cBus vexa_hal_i2c_bus_1 = {
    .i2c = I2C1,
    .current_handle = nullptr,
    .callback = vexa_hal_i2c_bus_1_event,
};

VexaHalI2cBusHandle vexa_hal_i2c_handle_1 = {
    .bus = &vexa_hal_i2c_bus_1,
    .callback = vexa_hal_i2c_bus_handle_1_event,
};

// Must run before the first acquire, which locks the mutex created here.
extern "C" void vexa_hal_i2c_init_early(void) {
    vexa_hal_i2c_bus_1.callback(&vexa_hal_i2c_bus_1, VexaHalI2cBusEventInit);
}

extern "C" void vexa_hal_i2c_deinit_early(void) {
    vexa_hal_i2c_bus_1.callback(&vexa_hal_i2c_bus_1, VexaHalI2cBusEventDeinit);
}

extern "C" void vexa_hal_i2c_init(void) {
    VEXA_LOG_I(TAG, "Init OK");
}

extern "C" void vexa_hal_i2c_acquire(VexaHalI2cBusHandle* handle) {
    vexa_check(handle != nullptr);
    VexaHalI2cBus* bus = handle->bus;
    // The lock comes first because current_handle may only be examined and changed by the mutex
    // holder. The clock follows, since the handle's callback writes peripheral registers, which
    // needs the clock running.
    bus->callback(bus, VexaHalI2cBusEventLock);
    vexa_check(bus->current_handle == nullptr);
    bus->current_handle = handle;
    bus->callback(bus, VexaHalI2cBusEventActivate);
    handle->callback(handle, VexaHalI2cBusHandleEventActivate);
}

extern "C" void vexa_hal_i2c_release(VexaHalI2cBusHandle* handle) {
    vexa_check(handle != nullptr);
    VexaHalI2cBus* bus = handle->bus;
    vexa_check(bus->current_handle == handle);
    // The reverse order of acquire: the callback writes CR1 and so needs the clock still on.
    // current_handle is cleared before the unlock, or the next holder's check for null in acquire
    // would fail.
    handle->callback(handle, VexaHalI2cBusHandleEventDeactivate);
    bus->callback(bus, VexaHalI2cBusEventDeactivate);
    bus->current_handle = nullptr;
    bus->callback(bus, VexaHalI2cBusEventUnlock);
}

extern "C" bool vexa_hal_i2c_tx_ext(VexaHalI2cBusHandle* handle, uint16_t address, bool ten_bit, const uint8_t* data,
                                    size_t size, VexaHalI2cBegin begin, VexaHalI2cEnd end, uint32_t timeout) {
    // The transfer only reads from the buffer when writing.
    return vexa_hal_i2c_transaction(handle, address, ten_bit, const_cast<uint8_t*>(data), size, false, begin, end,
                                    timeout);
}

extern "C" bool vexa_hal_i2c_rx_ext(VexaHalI2cBusHandle* handle, uint16_t address, bool ten_bit, uint8_t* data,
                                    size_t size, VexaHalI2cBegin begin, VexaHalI2cEnd end, uint32_t timeout) {
    return vexa_hal_i2c_transaction(handle, address, ten_bit, data, size, true, begin, end, timeout);
}

extern "C" bool vexa_hal_i2c_tx(VexaHalI2cBusHandle* handle, uint8_t address, const uint8_t* data, size_t size,
                                uint32_t timeout) {
    return vexa_hal_i2c_tx_ext(handle, address, false, data, size, VexaHalI2cBeginStart, VexaHalI2cEndStop, timeout);
}

extern "C" bool vexa_hal_i2c_rx(VexaHalI2cBusHandle* handle, uint8_t address, uint8_t* data, size_t size,
                                uint32_t timeout) {
    return vexa_hal_i2c_rx_ext(handle, address, false, data, size, VexaHalI2cBeginStart, VexaHalI2cEndStop, timeout);
}

extern "C" bool vexa_hal_i2c_trx(VexaHalI2cBusHandle* handle, uint8_t address, const uint8_t* tx_data, size_t tx_size,
                                 uint8_t* rx_data, size_t rx_size, uint32_t timeout) {
    // The read is not attempted when the write fails. As each half gets the full time-out, a call
    // may take up to about twice that value. The stop between them means the device must remember
    // the register address across it.
    return vexa_hal_i2c_tx(handle, address, tx_data, tx_size, timeout) &&
           vexa_hal_i2c_rx(handle, address, rx_data, rx_size, timeout);
}

extern "C" bool vexa_hal_i2c_read_reg_8(VexaHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t reg_addr,
                                        uint8_t* data, uint32_t timeout) {
    vexa_check(handle != nullptr);
    return vexa_hal_i2c_trx(handle, i2c_addr, &reg_addr, 1, data, 1, timeout);
}

extern "C" bool vexa_hal_i2c_read_mem(VexaHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t mem_addr, uint8_t* data,
                                      size_t len, uint32_t timeout) {
    vexa_check(handle != nullptr);
    // All len bytes come from a single read transaction, so moving on to the next address after
    // each byte is left to the device.
    return vexa_hal_i2c_trx(handle, i2c_addr, &mem_addr, 1, data, len, timeout);
}

extern "C" bool vexa_hal_i2c_write_reg_8(VexaHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t reg_addr,
                                         uint8_t data, uint32_t timeout) {
    vexa_check(handle != nullptr);
    // Register address and value travel in one transaction, with no stop between them.
    const uint8_t tx[2] = {reg_addr, data};
    return vexa_hal_i2c_tx(handle, i2c_addr, tx, sizeof(tx), timeout);
}

extern "C" bool vexa_hal_i2c_write_reg_16(VexaHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t reg_addr,
                                          uint16_t data, uint32_t timeout) {
    vexa_check(handle != nullptr);
    // High byte first: 0x1234 for register 0x05 goes out as 05 12 34.
    const uint8_t tx[3] = {reg_addr, static_cast<uint8_t>(data >> 8), static_cast<uint8_t>(data & 0xFFU)};
    return vexa_hal_i2c_tx(handle, i2c_addr, tx, sizeof(tx), timeout);
}
