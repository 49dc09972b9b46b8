/**
 * @file vexa_hal_serial.h
 * The U(S)ART driver: byte-wise, interrupt-driven and DMA modes on handles
 * that the serial control hands out (vexa_hal_serial_control.h).
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The values double as indices into the serial control's handle array, so they run from 0 without
   gaps, and VexaHalSerialIdMax (6) is both the array length and the value for no port. The fixed
   one-byte type needs C++ or C23. */
typedef enum : uint8_t {
    VexaHalSerialIdUsart1 = 0,
    VexaHalSerialIdUsart2 = 1,
    VexaHalSerialIdUsart3 = 2,
    VexaHalSerialIdUart4 = 3,
    VexaHalSerialIdUart5 = 4,
    VexaHalSerialIdUsart6 = 5,
    VexaHalSerialIdMax = 6, /**< no port (logging configuration) */
} VexaHalSerialId;

/* Handles live in the serial control's array, so a holder gets a pointer and never frees it.
   in_use is set by acquire and cleared by release. While only the log writes to a port it stays
   false, which lets acquire take the port from the log. */
typedef struct {
    VexaHalSerialId id;
    bool in_use;
} VexaHalSerialHandle;

/* Each value is its own bit, so a combination stays readable: 5 is data with a frame error, 36 a
   frame error with an overrun. */
typedef enum {
    VexaHalSerialRxEventData = 1,
    VexaHalSerialRxEventIdle = 2, /**< never reported */
    VexaHalSerialRxEventFrameError = 4,
    VexaHalSerialRxEventNoiseError = 8,
    VexaHalSerialRxEventParityError = 16,
    VexaHalSerialRxEventOverrunError = 32,
} VexaHalSerialRxEvent;

typedef enum {
    VexaHalSerialTxEventComplete = 1,
} VexaHalSerialTxEvent;

typedef void (*VexaHalSerialRxCallback)(VexaHalSerialHandle* handle, VexaHalSerialRxEvent event, void* context);
typedef void (*VexaHalSerialTxCallback)(VexaHalSerialHandle* handle, VexaHalSerialTxEvent event, void* context);

/* Tx and Rx are separate bits and TxRx is their union (1 | 2 = 3); the flow control values are
   built the same way. */
typedef enum {
    VexaHalSerialDirectionNone = 0,
    VexaHalSerialDirectionTx = 1,
    VexaHalSerialDirectionRx = 2,
    VexaHalSerialDirectionTxRx = 3,
} VexaHalSerialDirection;

typedef enum {
    VexaHalSerialHwFlowControlNone = 0,
    VexaHalSerialHwFlowControlRts = 1,
    VexaHalSerialHwFlowControlCts = 2,
    VexaHalSerialHwFlowControlRtsCts = 3,
} VexaHalSerialHwFlowControl;

typedef enum {
    VexaHalSerialConfigDataBits7 = 0,
    VexaHalSerialConfigDataBits8 = 1,
    VexaHalSerialConfigDataBits9 = 2,
} VexaHalSerialConfigDataBits;

typedef enum {
    VexaHalSerialConfigParityNone = 0,
    VexaHalSerialConfigParityEven = 1,
    VexaHalSerialConfigParityOdd = 2,
} VexaHalSerialConfigParity;

/* These are codes, not counts: two stop bits is 3, while the number 2 selects one and a half. */
typedef enum {
    VexaHalSerialConfigStopBits_0_5 = 0,
    VexaHalSerialConfigStopBits_1 = 1,
    VexaHalSerialConfigStopBits_1_5 = 2,
    VexaHalSerialConfigStopBits_2 = 3,
} VexaHalSerialConfigStopBits;

typedef enum {
    VexaHalSerialAutoBaudRateModeStartBit = 0,
    VexaHalSerialAutoBaudRateModeFallingEdge = 1,
    VexaHalSerialAutoBaudRateMode0x7FFrame = 2,
    VexaHalSerialAutoBaudRateMode0x55Frame = 3,
} VexaHalSerialAutoBaudRateMode;

/** Prescaler and divider for `baud_rate` from a `clock_hz` kernel clock, as
 *  vexa_hal_serial_set_baud_rate programs them. */
typedef struct {
    uint32_t prescaler; /**< the division (1, 2, 4, 6, ... 256) */
    uint32_t prescaler_code; /**< the PRESC register value */
    bool over8;
    uint32_t divider; /**< USARTDIV */
    uint32_t brr;
} VexaHalSerialDivider;
VexaHalSerialDivider vexa_hal_serial_divider(uint32_t clock_hz, uint32_t baud_rate);

void vexa_hal_serial_init(VexaHalSerialHandle* handle, uint32_t baud_rate);
/* The control's release calls this itself, whether or not the holder ever called
   vexa_hal_serial_init. Acquire, by contrast, leaves the initialising to the holder. */
void vexa_hal_serial_deinit(VexaHalSerialHandle* handle);
void vexa_hal_serial_suspend(VexaHalSerialHandle* handle);
void vexa_hal_serial_resume(VexaHalSerialHandle* handle);
bool vexa_hal_serial_is_enabled(VexaHalSerialHandle* handle);

void vexa_hal_serial_set_config(
    VexaHalSerialHandle* handle,
    VexaHalSerialConfigDataBits data_bits,
    VexaHalSerialConfigParity parity,
    VexaHalSerialConfigStopBits stop_bits);
void vexa_hal_serial_set_transfer_direction(VexaHalSerialHandle* handle, VexaHalSerialDirection direction);
void vexa_hal_serial_set_hw_flow_control(VexaHalSerialHandle* handle, VexaHalSerialHwFlowControl flow_control);

/** 10 to 20,000,000 baud. */
bool vexa_hal_serial_is_baud_rate_supported(VexaHalSerialHandle* handle, uint32_t baud_rate);
/* Returns nothing, so a caller unsure of a rate has to ask vexa_hal_serial_is_baud_rate_supported
   first. */
void vexa_hal_serial_set_baud_rate(VexaHalSerialHandle* handle, uint32_t baud_rate);
uint32_t vexa_hal_serial_get_baud_rate(VexaHalSerialHandle* handle);
/** True only when detection completed without error within `timeout` ms. */
bool vexa_hal_serial_set_auto_baud_rate(VexaHalSerialHandle* handle, VexaHalSerialAutoBaudRateMode mode, uint32_t timeout);

void vexa_hal_serial_set_callback(
    VexaHalSerialHandle* handle,
    VexaHalSerialTxCallback tx_callback,
    VexaHalSerialRxCallback rx_callback,
    void* context);

/** Bytes written before `timeout` ms passed (VexaWaitForever: all). */
size_t vexa_hal_serial_tx(VexaHalSerialHandle* handle, const uint8_t* buffer, size_t buffer_size, uint32_t timeout);
bool vexa_hal_serial_tx_wait_complete(VexaHalSerialHandle* handle, uint32_t timeout);
bool vexa_hal_serial_rx_available(VexaHalSerialHandle* handle);
/* Every value from 0 to 255 is a possible data byte, so the result can't signal an empty receiver;
   ask vexa_hal_serial_rx_available first. */
uint8_t vexa_hal_serial_rx(VexaHalSerialHandle* handle);
void vexa_hal_serial_clear(VexaHalSerialHandle* handle, VexaHalSerialDirection direction);

void vexa_hal_serial_async_rx_start(VexaHalSerialHandle* handle, bool report_errors);
void vexa_hal_serial_async_rx_stop(VexaHalSerialHandle* handle);

void vexa_hal_serial_dma_tx(VexaHalSerialHandle* handle, const uint8_t* buffer, size_t buffer_size);
/* The DMA writes to the buffer after this call has returned, so the memory has to stay valid until
   vexa_hal_serial_dma_rx_stop. */
void vexa_hal_serial_dma_rx_start(VexaHalSerialHandle* handle, uint8_t* buffer, size_t buffer_size);
void vexa_hal_serial_dma_rx_stop(VexaHalSerialHandle* handle);

#ifdef __cplusplus
}
#endif
