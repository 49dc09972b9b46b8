// The channel services of this emulator: keys (channel 0) and status lights (channel 3).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "sim/coprocessor/coprocessor.h"

namespace sim::coprocessor {

enum class Button : uint8_t { Ok = 0, Back = 1, Start = 2 };
constexpr unsigned kSwitchPositions = 5;

// The 6-byte key packets (packet type, padding, device, padding, two data bytes).
std::vector<uint8_t> keys_packet_button(Button button, bool press);
std::vector<uint8_t> keys_packet_switch(uint8_t position);
std::vector<uint8_t> keys_packet_encoder(int16_t delta);
std::vector<uint8_t> keys_packet_abs_done();

// Channel 0. At the first sync after a boot: one press per held button, the
// switch position, then "absolute state sent"; afterwards what the person or
// a test does. Control: "key", "switch", "encoder".
class KeysService final : public ChannelService {
public:
    uint8_t channel() const override { return 0; }
    const char* name() const override { return "keys"; }
    void on_boot_sync() override;
    void register_commands() override;

    void button(Button button, bool press);
    void click(Button button);
    void set_switch(uint8_t position);
    void turn(int steps);  // one packet per step, delta +1 or -1

    uint8_t held();           // bit per button
    uint8_t switch_position();

private:
    std::mutex m_;
    uint8_t held_ = 0;
    uint8_t switch_ = 0;
};

struct LightsCommand {
    uint8_t preset, b, g, r;
};

// Channel 3. Records every 4-byte command. Control: "lights".
class StatusLightsService final : public ChannelService {
public:
    uint8_t channel() const override { return 3; }
    const char* name() const override { return "status_lights"; }
    void on_frame(const uint8_t* data, size_t size) override;
    void register_commands() override;

    std::vector<LightsCommand> commands();
    uint64_t malformed();
    // What the lights show now: the last command, all zero (off) before any.
    LightsCommand now();

private:
    std::mutex m_;
    std::vector<LightsCommand> commands_;
    uint64_t malformed_ = 0;
};

// The lights of `coprocessor` as a window draws them (off when it has no channel 3 service).
LightsCommand status_lights_now(Coprocessor& coprocessor);

}  // namespace sim::coprocessor
