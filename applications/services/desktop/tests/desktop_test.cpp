// The desktop over the real loader and GUI services on the simulated kernel in manual time,
// with stand-in applications that trace their starts and ends: the mode switch and its
// settle time, replace requests and the dim time before them, start errors shown by the
// message application, applications that end by themselves, the pin, and requests that come
// while a replacement is already on its way.
#include "desktop_i.h"
#include "desktop_test_firmware.h"
#include "widget_class.h"
#include "gui_test_support.h"

#include "expect_crash.h"
#include "vexa_test_boot.h"

#include "core/record.h"
#include "core/semaphore.h"
#include "core/thread.h"

#include <sim/kernel/time.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

Lines trace() {
    const uint32_t count = __atomic_load_n(&desktop_test_trace.count, __ATOMIC_SEQ_CST);
    return Lines(desktop_test_trace.lines, desktop_test_trace.lines + count);
}

void advance(uint32_t ms) {
    sim::kernel::time_advance(ms);
}

// Holds the loader thread inside its ApplicationStopped publication once armed, after the
// desktop's own callback (subscribed later, so called first) has run.
struct StopBlocker {
    VexaSemaphore* release = nullptr;
    bool armed = false;
    bool holding = false;

    static void on_event(const void* message, void* context) {
        auto* blocker = static_cast<StopBlocker*>(context);
        const auto* event = static_cast<const LoaderEvent*>(message);
        if(event->type != LoaderEventTypeApplicationStopped || !__atomic_load_n(&blocker->armed, __ATOMIC_SEQ_CST)) {
            return;
        }
        __atomic_store_n(&blocker->armed, false, __ATOMIC_SEQ_CST);
        __atomic_store_n(&blocker->holding, true, __ATOMIC_SEQ_CST);
        vexa_semaphore_acquire(blocker->release, VexaWaitForever);
        __atomic_store_n(&blocker->holding, false, __ATOMIC_SEQ_CST);
    }
};

struct Env {
    gui_test::Env* gui;
    Desktop* desktop;
    StopBlocker blocker;

    void press(InputKey key, InputType type = InputTypePress) const { gui->send(key, type); }

    uint8_t dimmer_opa() const {
        uint8_t opa = 0;
        gui->locked([&] { opa = lv_obj_get_style_bg_opa(&desktop->overlay.dimmer->obj, LV_PART_MAIN); });
        return opa;
    }
    bool dimmed() const { return desktop->overlay.show_requested; }
};

void run(InputSwitchPosition position, const std::function<void(Env&)>& body,
         InputSwitchPosition moved_while_starting = InputSwitchPositionMAX) {
    gui_test::run([&](gui_test::Env& gui) {
        Env env;
        env.gui = &gui;
        desktop_test_input_create(position);
        if(moved_while_starting != InputSwitchPositionMAX) desktop_test_input_move_after_read(moved_while_starting);

        VexaThread* loader = vexa_thread_alloc_service("LoaderSrv", 2048, loader_srv, nullptr);
        vexa_thread_set_appid(loader, "loader");
        vexa_thread_start(loader);
        Loader* loader_record = static_cast<Loader*>(vexa_record_open(RECORD_LOADER));
        env.blocker.release = vexa_semaphore_alloc(1, 0);
        vexa_pubsub_subscribe(loader_get_pubsub(loader_record), StopBlocker::on_event, &env.blocker);

        VexaThread* desktop = vexa_thread_alloc_service("DesktopSrv", 8192, desktop_srv, nullptr);
        vexa_thread_set_appid(desktop, "desktop");
        vexa_thread_start(desktop);
        env.desktop = static_cast<Desktop*>(vexa_record_open(RECORD_DESKTOP));
        advance(1);
        body(env);
    });
}

struct StartCase {
    InputSwitchPosition position;
    const char* started;
};

class DesktopStart : public testing::TestWithParam<StartCase> {};

TEST_P(DesktopStart, StartsTheDefaultOfTheSwitchPositionWithoutDimming) {
    run(GetParam().position, [](Env& env) {
        EXPECT_EQ(trace(), (Lines{GetParam().started}));
        EXPECT_FALSE(env.dimmed());
        advance(200);
        EXPECT_EQ(env.dimmer_opa(), 0);
    });
}

INSTANTIATE_TEST_SUITE_P(Positions, DesktopStart,
                         testing::Values(StartCase{InputSwitchPositionZolt, "start zolt"},
                                         StartCase{InputSwitchPositionStatus, "start custom"},
                                         StartCase{InputSwitchPositionOff, "start soft_off"},
                                         StartCase{InputSwitchPositionApps, "start apps_menu"},
                                         StartCase{InputSwitchPositionSettings, "start settings"}));

// The switch moves after the desktop read its position and before it follows the switch's
// events: the application of the new position starts, not the old one's.
TEST(Desktop, ASwitchMovementWhileTheDesktopStartsIsFollowed) {
    run(
        InputSwitchPositionZolt,
        [](Env& env) {
            EXPECT_EQ(trace(), (Lines{"start custom"}));
            advance(1000 + DESKTOP_TEST_TEARDOWN_TICKS);
            EXPECT_EQ(trace(), (Lines{"start custom"}));
            EXPECT_FALSE(env.dimmed());
        },
        InputSwitchPositionStatus);
}

TEST(Desktop, ASwitchBounceStartsOnlyTheLastPositionOnceItRests) {
    run(InputSwitchPositionZolt, [](Env& env) {
        // Other keys and other event types are not switch movements.
        env.press(InputKeyOk);
        env.press(InputKeyStatus, InputTypeRelease);
        env.press(InputKeyApps, InputTypeShort);
        advance(500);
        EXPECT_FALSE(env.dimmed());

        // The dimmer fades in over 100 ms, drawn on the GUI's 8 ms tick.
        env.press(InputKeyStatus);
        EXPECT_TRUE(env.dimmed());
        advance(150);
        EXPECT_EQ(env.dimmer_opa(), 255);
        env.press(InputKeyApps);
        advance(100);
        env.press(InputKeySettings);
        advance(299);
        EXPECT_EQ(trace(), (Lines{"start zolt"}));
        EXPECT_EQ(env.dimmer_opa(), 255);
        advance(1 + DESKTOP_TEST_TEARDOWN_TICKS + 5);
        EXPECT_EQ(trace(), (Lines{"start zolt", "end zolt", "start settings"}));
        EXPECT_FALSE(env.dimmed());
        advance(150);
        EXPECT_EQ(env.dimmer_opa(), 0);
        advance(2000);
        EXPECT_EQ(trace().size(), 3U);
    });
}

TEST(Desktop, AReplacedApplicationIsFollowedByTheDefaultWhenItEnds) {
    run(InputSwitchPositionZolt, [](Env& env) {
        ASSERT_TRUE(desktop_replace_current_app(env.desktop, "canvas", nullptr));
        advance(299);
        EXPECT_EQ(trace(), (Lines{"start zolt"}));
        EXPECT_TRUE(env.dimmed());
        advance(1 + DESKTOP_TEST_TEARDOWN_TICKS + 5);
        EXPECT_EQ(trace(), (Lines{"start zolt", "end zolt", "start canvas"}));
        EXPECT_FALSE(env.dimmed());

        // Ending by itself: dimmer, 300 ms, then the switch position's default.
        desktop_test_end_running_app();
        advance(DESKTOP_TEST_TEARDOWN_TICKS + 15);  // the loader joins the ended thread by polling
        EXPECT_EQ(trace().back(), "end canvas");
        EXPECT_TRUE(env.dimmed());
        advance(250);
        EXPECT_EQ(trace().back(), "end canvas");
        advance(100);
        EXPECT_EQ(trace().back(), "start zolt");
        EXPECT_FALSE(env.dimmed());
    });
}

TEST(Desktop, AStartErrorIsShownByTheMessageApplication) {
    run(InputSwitchPositionZolt, [](Env& env) {
        ASSERT_TRUE(desktop_replace_current_app(env.desktop, "nope", ""));
        advance(400);
        EXPECT_EQ(trace(), (Lines{"start zolt", "end zolt", "start message Application \"nope\" not found"}));
        EXPECT_FALSE(env.dimmed());
        desktop_test_end_running_app();
        advance(400);
        EXPECT_EQ(trace().back(), "start zolt");
        EXPECT_NE(vexa_test_log_text().find("Status [3]: Application \"nope\" not found"), std::string::npos);
    });
}

TEST(Desktop, ArgumentsReachTheApplication) {
    run(InputSwitchPositionZolt, [](Env& env) {
        ASSERT_TRUE(desktop_replace_current_app(env.desktop, "Canvas", "a b"));
        advance(400);
        EXPECT_EQ(trace().back(), "start canvas a b");
    });
}

TEST(Desktop, ASecondRequestDuringTheDimTimeReplacesOnceAndIsNotStoppedLater) {
    run(InputSwitchPositionZolt, [](Env& env) {
        ASSERT_TRUE(desktop_replace_current_app(env.desktop, "canvas", nullptr));
        advance(100);
        ASSERT_TRUE(desktop_replace_current_app(env.desktop, "custom", nullptr));
        advance(DESKTOP_TEST_TEARDOWN_TICKS + 5);
        EXPECT_EQ(trace(), (Lines{"start zolt", "end zolt", "start custom"}));
        // The dim timer of the first request must not replace the fresh application.
        advance(2000);
        EXPECT_EQ(trace(), (Lines{"start zolt", "end zolt", "start custom"}));
        EXPECT_FALSE(env.dimmed());
    });
}

TEST(Desktop, RequestsWhileStoppingOnlyChooseWhatStartsNext) {
    run(InputSwitchPositionZolt, [](Env& env) {
        ASSERT_TRUE(desktop_replace_current_app(env.desktop, "canvas", nullptr));
        advance(305);  // zolt was told to exit at 300 and is tearing down
        EXPECT_EQ(trace(), (Lines{"start zolt"}));
        ASSERT_TRUE(desktop_replace_current_app(env.desktop, "custom", nullptr));
        advance(2);
        env.press(InputKeyApps);  // a switch movement while stopping
        advance(2);
        ASSERT_TRUE(desktop_replace_current_app(env.desktop, "canvas", nullptr));
        advance(DESKTOP_TEST_TEARDOWN_TICKS);
        EXPECT_EQ(trace(), (Lines{"start zolt", "end zolt", "start canvas"}));
        // The switch rests at 607 and queues its default, which replaces canvas after the
        // dim time.
        advance(500);
        EXPECT_EQ(trace().size(), 3U);
        advance(100 + DESKTOP_TEST_TEARDOWN_TICKS);
        EXPECT_EQ(trace(), (Lines{"start zolt", "end zolt", "start canvas", "end canvas", "start apps_menu"}));
        advance(2000);
        EXPECT_EQ(trace().size(), 5U);
        EXPECT_FALSE(env.dimmed());
    });
}

TEST(Desktop, AFullStartQueueRefusesAndTheStartErrorIsStillShown) {
    run(InputSwitchPositionZolt, [](Env& env) {
        __atomic_store_n(&env.blocker.armed, true, __ATOMIC_SEQ_CST);
        ASSERT_TRUE(desktop_replace_current_app(env.desktop, "nope", nullptr));
        // The stop at 300 ends zolt at 320; its publication holds the loader, so the desktop
        // waits in its next loader call and takes no requests.
        advance(300 + DESKTOP_TEST_TEARDOWN_TICKS + 5);
        ASSERT_TRUE(__atomic_load_n(&env.blocker.holding, __ATOMIC_SEQ_CST));
        EXPECT_TRUE(desktop_replace_current_app(env.desktop, "custom", nullptr));
        EXPECT_TRUE(desktop_replace_current_app(env.desktop, "apps_menu", nullptr));
        EXPECT_TRUE(desktop_replace_current_app(env.desktop, "settings", "x"));
        EXPECT_FALSE(desktop_replace_current_app(env.desktop, "canvas", nullptr));
        vexa_semaphore_release(env.blocker.release);
        advance(5);
        EXPECT_EQ(trace(), (Lines{"start zolt", "end zolt", "start message Application \"nope\" not found"}));
        advance(300 + DESKTOP_TEST_TEARDOWN_TICKS + 5);
        EXPECT_EQ(trace(), (Lines{"start zolt", "end zolt", "start message Application \"nope\" not found",
                                  "end message", "start settings x"}));
        EXPECT_FALSE(env.dimmed());
        advance(200);
        EXPECT_EQ(env.dimmer_opa(), 0);
    });
}

TEST(Desktop, APinnedApplicationIgnoresTheSwitch) {
    run(InputSwitchPositionZolt, [](Env& env) {
        desktop_pin_current_app(env.desktop, true);
        env.press(InputKeyStatus);
        advance(1000);
        EXPECT_EQ(trace(), (Lines{"start zolt"}));
        EXPECT_FALSE(env.dimmed());
        desktop_pin_current_app(env.desktop, false);
        // The position from before the pin still counts.
        desktop_test_end_running_app();
        advance(400);
        EXPECT_EQ(trace(), (Lines{"start zolt", "end zolt", "start zolt"}));
        env.press(InputKeyStatus);
        advance(400);
        EXPECT_EQ(trace().back(), "start custom");
    });
}

// A replacement that comes while the application still sets up (its loop not running yet)
// waits for it: the application gets the stop once its loop runs, then the next one starts.
TEST(Desktop, AReplacementWhileTheApplicationSetsUpWaitsForItsLoop) {
    run(InputSwitchPositionZolt, [](Env& env) {
        desktop_replace_current_app(env.desktop, "slow", nullptr);
        advance(400);
        EXPECT_EQ(trace(), (Lines{"start zolt", "end zolt"}));  // "slow" sets up
        desktop_replace_current_app(env.desktop, "canvas", nullptr);
        advance(400);
        EXPECT_EQ(trace(), (Lines{"start zolt", "end zolt"}));
        EXPECT_TRUE(env.dimmed());
        advance(DESKTOP_TEST_SETUP_TICKS + DESKTOP_TEST_TEARDOWN_TICKS + 100);
        EXPECT_EQ(trace(), (Lines{"start zolt", "end zolt", "start slow", "end slow", "start canvas"}));
        advance(400);
        EXPECT_FALSE(env.dimmed());
    });
}

TEST(DesktopDeathTest, AnApplicationThatRefusesTheExitSignalStopsTheSystem) {
    EXPECT_CRASH(run(InputSwitchPositionZolt,
                     [](Env& env) {
                         desktop_replace_current_app(env.desktop, "deaf", nullptr);
                         advance(400);
                         desktop_replace_current_app(env.desktop, "canvas", nullptr);
                         advance(400);
                     }),
                 "Update app to support signals");
}

TEST(DesktopDeathTest, BrokenContractsStopTheSystem) {
    EXPECT_CRASH(run(InputSwitchPositionZolt, [](Env&) { desktop_replace_current_app(nullptr, "zolt", nullptr); }),
                 "vexa_check failed");
    EXPECT_CRASH(run(InputSwitchPositionZolt, [](Env& env) { desktop_replace_current_app(env.desktop, nullptr, nullptr); }),
                 "vexa_check failed");
    EXPECT_CRASH(run(InputSwitchPositionZolt, [](Env&) { desktop_pin_current_app(nullptr, true); }),
                 "vexa_check failed");
}

}  // namespace
