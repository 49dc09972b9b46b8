/**
 * @file zolt_timer.h
 * Timer engine of the zolt application: work and rest periods in Infinite,
 * Simple and Interval mode, counted once a second, reported through one callback.
 *
 * The engine (`ZoltTimer`) runs the state machine of zolt_timer_core_i.h on
 * its own thread "ZoltTimer". Every call but alloc, free and
 * zolt_timer_get_mode_names is a synchronous request run by that thread; none
 * may be made from the engine's callback.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    ZoltTimerModeInfinite = 0,
    ZoltTimerModeSimple = 1,
    ZoltTimerModeInterval = 2,
    ZoltTimerModeMax = 3,
} ZoltTimerMode;

typedef enum : uint8_t {
    ZoltTimerStateIdle = 0,
    ZoltTimerStateWork = 1,
    ZoltTimerStateRest = 2,
    ZoltTimerStateMax = 3,
} ZoltTimerState;

typedef struct {
    ZoltTimerMode mode; /**< the mode the next start takes */
    uint32_t time_mn; /**< work period in Simple mode (nominal length in Infinite mode) */
    uint32_t work_time_mn; /**< work period in Interval mode */
    uint32_t rest_time_mn; /**< rest period in Interval mode */
    uint32_t cycle_count; /**< work periods of an Interval sequence */
    bool enable_intervals; /**< true in the defaults; not stored, not used */
    bool enable_autostart; /**< a finished period flows into the next one */
    bool enable_demo_mode; /**< count down in large steps */
} ZoltTimerConfig;

typedef struct {
    uint32_t elapsed_s;
    uint32_t remain_s;
} ZoltTimerTime;

typedef struct {
    uint32_t done_count; /**< work periods completed in the current sequence */
    uint32_t total_count; /**< the configured cycle count */
} ZoltTimerCycles;

typedef enum : uint8_t {
    ZoltTimerEventTypeTick = 0, /**< payload `time` */
    ZoltTimerEventTypeModeChanged = 1, /**< payload `mode` */
    ZoltTimerEventTypeStateChanged = 2, /**< payload `state` */
    ZoltTimerEventTypeIntervalEnded = 3, /**< payload `is_force_ended` */
} ZoltTimerEventType;

typedef struct {
    ZoltTimerEventType type;
    union {
        ZoltTimerTime time;
        ZoltTimerMode mode;
        ZoltTimerState state;
        bool is_force_ended;
    };
} ZoltTimerEvent;

/** Runs on the engine thread; must not send requests to the engine. */
typedef void (*ZoltTimerCallback)(const ZoltTimerEvent* event, void* context);

typedef struct {
    ZoltTimerCallback callback;
    void* context;
} ZoltTimerCallbackInfo;

typedef struct ZoltTimer ZoltTimer;

/** The configuration a fresh engine loads. */
extern const ZoltTimerConfig zolt_timer_config_default;

/** Display names of the modes, indexed by `ZoltTimerMode`: "Off", "Simple", "Interval". */
const char* const* zolt_timer_get_mode_names(void);

/** Starts the engine thread; requests may follow at once. */
ZoltTimer* zolt_timer_alloc(void);

/** Stops the engine thread and frees the engine; no event is sent. */
void zolt_timer_free(ZoltTimer* instance);

/** Starts a new sequence when Idle, otherwise resumes the current period. */
void zolt_timer_start(ZoltTimer* instance);

/** Halts counting and goes Idle; time, mode and cycles stay readable. */
void zolt_timer_stop(ZoltTimer* instance);

/** Pauses or resumes the current period; nothing while Idle. */
void zolt_timer_toggle(ZoltTimer* instance);

/** Ends the counting period at once; nothing while halted. */
void zolt_timer_skip(ZoltTimer* instance);

/** Adds (or with a negative count removes) minutes of the counting period. */
void zolt_timer_add_time(ZoltTimer* instance, int32_t time_mn);

ZoltTimerState zolt_timer_get_state(ZoltTimer* instance);

void zolt_timer_get_cycles(ZoltTimer* instance, ZoltTimerCycles* cycles);

void zolt_timer_get_config(ZoltTimer* instance, ZoltTimerConfig* config);

/** Takes effect piecewise: mode at the next start, lengths at the next period,
 *  cycle count when the next work period ends, autostart and demo mode at once. */
void zolt_timer_set_config(ZoltTimer* instance, const ZoltTimerConfig* config);

/** A null callback switches events off. */
void zolt_timer_set_callback(ZoltTimer* instance, ZoltTimerCallback callback, void* context);

#ifdef __cplusplus
}
#endif
