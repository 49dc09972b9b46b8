// The BH1730 model. The first byte of a write is the command: with the top
// bit set and transaction type 00 it names the register the pointer starts
// at; special commands (type 11) are taken and ignored. The pointer
// increments over writes and reads. A reading is the datasheet's formula
// run backwards for the scenario's illuminance and infrared share.
#include "sim/board/light_sensor.h"

#include <algorithm>
#include <cmath>

namespace sim::board {
namespace {

constexpr uint8_t kRegControl = 0x00, kRegTiming = 0x01, kRegGain = 0x07, kRegId = 0x12, kRegData0 = 0x14;
constexpr uint8_t kControlPower = 0x01, kControlAdcEn = 0x02, kControlAdcValid = 0x10;

// The formula's coefficients by ratio row.
double lux_per_count(double ratio) {
    if(ratio < 0.26) return 1.290 - 2.733 * ratio;
    if(ratio < 0.55) return 0.795 - 0.859 * ratio;
    if(ratio < 1.09) return 0.510 - 0.345 * ratio;
    if(ratio < 2.13) return 0.276 - 0.130 * ratio;
    return 0;
}

}  // namespace

LightSensor::LightSensor() {
    std::lock_guard<std::mutex> lk(m_);
    regs_[kRegTiming] = 0xDA;
    regs_[kRegId] = 0x71;  // part 7, revision 1
    refresh_locked();
}

void LightSensor::refresh_locked() {
    const bool on = (regs_[kRegControl] & (kControlPower | kControlAdcEn)) == (kControlPower | kControlAdcEn);
    uint16_t d0 = 0, d1 = 0;
    if(on && direct_) {
        d0 = data0_;
        d1 = data1_;
    } else if(on) {
        static constexpr double kGains[] = {1, 2, 64, 128};
        const double gain = kGains[regs_[kRegGain] & 0x03];
        const double tint_ms = 2.8e-3 * 964 * (256 - regs_[kRegTiming]);
        const double per = lux_per_count(scenario_.infrared_ratio) * 102.6 / 102.5696;
        const double counts = per > 0 ? std::max(scenario_.lux, 0.0) / per * gain * tint_ms / 102.6 : 0;
        d0 = static_cast<uint16_t>(std::min(65535.0, std::round(counts)));
        d1 = static_cast<uint16_t>(std::min(65535.0, std::round(counts * scenario_.infrared_ratio)));
    }
    regs_[kRegData0] = static_cast<uint8_t>(d0);
    regs_[kRegData0 + 1] = static_cast<uint8_t>(d0 >> 8);
    regs_[kRegData0 + 2] = static_cast<uint8_t>(d1);
    regs_[kRegData0 + 3] = static_cast<uint8_t>(d1 >> 8);
    if(on)
        regs_[kRegControl] |= kControlAdcValid;
    else
        regs_[kRegControl] &= static_cast<uint8_t>(~kControlAdcValid);
}

void LightSensor::set_scenario(const LightScenario& scenario) {
    std::lock_guard<std::mutex> lk(m_);
    scenario_ = scenario;
    direct_ = false;
    refresh_locked();
}

LightScenario LightSensor::scenario() {
    std::lock_guard<std::mutex> lk(m_);
    return scenario_;
}

void LightSensor::set_channels(uint16_t data0, uint16_t data1) {
    std::lock_guard<std::mutex> lk(m_);
    direct_ = true;
    data0_ = data0;
    data1_ = data1;
    refresh_locked();
}

uint8_t LightSensor::reg(uint8_t address) {
    std::lock_guard<std::mutex> lk(m_);
    return address < sizeof(regs_) ? regs_[address] : 0;
}

bool LightSensor::i2c_start(bool read) {
    std::lock_guard<std::mutex> lk(m_);
    command_next_ = !read;
    return true;
}

bool LightSensor::i2c_write(uint8_t byte) {
    std::lock_guard<std::mutex> lk(m_);
    if(command_next_) {
        command_next_ = false;
        if(!(byte & 0x80)) return false;          // not a command
        if((byte & 0x60) == 0x60) return true;    // special command
        pointer_ = byte & 0x1F;
        return true;
    }
    const uint8_t reg = pointer_++ & 0x1F;
    // The data and id registers are read-only.
    if(reg >= kRegId) return true;
    regs_[reg] = byte;
    refresh_locked();
    return true;
}

uint8_t LightSensor::i2c_read() {
    std::lock_guard<std::mutex> lk(m_);
    return regs_[pointer_++ & 0x1F];
}

LightSensor& board_light_sensor() {
    static LightSensor* s = new LightSensor;
    return *s;
}

}  // namespace sim::board
