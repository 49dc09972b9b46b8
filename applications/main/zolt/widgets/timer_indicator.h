/**
 * @file timer_indicator.h
 * TimerIndicator ("widget-timer-indicator"): the animated WORK or REST word on the front
 * display, small or big. From big Work to Work it plays a transition while its width shrinks.
 * Calls are made with the GUI lock held.
 */
#pragma once

#include "widget.h"
#include "anim_image.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TimerIndicator TimerIndicator;

typedef enum {
    TimerIndicatorStateWork = 0,
    TimerIndicatorStateRest = 1,
    TimerIndicatorStateWorkBig = 2,
    TimerIndicatorStateRestBig = 3,
    TimerIndicatorStateMax = 4, /**< a fresh indicator's state */
} TimerIndicatorState;

typedef enum {
    TimerIndicatorTransitionOffToSimple = 0,
    TimerIndicatorTransitionMax = 1,
} TimerIndicatorTransition;

typedef struct {
    const char* states[TimerIndicatorStateMax];
    const char* transitions[TimerIndicatorTransitionMax];
} TimerIndicatorAnimSources;

typedef struct {
    int32_t start_width;
    int32_t end_width;
    uint32_t duration_ms;
} TimerTransitionPreset;

extern const TimerTransitionPreset timer_indicator_transition_presets[TimerIndicatorTransitionMax];

/** An indicator under `parent` (null is a contract violation). */
TimerIndicator* timer_indicator_alloc(Widget* parent);

/** Deletes the indicator with its children. */
void timer_indicator_free(TimerIndicator* timer_indicator);

/** Copies the five paths (null arguments are contract violations). */
void timer_indicator_set_anim_sources(
    TimerIndicator* timer_indicator, const TimerIndicatorAnimSources* sources);

/** A state above RestBig is a contract violation. */
void timer_indicator_set_state(TimerIndicator* timer_indicator, TimerIndicatorState state);

/** The underlying animation image, to stop and start it while paused. */
AnimImage* timer_indicator_get_anim_image(TimerIndicator* timer_indicator);

Widget* timer_indicator_get_base(TimerIndicator* timer_indicator);

#ifdef __cplusplus
}
#endif
