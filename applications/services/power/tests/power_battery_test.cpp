// The battery arithmetic: the charge estimate over its four tables and the
// battery state's hysteresis, as tables of cases.
#include <gtest/gtest.h>

#include "power_i.h"

namespace {

struct ChargeCase {
    uint32_t voltage_mv;
    int32_t current_ma;
    bool charging;
    uint8_t expected;
};

TEST(PowerBattery, ChargeEstimate) {
    const ChargeCase cases[] = {
        {2600, -300, false, 0},    // at entry 0
        {2000, -300, false, 0},    // below it
        {4200, -300, false, 100},  // at entry 20
        {4500, -2500, false, 100}, // above it
        {3800, 300, false, 60},    // vbat_load_low between 3799 and 3835: 60.1
        {3800, -300, false, 60},   // the sign of the current does not matter
        {3800, -2500, false, 75},  // vbat_load_high between 3798 and 3853: 75.2
        {3800, -1400, false, 67},  // half way between the two: 67.7
        {3800, 0, true, 58},       // charging without current: load tables, extrapolated below 300 mA
        {3800, 300, true, 52},     // vbat_charge_low between 3777 and 3820: 52.7
        {3800, 2500, true, 40},    // vbat_charge_high between 3799 and 3845: 40.1
        {4300, 2500, true, 100},   // the repeated 4300 entries
        {3000, 300, true, 0},      // charge tables start at 3000
        {2700, -5000, false, 2},   // extrapolated beyond 2500 mA
    };
    for(const ChargeCase& c : cases) {
        EXPECT_EQ(power_get_battery_charge(c.voltage_mv, c.current_ma, c.charging), c.expected)
            << c.voltage_mv << " mV " << c.current_ma << " mA charging " << c.charging;
    }
}

struct StateCase {
    PowerBatteryState from;
    uint32_t voltage_mv;
    bool charging;
    PowerBatteryState expected;
};

TEST(PowerBattery, StateHysteresis) {
    constexpr PowerBatteryState N = PowerBatteryStateNormal;
    constexpr PowerBatteryState L = PowerBatteryStateLow;
    constexpr PowerBatteryState C = PowerBatteryStateCritical;
    const StateCase cases[] = {
        {N, 3300, false, N}, {N, 3299, false, L}, {N, 3100, false, L}, {N, 3099, false, C},
        {L, 3500, false, L}, {L, 3501, false, N}, {L, 3100, false, L}, {L, 3099, false, C},
        {C, 3300, false, C}, {C, 3301, false, L}, {C, 3500, false, L}, {C, 3501, false, N},
        {L, 3000, true, N},  {C, 2900, true, N},  {N, 2900, true, N},
    };
    for(const StateCase& c : cases) {
        EXPECT_EQ(power_battery_next_state(c.from, c.voltage_mv, c.charging), c.expected)
            << power_battery_state_name(c.from) << " at " << c.voltage_mv << " charging " << c.charging;
    }
    EXPECT_STREQ(power_battery_state_name(static_cast<PowerBatteryState>(7)), "Unknown");
}

TEST(PowerBattery, ThermistorTemperature) {
    // The divider's reading at 25 C: 10 kOhm || 31.6 kOhm under 5.23 kOhm.
    const double r = 1.0 / (1.0 / 10000.0 + 1.0 / 31600.0);
    const float percent = (float)(100.0 * r / (r + 5230.0));
    EXPECT_NEAR(power_get_temperature_battery_celsius(percent), 25.0f, 0.05f);
    // Colder means a larger thermistor, a higher reading.
    EXPECT_LT(power_get_temperature_battery_celsius(percent + 5.0f), 20.0f);
}

}  // namespace
