/**
 * @file power.h
 * The power service "PowerSrv": battery state and charge estimate, charger
 * control, power-off and the reboot modes. Record "power" (`Power*`), events
 * on its hub as one-byte `PowerEvent`s.
 *
 * Every call except power_get_pubsub and power_off waits until the service
 * thread has handled it, so none of them may be made from a subscriber of the
 * power hub (subscribers run on the service thread).
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include <bq25798.h>
#include <core/pubsub.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_POWER "power"

typedef struct Power Power;

typedef enum {
    PowerEventBatteryNormalStart = 0,
    PowerEventBatteryNormalStop = 1,
    PowerEventBatteryLowStart = 2,
    PowerEventBatteryLowStop = 3,
    PowerEventBatteryCriticalStart = 4,
    PowerEventBatteryCriticalStop = 5,
    PowerEventBatteryNotPresent = 6,
    PowerEventBatteryPresent = 7,
    PowerEventChargingStateUpdate = 8,
    PowerEventChargeAmountUpdate = 9,
    PowerEventUsbConnectionStateUpdate = 10,
    /** The charger stopped answering; its readings are no longer updated. */
    PowerEventChargerLost = 11,
} PowerEventType;

typedef struct {
    uint8_t type; /**< PowerEventType */
} PowerEvent;

typedef enum {
    PowerRebootHardware = 0, /**< power cycle through the charger */
    PowerRebootNormal = 1,   /**< both chips */
    PowerRebootNormalU5 = 2, /**< the microcontroller only */
    PowerRebootNormal917 = 3, /**< the co-processor only; returns */
    PowerRebootDfuU5 = 4,    /**< the microcontroller into its ROM loader */
    PowerRebootDfu917 = 5,   /**< the co-processor into its ROM loader; returns */
} PowerRebootMode;

typedef struct {
    bool is_charging;
    bool is_full_charged;
    bool charge_enabled;
    uint8_t charge;           /**< % */
    int32_t current_battery;  /**< mA, positive while charging */
    uint32_t current_usb;     /**< mA */
    float voltage_battery;    /**< mV, filtered */
    float voltage_usb;        /**< mV */
    float temperature_charger; /**< degrees Celsius */
    float temperature_battery; /**< thermistor, % of its reference (power_get_temperature_battery_celsius) */
    uint32_t charge_ilim_usb;     /**< mA */
    uint32_t charge_ilim_battery; /**< mA */
    struct {
        Bq25798ChargerStatus charger_status;
        Bq25798ChargerFault charger_fault;
    } debug;
    bool is_battery_absent; /**< no battery: its figures are 0 and its state stays Normal */
} PowerInfo;

typedef enum {
    PowerBatteryStateNormal = 0,
    PowerBatteryStateLow = 1,
    PowerBatteryStateCritical = 2,
} PowerBatteryState;

#define POWER_PD_CAP_MAX 7

typedef struct {
    uint32_t voltage_min; /**< mV */
    uint32_t voltage_max; /**< mV */
    uint32_t current_max; /**< mA */
    uint8_t pdo_id;       /**< position in the source's list, from 1 */
    bool is_fixed;
} PowerPdCapability;

typedef struct {
    uint8_t cap_number;
    uint8_t cc_line; /**< 0 none, 1 CC1, 2 CC2 */
    uint8_t cap_id;  /**< accepted capability's position, 0 none */
    uint32_t voltage_set;          /**< mV */
    uint32_t current_max;          /**< mA */
    uint32_t passive_mode_current; /**< mA */
    PowerPdCapability cap[POWER_PD_CAP_MAX];
} PowerPdInfo;

/** Thread entry of "PowerSrv". */
int32_t power_srv_app(void* context);

/** Refused (false, nothing sent) while USB power is present; else the device powers off. */
bool power_off(Power* power);
/** Returns only for PowerRebootNormal917 and PowerRebootDfu917. */
void power_reboot(Power* power, PowerRebootMode mode);
void power_get_info(Power* power, PowerInfo* info);
bool power_is_usb_connected(Power* power);
bool power_is_battery_ready(Power* power);
/** The battery state as the last poll left it (for a subscriber that starts late). */
PowerBatteryState power_get_battery_state(Power* power);
void power_charge_enable(Power* power, bool enable);
/** At most 1500 mA. */
void power_set_charge_current(Power* power, uint32_t current_ma);
void power_get_pd_info(Power* power, PowerPdInfo* info);
/** Asks the USB-PD sink for `voltage_mv` once a battery is present and the sink runs. */
void power_set_pd_mode(Power* power, uint32_t voltage_mv);
VexaPubSub* power_get_pubsub(Power* power);

/** The battery's temperature in degrees Celsius from `PowerInfo.temperature_battery`. */
float power_get_temperature_battery_celsius(float temperature_battery_percent);

#ifdef __cplusplus
}
#endif
