/**
 * @file light_sensor.h
 * The light-sensor service "LightSensorSrv": the ambient light once a second,
 * smoothed over five readings and mapped to a level 0..10 on a logarithmic
 * scale; each change of level is published on the hub record
 * "light_sensor_events" (the `VexaPubSub*` itself) as a `LightSensorEvent`.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_LIGHT_SENSOR_EVENTS "light_sensor_events"

typedef enum {
    LightSensorEventTypeLightLevelChanged = 0,
} LightSensorEventType;

typedef struct {
    uint8_t type; /**< LightSensorEventType */
    uint8_t light_level; /**< 0..10 */
} LightSensorEvent;

typedef enum {
    LightSensorLightWavelength600nm = 0,
    LightSensorLightWavelength840nm = 1,
} LightSensorLightWavelength;

/** Thread entry of "LightSensorSrv". */
int32_t light_sensor_srv(void* context);

/* Direct reads of the running service, from any thread, without a lock;
 * calling them before the service has started is a contract violation. */
/** The smoothed illuminance in lux. */
float light_sensor_get_lux(void);
/** The last reading in lux. */
float light_sensor_get_lux_instant(void);
/** The current level 0..10. */
uint8_t light_sensor_get_light_level(void);
/** True once the service runs, so that the reads above may be made. A subscriber that
 *  starts after the level has settled reads it here: the hub announces changes only. */
bool light_sensor_is_running(void);
/** One raw reading of a channel; false for another wavelength or a failed read. */
bool light_sensor_get_raw_data(LightSensorLightWavelength wavelength, uint16_t* value);

#ifdef __cplusplus
}
#endif
