// The power test under the real GUI: the menu's Info, the read-out from charger scenarios on
// both displays, the white canvas and the front brightness around it, Off and Reboot, key
// bursts during the read-out, the loader's stop in every scene.
#include "diag_gui_test_support.h"
#include "power_test_peers.h"

#include "core/log.h"
#include "core/thread.h"
#include "gui_test_support.h"
#include "vexa_test_boot.h"

#include <sim/kernel/time.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Drives the app's entry point as a thread under the simulated kernel: keys are sent through the
// GUI environment, time is advanced by hand, and results are read from label texts, the last front
// frame, the log and the peers' call counters. Charger scenarios are written into the peers'
// PowerInfo and show up at the app's next 500 ms tick. The tests leave the app by Back or by
// stop_app and then check that no widgets remain under the main layer's roots.
extern "C" int32_t power_test_app(void* arg);

namespace {

using diag_test::labels;
using diag_test::plain_log;
using diag_test::stop_app;
using gui_test::Env;

// The lambda captures nothing, so it can serve as a plain function pointer, and the data travels
// through the void pointer. That pointer isn't const, hence the local copy.
void set_info(const PowerInfo& info) {
    PowerInfo copy = info;
    power_test_peers_with([](PowerTestPeers* p, void* c) { p->info = *static_cast<PowerInfo*>(c); }, &copy);
}

// Returns a snapshot by value; call it again after advancing time, because an earlier copy doesn't
// follow the counters.
PowerTestPeers peers() {
    PowerTestPeers out;
    power_test_peers_with([](PowerTestPeers* p, void* c) { *static_cast<PowerTestPeers*>(c) = *p; }, &out);
    return out;
}

// Counts the direct children of the main layer's root, whatever their type, so a leftover canvas
// is found as well as a leftover label. The count is taken under the GUI lock.
uint32_t children(const Env& env, GuiDisplayId display) {
    uint32_t n = 0;
    env.locked([&] { n = lv_obj_get_child_count(reinterpret_cast<lv_obj_t*>(env.root(GuiLayerIdMain, display))); });
    return n;
}

VexaThread* start() { return diag_test::start_app(power_test_app, "Power", "power_test", nullptr, 2048); }

// Menu order: Off, Reboot, Info; Up moves to the next item.
void open_info(const Env& env) {
    // Expects the selection on Off, as it is right after the start: two steps up lead past Reboot
    // to Info.
    env.send(InputKeyUp, InputTypeShort);
    env.send(InputKeyUp, InputTypeShort);
    env.send(InputKeyOk, InputTypeShort);
    sim::kernel::time_settle();
}

// Neither charging nor full, so the state reads "Idle" until a test sets the flags. The negative
// current checks that the sign survives: -250 prints as -0.25A.
PowerInfo base_info() {
    PowerInfo info = {};
    info.charge = 57;
    info.voltage_battery = 3912.0f;
    info.voltage_usb = 5040.0f;
    info.current_battery = -250;
    info.current_usb = 480;
    info.temperature_battery = 24.5f;
    return info;
}

// Several zone bits may be set at once to test their priority: 0x6 is warm and cool together and
// must read "C".
struct ReadOut {
    const char* name;
    bool charging, full;
    uint8_t chg_stat;
    uint8_t zone; // bit 0 hot, 1 warm, 2 cool, 3 cold
    const char* first_line;
};

// The rows with chg_stat 3 while idle and 7 while full check that the two flags win over the
// charger's code. Codes 0, 5 and 7 while charging cover the fallback text.
const ReadOut read_outs[] = {
    {"fast, warm", true, false, 3, 0x2, "Fast chrg 57% W"},
    {"not charging", false, false, 3, 0, "Idle 57% "},
    {"full", false, true, 7, 0, "Chrgd 57% "},
    {"full while charging", true, true, 7, 0, "Chrgd 57% "},
    {"trickle, hot", true, false, 1, 0x1, "Tr chrg 57% H"},
    {"pre-charge, cool over warm", true, false, 2, 0x6, "Prechrg 57% C"},
    {"taper, cold over all", true, false, 4, 0xF, "Tap chrg 57% -"},
    {"top-off", true, false, 6, 0, "TopOff chrg 57% "},
    {"termination, not full", true, false, 7, 0, "Chrg 57% "},
    {"status 0", true, false, 0, 0, "Chrg 57% "},
    {"status 5", true, false, 5, 0, "Chrg 57% "},
};

TEST(PowerTest, ReadOutTableMenuAndEnd) {
    gui_test::run([](Env& env) {
        VexaThread* app = start();
        EXPECT_EQ(labels(env, GuiDisplayIdFront), (std::vector<std::string>{"Off", "Reboot", "Info"}));
        open_info(env);
        for(const ReadOut& c : read_outs) {
            SCOPED_TRACE(c.name);
            PowerInfo info = base_info();
            info.is_charging = c.charging;
            info.is_full_charged = c.full;
            // The table's byte is cut to three bits, and the zone is spread over single-bit flags:
            // 0xF sets all four, and cold wins.
            info.debug.charger_status.chg_stat = c.chg_stat & 7;
            info.debug.charger_status.ts_hot_stat = c.zone & 1;
            info.debug.charger_status.ts_warm_stat = (c.zone >> 1) & 1;
            info.debug.charger_status.ts_cool_stat = (c.zone >> 2) & 1;
            info.debug.charger_status.ts_cold_stat = (c.zone >> 3) & 1;
            set_info(info);
            // One tick period, enough for the running app to pick up the new scenario.
            sim::kernel::time_advance(500);
            const std::string first = c.first_line;
            // Comparing the whole vector also proves that the display holds a single label, so the
            // menu's three are gone.
            EXPECT_EQ(labels(env, GuiDisplayIdFront), (std::vector<std::string>{first + "\nB3.91V U5.04V 24.50C"}));
            EXPECT_EQ(labels(env, GuiDisplayIdBack),
                      (std::vector<std::string>{first + "\n\nBAT: 3.91V -0.25A 24.50C\n\nUSB: 5.04V 0.48A"}));
        }
        // The status flags' log lines, in their order.
        PowerInfo info = base_info();
        // The trichg flag stays 0 on purpose, so the test can also check that no "t" line appears.
        info.debug.charger_status.treg_stat = 1;
        info.debug.charger_status.prechg_timer_stat = 1;
        info.debug.charger_status.chg_timer_stat = 1;
        set_info(info);
        sim::kernel::time_advance(500);
        const std::string log = plain_log();
        // Tag and line end are part of the search text, since a single letter would match almost
        // anywhere in the log.
        const size_t r = log.find("[PowerTest] r\n");
        const size_t p = log.find("[PowerTest] p\n");
        const size_t c = log.find("[PowerTest] c\n");
        EXPECT_NE(r, std::string::npos) << log;
        EXPECT_LT(r, p);
        EXPECT_LT(p, c);
        EXPECT_EQ(log.find("[PowerTest] t\n"), std::string::npos);

        // The read-out stops with the scene: Back returns to the menu, Back again ends it.
        env.send(InputKeyBack, InputTypeShort);
        sim::kernel::time_settle();
        const uint32_t calls = peers().info_calls;
        // Four tick periods: had the tick survived leaving Info, the call count would have grown.
        sim::kernel::time_advance(2000);
        EXPECT_EQ(peers().info_calls, calls);
        EXPECT_EQ(labels(env, GuiDisplayIdBack), (std::vector<std::string>{"Off", "Reboot", "Info"}));
        env.send(InputKeyBack, InputTypeShort);
        // Gives the app's thread time to leave its loop and free everything before its state is
        // checked.
        sim::kernel::time_advance(20);
        EXPECT_EQ(vexa_thread_get_state(app), VexaThreadStateStopped);
        EXPECT_EQ(children(env, GuiDisplayIdFront), 0u);
        EXPECT_EQ(children(env, GuiDisplayIdBack), 0u);
        stop_app(app);
    });
}

TEST(PowerTest, CanvasBrightnessAndLoaderStop) {
    gui_test::run([](Env& env) {
        set_info(base_info());
        VexaThread* app = start();
        open_info(env);
        // Taken as a baseline so that the check below proves one brightness call for opening the
        // canvas.
        const uint32_t before = peers().brightness_calls;
        env.send(InputKeyOk, InputTypeShort);
        // Several GUI periods, so that the canvas is drawn and the frame has reached the front
        // display's peer.
        sim::kernel::time_advance(5 * GUI_TICK_PERIOD_MS);
        EXPECT_EQ(peers().brightness, 100);
        EXPECT_EQ(peers().brightness_calls, before + 1);
        // The whole front panel white.
        const uint8_t* frame = env.peers.front_display->last_frame;
        size_t white = 0;
        // Counts bytes, not pixels; a single byte below 0xFF makes the sum fall short of the frame
        // size.
        for(size_t i = 0; i < GUI_FRONT_FRAME_SIZE; i++) white += frame[i] == 0xFF;
        EXPECT_EQ(white, static_cast<size_t>(GUI_FRONT_FRAME_SIZE));
        // The labels underneath keep being refreshed.
        PowerInfo info = base_info();
        info.charge = 80;
        set_info(info);
        sim::kernel::time_advance(500);
        // rfind with position 0 can match only at the start, so this is a prefix test. The charge
        // of 80 tells the new reading from the earlier 57.
        EXPECT_EQ(labels(env, GuiDisplayIdBack)[0].rfind("Idle 80% ", 0), 0u);
        env.send(InputKeyBack, InputTypeShort);
        sim::kernel::time_settle();
        EXPECT_EQ(peers().brightness, 255);
        // One label means that Back uncovered Info; the menu would show three.
        EXPECT_EQ(labels(env, GuiDisplayIdFront).size(), 1u);

        // Stopped from outside in the canvas scene: no white canvas behind, brightness automatic.
        env.send(InputKeyOk, InputTypeShort);
        sim::kernel::time_settle();
        EXPECT_EQ(peers().brightness, 100);
        stop_app(app);
        // The app got no Back key here, so the value 255 comes from power_test_free unwinding the
        // canvas.
        EXPECT_EQ(peers().brightness, 255);
        EXPECT_EQ(children(env, GuiDisplayIdFront), 0u);
        EXPECT_EQ(children(env, GuiDisplayIdBack), 0u);
    });
}

TEST(PowerTest, OffRebootBurstsAndStops) {
    gui_test::run([](Env& env) {
        set_info(base_info());
        VexaThread* app = start();
        env.send(InputKeyOk, InputTypeShort); // Off
        env.send(InputKeyUp, InputTypeShort);
        env.send(InputKeyOk, InputTypeShort); // Reboot
        sim::kernel::time_settle();
        // The peers merely count the calls, so the app lives on after Off and can serve Reboot in
        // the same run.
        EXPECT_EQ(peers().off_calls, 1u);
        EXPECT_EQ(peers().reboot_calls, 1u);
        EXPECT_EQ(peers().reboot_mode, PowerRebootNormal);
        // One step is enough here, as the selection is still on Reboot.
        env.send(InputKeyUp, InputTypeShort);
        env.send(InputKeyOk, InputTypeShort); // Info
        sim::kernel::time_settle();
        // A burst of keys between ticks: the one-deep queue drops what does not fit, neither the
        // GUI nor the application's own tick waits, and the application still answers.
        for(int round = 0; round < 5; round++) {
            // Even steps send Ok and odd ones Back, ten of each per round, with no time advanced
            // between them.
            for(int i = 0; i < 20; i++) env.send(i % 2 ? InputKeyBack : InputKeyOk, InputTypeShort);
            sim::kernel::time_advance(500);
        }
        EXPECT_EQ(vexa_thread_get_state(app), VexaThreadStateRunning);
        stop_app(app);
        // Holds whichever keys got through: either the canvas was never opened, or its exit set
        // the brightness back to 255.
        EXPECT_TRUE(peers().brightness == 255 || peers().brightness_calls == 0);
        EXPECT_EQ(children(env, GuiDisplayIdFront), 0u);
    });
}

TEST(PowerTest, LoaderStopInMenuAndInfo) {
    gui_test::run([](Env& env) {
        set_info(base_info());
        VexaThread* app = start();
        stop_app(app);
        EXPECT_EQ(children(env, GuiDisplayIdFront), 0u);
        // A second run in the same environment also shows that the first stop left nothing that
        // blocks a new start.
        app = start();
        open_info(env);
        // A single label confirms that Info is open before the stop, so the stop really tests that
        // scene.
        EXPECT_EQ(labels(env, GuiDisplayIdFront).size(), 1u);
        stop_app(app);
        EXPECT_EQ(children(env, GuiDisplayIdFront), 0u);
        EXPECT_EQ(children(env, GuiDisplayIdBack), 0u);
    });
}

} // namespace
