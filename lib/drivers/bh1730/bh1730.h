/**
 * @file bh1730.h
 * The BH1730 ambient-light sensor on I2C1 (0x52 in the 8-bit form), at gain
 * x1 and 102.6 ms integration. Each call acquires and releases the I2C
 * handle itself, so it interleaves safely with the charger's users.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "vexa_hal_i2c.h"

#ifdef __cplusplus
extern "C" {
#endif

#define BH1730_ADDRESS 0x52U

/** Power and ADC on, integration 102.6 ms, gain x1; stops at the first failure. */
bool bh1730_init(VexaHalI2cBusHandle* handle);
/** DATA0: visible and infrared. */
bool bh1730_read_raw_data0(VexaHalI2cBusHandle* handle, uint16_t* value);
/** DATA1: infrared. */
bool bh1730_read_raw_data1(VexaHalI2cBusHandle* handle, uint16_t* value);
/** Both channels in one read, turned into lux; `value` untouched on failure. */
bool bh1730_read_lux(VexaHalI2cBusHandle* handle, float* value);
/** The datasheet's formula at gain x1 and 102.6 ms, never below 0. */
float bh1730_lux_from_data(uint16_t data0, uint16_t data1);

#ifdef __cplusplus
}
#endif
