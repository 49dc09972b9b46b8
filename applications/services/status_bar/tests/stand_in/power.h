/**
 * @file power.h
 * The part of the power service's interface the status bar calls, for its tests: a stand-in
 * with the service's names whose state the test sets (status_bar_test_peers.h).
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "core/pubsub.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Power Power;

typedef struct {
    bool is_charging;
    bool is_full_charged;
    bool charge_enabled;
    uint8_t charge;
} PowerInfo;

typedef enum : uint8_t {
    PowerEventBatteryNormalStart = 0,
    PowerEventBatteryLowStart = 2,
    PowerEventChargingStateUpdate = 8,
    PowerEventChargeAmountUpdate = 9,
    PowerEventUsbConnectionStateUpdate = 10,
} PowerEventType;

typedef struct {
    PowerEventType type;
} PowerEvent;

void power_get_info(Power* power, PowerInfo* info);
bool power_is_usb_connected(Power* power);
VexaPubSub* power_get_pubsub(Power* power);

#ifdef __cplusplus
}
#endif
