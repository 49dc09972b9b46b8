// The settings application end to end under the real GUI service and widgets, with stand-ins
// for the audio service, both displays' brightness and the desktop, in manual time.
#include "settings_app_i.h"
#include "settings_app_test_peers.h"
#include "slider_view_i.h"

#include "core/thread.h"
#include "gui_test_support.h"
#include "menu_i.h"
#include "var_item_list_i.h"
#include "vexa_test_boot.h"

#include <sim/kernel/time.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using gui_test::Env;

// Written by the application thread in settings_test_entry and read by the test thread through
// Rig. It is null before settings_alloc returns and again after settings_free, so it is usable
// only while a Rig is alive.
SettingsApp* g_app = nullptr;

// Allocation, the event loop and the free all run on this one thread. The loop has to return for
// the application to be freed, which the exit signal from ~Rig brings about.
int32_t settings_test_entry(void* arg) {
    (void)arg;
    SettingsApp* app = settings_alloc();
    // Published before the loop starts, so the pointer is there once the constructor of Rig has
    // settled.
    g_app = app;
    vexa_event_loop_run(app->event_loop);
    settings_free(app);
    g_app = nullptr;
    return 0;
}

struct Rig {
    Env& env;
    Audio* audio = nullptr;
    Desktop* desktop = nullptr;
    VexaThread* thread = nullptr;

    Rig(Env& e, float volume, uint8_t back_brightness) : env(e) {
        settings_test_peers_create(&audio, &desktop);
        // Both presets are made before the thread exists, so the application can't read the old
        // values and the volume needs no lock yet.
        audio->volume = volume;
        settings_test_back_setting = back_brightness;
        thread = vexa_thread_alloc_ex("Settings", 4096, settings_test_entry, nullptr);
        vexa_thread_set_appid(thread, "settings");
        vexa_thread_start(thread);
        // Lets the new thread work until it is idle; without this the first scene() could find
        // g_app still null.
        sim::kernel::time_settle();
    }
    // Settles first so that input still under way is finished, then asks the loop to exit. The
    // thread must have stopped before it is freed, hence the state check in between.
    ~Rig() {
        sim::kernel::time_settle();
        EXPECT_TRUE(vexa_thread_signal(thread, VexaSignalExit, nullptr));
        sim::kernel::time_advance(100);
        EXPECT_EQ(vexa_thread_get_state(thread), VexaThreadStateStopped);
        vexa_thread_free(thread);
    }
    // Settles before it asks, so the answer reflects input that was sent but not yet handled.
    uint32_t scene() const {
        sim::kernel::time_settle();
        return scene_manager_get_current_scene_id(g_app->scene_manager);
    }
    // The cast is unchecked: T has to match the current scene, which is why tests assert scene()
    // first. Fetch the pointer again after a scene change, as it belongs to the scene that was
    // current at the call.
    template <typename T> T* data() const {
        return static_cast<T*>(scene_manager_get_current_scene_data(g_app->scene_manager));
    }
    // Each press is followed through all threads before the call returns, so a test may check its
    // effects on the next line.
    void key(InputKey key) const {
        env.send(key, InputTypeShort);
        sim::kernel::time_settle();
    }
    // Expects the application on Start and the first row of Main selected. Up moves to the next
    // row: open(0) gives Sound, open(1) Brightness, and open(2) presses Up twice and reaches the
    // debug applications.
    void open(uint32_t index) const {
        key(InputKeyOk); // Start -> Main
        for(uint32_t i = 0; i < index; i++) key(InputKeyUp);
        key(InputKeyOk);
    }
};

// Reads the label under the GUI lock and returns a copy, because the text belongs to LVGL and may
// change once the lock is released. A row without a sub label gives an empty string; index must
// name an existing row.
std::string sub_label(Env& env, Menu* menu, uint32_t index) {
    std::string text;
    env.locked([&] {
        auto* item = reinterpret_cast<MenuItem*>(lv_obj_get_child(&menu->base.obj, static_cast<int32_t>(index)));
        text = item->sub_label ? lv_label_get_text(item->sub_label) : "";
    });
    return text;
}

// Starting at 97, off the grid of five, tells an exact display apart from a rounded one and makes
// the first Up hit the clamp: 97 + 5 = 102 becomes 100.
TEST(SettingsApp, TheVolumeShowsInPercentAndMovesByFivesWithinTheRange) {
    gui_test::Card card;
    gui_test::run(gui_test::Options{card.path()}, [](Env& env) {
        Rig rig(env, 0.97f, 255);
        EXPECT_EQ(rig.scene(), SettingsAppSceneIdStart);
        rig.key(InputKeyBack); // the title card has nowhere to go back to
        EXPECT_EQ(rig.scene(), SettingsAppSceneIdStart);
        rig.key(InputKeyOk);
        ASSERT_EQ(rig.scene(), SettingsAppSceneIdMain);
        EXPECT_EQ(sub_label(env, rig.data<SettingsSceneMain>()->front_menu, 0), "97%");
        // A stored brightness of 255 stands for automatic and is shown as a word, not as a
        // percentage.
        EXPECT_EQ(sub_label(env, rig.data<SettingsSceneMain>()->back_menu, 1), "Auto");
        rig.key(InputKeyOk);
        ASSERT_EQ(rig.scene(), SettingsAppSceneIdSound);
        auto* sound = rig.data<SettingsSceneSound>();
        EXPECT_EQ(sound->front_slider->value, 97);
        EXPECT_EQ(sound->back_slider->value, 97);

        rig.key(InputKeyUp); // clamped to 100, set and heard
        EXPECT_EQ(sound->front_slider->value, 100);
        EXPECT_EQ(sound->back_slider->value, 100);
        EXPECT_FLOAT_EQ(rig.audio->volume, 1.0f);
        EXPECT_EQ(rig.audio->plays, 1u);
        rig.key(InputKeyUp); // at the top: not taken, nothing played
        EXPECT_EQ(rig.audio->plays, 1u);
        EXPECT_FLOAT_EQ(rig.audio->volume, 1.0f);
        rig.key(InputKeyDown);
        EXPECT_EQ(sound->front_slider->value, 95);
        // 0.95 has no exact float form, so the comparison leaves a small margin.
        EXPECT_NEAR(rig.audio->volume, 0.95f, 1e-6);
        EXPECT_EQ(rig.audio->plays, 2u);

        rig.key(InputKeyBack);
        ASSERT_EQ(rig.scene(), SettingsAppSceneIdMain);
        // The scene data is fetched anew, and the row has to show the volume set in Sound rather
        // than the one read at the start.
        EXPECT_EQ(sub_label(env, rig.data<SettingsSceneMain>()->front_menu, 0), "95%");
        rig.key(InputKeyBack);
        EXPECT_EQ(rig.scene(), SettingsAppSceneIdStart);
    });
}

TEST(SettingsApp, HalfAVolumeOpensAtFiftyAndNoneShowsTheSoundOffImageOnBoth) {
    gui_test::Card card;
    gui_test::run(gui_test::Options{card.path()}, [](Env& env) {
        Rig rig(env, 0.5f, 40);
        rig.key(InputKeyOk);
        EXPECT_EQ(sub_label(env, rig.data<SettingsSceneMain>()->front_menu, 0), "50%");
        EXPECT_EQ(sub_label(env, rig.data<SettingsSceneMain>()->back_menu, 1), "40%");
        rig.key(InputKeyOk);
        auto* sound = rig.data<SettingsSceneSound>();
        EXPECT_EQ(sound->front_slider->value, 50);
        // Ten steps of five take 50 exactly to 0.
        for(int i = 0; i < 10; i++) rig.key(InputKeyDown);
        EXPECT_FLOAT_EQ(rig.audio->volume, 0.0f);
        // The images are switched under the GUI lock, so both sliders are read under it as well.
        env.locked([&] {
            for(SliderView* slider : {sound->front_slider, sound->back_slider}) {
                EXPECT_EQ(slider->value, 0);
                EXPECT_EQ(slider->active_image, slider->level_images[1].image); // the sound-off image
            }
        });
        // Kept as a baseline, so the check doesn't depend on how many sounds the ten steps played.
        const uint32_t plays = rig.audio->plays;
        rig.key(InputKeyDown); // at 0: nothing
        EXPECT_EQ(rig.audio->plays, plays);
        rig.key(InputKeyUp);
        // One step up gives 5, enough for the first image to take over again.
        env.locked([&] { EXPECT_EQ(sound->back_slider->active_image, sound->back_slider->level_images[0].image); });
    });
}

TEST(SettingsApp, AutomaticBrightnessOpensAsAutoAndManualSendsTheLevelToBoth) {
    gui_test::Card card;
    gui_test::run(gui_test::Options{card.path()}, [](Env& env) {
        Rig rig(env, 0.5f, 255);
        rig.open(1);
        ASSERT_EQ(rig.scene(), SettingsAppSceneIdBrightness);
        auto* data = rig.data<SettingsSceneBrightness>();
        EXPECT_EQ(data->mode, BrightnessModeAuto);
        // With automatic stored there is no level to read, so 50 is held ready for a change to
        // Manual.
        EXPECT_EQ(data->brightness, 50);
        env.locked([&] {
            // The level row means nothing in Auto and is hidden on both panels.
            EXPECT_TRUE(lv_obj_has_flag(&data->front_container.items[0]->obj, LV_OBJ_FLAG_HIDDEN));
            EXPECT_TRUE(lv_obj_has_flag(&data->back_container.items[0]->obj, LV_OBJ_FLAG_HIDDEN));
        });
        rig.key(InputKeyOk);   // edit the mode
        rig.key(InputKeyDown); // Manual
        // Exactly one write per display: opening the scene sent nothing, and the change to Manual
        // sent the level once.
        ASSERT_EQ(settings_test_front_count, 1u);
        ASSERT_EQ(settings_test_back_count, 1u);
        EXPECT_EQ(settings_test_front_brightness[0], 50);
        EXPECT_EQ(settings_test_back_brightness[0], 50);
        env.locked([&] { EXPECT_FALSE(lv_obj_has_flag(&data->back_container.items[0]->obj, LV_OBJ_FLAG_HIDDEN)); });
        rig.key(InputKeyUp);   // Auto again
        // Auto is sent to the displays as 255, the same value that was read from the store.
        EXPECT_EQ(settings_test_front_brightness[1], 255);
        EXPECT_EQ(settings_test_back_brightness[1], 255);
        rig.key(InputKeyDown); // Manual
        rig.key(InputKeyOk);   // leave the mode
        rig.key(InputKeyUp);   // to the level
        rig.key(InputKeyOk);
        rig.key(InputKeyUp);   // 55
        // Takes the newest entry, so the check holds however many writes the steps in between
        // made.
        const uint32_t last = settings_test_front_count - 1;
        EXPECT_EQ(settings_test_front_brightness[last], 55);
        EXPECT_EQ(settings_test_back_brightness[last], 55);
        EXPECT_EQ(settings_test_front_count, settings_test_back_count);
    });
}

TEST(SettingsApp, AStoredBrightnessOffTheGridOpensOnTheNearestStep) {
    struct Case {
        uint8_t stored, level;
    };
    // Levels lie on multiples of five from 5 to 100. 42 is two away from 40 and three from 45, so
    // it gives 40, while 43 gives 45. 0 and 2 are raised to 5, and 101 and 254 are cut to 100.
    for(const Case c : {Case{42, 40}, Case{43, 45}, Case{0, 5}, Case{2, 5}, Case{100, 100}, Case{101, 100},
                        Case{254, 100}, Case{7, 5}, Case{8, 10}}) {
        // Cast to int because a uint8_t would be printed as a character.
        EXPECT_EQ(settings_brightness_level(c.stored), c.level) << static_cast<int>(c.stored);
    }
    gui_test::Card card;
    gui_test::run(gui_test::Options{card.path()}, [](Env& env) {
        Rig rig(env, 0.5f, 42);
        rig.open(1);
        ASSERT_EQ(rig.scene(), SettingsAppSceneIdBrightness);
        auto* data = rig.data<SettingsSceneBrightness>();
        EXPECT_EQ(data->mode, BrightnessModeManual);
        EXPECT_EQ(data->brightness, 40);
        env.locked([&] { EXPECT_EQ(var_item_get_value(data->front_container.items[0]), 40); });
        // Rounding 42 to 40 for the panel must not write to the displays; only a change by the
        // user does.
        EXPECT_EQ(settings_test_front_count, 0u);
    });
}

TEST(SettingsApp, ADebugApplicationOpensThroughTheDesktopAndABusyDesktopIsShown) {
    gui_test::Card card;
    gui_test::run(gui_test::Options{card.path()}, [](Env& env) {
        Rig rig(env, 0.5f, 255);
        rig.open(2);
        ASSERT_EQ(rig.scene(), SettingsAppSceneIdDebugApps);
        // Moves from the first row, About, to the second, Lottie Player.
        rig.key(InputKeyUp);
        rig.key(InputKeyOk);
        ASSERT_EQ(rig.desktop->count, 1u);
        EXPECT_STREQ(rig.desktop->names[0], "Lottie Player");
        rig.desktop->refuse = true;
        // The same row again, now refused: the count stays at 1 and a notice appears instead.
        rig.key(InputKeyOk);
        EXPECT_EQ(rig.desktop->count, 1u);
        env.locked([&] {
            auto* data = rig.data<SettingsSceneDebugApps>();
            // A failed ASSERT leaves only this lambda, so the log check below still runs.
            ASSERT_NE(data->notice, nullptr);
        });
        EXPECT_NE(vexa_test_log_text().find("Cannot open Lottie Player: the desktop is busy"), std::string::npos);
    });
}

} // namespace

// A burst of Back that reaches the GUI thread in one drain overfills the application's queue:
// the GUI thread drops what does not fit instead of waiting on it with the GUI lock held, while
// the application's own Back needs that lock to change scene.
TEST(SettingsApp, ABurstOfBackInOneInputDrainNeitherBlocksTheGuiNorTheApplication) {
    gui_test::Card card;
    gui_test::run(gui_test::Options{card.path()}, [](Env& env) {
        Rig rig(env, 0.5f, 255);
        rig.open(0); // Sound
        ASSERT_EQ(rig.scene(), SettingsAppSceneIdSound);
        // The lock is held while all twelve events are published, which keeps the GUI thread from
        // drawing them in one by one.
        env.locked([&] {
            InputEvent back = {InputKeyBack, InputTypeShort, 0, 1};
            for(int i = 0; i < 12; i++) vexa_pubsub_publish(env.peers.input_events, &back);
        });
        sim::kernel::time_settle();
        const uint32_t draws = env.peers.front_display->draw_count;
        rig.key(InputKeyUp); // a change to draw
        sim::kernel::time_advance(5 * GUI_TICK_PERIOD_MS);
        EXPECT_GT(env.peers.front_display->draw_count, draws) << "the GUI thread is stuck";
        // Proves that the queue really overflowed; without the drop the burst would not have
        // tested anything.
        EXPECT_NE(vexa_test_log_text().find("Back dropped, queue full"), std::string::npos);
        // Two surviving Backs are enough, Sound to Main and Main to Start, and further ones have
        // no effect on Start.
        EXPECT_EQ(rig.scene(), SettingsAppSceneIdStart);
    });
}

// A burst of slider or level steps that reaches the GUI thread in one drain (12, as many as
// the GUI's own input takes at once) comes to more values than the application's queue holds: the latest one always wins, so the panels, the
// audio service and both displays end on the same value.
TEST(SettingsApp, ABurstOfStepsEndsOnTheLastValueEverywhere) {
    gui_test::Card card;
    gui_test::run(gui_test::Options{card.path()}, [](Env& env) {
        Rig rig(env, 1.0f, 100);
        rig.open(0); // Sound, at 100
        ASSERT_EQ(rig.scene(), SettingsAppSceneIdSound);
        auto* sound = rig.data<SettingsSceneSound>();
        env.locked([&] {
            InputEvent down = {InputKeyDown, InputTypeShort, 0, 1};
            // Twelve steps of five from 100 leave 100 - 60 = 40.
            for(int i = 0; i < 12; i++) vexa_pubsub_publish(env.peers.input_events, &down);
        });
        sim::kernel::time_settle();
        EXPECT_EQ(sound->front_slider->value, 40);
        EXPECT_EQ(sound->back_slider->value, 40);
        EXPECT_FLOAT_EQ(rig.audio->volume, 0.4f) << "the device plays what the panel shows";
        // Not twelve: values that were overtaken in the queue need not be played.
        EXPECT_GE(rig.audio->plays, 1u);
        rig.key(InputKeyBack);
        ASSERT_EQ(rig.scene(), SettingsAppSceneIdMain);
        EXPECT_EQ(sub_label(env, rig.data<SettingsSceneMain>()->front_menu, 0), "40%");

        rig.key(InputKeyUp);
        rig.key(InputKeyOk); // Brightness, Manual at 100: the level is the second row
        ASSERT_EQ(rig.scene(), SettingsAppSceneIdBrightness);
        rig.key(InputKeyUp); // to the level
        rig.key(InputKeyOk); // edit it
        const uint32_t before = settings_test_back_count;
        env.locked([&] {
            InputEvent down = {InputKeyDown, InputTypeShort, 0, 1};
            for(int i = 0; i < 12; i++) vexa_pubsub_publish(env.peers.input_events, &down);
        });
        sim::kernel::time_settle();
        auto* brightness = rig.data<SettingsSceneBrightness>();
        EXPECT_EQ(brightness->brightness, 40);
        // Some write must have followed the burst; which values came before the last one is left
        // open.
        ASSERT_GT(settings_test_back_count, before);
        EXPECT_EQ(settings_test_back_brightness[settings_test_back_count - 1], 40);
        EXPECT_EQ(settings_test_front_brightness[settings_test_front_count - 1], 40);
    });
}
