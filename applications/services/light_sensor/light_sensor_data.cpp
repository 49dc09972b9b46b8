// The light filter: the mean of the last readings, clamped to the mapped
// range, gives the level (halves rounded away from zero).
#include "light_sensor_data.h"

#include <core/check.h>
#include <core/log.h>

#include <cmath>
#include <cstdlib>

// Turns single lux readings into a steady level. Each new reading overwrites the oldest slot of
// the ring, the mean is taken over the whole window, and the mapping step derives the level from
// that mean. The raw readings and the mean stay unclamped; the limits apply only to the copy used
// for the mapping.
#define TAG "LightSensorData"

namespace {

void light_sensor_data_update_light_level(LightSensorData* data) {
    const LightSensorDataConfig& c = data->config;
    float lux = data->lux_mean;
    if(lux < c.lux_min) lux = c.lux_min;
    if(lux > c.lux_max) lux = c.lux_max;
    float v;
    if(c.use_logarithmic_mapping) {
        // The level follows the ratio to lux_min: with 10 to 10000 lux and ten levels, 100 lux
        // gives 10 * 1/3 = 3.33, so level 3. Needs 0 < lux_min < lux_max.
        v = (float)c.light_level_max * (std::log(lux) - std::log(c.lux_min)) / (std::log(c.lux_max) - std::log(c.lux_min));
    } else {
        v = (lux - c.lux_min) / (c.lux_max - c.lux_min) * (float)c.light_level_max;
    }
    if(v < 0.0f) v = 0.0f;
    if(v > (float)c.light_level_max) v = (float)c.light_level_max;
    data->light_level = (uint8_t)std::lround(v);
    VEXA_LOG_T(TAG, "Light mapping: lux=%.2f -> level=%d (mode=%s)", (double)lux, data->light_level,
               c.use_logarithmic_mapping ? "logarithmic" : "linear");
}

}  // namespace

extern "C" {

LightSensorData* light_sensor_data_alloc(const LightSensorDataConfig* config) {
    vexa_check(config != nullptr && config->window_size > 0);
    LightSensorData* data = static_cast<LightSensorData*>(calloc(1, sizeof(LightSensorData)));
    data->config = *config;
    data->measurements = static_cast<float*>(calloc(config->window_size, sizeof(float)));
    // The mean always divides by the full window, so the slots must hold a plausible value before
    // the first reading.
    for(size_t i = 0; i < config->window_size; i++) data->measurements[i] = config->lux_min;
    data->measurement_index = 0;
    data->lux_mean = config->lux_min;
    data->lux_instant = config->lux_min;
    data->light_level = 0;
    return data;
}

void light_sensor_data_free(LightSensorData* data) {
    vexa_check(data != nullptr);
    free(data->measurements);
    free(data);
}

void light_sensor_data_add_measurement(LightSensorData* data, float lux) {
    vexa_check(data != nullptr);
    data->lux_instant = lux;
    data->measurements[data->measurement_index] = lux;
    data->measurement_index = (data->measurement_index + 1) % data->config.window_size;
    float sum = 0.0f;
    // Summing afresh each time keeps float rounding errors from building up across readings.
    for(size_t i = 0; i < data->config.window_size; i++) sum += data->measurements[i];
    data->lux_mean = sum / (float)data->config.window_size;
    light_sensor_data_update_light_level(data);
    VEXA_LOG_T(TAG, "new Lux: %.2f. New sum: %.2f. New mean: %.2f. level: %d", (double)lux, (double)sum,
               (double)data->lux_mean, data->light_level);
}

}  // extern "C"
