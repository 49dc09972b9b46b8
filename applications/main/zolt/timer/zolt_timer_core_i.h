/**
 * @file zolt_timer_core_i.h
 * The timer engine's state machine, free of threads.
 *
 * The engine thread owns one core and feeds it from two sources only: every
 * request message taken from its queue (`zolt_timer_core_process`) and every
 * expiry of its periodic loop timer (`zolt_timer_core_tick`). Out of it come
 * the callback events, the engine's log lines and the orders to start or stop
 * that periodic timer, all through the host table below. Everything runs on
 * the caller's thread, so the host decides which thread that is.
 */
#pragma once

#include "zolt_timer.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Period of the countdown tick. */
#define ZOLT_TIMER_TICK_MS 1000u

typedef enum : uint8_t {
    ZoltTimerMessageTypeStart = 0,
    ZoltTimerMessageTypeStop = 1,
    ZoltTimerMessageTypeGetConfig = 2,
    ZoltTimerMessageTypeSetConfig = 3,
    ZoltTimerMessageTypeGetState = 4,
    ZoltTimerMessageTypeGetTime = 5,
    ZoltTimerMessageTypeGetCycles = 6,
    ZoltTimerMessageTypeSetCallback = 7,
    ZoltTimerMessageTypeAddTime = 8,
    ZoltTimerMessageTypeToggle = 9,
    ZoltTimerMessageTypeSkip = 10,
} ZoltTimerMessageType;

/** One word: where the handler writes or reads, or the minutes to add. */
typedef union {
    ZoltTimerState* state;
    ZoltTimerTime* time;
    ZoltTimerCycles* cycles;
    ZoltTimerConfig* config;
    const ZoltTimerConfig* new_config;
    const ZoltTimerCallbackInfo* callback_info;
    int32_t add_time_mn;
} ZoltTimerMessageData;

/** Levels of the engine's log lines, numbered as the log's own Info and Debug. */
typedef enum : uint8_t {
    ZoltTimerLogLevelInfo = 4,
    ZoltTimerLogLevelDebug = 5,
} ZoltTimerLogLevel;

/** What the core needs from the thread around it. */
typedef struct {
    /** (Re)start the periodic tick: first expiry a full interval from now. */
    void (*ticker_start)(void* context, uint32_t interval_ms);
    void (*ticker_stop)(void* context);
    /** One line with the tag "ZoltTimer": `text`, or "`text`: `name`" when name is set. */
    void (*log)(void* context, ZoltTimerLogLevel level, const char* text, const char* name);
} ZoltTimerCoreHost;

typedef struct ZoltTimerCore ZoltTimerCore;

/** A fresh core: Idle, Infinite, no callback, not counting, the default configuration. */
ZoltTimerCore* zolt_timer_core_alloc(const ZoltTimerCoreHost* host, void* host_context);

void zolt_timer_core_free(ZoltTimerCore* core);

/** Runs one request; a type above Skip or a null result pointer is a contract violation. */
void zolt_timer_core_process(ZoltTimerCore* core, ZoltTimerMessageType type, ZoltTimerMessageData data);

/** One expiry of the periodic tick; ignored unless a period counts down. */
void zolt_timer_core_tick(ZoltTimerCore* core);

#ifdef __cplusplus
}
#endif
