// The battery's arithmetic: state of charge from voltage tables measured at
// two currents, interpolated between them, and the three-level battery state
// with its hysteresis.
#include <cmath>
#include <cstdlib>

#include "power_i.h"

namespace {

// Turns voltage, current and charging direction into a percentage, and voltage into a warning
// level, without keeping state of its own. The power service calls it on each poll with the
// filtered voltage and stores the results. The charge estimate looks the voltage up in a pair of
// tables and blends the two answers by current. The state function gets the previous state passed
// in, which is what makes its hysteresis work.
constexpr size_t kTableSize = 21;  // 0 % .. 100 % in steps of 5 %
using VoltageTable = uint16_t[kTableSize];

// Entry k is the voltage in mV at 5 * k percent. Entries must not decrease, as get_percent
// searches upwards.
constexpr VoltageTable vbat_load_high = {2600, 2852, 3003, 3104, 3199, 3282, 3347, 3405, 3459, 3511, 3563,
                                         3614, 3662, 3706, 3749, 3798, 3853, 3899, 3933, 3969, 4200};
constexpr VoltageTable vbat_load_low = {2600, 2973, 3117, 3213, 3309, 3394, 3462, 3528, 3575, 3644, 3707,
                                        3757, 3799, 3835, 3872, 3929, 3989, 4036, 4061, 4086, 4200};
constexpr VoltageTable vbat_charge_high = {3000, 3465, 3533, 3578, 3621, 3666, 3714, 3759, 3799, 3845, 3892,
                                           3937, 3980, 4020, 4063, 4116, 4175, 4200, 4300, 4300, 4300};
constexpr VoltageTable vbat_charge_low = {3000, 3335, 3418, 3475, 3513, 3560, 3609, 3657, 3697, 3736, 3777,
                                          3820, 3868, 3911, 3947, 3990, 4043, 4086, 4110, 4146, 4240};

// The tables hold for these two currents.
constexpr float kCurrentLowMa = 300.0f;
constexpr float kCurrentHighMa = 2500.0f;

constexpr uint32_t kCriticalBelowMv = 3100;
constexpr uint32_t kLowBelowMv = 3300;
constexpr uint32_t kNormalAboveMv = 3500;

float get_percent(const VoltageTable& table, uint32_t voltage) {
    if(voltage <= table[0]) return 0.0f;
    for(size_t k = 0; k + 1 < kTableSize; k++) {
        if(table[k + 1] > voltage) {
            return 5.0f * (float)k + 5.0f * (float)(voltage - table[k]) / (float)(table[k + 1] - table[k]);
        }
    }
    return 100.0f;
}

}  // namespace

extern "C" {

uint8_t power_get_battery_charge(uint32_t voltage_mv, int32_t current_ma, bool is_charging) {
    const bool charge_tables = is_charging && current_ma > 0;
    const float p_low = get_percent(charge_tables ? vbat_charge_low : vbat_load_low, voltage_mv);
    const float p_high = get_percent(charge_tables ? vbat_charge_high : vbat_load_high, voltage_mv);
    const float current = (float)std::abs(current_ma);
    // Discharging at 3700 mV and 1400 mA, the tables give 49.4 % and 64.3 %; 1400 is halfway
    // between 300 and 2500, so the result is 56 %. Currents outside that range extrapolate, hence
    // the clamping below.
    float p = p_low + (p_high - p_low) * (current - kCurrentLowMa) / (kCurrentHighMa - kCurrentLowMa);
    if(p > 100.0f) p = 100.0f;
    if(!(p > 0.0f)) return 0;
    return (uint8_t)p;
}

// From Normal, Low starts below 3300 mV but ends only above 3500 mV, so 3400 mV keeps whichever of
// the two states was there. Charging returns Normal at any voltage.
PowerBatteryState power_battery_next_state(PowerBatteryState state, uint32_t voltage_mv, bool is_charging) {
    if(is_charging) return PowerBatteryStateNormal;
    switch(state) {
    case PowerBatteryStateNormal:
        if(voltage_mv < kCriticalBelowMv) return PowerBatteryStateCritical;
        if(voltage_mv < kLowBelowMv) return PowerBatteryStateLow;
        break;
    case PowerBatteryStateLow:
        if(voltage_mv > kNormalAboveMv) return PowerBatteryStateNormal;
        if(voltage_mv < kCriticalBelowMv) return PowerBatteryStateCritical;
        break;
    case PowerBatteryStateCritical:
        if(voltage_mv > kNormalAboveMv) return PowerBatteryStateNormal;
        if(voltage_mv > kLowBelowMv) return PowerBatteryStateLow;
        break;
    }
    return state;
}

const char* power_battery_state_name(PowerBatteryState state) {
    switch(state) {
    case PowerBatteryStateNormal:
        return "Normal";
    case PowerBatteryStateLow:
        return "Low";
    case PowerBatteryStateCritical:
        return "Critical";
    }
    return "Unknown";
}

float power_get_temperature_battery_celsius(float temperature_battery_percent) {
    // A 10 kOhm, B = 3380 K thermistor with 31.6 kOhm in parallel, 5.23 kOhm above.
    const float t = temperature_battery_percent / 100.0f;
    const float one_minus_t = 1.0f - t;
    // The divider's ratio gives the resistance of the parallel pair; subtracting the 31.6 kOhm
    // conductance leaves the thermistor. About 59.2 % gives 10 kOhm, whose logarithm term is 0, so
    // the result is 25 degrees.
    const float resistance = 1.0f / (one_minus_t / (5230.0f * (1.0f - one_minus_t)) - 1.0f / 31600.0f);
    return 1.0f / (std::log(resistance / 10000.0f) / 3380.0f + 1.0f / 298.15f) - 273.15f;
}

}  // extern "C"
