/*
 * Sends key, switch and encoder events to the co-processor as six-byte packets on service 0, and
 * records the four-byte light commands that arrive in frames. KeysService remembers the held keys
 * and the switch position, so on_boot_sync can send the whole state again; the position can also
 * be kept in a file. The console commands go through the same public methods as other callers.
 * Each service guards its state with its own mutex, and KeysService releases it before sending.
 */
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <stdexcept>

#include "control.h"
#include "sim/coprocessor/services.h"

namespace sim::coprocessor {

using k47sim::control_number;

namespace {

constexpr uint8_t kPacketInput = 0, kPacketAbsDone = 1;
constexpr uint8_t kDeviceButton = 0, kDeviceSwitch = 1, kDeviceEncoder = 2;
// The index is the position used in the packets, in the console's numeric form and in switch_; the
// state file holds the word. Reordering the names would change the meaning of all of them.
constexpr const char* kSwitchNames[kSwitchPositions] = {"zolt", "status", "off", "apps", "settings"};

// The header is type, 0, device, 0, followed by two data bytes whose meaning depends on the
// device.
std::vector<uint8_t> packet(uint8_t type, uint8_t device, uint8_t d0, uint8_t d1) {
    return {type, 0, device, 0, d0, d1};
}

Button button_named(const std::string& name) {
    if(name == "ok") return Button::Ok;
    if(name == "back") return Button::Back;
    if(name == "start") return Button::Start;
    throw std::runtime_error("unknown key " + name + " (ok, back, start)");
}

}  // namespace

std::vector<uint8_t> keys_packet_button(Button button, bool press) {
    // The last byte is 0 for a press and 1 for a release, the reverse of the bool.
    return packet(kPacketInput, kDeviceButton, static_cast<uint8_t>(button), press ? 0 : 1);
}
std::vector<uint8_t> keys_packet_switch(uint8_t position) { return packet(kPacketInput, kDeviceSwitch, position, 0); }
std::vector<uint8_t> keys_packet_encoder(int16_t delta) {
    // Going through uint16_t keeps the two's complement bits, low byte first: -1 is sent as FF FF
    // and 1 as 01 00.
    const uint16_t d = static_cast<uint16_t>(delta);
    return packet(kPacketInput, kDeviceEncoder, static_cast<uint8_t>(d), static_cast<uint8_t>(d >> 8));
}
std::vector<uint8_t> keys_packet_abs_done() { return packet(kPacketAbsDone, 0, 0, 0); }

// An empty path turns saving off. A missing file or an unknown word leaves switch_ at its initial
// value.
KeysService::KeysService(std::string switch_path) : switch_path_(std::move(switch_path)) {
    if(switch_path_.empty()) return;
    std::ifstream in(switch_path_);
    std::string name;
    in >> name;
    for(uint8_t i = 0; i < kSwitchPositions; i++)
        if(name == kSwitchNames[i]) switch_ = i;
}

// Replays the held keys, then the switch, and closes with the abs-done packet, which therefore has
// to stay last. Keys that are up are not sent.
void KeysService::on_boot_sync() {
    uint8_t held, position;
    {
        // The state is copied under the lock and sent after it is released, so no send runs with
        // m_ held.
        std::lock_guard<std::mutex> lk(m_);
        held = held_;
        position = switch_;
    }
    // Bit b of held_ belongs to the Button with value b, the same mapping that button() uses.
    for(uint8_t b = 0; b < 3; b++)
        if(held & (1u << b)) coprocessor->send(0, keys_packet_button(static_cast<Button>(b), true));
    coprocessor->send(0, keys_packet_switch(position));
    coprocessor->send(0, keys_packet_abs_done());
}

void KeysService::button(Button button, bool press) {
    {
        std::lock_guard<std::mutex> lk(m_);
        const uint8_t bit = static_cast<uint8_t>(1u << static_cast<unsigned>(button));
        // Setting or clearing a bit is idempotent: a second press leaves held_ as it was, yet its
        // packet is still sent.
        held_ = press ? (held_ | bit) : (held_ & ~bit);
    }
    coprocessor->send(0, keys_packet_button(button, press));
}

void KeysService::click(Button b) {
    button(b, true);
    button(b, false);
}

void KeysService::set_switch(uint8_t position) {
    // Checked before anything changes, because position later indexes kSwitchNames.
    if(position >= kSwitchPositions) throw std::runtime_error("no switch position " + std::to_string(position));
    {
        std::lock_guard<std::mutex> lk(m_);
        switch_ = position;
        if(!switch_path_.empty()) {
            // Replaced whole: a reset in the middle leaves the old position or the new one.
            const std::string temp = switch_path_ + ".new";
            // The temporary stream is destroyed at the end of this statement, so the text is
            // flushed and the file closed before the rename.
            std::ofstream(temp, std::ios::trunc) << kSwitchNames[position] << "\n";
            std::rename(temp.c_str(), switch_path_.c_str());
        }
    }
    coprocessor->send(0, keys_packet_switch(position));
}

// Sends one packet of +1 or -1 per step rather than a single sum: turn(-3) sends three packets of
// -1. Zero steps send nothing.
void KeysService::turn(int steps) {
    const int16_t delta = steps > 0 ? 1 : -1;
    for(int i = 0; i < (steps > 0 ? steps : -steps); i++) coprocessor->send(0, keys_packet_encoder(delta));
}

uint8_t KeysService::held() {
    std::lock_guard<std::mutex> lk(m_);
    return held_;
}

uint8_t KeysService::switch_position() {
    std::lock_guard<std::mutex> lk(m_);
    return switch_;
}

void KeysService::register_commands() {
    // The handler captures this, so the service must live as long as the command can be called.
    // The same holds for the other commands here.
    k47sim::control_register("key", "key ok|back|start press|release|click", [this](const std::vector<std::string>& a) {
        if(a.size() != 3) throw std::runtime_error("usage: key ok|back|start press|release|click");
        const Button b = button_named(a[1]);
        if(a[2] == "press") {
            button(b, true);
        } else if(a[2] == "release") {
            button(b, false);
        } else if(a[2] == "click") {
            click(b);
        } else {
            throw std::runtime_error("unknown action " + a[2] + " (press, release, click)");
        }
        return std::string();
    });
    k47sim::control_register("switch", "switch zolt|status|off|apps|settings|0-4 (no word: the position now)",
                             [this](const std::vector<std::string>& a) {
                                 // Without an argument the command reads the position and sends
                                 // nothing.
                                 if(a.size() == 1) return std::string(kSwitchNames[switch_position()]);
                                 if(a.size() != 2) throw std::runtime_error("usage: switch <position>");
                                 // -1 means that no name matched. Names are tried first and a
                                 // number second, so "status" and "1" both select position 1.
                                 long p = -1;
                                 for(unsigned i = 0; i < kSwitchPositions; i++)
                                     if(a[1] == kSwitchNames[i]) p = i;
                                 if(p < 0) p = control_number(a[1], 0, kSwitchPositions - 1);
                                 set_switch(static_cast<uint8_t>(p));
                                 return std::string();
                             });
    k47sim::control_register("encoder", "encoder <steps> (negative: down), one packet per step",
                             [this](const std::vector<std::string>& a) {
                                 if(a.size() != 2) throw std::runtime_error("usage: encoder <steps>");
                                 const long steps = control_number(a[1], -100, 100);
                                 // turn(0) would do nothing without a word, so zero is reported as
                                 // an error.
                                 if(steps == 0) throw std::runtime_error("steps must not be 0");
                                 turn(static_cast<int>(steps));
                                 return std::string();
                             });
}

void StatusLightsService::on_frame(const uint8_t* data, size_t size) {
    std::lock_guard<std::mutex> lk(m_);
    // A frame of any other length is counted and dropped, so the last good command stays current.
    if(size != 4) {
        malformed_++;
        return;
    }
    commands_.push({data[0], data[1], data[2], data[3]});
}

std::vector<LightsCommand> StatusLightsService::commands() {
    std::lock_guard<std::mutex> lk(m_);
    return commands_.snapshot();
}

// Gives all zeros before the first command, which looks the same as a real command of four zeros.
// The lights command uses commands() instead and can print "none".
LightsCommand StatusLightsService::now() {
    std::lock_guard<std::mutex> lk(m_);
    return commands_.empty() ? LightsCommand{0, 0, 0, 0} : commands_.back();
}

LightsCommand status_lights_now(Coprocessor& coprocessor) {
    // The cast gives null both when service 3 is absent and when it is of another type; either way
    // the result is all zeros.
    auto* lights = dynamic_cast<StatusLightsService*>(coprocessor.service(3));
    return lights != nullptr ? lights->now() : LightsCommand{0, 0, 0, 0};
}

uint64_t StatusLightsService::malformed() {
    std::lock_guard<std::mutex> lk(m_);
    return malformed_;
}

void StatusLightsService::register_commands() {
    k47sim::control_register("lights", "lights [all]: the last status-light command (preset b g r), or every one",
                             [this](const std::vector<std::string>& a) {
                                 // Works on one copy, so frames that arrive while the text is
                                 // built do not matter.
                                 const std::vector<LightsCommand> c = commands();
                                 auto line = [](const LightsCommand& l) {
                                     return std::to_string(l.preset) + " " + std::to_string(l.b) + " " +
                                            std::to_string(l.g) + " " + std::to_string(l.r) + "\n";
                                 };
                                 std::string out;
                                 if(a.size() > 1 && a[1] == "all") {
                                     // With no commands recorded, "all" yields empty text rather
                                     // than "none".
                                     for(const auto& l : c) out += line(l);
                                 } else if(!c.empty()) {
                                     out = line(c.back());
                                 } else {
                                     out = "none\n";
                                 }
                                 return out;
                             });
}

std::shared_ptr<KeysService> keys_service_make() {
    const char* dir = std::getenv("K47_STATE_DIR");
    // An unset and an empty variable both mean that the switch position is not saved.
    return std::make_shared<KeysService>(dir != nullptr && *dir != '\0' ? std::string(dir) + "/" + kSwitchFileName
                                                                         : std::string());
}
std::shared_ptr<StatusLightsService> status_lights_service_make() { return std::make_shared<StatusLightsService>(); }

}  // namespace sim::coprocessor
