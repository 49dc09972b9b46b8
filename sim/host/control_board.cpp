// The board's scenario commands on the control interface: the power supply
// and battery, the ambient light, the back panel's snapshot and the sound
// path. Files go only into the state folder, under fixed names. The
// scenarios are kept in the state folder too, so a reset of the firmware
// (a new process) finds the world outside as it was.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "board_scenario.h"
#include "control.h"
#include "sim/board/audio.h"
#include "sim/board/board.h"
#include "sim/board/charger.h"
#include "sim/board/light_sensor.h"
#include "sim/board/oled.h"
#include "sim/chip/core.h"
#include "sim/chip/i2c.h"

namespace {

using Args = std::vector<std::string>;

// A finite number within [low, high], the whole word.
double number(const std::string& word, double low, double high) {
    // `end` shows where parsing stopped, so "5V" is refused instead of being read as 5.
    char* end = nullptr;
    const double v = std::strtod(word.c_str(), &end);
    // strtod also accepts "nan" and "inf". NaN must be caught here, because it compares false with
    // both limits and would pass the range check below.
    if(word.empty() || end == nullptr || *end != '\0' || !std::isfinite(v))
        throw std::runtime_error("not a number: " + word);
    if(v < low || v > high) throw std::runtime_error(word + " is outside " + std::to_string(low) + ".." +
                                                     std::to_string(high));
    return v;
}

// Gives "" when no state folder is set; saving and loading scenarios then do nothing, and the back
// panel's image is refused.
std::string state_file(const char* name) {
    const char* dir = std::getenv("K47_STATE_DIR");
    if(dir == nullptr || *dir == '\0') return "";
    return std::string(dir) + "/" + name;
}

// The scenarios, kept in the state folder (board_scenario.h).
void save_scenarios() {
    const std::string path = state_file(k47sim::kBoardScenarioFileName);
    if(path.empty()) return;
    // Both devices are read back because the file keeps power and light on one line: a change to
    // one must carry the other's current values along.
    const sim::board::PowerScenario p = sim::board::board_charger().scenario();
    const sim::board::LightScenario l = sim::board::board_light_sensor().scenario();
    k47sim::board_scenario_write(path, {p.input_mv, p.battery_mv, p.battery_ma, p.temperature_c, p.battery_present,
                                        l.lux, l.infrared_ratio});
}

void load_scenarios() {
    const std::string path = state_file(k47sim::kBoardScenarioFileName);
    if(path.empty()) return;
    const std::optional<k47sim::BoardScenario> s = k47sim::board_scenario_read(path);
    if(!s) return;  // a damaged file leaves the defaults
    // Copied field by field into the two devices' own types; the light values travel in the same
    // record as the power values.
    sim::board::PowerScenario p;
    p.input_mv = s->usb_mv;
    p.battery_mv = s->battery_mv;
    p.battery_ma = s->battery_ma;
    p.temperature_c = s->temperature_c;
    p.battery_present = s->battery_present;
    sim::board::LightScenario l;
    l.lux = s->lux;
    l.infrared_ratio = s->infrared_ratio;
    sim::board::board_charger().set_scenario(p);
    sim::board::board_light_sensor().set_scenario(l);
}

std::string describe(const sim::board::PowerScenario& s) {
    // The two zeros fill lux and infrared ratio, which the power description does not print.
    return k47sim::board_scenario_describe_power(
        {s.input_mv, s.battery_mv, s.battery_ma, s.temperature_c, s.battery_present, 0, 0});
}

std::string power(const Args& a) {
    sim::board::Charger& charger = sim::board::board_charger();
    // Changes go into this copy and reach the charger after all words have parsed, so a bad number
    // in "power battery 3700 x" leaves the charger as it was.
    sim::board::PowerScenario s = charger.scenario();
    if(a.size() == 1) return describe(s);
    const std::string& what = a[1];
    if(what == "cut" && a.size() == 2) {
        // The supply and the battery gone at once: whatever the card was doing stops there.
        std::fprintf(stderr, "k47-sim: power cut from the control socket\n");
        // Nothing is set or saved on this path, so the next start finds the scenario that was last
        // stored.
        sim::chip::process_end(K47ExitCodePowerCut);
    }
    if(what == "usb" && a.size() == 3) {
        s.input_mv = a[2] == "off" ? 0 : number(a[2], 0, 25000);
    } else if(what == "battery" && a.size() == 3 && (a[2] == "absent" || a[2] == "present")) {
        // This case must come before the numeric one, which also takes three words and would
        // reject "absent" as not a number. Voltage and current are kept, so "present" brings the
        // same battery back.
        s.battery_present = a[2] == "present";
    } else if(what == "battery" && (a.size() == 3 || a.size() == 4)) {
        // Without a fourth word the current stays: after 500 mA, "power battery 3700" gives 3700
        // mV at 500 mA. Setting a voltage also puts an absent battery back.
        s.battery_mv = number(a[2], 0, 5000);
        if(a.size() == 4) s.battery_ma = number(a[3], -5000, 5000);
        s.battery_present = true;
    } else if(what == "current" && a.size() == 3) {
        s.battery_ma = number(a[2], -5000, 5000);
    } else if(what == "temperature" && a.size() == 3) {
        s.temperature_c = number(a[2], -40, 125);
    } else {
        throw std::runtime_error(
            "usage: power [usb <mV>|off | battery <mV> [<mA>] | battery absent|present | current <mA> | "
            "temperature <C> | cut]");
    }
    // The charger is set first because save_scenarios reads the values from it, not from this
    // copy.
    charger.set_scenario(s);
    save_scenarios();
    return describe(s);
}

std::string light(const Args& a) {
    sim::board::LightSensor& sensor = sim::board::board_light_sensor();
    sim::board::LightScenario s = sensor.scenario();
    // Unplugging the sensor from the bus lasts until "light present" or the next reset.
    if(a.size() == 2 && (a[1] == "absent" || a[1] == "present")) {
        // Detaching puts a null device at the sensor's address. This returns before the save
        // below, so the absence is not stored, and the sensor's scenario keeps its values.
        sim::chip::i2c_attach(sim::board::kLightSensorAddress, a[1] == "present" ? &sensor : nullptr);
        return a[1] == "present" ? "sensor present" : "sensor absent";
    }
    // With no further word this is a plain query: nothing is set or saved, and the current values
    // are reported. Surplus words throw before the sensor is touched, although the copy has
    // already changed.
    if(a.size() >= 2) s.lux = number(a[1], 0, 100000);
    if(a.size() == 3) s.infrared_ratio = number(a[2], 0, 2.12);
    if(a.size() > 3) throw std::runtime_error("usage: light [<lux> [<infrared ratio>] | absent | present]");
    if(a.size() >= 2) {
        sensor.set_scenario(s);
        save_scenarios();
    }
    char text[96];
    std::snprintf(text, sizeof(text), "%.1f lux, infrared ratio %.2f", s.lux, s.infrared_ratio);
    return text;
}

std::string back_panel(const Args& a) {
    sim::board::Oled& oled = sim::board::board_oled();
    if(a.size() == 1) {
        char text[64];
        std::snprintf(text, sizeof(text), "%s, contrast %u", oled.display_on() ? "on" : "off",
                      static_cast<unsigned>(oled.contrast()));
        return text;
    }
    if(a.size() == 2 && a[1] == "png") {
        // The client chooses no path: the name is fixed, and the reply is the full path of the
        // written image.
        const std::string path = state_file(sim::board::kBackPanelFileName);
        if(path.empty()) throw std::runtime_error("no state folder");
        if(!oled.write_png(path)) throw std::runtime_error("cannot write " + path);
        return path;
    }
    throw std::runtime_error("usage: back_panel [png]");
}

std::string audio(const Args& a) {
    if(a.size() != 1) throw std::runtime_error("usage: audio");
    sim::board::Amplifier& amp = sim::board::board_amplifier();
    // The file holds all that played once the reply is out.
    sim::board::board_audio_sink().sync();
    char text[160];
    // The sample count is read after the sync above, so it belongs with the file contents the
    // reply points to. Without a state folder the speaker's path prints as empty.
    std::snprintf(text, sizeof(text), "amplifier %s, %u pulses, %llu samples played, speaker %s",
                  amp.on() ? "on" : "off", amp.pulses(),
                  static_cast<unsigned long long>(sim::board::board_audio_sink().samples()),
                  state_file(sim::board::kSpeakerFileName).c_str());
    return text;
}

// The device's time since its reset as its SysTick counts it (the console's stamps).
std::string clock(const Args& a) {
    if(a.size() != 1) throw std::runtime_error("usage: clock");
    char text[48];
    // Nanoseconds to milliseconds with microsecond digits: 1234567 ns prints as "1.235 ms".
    std::snprintf(text, sizeof(text), "%.3f ms", static_cast<double>(sim::chip::systick_device_ns()) / 1e6);
    return text;
}

// Runs during static initialization, before main. The order matters: the board is started, the
// stored scenario is laid over its starting values, and then the commands are registered, so a
// client cannot reach a board that is still being restored.
[[maybe_unused]] const bool registered = [] {
    sim::board::board_start(state_file(sim::board::kSpeakerFileName));
    load_scenarios();
    k47sim::control_register("power",
                             "power [usb <mV>|off | battery <mV> [<mA>] | battery absent|present | current <mA> | "
                             "temperature <C> | cut]: the supply and battery the charger sees; cut takes both away at "
                             "once (the process ends without a reply)",
                             power);
    k47sim::control_register("light", "light [<lux> [<infrared ratio>] | absent | present]: the ambient light the sensor sees, or the "
                             "sensor taken off its bus (until present or a reset)", light);
    k47sim::control_register("back_panel", "back_panel [png]: the OLED's state, or its image as back_display.png",
                             back_panel);
    k47sim::control_register("audio", "audio: the amplifier and the speaker's file", audio);
    k47sim::control_register("clock", "clock: the device's time since its reset, in ms (as the console stamps it)", clock);
    return true;
}();

}  // namespace
