/**
 * @file intercom.h
 * The link to the radio co-processor: numbered channels carried in fixed
 * 1024-byte frames over USART1. Record "intercom" holds the `Intercom*`.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "core/pubsub.h"
#include "vexa_hal_gpio.h"
#include "vexa_hal_serial.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_INTERCOM "intercom"

typedef enum : uint8_t {
    IntercomChannelInput = 0,
    IntercomChannelWifi = 1,
    IntercomChannelWifiData = 2,
    IntercomChannelStatusLights = 3,
    IntercomChannelCli = 4,
    IntercomChannelBle = 5,
    IntercomChannelCryptoBackup = 6,
    IntercomChannelDebug = 15,
    IntercomChannelMax = 16,
} IntercomChannel;

typedef enum : uint8_t {
    IntercomErrorSync = 0,
    IntercomErrorFraming = 1,
    IntercomErrorTransmit = 2,
} IntercomError;

typedef enum : uint8_t {
    IntercomEventTypeError = 0,
    /** A handshake succeeded: the peer may have restarted and forgotten what it was told. */
    IntercomEventTypeSynced = 1,
} IntercomEventType;

typedef struct {
    IntercomEventType type;
    const char* message;
} IntercomEvent;

/** `data` points into the receive frame and is valid only during the call. */
typedef void (*IntercomRxCallback)(const void* data, size_t size, void* context);

typedef struct Intercom Intercom;

/** Bytes handed to frames before `timeout` ms ran out (VexaWaitForever: all). */
size_t intercom_tx(Intercom* instance, IntercomChannel channel, const void* data, size_t data_size, uint32_t timeout);

/** Installs, or clears with a null callback, the receiver of `channel` (0 to 15). */
void intercom_set_rx_callback(Intercom* instance, IntercomChannel channel, IntercomRxCallback callback, void* context);

void intercom_error_handling_disable(Intercom* instance);
void intercom_error_handling_enable(Intercom* instance);

/** The hub of `IntercomEvent`. */
VexaPubSub* intercom_get_pubsub(Intercom* instance);

/** The request pulse on the interrupt line shared with the co-processor. */
void intercom_sync_request(const GpioPin* gpio);

/** Both handshake sequences on `serial` in byte mode; true when both succeed. */
bool intercom_sync_serial(VexaHalSerialHandle* serial);

/** The service entry ("IntercomSrv"). */
int32_t intercom_srv(void* context);

#ifdef __cplusplus
}
#endif
