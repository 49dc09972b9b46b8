// The light-sensor service: one reading a second on its own event loop, the
// filter's level, and an event whenever the level changes. The getters read
// the one service object directly.
#include "light_sensor.h"

#include <core/check.h>
#include <core/event_loop.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/pubsub.h>
#include <core/record.h>
#include <vexa_hal_i2c.h>
#include <vexa_hal_light_sensor.h>

#include <cstdlib>

#include "light_sensor_data.h"

// Polls the ambient light on one service thread and shares the result in two ways: level changes
// are published on a hub record, and current values are read straight from the service object.
// light_sensor_srv builds the object, tries the sensor, stores the global pointer and then stays
// in the event loop. Each timer tick there reads lux, feeds the filter and publishes if the level
// moved. The getters reach the same object through that pointer, so they may run only once
// light_sensor_is_running returns true.
#define TAG "LightSensor"

namespace {

constexpr uint32_t kReadIntervalMs = 1000;
// With five slots and one reading a second, a step in brightness has fully replaced the old light
// after five readings.
constexpr LightSensorDataConfig kConfig = {
    .window_size = 5,
    .light_level_max = 10,
    .lux_min = 10.0f,
    .lux_max = 10000.0f,
    .use_logarithmic_mapping = true,
};

struct LightSensor {
    VexaEventLoop* event_loop;
    VexaEventLoopTimer* timer;
    VexaPubSub* pubsub;
    LightSensorData* data;
    // The level last published; the timer callback compares against it, so a repeated level sends
    // no event.
    uint8_t light_level_previous;
    uint8_t light_level;
    bool sensor_alive;
};

LightSensor* light_sensor_instance = nullptr;

// The acquire load pairs with the release store in light_sensor_srv: whoever sees the pointer also
// sees the fields written before it. A null pointer stops at the check.
LightSensor* light_sensor_get() {
    LightSensor* instance = __atomic_load_n(&light_sensor_instance, __ATOMIC_ACQUIRE);
    vexa_check(instance != nullptr);
    return instance;
}

void light_sensor_timer_callback(void* context) {
    LightSensor* sensor = static_cast<LightSensor*>(context);
    if(!sensor->sensor_alive) return;
    float lux = 0.0f;
    // A failed read returns before the filter is touched, so the mean and level keep their values
    // and the next tick tries again.
    if(!vexa_hal_light_sensor_read_lux(&vexa_hal_i2c_handle_1, &lux)) {
        VEXA_LOG_E(TAG, "Failed to read light sensor");
        return;
    }
    VEXA_LOG_T(TAG, "Light sensor: %.2f lux", (double)lux);
    light_sensor_data_add_measurement(sensor->data, lux);
    sensor->light_level = sensor->data->light_level;
    if(sensor->light_level != sensor->light_level_previous) {
        VEXA_LOG_D(TAG, "Light level changed: %u -> %u", sensor->light_level_previous, sensor->light_level);
        // The event lives on this stack frame, so a subscriber must copy what it wants to keep.
        LightSensorEvent event = {LightSensorEventTypeLightLevelChanged, sensor->light_level};
        vexa_pubsub_publish(sensor->pubsub, &event);
        sensor->light_level_previous = sensor->light_level;
    }
}

LightSensor* light_sensor_alloc() {
    LightSensor* sensor = static_cast<LightSensor*>(calloc(1, sizeof(LightSensor)));
    sensor->data = light_sensor_data_alloc(&kConfig);
    // The previous level starts above the filter's, so the first reading announces a level.
    sensor->light_level_previous = kConfig.light_level_max;
    sensor->light_level = 0;
    sensor->event_loop = vexa_event_loop_alloc();
    sensor->timer = vexa_event_loop_timer_alloc(sensor->event_loop, light_sensor_timer_callback,
                                                VexaEventLoopTimerTypePeriodic, sensor);
    sensor->pubsub = vexa_pubsub_alloc();
    vexa_record_create(RECORD_LIGHT_SENSOR_EVENTS, sensor->pubsub);
    vexa_event_loop_timer_start(sensor->timer, vexa_ms_to_ticks(kReadIntervalMs));
    return sensor;
}

}  // namespace

extern "C" {

int32_t light_sensor_srv(void* context) {
    (void)context;
    // Starts after the power service, which brings the shared bus's charger up; kept open.
    vexa_record_open("power");
    LightSensor* sensor = light_sensor_alloc();
    // A failed init does not end the service: the timer still ticks, but its callback returns at
    // once, and the getters report the start values, 10 lux and level 0.
    sensor->sensor_alive = vexa_hal_light_sensor_init(&vexa_hal_i2c_handle_1);
    if(!sensor->sensor_alive) VEXA_LOG_E(TAG, "Failed to initialize light sensor");
    // Stored only after the filter, the record and sensor_alive are set, because the getters may
    // follow the pointer from this moment.
    __atomic_store_n(&light_sensor_instance, sensor, __ATOMIC_RELEASE);
    vexa_event_loop_run(sensor->event_loop);
    vexa_crash("Light sensor event loop returned");
}

float light_sensor_get_lux(void) { return light_sensor_get()->data->lux_mean; }

float light_sensor_get_lux_instant(void) { return light_sensor_get()->data->lux_instant; }

uint8_t light_sensor_get_light_level(void) { return light_sensor_get()->light_level; }

bool light_sensor_is_running(void) { return __atomic_load_n(&light_sensor_instance, __ATOMIC_ACQUIRE) != nullptr; }

bool light_sensor_get_raw_data(LightSensorLightWavelength wavelength, uint16_t* value) {
    vexa_check(value != nullptr);
    // Called only for its check that the service has started; the reading itself comes from the
    // bus, not from the filter.
    light_sensor_get();
    switch(wavelength) {
    case LightSensorLightWavelength600nm:
        return vexa_hal_light_sensor_read_raw(&vexa_hal_i2c_handle_1, VexaHalLightSensorLightWavelength600nm, value);
    case LightSensorLightWavelength840nm:
        return vexa_hal_light_sensor_read_raw(&vexa_hal_i2c_handle_1, VexaHalLightSensorLightWavelength840nm, value);
    }
    return false;
}

}  // extern "C"
