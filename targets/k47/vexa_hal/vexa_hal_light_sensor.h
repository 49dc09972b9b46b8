/**
 * @file vexa_hal_light_sensor.h
 * The ambient-light sensor's access for the light-sensor service: the BH1730
 * on I2C1. Each call takes and gives the bus handle.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "vexa_hal_i2c.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    VexaHalLightSensorLightWavelength600nm = 0, /**< DATA0: visible and infrared */
    VexaHalLightSensorLightWavelength840nm = 1, /**< DATA1: infrared */
} VexaHalLightSensorLightWavelength;

bool vexa_hal_light_sensor_init(VexaHalI2cBusHandle* handle);
bool vexa_hal_light_sensor_read_lux(VexaHalI2cBusHandle* handle, float* value);
/** One raw channel; any other wavelength answers false. */
bool vexa_hal_light_sensor_read_raw(VexaHalI2cBusHandle* handle, VexaHalLightSensorLightWavelength wavelength,
                                    uint16_t* value);

#ifdef __cplusplus
}
#endif
