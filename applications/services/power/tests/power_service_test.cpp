// The power service against the charger model on the manual clock: start-up,
// the poll (filter, charge, battery state events), the charger's interrupt,
// requests, power-off refused with USB power, a lost or absent charger, and
// each reboot mode's effect on the simulated device.
#include <gtest/gtest.h>
#include <k47_exit_code.h>
#include <sim/chip/gpio.h>
#include <sim/chip/i2c.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "power_test_support.h"
#include "vexa_hal_gpio.h"
#include "vexa_hal_resources.h"
#include "vexa_test_child.h"

namespace {

using power_test::advance;
using power_test::Rig;
using power_test::RigOptions;
using sim::board::PowerAction;
using sim::board::PowerScenario;

// Builds a scenario with no USB input. A negative battery current means the cell is discharging;
// the default of -300 mA lands on the light-load table, so 3800 mV gives a charge of 60 %.
PowerScenario on_battery(double battery_mv, double battery_ma = -300) {
    PowerScenario s;
    s.input_mv = 0;
    s.battery_mv = battery_mv;
    s.battery_ma = battery_ma;
    return s;
}

// Only the scenario is set; the other options keep their defaults. The reboot test changes one
// more of them on the returned copy.
RigOptions options_for(const PowerScenario& scenario) {
    RigOptions o;
    o.scenario = scenario;
    return o;
}

// Asks the service afresh on each call, so a call made after an advance sees the figures of the
// latest poll.
PowerInfo info_of(Rig& rig) {
    PowerInfo info;
    power_get_info(rig.power, &info);
    return info;
}

// The first checks come before any advance of the clock, so battery, USB and both limits have to
// be in place by the time start-up ends, without help from a poll.
TEST(PowerService, StartFindsBatteryAndUsbAndSetsTheLimits) {
    PowerScenario s;
    s.input_mv = 5000;
    s.battery_mv = 3900;
    s.battery_ma = 500;
    power_test::with_power(options_for(s), [](Rig& rig) {
        EXPECT_TRUE(power_is_battery_ready(rig.power));
        EXPECT_TRUE(power_is_usb_connected(rig.power));
        // 1500 mA charge limit (10 mA steps at 0x03), 4200 mV (at 0x01).
        EXPECT_EQ((rig.charger->reg(0x03) << 8 | rig.charger->reg(0x04)), 150);
        // The registers hold the high byte first: 4200 mV is 420 steps of 10 mV, which is 0x01 in
        // the high byte (256) and 0xA4 in the low one (164).
        EXPECT_EQ((rig.charger->reg(0x01) << 8 | rig.charger->reg(0x02)), 420);

        // One full POWER_TICK_MS, which makes exactly one poll; the measured figures below come
        // from it.
        advance(1000);
        const PowerInfo info = info_of(rig);
        EXPECT_TRUE(info.is_charging);
        EXPECT_FALSE(info.is_full_charged);
        EXPECT_FLOAT_EQ(info.voltage_battery, 3900.0f);  // the first poll takes the raw value
        EXPECT_EQ(info.current_battery, 500);
        EXPECT_FLOAT_EQ(info.voltage_usb, 5000.0f);
        EXPECT_EQ(info.charge_ilim_usb, 500u);
        EXPECT_EQ(info.charge_ilim_battery, 1500u);
        EXPECT_TRUE(info.charge_enabled);
        EXPECT_EQ(info.charge, power_get_battery_charge(3900, 500, true));
        // The info holds the divider's reading in percent, not degrees, so it has to go through
        // the conversion before it is compared.
        EXPECT_NEAR(power_get_temperature_battery_celsius(info.temperature_battery), 25.0f, 0.5f);
        EXPECT_EQ(info.debug.charger_status.chg_stat, Bq25798ChargerStatusChargeStatFast);
        const std::vector<uint8_t> events = rig.take_events();
        // The list is compared whole: USB and battery were already found at start-up, so the first
        // poll must not announce them again, and a charging battery at 3900 mV causes no state
        // change.
        EXPECT_EQ(events, (std::vector<uint8_t>{PowerEventChargingStateUpdate, PowerEventChargeAmountUpdate}));
    });
    EXPECT_NE(power_test::log_text().find("Charger is ready"), std::string::npos);
    EXPECT_NE(power_test::log_text().find("Battery is present"), std::string::npos);
}

// Each poll after the first moves the filtered voltage a tenth of the way to the raw one: 3800 +
// 0.1 * 100 = 3810, then 3810 + 0.1 * 90 = 3819.
TEST(PowerService, VoltageIsFilteredAndTheChargeFollows) {
    power_test::with_power(options_for(on_battery(3800)), [](Rig& rig) {
        advance(1000);
        EXPECT_FLOAT_EQ(info_of(rig).voltage_battery, 3800.0f);
        EXPECT_EQ(info_of(rig).charge, 60);
        // Drops the first poll's events, so that the final comparison covers just the two polls
        // after the voltage change.
        rig.take_events();
        rig.charger->set_scenario(on_battery(3900));
        advance(1000);
        EXPECT_NEAR(info_of(rig).voltage_battery, 3810.0f, 0.01f);
        advance(1000);
        EXPECT_NEAR(info_of(rig).voltage_battery, 3819.0f, 0.01f);
        // The charge is worked out from the filtered 3819 mV; the raw 3900 mV would give a higher
        // figure.
        EXPECT_EQ(info_of(rig).charge, power_get_battery_charge(3819, -300, false));
        // Both steps are large enough to change the whole percentage, 60 to 61 to 62, hence one
        // event for each poll.
        EXPECT_EQ(rig.take_events(), (std::vector<uint8_t>{PowerEventChargeAmountUpdate, PowerEventChargeAmountUpdate}));
    });
}

// A state change publishes the stop of the old state before the start of the new one. The first
// poll takes 3250 mV unfiltered, which is below 3300 mV and so leads straight to Low.
TEST(PowerService, BatteryStatesAreAnnouncedWithTheirStopAndStartEvents) {
    power_test::with_power(options_for(on_battery(3250)), [](Rig& rig) {
        advance(1000);
        std::vector<uint8_t> events = rig.take_events();
        // Has to be an ASSERT: with fewer than two events, the end() - 2 below would point before
        // the start of the vector.
        ASSERT_GE(events.size(), 2u);
        EXPECT_EQ(std::vector<uint8_t>(events.end() - 2, events.end()),
                  (std::vector<uint8_t>{PowerEventBatteryNormalStop, PowerEventBatteryLowStart}));
        EXPECT_EQ(power_get_battery_state(rig.power), PowerBatteryStateLow);

        // Down to 3000 mV: the filter crosses 3100 mV after a few polls.
        rig.charger->set_scenario(on_battery(3000));
        // The gap to 3000 mV shrinks from 250 by a tenth at each poll: about 3107.6 mV after eight
        // polls, 3096.9 after nine. Twelve polls therefore leave a margin past the 3100 mV
        // threshold.
        advance(12000);
        events = rig.take_events();
        std::vector<uint8_t> states;
        for(uint8_t e : events)
            if(e <= PowerEventBatteryCriticalStop) states.push_back(e);
        EXPECT_EQ(states, (std::vector<uint8_t>{PowerEventBatteryLowStop, PowerEventBatteryCriticalStart}));

        // Plugged in: charging puts it back to Normal at the next poll.
        PowerScenario charging = on_battery(3000, 800);
        charging.input_mv = 5000;
        rig.charger->set_scenario(charging);
        advance(1000);
        events = rig.take_events();
        states.clear();
        for(uint8_t e : events)
            if(e <= PowerEventBatteryCriticalStop) states.push_back(e);
        // Low is skipped. The filtered voltage is still only about 3064 mV, far from the 3300 mV
        // needed to leave Critical on battery, so it is the charging flag alone that restores
        // Normal.
        EXPECT_EQ(states, (std::vector<uint8_t>{PowerEventBatteryCriticalStop, PowerEventBatteryNormalStart}));
    });
    EXPECT_NE(power_test::log_text().find("Battery state transition: Low -> Critical"), std::string::npos);
}

// The clock is not advanced anywhere in this test, so no poll can be the source of the events;
// settle() only gives the interrupt's handler time to finish.
TEST(PowerService, UsbPowerChangesComeFromTheChargerInterrupt) {
    PowerScenario s = on_battery(3900);
    power_test::with_power(options_for(s), [&](Rig& rig) {
        EXPECT_FALSE(power_is_usb_connected(rig.power));
        rig.take_events();
        // Start-up may already have caused pulses, so the check below compares against this count
        // instead of zero.
        const unsigned pulses = rig.charger->interrupt_pulses();
        s.input_mv = 5000;
        rig.charger->set_scenario(s);
        power_test::settle();
        EXPECT_GT(rig.charger->interrupt_pulses(), pulses);
        EXPECT_EQ(rig.take_events(), (std::vector<uint8_t>{PowerEventUsbConnectionStateUpdate}));
        EXPECT_TRUE(power_is_usb_connected(rig.power));
        // The input limit is written again on VBUS (0x06, 10 mA steps).
        EXPECT_EQ((rig.charger->reg(0x06) << 8 | rig.charger->reg(0x07)), 50);

        s.input_mv = 0;
        rig.charger->set_scenario(s);
        power_test::settle();
        EXPECT_EQ(rig.take_events(), (std::vector<uint8_t>{PowerEventUsbConnectionStateUpdate}));
        EXPECT_FALSE(power_is_usb_connected(rig.power));
    });
    EXPECT_NE(power_test::log_text().find("\tVbus present"), std::string::npos);
}

// The poll may read the new VBUS state before the charger interrupt's handler runs (here the
// interrupt is held back until after the poll): the change is announced once, by the poll.
TEST(PowerService, AUsbChangeThePollSeesFirstIsAnnouncedOnce) {
    PowerScenario s = on_battery(3900);
    power_test::with_power(options_for(s), [&](Rig& rig) {
        // Gets the first poll and its events out of the way before the USB changes are counted.
        advance(1000);
        rig.take_events();
        for(const double input_mv : {5000.0, 0.0}) {
            SCOPED_TRACE(input_mv);
            // Must come before the scenario changes, or the handler could run ahead of the poll
            // and announce the change itself.
            vexa_hal_gpio_disable_int_callback(&gpio_bq25798_irq);
            s.input_mv = input_mv;
            rig.charger->set_scenario(s);
            advance(1000);
            std::vector<uint8_t> events = rig.take_events();
            EXPECT_EQ(std::count(events.begin(), events.end(), PowerEventUsbConnectionStateUpdate), 1);
            EXPECT_EQ(power_is_usb_connected(rig.power), input_mv > 0);
            // The late interrupt finds nothing new.
            vexa_hal_gpio_enable_int_callback(&gpio_bq25798_irq);
            // With the callback enabled again, this makes the handler run after all. It finds the
            // VBUS state the poll has already stored, so there is no difference left to announce.
            rig.charger->raise_flags(1u);
            power_test::settle();
            events = rig.take_events();
            EXPECT_EQ(std::count(events.begin(), events.end(), PowerEventUsbConnectionStateUpdate), 0);
        }
    });
}

TEST(PowerService, BatteryTakenOutAndPutBack) {
    PowerScenario s = on_battery(3900);
    s.input_mv = 5000;
    power_test::with_power(options_for(s), [&](Rig& rig) {
        rig.take_events();
        s.battery_present = false;
        rig.charger->set_scenario(s);
        advance(1000);
        std::vector<uint8_t> events = rig.take_events();
        // Searched for instead of comparing the whole list, because the same poll can also publish
        // changes such as the charging state.
        EXPECT_NE(std::find(events.begin(), events.end(), PowerEventBatteryNotPresent), events.end());
        EXPECT_FALSE(power_is_battery_ready(rig.power));
        s.battery_present = true;
        rig.charger->set_scenario(s);
        advance(1000);
        events = rig.take_events();
        EXPECT_NE(std::find(events.begin(), events.end(), PowerEventBatteryPresent), events.end());
        EXPECT_TRUE(power_is_battery_ready(rig.power));
    });
    EXPECT_NE(power_test::log_text().find("Battery is ready"), std::string::npos);
}

// Only the Low, Critical and Normal events of the battery state.
std::vector<uint8_t> state_events(const std::vector<uint8_t>& events) {
    std::vector<uint8_t> states;
    // Relies on the numbering of the events: the battery state's start and stop events must not
    // lie above PowerEventBatteryCriticalStop, and other events must. A new event numbered below
    // it would pass this filter.
    for(uint8_t e : events)
        if(e <= PowerEventBatteryCriticalStop) states.push_back(e);
    return states;
}

TEST(PowerService, WithoutABatteryThereIsNoBatteryStateToWarnAbout) {
    PowerScenario s = on_battery(3900);
    s.input_mv = 5000;
    power_test::with_power(options_for(s), [&](Rig& rig) {
        advance(1000);
        rig.take_events();
        s.battery_present = false;
        rig.charger->set_scenario(s);
        // Long enough for the old filter to have fallen through Low and Critical.
        advance(30000);
        EXPECT_EQ(state_events(rig.take_events()), std::vector<uint8_t>{});
        EXPECT_EQ(power_get_battery_state(rig.power), PowerBatteryStateNormal);
        const PowerInfo info = info_of(rig);
        EXPECT_TRUE(info.is_battery_absent);
        EXPECT_FALSE(info.is_charging);
        // Exactly 0, not a fading value: a filter falling from 3900 mV towards 0 would still stand
        // near 165 mV after thirty polls.
        EXPECT_EQ(info.voltage_battery, 0.0f);
        EXPECT_EQ(info.charge, 0u);
        EXPECT_EQ(info.current_battery, 0);
        EXPECT_FLOAT_EQ(info.voltage_usb, 5000.0f);

        // Put back: its figures and its state machine come back.
        s.battery_present = true;
        rig.charger->set_scenario(s);
        advance(1000);
        EXPECT_FALSE(info_of(rig).is_battery_absent);
        // The filter starts over with the returned battery and takes the raw reading. Continuing
        // from 0 would give only 390 mV after this poll.
        EXPECT_FLOAT_EQ(info_of(rig).voltage_battery, 3900.0f);
    });
}

TEST(PowerService, AWarningEndsWhenTheBatteryIsTakenOut) {
    PowerScenario s = on_battery(3000);
    power_test::with_power(options_for(s), [&](Rig& rig) {
        // The first reading of 3000 mV is already under 3100 mV, so the state goes from Normal to
        // Critical without passing through Low.
        advance(1000);
        EXPECT_EQ(power_get_battery_state(rig.power), PowerBatteryStateCritical);
        rig.take_events();
        s.input_mv = 5000;
        s.battery_present = false;
        rig.charger->set_scenario(s);
        advance(1000);
        // Removal closes the warning with the usual pair of events, so a listener that reacted to
        // the Critical start also gets its stop.
        EXPECT_EQ(state_events(rig.take_events()),
                  (std::vector<uint8_t>{PowerEventBatteryCriticalStop, PowerEventBatteryNormalStart}));
        EXPECT_EQ(power_get_battery_state(rig.power), PowerBatteryStateNormal);
        advance(10000);
        EXPECT_EQ(state_events(rig.take_events()), std::vector<uint8_t>{});
    });
}

// The registers are read straight after each call with no settle() between, so a request must have
// reached the charger by the time its function returns.
TEST(PowerService, RequestsReachTheCharger) {
    power_test::with_power(options_for(on_battery(3900)), [](Rig& rig) {
        power_charge_enable(rig.power, false);
        EXPECT_EQ(rig.charger->reg(0x0F) & (1u << 5), 0u);
        power_charge_enable(rig.power, true);
        EXPECT_NE(rig.charger->reg(0x0F) & (1u << 5), 0u);
        power_set_charge_current(rig.power, 700);
        EXPECT_EQ((rig.charger->reg(0x03) << 8 | rig.charger->reg(0x04)), 70);
        advance(1000);
        // The info shows the new limit after the next poll, which is why the clock is advanced
        // first.
        EXPECT_EQ(info_of(rig).charge_ilim_battery, 700u);

        PowerPdInfo pd;
        power_get_pd_info(rig.power, &pd);
        EXPECT_EQ(pd.cap_number, 0);
        power_set_pd_mode(rig.power, 9000);  // no sink running: nothing happens
    });
}

TEST(PowerService, PowerOffIsRefusedWhileUsbPowerIsPresent) {
    PowerScenario s = on_battery(3900);
    s.input_mv = 5000;
    power_test::with_power(options_for(s), [&](Rig& rig) {
        EXPECT_FALSE(power_off(rig.power));
        power_test::settle();
        EXPECT_TRUE(rig.actions.empty());
        // A refusal must leave the charger alone as well: both bits of this mask stay clear.
        EXPECT_EQ(rig.charger->reg(0x11) & 0x06, 0u);

        s.input_mv = 0;
        rig.charger->set_scenario(s);
        // Lets the service take in the loss of input power first; otherwise power_off() could
        // still see USB as connected and refuse.
        power_test::settle();
        EXPECT_TRUE(power_off(rig.power));
        power_test::settle();
        // power_off() can return before its message is handled. This request waits for an answer
        // from the same service, which comes after the Off message queued ahead of it.
        power_is_usb_connected(rig.power);  // the Off request has been handled
        std::lock_guard<std::mutex> lock(rig.m);
        EXPECT_EQ(rig.actions, (std::vector<PowerAction>{PowerAction::Off}));
    });
}

TEST(PowerService, AbsentChargerIsLoggedAndNeverPolled) {
    RigOptions o;
    o.charger = false;
    power_test::with_power(o, [](Rig& rig) {
        advance(3000);
        EXPECT_FALSE(power_is_battery_ready(rig.power));
        EXPECT_EQ(info_of(rig).charge, 0);
        // Not even PowerEventChargerLost: a charger that was never found cannot be lost.
        EXPECT_EQ(rig.take_events(), std::vector<uint8_t>{});
    });
    EXPECT_NE(power_test::log_text().find("Charger is absent"), std::string::npos);
}

TEST(PowerService, ChargerThatStopsAnsweringIsLostAfterThreeFailedPolls) {
    power_test::with_power(options_for(on_battery(3900)), [](Rig& rig) {
        advance(1000);
        rig.take_events();
        // Takes the model off the bus, so that the service's reads fail from here on.
        sim::chip::i2c_attach(sim::board::kChargerAddress, nullptr);
        // Two failed polls, one short of POWER_CHARGER_FAILURES_MAX, so nothing may be published
        // yet.
        advance(2000);
        EXPECT_EQ(rig.take_events(), std::vector<uint8_t>{});
        advance(1000);
        EXPECT_EQ(rig.take_events(), (std::vector<uint8_t>{PowerEventChargerLost}));
        advance(3000);  // no more polls, no more events
        EXPECT_EQ(rig.take_events(), std::vector<uint8_t>{});
        // The figures of the last good poll stay readable after the loss; they are not cleared.
        EXPECT_FLOAT_EQ(info_of(rig).voltage_battery, 3900.0f);
    });
    const std::string log = power_test::log_text();
    EXPECT_NE(log.find("Charger read failed (2)"), std::string::npos);
    EXPECT_NE(log.find("Charger lost"), std::string::npos);
}

// Each reboot mode in a child whose process end is the simulated device's.
struct RebootCase {
    PowerRebootMode mode;
    int exit_code;  // 0: the call returns
    bool to_dfu;    // the co-processor's boot line held low while its reset rises
    bool coprocessor_reset;
};

TEST(PowerService, RebootModesActOnTheDevice) {
    const RebootCase cases[] = {
        {PowerRebootHardware, K47ExitCodeReset, false, false},
        {PowerRebootNormal, K47ExitCodeReset, false, true},
        {PowerRebootNormalU5, K47ExitCodeReset, false, false},
        {PowerRebootNormal917, 0, false, true},
        {PowerRebootDfuU5, K47ExitCodeBootloader, false, false},
        {PowerRebootDfu917, 0, true, true},
    };
    for(const RebootCase& c : cases) {
        const VexaTestChild child = vexa_test_child_run([&] {
            RigOptions o = options_for(on_battery(3900));
            // The reboot has to act on the simulated device here, where its effect is the child's
            // exit code, instead of being recorded in the rig.
            o.record_power_actions = false;
            power_test::with_power(o, [&](Rig& rig) {
                // PA4 the reset line, PC7 the boot line (both idle high).
                std::vector<int> events;
                std::mutex m;
                // Both lines report into one vector, so their relative order is kept: 0 and 1 are
                // the reset line low and high, 2 and 3 the boot line low and high.
                sim::chip::pin_set_listener(0, 4, [&](bool level) {
                    std::lock_guard<std::mutex> lock(m);
                    events.push_back(level ? 1 : 0);
                });
                sim::chip::pin_set_listener(2, 7, [&](bool level) {
                    std::lock_guard<std::mutex> lock(m);
                    events.push_back(level ? 3 : 2);
                });
                power_test::Worker worker;
                worker.body = [&] { power_reboot(rig.power, c.mode); };
                power_test::worker_start(worker);
                power_test::worker_finish(worker, 1000);
                std::lock_guard<std::mutex> lock(m);
                // The boot line's last level before the reset line rises after its pulse.
                const auto low = std::find(events.begin(), events.end(), 0);
                // Without a pulse, low and rise both equal end(); the loop below then walks all
                // events, and this flag keeps the DFU result false.
                const bool reset_pulse = low != events.end();
                const auto rise = std::find(low, events.end(), 1);
                // Starts at the idle high level, since a boot line that never moves sends no
                // event.
                int boot = 3;
                // Stops at the rising reset edge, so a later release of the boot line does not
                // count. The sequence 2, 0, 1, 3 ends with boot at 2 and reports dfu=1; a plain 0,
                // 1 leaves it at 3 and reports dfu=0.
                for(auto it = events.begin(); it != rise; ++it)
                    if(*it >= 2) boot = *it;
                const bool boot_low_at_rise = reset_pulse && rise != events.end() && boot == 2;
                std::printf("reset=%d dfu=%d\n", reset_pulse ? 1 : 0, boot_low_at_rise ? 1 : 0);
                std::fflush(stdout);
            });
            // Reached only when power_reboot() came back, which is what an expected exit code of 0
            // stands for.
            std::exit(0);
        });
        EXPECT_EQ(child.exit_code, c.exit_code) << "mode " << c.mode << "\n" << child.output;
        // A mode that ends the process never gets to print its line, so the pin results are
        // compared only for modes whose call returns.
        if(c.exit_code == 0) {
            // The text built here has to match the printf format in the child, including the
            // single space before dfu.
            EXPECT_NE(child.output.find(std::string("reset=") + (c.coprocessor_reset ? "1" : "0") +
                                        " dfu=" + (c.to_dfu ? "1" : "0")),
                      std::string::npos)
                << "mode " << c.mode << "\n" << child.output;
        }
    }
}

// 1501 mA is one above POWER_CHARGE_CURRENT_LIMIT_MAX_MA. The failed check halts the process, so
// the call is made in a child; if the value were accepted, the child would exit with 0 and the
// comparison would fail.
TEST(PowerService, ChargeCurrentAboveTheLimitIsAContractViolation) {
    const VexaTestChild child = vexa_test_child_run([] {
        power_test::with_power(options_for(on_battery(3900)), [](Rig& rig) { power_set_charge_current(rig.power, 1501); });
        std::exit(0);
    });
    EXPECT_EQ(child.exit_code, vexa_test_halt_code()) << child.output;
    EXPECT_NE(child.output.find("vexa_check failed"), std::string::npos) << child.output;
}

}  // namespace
