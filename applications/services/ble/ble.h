/**
 * @file ble.h
 * The BLE service "BleSrv": switches the co-processor's BLE on and off and
 * describes its four GATT services (device information, battery and two
 * serial-over-BLE services) over intercom channel 5, and keeps the battery
 * values current from the power service. Record "ble" (`Ble*`).
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_BLE "ble"

typedef enum : uint8_t {
    BleServiceStateReset = 0,
    BleServiceStateInitialization = 1,
    BleServiceStateReady = 2,
    BleServiceStateAdvertising = 3,
    BleServiceStateConnected = 4,
    BleServiceStateError = 5,
} BleServiceState;

typedef struct Ble Ble;

/** Thread entry of "BleSrv". */
int32_t ble_srv(void* context);

/** GetStatus, then (100 ms later) Enable; true once the co-processor answered both.
 *  Each answer is waited for at most BLE_REQUEST_TIMEOUT_MS; callers are served one at a time. */
bool ble_start(Ble* ble);
/** Disable; true once the co-processor answered. */
bool ble_stop(Ble* ble);

/** The host's state (Reset until the services were first described). */
BleServiceState ble_get_state(Ble* ble);
/** True after a successful ble_start, false after a successful ble_stop. */
bool ble_is_enabled(Ble* ble);
/** "reset", "initialization", "ready", "advertising", "connected", "error". */
const char* ble_state_name(BleServiceState state);

#define BLE_REQUEST_TIMEOUT_MS 1000

#ifdef __cplusplus
}
#endif
