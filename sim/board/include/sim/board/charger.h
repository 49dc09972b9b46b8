// The board's BQ25798 charger on I2C1 (7-bit address 0x6B): its register file
// with reset defaults, status, faults and ADC readings from a power scenario,
// change flags that pulse the interrupt line (PC0, open drain, pulled up on
// the board) when unmasked, and the ship-FET actions on the device.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <set>

#include "sim/chip/i2c.h"

namespace sim::board {

constexpr uint8_t kChargerAddress = 0x6B;

struct PowerScenario {
    double input_mv = 0;        // VBUS
    double battery_mv = 3800;   // at the battery pins
    double battery_ma = -150;   // positive while charging
    double temperature_c = 25;  // battery and die
    bool battery_present = true;
};

enum class PowerAction { Off, Reset };

class Charger final : public sim::chip::I2cDevice {
public:
    Charger();

    void set_scenario(const PowerScenario& scenario);
    PowerScenario scenario();
    // The two fault registers (0x20, 0x21) as the chip would show them.
    void set_faults(uint8_t fault0, uint8_t fault1);
    // Sets change flags (0x22 in the low byte) as events would, pulsing the line if unmasked.
    void raise_flags(uint32_t flags);
    // Makes the chip stop acknowledging data bytes written to `reg` (a failing write).
    void fail_writes_to(uint8_t reg, bool fail);

    // A register as the chip holds it (for tests).
    uint8_t reg(uint8_t address);
    // Interrupt pulses sent since start.
    unsigned interrupt_pulses();
    // What the ship-FET actions do; by default they end the process with the
    // power-off or the reset code.
    void set_power_action(std::function<void(PowerAction)> action);

    bool i2c_start(bool read) override;
    bool i2c_write(uint8_t byte) override;
    uint8_t i2c_read() override;
    void i2c_stop() override;

private:
    void reset_locked();
    void refresh_locked(bool raise);
    uint32_t flag_changes_locked(const uint8_t* before) const;
    bool raise_locked(uint32_t flags);
    void pulse();

    std::mutex m_;
    uint8_t regs_[0x50] = {};
    PowerScenario scenario_;
    uint8_t faults_[2] = {};
    std::set<uint8_t> failing_;
    std::function<void(PowerAction)> action_;
    unsigned pulses_ = 0;
    uint8_t pointer_ = 0;
    bool first_byte_ = false;
    bool pending_action_ = false;
    bool pending_pulse_ = false;
    PowerAction action_kind_ = PowerAction::Off;
};

// The board's charger (k47-firmware and board tests attach it with board_attach).
Charger& board_charger();

}  // namespace sim::board
