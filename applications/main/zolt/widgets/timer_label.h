/**
 * @file timer_label.h
 * TimerLabel ("widget-timer-label"): the time left in the current period on the front
 * display, "mm:ss" below an hour and "h:mm" with the seconds beside it from an hour on, over
 * the word "LEFT". At 0 it blinks three times. Calls are made with the GUI lock held.
 */
#pragma once

#include "widget.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TimerLabel TimerLabel;

/** A label under `parent` (null is a contract violation). */
TimerLabel* timer_label_alloc(Widget* parent);

/** Deletes the label with its children. */
void timer_label_free(TimerLabel* timer_label);

/** Shows `time_s` seconds; 0 starts the blink. */
void timer_label_set_time(TimerLabel* timer_label, uint32_t time_s);

Widget* timer_label_get_base(TimerLabel* timer_label);

#ifdef __cplusplus
}
#endif
