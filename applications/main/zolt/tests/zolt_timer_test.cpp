// The engine on its own thread "ZoltTimer" in manual time: whole Interval
// sequences driven by the kernel tick, with every event stamped with the tick
// it came at; and the settings file through the real storage service on a
// card image, read back with mtools.
#include "zolt_settings.h"
#include "zolt_timer.h"

#include "storage_test_support.h"
#include "vexa_test_boot.h"
#include "vexa_test_child.h"

#include "core/kernel.h"
#include "core/log.h"
#include "core/record.h"
#include "core/thread.h"

#include <sim/kernel/time.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

const char* const mode_text[] = {"Infinite", "Simple", "Interval"};
const char* const state_text[] = {"Idle", "Work", "Rest"};

// ---- the engine in manual time ----

uint32_t start_tick = 0;

uint32_t now() {
    return vexa_get_tick() - start_tick;
}

void boot_manual(uint32_t first_tick, const std::function<void()>& body) {
    start_tick = first_tick;
    VexaTestBoot boot;
    boot.clock = sim::kernel::ClockMode::Manual;
    boot.before_start = [first_tick] { sim::kernel::time_configure(sim::kernel::ClockMode::Manual, first_tick); };
    vexa_test_boot(boot, [&] {
        vexa_test_log_capture();
        vexa_log_set_level(VexaLogLevelDebug);
        body();
    });
}

// The events as "what@ms since the start"; filled on the engine thread.
class Recorder {
public:
    static void on_event(const ZoltTimerEvent* event, void* context) {
        Recorder* recorder = static_cast<Recorder*>(context);
        EXPECT_EQ(vexa_thread_get_name(vexa_thread_get_current_id()), std::string("ZoltTimer"));
        std::string line;
        switch(event->type) {
        case ZoltTimerEventTypeTick:
            line = "tick " + std::to_string(event->time.elapsed_s) + "/" + std::to_string(event->time.remain_s);
            break;
        case ZoltTimerEventTypeModeChanged: line = std::string("mode ") + mode_text[event->mode]; break;
        case ZoltTimerEventTypeStateChanged: line = std::string("state ") + state_text[event->state]; break;
        case ZoltTimerEventTypeIntervalEnded: line = event->is_force_ended ? "ended forced" : "ended"; break;
        }
        std::lock_guard<std::mutex> lock(recorder->mutex_);
        recorder->lines_.push_back(line + "@" + std::to_string(now()));
    }

    Lines take() {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::exchange(lines_, {});
    }

private:
    std::mutex mutex_;
    Lines lines_;
};

// What the script expects: events stamped with the time they are due.
class Expect {
public:
    void at(uint32_t ms, const std::string& what) { lines_.push_back(what + "@" + std::to_string(ms)); }
    // A period of `s` seconds begun at `begin_ms`: its start events, its ticks, and
    // the state change a second after it reached 0; returns when that happens.
    uint32_t period(uint32_t begin_ms, uint32_t s) {
        for(uint32_t i = 1; i <= s; i++) {
            at(begin_ms + 1000 * i, "tick " + std::to_string(i) + "/" + std::to_string(s - i));
        }
        return begin_ms + 1000 * (s + 1);
    }
    Lines take() { return std::exchange(lines_, {}); }

private:
    Lines lines_;
};

// Frees the engine from a thread of its own: joining polls with kernel delays,
// which only end while this thread moves the time on.
void free_in_manual_time(ZoltTimer* timer) {
    struct Job {
        ZoltTimer* timer;
        std::atomic<bool> done{false};
    } job{timer};
    VexaThread* thread = vexa_thread_alloc_ex(
        "Owner", 4096,
        [](void* context) -> int32_t {
            Job* job = static_cast<Job*>(context);
            zolt_timer_free(job->timer);
            job->done = true;
            return 0;
        },
        &job);
    vexa_thread_start(thread);
    while(!job.done || vexa_thread_get_state(thread) != VexaThreadStateStopped) sim::kernel::time_advance(1);
    vexa_thread_free(thread);
}

ZoltTimerConfig interval_config(uint32_t work_mn, uint32_t rest_mn, uint32_t cycles, bool autostart) {
    ZoltTimerConfig config = zolt_timer_config_default;
    config.mode = ZoltTimerModeInterval;
    config.work_time_mn = work_mn;
    config.rest_time_mn = rest_mn;
    config.cycle_count = cycles;
    config.enable_autostart = autostart;
    return config;
}

struct SequenceCase {
    const char* name;
    bool autostart;
    uint32_t first_tick;
};

void PrintTo(const SequenceCase& c, std::ostream* os) {
    *os << c.name << " from tick " << c.first_tick;
}

class ZoltTimerThread : public testing::TestWithParam<SequenceCase> {};

// Three work periods of one minute with rests of one minute: one start with
// autostart, or a start after every period without it. The engine then stays
// done whatever pause or resume requests come, until the next start.
TEST_P(ZoltTimerThread, IntervalSequenceRunsToCompletionOnTheTick) {
    const SequenceCase c = GetParam();
    boot_manual(c.first_tick, [&] {
        ZoltTimer* timer = zolt_timer_alloc();
        const ZoltTimerConfig config = interval_config(1, 1, 3, c.autostart);
        zolt_timer_set_config(timer, &config);
        Recorder recorder;
        zolt_timer_set_callback(timer, Recorder::on_event, &recorder);

        Expect expect;
        uint32_t t = now();
        ASSERT_EQ(t, 0u);
        zolt_timer_start(timer);
        expect.at(t, "mode Interval");
        expect.at(t, "state Work");
        expect.at(t, "tick 0/60");
        for(int work = 1; work <= 3; work++) {
            t = expect.period(t, 60);
            if(work == 3) {
                expect.at(t, "ended");
                break;
            }
            if(c.autostart) {
                expect.at(t, "state Rest");
                expect.at(t, "tick 0/60");
            } else {
                // Nothing counts while the prepared rest waits for the user.
                expect.at(t, "ended");
                sim::kernel::time_advance(t + 5000 - now());
                EXPECT_EQ(recorder.take(), expect.take()) << "work " << work;
                EXPECT_EQ(zolt_timer_get_state(timer), ZoltTimerStateRest);
                t = now();
                zolt_timer_start(timer);
                expect.at(t, "mode Interval");
                expect.at(t, "state Rest");
                expect.at(t, "tick 0/60");
            }
            t = expect.period(t, 60);
            if(c.autostart) {
                expect.at(t, "state Work");
                expect.at(t, "tick 0/60");
            } else {
                expect.at(t, "ended");
                sim::kernel::time_advance(t + 5000 - now());
                EXPECT_EQ(recorder.take(), expect.take()) << "rest " << work;
                EXPECT_EQ(zolt_timer_get_state(timer), ZoltTimerStateWork);
                ZoltTimerCycles cycles;
                zolt_timer_get_cycles(timer, &cycles);
                EXPECT_EQ(cycles.done_count, static_cast<uint32_t>(work));
                t = now();
                zolt_timer_start(timer);
                expect.at(t, "mode Interval");
                expect.at(t, "state Work");
                expect.at(t, "tick 0/60");
            }
        }
        // Up to the completion exactly, then well past it.
        sim::kernel::time_advance(t - now());
        EXPECT_EQ(recorder.take(), expect.take());
        sim::kernel::time_advance(600000);
        EXPECT_EQ(recorder.take(), Lines{});

        ZoltTimerCycles cycles;
        zolt_timer_get_cycles(timer, &cycles);
        EXPECT_EQ(cycles.done_count, 3u);
        EXPECT_EQ(cycles.total_count, 3u);
        EXPECT_EQ(zolt_timer_get_state(timer), ZoltTimerStateIdle);

        // Pause or resume while Idle neither starts a sequence nor loses the completion.
        for(int i = 0; i < 3; i++) {
            zolt_timer_toggle(timer);
            sim::kernel::time_advance(180000);
        }
        zolt_timer_skip(timer);
        zolt_timer_add_time(timer, 5);
        sim::kernel::time_advance(180000);
        EXPECT_EQ(recorder.take(), Lines{});
        EXPECT_EQ(zolt_timer_get_state(timer), ZoltTimerStateIdle);
        zolt_timer_get_cycles(timer, &cycles);
        EXPECT_EQ(cycles.done_count, 3u);

        // A start begins a new sequence, on a fresh second.
        t = now();
        zolt_timer_start(timer);
        expect.at(t, "mode Interval");
        expect.at(t, "state Work");
        expect.at(t, "tick 0/60");
        expect.at(t + 1000, "tick 1/59");
        sim::kernel::time_advance(1500);
        EXPECT_EQ(recorder.take(), expect.take());

        free_in_manual_time(timer);
        const std::string log = vexa_test_log_text();
        for(const char* line : {"Starting", "Mode changed: Interval", "Current state: Idle", "State changed: Work",
                                "Started", "Current state: Work", "Interval ended: Idle"}) {
            EXPECT_NE(log.find(std::string("[ZoltTimer] \x1b[0m") + line + "\r\n"), std::string::npos) << line;
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Sequences, ZoltTimerThread,
                         testing::Values(SequenceCase{"Autostart", true, 0},
                                         SequenceCase{"WaitingForTheUser", false, 0},
                                         SequenceCase{"AutostartAcrossTickWrap", true, 0xFFFFFFFFu - 90000u}),
                         [](const testing::TestParamInfo<SequenceCase>& info) { return info.param.name; });

// A pause loses the part of a second that had run; a resume counts a fresh one.
TEST(ZoltTimerThread, PauseAndResumeOnTheThread) {
    boot_manual(0, [] {
        ZoltTimer* timer = zolt_timer_alloc();
        Recorder recorder;
        zolt_timer_set_callback(timer, Recorder::on_event, &recorder);
        ZoltTimerConfig config = zolt_timer_config_default;
        config.mode = ZoltTimerModeSimple;
        config.time_mn = 5;
        zolt_timer_set_config(timer, &config);
        zolt_timer_start(timer);
        sim::kernel::time_advance(2500);
        zolt_timer_toggle(timer);
        sim::kernel::time_advance(10000);
        zolt_timer_toggle(timer);
        sim::kernel::time_advance(1000);
        zolt_timer_add_time(timer, 5);
        sim::kernel::time_advance(1000);
        EXPECT_EQ(recorder.take(), (Lines{"mode Simple@0", "state Work@0", "tick 0/300@0", "tick 1/299@1000",
                                          "tick 2/298@2000", "tick 3/297@13500", "tick 3/300@13500",
                                          "tick 4/299@14500"}));
        // Switched off, the engine still counts but tells nobody.
        zolt_timer_set_callback(timer, nullptr, nullptr);
        sim::kernel::time_advance(5000);
        EXPECT_EQ(recorder.take(), Lines{});
        zolt_timer_get_config(timer, &config);
        EXPECT_EQ(config.time_mn, 5u);
        zolt_timer_stop(timer);
        EXPECT_EQ(zolt_timer_get_state(timer), ZoltTimerStateIdle);
        free_in_manual_time(timer);
    });
}

// A fresh engine holds the defaults and may be freed at once.
TEST(ZoltTimerThread, FreshEngineHoldsTheDefaults) {
    boot_manual(0, [] {
        ZoltTimer* timer = zolt_timer_alloc();
        ZoltTimerConfig config;
        zolt_timer_get_config(timer, &config);
        EXPECT_EQ(config.mode, ZoltTimerModeInterval);
        EXPECT_EQ(config.work_time_mn, 20u);
        EXPECT_EQ(config.rest_time_mn, 5u);
        EXPECT_EQ(config.cycle_count, 3u);
        EXPECT_TRUE(config.enable_intervals);
        EXPECT_EQ(zolt_timer_get_state(timer), ZoltTimerStateIdle);
        free_in_manual_time(timer);
        free_in_manual_time(zolt_timer_alloc());
    });
}

struct CallbackRequest {
    ZoltTimer* timer;
};

void request_from_callback(const ZoltTimerEvent* event, void* context) {
    (void)event;
    zolt_timer_stop(static_cast<CallbackRequest*>(context)->timer);
}

using ZoltTimerContractDeathTest = testing::Test;

// The engine thread would wait for itself: a request from the callback stops the system.
TEST_F(ZoltTimerContractDeathTest, RequestFromTheCallbackStops) {
    const VexaTestChild child = vexa_test_child_run([] {
        boot_manual(0, [] {
            CallbackRequest request{zolt_timer_alloc()};
            zolt_timer_set_callback(request.timer, request_from_callback, &request);
            zolt_timer_start(request.timer);
        });
    });
    EXPECT_EQ(child.exit_code, vexa_test_halt_code()) << child.output;
    EXPECT_NE(child.output.find("vexa_check failed"), std::string::npos) << child.output;
}

TEST_F(ZoltTimerContractDeathTest, NullResultPointerStops) {
    const VexaTestChild child = vexa_test_child_run([] {
        boot_manual(0, [] { zolt_timer_get_cycles(zolt_timer_alloc(), nullptr); });
    });
    EXPECT_EQ(child.exit_code, vexa_test_halt_code()) << child.output;
    EXPECT_NE(child.output.find("vexa_check failed"), std::string::npos) << child.output;
}

// ---- the settings file through the storage service ----

using storage_test::CardImage;

const char* const card_path = "/apps_data/zolt/settings.json";
const char* const ext_path = "/ext/apps_data/zolt/settings.json";

std::string printed(const ZoltTimerConfig& config) {
    ZoltSettings settings = {config};
    char* text = zolt_settings_print_alloc(&settings);
    std::string copy(text);
    zolt_settings_print_free(text);
    return copy;
}

bool same(const ZoltTimerConfig& a, const ZoltTimerConfig& b) {
    return a.mode == b.mode && a.time_mn == b.time_mn && a.work_time_mn == b.work_time_mn &&
           a.rest_time_mn == b.rest_time_mn && a.cycle_count == b.cycle_count &&
           a.enable_intervals == b.enable_intervals && a.enable_autostart == b.enable_autostart &&
           a.enable_demo_mode == b.enable_demo_mode;
}

// The application's first run: nothing to load, so the defaults are saved; the
// next run loads them. The file lies in the zolt folder of the card.
TEST(ZoltSettingsFile, MissingFileThenSavedDefaultsRoundTrip) {
    CardImage card;
    storage_test::with_service(card, [](Storage*) {
        storage_test::run_as("zolt", [] {
            ZoltSettings settings = {};
            EXPECT_FALSE(zolt_settings_load(&settings));
            EXPECT_TRUE(same(settings.timer_config, ZoltTimerConfig{}));
            settings.timer_config = zolt_timer_config_default;
            ASSERT_TRUE(zolt_settings_save(&settings));

            ZoltSettings loaded = {};
            ASSERT_TRUE(zolt_settings_load(&loaded));
            ZoltTimerConfig expected = zolt_timer_config_default;
            expected.enable_intervals = false; // never stored
            EXPECT_TRUE(same(loaded.timer_config, expected));
        });
    });
    EXPECT_EQ(card.mtools_read(2, card_path), printed(zolt_timer_config_default));
    EXPECT_EQ(card.fsck(2), "");
}

// Values no setup screen offers are replaced by the nearest valid one and the
// file is written back; the corrected file then loads as it is.
TEST(ZoltSettingsFile, BadValuesAreCorrectedAndWrittenBack) {
    CardImage card;
    const std::string uploaded =
        "{\"version\": 0, \"timer\": {\"mode\": \"Simple\", \"time\": 7, \"work_time\": 1000, "
        "\"rest_time\": 0, \"cycle_count\": 1, \"enable_autostart\": true, \"enable_demo_mode\": true}}";
    const ZoltTimerConfig corrected = {ZoltTimerModeSimple, 5, 480, 5, 2, false, true, true};
    storage_test::with_service(card, [&](Storage* storage) {
        ASSERT_EQ(storage_common_mkdir(storage, "/ext/apps_data"), FSE_OK);
        ASSERT_EQ(storage_common_mkdir(storage, "/ext/apps_data/zolt"), FSE_OK);
        ASSERT_TRUE(storage_test::write_file(storage, ext_path, uploaded));
        storage_test::run_as("zolt", [&] {
            ZoltSettings settings = {};
            ASSERT_TRUE(zolt_settings_load(&settings));
            EXPECT_TRUE(same(settings.timer_config, corrected));
        });
        EXPECT_EQ(storage_test::read_file(storage, ext_path), printed(corrected));
        storage_test::run_as("zolt", [&] {
            ZoltSettings settings = {};
            ASSERT_TRUE(zolt_settings_load(&settings));
            EXPECT_TRUE(same(settings.timer_config, corrected));
        });
    });
    EXPECT_EQ(card.mtools_read(2, card_path), printed(corrected));
    EXPECT_NE(vexa_test_log_text().find("Settings timer.time: corrected to the nearest valid value"),
              std::string::npos);
}

// A file that cannot be taken fails the load, leaves the record and the file as
// they were, so the application falls back to the defaults and saves them.
TEST(ZoltSettingsFile, BrokenFilesFailTheLoad) {
    CardImage card;
    const std::vector<std::pair<const char*, std::string>> files = {
        {"Empty", ""},
        {"NotJson", "{\"version\": 0, \"timer\": {"},
        {"Version1", "{\"version\": 1, \"timer\": {\"mode\": \"simple\", \"time\": 20, \"work_time\": 20, "
                     "\"rest_time\": 5, \"cycle_count\": 3, \"enable_autostart\": true, \"enable_demo_mode\": true}}"},
        {"StringTime", "{\"version\": 0, \"timer\": {\"mode\": \"simple\", \"time\": \"20\", \"work_time\": 20, "
                       "\"rest_time\": 5, \"cycle_count\": 3, \"enable_autostart\": true, \"enable_demo_mode\": true}}"},
        {"NoDemoMode", "{\"version\": 0, \"timer\": {\"mode\": \"simple\", \"time\": 20, \"work_time\": 20, "
                       "\"rest_time\": 5, \"cycle_count\": 3, \"enable_autostart\": true}}"},
        // Larger than the bound of the whole-file read, though valid JSON.
        {"TooLarge", printed(zolt_timer_config_default) + std::string(ZOLT_SETTINGS_FILE_SIZE_MAX, ' ')},
    };
    const ZoltTimerConfig sentinel = {ZoltTimerModeSimple, 11, 12, 13, 14, true, true, true};
    storage_test::with_service(card, [&](Storage* storage) {
        ASSERT_EQ(storage_common_mkdir(storage, "/ext/apps_data"), FSE_OK);
        ASSERT_EQ(storage_common_mkdir(storage, "/ext/apps_data/zolt"), FSE_OK);
        for(const auto& file : files) {
            const auto& name = file.first;
            const auto& text = file.second;
            ASSERT_TRUE(storage_test::write_file(storage, ext_path, text)) << name;
            storage_test::run_as("zolt", [&] {
                ZoltSettings settings = {sentinel};
                EXPECT_FALSE(zolt_settings_load(&settings)) << name;
                EXPECT_TRUE(same(settings.timer_config, sentinel)) << name;
            });
            EXPECT_EQ(storage_test::read_file(storage, ext_path), text) << name;
        }
    });
    // The oversized file says why it was not read, from the storage API and the timer.
    const std::string log = vexa_test_log_text();
    EXPECT_NE(log.find("above the limit of 4096: not read"), std::string::npos) << log;
    EXPECT_NE(log.find("Settings file not read: "), std::string::npos) << log;
}

} // namespace
