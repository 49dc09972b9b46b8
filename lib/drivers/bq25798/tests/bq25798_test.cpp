// The charger driver against the BQ25798 model: the configuration's register
// values, failing writes, the limits, flag packing, ADC decoding and the
// power switch.
#include <gtest/gtest.h>
#include <k47_exit_code.h>
#include <sim/board/charger.h>
#include <sim/chip/i2c.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "bq25798.h"
#include "hal_test_support.h"
#include "vexa_hal_bus.h"
#include "vexa_hal_cortex.h"
#include "vexa_hal_gpio.h"
#include "vexa_hal_i2c.h"
#include "vexa_hal_resources.h"
#include "vexa_test_boot.h"

namespace {

using sim::board::Charger;
using sim::board::PowerAction;
using sim::board::PowerScenario;

VexaHalI2cBusHandle* const handle = &vexa_hal_i2c_handle_1;

// Must run inside vexa_test_boot, before the handle is acquired or a model is attached.
void boot_bus() {
    vexa_hal_cortex_init_early();
    vexa_hal_bus_init_early();
    vexa_hal_resources_init_early();
    vexa_hal_i2c_init_early();
}

// Boots the buses with a fresh charger on I2C1 and runs `body` holding the handle.
void with_charger(const std::function<void(Charger&)>& body) {
    vexa_test_boot([&] {
        // Starts before the buses come up. The tests read the captured text after the boot has
        // returned.
        vexa_test_log_capture();
        boot_bus();
        Charger charger;
        sim::chip::i2c_attach(sim::board::kChargerAddress, &charger);
        // Held around the whole body because the driver's calls expect it; a body must not leave
        // the bus through the sensor-style calls that acquire for themselves.
        vexa_hal_i2c_acquire(handle);
        body(charger);
        vexa_hal_i2c_release(handle);
        sim::chip::i2c_attach(sim::board::kChargerAddress, nullptr);
    });
}

uint16_t reg16(Charger& c, uint8_t reg) {
    // The register at the lower address holds the high byte, as the driver writes it.
    return static_cast<uint16_t>((c.reg(reg) << 8) | c.reg(reg + 1));
}

TEST(Bq25798, InitReadsThePartNumber) {
    with_charger([](Charger&) { EXPECT_TRUE(bq25798_init(handle)); });
    // The log is checked too, because the return value says nothing about the revision.
    EXPECT_NE(vexa_test_log_text().find("ret: 1 pn: 3 rev: 1"), std::string::npos) << vexa_test_log_text();
}

TEST(Bq25798, InitFailsWithoutACharger) {
    vexa_test_boot([] {
        vexa_test_log_capture();
        boot_bus();
        vexa_hal_i2c_acquire(handle);
        EXPECT_FALSE(bq25798_init(handle));
        vexa_hal_i2c_release(handle);
    });
    // With no model attached the read fails and the local stays 0, which is what the log shows.
    EXPECT_NE(vexa_test_log_text().find("ret: 0 pn: 0 rev: 0"), std::string::npos) << vexa_test_log_text();
}

TEST(Bq25798, ResetAndConfigurationEndInTheBoardsRegisterValues) {
    with_charger([](Charger& c) {
        // Moves a register away from its default first; otherwise the check after the reset would
        // pass even if the reset did nothing.
        EXPECT_TRUE(bq25798_write_reg_8(handle, 0x17, 0x00));
        EXPECT_TRUE(bq25798_reset(handle));
        EXPECT_EQ(c.reg(0x17), 0x7A);  // back at its default
        EXPECT_TRUE(bq25798_set_cfg(handle));
        struct Expected {
            uint8_t reg;
            uint8_t value;
        };
        // The table holds only because a reset came before: 0x10, 0x12 and 0x14 are changed bit by
        // bit and keep the rest of what they held. The two bytes at 0x06 are 500 / 10 = 50, or
        // 0x0032, high byte first.
        const Expected table[] = {
            {0x10, 0x80},  // WD_RST (clears itself), watchdog off, the rest as reset
            {0x28, 0xFE}, {0x29, 0xFF}, {0x2A, 0xFF}, {0x2B, 0xFF},
            {0x2E, 0x80},  // ADC on, continuous, 15 bits
            {0x11, 0x00},
            {0x12, 0x10},  // PFM_FWD_DIS
            {0x14, 0xB4},  // 0x16 without EN_EXTILIM, with EN_IBAT and SFET_PRESENT
            {0x17, 0x72}, {0x18, 0x34},
            {0x06, 0x00}, {0x07, 0x32},  // 500 mA input limit
        };
        for(const Expected& e : table) {
            EXPECT_EQ(c.reg(e.reg), e.value) << "register " << static_cast<int>(e.reg);
        }
    });
}

TEST(Bq25798, AFailingWriteMakesTheConfigurationFailAndIsLogged) {
    with_charger([](Charger& c) {
        // 0x2A is the third of the four mask registers, so there are steps before and after the
        // failing one.
        c.fail_writes_to(0x2A, true);
        EXPECT_FALSE(bq25798_set_cfg(handle));
        // The other steps still ran.
        EXPECT_EQ(c.reg(0x2B), 0xFF);
        // Nearly the last step, which shows that the sequence went on past the mask loop.
        EXPECT_EQ(c.reg(0x18), 0x34);
        c.fail_writes_to(0x2A, false);
        // The same charger configures cleanly once writes work again: the driver remembers nothing
        // of the failed attempt.
        EXPECT_TRUE(bq25798_set_cfg(handle));
    });
    const std::string log = vexa_test_log_text();
    EXPECT_NE(log.find("set_cfg: register 0x2A failed"), std::string::npos) << log;
    // The log spans both runs and still must not name a register that worked.
    EXPECT_EQ(log.find("register 0x2B"), std::string::npos) << log;
}

TEST(Bq25798, AnAbsentChargerIsNotTakenAsConfigured) {
    vexa_test_boot([] {
        vexa_test_log_capture();
        boot_bus();
        vexa_hal_i2c_acquire(handle);
        EXPECT_FALSE(bq25798_set_cfg(handle));
        vexa_hal_i2c_release(handle);
    });
    // 0x10 is the first step. It is a read followed by a write, and already the read fails, which
    // has to count as a failure of the step.
    EXPECT_NE(vexa_test_log_text().find("set_cfg: register 0x10 failed"), std::string::npos);
}

TEST(Bq25798, LimitsAreWrittenInTenthsUpToTheirMaxima) {
    struct Case {
        bool (*set)(VexaHalI2cBusHandle*, uint32_t);
        uint32_t value;
        uint8_t reg;
        uint16_t written;
    };
    // The maxima show that the masks cut nothing off, and 330 = 0x014A needs both bytes, so a
    // wrong byte order would show. 105 and 3009 show the rounding down, to 10 and 300.
    const Case cases[] = {
        {bq25798_set_input_current_limit, 3300, 0x06, 330},
        {bq25798_set_input_current_limit, 500, 0x06, 50},
        {bq25798_set_input_current_limit, 105, 0x06, 10},
        {bq25798_set_charge_current_limit, 5000, 0x03, 500},
        {bq25798_set_charge_current_limit, 1500, 0x03, 150},
        {bq25798_set_charge_voltage_limit, 4200, 0x01, 420},
        {bq25798_set_charge_voltage_limit, 3009, 0x01, 300},
    };
    with_charger([&](Charger& c) {
        for(const Case& k : cases) {
            EXPECT_TRUE(k.set(handle, k.value)) << k.value;
            EXPECT_EQ(reg16(c, k.reg), k.written) << k.value;
        }
    });
}

TEST(Bq25798DeathTest, LimitsAboveTheirMaximaAreContractViolations) {
    // Each value is one above its maximum, the smallest that must be refused.
    const std::pair<bool (*)(VexaHalI2cBusHandle*, uint32_t), uint32_t> cases[] = {
        {bq25798_set_input_current_limit, 3301},
        {bq25798_set_charge_current_limit, 5001},
        {bq25798_set_charge_voltage_limit, 4201},
    };
    for(const auto& limit : cases) {
        const auto set = limit.first;
        const auto value = limit.second;
        SCOPED_TRACE(value);
        // A failed vexa_check ends the process, so each misuse runs in a child.
        const VexaTestChild child = vexa_test_child_run([&] {
            with_charger([&](Charger&) {
                // Printed and flushed just before the call. Finding it in the output proves that
                // the set-up went through and that the crash came from the setter; without the
                // flush the text could be lost with the process.
                std::puts("misuse next");
                std::fflush(stdout);
                set(handle, value);
            });
        });
        hal_test_expect_crash(child, "vexa_check failed");
        EXPECT_NE(child.output.find("misuse next"), std::string::npos) << child.output;
    }
    // Init has no check of its own: the null handle is caught in the register read it makes first.
    hal_test_expect_crash(hal_test_child([] { bq25798_init(nullptr); }), "vexa_check failed");
}

TEST(Bq25798, InterruptFlagsArePackedWith0x22InTheLowByteAndClearOnRead) {
    with_charger([](Charger& c) {
        // Each byte differs, so a wrong packing order would change the result: 0x22 holds 0x01,
        // 0x23 holds 0x02, 0x24 holds 0x04 and 0x25 holds 0x18.
        c.raise_flags(0x18040201u);
        uint32_t flags = 0;
        EXPECT_TRUE(bq25798_get_charger_irq_flags(handle, &flags));
        EXPECT_EQ(flags, 0x18040201u);
        EXPECT_EQ(c.reg(0x22), 0x00);
        // Reads again to show that the first call consumed the flags.
        EXPECT_TRUE(bq25798_get_charger_irq_flags(handle, &flags));
        EXPECT_EQ(flags, 0u);
        // A plugged-in supply: VBUS, AC1 and power good change, so do the VBUS and charge status.
        PowerScenario s = c.scenario();
        // Starts from the current scenario, so the supply is the only thing that changes.
        s.input_mv = 5000;
        c.set_scenario(s);
        EXPECT_TRUE(bq25798_get_charger_irq_flags(handle, &flags));
        // 0x0B is bits 0, 1 and 3 of register 0x22. Bits 12 and 15 below are bits 4 and 7 of
        // register 0x23, which is packed 8 bits up.
        EXPECT_EQ(flags & 0xFFu, 0x0Bu);
        EXPECT_TRUE(flags & (1u << 12));
        EXPECT_TRUE(flags & (1u << 15));
    });
}

TEST(Bq25798, AdcValuesDecodeSignedBatteryCurrentAndDieTemperature) {
    struct Case {
        double battery_ma, temperature_c;
    };
    // The negative entries test the sign handling: -32 mA is 0xFFE0, and -0.5 degrees is a single
    // step below zero, 0xFFFF. Every temperature is a multiple of 0.5, so the die reading can be
    // compared without a tolerance.
    const Case cases[] = {{-1234, 25}, {850, 41.5}, {0, -10}, {-32, -0.5}};
    with_charger([&](Charger& c) {
        EXPECT_TRUE(bq25798_adc_enable(handle, true));
        for(const Case& k : cases) {
            // In order: input mV, battery mV, battery mA, temperature, and whether a battery is
            // present. The model uses the one temperature for both the die and the thermistor.
            c.set_scenario({5000, 3712, k.battery_ma, k.temperature_c, true});
            Bq25798AdcValues v = {};
            ASSERT_TRUE(bq25798_get_adc_values(handle, &v));
            EXPECT_EQ(v.bat_v, 3712);
            EXPECT_EQ(v.bat_i, static_cast<int16_t>(k.battery_ma)) << k.battery_ma;
            EXPECT_EQ(v.usb_v, 5000);
            EXPECT_GE(v.sys_v, 3500);
            EXPECT_FLOAT_EQ(v.temp_charger, static_cast<float>(k.temperature_c)) << k.battery_ma;
            // The thermistor reading turned back into a temperature (the power service's formula).
            const double t = v.temp_bat_pct / 100.0;
            // Undoes a divider with 5230 on one side and the thermistor in parallel with 31600 on
            // the other. At 25 degrees r is 10000, the pair comes to about 7596 and t to 0.592.
            // The logarithm below is then 0, which leaves 298.15 - 273.15 = 25.
            const double r = 1.0 / ((1.0 - t) / (5230.0 * t) - 1.0 / 31600.0);
            const double celsius = 1.0 / (std::log(r / 10000.0) / 3380.0 + 1.0 / 298.15) - 273.15;
            // One ADC step is worth roughly 0.14 degrees near 25 and more in the cold, so an exact
            // match cannot be expected.
            EXPECT_NEAR(celsius, k.temperature_c, 0.3) << k.battery_ma;
        }
    });
}

TEST(Bq25798, AFailedAdcReadLeavesTheValuesOfThatRead) {
    vexa_test_boot([] {
        boot_bus();
        vexa_hal_i2c_acquire(handle);
        Bq25798AdcValues v = {};
        // One field from each of the two blocks. No model is attached, so the first read fails and
        // the second is never tried; neither field may change.
        v.bat_v = 1111;
        v.usb_i = 2222;
        EXPECT_FALSE(bq25798_get_adc_values(handle, &v));
        EXPECT_EQ(v.bat_v, 1111);
        EXPECT_EQ(v.usb_i, 2222);
        vexa_hal_i2c_release(handle);
    });
}

TEST(Bq25798, StatusAndFaultBitsLandInTheirFields) {
    with_charger([](Charger& c) {
        EXPECT_TRUE(bq25798_charge_enable(handle, true));
        c.set_scenario({5000, 3900, 1200, 25, true});
        // 0x41 sets bits 0 and 6 of register 0x20, vac1_ovp and vbus_ovp. 0x84 sets bits 2 and 7
        // of register 0x21, therm_shut and vsys_short. The clear ibat_reg, next to a set bit,
        // would reveal a field shifted by one.
        c.set_faults(0x41, 0x84);
        Bq25798ChargerStatus status = {};
        Bq25798ChargerFault fault = {};
        ASSERT_TRUE(bq25798_get_charger_status(handle, &status));
        ASSERT_TRUE(bq25798_get_charger_fault(handle, &fault));
        EXPECT_TRUE(status.vbus_present);
        EXPECT_TRUE(status.power_good);
        EXPECT_EQ(status.vbus_stat, Bq25798ChargerStatusVbusStatVbus);
        EXPECT_EQ(status.chg_stat, Bq25798ChargerStatusChargeStatFast);
        EXPECT_TRUE(status.vbat_present_stat);
        EXPECT_TRUE(fault.vac1_ovp);
        EXPECT_TRUE(fault.vbus_ovp);
        EXPECT_FALSE(fault.ibat_reg);
        EXPECT_TRUE(fault.therm_shut);
        EXPECT_TRUE(fault.vsys_short);
        EXPECT_EQ(fault.data[1], 0x84);
        EXPECT_TRUE(bq25798_charge_enable(handle, false));
        // 0x20 is the charge-enable bit of control register 0x0F.
        EXPECT_FALSE(c.reg(0x0F) & 0x20);
        // Neither supply nor battery: the same struct is read again, so the old bits must be
        // overwritten and not merely added to.
        c.set_scenario({0, 3700, -300, 25, false});
        ASSERT_TRUE(bq25798_get_charger_status(handle, &status));
        EXPECT_FALSE(status.vbus_present);
        EXPECT_FALSE(status.vbat_present_stat);
        EXPECT_EQ(status.chg_stat, Bq25798ChargerStatusChargeStatNot);
    });
}

TEST(Bq25798, OnlyAnUnmaskedFlagPulsesTheInterruptLine) {
    // Static because the callback is a lambda without captures and could not reach a local
    // otherwise; atomic because the interrupt path raises it while the test reads it. It is
    // cleared on the next line since it outlives a single run.
    static std::atomic<int> edges{0};
    edges = 0;
    with_charger([](Charger& c) {
        vexa_hal_gpio_init_simple(&gpio_bq25798_irq, GpioModeInterruptFall);
        vexa_hal_gpio_add_int_callback(&gpio_bq25798_irq, [](void*) { edges++; }, nullptr);
        // The masks must be in place before the scenario changes, as they decide which flags reach
        // the line.
        ASSERT_TRUE(bq25798_set_cfg(handle));
        c.set_scenario({0, 3600, -200, 25, true});  // battery change only: masked
        hal_test_settle_interrupts();
        EXPECT_EQ(c.interrupt_pulses(), 0u);
        c.set_scenario({5000, 3600, 500, 25, true});  // VBUS present: unmasked
        hal_test_settle_interrupts();
        // Counts both ends: the pulse the model sent and the falling edge that arrived at the
        // callback.
        EXPECT_EQ(c.interrupt_pulses(), 1u);
        EXPECT_EQ(edges.load(), 1);
        // Removed while the charger still exists, so that no later pulse reaches the counter.
        vexa_hal_gpio_remove_int_callback(&gpio_bq25798_irq);
    });
}

TEST(Bq25798, PowerSwitchOffAndResetActOnTheDevice) {
    with_charger([](Charger& c) {
        std::vector<PowerAction> actions;
        c.set_scenario({5000, 3800, 300, 25, true});
        // Records the action in place of the model's own reaction, which would end the process, so
        // the test can go on after a power-off.
        c.set_power_action([&](PowerAction a) { actions.push_back(a); });
        EXPECT_TRUE(bq25798_power_switch(handle, Bq25798PowerOff));
        EXPECT_TRUE(actions.empty());  // the USB supply keeps the system on
        c.set_scenario({0, 3800, -300, 25, true});
        c.set_power_action([&](PowerAction a) { actions.push_back(a); });
        // Idle still writes the register, with only the no-delay bit set, but starts no action. It
        // also replaces the Off request left from the step under USB power.
        EXPECT_TRUE(bq25798_power_switch(handle, Bq25798PowerIdle));
        EXPECT_TRUE(actions.empty());
        EXPECT_TRUE(bq25798_power_switch(handle, Bq25798PowerOff));
        EXPECT_TRUE(bq25798_power_switch(handle, Bq25798PowerReset));
        EXPECT_TRUE(bq25798_power_switch(handle, Bq25798PowerShutdown));
        // Shutdown and Off are separate register codes, but the model reports both as Off.
        const std::vector<PowerAction> expected = {PowerAction::Off, PowerAction::Reset, PowerAction::Off};
        EXPECT_EQ(actions, expected);
        EXPECT_TRUE(c.reg(0x11) & 0x01);  // no 10 s delay
    });
}

TEST(Bq25798, PowerOffEndsTheDeviceWithThePowerOffCode) {
    // No recorder is installed here, so the power-off really ends the process and needs a child.
    // The text after the call must be absent: the switch acts at once and never returns to the
    // caller.
    const VexaTestChild child = vexa_test_child_run([] {
        with_charger([](Charger&) {
            bq25798_power_switch(handle, Bq25798PowerOff);
            std::printf("still running\n");
        });
    });
    EXPECT_EQ(child.exit_code, K47ExitCodePowerOff) << child.output;
    EXPECT_EQ(child.output.find("still running"), std::string::npos);
}

}  // namespace
