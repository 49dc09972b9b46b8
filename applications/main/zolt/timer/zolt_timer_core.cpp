#include "zolt_timer_core_i.h"

#include "core/check.h"

#include <stdlib.h>
#include <string.h>

// An added or removed time never leaves a period shorter than 5 minutes or longer than a day.
#define ZOLT_TIMER_OVERRIDE_MIN_S 300
#define ZOLT_TIMER_OVERRIDE_MAX_S 86400

// A request carries one word, as on the device.
static_assert(sizeof(ZoltTimerMessageData) == sizeof(void*));

struct ZoltTimerCore {
    const ZoltTimerCoreHost* host;
    void* host_context;
    ZoltTimerCallback callback;
    void* callback_context;
    uint32_t cycles_done;
    ZoltTimerConfig config;
    ZoltTimerTime time;
    ZoltTimerMode mode; // of the running sequence; config.mode only takes effect at a start
    ZoltTimerState state;
    bool timer_running;
    bool next_state_forced;
};

const ZoltTimerConfig zolt_timer_config_default = {
    .mode = ZoltTimerModeInterval,
    .time_mn = 20,
    .work_time_mn = 20,
    .rest_time_mn = 5,
    .cycle_count = 3,
    .enable_intervals = true,
    .enable_autostart = false,
    .enable_demo_mode = false,
};

static const char* const zolt_timer_mode_names[ZoltTimerModeMax] = {"Off", "Simple", "Interval"};
static const char* const zolt_timer_state_names[ZoltTimerStateMax] = {"Idle", "Work", "Rest"};

const char* const* zolt_timer_get_mode_names(void) {
    return zolt_timer_mode_names;
}

static void zolt_timer_log(ZoltTimerCore* core, ZoltTimerLogLevel level, const char* text, const char* name) {
    core->host->log(core->host_context, level, text, name);
}

static void zolt_timer_send(ZoltTimerCore* core, const ZoltTimerEvent* event) {
    if(core->callback) core->callback(event, core->callback_context);
}

static void zolt_timer_send_tick(ZoltTimerCore* core) {
    ZoltTimerEvent event;
    memset(&event, 0, sizeof(event));
    event.type = ZoltTimerEventTypeTick;
    event.time = core->time;
    zolt_timer_send(core, &event);
}

static void zolt_timer_send_mode_changed(ZoltTimerCore* core) {
    zolt_timer_log(core, ZoltTimerLogLevelDebug, "Mode changed", zolt_timer_mode_names[core->mode]);
    ZoltTimerEvent event;
    memset(&event, 0, sizeof(event));
    event.type = ZoltTimerEventTypeModeChanged;
    event.mode = core->mode;
    zolt_timer_send(core, &event);
}

static void zolt_timer_send_state_changed(ZoltTimerCore* core) {
    zolt_timer_log(core, ZoltTimerLogLevelDebug, "State changed", zolt_timer_state_names[core->state]);
    ZoltTimerEvent event;
    memset(&event, 0, sizeof(event));
    event.type = ZoltTimerEventTypeStateChanged;
    event.state = core->state;
    zolt_timer_send(core, &event);
}

static void zolt_timer_send_interval_ended(ZoltTimerCore* core) {
    zolt_timer_log(core, ZoltTimerLogLevelDebug, "Interval ended", zolt_timer_state_names[core->state]);
    ZoltTimerEvent event;
    memset(&event, 0, sizeof(event));
    event.type = ZoltTimerEventTypeIntervalEnded;
    event.is_force_ended = core->next_state_forced;
    zolt_timer_send(core, &event);
}

// Infinite mode has nothing to count, but the period still counts as running.
static void zolt_timer_counting_start(ZoltTimerCore* core) {
    if(core->mode != ZoltTimerModeInfinite) {
        core->host->ticker_start(core->host_context, ZOLT_TIMER_TICK_MS);
    } else {
        // A period resumed in Infinite mode must not go on counting down.
        core->host->ticker_stop(core->host_context);
    }
    core->timer_running = true;
}

static void zolt_timer_counting_stop(ZoltTimerCore* core) {
    core->host->ticker_stop(core->host_context);
    core->timer_running = false;
}

static uint32_t zolt_timer_period_s(const ZoltTimerCore* core) {
    if(core->state == ZoltTimerStateRest) return 60 * core->config.rest_time_mn;
    if(core->mode == ZoltTimerModeInterval) return 60 * core->config.work_time_mn;
    return 60 * core->config.time_mn;
}

static void zolt_timer_next_state(ZoltTimerCore* core, bool forced) {
    const ZoltTimerState old_state = core->state;
    if(old_state >= ZoltTimerStateMax) vexa_crash(NULL);
    zolt_timer_log(core, ZoltTimerLogLevelInfo, "Current state", zolt_timer_state_names[old_state]);

    if(old_state == ZoltTimerStateIdle || core->mode != ZoltTimerModeInterval) {
        core->cycles_done = 0;
    } else if(old_state == ZoltTimerStateWork) {
        core->cycles_done++;
    }

    ZoltTimerState new_state = ZoltTimerStateWork;
    if(old_state == ZoltTimerStateWork) {
        const bool more = core->mode == ZoltTimerModeInterval &&
                          core->cycles_done < core->config.cycle_count;
        new_state = more ? ZoltTimerStateRest : ZoltTimerStateIdle;
    }
    core->state = new_state;
    core->next_state_forced = forced;

    if(new_state != ZoltTimerStateIdle) {
        core->time.elapsed_s = 0;
        core->time.remain_s = zolt_timer_period_s(core);
        if(core->config.enable_autostart || forced) {
            zolt_timer_counting_start(core);
            zolt_timer_send_state_changed(core);
            zolt_timer_send_tick(core);
            return;
        }
    }
    // The prepared period (or, for Idle, the last one) stays stored for a later start.
    zolt_timer_counting_stop(core);
    zolt_timer_send_interval_ended(core);
}

static uint32_t zolt_timer_demo_step(uint32_t remain_s) {
    static const uint32_t steps[] = {60, 30, 15, 5};
    for(uint32_t step : steps) {
        if(remain_s > step) return step;
    }
    return 1;
}

void zolt_timer_core_tick(ZoltTimerCore* core) {
    vexa_check(core);
    // An expiry that was already due when a request halted the count (both in
    // one pass of the loop) must not count, let alone start a new sequence.
    if(!core->timer_running || core->mode == ZoltTimerModeInfinite) return;
    // A period shows 0 for one full second before it hands over.
    if(core->time.remain_s == 0) {
        zolt_timer_next_state(core, false);
        return;
    }
    const uint32_t step = core->config.enable_demo_mode ? zolt_timer_demo_step(core->time.remain_s) : 1;
    core->time.remain_s -= step;
    core->time.elapsed_s += step;
    zolt_timer_send_tick(core);
}

static void zolt_timer_handle_start(ZoltTimerCore* core, ZoltTimerMessageData data) {
    (void)data;
    zolt_timer_log(core, ZoltTimerLogLevelInfo, "Starting", NULL);
    core->mode = core->config.mode;
    zolt_timer_send_mode_changed(core);
    if(core->state != ZoltTimerStateIdle) {
        // A paused period, or one prepared after IntervalEnded, goes on with its stored time.
        zolt_timer_counting_start(core);
        zolt_timer_send_state_changed(core);
        zolt_timer_send_tick(core);
        zolt_timer_log(core, ZoltTimerLogLevelInfo, "Resumed", NULL);
    } else {
        zolt_timer_next_state(core, true);
        zolt_timer_log(core, ZoltTimerLogLevelInfo, "Started", NULL);
    }
}

static void zolt_timer_handle_stop(ZoltTimerCore* core, ZoltTimerMessageData data) {
    (void)data;
    zolt_timer_counting_stop(core);
    core->state = ZoltTimerStateIdle;
    zolt_timer_log(core, ZoltTimerLogLevelInfo, "Stopped", NULL);
}

static void zolt_timer_handle_get_config(ZoltTimerCore* core, ZoltTimerMessageData data) {
    vexa_check(data.config);
    *data.config = core->config;
}

static void zolt_timer_handle_set_config(ZoltTimerCore* core, ZoltTimerMessageData data) {
    vexa_check(data.new_config);
    vexa_check(data.new_config->mode < ZoltTimerModeMax);
    core->config = *data.new_config;
}

static void zolt_timer_handle_get_state(ZoltTimerCore* core, ZoltTimerMessageData data) {
    vexa_check(data.state);
    *data.state = core->state;
}

static void zolt_timer_handle_get_time(ZoltTimerCore* core, ZoltTimerMessageData data) {
    vexa_check(data.time);
    *data.time = core->time;
}

static void zolt_timer_handle_get_cycles(ZoltTimerCore* core, ZoltTimerMessageData data) {
    vexa_check(data.cycles);
    data.cycles->done_count = core->cycles_done;
    data.cycles->total_count = core->config.cycle_count;
}

static void zolt_timer_handle_set_callback(ZoltTimerCore* core, ZoltTimerMessageData data) {
    vexa_check(data.callback_info);
    core->callback = data.callback_info->callback;
    core->callback_context = data.callback_info->context;
}

static void zolt_timer_handle_add_time(ZoltTimerCore* core, ZoltTimerMessageData data) {
    const int32_t minutes = data.add_time_mn;
    // A halted or idle period keeps its time; zero minutes mean nothing.
    if(!core->timer_running || minutes == 0) return;

    if(core->mode == ZoltTimerModeInfinite) {
        if(minutes < 0) return;
        // Adding time to an endless period turns it into a 5-minute countdown.
        core->mode = ZoltTimerModeSimple;
        core->time.remain_s = ZOLT_TIMER_OVERRIDE_MIN_S;
        core->time.elapsed_s = 0;
        zolt_timer_counting_start(core);
        zolt_timer_send_mode_changed(core);
        zolt_timer_send_state_changed(core);
        zolt_timer_send_tick(core);
        return;
    }

    // 64-bit so that any minute count is safe; the clamp below bounds the result.
    const int64_t step = 60 * (int64_t)minutes;
    int64_t remain = core->time.remain_s;
    if(step < 0 && remain < ZOLT_TIMER_OVERRIDE_MIN_S) return;

    // Snap to the step's grid: up to the next multiple, or down to the one below.
    const int64_t rest = remain % step;
    if(rest == 0) {
        remain += step;
    } else if(step > 0) {
        remain += step - rest;
    } else {
        remain -= rest;
    }
    if(remain < ZOLT_TIMER_OVERRIDE_MIN_S) remain = ZOLT_TIMER_OVERRIDE_MIN_S;
    if(remain > ZOLT_TIMER_OVERRIDE_MAX_S) remain = ZOLT_TIMER_OVERRIDE_MAX_S;
    core->time.remain_s = (uint32_t)remain;

    zolt_timer_counting_start(core);
    zolt_timer_send_tick(core);
    zolt_timer_log(core, ZoltTimerLogLevelInfo, "Interval override", NULL);
}

static void zolt_timer_handle_toggle(ZoltTimerCore* core, ZoltTimerMessageData data) {
    (void)data;
    // Idle has no period to pause or resume: resuming there would start a sequence
    // behind the user's back or swallow the completion just reported.
    if(core->state == ZoltTimerStateIdle) return;
    if(core->timer_running) {
        zolt_timer_counting_stop(core);
        zolt_timer_log(core, ZoltTimerLogLevelInfo, "Paused", NULL);
    } else {
        zolt_timer_counting_start(core);
        zolt_timer_log(core, ZoltTimerLogLevelInfo, "Resumed", NULL);
    }
}

static void zolt_timer_handle_skip(ZoltTimerCore* core, ZoltTimerMessageData data) {
    (void)data;
    if(core->timer_running) zolt_timer_next_state(core, true);
}

typedef void (*ZoltTimerMessageHandler)(ZoltTimerCore* core, ZoltTimerMessageData data);

// Indexed by ZoltTimerMessageType.
static const ZoltTimerMessageHandler zolt_timer_message_handlers[] = {
    zolt_timer_handle_start,
    zolt_timer_handle_stop,
    zolt_timer_handle_get_config,
    zolt_timer_handle_set_config,
    zolt_timer_handle_get_state,
    zolt_timer_handle_get_time,
    zolt_timer_handle_get_cycles,
    zolt_timer_handle_set_callback,
    zolt_timer_handle_add_time,
    zolt_timer_handle_toggle,
    zolt_timer_handle_skip,
};

static_assert(sizeof(zolt_timer_message_handlers) / sizeof(zolt_timer_message_handlers[0]) ==
              ZoltTimerMessageTypeSkip + 1);

void zolt_timer_core_process(ZoltTimerCore* core, ZoltTimerMessageType type, ZoltTimerMessageData data) {
    vexa_check(core);
    vexa_check(type <= ZoltTimerMessageTypeSkip);
    zolt_timer_message_handlers[type](core, data);
}

ZoltTimerCore* zolt_timer_core_alloc(const ZoltTimerCoreHost* host, void* host_context) {
    vexa_check(host && host->ticker_start && host->ticker_stop && host->log);
    ZoltTimerCore* core = static_cast<ZoltTimerCore*>(calloc(1, sizeof(ZoltTimerCore)));
    vexa_check(core);
    core->host = host;
    core->host_context = host_context;
    core->config = zolt_timer_config_default;
    return core;
}

void zolt_timer_core_free(ZoltTimerCore* core) {
    vexa_check(core);
    free(core);
}
