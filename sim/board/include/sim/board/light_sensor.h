// The board's BH1730 ambient-light sensor on I2C1 (7-bit address 0x29): its
// registers behind the command byte, and its two channels from an
// ambient-light scenario (illuminance and infrared share), scaled by the
// gain and integration time the firmware set. Readings are valid while the
// sensor is powered with its ADC on.
#pragma once

#include <cstdint>
#include <mutex>

#include "sim/chip/i2c.h"

namespace sim::board {

constexpr uint8_t kLightSensorAddress = 0x29;

struct LightScenario {
    double lux = 300;
    double infrared_ratio = 0.3;  // DATA1 / DATA0
};

class LightSensor final : public sim::chip::I2cDevice {
public:
    LightSensor();

    void set_scenario(const LightScenario& scenario);
    LightScenario scenario();
    // Both channels set directly, whatever the scenario says.
    void set_channels(uint16_t data0, uint16_t data1);
    uint8_t reg(uint8_t address);

    bool i2c_start(bool read) override;
    bool i2c_write(uint8_t byte) override;
    uint8_t i2c_read() override;
    void i2c_stop() override {}

private:
    void refresh_locked();

    std::mutex m_;
    uint8_t regs_[0x20] = {};
    LightScenario scenario_;
    bool direct_ = false;
    uint16_t data0_ = 0, data1_ = 0;
    uint8_t pointer_ = 0;
    bool command_next_ = false;
};

LightSensor& board_light_sensor();

}  // namespace sim::board
