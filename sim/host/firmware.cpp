// The firmware process: the firmware image brings `main`; this file only
// anchors the executable (the image is an archive whose members the linker
// takes for the symbols they define). Before the firmware starts, it serves
// the control socket k47-sim handed over, powers the radio co-processor's
// emulator up beside it and joins the window to it: the window's keys become
// the co-processor's key packets, its light row shows the status lights. SIGTERM
// works the device's power switch (power_switch.cpp).
#include "control.h"
#include "face.h"
#include "power_switch.h"
#include "sim/coprocessor/coprocessor.h"
#include "sim/coprocessor/services.h"

#include <map>
#include <string>

extern "C" int main(void);
[[maybe_unused]] static int (*const k47_firmware_entry)(void) = main;

namespace {

// A window key as the control commands a person would send: the buttons follow the key,
// the number keys set the switch, Up and Down turn the encoder.
void window_key(const std::string& key, bool pressed) {
    static const std::map<std::string, std::string> buttons = {
        {"Return", "ok"}, {"Backspace", "back"}, {"Escape", "back"}, {"Space", "start"}};
    static const std::map<std::string, std::string> pressed_only = {
        {"1", "switch zolt"}, {"2", "switch status"}, {"3", "switch off"}, {"4", "switch apps"},
        {"5", "switch settings"}, {"Up", "encoder 1"}, {"Down", "encoder -1"}};
    std::string command;
    if(const auto b = buttons.find(key); b != buttons.end()) {
        command = "key " + b->second + (pressed ? " press" : " release");
    } else if(const auto p = pressed_only.find(key); p != pressed_only.end() && pressed) {
        command = p->second;
    } else {
        return;
    }
    k47sim::control_execute(command);
}

[[maybe_unused]] const bool k47_control_served = [] {
    sim::coprocessor::Coprocessor& coprocessor = sim::coprocessor::coprocessor_start_default();
    k47sim::control_serve_from_environment();
    k47sim::power_switch_install();
    k47sim::face_set_key_hook(window_key);
    k47sim::face_set_status_lights([&coprocessor] {
        const sim::coprocessor::LightsCommand now = sim::coprocessor::status_lights_now(coprocessor);
        return std::vector<k47sim::FaceColor>{{now.r, now.g, now.b}};
    });
    return true;
}();

}  // namespace
