// The BQ25798 model. Registers a write addresses are taken byte by byte with
// the pointer incrementing; reading the flag registers clears them. Status,
// faults and ADC readings follow the power scenario; the ADC registers only
// change while the ADC is on. Not modelled: the watchdog, charge timers,
// OTG, input-source detection, MPPT and the JEITA profile.
#include "sim/board/charger.h"

#include <cmath>

#include "sim/chip/core.h"
#include "sim/chip/gpio.h"

namespace sim::board {
namespace {

constexpr unsigned kIntPort = 2, kIntPin = 0;  // PC0

constexpr uint8_t kRegChargeVoltage = 0x01, kRegTermination = 0x09, kRegControl0 = 0x0F, kRegControl1 = 0x10,
                  kRegControl2 = 0x11, kRegStatus0 = 0x1B, kRegFault0 = 0x20, kRegFlag0 = 0x22, kRegMask0 = 0x28,
                  kRegAdcControl = 0x2E, kRegIbusAdc = 0x31, kRegIbatAdc = 0x33, kRegVbusAdc = 0x35,
                  kRegVac1Adc = 0x37, kRegVbatAdc = 0x3B, kRegVsysAdc = 0x3D, kRegTsAdc = 0x3F, kRegTdieAdc = 0x41,
                  kRegPartInformation = 0x48;

// Reset values (one-cell settings where the datasheet's follow the PROG pin).
struct Default {
    uint8_t reg;
    uint8_t value;
};
constexpr Default kDefaults[] = {
    {0x00, 0x0C}, {0x01, 0x01}, {0x02, 0xA4}, {0x03, 0x00}, {0x04, 0x64}, {0x05, 0x36}, {0x06, 0x01},
    {0x07, 0x2C}, {0x08, 0xC3}, {0x09, 0x05}, {0x0A, 0x23}, {0x0B, 0x00}, {0x0C, 0xDC}, {0x0D, 0x4B},
    {0x0E, 0x3D}, {0x0F, 0xA2}, {0x10, 0x85}, {0x11, 0x40}, {0x12, 0x00}, {0x13, 0x00}, {0x14, 0x16},
    {0x15, 0xAA}, {0x16, 0xC0}, {0x17, 0x7A}, {0x18, 0x54}, {0x19, 0x00}, {0x2E, 0x30},
    {kRegPartInformation, 0x19},  // part number 3, revision 1
};

bool writable(uint8_t reg) {
    if(reg <= 0x19) return true;
    if(reg >= kRegMask0 && reg <= 0x30) return true;
    return false;
}

void put16(uint8_t* regs, uint8_t reg, int32_t value) {
    const uint16_t v = static_cast<uint16_t>(value);
    regs[reg] = static_cast<uint8_t>(v >> 8);
    regs[reg + 1] = static_cast<uint8_t>(v);
}

// The thermistor network's reading for a temperature: 10 kOhm, B 3380 K, in
// parallel with 31.6 kOhm, below 5.23 kOhm to the reference.
double ts_percent(double celsius) {
    const double r = 10000.0 * std::exp(3380.0 * (1.0 / (celsius + 273.15) - 1.0 / 298.15));
    const double low = r * 31600.0 / (r + 31600.0);
    return 100.0 * low / (5230.0 + low);
}

}  // namespace

Charger::Charger() {
    action_ = [](PowerAction a) {
        sim::chip::process_end(a == PowerAction::Off ? K47ExitCodePowerOff : K47ExitCodeReset);
    };
    std::lock_guard<std::mutex> lk(m_);
    reset_locked();
    refresh_locked(false);
}

void Charger::reset_locked() {
    for(uint8_t& r : regs_) r = 0;
    for(const Default& d : kDefaults) regs_[d.reg] = d.value;
}

// Status, faults and (with the ADC on) the readings from the scenario; flags
// for the status bits that changed.
void Charger::refresh_locked(bool raise) {
    uint8_t before[5];
    for(int i = 0; i < 5; i++) before[i] = regs_[kRegStatus0 + i];
    const PowerScenario& s = scenario_;
    const bool vbus = s.input_mv >= 3500;
    const bool battery = s.battery_present;
    const double vreg = ((regs_[kRegChargeVoltage] << 8) | regs_[kRegChargeVoltage + 1]) * 10.0;
    uint8_t chg = 0;
    if(vbus && battery && (regs_[kRegControl0] & (1u << 5))) {
        if(s.battery_mv >= vreg - 100 && s.battery_ma < 100)
            chg = 7;
        else if(s.battery_mv < 3000)
            chg = 2;
        else if(s.battery_mv >= vreg - 100)
            chg = 4;
        else
            chg = 3;
    }
    regs_[kRegStatus0] = static_cast<uint8_t>((vbus ? 0x0B : 0x00));  // VBUS, AC1, power good
    regs_[kRegStatus0 + 1] = static_cast<uint8_t>((vbus ? (11u << 1) : 0u) | (chg << 5));
    regs_[kRegStatus0 + 2] = static_cast<uint8_t>(battery ? 0x01 : 0x00);
    regs_[kRegStatus0 + 3] = static_cast<uint8_t>(!vbus && battery ? (1u << 4) : 0u);  // VSYS regulation on battery
    const double t = s.temperature_c;
    regs_[kRegStatus0 + 4] =
        static_cast<uint8_t>((t >= 60 ? 0x01 : 0) | (t >= 45 && t < 60 ? 0x02 : 0) | (t > 0 && t <= 10 ? 0x04 : 0) |
                             (t <= 0 ? 0x08 : 0));
    regs_[kRegFault0] = faults_[0];
    regs_[kRegFault0 + 1] = faults_[1];
    if(regs_[kRegAdcControl] & 0x80) {
        const double vsys = vbus ? std::max(s.battery_mv, 3500.0) : (battery ? s.battery_mv : 0.0);
        const double charge_mw = std::max(s.battery_ma, 0.0) * s.battery_mv / 1000.0;
        const double ibus = vbus ? (charge_mw / (s.input_mv / 1000.0)) * 1.1 + 50 : 0;
        put16(regs_, kRegIbusAdc, static_cast<int32_t>(std::lround(ibus)));
        put16(regs_, kRegIbatAdc, static_cast<int32_t>(std::lround(battery ? s.battery_ma : 0)));
        put16(regs_, kRegVbusAdc, static_cast<int32_t>(std::lround(s.input_mv)));
        put16(regs_, kRegVac1Adc, static_cast<int32_t>(std::lround(s.input_mv)));
        put16(regs_, kRegVbatAdc, static_cast<int32_t>(std::lround(battery ? s.battery_mv : 0)));
        put16(regs_, kRegVsysAdc, static_cast<int32_t>(std::lround(vsys)));
        put16(regs_, kRegTsAdc, static_cast<int32_t>(std::lround(ts_percent(t) / 0.0976563)));
        put16(regs_, kRegTdieAdc, static_cast<int32_t>(std::lround(t * 2)));
    }
    const uint32_t changes = flag_changes_locked(before);
    if(changes != 0 && raise) {
        if(raise_locked(changes)) pending_pulse_ = true;
    }
}

uint32_t Charger::flag_changes_locked(const uint8_t* before) const {
    const uint8_t* now = &regs_[kRegStatus0];
    uint32_t f = 0;
    f |= static_cast<uint32_t>((before[0] ^ now[0]) & 0x0F);             // VBUS, AC1, AC2, power good
    if((before[2] ^ now[2]) & 0x01) f |= 1u << 9;                          // battery present
    if((before[1] ^ now[1]) & 0x1E) f |= 1u << 12;                         // VBUS status
    if((before[1] ^ now[1]) & 0xE0) f |= 1u << 15;                         // charge status
    if((before[3] ^ now[3]) & 0x10) f |= 1u << 20;                         // VSYS regulation
    f |= static_cast<uint32_t>((before[4] ^ now[4]) & 0x1F) << 24;        // thermistor regions, VBAT OTG low
    return f;
}

// Sets the flags; true when one of them is unmasked (the line must pulse).
bool Charger::raise_locked(uint32_t flags) {
    bool unmasked = false;
    for(int i = 0; i < 4; i++) {
        const uint8_t f = static_cast<uint8_t>(flags >> (8 * i));
        regs_[kRegFlag0 + i] |= f;
        if(f & ~regs_[kRegMask0 + i]) unmasked = true;
    }
    return unmasked;
}

// The chip pulls its open-drain line low for a moment.
void Charger::pulse() {
    sim::chip::pin_board_pull(kIntPort, kIntPin, sim::chip::PinPull::Up);
    sim::chip::pin_drive(kIntPort, kIntPin, sim::chip::PinDrive::Low);
    sim::chip::pin_drive(kIntPort, kIntPin, sim::chip::PinDrive::Released);
    std::lock_guard<std::mutex> lk(m_);
    pulses_++;
}

void Charger::set_scenario(const PowerScenario& scenario) {
    bool pulse_now = false;
    {
        std::lock_guard<std::mutex> lk(m_);
        scenario_ = scenario;
        pending_pulse_ = false;
        refresh_locked(true);
        pulse_now = pending_pulse_;
        pending_pulse_ = false;
    }
    if(pulse_now) pulse();
}

PowerScenario Charger::scenario() {
    std::lock_guard<std::mutex> lk(m_);
    return scenario_;
}

void Charger::set_faults(uint8_t fault0, uint8_t fault1) {
    std::lock_guard<std::mutex> lk(m_);
    faults_[0] = fault0;
    faults_[1] = fault1;
    refresh_locked(false);
}

void Charger::raise_flags(uint32_t flags) {
    bool pulse_now = false;
    {
        std::lock_guard<std::mutex> lk(m_);
        pulse_now = raise_locked(flags);
    }
    if(pulse_now) pulse();
}

void Charger::fail_writes_to(uint8_t reg, bool fail) {
    std::lock_guard<std::mutex> lk(m_);
    if(fail)
        failing_.insert(reg);
    else
        failing_.erase(reg);
}

uint8_t Charger::reg(uint8_t address) {
    std::lock_guard<std::mutex> lk(m_);
    return address < sizeof(regs_) ? regs_[address] : 0;
}

unsigned Charger::interrupt_pulses() {
    std::lock_guard<std::mutex> lk(m_);
    return pulses_;
}

void Charger::set_power_action(std::function<void(PowerAction)> action) {
    std::lock_guard<std::mutex> lk(m_);
    action_ = std::move(action);
}

bool Charger::i2c_start(bool read) {
    std::lock_guard<std::mutex> lk(m_);
    first_byte_ = !read;
    return true;
}

bool Charger::i2c_write(uint8_t byte) {
    std::lock_guard<std::mutex> lk(m_);
    if(first_byte_) {
        first_byte_ = false;
        pointer_ = byte;
        return true;
    }
    const uint8_t reg = pointer_++;
    if(failing_.count(reg)) return false;
    if(reg >= sizeof(regs_) || !writable(reg)) return true;
    if(reg == kRegTermination && (byte & 0x40)) {
        // REG_RST: every register back to its default; the bit clears itself.
        reset_locked();
        refresh_locked(false);
        return true;
    }
    if(reg == kRegControl1) byte &= static_cast<uint8_t>(~0x08);  // WD_RST clears itself
    regs_[reg] = byte;
    if(reg == kRegControl2) {
        const uint8_t mode = (byte >> 1) & 0x03;
        if(mode == 1 || mode == 2) {
            pending_action_ = true;
            action_kind_ = PowerAction::Off;
        } else if(mode == 3) {
            pending_action_ = true;
            action_kind_ = PowerAction::Reset;
        }
    }
    if(reg == kRegAdcControl || reg == kRegControl0 || reg == kRegChargeVoltage + 1) refresh_locked(false);
    return true;
}

uint8_t Charger::i2c_read() {
    std::lock_guard<std::mutex> lk(m_);
    const uint8_t reg = pointer_++;
    if(reg >= sizeof(regs_)) return 0;
    const uint8_t v = regs_[reg];
    if(reg >= kRegFlag0 && reg < kRegFlag0 + 6) regs_[reg] = 0;  // flags clear on read
    return v;
}

// The ship-FET acts once the write that asked for it has ended.
void Charger::i2c_stop() {
    std::function<void(PowerAction)> action;
    PowerAction kind;
    {
        std::lock_guard<std::mutex> lk(m_);
        if(!pending_action_) return;
        pending_action_ = false;
        // With a supply on VBUS the system stays powered whatever the battery FET does.
        if(action_kind_ == PowerAction::Off && scenario_.input_mv >= 3500) return;
        // The action field goes back to idle, as after the chip's power cycle.
        regs_[kRegControl2] &= static_cast<uint8_t>(~0x06);
        action = action_;
        kind = action_kind_;
    }
    if(action) action(kind);
}

Charger& board_charger() {
    static Charger* c = new Charger;
    return *c;
}

}  // namespace sim::board
