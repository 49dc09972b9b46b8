/**
 * @file vexa_hal_spi.h
 * The shared SPI1 bus and the back display's handle: the same bus and handle
 * pattern as I2C. Transfers are polled and wait for the hardware.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <k47_device.h>

#include "vexa_hal_gpio.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VexaHalSpiBus VexaHalSpiBus;
typedef struct VexaHalSpiBusHandle VexaHalSpiBusHandle;

typedef enum {
    VexaHalSpiBusEventInit = 0,
    VexaHalSpiBusEventDeinit = 1,
    VexaHalSpiBusEventLock = 2,
    VexaHalSpiBusEventUnlock = 3,
    VexaHalSpiBusEventActivate = 4,
    VexaHalSpiBusEventDeactivate = 5,
} VexaHalSpiBusEvent;

typedef void (*VexaHalSpiBusEventCallback)(VexaHalSpiBus* bus, VexaHalSpiBusEvent event);

struct VexaHalSpiBus {
    SPI_TypeDef* spi;
    VexaHalSpiBusEventCallback callback;
    VexaHalSpiBusHandle* current_handle;
};

typedef enum {
    VexaHalSpiBusHandleEventInit = 0,
    VexaHalSpiBusHandleEventDeinit = 1,
    VexaHalSpiBusHandleEventActivate = 2,
    VexaHalSpiBusHandleEventDeactivate = 3,
} VexaHalSpiBusHandleEvent;

typedef void (*VexaHalSpiBusHandleEventCallback)(VexaHalSpiBusHandle* handle, VexaHalSpiBusHandleEvent event);

struct VexaHalSpiBusHandle {
    VexaHalSpiBus* bus;
    VexaHalSpiBusHandleEventCallback callback;
    const GpioPin* miso; /**< null when the device has no data out */
    const GpioPin* mosi;
    const GpioPin* sck;
    const GpioPin* cs;
};

/** A bus configuration, each field in the peripheral's register encoding. */
typedef struct {
    uint32_t mode;         /**< SPI_CFG2_MASTER or 0 */
    uint32_t transfer_dir; /**< SPI_CFG2_COMM_* */
    uint32_t data_width;   /**< CFG1 DSIZE (bits - 1) */
    uint32_t clk_polarity; /**< SPI_CFG2_CPOL or 0 */
    uint32_t clk_phase;    /**< SPI_CFG2_CPHA or 0 */
    uint32_t nss_mode;     /**< SPI_CFG2_SSM (software) or 0 */
    uint32_t baud_prescaller; /**< CFG1 MBR field value */
    uint32_t bit_order;    /**< SPI_CFG2_LSBFRST or 0 */
    uint32_t crc_mode;     /**< SPI_CFG1_CRCEN or 0 */
    uint32_t crc_poly;
} VexaHalSpiBusCfg;

extern VexaHalSpiBus vexa_hal_spi_bus_1;
extern VexaHalSpiBusHandle vexa_hal_spi_bus_handle_back_display;
extern const VexaHalSpiBusCfg vexa_hal_spi_preset_back_display;

/** Bus Init and Init of the back display's handle (before the kernel). */
void vexa_hal_spi_config_init_early(void);
/** Logs "Init OK". */
void vexa_hal_spi_config_init(void);
void vexa_hal_spi_bus_init(VexaHalSpiBus* bus);
void vexa_hal_spi_bus_handle_init(VexaHalSpiBusHandle* handle);

/** Locks the bus (no time limit), activates it and the handle; chip select goes low. */
void vexa_hal_spi_acquire(VexaHalSpiBusHandle* handle);
/** Chip select high, peripheral off, bus unlocked. */
void vexa_hal_spi_release(VexaHalSpiBusHandle* handle);

/** Sends `size` bytes; `timeout` is not used: the call waits for the hardware. */
bool vexa_hal_spi_bus_tx(VexaHalSpiBusHandle* handle, const uint8_t* buffer, size_t size, uint32_t timeout);
/** Waits (without limit) until the transmission is complete. */
void vexa_hal_spi_bus_end_txrx(VexaHalSpiBusHandle* handle, uint32_t timeout);
/** Applies a preset while the peripheral is disabled; does nothing while it is enabled. */
void vexa_hal_spi_bus_set_config(SPI_TypeDef* spi, const VexaHalSpiBusCfg* bus_cfg);

#ifdef __cplusplus
}
#endif
