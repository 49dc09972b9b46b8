/**
 * @file slider_view.h
 * The settings application's slider: a value bar, a line "<", the value with its suffix, ">",
 * and level images, of which the one for the current value shows. Short Up and Short Down
 * move the value by the step within its range and report it; at a limit the key is not
 * consumed. Calls are made on the GUI thread or under the GUI lock; the callback runs on the
 * GUI thread.
 */
#pragma once

#include "widget.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SliderView SliderView;

typedef void (*SliderViewCallback)(int32_t value, void* context);

/** A slider in `parent` (not null): range 0..100, step 1, value 0, no suffix, image or callback. */
SliderView* slider_view_alloc(Widget* parent);
void slider_view_free(SliderView* slider_view);
Widget* slider_view_get_base(SliderView* slider_view);

/** `max` below `min` stops the system; the value is clamped into the new range. */
void slider_view_set_range(SliderView* slider_view, int32_t min, int32_t max);
/** A step of 0 or less stops the system. */
void slider_view_set_step(SliderView* slider_view, int32_t step);
/** Clamped into the range; the callback is not called. */
void slider_view_set_value(SliderView* slider_view, int32_t value);
int32_t slider_view_get_value(SliderView* slider_view);
/** Kept as a copy; null for none. */
void slider_view_set_suffix(SliderView* slider_view, const char* suffix);
/** The bar's indicator from `start` on the left to `end` on the right. */
void slider_view_set_bar_gradient(SliderView* slider_view, Color start, Color end);
/** A hidden image from the file (not null), shown while it is the first added whose level is
 *  at most the value. */
void slider_view_add_level_image(SliderView* slider_view, int32_t level, const char* file_path);
void slider_view_set_callback(SliderView* slider_view, SliderViewCallback callback, void* context);

#ifdef __cplusplus
}
#endif
