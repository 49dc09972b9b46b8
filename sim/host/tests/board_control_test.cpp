// The board's scenario commands through the control interface, against the
// board's models (no firmware runs here).
#include <gtest/gtest.h>
#include <sim/board/charger.h>
#include <sim/board/light_sensor.h>
#include <sim/board/pd_source.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "board_scenario.h"
#include "control.h"

namespace {

// Gives a test its own folder under /tmp and points K47_STATE_DIR at it for as long as the object
// lives. Declare it before the first command, so that what the commands save lands there. It
// covers files only: the scenarios held by the board's models are not reset between tests.
struct StateFolder {
    std::string path;
    StateFolder() {
        // mkdtemp replaces the six X's in place, so the template has to be a writable array and
        // not a pointer to a literal.
        char tmpl[] = "/tmp/k47-board-control-XXXXXX";
        path = ::mkdtemp(tmpl);
        ::setenv("K47_STATE_DIR", path.c_str(), 1);
    }
    ~StateFolder() {
        ::unsetenv("K47_STATE_DIR");
        std::filesystem::remove_all(path);
    }
};

// True when the reply's last three characters are "ok\n". The size test comes first because
// `size() - 3` would wrap round for a shorter reply and make compare throw.
bool ok(const std::string& reply) {
    return reply.size() >= 3 && reply.compare(reply.size() - 3, 3, "ok\n") == 0;
}

// The commands build on one another: each changes its own part of the scenario and leaves the
// rest, so the summary and the saved line at the end show them all together.
TEST(BoardControl, PowerCommandsSetTheChargersScenario) {
    StateFolder folder;
    std::string reply = k47sim::control_execute("power usb off");
    EXPECT_TRUE(ok(reply)) << reply;
    EXPECT_EQ(sim::board::board_charger().scenario().input_mv, 0);
    reply = k47sim::control_execute("power battery 3650 -420");
    EXPECT_NE(reply.find("battery present 3650 mV -420 mA"), std::string::npos) << reply;
    EXPECT_EQ(sim::board::board_charger().scenario().battery_ma, -420);
    EXPECT_TRUE(ok(k47sim::control_execute("power temperature -12.5")));
    EXPECT_EQ(sim::board::board_charger().scenario().temperature_c, -12.5);
    EXPECT_TRUE(ok(k47sim::control_execute("power battery absent")));
    EXPECT_FALSE(sim::board::board_charger().scenario().battery_present);
    EXPECT_TRUE(ok(k47sim::control_execute("power usb 9000")));
    // Read from the register model rather than the scenario, to show that the new input voltage
    // gets through to what a driver would read.
    EXPECT_EQ(sim::board::board_charger().reg(0x1B) & 0x01, 0x01);  // VBUS present
    reply = k47sim::control_execute("power");
    EXPECT_NE(reply.find("usb 9000 mV, battery absent"), std::string::npos) << reply;
    // Kept in the state folder for the next firmware run.
    std::ifstream saved(folder.path + "/board_scenario.txt");
    std::string line;
    std::getline(saved, line);
    // rfind with position 0 is a starts-with test, so what follows the fifth field is free to
    // differ. The battery's 3650 and -420 are still saved although the battery is absent by now,
    // which the 0 after the temperature records.
    EXPECT_EQ(line.rfind("9000.000 3650.000 -420.000 -12.500 0 ", 0), 0u) << line;
}

// The next start of k47-sim says what it carries over; a default power scenario (or only the
// light changed), a missing file and a damaged one say nothing.
TEST(BoardControl, APowerScenarioKeptFromTheLastRunIsSaidAtTheNextStart) {
    StateFolder folder;
    EXPECT_EQ(k47sim::board_scenario_carried_over(folder.path), "") << "no file";
    // Set although it is the default: the charger keeps what an earlier test in this process gave
    // it, such as -12.5, and the message below must say 25.0.
    EXPECT_TRUE(ok(k47sim::control_execute("power temperature 25")));
    EXPECT_TRUE(ok(k47sim::control_execute("power usb off")));
    EXPECT_TRUE(ok(k47sim::control_execute("power battery 3000 -300")));
    const std::string said = k47sim::board_scenario_carried_over(folder.path);
    EXPECT_EQ(said.rfind("power scenario from the last run: usb 0 mV, battery present 3000 mV -300 mA, temperature "
                         "25.0 C (the control commands \"power usb 5000; power battery 3900 500; power temperature 25\" "
                         "give back the default, or remove " + folder.path + "/board_scenario.txt",
                         0),
              0u)
        << said;
    EXPECT_EQ(said.find('\n'), std::string::npos) << "one line";
    // The three power commands are the ones the message itself recommends, so this also proves its
    // advice. The light command changes something that must not count as a kept power scenario.
    for(const char* line : {"power usb 5000", "power battery 3900 500", "power temperature 25", "light 20"})
        EXPECT_TRUE(ok(k47sim::control_execute(line))) << line;
    EXPECT_EQ(k47sim::board_scenario_carried_over(folder.path), "");
    // The temporary stream closes at the end of the statement, so the damaged text is on disk
    // before the next call reads it.
    std::ofstream(folder.path + "/board_scenario.txt") << "0 3000 nonsense\n";
    EXPECT_EQ(k47sim::board_scenario_carried_over(folder.path), "");
}

TEST(BoardControl, BadWordsAreErrorsAndChangeNothing) {
    StateFolder folder;
    // A copy, not a reference, so a change made by one of the commands below could not show up in
    // it too.
    const sim::board::PowerScenario before = sim::board::board_charger().scenario();
    for(const char* line : {"power usb 5V", "power battery 6000", "power current", "power temperature nan",
                            "power frequency 50", "light -3", "light 100 3", "light 1 2 3", "back_panel jpeg",
                            "audio now"}) {
        SCOPED_TRACE(line);
        const std::string reply = k47sim::control_execute(line);
        EXPECT_EQ(reply.rfind("error ", 0), 0u) << reply;
    }
    // A parser that took the leading digits of "5V" would leave 5 mV here.
    EXPECT_EQ(sim::board::board_charger().scenario().input_mv, before.input_mv);
}

TEST(BoardControl, LightSetsTheSensorsScenarioAndBackPanelWritesItsPng) {
    StateFolder folder;
    std::string reply = k47sim::control_execute("light 1234.5 0.6");
    EXPECT_NE(reply.find("1234.5 lux, infrared ratio 0.60"), std::string::npos) << reply;
    // 1234.5 has an exact binary form, so an exact comparison of the floating-point value holds.
    EXPECT_EQ(sim::board::board_light_sensor().scenario().lux, 1234.5);
    reply = k47sim::control_execute("back_panel png");
    EXPECT_TRUE(ok(reply)) << reply;
    EXPECT_TRUE(std::filesystem::exists(folder.path + "/back_display.png"));
    EXPECT_NE(k47sim::control_execute("back_panel").find("off, contrast"), std::string::npos);
    EXPECT_NE(k47sim::control_execute("audio").find("amplifier off"), std::string::npos);
    EXPECT_NE(k47sim::control_execute("help").find("power [usb"), std::string::npos);
}

}  // namespace

namespace {

TEST(BoardControl, PdCommandsSetUpTheSourceAndKeepItInTheStateFolder) {
    StateFolder folder;
    // Each word is one supply: fixed:mV:mA, or pps:lowest-highest:mA. The reply numbers them from
    // 1 in the order given, so [2] is the 9000 mV one.
    std::string reply = k47sim::control_execute("pd supplies fixed:5000:3000 fixed:9000:2000 pps:3300-11000:3000");
    EXPECT_TRUE(ok(reply)) << reply;
    EXPECT_NE(reply.find("[2] fixed 9000 mV 2000 mA [3] pps 3300-11000 mV 3000 mA"), std::string::npos) << reply;
    reply = k47sim::control_execute("pd attach cc2 1.5");
    EXPECT_NE(reply.find("pd source: CC2 1.5 A, PD"), std::string::npos) << reply;
    EXPECT_EQ(sim::board::board_pd_source().line(), 2u);
    EXPECT_TRUE(ok(k47sim::control_execute("pd protocol off")));
    EXPECT_TRUE(ok(k47sim::control_execute("pd answer reject")));
    EXPECT_TRUE(ok(k47sim::control_execute("pd hard_reset")));
    reply = k47sim::control_execute("pd log");
    EXPECT_NE(reply.find("src attach CC2\nsrc HardReset"), std::string::npos) << reply;
    std::ifstream saved(folder.path + "/pd_source.txt");
    std::string line;
    std::getline(saved, line);
    // The supplies are saved in the same words the command takes, after the answer word.
    EXPECT_EQ(line, "2 2 0 reject fixed:5000:3000 fixed:9000:2000 pps:3300-11000:3000");
    reply = k47sim::control_execute("pd detach");
    // "Type-C only" comes from the earlier "pd protocol off", which outlasts the detach; the
    // attach reply said PD.
    EXPECT_NE(reply.find("pd source: detached, Type-C only"), std::string::npos) << reply;
    for(const char* bad : {"pd attach cc3", "pd attach cc1 2.0", "pd supplies fixed:5000", "pd supplies pps:9000-5000:1000",
                           "pd supplies fixed:5V:3000", "pd answer maybe", "pd discard -1", "pd launch"}) {
        reply = k47sim::control_execute(bad);
        EXPECT_EQ(reply.rfind("error ", 0), 0u) << bad << ": " << reply;
    }
    // The refused "pd supplies" lines must leave the first list whole, neither emptied nor cut
    // short.
    EXPECT_EQ(sim::board::board_pd_source().supplies().size(), 3u);
}

}  // namespace
