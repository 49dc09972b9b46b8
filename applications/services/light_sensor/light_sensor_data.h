/**
 * @file light_sensor_data.h
 * The light filter: a ring of the last readings, their mean, and the level
 * the mean maps to (logarithmic or linear between two illuminances).
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    size_t window_size;
    uint8_t light_level_max;
    float lux_min;
    float lux_max;
    bool use_logarithmic_mapping;
} LightSensorDataConfig;

typedef struct {
    LightSensorDataConfig config;
    float* measurements; /**< window_size readings, lux */
    size_t measurement_index;
    float lux_mean;
    float lux_instant;
    uint8_t light_level;
} LightSensorData;

/** Every slot starts at lux_min, level 0. */
LightSensorData* light_sensor_data_alloc(const LightSensorDataConfig* config);
void light_sensor_data_free(LightSensorData* data);
/** Adds a reading, updates the mean and the level. */
void light_sensor_data_add_measurement(LightSensorData* data, float lux);

#ifdef __cplusplus
}
#endif
