// Scripted traces of the timer engine's state machine: requests and elapsed
// time go in, the exact callback events (and, where it matters, log lines)
// must come out. The periodic tick is played by a millisecond clock that can
// start just below the 32-bit wrap.
#include "zolt_timer_core_i.h"

#include <gtest/gtest.h>

#include "expect_crash.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// Indexed by the mode's number, so the order has to follow the enum.
const char* const mode_text[] = {"Infinite", "Simple", "Interval"};
const char* const state_text[] = {"Idle", "Work", "Rest"};

// Plays the host for one core: it supplies the ticker and the log, receives the events and keeps
// the clock. Nothing runs on its own; time passes only inside wait(), so a trace gives the same
// result on each run.
class Bench {
public:
    explicit Bench(uint32_t start_ms) : now_ms_(start_ms) {
        // The core keeps this as the context for its host calls, which arrive in static functions
        // and find the bench through it.
        core_ = zolt_timer_core_alloc(&host, this);
        set_callback(true);
    }
    ~Bench() { zolt_timer_core_free(core_); }
    // A copy would free the core a second time, and the core would still call back into the first
    // bench.
    Bench(const Bench&) = delete;
    Bench& operator=(const Bench&) = delete;

    // Hands the request straight to the core, so its events, logs and ticker calls have been
    // recorded when this returns.
    void send(ZoltTimerMessageType type, ZoltTimerMessageData data = {}) {
        zolt_timer_core_process(core_, type, data);
    }

    void set_callback(bool on) {
        // The struct lives on the stack for this one call, yet events arrive long after it; the
        // core has to take the function and the context out of it during the call. A null function
        // switches events off.
        const ZoltTimerCallbackInfo info = {on ? &Bench::on_event : nullptr, this};
        ZoltTimerMessageData data;
        data.callback_info = &info;
        send(ZoltTimerMessageTypeSetCallback, data);
    }

    void set_config(const ZoltTimerConfig& config) {
        ZoltTimerMessageData data;
        data.new_config = &config;
        send(ZoltTimerMessageTypeSetConfig, data);
    }

    ZoltTimerConfig get_config() {
        ZoltTimerConfig config;
        ZoltTimerMessageData data;
        data.config = &config;
        send(ZoltTimerMessageTypeGetConfig, data);
        return config;
    }

    void add_time(int32_t minutes) {
        ZoltTimerMessageData data;
        data.add_time_mn = minutes;
        send(ZoltTimerMessageTypeAddTime, data);
    }

    // Runs every tick that falls due up to now + ms, each at its own time.
    void wait(uint32_t ms) {
        const uint32_t target = now_ms_ + ms;
        // The signed difference orders the two times correctly across the wrap: target 10 and due
        // 0xFFFFFFF0 differ by 26, so the tick is due. This holds for distances below 2^31 ms, and
        // the longest wait here is about one day. ticking_ is read again in each turn because a
        // tick can halt the ticker.
        while(ticking_ && static_cast<int32_t>(target - due_ms_) >= 0) {
            // Both times move before the core sees the tick. If the tick starts the ticker again,
            // ticker_start counts from the due time and sets due_ms_ itself; adding the interval
            // afterwards would push the next tick out by one interval too many.
            now_ms_ = due_ms_;
            due_ms_ += interval_ms_;
            zolt_timer_core_tick(core_);
        }
        // The rest of the wait passes without a tick: after wait(1500) from a start at 0 the clock
        // stands at 1500 and the next tick is due at 2000.
        now_ms_ = target;
    }

    // What a caller can read back, plus whether the tick runs.
    Lines snapshot() {
        ZoltTimerState state;
        ZoltTimerTime time;
        ZoltTimerCycles cycles;
        ZoltTimerMessageData data;
        data.state = &state;
        send(ZoltTimerMessageTypeGetState, data);
        data.time = &time;
        send(ZoltTimerMessageTypeGetTime, data);
        data.cycles = &cycles;
        send(ZoltTimerMessageTypeGetCycles, data);
        // The order of these lines is fixed by check(), and some tests read the time line as
        // element 2. The last line gives the mode in the stored config, which the next start will
        // use, so it can say Simple while an Interval period still runs.
        return {state_text[state],
                "cycles " + std::to_string(cycles.done_count) + "/" + std::to_string(cycles.total_count),
                "time " + std::to_string(time.elapsed_s) + "/" + std::to_string(time.remain_s),
                ticking_ ? "ticking" : "halted",
                std::string("next ") + mode_text[get_config().mode]};
    }

    // An expiry that was already due when a request halted the tick.
    void stale_tick() { zolt_timer_core_tick(core_); }

    Lines take_events() { return std::exchange(events_, {}); }
    Lines take_logs() { return std::exchange(logs_, {}); }
    uint32_t ticker_starts() const { return ticker_starts_; }

private:
    static void ticker_start(void* context, uint32_t interval_ms) {
        Bench* bench = static_cast<Bench*>(context);
        bench->ticking_ = true;
        bench->interval_ms_ = interval_ms;
        // Starting again sets a full interval from now, whatever part of the running second had
        // passed. That is how a resume or added time begins a fresh second.
        bench->due_ms_ = bench->now_ms_ + interval_ms;
        bench->ticker_starts_++;
    }
    static void ticker_stop(void* context) { static_cast<Bench*>(context)->ticking_ = false; }
    static void log(void* context, ZoltTimerLogLevel level, const char* text, const char* name) {
        std::string line = level == ZoltTimerLogLevelInfo ? "I " : level == ZoltTimerLogLevelDebug ? "D " : "? ";
        line += text;
        if(name) line += std::string(": ") + name;
        static_cast<Bench*>(context)->logs_.push_back(line);
    }
    static void on_event(const ZoltTimerEvent* event, void* context) {
        Bench* bench = static_cast<Bench*>(context);
        // Outside its member the payload is zero-filled.
        uint8_t payload[sizeof(ZoltTimerTime)];
        std::memcpy(payload, &event->time, sizeof(payload));
        // A tick fills the payload with its two counters. For the other types only the first byte
        // may be nonzero, so on a little-endian machine the state Work reads as 1 followed by
        // zeros.
        const size_t used = event->type == ZoltTimerEventTypeTick ? sizeof(payload) : 1;
        for(size_t i = used; i < sizeof(payload); i++) EXPECT_EQ(payload[i], 0u) << "payload byte " << i;
        std::string line;
        switch(event->type) {
        case ZoltTimerEventTypeTick:
            line = "tick " + std::to_string(event->time.elapsed_s) + "/" + std::to_string(event->time.remain_s);
            break;
        case ZoltTimerEventTypeModeChanged:
            line = std::string("mode ") + mode_text[event->mode];
            break;
        case ZoltTimerEventTypeStateChanged:
            line = std::string("state ") + state_text[event->state];
            break;
        case ZoltTimerEventTypeIntervalEnded:
            line = event->is_force_ended ? "ended forced" : "ended";
            break;
        }
        bench->events_.push_back(line);
    }

    // One table serves all benches, since the context tells them apart. It is static because the
    // core receives its address and may use it as long as it lives.
    static constexpr ZoltTimerCoreHost host = {&Bench::ticker_start, &Bench::ticker_stop, &Bench::log};

    ZoltTimerCore* core_;
    uint32_t now_ms_;
    bool ticking_ = false;
    uint32_t due_ms_ = 0;
    uint32_t interval_ms_ = 0;
    uint32_t ticker_starts_ = 0;
    Lines events_;
    Lines logs_;
};

// ---- script steps ----

enum class Do { Start, Stop, Toggle, Skip, AddTime, Wait, SetConfig, Check };

// One action and what has to come of it. arg holds minutes for AddTime and milliseconds for Wait,
// and its 64 bits fit the signed and the unsigned use.
struct Step {
    Do what;
    int64_t arg;
    ZoltTimerConfig config;
    Lines expect; // events the step sends, or for Check the snapshot
};

// A start sends mode, state and time even when it resumes, so its list must be given. For toggle,
// skip, added time and waits the list is optional, and a step written without it claims silence.
// stop() and set_config() take no list, because these requests are expected to send nothing.
Step start(Lines expect) { return {Do::Start, 0, {}, std::move(expect)}; }
Step stop() { return {Do::Stop, 0, {}, {}}; }
Step toggle(Lines expect = {}) { return {Do::Toggle, 0, {}, std::move(expect)}; }
Step skip(Lines expect = {}) { return {Do::Skip, 0, {}, std::move(expect)}; }
Step add_time(int32_t minutes, Lines expect = {}) { return {Do::AddTime, minutes, {}, std::move(expect)}; }
Step wait_ms(uint32_t ms, Lines expect = {}) { return {Do::Wait, ms, {}, std::move(expect)}; }
Step set_config(const ZoltTimerConfig& config) { return {Do::SetConfig, 0, config, {}}; }
Step check(const char* state, const char* cycles, const char* time, const char* ticker, const char* next) {
    return {Do::Check, 0, {}, {state, cycles, time, ticker, next}};
}

// n one-second ticks after a period stood at elapsed/remain.
Lines ticks(uint32_t elapsed, uint32_t remain, uint32_t n) {
    Lines lines;
    // Each tick moves one second across: ticks(0, 60, 2) gives "tick 1/59" and "tick 2/58". n must
    // not be above remain, because the unsigned subtraction would wrap.
    for(uint32_t i = 1; i <= n; i++) {
        lines.push_back("tick " + std::to_string(elapsed + i) + "/" + std::to_string(remain - i));
    }
    return lines;
}

Lines cat(std::initializer_list<Lines> parts) {
    Lines all;
    for(const Lines& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// A period of s seconds runs out: s ticks, then a full second at 0, then what follows.
Step run_out(uint32_t s, Lines then) {
    // run_out(60, rest) waits 61000 ms: 60 ticks lead to 60/0 and the 61st tick brings the change
    // of period. The ticks are built from 0 elapsed, so the step belongs at the beginning of a
    // period.
    return wait_ms((s + 1) * 1000, cat({ticks(0, s, s), then}));
}

ZoltTimerConfig config_of(ZoltTimerMode mode, uint32_t time_mn, uint32_t work_mn, uint32_t rest_mn,
                          uint32_t cycles, bool autostart, bool demo = false) {
    ZoltTimerConfig config = zolt_timer_config_default;
    config.mode = mode;
    config.time_mn = time_mn;
    config.work_time_mn = work_mn;
    config.rest_time_mn = rest_mn;
    config.cycle_count = cycles;
    config.enable_autostart = autostart;
    config.enable_demo_mode = demo;
    return config;
}

struct Script {
    const char* name;
    ZoltTimerConfig config;
    std::vector<Step> steps;
};

// Interval sequences use 2-minute work and 1-minute rest periods so that every second shows.
std::vector<Script> scripts() {
    // The numbers differ from one another, so a period taken from the wrong member shows in its
    // first tick. Three cycles with autostart give work, rest, work, rest, work and then the end.
    // No rest follows the last work period, and the whole takes 3 x 121 + 2 x 61 = 485 seconds.
    const ZoltTimerConfig interval_auto = config_of(ZoltTimerModeInterval, 20, 2, 1, 3, true);
    // Without autostart a finished period sends ended, and the next one is prepared but halted
    // until a start or a toggle sets it going. A start reports mode, state and time again, a
    // toggle says nothing. A skip with periods left moves on at once and keeps the tick running.
    const ZoltTimerConfig interval_manual = config_of(ZoltTimerModeInterval, 20, 1, 1, 2, false);
    // A Simple period uses the time member, here one minute, and leaves the cycles at 0/3 even
    // when it completes.
    const ZoltTimerConfig simple = config_of(ZoltTimerModeSimple, 1, 20, 5, 3, false);
    // Infinite announces a period of 20 minutes but runs no ticker, so 0/1200 stands still. Adding
    // time turns the running period into Simple and counts from 0: 10 minutes give 0/300, not
    // 0/600. The stored config stays Infinite, and the next start uses it again.
    const ZoltTimerConfig infinite = config_of(ZoltTimerModeInfinite, 20, 20, 5, 3, false);
    const Lines begin_interval = {"mode Interval", "state Work", "tick 0/120"};
    const Lines rest = {"state Rest", "tick 0/60"};
    const Lines work = {"state Work", "tick 0/120"};

    ZoltTimerConfig one_cycle = interval_auto;
    one_cycle.cycle_count = 1;
    // With zero cycles the one finished work period is already more than the total, so the
    // sequence ends there as well and the cycles read 1/0.
    ZoltTimerConfig no_cycle = interval_auto;
    no_cycle.cycle_count = 0;
    // Demo mode still ticks once a second but moves the period by the largest of 60, 30, 15, 5 and
    // 1 seconds that is smaller than what remains, with 1 as the least. From 120 this leaves 60,
    // 30, 15, 10, 5 and then single seconds, so two minutes pass in ten ticks.
    ZoltTimerConfig demo = config_of(ZoltTimerModeInterval, 20, 2, 1, 3, true, true);
    ZoltTimerConfig demo_20 = config_of(ZoltTimerModeSimple, 20, 20, 5, 3, false, true);
    Lines demo_20_ticks;
    // Nineteen steps of a minute lead from 1200 down to 60 left; the four shorter steps and five
    // single seconds below make 28 ticks, which is the wait of 28000 ms in the script.
    for(uint32_t k = 1; k <= 19; k++) {
        demo_20_ticks.push_back("tick " + std::to_string(60 * k) + "/" + std::to_string(1200 - 60 * k));
    }
    demo_20_ticks = cat({demo_20_ticks, {"tick 1170/30", "tick 1185/15", "tick 1190/10", "tick 1195/5"},
                         ticks(1195, 5, 5)});

    // Changes several members while work stands at 2/118. Demo mode acts on the next tick, giving
    // 62/58, then 92/28 and 107/13. The running work period keeps its two minutes, the rest after
    // it takes the new two minutes, and the new mode waits for the start after the stop.
    ZoltTimerConfig changed = interval_auto;
    changed.mode = ZoltTimerModeSimple;
    changed.work_time_mn = 1;
    changed.rest_time_mn = 2;
    changed.enable_demo_mode = true;

    // After 1500 ms a pause drops the half second, so the resumed period needs a full 1000 ms for
    // its next tick. A period that reaches 0 shows it for one more second before it ends, and
    // pausing there holds it at 0. In a paused or idle timer skip and added time do nothing. A
    // toggle does nothing in idle either, while a start after a stop begins a new sequence with
    // the cycles at 0.
    return {
        {"IntervalAutostartRunsWholeSequence",
         interval_auto,
         {start(begin_interval),
          check("Work", "cycles 0/3", "time 0/120", "ticking", "next Interval"),
          run_out(120, rest),
          check("Rest", "cycles 1/3", "time 0/60", "ticking", "next Interval"),
          run_out(60, work),
          run_out(120, rest),
          check("Rest", "cycles 2/3", "time 0/60", "ticking", "next Interval"),
          run_out(60, work),
          run_out(120, {"ended"}),
          check("Idle", "cycles 3/3", "time 120/0", "halted", "next Interval"),
          wait_ms(60000)}},

        {"IntervalManualWaitsAfterEveryPeriod",
         interval_manual,
         {start({"mode Interval", "state Work", "tick 0/60"}),
          run_out(60, {"ended"}),
          check("Rest", "cycles 1/2", "time 0/60", "halted", "next Interval"),
          wait_ms(30000),
          start({"mode Interval", "state Rest", "tick 0/60"}),
          run_out(60, {"ended"}),
          check("Work", "cycles 1/2", "time 0/60", "halted", "next Interval"),
          // A resume by toggle goes on silently.
          toggle(),
          check("Work", "cycles 1/2", "time 0/60", "ticking", "next Interval"),
          run_out(60, {"ended"}),
          check("Idle", "cycles 2/2", "time 60/0", "halted", "next Interval"),
          start({"mode Interval", "state Work", "tick 0/60"}),
          check("Work", "cycles 0/2", "time 0/60", "ticking", "next Interval")}},

        {"IntervalOfOneCycleIsOneWorkPeriod",
         one_cycle,
         {start(begin_interval), run_out(120, {"ended"}),
          check("Idle", "cycles 1/1", "time 120/0", "halted", "next Interval")}},

        {"IntervalOfNoCycleIsOneWorkPeriod",
         no_cycle,
         {start(begin_interval), run_out(120, {"ended"}),
          check("Idle", "cycles 1/0", "time 120/0", "halted", "next Interval")}},

        {"SkipMovesOnAtOnceEvenWithoutAutostart",
         interval_manual,
         {start({"mode Interval", "state Work", "tick 0/60"}),
          wait_ms(10000, ticks(0, 60, 10)),
          skip({"state Rest", "tick 0/60"}),
          check("Rest", "cycles 1/2", "time 0/60", "ticking", "next Interval"),
          wait_ms(1000, {"tick 1/59"}),
          skip({"state Work", "tick 0/60"}),
          // The last work period: the sequence ends, forced.
          skip({"ended forced"}),
          check("Idle", "cycles 2/2", "time 0/60", "halted", "next Interval"),
          skip(),
          wait_ms(5000)}},

        {"SkipOfWorkWithCyclesLeftInAutostart",
         interval_auto,
         {start(begin_interval), skip(rest), skip(work), skip(rest), skip(work), skip({"ended forced"}),
          check("Idle", "cycles 3/3", "time 0/120", "halted", "next Interval")}},

        {"PauseInWorkLosesThePartSecond",
         interval_auto,
         {start(begin_interval),
          wait_ms(1500, {"tick 1/119"}),
          toggle(),
          check("Work", "cycles 0/3", "time 1/119", "halted", "next Interval"),
          wait_ms(60000),
          // Nothing moves a paused period.
          skip(),
          add_time(5),
          check("Work", "cycles 0/3", "time 1/119", "halted", "next Interval"),
          toggle(),
          wait_ms(999),
          wait_ms(1, {"tick 2/118"})}},

        {"PauseInRestAndInTheZeroSecond",
         interval_auto,
         {start(begin_interval),
          run_out(120, rest),
          wait_ms(60000, ticks(0, 60, 60)),
          // Paused in the zero second, the period waits at 0.
          toggle(),
          wait_ms(5000),
          check("Rest", "cycles 1/3", "time 60/0", "halted", "next Interval"),
          toggle(),
          wait_ms(1000, work)}},

        {"PauseWhileWaitingForTheUser",
         interval_manual,
         {start({"mode Interval", "state Work", "tick 0/60"}),
          run_out(60, {"ended"}),
          // Toggle resumes the prepared rest; a second toggle pauses it again.
          toggle(),
          wait_ms(1000, {"tick 1/59"}),
          toggle(),
          wait_ms(5000),
          check("Rest", "cycles 1/2", "time 1/59", "halted", "next Interval")}},

        {"ToggleInIdleAfterCompletionChangesNothing",
         interval_auto,
         {start(begin_interval), skip(rest), skip(work), skip(rest), skip(work),
          wait_ms(120000, ticks(0, 120, 120)),
          // The hand-off second: the last period shows 0.
          toggle(),
          toggle(),
          wait_ms(1000, {"ended"}),
          toggle(),
          wait_ms(600000),
          check("Idle", "cycles 3/3", "time 120/0", "halted", "next Interval"),
          toggle(),
          wait_ms(600000),
          check("Idle", "cycles 3/3", "time 120/0", "halted", "next Interval")}},

        {"ToggleInIdleBeforeAnyStartChangesNothing",
         interval_auto,
         {toggle(), wait_ms(300000), check("Idle", "cycles 0/3", "time 0/0", "halted", "next Interval"),
          start(begin_interval)}},

        {"StopKeepsTimeAndStartBeginsAgain",
         interval_auto,
         {start(begin_interval),
          run_out(120, rest),
          wait_ms(3000, ticks(0, 60, 3)),
          stop(),
          check("Idle", "cycles 1/3", "time 3/57", "halted", "next Interval"),
          wait_ms(60000),
          skip(),
          add_time(5),
          toggle(),
          check("Idle", "cycles 1/3", "time 3/57", "halted", "next Interval"),
          start(begin_interval),
          check("Work", "cycles 0/3", "time 0/120", "ticking", "next Interval")}},

        {"StopWhilePaused",
         interval_auto,
         {start(begin_interval), toggle(), stop(), toggle(), wait_ms(5000),
          check("Idle", "cycles 0/3", "time 0/120", "halted", "next Interval")}},

        {"StartWhileCountingResumesWithAFreshSecond",
         interval_auto,
         {start(begin_interval),
          wait_ms(1500, {"tick 1/119"}),
          start({"mode Interval", "state Work", "tick 1/119"}),
          wait_ms(999),
          wait_ms(1, {"tick 2/118"})}},

        {"StartResumesAPausedPeriod",
         interval_auto,
         {start(begin_interval), run_out(120, rest), wait_ms(2000, ticks(0, 60, 2)), toggle(),
          start({"mode Interval", "state Rest", "tick 2/58"}), wait_ms(1000, {"tick 3/57"})}},

        {"LastThreeSeconds",
         simple,
         {start({"mode Simple", "state Work", "tick 0/60"}),
          wait_ms(57000, ticks(0, 60, 57)),
          wait_ms(1000, {"tick 58/2"}),
          wait_ms(1000, {"tick 59/1"}),
          wait_ms(1000, {"tick 60/0"}),
          wait_ms(999),
          wait_ms(1, {"ended"}),
          check("Idle", "cycles 0/3", "time 60/0", "halted", "next Simple")}},

        {"SimpleIsOneWorkPeriod",
         config_of(ZoltTimerModeSimple, 1, 20, 5, 3, true),
         {start({"mode Simple", "state Work", "tick 0/60"}), run_out(60, {"ended"}),
          check("Idle", "cycles 0/3", "time 60/0", "halted", "next Simple"), wait_ms(60000),
          start({"mode Simple", "state Work", "tick 0/60"})}},

        {"SimpleSkipEndsForced",
         simple,
         {start({"mode Simple", "state Work", "tick 0/60"}), skip({"ended forced"}),
          check("Idle", "cycles 0/3", "time 0/60", "halted", "next Simple")}},

        {"SimplePauseAndResume",
         simple,
         {start({"mode Simple", "state Work", "tick 0/60"}), wait_ms(2500, ticks(0, 60, 2)), toggle(),
          wait_ms(10000), toggle(), wait_ms(58000, ticks(2, 58, 58)), wait_ms(1000, {"ended"})}},

        {"InfiniteCountsNothing",
         infinite,
         {start({"mode Infinite", "state Work", "tick 0/1200"}),
          wait_ms(3600000),
          check("Work", "cycles 0/3", "time 0/1200", "halted", "next Infinite"),
          toggle(),
          add_time(5),
          toggle(),
          wait_ms(3600000),
          add_time(-5),
          check("Work", "cycles 0/3", "time 0/1200", "halted", "next Infinite")}},

        {"InfiniteTurnsSimpleOnAddedTime",
         infinite,
         {start({"mode Infinite", "state Work", "tick 0/1200"}),
          add_time(10, {"mode Simple", "state Work", "tick 0/300"}),
          check("Work", "cycles 0/3", "time 0/300", "ticking", "next Infinite"),
          wait_ms(300000, ticks(0, 300, 300)),
          wait_ms(1000, {"ended"}),
          start({"mode Infinite", "state Work", "tick 0/1200"})}},

        {"StartInInfiniteWhileCountingStopsTheCount",
         simple,
         {start({"mode Simple", "state Work", "tick 0/60"}),
          wait_ms(2000, ticks(0, 60, 2)),
          set_config(infinite),
          start({"mode Infinite", "state Work", "tick 2/58"}),
          check("Work", "cycles 0/3", "time 2/58", "halted", "next Infinite"),
          wait_ms(60000)}},

        {"InfiniteSkipEndsForced",
         infinite,
         {start({"mode Infinite", "state Work", "tick 0/1200"}), skip({"ended forced"}),
          check("Idle", "cycles 0/3", "time 0/1200", "halted", "next Infinite")}},

        {"DemoModeSteps",
         demo,
         {start(begin_interval),
          wait_ms(10000, {"tick 60/60", "tick 90/30", "tick 105/15", "tick 110/10", "tick 115/5", "tick 116/4",
                          "tick 117/3", "tick 118/2", "tick 119/1", "tick 120/0"}),
          wait_ms(1000, rest)}},

        {"DemoModeTwentyMinutes",
         demo_20,
         {start({"mode Simple", "state Work", "tick 0/1200"}), wait_ms(28000, demo_20_ticks),
          wait_ms(1000, {"ended"})}},

        {"NewConfigTakesEffectPiecewise",
         interval_auto,
         {start(begin_interval),
          wait_ms(2000, ticks(0, 120, 2)),
          // Demo mode at once, period lengths at the next period, the mode at the next start.
          set_config(changed),
          wait_ms(1000, {"tick 62/58"}),
          check("Work", "cycles 0/3", "time 62/58", "ticking", "next Simple"),
          wait_ms(7000, {"tick 92/28", "tick 107/13", "tick 112/8", "tick 117/3", "tick 118/2", "tick 119/1",
                         "tick 120/0"}),
          wait_ms(1000, {"state Rest", "tick 0/120"}),
          check("Rest", "cycles 1/3", "time 0/120", "ticking", "next Simple"),
          stop(),
          start({"mode Simple", "state Work", "tick 0/1200"})}},

        {"CycleCountTakesEffectWhenWorkEnds",
         interval_auto,
         {start(begin_interval),
          wait_ms(2000, ticks(0, 120, 2)),
          set_config(one_cycle),
          check("Work", "cycles 0/1", "time 2/118", "ticking", "next Interval"),
          wait_ms(119000, cat({ticks(2, 118, 118), {"ended"}})),
          check("Idle", "cycles 1/1", "time 120/0", "halted", "next Interval")}},

        {"AutostartSwitchedOnWhileWaiting",
         interval_manual,
         {start({"mode Interval", "state Work", "tick 0/60"}),
          run_out(60, {"ended"}),
          set_config(config_of(ZoltTimerModeInterval, 20, 1, 1, 2, true)),
          start({"mode Interval", "state Rest", "tick 0/60"}),
          run_out(60, {"state Work", "tick 0/60"})}},
    };
}

struct ScriptRun {
    Script script;
    uint32_t start_ms;
};

void PrintTo(const ScriptRun& run, std::ostream* os) {
    *os << run.script.name << " from tick " << run.start_ms;
}

class ZoltTimerScript : public testing::TestWithParam<ScriptRun> {};

TEST_P(ZoltTimerScript, SendsExactlyTheScriptedEvents) {
    const ScriptRun& run = GetParam();
    Bench bench(run.start_ms);
    // Sent before the first step and without collecting events, so an event caused by it would
    // make step 0 fail.
    bench.set_config(run.script.config);
    for(size_t i = 0; i < run.script.steps.size(); i++) {
        const Step& step = run.script.steps[i];
        Lines got;
        switch(step.what) {
        case Do::Start: bench.send(ZoltTimerMessageTypeStart); break;
        case Do::Stop: bench.send(ZoltTimerMessageTypeStop); break;
        case Do::Toggle: bench.send(ZoltTimerMessageTypeToggle); break;
        case Do::Skip: bench.send(ZoltTimerMessageTypeSkip); break;
        case Do::AddTime: bench.add_time(static_cast<int32_t>(step.arg)); break;
        case Do::Wait: bench.wait(static_cast<uint32_t>(step.arg)); break;
        case Do::SetConfig: bench.set_config(step.config); break;
        case Do::Check: got = bench.snapshot(); break;
        }
        // A check reads the state in place of events. Events are not collected then, so one sent
        // by a read would turn up in the next step that collects them.
        if(step.what != Do::Check) got = bench.take_events();
        ASSERT_EQ(got, step.expect) << "step " << i;
    }
}

std::vector<ScriptRun> runs() {
    std::vector<ScriptRun> all;
    // From tick 0, and from just below the 32-bit wrap, so the wrap falls within the first period.
    for(uint32_t start_ms : {0u, 0xFFFFFFFFu - 1500u}) {
        // From 0xFFFFFFFF - 1500, the first tick after an immediate start falls at 0xFFFFFFFF -
        // 500 and the second at 499, past the wrap. The expected events are the same as from 0,
        // because the engine must not depend on the absolute time.
        for(const Script& script : scripts()) all.push_back({script, start_ms});
    }
    return all;
}

INSTANTIATE_TEST_SUITE_P(Modes, ZoltTimerScript, testing::ValuesIn(runs()),
                         [](const testing::TestParamInfo<ScriptRun>& info) {
                             return std::string(info.param.script.name) +
                                    (info.param.start_ms == 0 ? "" : "AcrossTickWrap");
                         });

// ---- added time ----

struct AddTimeCase {
    uint32_t remain_s; // the period stands here when the time is added
    int32_t minutes;
    int64_t expect_remain_s; // -1: nothing happens
};

void PrintTo(const AddTimeCase& c, std::ostream* os) {
    *os << c.minutes << " min at " << c.remain_s << " s";
}

class ZoltTimerAddTime : public testing::TestWithParam<AddTimeCase> {};

TEST_P(ZoltTimerAddTime, SnapsToTheStepAndClamps) {
    const AddTimeCase& c = GetParam();
    Bench bench(0);
    // A day-long Simple period, counted down to the wanted point.
    bench.set_config(config_of(ZoltTimerModeSimple, 1440, 20, 5, 3, false));
    bench.send(ZoltTimerMessageTypeStart);
    // Remaining times up to 86400 can be reached this way; larger ones would wrap the subtraction.
    // For 1000 left the period has to run 85400 seconds.
    const uint32_t elapsed = 86400 - c.remain_s;
    // The extra 500 ms stop in the middle of a second, so that a restarted second and one that ran
    // on give different times for the next tick.
    bench.wait(elapsed * 1000 + 500);
    bench.take_events();
    bench.add_time(c.minutes);
    // Nothing may happen, which includes the ticker: 500 + 499 ms pass in silence and the tick
    // comes at the full second, as if no request had been sent.
    if(c.expect_remain_s < 0) {
        EXPECT_EQ(bench.take_events(), Lines{});
        // The running second is not restarted either.
        bench.wait(499);
        EXPECT_EQ(bench.take_events(), Lines{});
        bench.wait(1);
        // With nothing left the tick that is due closes the zero second and ends the period, and
        // does not count.
        const Lines next = c.remain_s == 0 ? Lines{"ended"}
                                           : Lines{"tick " + std::to_string(elapsed + 1) + "/" +
                                                   std::to_string(c.remain_s - 1)};
        EXPECT_EQ(bench.take_events(), next);
        return;
    }
    // Elapsed time stays; a fresh second begins.
    EXPECT_EQ(bench.take_events(),
              Lines{"tick " + std::to_string(elapsed) + "/" + std::to_string(c.expect_remain_s)});
    // A ticker that had kept its old rhythm would fire after 500 ms here, so the silence proves
    // the restart.
    bench.wait(999);
    EXPECT_EQ(bench.take_events(), Lines{});
    bench.wait(1);
    EXPECT_EQ(bench.take_events(),
              Lines{"tick " + std::to_string(elapsed + 1) + "/" + std::to_string(c.expect_remain_s - 1)});
}

// Added time goes to the next multiple of the step: at 1000 left, +5 gives 1200, -5 gives 900 and
// +1 gives 1020. At 1200 it goes on to 1500 or 900. The result stays between 300 and 86400, so the
// largest and smallest minute values end at those limits. With less than 300 left, taking time
// away is ignored, and so is adding zero minutes.
INSTANTIATE_TEST_SUITE_P(Cases, ZoltTimerAddTime,
                         testing::Values(AddTimeCase{1000, 5, 1200}, AddTimeCase{1200, 5, 1500},
                                         AddTimeCase{1000, -5, 900}, AddTimeCase{1200, -5, 900},
                                         AddTimeCase{400, -5, 300}, AddTimeCase{301, -5, 300},
                                         AddTimeCase{300, -5, 300}, AddTimeCase{299, -5, -1},
                                         AddTimeCase{290, -5, -1}, AddTimeCase{0, 5, 300},
                                         AddTimeCase{0, -5, -1}, AddTimeCase{100, 5, 300},
                                         AddTimeCase{1000, 1, 1020}, AddTimeCase{86000, 5, 86100},
                                         AddTimeCase{86400, 5, 86400},
                                         AddTimeCase{86400, 10, 86400}, AddTimeCase{1000, 0, -1},
                                         AddTimeCase{1000, INT32_MAX, 86400},
                                         AddTimeCase{1000, INT32_MIN, 300}));

TEST(ZoltTimerAddTime, IdleOrPausedChangesNothing) {
    Bench bench(0);
    bench.set_config(config_of(ZoltTimerModeSimple, 20, 20, 5, 3, false));
    bench.add_time(5);
    bench.send(ZoltTimerMessageTypeStart);
    bench.send(ZoltTimerMessageTypeToggle);
    bench.take_events();
    // A paused timer could start its ticker without sending an event, so the number of starts is
    // compared too.
    const uint32_t starts = bench.ticker_starts();
    bench.add_time(5);
    bench.add_time(-5);
    EXPECT_EQ(bench.take_events(), Lines{});
    EXPECT_EQ(bench.ticker_starts(), starts);
    EXPECT_EQ(bench.snapshot()[2], "time 0/1200");
}

// A tick can already be due when a pause or a stop halts the count in the same
// pass of the loop: it must neither count nor begin a new sequence.
TEST(ZoltTimerTick, ExpiryAfterTheCountHaltedChangesNothing) {
    Bench bench(0);
    bench.set_config(config_of(ZoltTimerModeInterval, 20, 1, 1, 1, false));
    bench.send(ZoltTimerMessageTypeStart);
    // Exactly 60 ticks, which leaves the period in its zero second. The next tick would end it, so
    // this is where a late one would do the most.
    bench.wait(60000);
    bench.take_events();
    // Paused in the zero second, then stopped: each time a stale expiry follows.
    bench.send(ZoltTimerMessageTypeToggle);
    bench.stale_tick();
    EXPECT_EQ(bench.take_events(), Lines{});
    EXPECT_EQ(bench.snapshot()[2], "time 60/0");
    bench.send(ZoltTimerMessageTypeStop);
    bench.stale_tick();
    EXPECT_EQ(bench.take_events(), Lines{});
    // The cycles stay at 0/1, since a stopped work period does not count as done.
    EXPECT_EQ(bench.snapshot(), (Lines{"Idle", "cycles 0/1", "time 60/0", "halted", "next Interval"}));
    // The completion of a sequence is not undone either.
    bench.send(ZoltTimerMessageTypeStart);
    bench.wait(61000);
    EXPECT_EQ(bench.take_events().back(), "ended");
    // In idle this tick must not send ended a second time or raise the cycles above 1/1.
    bench.stale_tick();
    EXPECT_EQ(bench.take_events(), Lines{});
    EXPECT_EQ(bench.snapshot(), (Lines{"Idle", "cycles 1/1", "time 60/0", "halted", "next Interval"}));
}

// ---- logs, callbacks and contracts ----

TEST(ZoltTimerLog, LinesOfASequence) {
    Bench bench(0);
    bench.set_config(config_of(ZoltTimerModeInterval, 20, 1, 1, 1, false));
    bench.send(ZoltTimerMessageTypeStart);
    // The current state is logged before the change, so a new sequence shows Idle first and then
    // Work.
    EXPECT_EQ(bench.take_logs(), (Lines{"I Starting", "D Mode changed: Interval", "I Current state: Idle",
                                        "D State changed: Work", "I Started"}));
    bench.send(ZoltTimerMessageTypeToggle);
    bench.send(ZoltTimerMessageTypeToggle);
    // Snaps the 60 seconds left up to 300, so the wait below needs 301000 ms to include the zero
    // second.
    bench.add_time(5);
    EXPECT_EQ(bench.take_logs(), (Lines{"I Paused", "I Resumed", "I Interval override"}));
    bench.wait(301000);
    EXPECT_EQ(bench.take_logs(), (Lines{"I Current state: Work", "D Interval ended: Idle"}));
    bench.send(ZoltTimerMessageTypeStop);
    EXPECT_EQ(bench.take_logs(), Lines{"I Stopped"});
    bench.set_config(config_of(ZoltTimerModeInfinite, 20, 1, 1, 1, false));
    bench.send(ZoltTimerMessageTypeStart);
    bench.take_logs();
    bench.add_time(5);
    // Adding time in Infinite logs the turn to Simple, with no override line and no Starting.
    EXPECT_EQ(bench.take_logs(), (Lines{"D Mode changed: Simple", "D State changed: Work"}));
}

TEST(ZoltTimerLog, ResumeByStart) {
    Bench bench(0);
    bench.set_config(config_of(ZoltTimerModeInterval, 20, 1, 1, 2, false));
    bench.send(ZoltTimerMessageTypeStart);
    // Work runs out and the prepared rest waits halted, because a second cycle is left and
    // autostart is off.
    bench.wait(61000);
    EXPECT_EQ(bench.take_logs(), (Lines{"I Starting", "D Mode changed: Interval", "I Current state: Idle",
                                        "D State changed: Work", "I Started", "I Current state: Work",
                                        "D Interval ended: Rest"}));
    bench.send(ZoltTimerMessageTypeStart);
    // Resuming ends with Resumed in place of Started and leaves out the current state line.
    EXPECT_EQ(bench.take_logs(),
              (Lines{"I Starting", "D Mode changed: Interval", "D State changed: Rest", "I Resumed"}));
}

TEST(ZoltTimerCallback, NoneSetSendsNothingButStillLogs) {
    Bench bench(0);
    bench.set_config(config_of(ZoltTimerModeSimple, 1, 1, 1, 1, false));
    bench.set_callback(false);
    bench.send(ZoltTimerMessageTypeStart);
    bench.wait(61000);
    EXPECT_EQ(bench.take_events(), Lines{});
    EXPECT_EQ(bench.take_logs(), (Lines{"I Starting", "D Mode changed: Simple", "I Current state: Idle",
                                        "D State changed: Work", "I Started", "I Current state: Work",
                                        "D Interval ended: Idle"}));
    // The missed events are not sent later; the new callback sees just what follows.
    bench.set_callback(true);
    bench.send(ZoltTimerMessageTypeStart);
    EXPECT_EQ(bench.take_events(), (Lines{"mode Simple", "state Work", "tick 0/60"}));
}

TEST(ZoltTimerConfig, FreshCoreHoldsTheDefaults) {
    Bench bench(0);
    const ZoltTimerConfig config = bench.get_config();
    EXPECT_EQ(config.mode, ZoltTimerModeInterval);
    EXPECT_EQ(config.time_mn, 20u);
    EXPECT_EQ(config.work_time_mn, 20u);
    EXPECT_EQ(config.rest_time_mn, 5u);
    EXPECT_EQ(config.cycle_count, 3u);
    EXPECT_TRUE(config.enable_intervals);
    EXPECT_FALSE(config.enable_autostart);
    EXPECT_FALSE(config.enable_demo_mode);
    // Before the first start there is no period, so both times are 0; the total of cycles comes
    // from the config.
    EXPECT_EQ(bench.snapshot(), (Lines{"Idle", "cycles 0/3", "time 0/0", "halted", "next Interval"}));
    const char* const* names = zolt_timer_get_mode_names();
    // The core's name table says Off where the enum and the traces say Infinite, so the two sets
    // of words must not be mixed up.
    EXPECT_STREQ(names[ZoltTimerModeInfinite], "Off");
    EXPECT_STREQ(names[ZoltTimerModeSimple], "Simple");
    EXPECT_STREQ(names[ZoltTimerModeInterval], "Interval");
}

using ZoltTimerContractDeathTest = testing::Test;

TEST_F(ZoltTimerContractDeathTest, MessageTypeAboveSkipStops) {
    Bench bench(0);
    EXPECT_CRASH(bench.send(static_cast<ZoltTimerMessageType>(11)), "vexa_check failed");
}

TEST_F(ZoltTimerContractDeathTest, ConfigWithModeOutOfRangeStops) {
    Bench bench(0);
    ZoltTimerConfig config = zolt_timer_config_default;
    // The mode is checked when the config is handed over, before a start could use it.
    config.mode = ZoltTimerModeMax;
    EXPECT_CRASH(bench.set_config(config), "vexa_check failed");
}

TEST_F(ZoltTimerContractDeathTest, NullResultPointerStops) {
    Bench bench(0);
    // The requests whose data is a pointer, whether the core writes its answer there or reads from
    // it; the others carry minutes or nothing.
    for(ZoltTimerMessageType type : {ZoltTimerMessageTypeGetConfig, ZoltTimerMessageTypeSetConfig,
                                     ZoltTimerMessageTypeGetState, ZoltTimerMessageTypeGetTime,
                                     ZoltTimerMessageTypeGetCycles, ZoltTimerMessageTypeSetCallback}) {
        ZoltTimerMessageData data;
        data.config = nullptr;
        EXPECT_CRASH(bench.send(type, data), "vexa_check failed") << int(type);
    }
}

} // namespace
