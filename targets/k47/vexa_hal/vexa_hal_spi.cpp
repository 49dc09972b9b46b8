// SPI1 for the back display's OLED controller: master, transmit only, mode 3,
// 80 MHz from the 160 MHz APB2 kernel clock (the reset choice, never changed).
#include "vexa_hal_spi.h"

#include "core/check.h"
#include "core/log.h"
#include "core/mutex.h"
#include "vexa_hal_bus.h"
#include "vexa_hal_resources.h"

#define TAG "VexaHalSpiConfig"

namespace {

// Exists between the bus's Init and Deinit events. It is held from acquire to release, not per
// transfer, so several transfers can follow each other under one chip select.
VexaMutex* bus_1_mutex = nullptr;

void vexa_hal_spi_bus_1_event_callback(VexaHalSpiBus* bus, VexaHalSpiBusEvent event) {
    switch(event) {
    case VexaHalSpiBusEventInit:
        bus_1_mutex = vexa_mutex_alloc(VexaMutexTypeNormal);
        bus->current_handle = nullptr;
        break;
    case VexaHalSpiBusEventDeinit:
        vexa_mutex_free(bus_1_mutex);
        bus_1_mutex = nullptr;
        break;
    case VexaHalSpiBusEventLock: vexa_check(vexa_mutex_acquire(bus_1_mutex, VexaWaitForever) == VexaStatusOk); break;
    case VexaHalSpiBusEventUnlock: vexa_check(vexa_mutex_release(bus_1_mutex) == VexaStatusOk); break;
    case VexaHalSpiBusEventActivate: vexa_hal_bus_enable(VexaHalBusSPI1); break;
    case VexaHalSpiBusEventDeactivate: vexa_hal_bus_disable(VexaHalBusSPI1); break;
    }
}

void vexa_hal_spi_bus_1_handle_event_callback(VexaHalSpiBusHandle* handle, VexaHalSpiBusHandleEvent event,
                                              const VexaHalSpiBusCfg* preset) {
    SPI_TypeDef* spi = handle->bus->spi;
    switch(event) {
    case VexaHalSpiBusHandleEventInit:
        // The high level is written before the pin becomes an output, so that chip select doesn't
        // dip low and select the display during set-up.
        vexa_hal_gpio_write(handle->cs, true);
        vexa_hal_gpio_init(handle->cs, GpioModeOutputPushPull, GpioPullUp, GpioSpeedMedium);
        vexa_hal_gpio_init_ex(handle->mosi, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedMedium,
                              GpioAltFn5SPI1);
        vexa_hal_gpio_init_ex(handle->sck, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedMedium, GpioAltFn5SPI1);
        if(handle->miso != nullptr)
            vexa_hal_gpio_init_ex(handle->miso, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedMedium,
                                  GpioAltFn5SPI1);
        break;
    case VexaHalSpiBusHandleEventDeinit:
        vexa_hal_gpio_write(handle->cs, true);
        // Only chip select is given up here; the data and clock pins belong to the whole bus and
        // keep their configuration.
        vexa_hal_gpio_init_simple(handle->cs, GpioModeAnalog);
        break;
    case VexaHalSpiBusHandleEventActivate:
        // Has to come before SPE is set, because the configuration call returns without writing
        // anything on an enabled peripheral. Deactivate clears SPE, so each new activation applies
        // its preset again.
        vexa_hal_spi_bus_set_config(spi, preset);
        spi->CR1 |= SPI_CR1_SPE;
        // A master needs this start bit on top of SPE before it clocks data out, and the bit takes
        // effect only once the peripheral is enabled.
        if(preset->mode == SPI_CFG2_MASTER) spi->CR1 |= SPI_CR1_CSTART;
        // Selecting the device comes last: in mode 3 the clock idles high, and by now the polarity
        // is set, so the device doesn't take the change of level for a clock edge.
        vexa_hal_gpio_write(handle->cs, false);
        break;
    case VexaHalSpiBusHandleEventDeactivate:
        // Chip select rises while the peripheral still drives the clock line, the reverse of the
        // activation order.
        vexa_hal_gpio_write(handle->cs, true);
        spi->CR1 &= ~SPI_CR1_SPE;
        break;
    }
}

// The callback type has no room for a preset, so this wrapper ties the display's preset to the
// shared SPI1 handling. Another device on the bus would get a wrapper of its own.
void vexa_hal_spi_bus_handle_back_display_event_callback(VexaHalSpiBusHandle* handle,
                                                         VexaHalSpiBusHandleEvent event) {
    vexa_hal_spi_bus_1_handle_event_callback(handle, event, &vexa_hal_spi_preset_back_display);
}

} // namespace

VexaHalSpiBus vexa_hal_spi_bus_1 = {
    .spi = SPI1,
    .callback = vexa_hal_spi_bus_1_event_callback,
    .current_handle = nullptr,
};

VexaHalSpiBusHandle vexa_hal_spi_bus_handle_back_display = {
    .bus = &vexa_hal_spi_bus_1,
    .callback = vexa_hal_spi_bus_handle_back_display_event_callback,
    .miso = nullptr,
    .mosi = &gpio_back_display_spi_sdin,
    .sck = &gpio_back_display_spi_sclk,
    .cs = &gpio_back_display_cs,
};

// Master, transmit-only simplex, 8 bits, SPI mode 3, software slave select,
// kernel clock / 2, MSB first, no CRC.
const VexaHalSpiBusCfg vexa_hal_spi_preset_back_display = {
    .mode = SPI_CFG2_MASTER,
    .transfer_dir = SPI_CFG2_COMM_SIMPLEX_TX,
    .data_width = 7U,
    .clk_polarity = SPI_CFG2_CPOL,
    .clk_phase = SPI_CFG2_CPHA,
    .nss_mode = SPI_CFG2_SSM,
    .baud_prescaller = 0U,
    .bit_order = 0U,
    .crc_mode = 0U,
    .crc_poly = 7U,
};

extern "C" void vexa_hal_spi_config_init_early(void) {
    // The bus goes first: its Init creates the mutex that every later acquire needs.
    vexa_hal_spi_bus_init(&vexa_hal_spi_bus_1);
    vexa_hal_spi_bus_handle_init(&vexa_hal_spi_bus_handle_back_display);
}

extern "C" void vexa_hal_spi_config_init(void) {
    VEXA_LOG_I(TAG, "Init OK");
}

extern "C" void vexa_hal_spi_bus_init(VexaHalSpiBus* bus) {
    vexa_check(bus != nullptr);
    bus->callback(bus, VexaHalSpiBusEventInit);
}

extern "C" void vexa_hal_spi_bus_handle_init(VexaHalSpiBusHandle* handle) {
    vexa_check(handle != nullptr);
    handle->callback(handle, VexaHalSpiBusHandleEventInit);
}

// The order matters: the lock gives exclusive use, the bus is enabled before the handle's callback
// writes SPI registers, and current_handle is set only under the lock. Each acquire needs a
// matching release with the same handle.
extern "C" void vexa_hal_spi_acquire(VexaHalSpiBusHandle* handle) {
    vexa_check(handle != nullptr);
    VexaHalSpiBus* bus = handle->bus;
    bus->callback(bus, VexaHalSpiBusEventLock);
    bus->callback(bus, VexaHalSpiBusEventActivate);
    vexa_check(bus->current_handle == nullptr);
    bus->current_handle = handle;
    handle->callback(handle, VexaHalSpiBusHandleEventActivate);
}

extern "C" void vexa_hal_spi_release(VexaHalSpiBusHandle* handle) {
    vexa_check(handle != nullptr);
    VexaHalSpiBus* bus = handle->bus;
    vexa_check(bus->current_handle == handle);
    handle->callback(handle, VexaHalSpiBusHandleEventDeactivate);
    // Cleared while the lock is still held; after the unlock the next acquire would find the old
    // handle and fail its check.
    bus->current_handle = nullptr;
    bus->callback(bus, VexaHalSpiBusEventDeactivate);
    bus->callback(bus, VexaHalSpiBusEventUnlock);
}

extern "C" bool vexa_hal_spi_bus_tx(VexaHalSpiBusHandle* handle, const uint8_t* buffer, size_t size,
                                    uint32_t timeout) {
    (void)timeout;
    vexa_check(handle != nullptr);
    vexa_check(handle->bus->current_handle == handle);
    vexa_check(buffer != nullptr);
    vexa_check(size != 0U);
    SPI_TypeDef* spi = handle->bus->spi;
    for(size_t i = 0; i < size; i++) {
        while(!(spi->SR & SPI_SR_TXP)) {
        }
        // One 8-bit write per byte matches the preset's 8-bit frames. The wait for TXP before it
        // makes sure the transmit FIFO has room.
        k47_spi_write_8(spi, buffer[i]);
    }
    // A byte accepted by the FIFO has not yet left the pin. Without this wait a release straight
    // after the call could raise chip select and switch the peripheral off in the middle of the
    // last bytes.
    vexa_hal_spi_bus_end_txrx(handle, timeout);
    // Nothing here reads received data, so an overrun flag is cleared rather than carried into the
    // next transfer. The register clears the bits written as 1, so a plain assignment leaves the
    // other flags alone.
    spi->IFCR = SPI_IFCR_OVRC;
    return true;
}

extern "C" void vexa_hal_spi_bus_end_txrx(VexaHalSpiBusHandle* handle, uint32_t timeout) {
    (void)timeout;
    vexa_check(handle != nullptr);
    SPI_TypeDef* spi = handle->bus->spi;
    while(!(spi->SR & SPI_SR_TXC)) {
    }
}

extern "C" void vexa_hal_spi_bus_set_config(SPI_TypeDef* spi, const VexaHalSpiBusCfg* bus_cfg) {
    vexa_check(spi != nullptr);
    vexa_check(bus_cfg != nullptr);
    // The configuration registers are meant to be written with SPE off. The caller gets no sign
    // that its preset was skipped.
    if(spi->CR1 & SPI_CR1_SPE) return;
    // Only the fields a preset covers are cleared; the rest of CFG1 keeps its value. For the back
    // display DSIZE becomes 7, meaning 8 bits, and MBR 0, meaning division by 2: 160 MHz / 2 = 80
    // MHz.
    uint32_t cfg1 = spi->CFG1 & ~(SPI_CFG1_DSIZE_Msk | SPI_CFG1_MBR_Msk | SPI_CFG1_CRCEN);
    cfg1 |= (bus_cfg->data_width << SPI_CFG1_DSIZE_Pos) & SPI_CFG1_DSIZE_Msk;
    cfg1 |= (bus_cfg->baud_prescaller << SPI_CFG1_MBR_Pos) & SPI_CFG1_MBR_Msk;
    cfg1 |= bus_cfg->crc_mode & SPI_CFG1_CRCEN;
    spi->CFG1 = cfg1;
    // The flags are cleared first because a preset says "off" with 0, and an OR alone would leave
    // a bit from an earlier preset set.
    uint32_t cfg2 = spi->CFG2 & ~(SPI_CFG2_MASTER | SPI_CFG2_SSM | SPI_CFG2_CPOL | SPI_CFG2_CPHA | SPI_CFG2_LSBFRST |
                                  SPI_CFG2_COMM_Msk);
    cfg2 |= bus_cfg->mode | bus_cfg->nss_mode | bus_cfg->clk_polarity | bus_cfg->clk_phase | bus_cfg->bit_order |
            bus_cfg->transfer_dir;
    spi->CFG2 = cfg2;
    // With software slave select, a master keeps itself selected.
    if(bus_cfg->nss_mode == SPI_CFG2_SSM) {
        // With SSI low, a master under software slave select would take itself for deselected by
        // another master and report a mode fault.
        if(bus_cfg->mode == SPI_CFG2_MASTER)
            spi->CR1 |= SPI_CR1_SSI;
        else
            spi->CR1 &= ~SPI_CR1_SSI;
    }
    if(bus_cfg->transfer_dir == SPI_CFG2_COMM_HALF_DUPLEX) {
        // The direction of a half-duplex line: transmit unless only receiving.
        spi->CR1 |= SPI_CR1_HDDIR;
    } else {
        spi->CR1 &= ~SPI_CR1_HDDIR;
    }
    // The polynomial matters only with CRC on, so the 7 in the back display's preset is not
    // written.
    if(bus_cfg->crc_mode == SPI_CFG1_CRCEN) spi->CRCPOLY = bus_cfg->crc_poly;
}
