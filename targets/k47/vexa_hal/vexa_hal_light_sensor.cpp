/*
 * Thin C entry points that hand the caller's bus handle straight to the BH1730 driver and return
 * its bool unchanged.
 */
#include "vexa_hal_light_sensor.h"

#include "bh1730.h"

extern "C" bool vexa_hal_light_sensor_init(VexaHalI2cBusHandle* handle) {
    return bh1730_init(handle);
}

extern "C" bool vexa_hal_light_sensor_read_lux(VexaHalI2cBusHandle* handle, float* value) {
    return bh1730_read_lux(handle, value);
}

extern "C" bool vexa_hal_light_sensor_read_raw(VexaHalI2cBusHandle* handle,
                                               VexaHalLightSensorLightWavelength wavelength, uint16_t* value) {
    switch(wavelength) {
    case VexaHalLightSensorLightWavelength600nm: return bh1730_read_raw_data0(handle, value);
    case VexaHalLightSensorLightWavelength840nm: return bh1730_read_raw_data1(handle, value);
    }
    // Reached when the wavelength is neither enumerator; `value` is then left unwritten.
    return false;
}
