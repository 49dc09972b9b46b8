// The firmware process: the firmware image brings `main`; this file only
// anchors the executable (the image is an archive whose members the linker
// takes for the symbols they define). Before the firmware starts, it serves
// the control socket k47-sim handed over, powers the radio co-processor's
// emulator up beside it and joins the window to it: the window's keys become
// the co-processor's key packets (held as long in device time as in the person's, window_keys.h), its light row shows the status lights. SIGTERM
// works the device's power switch (power_switch.cpp).
//
// k47-sim starts this process ahead of its run, parked: the first constructor waits on the
// gate named by K47_GATE_FD until the launcher hands over the run's environment, before any
// other initialiser of the program runs.
#include "control.h"
#include "face.h"
#include "power_switch.h"
#include "sim/coprocessor/coprocessor.h"
#include "sim/coprocessor/services.h"
#include "window_keys.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

extern "C" int main(void);
[[maybe_unused]] static int (*const k47_firmware_entry)(void) = main;

namespace {

// Waits until the launcher opens the gate, then takes the environment it sends (entries ended
// by NUL bytes) as this process's own. The launcher closing the gate without a word, or
// ending (the parent's death signal), ends this process before it did anything. No other
// thread exists yet.
__attribute__((constructor(101))) void await_launcher() {
    const char* named = std::getenv("K47_GATE_FD");
    if(named == nullptr || *named == '\0') return;
    const int gate = std::atoi(named);
    std::string message;
    char buf[4096];
    for(;;) {
        const ssize_t n = ::read(gate, buf, sizeof(buf));
        if(n < 0 && errno == EINTR) continue;
        if(n <= 0) break;
        message.append(buf, static_cast<size_t>(n));
    }
    ::close(gate);
    if(message.empty() || message.back() != '\0') ::_exit(0);
    // The strings stay for the process's life, its exit included (putenv keeps them, not
    // copies, and threads may still read the environment while the destructors run).
    static std::vector<std::string>& entries = *new std::vector<std::string>;
    for(size_t at = 0; at < message.size();) {
        const size_t end = message.find('\0', at);
        entries.emplace_back(message, at, end - at);
        at = end + 1;
    }
    ::clearenv();
    for(std::string& e : entries)
        if(e.find('=') != std::string::npos) ::putenv(e.data());
}

// The device's time runs this many times host time (K47_SIM_TIME_SCALE, as the kernel reads it).
double time_scale() {
    const char* text = std::getenv("K47_SIM_TIME_SCALE");
    const double scale = text != nullptr && *text != '\0' ? std::strtod(text, nullptr) : 1.0;
    return scale > 0 ? scale : 1.0;
}

// The buttons held in the window, replayed to the co-processor's keys in device time.
k47sim::WindowKeyHolds& window_holds(sim::coprocessor::Coprocessor& coprocessor) {
    static k47sim::WindowKeyHolds holds(
        {[] {
             return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now().time_since_epoch())
                                              .count());
         },
         [&coprocessor] { return coprocessor.now_ms(); },
         [&coprocessor](uint64_t due_ms, std::function<void()> fn) { coprocessor.call_at(due_ms, std::move(fn)); }},
        time_scale(), [&coprocessor](unsigned key, bool pressed) {
            auto* keys = dynamic_cast<sim::coprocessor::KeysService*>(coprocessor.service(0));
            if(keys != nullptr) keys->button(static_cast<sim::coprocessor::Button>(key), pressed);
        });
    return holds;
}

// A window key as a person's hand on the board: the buttons held as long as the key (in
// device time), the number keys set the switch, Up and Down turn the encoder.
void window_key(sim::coprocessor::Coprocessor& coprocessor, const std::string& key, bool pressed) {
    static const std::map<std::string, sim::coprocessor::Button> buttons = {
        {"Return", sim::coprocessor::Button::Ok},
        {"Backspace", sim::coprocessor::Button::Back},
        {"Escape", sim::coprocessor::Button::Back},
        {"Space", sim::coprocessor::Button::Start}};
    static const std::map<std::string, std::string> pressed_only = {
        {"1", "switch zolt"}, {"2", "switch status"}, {"3", "switch off"}, {"4", "switch apps"},
        {"5", "switch settings"}, {"Up", "encoder 1"}, {"Down", "encoder -1"}};
    if(const auto b = buttons.find(key); b != buttons.end()) {
        const unsigned index = static_cast<unsigned>(b->second);
        if(pressed) {
            window_holds(coprocessor).down(index);
        } else {
            window_holds(coprocessor).up(index);
        }
    } else if(const auto p = pressed_only.find(key); p != pressed_only.end() && pressed) {
        k47sim::control_execute(p->second);
    }
}

[[maybe_unused]] const bool k47_control_served = [] {
    sim::coprocessor::Coprocessor& coprocessor = sim::coprocessor::coprocessor_start_default();
    k47sim::control_serve_from_environment();
    k47sim::power_switch_install();
    k47sim::face_set_key_hook(
        [&coprocessor](const std::string& key, bool pressed) { window_key(coprocessor, key, pressed); });
    k47sim::face_set_switch_position([&coprocessor] {
        auto* keys = dynamic_cast<sim::coprocessor::KeysService*>(coprocessor.service(0));
        return keys != nullptr ? static_cast<int>(keys->switch_position()) : -1;
    });
    k47sim::face_set_status_lights([&coprocessor] {
        const sim::coprocessor::LightsCommand now = sim::coprocessor::status_lights_now(coprocessor);
        return std::vector<k47sim::FaceColor>{{now.r, now.g, now.b}};
    });
    return true;
}();

}  // namespace
