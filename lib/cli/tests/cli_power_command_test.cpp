// The command "power" in a shell: its usage, the property listings, every sub-command's
// argument rules and the call each one makes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cli_shell.h"
#include "cli_test_support.h"
#include "core/kernel.h"
#include "core/record.h"
#include "core/thread_list.h"
#include "power.h"
#include "vexa_test_boot.h"

// Drives the power command through a shell and compares its exact output with the power_test
// variables, which record the calls it makes and supply the data it prints. Most tests go through
// one helper that boots the kernel, registers the power record, starts the shell and hands over a
// function that runs a line. The test for a refused power-off builds its own shells instead,
// because it has to type, wait and hang up while the command is still running. The variables are
// global, so a case resets those whose old value could hide a missing call.
extern "C" void power_cli_command(PipeSide* pipe, VexaString* args, void* context);
extern "C" PowerInfo power_test_info;
extern "C" PowerPdInfo power_test_pd_info;
extern "C" int power_test_off_refusals;
extern "C" int power_test_off_calls;
extern "C" int power_test_reboot_mode;
extern "C" int power_test_charge_enable;
extern "C" uint32_t power_test_charge_current;
extern "C" uint32_t power_test_pd_mode;

namespace {

const std::string kUsage =
    "Usage:\r\npower <cmd> <args>\r\nCmd list:\r\n\tinfo\t - power information\r\n\toff\t - shutdown power\r\n"
    "\treboot\t - reboot\r\n\tboot\t - reboot to DFU bootloader\r\n\tch\t - charge on/off\r\n"
    "\tch_current\t - charge current limit\r\n\tpd_info\t - USB PD info\r\n\tpd_set\t - Request USB PD profile\r\n";

// Pads the key on the right to 30 columns, so "state" is followed by 25 spaces before the colon. A
// line longer than 127 characters would be cut by the buffer.
std::string property(const char* key, const char* value) {
    char line[128];
    std::snprintf(line, sizeof(line), "%-30s: %s\r\n", key, value);
    return line;
}

// The args text repeats the sub-command: "power ch 2" is answered with "power ch: illegal option
// -- ch 2" and then the usage line, which has no line ending.
std::string usage_error(const std::string& cmd, const std::string& args, const std::string& pattern) {
    return cmd + ": illegal option -- " + args + "\r\nusage: " + cmd + " " + pattern;
}

// The function given to the body refers to the shell by reference, so it must not be kept after
// the body returns. The shell is destroyed inside the boot callback, while the kernel it runs on
// is still up.
void with_shell(const std::function<void(const std::function<std::string(const std::string&)>&)>& body) {
    VexaTestBoot boot;
    boot.clock = sim::kernel::ClockMode::Real;
    vexa_test_boot(boot, [&] {
        static int power_record = 0;
        vexa_record_create(RECORD_POWER, &power_record);
        CliTestShell shell("power", power_cli_command);
        body([&](const std::string& line) { return shell.run(line); });
    });
}

// Pins the refused side of each limit: 1501 for the charge current and 20001 for the PD voltage,
// with 0 refused for both. The accepted values 1500 and 20000 are in the next test. A bare "boot"
// is an error, while a bare "reboot" is valid.
TEST(CliPower, UsageAndArgumentRules) {
    with_shell([](const auto& run) {
        EXPECT_EQ(run("power"), kUsage);
        EXPECT_EQ(run("power start"), kUsage);
        EXPECT_EQ(run("power pd_list"), ""); // taken, lists nothing

        struct Case {
            const char* line;
            std::string answer;
        };
        const Case refused[] = {
            {"power ch 2", usage_error("power ch", "ch 2", "<1|0>")},
            {"power ch -1", usage_error("power ch", "ch -1", "<1|0>")},
            // No value: the usage alone.
            {"power ch", "usage: power ch <1|0>"},
            {"power pd_set", "usage: power pd_set <mv>"},
            {"power ch_current", "usage: power ch_current <ma>"},
            {"power ch on", usage_error("power ch", "ch on", "<1|0>")},
            {"power ch_current 0", usage_error("power ch_current", "ch_current 0", "<ma>")},
            {"power ch_current 1501", usage_error("power ch_current", "ch_current 1501", "<ma>")},
            {"power pd_set 20001", usage_error("power pd_set", "pd_set 20001", "<mv>")},
            {"power pd_set 0", usage_error("power pd_set", "pd_set 0", "<mv>")},
            {"power boot", usage_error("power boot", "boot", "<u5|917>")},
            {"power boot sw", usage_error("power boot", "boot sw", "<u5|917>")},
            {"power reboot dfu", usage_error("power reboot", "reboot dfu", "<sw|hw|u5|917>")},
        };
        for(const Case& c : refused) {
            EXPECT_EQ(run(c.line), c.answer) << c.line;
        }
        // None of them reached the service.
        EXPECT_EQ(power_test_reboot_mode, -1);
        // The values -1 and 0 mean that no call was recorded, so these checks hold only if nothing
        // before them made a successful request.
        EXPECT_EQ(power_test_charge_enable, -1);
        EXPECT_EQ(power_test_charge_current, 0u);
        EXPECT_EQ(power_test_pd_mode, 0u);
    });
}

TEST(CliPower, EachSubCommandMakesItsCall) {
    with_shell([](const auto& run) {
        const std::pair<const char*, PowerRebootMode> reboots[] = {
            {"power reboot", PowerRebootNormal},      {"power reboot sw", PowerRebootNormal},
            {"power reboot hw", PowerRebootHardware}, {"power reboot u5", PowerRebootNormalU5},
            {"power reboot 917", PowerRebootNormal917}, {"power boot u5", PowerRebootDfuU5},
            {"power boot 917", PowerRebootDfu917},
        };
        for(const auto& [line, mode] : reboots) {
            // Cleared before each line because neighbouring entries can expect the same mode:
            // "power reboot sw" would otherwise pass on the value left by "power reboot".
            power_test_reboot_mode = -1;
            EXPECT_EQ(run(line), "") << line;
            EXPECT_EQ(power_test_reboot_mode, mode) << line;
        }
        EXPECT_EQ(run("power ch 0"), "");
        EXPECT_EQ(power_test_charge_enable, 0);
        EXPECT_EQ(run("power ch 1"), "");
        EXPECT_EQ(power_test_charge_enable, 1);
        EXPECT_EQ(run("power ch_current 1500"), "");
        EXPECT_EQ(power_test_charge_current, 1500u);
        EXPECT_EQ(run("power pd_set 20000"), "");
        EXPECT_EQ(power_test_pd_mode, 20000u);

        // Off keeps asking once a second until the service accepts.
        power_test_off_refusals = 2;
        // Two refusals and one acceptance make three calls, yet the hint to disconnect is expected
        // only once.
        EXPECT_EQ(run("power off"), "Disconnect USB for shutdown\r\n");
        EXPECT_EQ(power_test_off_calls, 3);
    });
}

TEST(CliPower, PdSetAsksOnlyForWhatTheSourceOffers) {
    with_shell([](const auto& run) {
        PowerPdInfo& pd = power_test_pd_info;
        pd = {};
        pd.cap_number = 3;
        // The fields are lowest and highest voltage, current, id and whether the voltage is fixed.
        // The third entry is a range, so 10500 is accepted although no fixed entry has it; 12000
        // and 15000 lie above its 11000 limit and 3000 below its 3300.
        pd.cap[0] = {5000, 5000, 3000, 1, true};
        pd.cap[1] = {9000, 9000, 3000, 2, true};
        pd.cap[2] = {3300, 11000, 3000, 3, false};
        const std::pair<const char*, uint32_t> offered[] = {
            {"power pd_set 9000", 9000u}, {"power pd_set 5000", 5000u}, {"power pd_set 10500", 10500u}};
        for(const auto& [line, mv] : offered) {
            EXPECT_EQ(run(line), "") << line;
            EXPECT_EQ(power_test_pd_mode, mv) << line;
        }
        // Zeroed so that a refused request which still reached the service would show up in the
        // check after the loop.
        power_test_pd_mode = 0;
        for(const char* line : {"power pd_set 12000", "power pd_set 15000", "power pd_set 3000"}) {
            const std::string mv = std::string(line).substr(std::string("power pd_set ").size());
            EXPECT_EQ(run(line), "power pd_set: the source does not offer " + mv + " mV (see power pd_info)") << line;
        }
        EXPECT_EQ(power_test_pd_mode, 0u);
        // The listing is global, so it is emptied again for whatever runs next.
        pd = {};
    });
}

// Whether the command's thread (named after it) has ended, waiting up to `seconds`.
bool command_ended(const char* name, int seconds) {
    VexaThreadList* list = vexa_thread_list_alloc();
    bool running = true;
    // Each pass waits 10 ms, so 100 passes make a second. The bound is inclusive, which means that
    // even 0 seconds looks at the list once.
    for(int waited = 0; running && waited <= seconds * 100; waited++) {
        // Assumes the thread is gone until this pass finds its name; without the reset, one early
        // sighting would keep the answer at "running" for good.
        running = false;
        vexa_thread_enumerate(list);
        for(size_t i = 0; i < vexa_thread_list_size(list); i++) {
            if(std::strcmp(vexa_thread_list_get_at(list, i)->name, name) == 0) running = true;
        }
        if(running) vexa_delay_ms(10);
    }
    vexa_thread_list_free(list);
    return !running;
}

// With USB power the service refuses the power-off for as long as it stays: the command keeps
// asking only while someone watches, and ends on Ctrl+C or once the session has gone.
TEST(CliPower, OffEndsOnCtrlCAndWhenTheSessionGoes) {
    VexaTestBoot boot;
    boot.clock = sim::kernel::ClockMode::Real;
    vexa_test_boot(boot, [] {
        static int power_record = 0;
        vexa_record_create(RECORD_POWER, &power_record);
        for(const bool hang_up : {false, true}) {
            SCOPED_TRACE(hang_up ? "session gone" : "Ctrl+C");
            // At one request a second, a million refusals last over eleven days, so the command
            // cannot finish by being accepted during the test.
            power_test_off_refusals = 1000000;
            // Cleared before the shell starts, so the wait below cannot be satisfied by calls from
            // the previous pass.
            power_test_off_calls = 0;
            CliTestShell shell("power", power_cli_command);
            shell.terminal().type("power off\r");
            ASSERT_TRUE(shell.terminal().wait_for("Disconnect USB for shutdown\r\n"));
            // One refusal at least: the command is in its loop.
            for(int i = 0; i < 500 && __atomic_load_n(&power_test_off_calls, __ATOMIC_SEQ_CST) == 0; i++) vexa_delay_ms(10);
            // The counter changes in the command's thread, hence the atomic load. The wait before
            // this gives up after 500 steps of 10 ms, about five seconds.
            ASSERT_GT(__atomic_load_n(&power_test_off_calls, __ATOMIC_SEQ_CST), 0);
            bool ended = false;
            if(hang_up) {
                // With the session gone there is no prompt to wait for, so the end of the command
                // is read from the thread list instead.
                shell.hang_up();
                ended = command_ended("power", 10);
            } else {
                shell.terminal().type("\x03");
                ended = shell.terminal().wait_for("\r\n>: ");
            }
            EXPECT_TRUE(ended);
            // Let a command that did not notice end, so the shell can be joined.
            if(!ended) power_test_off_refusals = 0;
        }
    });
}

TEST(CliPower, InfoAndPdInfoListings) {
    with_shell([](const auto& run) {
        PowerInfo& info = power_test_info;
        info.is_charging = true;
        info.charge = 57;
        // The fraction is dropped, not rounded: 3912.7 is expected as "3912 mV". Temperatures keep
        // one decimal.
        info.voltage_battery = 3912.7f;
        info.current_battery = -120;
        info.temperature_battery = 45.25f;
        info.voltage_usb = 5012.0f;
        info.current_usb = 430;
        info.charge_ilim_usb = 500;
        info.charge_enabled = true;
        info.charge_ilim_battery = 1000;
        info.temperature_charger = 31.04f;
        const uint8_t status[5] = {0x01, 0xA2, 0x03, 0x04, 0xF5};
        for(int i = 0; i < 5; i++) info.debug.charger_status.data[i] = status[i];
        info.debug.charger_fault.data[0] = 0x81; // IBAT_REG and VAC1_OVP
        info.debug.charger_fault.data[1] = 0x44; // VSYS_OVP and THERM_SHUT
        std::string want = property("state", "charging") + property("BAT.level", "57%") +
                           property("BAT.voltage", "3912 mV") + property("BAT.current", "-120 mA") +
                           property("BAT.NTC", "45.2%") + property("USB.voltage", "5012 mV") +
                           property("USB.current", "430 mA") + property("USB.current_limit", "500 mA") +
                           property("charger.enabled", "1") + property("charger.current_limit", "1000 mA") +
                           property("charger.temperature", "31.0C") +
                           property("charger.status_raw", "01, A2, 03, 04, F5") +
                           property("charger.fault_raw", "81, 44");
        const char* fault0[] = {"IBAT_REG", "VBUS_OVP", "VBAT_OVP", "IBUS_OCP",
                                "IBAT_OCP", "CONV_OCP", "VAC2_OVP", "VAC1_OVP"};
        // Bit i of the first fault byte belongs to name i, so 0x81 sets entries 0 and 7.
        for(int i = 0; i < 8; i++) {
            want += property((std::string("charger.fault.") + fault0[i]).c_str(), i == 0 || i == 7 ? "1" : "0");
        }
        // Here the list position is not the bit number: 0x44 has bits 2 and 6 set, while entries 1
        // and 4 are the ones expected as "1".
        const std::pair<const char*, const char*> fault1[] = {
            {"VSYS_SHORT", "0"}, {"VSYS_OVP", "1"}, {"OTG_OVP", "0"}, {"OTG_UVP", "0"}, {"THERM_SHUT", "1"}};
        for(const auto& [name, value] : fault1) want += property((std::string("charger.fault.") + name).c_str(), value);
        EXPECT_EQ(run("power info"), want);
        // The service's pairs: a full battery (termination) is not charging; no battery and no
        // charge phase is discharging, unless the battery is absent.
        const struct {
            bool charging, full, absent;
            const char* state;
        } states[] = {{false, true, false, "charged"},
                      {false, false, false, "discharging"},
                      {true, false, false, "charging"},
                      {false, false, true, "no battery"}};
        for(const auto& s : states) {
            // All three flags are written on every pass, so no state leaks from one row to the
            // next.
            info.is_charging = s.charging;
            info.is_full_charged = s.full;
            info.is_battery_absent = s.absent;
            // Compares only as many characters as the expected first line has, since the remaining
            // lines do not matter for the state.
            EXPECT_EQ(run("power info").substr(0, property("state", s.state).size()), property("state", s.state))
                << s.state;
        }
        info.is_battery_absent = false;

        PowerPdInfo& pd = power_test_pd_info;
        pd.cc_line = 2;
        pd.passive_mode_current = 1500;
        pd.voltage_set = 9000;
        pd.current_max = 2000;
        pd.cap_id = 2;
        pd.cap_number = 2;
        pd.cap[0] = {5000, 5000, 3000, 1, true};
        // The row is labelled with the entry's id, not its position, so this second entry is
        // listed as PD.cap_4. Being a range, it prints both voltages, where the fixed entry prints
        // one.
        pd.cap[1] = {3300, 21000, 3000, 4, false};
        EXPECT_EQ(run("power pd_info"),
                  property("PD.cc_line", "2") + property("PD.passive_current_limit", "1500 mA") +
                      property("PD.voltage", "9000 mV") + property("PD.current", "2000 mA") +
                      property("PD.mode_id", "2") + property("PD.capabilities_number", "2") +
                      property("PD.cap_1", "FIX 5000 mV 3000 mA") + property("PD.cap_4", "PPS 3300-21000 mV 3000 mA"));
    });
}

} // namespace
