/*
 * Turns a scenario into one text line of seven numbers and back, and words its power part for
 * people. Writing goes through a second file and a rename, while reading yields either seven
 * parsed values or nothing. The carried-over message builds on both the reader and the default
 * check, and spells out the commands that undo the difference.
 */
#include "board_scenario.h"

#include <cstdio>

namespace k47sim {

std::optional<BoardScenario> board_scenario_read(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "r");
    if(f == nullptr) return std::nullopt;
    BoardScenario s{};
    int present = 1;
    const int n = std::fscanf(f, "%lf %lf %lf %lf %d %lf %lf", &s.usb_mv, &s.battery_mv, &s.battery_ma,
                              &s.temperature_c, &present, &s.lux, &s.infrared_ratio);
    std::fclose(f);
    // An empty or cut-off line converts fewer than seven values and gives no scenario rather than
    // a half-filled one.
    if(n != 7) return std::nullopt;
    s.battery_present = present != 0;
    return s;
}

bool board_scenario_write(const std::string& path, const BoardScenario& s) {
    const std::string temp = path + ".new";
    std::FILE* f = std::fopen(temp.c_str(), "w");
    if(f == nullptr) return false;
    std::fprintf(f, "%.3f %.3f %.3f %.3f %d %.3f %.4f\n", s.usb_mv, s.battery_mv, s.battery_ma, s.temperature_c,
                 s.battery_present ? 1 : 0, s.lux, s.infrared_ratio);
    // fclose flushes the buffered text, so a full disk shows up here, before the rename replaces
    // the previous file.
    return std::fclose(f) == 0 && std::rename(temp.c_str(), path.c_str()) == 0;
}

std::string board_scenario_describe_power(const BoardScenario& s) {
    char text[160];
    std::snprintf(text, sizeof(text), "usb %.0f mV, battery %s %.0f mV %.0f mA, temperature %.1f C", s.usb_mv,
                  s.battery_present ? "present" : "absent", s.battery_mv, s.battery_ma, s.temperature_c);
    return text;
}

bool board_scenario_power_is_default(const BoardScenario& s) {
    const BoardScenario& d = kBoardScenarioDefault;
    // Exact comparison works because a default such as 3900 is written as "3900.000" and reads
    // back unchanged.
    return s.usb_mv == d.usb_mv && s.battery_mv == d.battery_mv && s.battery_ma == d.battery_ma &&
           s.temperature_c == d.temperature_c && s.battery_present == d.battery_present;
}

std::string board_scenario_carried_over(const std::string& dir) {
    const std::string path = dir + "/" + kBoardScenarioFileName;
    const std::optional<BoardScenario> s = board_scenario_read(path);
    if(!s || board_scenario_power_is_default(*s)) return "";
    const BoardScenario& d = kBoardScenarioDefault;
    char reset[200];
    // Giving the battery its numbers also marks it present, so an absent battery needs no further
    // command.
    std::snprintf(reset, sizeof(reset), "power usb %.0f; power battery %.0f %.0f; power temperature %.0f", d.usb_mv,
                  d.battery_mv, d.battery_ma, d.temperature_c);
    return "power scenario from the last run: " + board_scenario_describe_power(*s) + " (the control commands \"" +
           reset + "\" give back the default, or remove " + path + " before the start)";
}

}  // namespace k47sim
