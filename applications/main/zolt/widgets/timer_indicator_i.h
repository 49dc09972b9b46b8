/**
 * @file timer_indicator_i.h
 * TimerIndicator's instance and class, for its tests.
 */
#pragma once

#include "timer_indicator.h"

#include "anim_image_i.h"

struct TimerIndicator {
    AnimImage base;
    TimerIndicatorAnimSources sources;
    TimerIndicatorState state;
};

#ifdef __cplusplus
extern "C" {
#endif

extern const lv_obj_class_t timer_indicator_class;

#ifdef __cplusplus
}
#endif
