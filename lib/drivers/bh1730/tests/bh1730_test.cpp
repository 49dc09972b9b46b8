// The lux formula at its thresholds, reads through the board layer's access
// functions against the BH1730 model, and the sensor and the charger sharing
// I2C1 from two threads.
#include <gtest/gtest.h>
#include <sim/board/charger.h>
#include <sim/board/light_sensor.h>
#include <sim/chip/i2c.h>

#include <atomic>
#include <cmath>
#include <vector>

#include "bh1730.h"
#include "bq25798.h"
#include "core/thread.h"
#include "vexa_hal_bus.h"
#include "vexa_hal_cortex.h"
#include "vexa_hal_i2c.h"
#include "vexa_hal_light_sensor.h"
#include "vexa_hal_resources.h"
#include "vexa_test_boot.h"

namespace {

using sim::chip::I2cEvent;
using Kind = sim::chip::I2cEvent::Kind;

VexaHalI2cBusHandle* const handle = &vexa_hal_i2c_handle_1;

// Brings up the layers the I2C handle needs. Each test calls it inside vexa_test_boot, before it
// attaches a model or touches the bus.
void boot_bus() {
    vexa_hal_cortex_init_early();
    vexa_hal_bus_init_early();
    vexa_hal_resources_init_early();
    vexa_hal_i2c_init_early();
}

// The datasheet's rows, in double precision, as the oracle.
double oracle(double d0, double d1) {
    // Has to come first, since the ratio below divides by d0.
    if(d0 == 0) return 0;
    // Dividing two whole numbers rounds to the same double as the literal does: 13 / 50 is exactly
    // the constant 0.26, so it is not below it and lands in the second row, as in the driver's
    // integer comparison.
    const double r = d1 / d0;
    double lux;
    if(r < 0.26)
        lux = 1.290 * d0 - 2.733 * d1;
    else if(r < 0.55)
        lux = 0.795 * d0 - 0.859 * d1;
    else if(r < 1.09)
        lux = 0.510 * d0 - 0.345 * d1;
    else if(r < 2.13)
        lux = 0.276 * d0 - 0.130 * d1;
    else
        lux = 0;
    return std::max(0.0, lux * 102.6 / 102.5696);
}

TEST(Bh1730Lux, EachRowFromItsThresholdAndZeroPastTheLast) {
    struct Case {
        uint16_t d0, d1;
        int row;  // 1..4, 5 for zero
    };
    // The pairs sit on a threshold or just below it. 65535/65535 also exercises large products:
    // 6553500 is compared with 109 * 65535 = 7143315, which puts it in the third row.
    const Case cases[] = {
        {0, 0, 5},       {0, 500, 5},     {1000, 0, 1},    {100, 25, 1},   {100, 26, 2},  {50, 13, 2},
        {100, 54, 2},    {100, 55, 3},    {100, 108, 3},   {100, 109, 4},  {100, 212, 4}, {100, 213, 5},
        {1000, 2129, 4}, {1, 65535, 5},   {65535, 65535, 3},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.d0 << "/" << c.d1);
        const float lux = bh1730_lux_from_data(c.d0, c.d1);
        EXPECT_GE(lux, 0.0f);
        // The tolerance is relative above 1 lux, because a float carries only about seven digits:
        // near 10800 lux for 65535/65535 it allows about 1.08.
        EXPECT_NEAR(lux, oracle(c.d0, c.d1), 1e-4 * std::max(1.0, oracle(c.d0, c.d1)));
        // The row number serves only to demand an exact zero; rows 1 to 4 are told apart by the
        // oracle's value.
        if(c.row == 5) EXPECT_EQ(lux, 0.0f);
    }
    // A ratio exactly at 0.26 takes the second row, not the first.
    EXPECT_NEAR(bh1730_lux_from_data(100, 26), (79.5 - 0.859 * 26) * 102.6 / 102.5696, 1e-3);
    // Just under 2.13 the last row would be negative: clamped at zero.
    EXPECT_LT(0.276 * 1000 - 0.130 * 2129, 0.0);
    // The formula gives 276 - 276.77 = -0.77 here, and 212900 < 213000 still selects the last row,
    // so the zero comes from the clamp and not from the final else.
    EXPECT_EQ(bh1730_lux_from_data(1000, 2129), 0.0f);
}

TEST(Bh1730, InitSetsPowerTimingAndGainAndAReadGivesTheScenariosLux) {
    vexa_test_boot([] {
        boot_bus();
        sim::board::LightSensor sensor;
        sim::chip::i2c_attach(sim::board::kLightSensorAddress, &sensor);
        // 500 lux with DATA1 at 0.3 of DATA0. The second row then gives 0.795 - 0.859 * 0.3 =
        // 0.5373 lux per count of DATA0, so the channels come to roughly 930 and 279 counts.
        sensor.set_scenario({500, 0.3});
        float lux = -1;
        // A read of a powered-down sensor still succeeds, so a true result does not prove that the
        // sensor is measuring. Starting from -1 shows that the zero was really written.
        EXPECT_TRUE(vexa_hal_light_sensor_read_lux(handle, &lux));
        EXPECT_EQ(lux, 0.0f);  // still powered down
        EXPECT_TRUE(vexa_hal_light_sensor_init(handle));
        EXPECT_EQ(sensor.reg(0x00) & 0x03, 0x03);
        EXPECT_EQ(sensor.reg(0x01), 0xDA);
        EXPECT_EQ(sensor.reg(0x07), 0x00);
        EXPECT_TRUE(vexa_hal_light_sensor_read_lux(handle, &lux));
        // The counts are whole numbers and one count of either channel moves the result by about
        // 0.8 lux, hence a tolerance well above float rounding.
        EXPECT_NEAR(lux, 500.0f, 2.5f);
        uint16_t d0 = 0, d1 = 0;
        EXPECT_TRUE(vexa_hal_light_sensor_read_raw(handle, VexaHalLightSensorLightWavelength600nm, &d0));
        EXPECT_TRUE(vexa_hal_light_sensor_read_raw(handle, VexaHalLightSensorLightWavelength840nm, &d1));
        EXPECT_NEAR(lux, bh1730_lux_from_data(d0, d1), 1e-3);
        EXPECT_NEAR(static_cast<double>(d1) / d0, 0.3, 0.01);
        // Four different bytes, so swapped channels or swapped bytes would both show.
        sensor.set_channels(0x1234, 0x0567);
        EXPECT_TRUE(bh1730_read_raw_data0(handle, &d0));
        EXPECT_TRUE(bh1730_read_raw_data1(handle, &d1));
        EXPECT_EQ(d0, 0x1234);
        EXPECT_EQ(d1, 0x0567);
        uint16_t untouched = 7;
        // The value 2 selects neither channel: the call must fail and leave the output as it was.
        EXPECT_FALSE(vexa_hal_light_sensor_read_raw(handle, static_cast<VexaHalLightSensorLightWavelength>(2),
                                                    &untouched));
        EXPECT_EQ(untouched, 7);
        EXPECT_EQ(vexa_hal_i2c_bus_1.current_handle, nullptr);  // each call gave the handle back
        // The model is a local of this lambda, so it is detached before it goes out of scope.
        sim::chip::i2c_attach(sim::board::kLightSensorAddress, nullptr);
    });
}

TEST(Bh1730, AnAbsentSensorFailsAndLeavesTheValueAndTheBusFree) {
    vexa_test_boot([] {
        boot_bus();
        EXPECT_FALSE(vexa_hal_light_sensor_init(handle));
        // A marker value: it survives because the driver converts only after a successful read.
        float lux = 42;
        EXPECT_FALSE(vexa_hal_light_sensor_read_lux(handle, &lux));
        EXPECT_EQ(lux, 42.0f);
        EXPECT_EQ(vexa_hal_i2c_bus_1.current_handle, nullptr);
    });
}

// Shared by both threads. The counter is atomic because either may raise it; rounds is only read
// once they run. It lives on the test's stack, so both threads must be joined before it goes away.
struct Sharing {
    std::atomic<int> failures{0};
    int rounds = 40;
};

int32_t charger_user(void* context) {
    auto* s = static_cast<Sharing*>(context);
    for(int i = 0; i < s->rounds; i++) {
        // The charger driver does not acquire the handle itself, so the thread holds it over the
        // whole round: one status read and two ADC reads.
        vexa_hal_i2c_acquire(handle);
        Bq25798ChargerStatus status;
        Bq25798AdcValues adc;
        if(!bq25798_get_charger_status(handle, &status) || !bq25798_get_adc_values(handle, &adc)) s->failures++;
        vexa_hal_i2c_release(handle);
    }
    return 0;
}

int32_t sensor_user(void* context) {
    auto* s = static_cast<Sharing*>(context);
    for(int i = 0; i < s->rounds; i++) {
        float lux = 0;
        // No acquire here, because bh1730_read_lux takes and releases the handle on each call.
        if(!bh1730_read_lux(handle, &lux)) s->failures++;
    }
    return 0;
}

TEST(Bh1730, TheSensorAndTheChargerNeverInterleaveOnTheBus) {
    VexaTestBoot boot;
    boot.clock = sim::kernel::ClockMode::Real;  // joining polls the tick
    vexa_test_boot(boot, [] {
        boot_bus();
        sim::board::Charger charger;
        sim::board::LightSensor sensor;
        sim::chip::i2c_attach(sim::board::kChargerAddress, &charger);
        sim::chip::i2c_attach(sim::board::kLightSensorAddress, &sensor);
        ASSERT_TRUE(bh1730_init(handle));
        // The charger calls need the handle held, unlike bh1730_init above. It is given back
        // before the threads start competing for it.
        vexa_hal_i2c_acquire(handle);
        ASSERT_TRUE(bq25798_adc_enable(handle, true));
        vexa_hal_i2c_release(handle);
        // Drops the set-up traffic, so that the counts below cover the two threads only.
        sim::chip::i2c_log_clear();
        Sharing sharing;
        VexaThread* a = vexa_thread_alloc_ex("ChargerUser", 2048, charger_user, &sharing);
        VexaThread* b = vexa_thread_alloc_ex("SensorUser", 2048, sensor_user, &sharing);
        vexa_thread_start(a);
        vexa_thread_start(b);
        vexa_thread_join(a);
        vexa_thread_join(b);
        vexa_thread_free(a);
        vexa_thread_free(b);
        // Checked first, since a failed read would also upset the transaction counts below.
        EXPECT_EQ(sharing.failures.load(), 0);
        // Every transaction runs START ... STOP at one address, and the
        // charger's three transactions (status, two ADC blocks) of a round
        // each pair a pointer write with its read.
        const std::vector<I2cEvent> log = sim::chip::i2c_log();
        uint32_t address = 0;
        bool open = false;
        size_t transactions[2] = {0, 0};
        for(const I2cEvent& e : log) {
            switch(e.kind) {
            case Kind::Start:
                ASSERT_FALSE(open) << "a START inside a transaction";
                open = true;
                break;
            case Kind::Restart: FAIL() << "no repeated start is used"; break;
            case Kind::Address:
                // The logged value is the 8-bit address byte with the read bit at the bottom: 0xD6
                // and 0xD7 both give 0x6B, 0x52 and 0x53 both give 0x29.
                address = e.value >> 1;
                ASSERT_TRUE(address == 0x6B || address == 0x29);
                transactions[address == 0x6B ? 0 : 1]++;
                break;
            case Kind::Nack: FAIL() << "a NACK"; break;
            case Kind::Stop: open = false; break;
            default: ASSERT_TRUE(open); break;
            }
        }
        // 40 rounds * 3 reads * 2 transactions = 240 for the charger, and 40 * 1 * 2 = 80 for the
        // sensor.
        EXPECT_EQ(transactions[0], 40u * 6);  // three reads, each a write and a read transaction
        EXPECT_EQ(transactions[1], 40u * 2);
        // Between one holder's acquire and release nobody else's bytes pass:
        // each pair of a pointer write and its read is at one address.
        std::vector<uint32_t> order;
        for(const I2cEvent& e : log)
            if(e.kind == Kind::Address) order.push_back(e.value);
        // Even positions hold the pointer write and odd ones its read, for example 0xD6 then 0xD7.
        // A foreign transaction in between would break the pair.
        for(size_t i = 0; i + 1 < order.size(); i += 2) {
            EXPECT_EQ(order[i] & 1u, 0u);
            EXPECT_EQ(order[i + 1], order[i] | 1u);
        }
        // And a charger round's six transactions come together.
        size_t run = 0;
        for(size_t i = 0; i < order.size(); i++) {
            if((order[i] >> 1) == 0x6B) {
                run++;
            } else {
                // A multiple of six rather than exactly six, because the charger thread may win
                // the bus several times in a row: two rounds make a run of 12.
                EXPECT_EQ(run % 6, 0u) << "at " << i;
                run = 0;
            }
        }
        sim::chip::i2c_attach(sim::board::kChargerAddress, nullptr);
        sim::chip::i2c_attach(sim::board::kLightSensorAddress, nullptr);
    });
}

}  // namespace
