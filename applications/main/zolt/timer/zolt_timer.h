/**
 * @file zolt_timer.h
 * Timer engine of the zolt application: work and rest periods in Infinite,
 * Simple and Interval mode, counted once a second, reported through one callback.
 *
 * These are the engine's shared types. The engine object (`ZoltTimer`, its
 * thread "ZoltTimer" and its request queue) wraps the state machine of
 * zolt_timer_core_i.h and joins this header with the runtime.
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

/** The configuration a fresh engine loads. */
extern const ZoltTimerConfig zolt_timer_config_default;

/** Display names of the modes, indexed by `ZoltTimerMode`: "Off", "Simple", "Interval". */
const char* const* zolt_timer_get_mode_names(void);

#ifdef __cplusplus
}
#endif
