/**
 * @file vexa_hal_i2c.h
 * The shared I2C1 bus: a bus object with its event callback and one handle
 * per device configuration. A caller acquires a handle (which locks the bus,
 * clocks and configures the peripheral for it), makes polled transactions and
 * releases it.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <k47_device.h>

#include "core/mutex.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VexaHalI2cBus VexaHalI2cBus;
typedef struct VexaHalI2cBusHandle VexaHalI2cBusHandle;

typedef enum {
    VexaHalI2cBusEventInit = 0,
    VexaHalI2cBusEventDeinit = 1,
    VexaHalI2cBusEventLock = 2,
    VexaHalI2cBusEventUnlock = 3,
    VexaHalI2cBusEventActivate = 4,
    VexaHalI2cBusEventDeactivate = 5,
} VexaHalI2cBusEvent;

typedef void (*VexaHalI2cBusEventCallback)(VexaHalI2cBus* bus, VexaHalI2cBusEvent event);

struct VexaHalI2cBus {
    I2C_TypeDef* i2c;
    VexaHalI2cBusHandle* current_handle;
    VexaHalI2cBusEventCallback callback;
};

typedef enum {
    VexaHalI2cBusHandleEventActivate = 0,
    VexaHalI2cBusHandleEventDeactivate = 1,
} VexaHalI2cBusHandleEvent;

typedef void (*VexaHalI2cBusHandleEventCallback)(VexaHalI2cBusHandle* handle, VexaHalI2cBusHandleEvent event);

struct VexaHalI2cBusHandle {
    VexaHalI2cBus* bus;
    VexaHalI2cBusHandleEventCallback callback;
};

typedef enum {
    VexaHalI2cBeginStart = 0,   /**< a start condition once the bus is idle */
    VexaHalI2cBeginRestart = 1, /**< a repeated start */
    VexaHalI2cBeginResume = 2,  /**< no start: continue a paused transfer */
} VexaHalI2cBegin;

typedef enum {
    VexaHalI2cEndStop = 0,         /**< automatic stop after the last byte */
    VexaHalI2cEndAwaitRestart = 1, /**< no stop: wait for the transfer to complete */
    VexaHalI2cEndPause = 2,        /**< reload mode: more bytes follow */
} VexaHalI2cEnd;

extern VexaHalI2cBus vexa_hal_i2c_bus_1;
extern VexaHalI2cBusHandle vexa_hal_i2c_handle_1;

/** Bus Init: the bus mutex, no current handle (before the kernel). */
void vexa_hal_i2c_init_early(void);
/** Bus Deinit. */
void vexa_hal_i2c_deinit_early(void);
/** Logs "Init OK". */
void vexa_hal_i2c_init(void);

/** Locks the bus (no time limit) and makes the handle current, clocked and configured. */
void vexa_hal_i2c_acquire(VexaHalI2cBusHandle* handle);
/** The handle must be current: deconfigured, bus clock off, bus unlocked. */
void vexa_hal_i2c_release(VexaHalI2cBusHandle* handle);

/** One transaction of `size` bytes at the 8-bit `address`; `timeout` ms bounds all of it. */
bool vexa_hal_i2c_tx_ext(VexaHalI2cBusHandle* handle, uint16_t address, bool ten_bit, const uint8_t* data, size_t size,
                         VexaHalI2cBegin begin, VexaHalI2cEnd end, uint32_t timeout);
bool vexa_hal_i2c_rx_ext(VexaHalI2cBusHandle* handle, uint16_t address, bool ten_bit, uint8_t* data, size_t size,
                         VexaHalI2cBegin begin, VexaHalI2cEnd end, uint32_t timeout);

/** Start ... Stop with 7-bit addressing. */
bool vexa_hal_i2c_tx(VexaHalI2cBusHandle* handle, uint8_t address, const uint8_t* data, size_t size,
                     uint32_t timeout);
bool vexa_hal_i2c_rx(VexaHalI2cBusHandle* handle, uint8_t address, uint8_t* data, size_t size, uint32_t timeout);
/** A complete write transaction, then a complete read transaction (no repeated start), each with `timeout`. */
bool vexa_hal_i2c_trx(VexaHalI2cBusHandle* handle, uint8_t address, const uint8_t* tx_data, size_t tx_size,
                      uint8_t* rx_data, size_t rx_size, uint32_t timeout);

bool vexa_hal_i2c_read_reg_8(VexaHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t reg_addr, uint8_t* data,
                             uint32_t timeout);
bool vexa_hal_i2c_read_mem(VexaHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t mem_addr, uint8_t* data,
                           size_t len, uint32_t timeout);
bool vexa_hal_i2c_write_reg_8(VexaHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t reg_addr, uint8_t data,
                              uint32_t timeout);
/** [reg_addr, high byte, low byte]. */
bool vexa_hal_i2c_write_reg_16(VexaHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t reg_addr, uint16_t data,
                               uint32_t timeout);

#ifdef __cplusplus
}
#endif
