// The loader service on the simulated kernel in manual time, with applications of the tests'
// own tables: starting by name and application id, the hub's events and the thread they come
// on, stopping through the exit signal, an application that refuses it, the search order,
// insomnia and the on-start hooks.
#include "loader.h"
#include "loader_test_firmware.h"

#include "expect_crash.h"
#include "vexa_test_boot.h"

#include "core/log.h"
#include "core/record.h"
#include "core/thread.h"

#include "vexa_hal_power.h"

#include <sim/kernel/time.h>

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// Moves the time on until `done` holds; generous bound, the tests need a few hundred ticks.
bool advance_until(const std::function<bool()>& done) {
    // The condition is tested before each tick, so one that already holds moves no time, and once
    // more at the end to give the result.
    for(int i = 0; i < 20000 && !done(); i++) sim::kernel::time_advance(1);
    return done();
}

// Collects the hub's events. The callback runs on the loader's thread while the test reads from
// its own, so the lines are kept under a mutex.
class Events {
public:
    static void on_event(const void* message, void* context) {
        auto* events = static_cast<Events*>(context);
        const auto* event = static_cast<const LoaderEvent*>(message);
        // Indexed by LoaderEventType, so the order must match the enum.
        const char* names[] = {"before_load", "load_failed", "stopped"};
        std::lock_guard<std::mutex> lock(events->mutex_);
        // The thread's name is added to prove where the callback ran: a start gives
        // "before_load@LoaderSrv".
        events->lines_.push_back(std::string(names[event->type]) + "@" +
                                 vexa_thread_get_name(vexa_thread_get_current_id()));
    }
    Lines take() {
        std::lock_guard<std::mutex> lock(mutex_);
        // Hands out the lines and empties the list, so count() afterwards covers only newer
        // events.
        return std::exchange(lines_, {});
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_.size();
    }

private:
    std::mutex mutex_;
    Lines lines_;
};

struct Env {
    Loader* loader;
    Events events;
};

// Boots a fresh simulated system for each test, starts the loader, waits for its hooks and
// subscribes before the body runs. Events published earlier, during the hooks, would not be seen.
void run(const std::function<void(Env&)>& body) {
    VexaTestBoot boot;
    boot.clock = sim::kernel::ClockMode::Manual;
    vexa_test_boot(boot, [&] {
        vexa_test_log_capture();
        VexaThread* thread = vexa_thread_alloc_service("LoaderSrv", 2048, loader_srv, nullptr);
        vexa_thread_set_appid(thread, "loader");
        vexa_thread_start(thread);
        // The loader joins its hook threads by polling with delays: only moving time ends them.
        ASSERT_TRUE(advance_until(
            [] { return vexa_test_log_text().find("All start hooks returned") != std::string::npos; }));
        Env env;
        env.loader = static_cast<Loader*>(vexa_record_open(RECORD_LOADER));
        VexaPubSubSubscription* subscription =
            vexa_pubsub_subscribe(loader_get_pubsub(env.loader), Events::on_event, &env.events);
        body(env);
        // The subscription holds a pointer to `env.events`, so it has to end before `env` goes out
        // of scope.
        vexa_pubsub_unsubscribe(loader_get_pubsub(env.loader), subscription);
        vexa_record_close(RECORD_LOADER);
    });
}

// Starts with an error text and returns that text, so a test can check status and wording in one
// call.
std::string start(Env& env, const char* name, const char* args, LoaderStatus expected) {
    VexaString* text = vexa_string_alloc();
    const LoaderStatus status = loader_start(env.loader, name, args, text);
    EXPECT_EQ(int(status), int(expected)) << name << ": " << vexa_string_get_cstr(text);
    std::string result = vexa_string_get_cstr(text);
    vexa_string_free(text);
    return result;
}

// Starts a looping application and moves time on until it waits in its loop: only from then
// on does its loop take the exit signal.
uint32_t loop_app_starts() {
    return __atomic_load_n(&loader_test_trace.loop_app_starts, __ATOMIC_SEQ_CST);
}

void start_looping(Env& env, const char* name) {
    // The counter is not reset between starts, so the wait is for a value above the one read
    // before the start, not for a fixed number.
    const uint32_t before = loop_app_starts();
    ASSERT_EQ(loader_start(env.loader, name, nullptr, nullptr), LoaderStatusOk);
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(advance_until([&] { return loop_app_starts() > before; }));
}

void stop_and_wait(Env& env) {
    // Read before the stop, since the event could arrive before loader_stop returns. The next
    // event is then the application's end.
    const size_t before = env.events.count();
    ASSERT_EQ(loader_stop(env.loader), LoaderStatusOk);
    ASSERT_TRUE(advance_until([&] { return env.events.count() > before; }));
}

std::string running_name(Env& env) {
    VexaString* name = vexa_string_alloc();
    const bool running = loader_get_application_name(env.loader, name);
    std::string result = running ? vexa_string_get_cstr(name) : "(none)";
    vexa_string_free(name);
    return result;
}

TEST(Loader, StartsByNameOrIdAndStopsThroughTheExitSignal) {
    struct Case {
        const char* name;
        const char* args;
        const char* seen_arg;
    };
    // The first row shows that the argument arrives with its outer spaces; the other two, that an
    // empty and a null argument both reach the application as none.
    const Case cases[] = {
        {"loop_app", " two words ", " two words "},
        {"Loop App", "", "(none)"},
        {"Loop App", nullptr, "(none)"},
    };
    run([&](Env& env) {
        EXPECT_FALSE(loader_is_locked(env.loader));
        for(const Case& c : cases) {
            const uint32_t before = loop_app_starts();
            EXPECT_EQ(start(env, c.name, c.args, LoaderStatusOk), "App started");
            EXPECT_TRUE(loader_is_locked(env.loader));
            // The display name comes back even when the start used the id.
            EXPECT_EQ(running_name(env), "Loop App");
            EXPECT_FALSE(vexa_hal_power_sleep_available()) << "insomnia is held while it runs";
            // The argument is recorded by the application's own thread, so it may be read only
            // after the start was counted.
            ASSERT_TRUE(advance_until([&] { return loop_app_starts() > before; }));
            EXPECT_STREQ(loader_test_trace.loop_app_arg, c.seen_arg);
            stop_and_wait(env);
            EXPECT_EQ(env.events.take(), (Lines{"before_load@LoaderSrv", "stopped@LoaderSrv"}));
            EXPECT_FALSE(loader_is_locked(env.loader));
            EXPECT_EQ(running_name(env), "(none)");
            EXPECT_TRUE(vexa_hal_power_sleep_available());
        }
        const std::string log = vexa_test_log_text();
        EXPECT_NE(log.find("Starting Loop App"), std::string::npos);
        // 7 is what the test application returns, so the code travels from its thread into the
        // log.
        EXPECT_NE(log.find("App returned: 7"), std::string::npos);
        EXPECT_NE(log.find("Application stopped. Free heap: "), std::string::npos);
    });
}

TEST(Loader, RefusesUnknownNamesASecondStartAndAnEmptyStop) {
    run([](Env& env) {
        EXPECT_EQ(loader_stop(env.loader), LoaderStatusErrorAppNotRunning);
        // Differs from the id "loop_app" only in case, which is enough to be unknown.
        EXPECT_EQ(start(env, "LOOP_APP", nullptr, LoaderStatusErrorUnknownApp), "Application \"LOOP_APP\" not found");
        EXPECT_EQ(loader_start(env.loader, "nothing", nullptr, nullptr), LoaderStatusErrorUnknownApp);
        // Refused names must not announce a load.
        EXPECT_TRUE(env.events.take().empty());

        start_looping(env, "loop_app");
        // "Twin" does exist, so the refusal comes from the running application and not from the
        // search.
        EXPECT_EQ(start(env, "Twin", nullptr, LoaderStatusErrorAppStarted),
                  "Loader is locked, please close the \"Loop App\" first");
        EXPECT_EQ(running_name(env), "Loop App");
        stop_and_wait(env);
        EXPECT_EQ(env.events.take(), (Lines{"before_load@LoaderSrv", "stopped@LoaderSrv"}));

        const std::string log = vexa_test_log_text();
        EXPECT_NE(log.find("Status [3]: Application \"LOOP_APP\" not found"), std::string::npos);
        // The line break right after the bracket belongs to the start without an error text; the
        // one with a text goes on after a colon.
        EXPECT_NE(log.find("Status [3]\r\n"), std::string::npos);
        EXPECT_NE(log.find("Status [1]: Loader is locked, please close the \"Loop App\" first"), std::string::npos);
    });
}

TEST(Loader, ASecondStopOfAnEndingApplicationWaitsForTheFirst) {
    run([](Env& env) {
        // Its loop has ended, its thread has not: the second stop finds it ending.
        __atomic_store_n(&loader_test_loop_app_linger, true, __ATOMIC_SEQ_CST);
        start_looping(env, "loop_app");
        EXPECT_EQ(loader_stop(env.loader), LoaderStatusOk);
        // Gives the application time to leave its loop, so that the second stop reaches one that
        // already took the signal.
        sim::kernel::time_advance(10);
        EXPECT_EQ(loader_stop(env.loader), LoaderStatusOk);
        loader_test_release_loop_app();
        // Both events are counted here, before_load and stopped, as nothing was taken since the
        // start.
        ASSERT_TRUE(advance_until([&] { return env.events.count() == 2; }));
        // Time for a second stopped event to show up, if the repeated stop had caused one.
        sim::kernel::time_advance(100);
        EXPECT_EQ(env.events.take(), (Lines{"before_load@LoaderSrv", "stopped@LoaderSrv"}));
        EXPECT_EQ(loader_stop(env.loader), LoaderStatusErrorAppNotRunning);
    });
}

// This application has a signal callback that answers no, which is the one case reported as
// ErrorInternal.
TEST(Loader, AnApplicationThatIgnoresTheSignalStaysUntilItReturns) {
    run([](Env& env) {
        start(env, "deaf", nullptr, LoaderStatusOk);
        // A stop sent too early could find no callback yet and would be held instead of refused.
        ASSERT_TRUE(advance_until([] { return __atomic_load_n(&loader_test_trace.deaf_app_thread, __ATOMIC_SEQ_CST) != nullptr; }));
        EXPECT_EQ(loader_stop(env.loader), LoaderStatusErrorInternal);
        sim::kernel::time_advance(100);
        // A refused stop changes nothing: the application keeps the loader and no event follows.
        EXPECT_TRUE(loader_is_locked(env.loader));
        EXPECT_EQ(env.events.take(), (Lines{"before_load@LoaderSrv"}));

        // Returning by itself still ends in ApplicationStopped.
        loader_test_release_deaf_app();
        // The list was emptied above, so one event is enough here.
        ASSERT_TRUE(advance_until([&] { return env.events.count() == 1; }));
        EXPECT_EQ(env.events.take(), (Lines{"stopped@LoaderSrv"}));
        EXPECT_FALSE(loader_is_locked(env.loader));
        // A negative return code must keep its sign on the way to the log.
        EXPECT_NE(vexa_test_log_text().find("App returned: -3"), std::string::npos);
    });
}

// A stop that comes while the application still sets up (no loop, so no signal callback yet)
// is held, not refused: the application gets it once its loop runs, and ends.
TEST(Loader, AStopBeforeTheApplicationsLoopRunsIsHeldUntilItDoes) {
    run([](Env& env) {
        start(env, "slow", nullptr, LoaderStatusOk);
        // The application's thread runs by now but is still setting up, which is the state this
        // test needs.
        ASSERT_TRUE(advance_until(
            [] { return __atomic_load_n(&loader_test_trace.slow_app_thread, __ATOMIC_SEQ_CST) != nullptr; }));
        EXPECT_EQ(loader_stop(env.loader), LoaderStatusOk);
        // The hold is already set, so this stop returns Ok without starting the timer again.
        EXPECT_EQ(loader_stop(env.loader), LoaderStatusOk);  // a second one joins the first
        // Long enough for the timer to try again; with no callback to take the signal, the
        // application must stay and no stopped event may come.
        sim::kernel::time_advance(100);
        EXPECT_TRUE(loader_is_locked(env.loader));
        EXPECT_EQ(env.events.take(), (Lines{"before_load@LoaderSrv"}));

        loader_test_release_slow_app();
        ASSERT_TRUE(advance_until([&] { return env.events.count() == 1; }));
        EXPECT_EQ(env.events.take(), (Lines{"stopped@LoaderSrv"}));
        // Exactly one start: the application got as far as its loop before the held stop ended it.
        EXPECT_EQ(__atomic_load_n(&loader_test_trace.slow_app_starts, __ATOMIC_SEQ_CST), 1u);
        EXPECT_FALSE(loader_is_locked(env.loader));
        const std::string log = vexa_test_log_text();
        EXPECT_NE(log.find("Stop held until Slow runs its loop"), std::string::npos);
        EXPECT_NE(log.find("App returned: 5"), std::string::npos);

        // The next application starts with nothing held over.
        start_looping(env, "loop_app");
        // A retry timer left running would have time to act on this new application; it must still
        // be there afterwards.
        sim::kernel::time_advance(100);
        EXPECT_EQ(running_name(env), "Loop App");
        stop_and_wait(env);
    });
}

// Two rows answer to "Twin". By name the debug table wins; the main one is reached only through
// its own id, "twin_main".
TEST(Loader, SearchOrderAndInsomniaSafeRows) {
    run([](Env& env) {
        // The diagnostic table comes before the main one.
        start(env, "Twin", nullptr, LoaderStatusOk);
        // These applications return by themselves, so each start adds two events without a stop: 2
        // after the first, 4 after the second.
        ASSERT_TRUE(advance_until([&] { return env.events.count() == 2; }));
        EXPECT_STREQ(loader_test_trace.twin_ran, "debug");
        start(env, "twin_main", nullptr, LoaderStatusOk);
        ASSERT_TRUE(advance_until([&] { return env.events.count() == 4; }));
        EXPECT_STREQ(loader_test_trace.twin_ran, "main");

        start_looping(env, "sleepless");
        // The opposite of the first test: this row is marked InsomniaSafe, so sleep stays
        // available while it runs.
        EXPECT_TRUE(vexa_hal_power_sleep_available());
        stop_and_wait(env);
    });
}

TEST(Loader, OnStartHooksRunInParallelBeforeAnyRequest) {
    // Set before run(), because the hooks already execute while the loader boots.
    loader_test_hook_delay[0] = 50;
    loader_test_hook_delay[1] = 10;
    run([](Env& env) {
        // Hook 1 waits 10 and ends before hook 0, which waits 50, hence "10". Run one after the
        // other they would give "01".
        EXPECT_STREQ(loader_test_trace.hook_order, "10");
        EXPECT_FALSE(loader_is_locked(env.loader));
        const std::string log = vexa_test_log_text();
        const size_t executing = log.find("Executing system start hooks");
        const size_t returned = log.find("All start hooks returned");
        ASSERT_NE(executing, std::string::npos);
        ASSERT_NE(returned, std::string::npos);
        EXPECT_LT(executing, returned);
        EXPECT_EQ(log.find("Starting autorun app"), std::string::npos);
    });
}

// Each case boots its own system and breaks one precondition: no loader, no application name, no
// string for the answer. The checks sit in the caller's half of the API, before any message is
// queued.
TEST(LoaderDeathTest, BrokenContractsStopTheSystem) {
    EXPECT_CRASH(run([](Env&) { loader_stop(nullptr); }), "vexa_check failed");
    EXPECT_CRASH(run([](Env& env) { loader_start(env.loader, nullptr, nullptr, nullptr); }), "vexa_check failed");
    EXPECT_CRASH(run([](Env& env) { loader_get_application_name(env.loader, nullptr); }), "vexa_check failed");
}

}  // namespace
