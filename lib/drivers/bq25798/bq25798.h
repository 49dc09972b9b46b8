/**
 * @file bq25798.h
 * The BQ25798 battery charger on I2C1 (0xD6 in the 8-bit form). Every call
 * takes the I2C handle, which the caller has acquired and holds across a
 * sequence of calls; every access has a 50 ms time-out. Multi-byte registers
 * are big-endian.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "vexa_hal_i2c.h"

#ifdef __cplusplus
extern "C" {
#endif

#define BQ25798_ADDRESS 0xD6U

typedef enum {
    Bq25798ChargerStatusVbusStatNoInput = 0,
    Bq25798ChargerStatusVbusStatSdp = 1,
    Bq25798ChargerStatusVbusStatCdp = 2,
    Bq25798ChargerStatusVbusStatDcp = 3,
    Bq25798ChargerStatusVbusStatHVDCP = 4,
    Bq25798ChargerStatusVbusStatUnknown = 5,
    Bq25798ChargerStatusVbusStatNonStandard = 6,
    Bq25798ChargerStatusVbusStatOtg = 7,
    Bq25798ChargerStatusVbusStatNotQualified = 8,
    Bq25798ChargerStatusVbusStatVbus = 11,
    Bq25798ChargerStatusVbusStatBackup = 12,
} Bq25798ChargerStatusVbusStat;

typedef enum {
    Bq25798ChargerStatusChargeStatNot = 0,
    Bq25798ChargerStatusChargeStatTrickle = 1,
    Bq25798ChargerStatusChargeStatPre = 2,
    Bq25798ChargerStatusChargeStatFast = 3,
    Bq25798ChargerStatusChargeStatTaper = 4,
    Bq25798ChargerStatusChargeStatTopOff = 6,
    Bq25798ChargerStatusChargeStatTermination = 7,
} Bq25798ChargerStatusChargeStat;

typedef enum {
    Bq25798ChargerStatusIcoDisabled = 0,
    Bq25798ChargerStatusIcoOptimization = 1,
    Bq25798ChargerStatusIcoMaximum = 2,
} Bq25798ChargerStatusIco;

/** The status registers 0x1B-0x1F as read. */
typedef union {
    struct {
        /* 0x1B */
        uint8_t vbus_present : 1;
        uint8_t ac1_present : 1;
        uint8_t ac2_present : 1;
        uint8_t power_good : 1;
        uint8_t : 1;
        uint8_t wd : 1;
        uint8_t vindpm_votg : 1;
        uint8_t iindpm_iotg : 1;
        /* 0x1C */
        uint8_t bc1_2_done_stat : 1;
        uint8_t vbus_stat : 4; /**< Bq25798ChargerStatusVbusStat */
        uint8_t chg_stat : 3;  /**< Bq25798ChargerStatusChargeStat */
        /* 0x1D */
        uint8_t vbat_present_stat : 1;
        uint8_t dpdm_stat : 1;
        uint8_t treg_stat : 1;
        uint8_t : 3;
        uint8_t ico_stat : 2; /**< Bq25798ChargerStatusIco */
        /* 0x1E */
        uint8_t : 1;
        uint8_t prechg_timer_stat : 1;
        uint8_t trichg_timer_stat : 1;
        uint8_t chg_timer_stat : 1;
        uint8_t vsys_stat : 1;
        uint8_t adc_done_stat : 1;
        uint8_t acrb1_stat : 1;
        uint8_t acrb2_stat : 1;
        /* 0x1F */
        uint8_t ts_hot_stat : 1;
        uint8_t ts_warm_stat : 1;
        uint8_t ts_cool_stat : 1;
        uint8_t ts_cold_stat : 1;
        uint8_t vbat_otg_low_stat : 1;
        uint8_t : 3;
    };
    uint8_t data[5];
} Bq25798ChargerStatus;

/** The fault registers 0x20-0x21. */
typedef union {
    struct {
        /* 0x20 */
        uint8_t vac1_ovp : 1;
        uint8_t vac2_ovp : 1;
        uint8_t conv_ocp : 1;
        uint8_t ibat_ocp : 1;
        uint8_t ibus_ocp : 1;
        uint8_t vbat_ovp : 1;
        uint8_t vbus_ovp : 1;
        uint8_t ibat_reg : 1;
        /* 0x21 */
        uint8_t : 2;
        uint8_t therm_shut : 1;
        uint8_t : 1;
        uint8_t otg_uvp : 1;
        uint8_t otg_ovp : 1;
        uint8_t vsys_ovp : 1;
        uint8_t vsys_short : 1;
    };
    uint8_t data[2];
} Bq25798ChargerFault;

typedef struct {
    uint16_t bat_v;     /**< mV */
    int16_t bat_i;      /**< mA, negative while discharging */
    uint16_t usb_v;     /**< mV */
    uint16_t usb_i;     /**< mA */
    uint16_t sys_v;     /**< mV */
    float temp_bat_pct; /**< battery thermistor, percent of its reference */
    float temp_charger; /**< die temperature, degrees Celsius */
} Bq25798AdcValues;

/** The charger's ship-FET actions. */
typedef enum {
    Bq25798PowerIdle = 0,
    Bq25798PowerShutdown = 1,
    Bq25798PowerOff = 2,   /**< ship mode */
    Bq25798PowerReset = 3, /**< system power reset */
} Bq25798PowerSwitch;

bool bq25798_read_mem(VexaHalI2cBusHandle* handle, uint8_t mem_addr, uint8_t* data, size_t len);
bool bq25798_read_reg_8(VexaHalI2cBusHandle* handle, uint8_t reg_addr, uint8_t* data);
bool bq25798_write_reg_8(VexaHalI2cBusHandle* handle, uint8_t reg_addr, uint8_t data);
bool bq25798_write_reg_16(VexaHalI2cBusHandle* handle, uint8_t reg_addr, uint16_t data);

/** Reads the part information; true when it answered with part number 3. */
bool bq25798_init(VexaHalI2cBusHandle* handle);
/** Every charger register back to its default. */
bool bq25798_reset(VexaHalI2cBusHandle* handle);
/** The board's configuration; false (each failure logged) when any access failed. */
bool bq25798_set_cfg(VexaHalI2cBusHandle* handle);
/** ADC on (continuous, 15 bits, no averaging) or off. */
bool bq25798_adc_enable(VexaHalI2cBusHandle* handle, bool enabled);
bool bq25798_get_charger_status(VexaHalI2cBusHandle* handle, Bq25798ChargerStatus* status);
bool bq25798_get_charger_fault(VexaHalI2cBusHandle* handle, Bq25798ChargerFault* fault);
/** The four flag registers (reading clears them), 0x22 in the low byte. */
bool bq25798_get_charger_irq_flags(VexaHalI2cBusHandle* handle, uint32_t* flags);
/** False as soon as one read fails (the fields of that read untouched). */
bool bq25798_get_adc_values(VexaHalI2cBusHandle* handle, Bq25798AdcValues* values);
/** At most 3300 mA. */
bool bq25798_set_input_current_limit(VexaHalI2cBusHandle* handle, uint32_t value_ma);
/** At most 5000 mA. */
bool bq25798_set_charge_current_limit(VexaHalI2cBusHandle* handle, uint32_t value_ma);
/** At most 4200 mV. */
bool bq25798_set_charge_voltage_limit(VexaHalI2cBusHandle* handle, uint32_t value_mv);
bool bq25798_charge_enable(VexaHalI2cBusHandle* handle, bool enabled);
/** Ship-FET action, at once (no 10 s delay). */
bool bq25798_power_switch(VexaHalI2cBusHandle* handle, Bq25798PowerSwitch mode);

#ifdef __cplusplus
}
#endif
