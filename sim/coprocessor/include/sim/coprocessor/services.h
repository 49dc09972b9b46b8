// The channel services of this emulator: keys (channel 0), status lights (channel 3) and
// the co-processor's command line (channel 4).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/coprocessor/coprocessor.h"
#include "sim/chip/bounded_log.h"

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
// a test does. Control: "key", "switch", "encoder". The switch is a physical
// one: given a file (`switch_path`), its position is kept there, so a reset or
// a power cycle (a new emulator) finds it where it was.
class KeysService final : public ChannelService {
public:
    explicit KeysService(std::string switch_path = "");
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
    std::string switch_path_;
};

// The file in the state folder that keeps the mode switch's position.
constexpr const char* kSwitchFileName = "switch.txt";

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
    sim::chip::BoundedLog<LightsCommand> commands_{kHistory};  // the latest, for tests
    uint64_t malformed_ = 0;
};

// The lights of `coprocessor` as a window draws them (off when it has no channel 3 service).
LightsCommand status_lights_now(Coprocessor& coprocessor);

// What the radio test programs behind the command line do, for tests and the control socket.
struct PerKnobs {
    unsigned loss_percent = 0;   // share of the packets heard whose checksum fails
    int rssi = -48;              // the signal strength a receiving test reports
    uint64_t period_ms = 100;    // a running test reports its counters this often
    bool never_start = false;    // a program started never confirms its start
    bool non_numeric = false;    // counters come as a word instead of a number
    bool no_spaces = false;      // report lines come without any space
    uint64_t no_line_end_ms = 0; // the next report's line end follows this much later (once)
};

// A test program's state: which one runs, its last parameters, and its totals since its
// last start.
struct PerStatus {
    std::string program;  // "ble_per_test", "wifi_rf_test" or empty
    bool running = false;
    bool receiving = false;
    std::vector<std::string> commands;  // every line the program took, in order
    uint64_t sent = 0, passed = 0, failed = 0;
};

// Channel 4: the co-processor's command line, one session at a time. A message is a
// status byte (type in bits 7..6: 0 open, 1 close, 2 data; length in bits 5..0) and, for
// data, 1 to 63 terminal bytes. An opened session gets the prompt "\r\n917>: "; typed
// bytes are echoed and Return runs the line: "help", "device_info" (the emulator's
// properties as "%-30s: %s" lines), "exit" (the co-processor closes the session) and the
// radio test programs "ble_per_test" and "wifi_rf_test" (per_programs.cpp), which take the
// lines that follow until their own "exit".
class CliService final : public ChannelService, public std::enable_shared_from_this<CliService> {
public:
    uint8_t channel() const override { return 4; }
    const char* name() const override { return "cli"; }
    void on_frame(const uint8_t* data, size_t size) override;
    void on_boot_sync() override;
    void register_commands() override;

    bool session_open();
    uint64_t sessions();   // opened since start
    uint64_t malformed();  // messages whose size does not fit their status byte
    std::vector<std::string> lines();  // every line run, in order

    PerKnobs per_knobs();
    void set_per_knobs(const PerKnobs& knobs);
    PerStatus per_status();

private:
    enum class Program { None, Ble, Wifi };
    void type_locked(uint8_t byte, std::string& out, bool& close);
    void run_locked(const std::string& line, std::string& out, bool& close);
    void send_text(const std::string& text);
    void send_close();
    // The test programs (per_programs.cpp).
    void program_start_locked(Program program, std::string& out);
    void program_line_locked(const std::string& line, std::string& out);
    void program_end_locked();
    void test_start_locked(bool receiving, uint64_t report_ms);
    void test_stop_locked(std::string& out);
    void report(uint64_t generation);
    std::string report_locked();
    void totals_locked();
    uint64_t packets_by_locked(uint64_t now_ms);
    const char* program_tag_locked() const;

    std::mutex m_;
    bool open_ = false;
    std::string line_;
    sim::chip::BoundedLog<std::string> lines_{kHistory};  // the latest, for tests
    uint64_t sessions_ = 0;
    uint64_t malformed_ = 0;

    Program program_ = Program::None;
    PerKnobs knobs_;
    PerStatus per_;
    std::map<std::string, std::string> params_;
    uint64_t generation_ = 0;  // a report of an earlier test finds another number and ends
    uint64_t started_ms_ = 0;
    uint64_t report_ms_ = 100;
    uint64_t reported_sent_ = 0, reported_passed_ = 0, reported_failed_ = 0;
};

}  // namespace sim::coprocessor
