// The light filter's levels as tables, and the service on the manual clock
// against the BH1730 model: the events a constant light gives, a missing
// sensor, and the getters.
#include <core/log.h>
#include <core/pubsub.h>
#include <core/record.h>
#include <core/thread.h>
#include <gtest/gtest.h>
#include <sim/board/light_sensor.h>
#include <sim/chip/i2c.h>
#include <sim/kernel/time.h>

#include <cmath>
#include <mutex>
#include <vector>

#include "light_sensor.h"
#include "light_sensor_data.h"
#include "vexa_hal_bus.h"
#include "vexa_hal_cortex.h"
#include "vexa_hal_i2c.h"
#include "vexa_hal_resources.h"
#include "vexa_test_boot.h"
#include "vexa_test_child.h"

namespace {

// Checks the filter alone with exact numbers, then the whole service with simulated time and a
// simulated sensor. The filter tests feed readings directly and compare means and levels. The
// service tests go through with_service, which boots, starts the thread and subscribes on_event
// before time moves; seconds then triggers the timer ticks, and the events collect in a Rig. These
// values repeat the service's own configuration, so the two must be changed together.
const LightSensorDataConfig kServiceConfig = {5, 10, 10.0f, 10000.0f, true};

// Runs a fresh filter over the readings and returns the level after each one, so a caller can
// check the whole course or only the last entry.
std::vector<int> levels_for(const LightSensorDataConfig& config, const std::vector<float>& readings) {
    LightSensorData* data = light_sensor_data_alloc(&config);
    std::vector<int> levels;
    for(float lux : readings) {
        light_sensor_data_add_measurement(data, lux);
        levels.push_back(data->light_level);
    }
    light_sensor_data_free(data);
    return levels;
}

TEST(LightSensorData, StartsAtTheMinimumAndAveragesFiveReadings) {
    LightSensorData* data = light_sensor_data_alloc(&kServiceConfig);
    EXPECT_FLOAT_EQ(data->lux_mean, 10.0f);
    EXPECT_EQ(data->light_level, 0);
    // The window starts as five slots of 10 lux, so the first mean is (4 * 10 + 10000) / 5 = 2008.
    // Each further reading replaces a 10 and adds 1998, until the sixth overwrites a slot that
    // already holds 10000.
    const float means[] = {2008.0f, 4006.0f, 6004.0f, 8002.0f, 10000.0f, 10000.0f};
    for(float mean : means) {
        light_sensor_data_add_measurement(data, 10000.0f);
        EXPECT_FLOAT_EQ(data->lux_mean, mean);
        EXPECT_FLOAT_EQ(data->lux_instant, 10000.0f);
    }
    light_sensor_data_add_measurement(data, 0.0f);  // stored as is; only the mean is clamped
    // Six readings filled slots 0 to 4 and then slot 0 again, so the seventh lands in slot 1.
    EXPECT_FLOAT_EQ(data->measurements[1], 0.0f);
    EXPECT_FLOAT_EQ(data->lux_mean, 8000.0f);
    light_sensor_data_free(data);
}

TEST(LightSensorData, LevelsOnTheLogarithmicScale) {
    // The means 2008, 4006, 6004 and 8002 map to 7.68, 8.68, 9.26 and 9.68 before rounding.
    EXPECT_EQ(levels_for(kServiceConfig, {10000, 10000, 10000, 10000}), (std::vector<int>{8, 9, 9, 10}));
    // A steady mean: five equal readings, then the level of that illuminance.
    struct Case {
        float lux;
        int level;
    };
    // Most values sit close to a rounding limit. Level 1 starts where the mapping reaches 0.5, at
    // about 14.13 lux, and level 10 at about 7079.5 lux. 0, 5 and 50000 lie outside the range and
    // test the clamp.
    const Case cases[] = {{0, 0},        {5, 0},        {14.0f, 0},    {14.2f, 1},    {28.3f, 2},
                          {56.3f, 3},    {112.3f, 4},   {224.0f, 5},   {446.8f, 6},   {891.4f, 7},
                          {1778.4f, 8},  {3548.2f, 9},  {7079.0f, 9},  {7080.0f, 10}, {50000, 10}};
    for(const Case& c : cases) {
        EXPECT_EQ(levels_for(kServiceConfig, std::vector<float>(5, c.lux)).back(), c.level) << c.lux << " lux";
    }
}

TEST(LightSensorData, LinearMapping) {
    // A window of one makes the mean equal to the latest reading, so each input shows its own
    // level: 49 maps to 0.49 and gives 0, 50 maps to 0.5 and gives 1.
    const LightSensorDataConfig linear = {1, 10, 0.0f, 1000.0f, false};
    EXPECT_EQ(levels_for(linear, {0, 49, 50, 500, 949, 950, 2000}), (std::vector<int>{0, 0, 1, 5, 9, 10, 10}));
}

// The service with a sensor model (or none) on I2C1 and a stand-in "power" record.
struct Rig {
    // Guards levels, which the service's publishing fills while the test body reads and clears it.
    std::mutex m;
    std::vector<int> levels;
};

void on_event(const void* message, void* context) {
    const LightSensorEvent* event = static_cast<const LightSensorEvent*>(message);
    Rig* rig = static_cast<Rig*>(context);
    std::lock_guard<std::mutex> lock(rig->m);
    if(event->type == LightSensorEventTypeLightLevelChanged) rig->levels.push_back(event->light_level);
}

void with_service(sim::board::LightSensor* sensor, const std::function<void(Rig&)>& body) {
    vexa_test_boot([&] {
        vexa_test_log_capture();
        vexa_log_set_level(VexaLogLevelDebug);
        vexa_hal_cortex_init_early();
        vexa_hal_bus_init_early();
        vexa_hal_resources_init_early();
        vexa_hal_i2c_init_early();
        // Without a model nothing answers at the sensor's address, which makes the service's init
        // fail.
        if(sensor != nullptr) sim::chip::i2c_attach(sim::board::kLightSensorAddress, sensor);
        static int power_stand_in;
        // The service opens this record before anything else; it never uses the pointer, so any
        // object will do.
        vexa_record_create("power", &power_stand_in);
        Rig* rig = new Rig;  // the service outlives the body
        VexaThread* thread = vexa_thread_alloc_service("LightSensorSrv", 1024, light_sensor_srv, nullptr);
        vexa_thread_start(thread);
        // Lets the service run until it waits for its timer, so the event record exists before it
        // is opened below.
        sim::kernel::time_settle();
        VexaPubSub* hub = static_cast<VexaPubSub*>(vexa_record_open(RECORD_LIGHT_SENSOR_EVENTS));
        // Subscribed before the clock has moved, so the event from the very first reading is
        // caught.
        vexa_pubsub_subscribe(hub, on_event, rig);
        sim::kernel::time_settle();
        body(*rig);
    });
}

// Moves one timer period at a time and settles after each, so that every tick is handled before
// the next one falls due.
void seconds(int n) {
    for(int i = 0; i < n; i++) {
        sim::kernel::time_advance(1000);
        sim::kernel::time_settle();
    }
}

TEST(LightSensorService, ConstantBrightLightRisesToTheTopLevelAndDimmingFollows) {
    auto* sensor = new sim::board::LightSensor;
    sensor->set_scenario({10000, 0.3});
    with_service(sensor, [sensor](Rig& rig) {
        seconds(4);
        {
            // The inner scope releases the lock before time moves again; on_event needs the same
            // lock to record further levels.
            std::lock_guard<std::mutex> lock(rig.m);
            // Four readings give levels 8, 9, 9 and 10; the repeated 9 publishes nothing.
            EXPECT_EQ(rig.levels, (std::vector<int>{8, 9, 10}));
            rig.levels.clear();
        }
        EXPECT_TRUE(light_sensor_is_running());
        EXPECT_EQ(light_sensor_get_light_level(), 10);
        EXPECT_NEAR(light_sensor_get_lux_instant(), 10000.0f, 100.0f);
        // One slot still holds the starting 10 lux after four readings, so the mean is near (4 *
        // 10000 + 10) / 5 = 8002.
        EXPECT_NEAR(light_sensor_get_lux(), 8002.0f, 100.0f);
        uint16_t raw0 = 0, raw1 = 0;
        EXPECT_TRUE(light_sensor_get_raw_data(LightSensorLightWavelength600nm, &raw0));
        EXPECT_TRUE(light_sensor_get_raw_data(LightSensorLightWavelength840nm, &raw1));
        EXPECT_GT(raw0, raw1);
        // A value outside the enum matches no case and gets false.
        EXPECT_FALSE(light_sensor_get_raw_data(static_cast<LightSensorLightWavelength>(2), &raw0));

        // Dimmed to 300 lux: once the window holds only the new light, level 5.
        sensor->set_scenario({300, 0.3});
        // The first dim reading replaces the last 10 lux slot and leaves the level at 10. The next
        // four push out the bright readings, through means of about 6120, 4180, 2240 and 300 lux,
        // for levels 9, 9, 8 and 5. The sixth changes nothing.
        seconds(6);
        EXPECT_EQ(light_sensor_get_light_level(), 5);
        std::lock_guard<std::mutex> lock(rig.m);
        ASSERT_FALSE(rig.levels.empty());
        EXPECT_EQ(rig.levels.back(), 5);
        for(size_t i = 1; i < rig.levels.size(); i++) EXPECT_LT(rig.levels[i], rig.levels[i - 1]);
    });
    // The 10 here is the starting value of the previous level, not a measured one; the line comes
    // from the first reading.
    EXPECT_NE(vexa_test_log_text().find("Light level changed: 10 -> 8"), std::string::npos);
}

TEST(LightSensorService, MissingSensorGivesNoEventsAndTheStartValues) {
    with_service(nullptr, [](Rig& rig) {
        seconds(3);
        std::lock_guard<std::mutex> lock(rig.m);
        EXPECT_TRUE(rig.levels.empty());
        EXPECT_EQ(light_sensor_get_light_level(), 0);
        // 10 lux is lux_min, the mean the filter starts with; no reading was ever added.
        EXPECT_FLOAT_EQ(light_sensor_get_lux(), 10.0f);
    });
    EXPECT_NE(vexa_test_log_text().find("Failed to initialize light sensor"), std::string::npos);
}

TEST(LightSensorService, GettersBeforeTheStartAreAContractViolation) {
    // The failed check halts the whole process, so it runs in a child. Exit code 1 would mean the
    // service claimed to be running, and 0 that the getter returned; only the halt code passes.
    const VexaTestChild child = vexa_test_child_run([] {
        vexa_test_boot([] {
            // Not running yet: a subscriber that asks first reads nothing.
            if(light_sensor_is_running()) std::exit(1);
            light_sensor_get_light_level();
        });
        std::exit(0);
    });
    EXPECT_EQ(child.exit_code, vexa_test_halt_code()) << child.output;
}

}  // namespace
