// The board's scenarios as the state folder keeps them ("board_scenario.txt", one line of
// numbers: usb mV, battery mV, battery mA, temperature, battery present, lux, infrared ratio),
// so that a reset, and the next start of k47-sim, find the world outside as it was. Read by
// the firmware's board commands (control_board.cpp) and by the launcher, which says at its
// start which power scenario it carries over.
#pragma once

#include <optional>
#include <string>

namespace k47sim {

constexpr const char* kBoardScenarioFileName = "board_scenario.txt";

struct BoardScenario {
    double usb_mv, battery_mv, battery_ma, temperature_c;
    bool battery_present;
    double lux, infrared_ratio;
};

// What a fresh board has (sim::board::board_start).
constexpr BoardScenario kBoardScenarioDefault = {5000, 3900, 500, 25, true, 300, 0.3};

// The file's scenario; none when it is missing or damaged.
std::optional<BoardScenario> board_scenario_read(const std::string& path);
// Replaces the file whole; false when it cannot be written.
bool board_scenario_write(const std::string& path, const BoardScenario& s);
// "usb 5000 mV, battery present 3900 mV 500 mA, temperature 25.0 C"
std::string board_scenario_describe_power(const BoardScenario& s);
bool board_scenario_power_is_default(const BoardScenario& s);
// The launcher's line for a power scenario carried over into the state folder `dir`, or ""
// when the file holds the default power scenario (or none).
std::string board_scenario_carried_over(const std::string& dir);

}  // namespace k47sim
