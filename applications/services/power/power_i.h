/**
 * @file power_i.h
 * The power service's object, its messages and the battery arithmetic
 * (separate so the tests can reach them).
 */
#pragma once

#include <core/api_lock.h>
#include <core/event_loop.h>
#include <core/message_queue.h>
#include <core/semaphore.h>

#include "power.h"
#include "usb_pd/power_usb_pd.h"

#ifdef __cplusplus
extern "C" {
#endif

#define POWER_TICK_MS 1000U
#define POWER_QUEUE_SIZE 4U
#define POWER_INPUT_CURRENT_LIMIT_DEFAULT_MA 500U
#define POWER_CHARGE_CURRENT_LIMIT_MAX_MA 1500U
#define POWER_CHARGE_VOLTAGE_LIMIT_MV 4200U
/** Consecutive failed polls after which the charger counts as lost. */
#define POWER_CHARGER_FAILURES_MAX 3U

typedef enum {
    PowerMessageTypeOff = 0,
    PowerMessageTypeReboot = 1,
    PowerMessageTypeGetInfo = 2,
    PowerMessageTypeIsUsbConnected = 3,
    PowerMessageTypeIsBatteryReady = 4,
    PowerMessageTypeChargeEnable = 5,
    PowerMessageTypeSetChargeCurrent = 6,
    PowerMessageTypePdGetInfo = 7,
    PowerMessageTypePdRequest = 8,
    PowerMessageTypeGetBatteryState = 10,
} PowerMessageType;

typedef struct {
    uint8_t type; /**< PowerMessageType */
    VexaApiLock lock;
    union {
        PowerRebootMode reboot_mode;
        struct {
            uint32_t voltage;
            uint32_t current;
        } pd_mode;
        PowerInfo* power_info;
        PowerPdInfo* pd_info;
        bool* param_bool;
        int32_t* param_int;
        PowerBatteryState* battery_state;
    };
} PowerMessage;

struct Power {
    VexaEventLoop* event_loop;
    VexaMessageQueue* message_queue;
    VexaSemaphore* gpio_semaphore;
    PowerUsbPd* usb_pd;
    VexaPubSub* event_pubsub;
    struct {
        bool charger_alive;
        bool battery_ready;
        bool usb_connected;
        bool pd_initialized;
    } state;
    PowerInfo info;
    PowerPdInfo pd_info;
    uint32_t input_current_limit;
    uint32_t charger_current_limit;
    bool charger_enabled;
    PowerBatteryState battery_state;
    uint32_t charger_failures;
};

/** State of charge in % from the battery voltage, its current and the charging flag. */
uint8_t power_get_battery_charge(uint32_t voltage_mv, int32_t current_ma, bool is_charging);
/** The battery state that follows `state` at `voltage_mv`. */
PowerBatteryState power_battery_next_state(PowerBatteryState state, uint32_t voltage_mv, bool is_charging);
const char* power_battery_state_name(PowerBatteryState state);

#ifdef __cplusplus
}
#endif
