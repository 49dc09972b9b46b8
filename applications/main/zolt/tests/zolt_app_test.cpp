// The timer application end to end on the manual clock: the real engine, GUI, widgets and
// storage service with the timer's assets and settings file on a card; stand-ins record the
// status lights and sounds asked for. Keys go in as the input service sends them (a click is
// Press, Short, Release). Periods are 5 minutes in demo mode: 13 ticks down to 0, the 14th ends
// the period.
#include "gui_test_support.h"
#include "zolt_app_test_peers.h"

#include "progress_view_i.h"
#include "timer_label_i.h"
#include "zolt_app_i.h"

#include "core/log.h"
#include "core/thread.h"
#include "vexa_test_boot.h"

#include <sim/kernel/time.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace gui_test;

namespace {

constexpr const char* kSettingsPath = "/ext/apps_data/zolt/settings.json";
constexpr uint32_t kPeriodS = 14;  // a demo-mode period of 5 minutes, the zero second included

std::string settings_text(const char* mode, bool autostart) {
    return std::string("{\"version\":0,\"timer\":{\"mode\":\"") + mode +
           "\",\"time\":5,\"work_time\":5,\"rest_time\":5,\"cycle_count\":2,\"enable_autostart\":" +
           (autostart ? "true" : "false") + ",\"enable_demo_mode\":true}}";
}

ZoltApp* g_app = nullptr;

// The application's entry with the record kept for the test to look at.
int32_t zolt_app_test_entry(void* arg) {
    (void)arg;
    ZoltApp* app = zolt_alloc();
    g_app = app;
    vexa_event_loop_run(app->event_loop);
    zolt_free(app);
    g_app = nullptr;
    return 0;
}

enum class Light { Off, Work, Rest, Other };

Light light_of(const StatusLightsCommand& c) {
    for(uint32_t type = 0; type < ZoltStatusLightsTypeMax; type++) {
        const StatusLightsCommand& t = zolt_status_lights[type];
        if(c.preset == t.preset && c.color.r == t.color.r && c.color.g == t.color.g && c.color.b == t.color.b)
            return static_cast<Light>(type);
    }
    return Light::Other;
}

struct Rig {
    Env& env;
    Audio* audio = nullptr;
    StatusLights* lights = nullptr;
    VexaThread* thread = nullptr;

    explicit Rig(Env& e, const std::string* settings) : env(e) {
        zolt_test_peers_create(&audio, &lights);
        const std::string ext = K47_ASSETS_EXT_DIR;
        EXPECT_GT(copy_to_card(env.storage, ext + "/apps_assets/zolt/animations", "/ext/apps_assets/zolt/animations"), 0);
        EXPECT_GT(copy_to_card(env.storage, ext + "/apps_assets/zolt/images", "/ext/apps_assets/zolt/images"), 0);
        storage_common_mkdir(env.storage, "/ext/apps_data");
        storage_common_mkdir(env.storage, "/ext/apps_data/zolt");
        if(settings) EXPECT_TRUE(write_file(env.storage, kSettingsPath, *settings));
        thread = vexa_thread_alloc_ex("Zolt", 4096, zolt_app_test_entry, nullptr);
        vexa_thread_set_appid(thread, "zolt");
        vexa_thread_start(thread);
        sim::kernel::time_settle();
    }

    ZoltApp* app() const { return g_app; }
    uint32_t scene() const { return scene_manager_get_current_scene_id(g_app->scene_manager); }
    ZoltTimerState state() const { return zolt_timer_get_state(g_app->zolt_timer); }

    Light light() const {
        return lights->count ? light_of(lights->commands[lights->count - 1]) : Light::Other;
    }
    std::vector<std::string> sounds_since(uint32_t from) const {
        std::vector<std::string> out;
        for(uint32_t i = from; i < audio->count; i++) {
            std::string path = audio->paths[i];
            out.push_back(path.substr(path.rfind('/') + 1));
        }
        return out;
    }

    void advance(uint32_t ms) const { sim::kernel::time_advance(ms); }
    void key(InputKey key) const { env.send(key, InputTypeShort); }
    void click(InputKey key) const {
        env.send(key, InputTypePress);
        env.send(key, InputTypeShort);
        env.send(key, InputTypeRelease);
    }

    std::string label_text() const {
        std::string text;
        env.locked([&] {
            auto* data = static_cast<ZoltSceneTimerData*>(zolt_scene_data(g_app));
            text = lv_label_get_text(data->timer_label->main_label);
        });
        return text;
    }
    std::string progress_text() const {
        std::string text;
        env.locked([&] {
            auto* data = static_cast<ZoltSceneProgressData*>(zolt_scene_data(g_app));
            if(data->front_progress_view) text = lv_label_get_text(data->front_progress_view->progress_label);
        });
        return text;
    }

    // Lets a period count out tick by tick; stops as soon as the scene leaves Timer.
    void run_period() const {
        for(uint32_t s = 0; s < kPeriodS && scene() == ZoltAppSceneIdTimer; s++) advance(1000);
    }

    void end() {
        sim::kernel::time_settle();
        if(g_app) {
            EXPECT_TRUE(vexa_thread_signal(thread, VexaSignalExit, nullptr));
            advance(100);  // joining the engine's thread polls the clock
        }
        EXPECT_EQ(vexa_thread_get_state(thread), VexaThreadStateStopped);
        EXPECT_EQ(vexa_thread_get_return_code(thread), 0);
        vexa_thread_free(thread);
        thread = nullptr;
    }
};

// What the front display shows, counted by the strongest channel of each lit pixel.
struct FrontColours {
    uint32_t red = 0, green = 0, white = 0, lit = 0;
};

FrontColours front_colours(const Env& env) {
    sim::kernel::time_advance(5 * GUI_TICK_PERIOD_MS);
    FrontColours c;
    const uint8_t* f = env.peers.front_display->last_frame;
    for(uint32_t i = 0; i < GUI_FRONT_FRAME_SIZE; i += 3) {
        const int b = f[i], g = f[i + 1], r = f[i + 2];
        if(r + g + b < 60) continue;
        c.lit++;
        if(r > 2 * g && r > 2 * b) c.red++;
        else if(g > 2 * r) c.green++;
        else if(r > 150 && g > 150 && b > 150) c.white++;
    }
    return c;
}

bool back_lit(const Env& env) {
    sim::kernel::time_advance(5 * GUI_TICK_PERIOD_MS);
    const uint8_t* f = env.peers.back_display->last_frame;
    for(uint32_t i = 0; i < GUI_BACK_FRAME_SIZE; i++)
        if(f[i]) return true;
    return false;
}

std::string read_settings(Storage* storage) {
    File* file = storage_file_alloc(storage);
    std::string text;
    if(storage_file_open(file, kSettingsPath, FSAM_READ, FSOM_OPEN_EXISTING)) {
        char buffer[256];
        size_t n = 0;
        while((n = storage_file_read(file, buffer, sizeof(buffer))) > 0) text.append(buffer, n);
    }
    storage_file_close(file);
    storage_file_free(file);
    return text;
}

ZoltTimerConfig parse_settings(const std::string& text) {
    ZoltSettings settings = {};
    const ZoltSettingsReport report = zolt_settings_parse(&settings, text.data(), text.size());
    EXPECT_TRUE(zolt_settings_status_is_loaded(report.status)) << text;
    return settings.timer_config;
}

void run_app(const std::string* settings, const std::function<void(Rig&)>& body) {
    Card card;
    Options options;
    options.card_image = card.path();
    run(options, [&](Env& env) {
        Rig rig(env, settings);
        ASSERT_NE(rig.app(), nullptr);
        body(rig);
        rig.end();
    });
}

} // namespace

TEST(ZoltApp, IntervalWithoutAutostartTwoCyclesWithPauseAddedTimeAndTheHandOff) {
    const std::string settings = settings_text("interval", false);
    run_app(&settings, [](Rig& rig) {
        EXPECT_EQ(rig.scene(), ZoltAppSceneIdStart);
        EXPECT_EQ(rig.light(), Light::Off);
        EXPECT_TRUE(back_lit(rig.env));

        // START: the overview for 2250 ms, then the first work period.
        rig.click(InputKeyOk);
        EXPECT_EQ(rig.scene(), ZoltAppSceneIdOverview);
        rig.advance(ZOLT_OVERVIEW_DELAY_MS + 50);
        ASSERT_EQ(rig.scene(), ZoltAppSceneIdTimer);
        EXPECT_EQ(rig.state(), ZoltTimerStateWork);
        EXPECT_EQ(rig.light(), Light::Work);
        EXPECT_EQ(rig.label_text(), "05:00");

        // Pause: nothing counts, the lights go out; resume.
        rig.advance(1000);
        EXPECT_EQ(rig.label_text(), "04:00");
        rig.click(InputKeyStart);
        EXPECT_EQ(rig.light(), Light::Off);
        rig.advance(5000);
        EXPECT_EQ(rig.label_text(), "04:00");
        rig.click(InputKeyOk);  // no skip while paused
        EXPECT_EQ(rig.state(), ZoltTimerStateWork);
        rig.click(InputKeyUp);  // no added time while paused
        EXPECT_EQ(rig.label_text(), "04:00");
        rig.click(InputKeyStart);
        EXPECT_EQ(rig.light(), Light::Work);

        // Up rounds up to the next five minutes, Down takes five off (never below five).
        rig.click(InputKeyUp);
        EXPECT_EQ(rig.label_text(), "05:00");
        rig.click(InputKeyUp);
        EXPECT_EQ(rig.label_text(), "10:00");
        rig.click(InputKeyDown);
        EXPECT_EQ(rig.label_text(), "05:00");
        const FrontColours work = front_colours(rig.env);
        EXPECT_GT(work.red, 0u);

        // The countdown sounds, then the period's end; Start in the hand-off starts nothing.
        const uint32_t sounds = rig.audio->count;
        for(int s = 0; s < 13; s++) rig.advance(1000);
        EXPECT_EQ(rig.label_text(), "00:00");
        EXPECT_EQ(rig.sounds_since(sounds),
                  (std::vector<std::string>{"countdown_tick.snd", "countdown_tick.snd", "countdown_tick.snd",
                                            "countdown_finish.snd"}));
        rig.advance(1000);
        EXPECT_EQ(rig.scene(), ZoltAppSceneIdTimer);
        rig.click(InputKeyStart);
        EXPECT_EQ(rig.state(), ZoltTimerStateRest);
        EXPECT_EQ(rig.light(), Light::Work);
        rig.advance(ZOLT_PERIOD_END_DELAY_MS);

        // WorkDone, the progress 1/2 for 4000 ms with the work lights, then Next.
        ASSERT_EQ(rig.scene(), ZoltAppSceneIdProgress);
        EXPECT_EQ(rig.progress_text(), "1/2");
        EXPECT_EQ(rig.light(), Light::Work);
        rig.advance(ZOLT_PROGRESS_WORK_DONE_DELAY_MS);
        ASSERT_EQ(rig.scene(), ZoltAppSceneIdNext);
        EXPECT_EQ(rig.light(), Light::Off);
        EXPECT_EQ(rig.state(), ZoltTimerStateRest);

        // Start pressed and released: the prepared rest counts in the Timer scene, from its full
        // length (the Start of the hand-off did not set it going).
        rig.click(InputKeyStart);
        ASSERT_EQ(rig.scene(), ZoltAppSceneIdTimer);
        EXPECT_EQ(rig.light(), Light::Rest);
        EXPECT_EQ(rig.label_text(), "05:00");
        const FrontColours rest = front_colours(rig.env);
        EXPECT_GT(rest.green, 0u);
        rig.run_period();
        rig.advance(ZOLT_PERIOD_END_DELAY_MS);
        ASSERT_EQ(rig.scene(), ZoltAppSceneIdProgress);  // the rest-done picture
        EXPECT_EQ(rig.progress_text(), "");
        EXPECT_EQ(rig.light(), Light::Rest);
        rig.advance(ZOLT_PROGRESS_REST_DONE_DELAY_MS);
        ASSERT_EQ(rig.scene(), ZoltAppSceneIdNext);
        EXPECT_EQ(rig.state(), ZoltTimerStateWork);

        // The second work period, its progress 2/2, the finish with the completion sound.
        rig.click(InputKeyStart);
        ASSERT_EQ(rig.scene(), ZoltAppSceneIdTimer);
        EXPECT_EQ(rig.light(), Light::Work);
        rig.run_period();
        rig.advance(ZOLT_PERIOD_END_DELAY_MS);
        ASSERT_EQ(rig.scene(), ZoltAppSceneIdProgress);
        EXPECT_EQ(rig.progress_text(), "2/2");
        const uint32_t before_finish = rig.audio->count;
        rig.advance(ZOLT_PROGRESS_WORK_DONE_DELAY_MS);
        ASSERT_EQ(rig.scene(), ZoltAppSceneIdNext);
        EXPECT_EQ(rig.state(), ZoltTimerStateIdle);
        EXPECT_EQ(rig.sounds_since(before_finish), (std::vector<std::string>{"session_completed.snd"}));
        EXPECT_GT(front_colours(rig.env).white, 0u);

        // Start leads back to the start scene; Back there ends the application.
        rig.click(InputKeyStart);
        EXPECT_EQ(rig.scene(), ZoltAppSceneIdStart);
        EXPECT_EQ(rig.light(), Light::Off);
        rig.click(InputKeyBack);
        rig.advance(100);
        EXPECT_EQ(vexa_thread_get_state(rig.thread), VexaThreadStateStopped);
        EXPECT_EQ(g_app, nullptr);
    });
}

TEST(ZoltApp, IntervalWithAutostartFlowsThroughTheCyclesAndSkipEndsTheLastAtOnce) {
    const std::string settings = settings_text("interval", true);
    run_app(&settings, [](Rig& rig) {
        rig.click(InputKeyOk);
        ASSERT_EQ(rig.scene(), ZoltAppSceneIdOverview);
        rig.click(InputKeyStart);  // skips the overview
        ASSERT_EQ(rig.scene(), ZoltAppSceneIdTimer);
        EXPECT_EQ(rig.state(), ZoltTimerStateWork);

        // The first work period flows into the rest without leaving the scene.
        for(uint32_t s = 0; s < kPeriodS; s++) rig.advance(1000);
        EXPECT_EQ(rig.scene(), ZoltAppSceneIdTimer);
        EXPECT_EQ(rig.state(), ZoltTimerStateRest);
        EXPECT_EQ(rig.light(), Light::Rest);
        EXPECT_EQ(rig.label_text(), "05:00");

        // Skip the rest: the second work period counts at once.
        rig.click(InputKeyOk);
        EXPECT_EQ(rig.scene(), ZoltAppSceneIdTimer);
        EXPECT_EQ(rig.state(), ZoltTimerStateWork);
        EXPECT_EQ(rig.light(), Light::Work);

        // Back while paused only resumes.
        rig.click(InputKeyStart);
        EXPECT_EQ(rig.light(), Light::Off);
        rig.click(InputKeyBack);
        EXPECT_EQ(rig.scene(), ZoltAppSceneIdTimer);
        EXPECT_EQ(rig.light(), Light::Work);

        // Skip in the last work period: Progress at once with the cycles complete.
        rig.click(InputKeyOk);
        ASSERT_EQ(rig.scene(), ZoltAppSceneIdProgress);
        EXPECT_EQ(rig.progress_text(), "2/2");
        EXPECT_EQ(rig.state(), ZoltTimerStateIdle);
        rig.click(InputKeyStart);  // goes on at once
        ASSERT_EQ(rig.scene(), ZoltAppSceneIdNext);

        // Back in Next stops the engine and returns to Start; the next START is a new sequence.
        rig.click(InputKeyBack);
        EXPECT_EQ(rig.scene(), ZoltAppSceneIdStart);
        rig.click(InputKeyOk);
        rig.click(InputKeyStart);
        ASSERT_EQ(rig.scene(), ZoltAppSceneIdTimer);
        EXPECT_EQ(rig.label_text(), "05:00");
        ZoltTimerCycles cycles = {};
        zolt_timer_get_cycles(rig.app()->zolt_timer, &cycles);
        EXPECT_EQ(cycles.done_count, 0u);
    });
}

TEST(ZoltApp, SimpleFromStartToCompletionAndBackFromTheTimer) {
    const std::string settings = settings_text("simple", false);
    run_app(&settings, [](Rig& rig) {
        // No overview in Simple mode; Ok does not skip.
        rig.click(InputKeyOk);
        ASSERT_EQ(rig.scene(), ZoltAppSceneIdTimer);
        EXPECT_EQ(rig.light(), Light::Work);
        rig.advance(1000);
        rig.click(InputKeyOk);
        EXPECT_EQ(rig.scene(), ZoltAppSceneIdTimer);
        EXPECT_EQ(rig.label_text(), "04:00");

        // Back stops the engine: the start scene, Idle, the lights off.
        rig.click(InputKeyBack);
        EXPECT_EQ(rig.scene(), ZoltAppSceneIdStart);
        EXPECT_EQ(rig.state(), ZoltTimerStateIdle);
        EXPECT_EQ(rig.light(), Light::Off);

        // A whole period: 1000 ms after its end the finish prompt and the completion sound.
        rig.click(InputKeyOk);
        ASSERT_EQ(rig.scene(), ZoltAppSceneIdTimer);
        EXPECT_EQ(rig.label_text(), "05:00");
        const uint32_t sounds = rig.audio->count;
        rig.run_period();
        EXPECT_EQ(rig.scene(), ZoltAppSceneIdTimer);
        rig.advance(ZOLT_PERIOD_END_DELAY_MS);
        ASSERT_EQ(rig.scene(), ZoltAppSceneIdNext);
        EXPECT_EQ(rig.state(), ZoltTimerStateIdle);
        EXPECT_EQ(rig.sounds_since(sounds),
                  (std::vector<std::string>{"countdown_tick.snd", "countdown_tick.snd", "countdown_tick.snd",
                                            "countdown_finish.snd", "session_completed.snd"}));
        rig.click(InputKeyStart);
        EXPECT_EQ(rig.scene(), ZoltAppSceneIdStart);
    });
}

TEST(ZoltApp, InfiniteCountsNothingUntilUpMakesItAFiveMinuteCountdown) {
    const std::string settings = settings_text("infinite", false);
    run_app(&settings, [](Rig& rig) {
        rig.click(InputKeyOk);
        ASSERT_EQ(rig.scene(), ZoltAppSceneIdTimer);
        EXPECT_EQ(rig.light(), Light::Work);
        auto label_shown = [&] {
            bool shown = false;
            rig.env.locked([&] {
                auto* data = static_cast<ZoltSceneTimerData*>(zolt_scene_data(rig.app()));
                shown = widget_is_visible(timer_label_get_base(data->timer_label)) &&
                        widget_is_visible(progress_bar_get_base(data->progress_bar));
            });
            return shown;
        };
        EXPECT_FALSE(label_shown());
        const uint32_t sounds = rig.audio->count;
        rig.advance(10000);
        EXPECT_EQ(rig.audio->count, sounds);
        rig.click(InputKeyOk);  // nothing to skip
        EXPECT_EQ(rig.scene(), ZoltAppSceneIdTimer);

        rig.click(InputKeyUp);
        EXPECT_TRUE(label_shown());
        EXPECT_EQ(rig.label_text(), "05:00");
        rig.advance(1000);
        EXPECT_EQ(rig.label_text(), "04:00");
        EXPECT_EQ(rig.state(), ZoltTimerStateWork);
    });
}

TEST(ZoltApp, ACorruptSettingsFileIsReplacedByTheDefaultsAndTheSetupWritesTheFile) {
    const std::string corrupt = "{\"version\":0,\"timer\":";
    run_app(&corrupt, [](Rig& rig) {
        EXPECT_NE(vexa_test_log_text().find("[W][Zolt] \x1b[0mLoading default settings"), std::string::npos);
        ZoltTimerConfig config = parse_settings(read_settings(rig.env.storage));
        EXPECT_EQ(config.mode, ZoltTimerModeInterval);
        EXPECT_EQ(config.work_time_mn, 20u);
        EXPECT_EQ(config.rest_time_mn, 5u);
        EXPECT_EQ(config.cycle_count, 3u);
        EXPECT_FALSE(config.enable_demo_mode);

        // SETUP, then Timer: Mode, Work, Rest, Cycles, Autostart, Demo mode (Time is hidden).
        rig.click(InputKeyUp);
        rig.click(InputKeyOk);
        ASSERT_EQ(rig.scene(), ZoltAppSceneIdSetup);
        rig.click(InputKeyOk);
        ASSERT_EQ(rig.scene(), ZoltAppSceneIdSetupTimer);
        rig.click(InputKeyUp);  // Work: 20 -> 5
        rig.click(InputKeyOk);
        for(int i = 0; i < 3; i++) rig.click(InputKeyDown);
        rig.click(InputKeyOk);
        rig.click(InputKeyUp);  // Rest
        rig.click(InputKeyUp);  // Cycles: 3 -> 2
        rig.click(InputKeyOk);
        rig.click(InputKeyDown);
        rig.click(InputKeyOk);
        rig.click(InputKeyUp);  // Autostart: on
        rig.click(InputKeyOk);
        rig.click(InputKeyUp);
        rig.click(InputKeyOk);
        rig.click(InputKeyUp);  // Demo mode: on
        rig.click(InputKeyOk);
        rig.click(InputKeyUp);
        rig.click(InputKeyOk);
        rig.click(InputKeyBack);
        ASSERT_EQ(rig.scene(), ZoltAppSceneIdSetup);
        config = parse_settings(read_settings(rig.env.storage));
        EXPECT_EQ(config.mode, ZoltTimerModeInterval);
        EXPECT_EQ(config.work_time_mn, 5u);
        EXPECT_EQ(config.rest_time_mn, 5u);
        EXPECT_EQ(config.cycle_count, 2u);
        EXPECT_TRUE(config.enable_autostart);
        EXPECT_TRUE(config.enable_demo_mode);
        ZoltTimerConfig engine = {};
        zolt_timer_get_config(rig.app()->zolt_timer, &engine);
        EXPECT_EQ(engine.work_time_mn, 5u);
        EXPECT_TRUE(engine.enable_autostart);

        // Mode to Simple: Time appears in its place on both lists.
        rig.click(InputKeyOk);
        ASSERT_EQ(rig.scene(), ZoltAppSceneIdSetupTimer);
        rig.click(InputKeyOk);
        rig.click(InputKeyDown);  // Interval -> Simple
        rig.click(InputKeyOk);
        rig.env.locked([&] {
            auto* data = static_cast<ZoltSceneSetupTimerData*>(zolt_scene_data(rig.app()));
            for(const ZoltSetupTimerContainer& c : data->containers) {
                EXPECT_FALSE(lv_obj_has_flag(reinterpret_cast<lv_obj_t*>(c.items[ZoltSetupTimerItemTime]),
                                             LV_OBJ_FLAG_HIDDEN));
                EXPECT_TRUE(lv_obj_has_flag(reinterpret_cast<lv_obj_t*>(c.items[ZoltSetupTimerItemWork]),
                                            LV_OBJ_FLAG_HIDDEN));
            }
        });
        rig.click(InputKeyBack);
        EXPECT_EQ(parse_settings(read_settings(rig.env.storage)).mode, ZoltTimerModeSimple);

        // Theme: not there yet; Back twice returns to Start.
        rig.click(InputKeyUp);
        rig.click(InputKeyOk);
        EXPECT_EQ(rig.scene(), ZoltAppSceneIdSetupTheme);
        rig.click(InputKeyBack);
        EXPECT_EQ(rig.scene(), ZoltAppSceneIdSetup);
        rig.click(InputKeyBack);
        EXPECT_EQ(rig.scene(), ZoltAppSceneIdStart);
    });
}

// While the application thread is held up (here in a sound that does not return), the engine
// goes on counting and keys go on arriving: neither waits. The engine's notifications collapse
// to the newest value, keys beyond the places kept for them are dropped.
TEST(ZoltApp, NotificationsAndKeysNeverWaitForABusyApplication) {
    const std::string settings = settings_text("simple", false);
    run_app(&settings, [](Rig& rig) {
        vexa_log_set_level(VexaLogLevelDebug);
        rig.click(InputKeyOk);
        ASSERT_EQ(rig.scene(), ZoltAppSceneIdTimer);
        rig.audio->gate = vexa_semaphore_alloc(100, 0);
        for(int s = 0; s < 10; s++) rig.advance(1000);  // 3 s left: the first tick sound holds the app
        const uint32_t sounds = rig.audio->count;
        for(int s = 0; s < 4; s++) rig.advance(1000);  // 2, 1, 0, the end
        EXPECT_EQ(rig.state(), ZoltTimerStateIdle);
        for(int i = 0; i < 10; i++) rig.key(InputKeyUp);
        for(int i = 0; i < 3; i++) vexa_semaphore_release(rig.audio->gate);
        rig.advance(ZOLT_PERIOD_END_DELAY_MS + 100);
        EXPECT_EQ(rig.scene(), ZoltAppSceneIdNext);
        // The held tick sound, one tick carrying the newest time (0), the finish, the completion.
        EXPECT_EQ(rig.sounds_since(sounds),
                  (std::vector<std::string>{"countdown_tick.snd", "countdown_finish.snd", "session_completed.snd"}));
        const std::string log = vexa_test_log_text();
        size_t drops = 0;
        for(size_t at = log.find("dropped, queue full"); at != std::string::npos;
            at = log.find("dropped, queue full", at + 1))
            drops++;
        EXPECT_EQ(drops, 10u - ZOLT_KEY_EVENT_MAX);
        rig.audio->gate = nullptr;
    });
}

// Start pressed just as a period runs out: the pause reaches the engine after the period has
// ended, where the engine takes it for a resume of the next one. The end of the period undoes
// it, so the next period still waits, whole, for the owner.
TEST(ZoltApp, APauseThatCrossesTheEndOfAPeriodDoesNotStartTheNextOne) {
    const std::string settings = settings_text("interval", false);
    run_app(&settings, [](Rig& rig) {
        rig.click(InputKeyOk);
        rig.click(InputKeyStart);  // skips the overview
        ASSERT_EQ(rig.scene(), ZoltAppSceneIdTimer);
        for(int s = 0; s < 11; s++) rig.advance(1000);  // 2 s left
        EXPECT_EQ(rig.label_text(), "00:02");

        // The application is held in the sound of the last second while Start comes and the
        // period ends behind it.
        rig.audio->gate = vexa_semaphore_alloc(10, 0);
        rig.advance(1000);
        rig.key(InputKeyStart);
        rig.advance(1000);
        rig.advance(1000);
        EXPECT_EQ(rig.state(), ZoltTimerStateRest);
        for(int i = 0; i < 2; i++) vexa_semaphore_release(rig.audio->gate);
        sim::kernel::time_settle();
        rig.audio->gate = nullptr;

        EXPECT_EQ(rig.scene(), ZoltAppSceneIdTimer);
        EXPECT_EQ(rig.light(), Light::Work);
        rig.advance(ZOLT_PERIOD_END_DELAY_MS);
        ASSERT_EQ(rig.scene(), ZoltAppSceneIdProgress);
        rig.advance(ZOLT_PROGRESS_WORK_DONE_DELAY_MS);
        ASSERT_EQ(rig.scene(), ZoltAppSceneIdNext);
        EXPECT_EQ(rig.state(), ZoltTimerStateRest);
        rig.click(InputKeyStart);
        ASSERT_EQ(rig.scene(), ZoltAppSceneIdTimer);
        EXPECT_EQ(rig.label_text(), "05:00");
    });
}

// The loader may stop the application on any screen: the scene in front is left (its deferred
// steps cancelled, its widgets freed), the lights go out and the application returns 0.
struct StopCase {
    const char* name;
    void (*go)(Rig&);
    uint32_t scene;
};

class ZoltAppStop : public testing::TestWithParam<StopCase> {};

TEST_P(ZoltAppStop, LeavesTheScreenCleanly) {
    const std::string settings = settings_text("interval", false);
    run_app(&settings, [](Rig& rig) {
        GetParam().go(rig);
        ASSERT_EQ(rig.scene(), GetParam().scene);
        EXPECT_TRUE(vexa_thread_signal(rig.thread, VexaSignalExit, nullptr));
        rig.advance(100);
        EXPECT_EQ(g_app, nullptr);
        EXPECT_EQ(rig.light(), Light::Off);
    });
}

INSTANTIATE_TEST_SUITE_P(
    Screens, ZoltAppStop,
    testing::Values(StopCase{"Overview", [](Rig& r) { r.click(InputKeyOk); }, ZoltAppSceneIdOverview},
                    StopCase{"TimerPaused",
                             [](Rig& r) {
                                 r.click(InputKeyOk);
                                 r.click(InputKeyStart);
                                 r.click(InputKeyStart);
                             },
                             ZoltAppSceneIdTimer},
                    StopCase{"TimerAfterThePeriodsEnd",
                             [](Rig& r) {
                                 r.click(InputKeyOk);
                                 r.click(InputKeyStart);
                                 r.run_period();
                             },
                             ZoltAppSceneIdTimer},
                    StopCase{"Progress",
                             [](Rig& r) {
                                 r.click(InputKeyOk);
                                 r.click(InputKeyStart);
                                 r.run_period();
                                 r.advance(ZOLT_PERIOD_END_DELAY_MS);
                             },
                             ZoltAppSceneIdProgress},
                    StopCase{"TimerSetup",
                             [](Rig& r) {
                                 r.click(InputKeyUp);
                                 r.click(InputKeyOk);
                                 r.click(InputKeyOk);
                             },
                             ZoltAppSceneIdSetupTimer},
                    StopCase{"Theme",
                             [](Rig& r) {
                                 r.click(InputKeyUp);
                                 r.click(InputKeyOk);
                                 r.click(InputKeyUp);
                                 r.click(InputKeyOk);
                             },
                             ZoltAppSceneIdSetupTheme}),
    [](const testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });
