/**
 * @file widget.h
 * The widget base: every on-screen element of the firmware is a Widget, a graphics-library
 * object with an optional input callback of its own. Widget modules derive their classes
 * from widget_lvgl_class (widget_class.h).
 *
 * Every call takes a non-null Widget (null stops the system) and is made on the GUI thread
 * or under the GUI lock. Style changes apply to the main part in the default state.
 */
#pragma once

#include "input.h"
#include "toolbox/color.h"

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Widget Widget;

/** True when the event was consumed. */
typedef bool (*WidgetInputFeedCallback)(Widget* widget, const InputEvent* event);

/** The graphics library's scrollbar modes, same numbering. */
typedef enum : uint8_t {
    WidgetScrollBarModeOff = 0,
    WidgetScrollBarModeOn = 1,
    WidgetScrollBarModeActive = 2,
    WidgetScrollBarModeAuto = 3,
    WidgetScrollBarModeCount = 4,
} WidgetScrollBarMode;

/** The graphics library's alignments inside the parent, same numbering. */
typedef enum : uint8_t {
    AlignDefault = 0,
    AlignTopLeft = 1,
    AlignTopMid = 2,
    AlignTopRight = 3,
    AlignBottomLeft = 4,
    AlignBottomMid = 5,
    AlignBottomRight = 6,
    AlignLeftMid = 7,
    AlignRightMid = 8,
    AlignCenter = 9,
    AlignMax = 10,
} Align;

/** A Widget under `parent` (not null): 100 % x 100 %, scrollbar off, no input callback. */
Widget* widget_alloc(Widget* parent);
/** Deletes the widget and all its children. */
void widget_free(Widget* widget);

/** A hidden widget and its children get no input. */
void widget_set_visible(Widget* widget, bool visible);
bool widget_is_visible(Widget* widget);
void widget_set_ignore_layout(Widget* widget, bool ignore);

void widget_set_width(Widget* widget, int32_t width);
void widget_set_height(Widget* widget, int32_t height);
void widget_set_size(Widget* widget, int32_t width, int32_t height);
int32_t widget_get_width(Widget* widget);
int32_t widget_get_height(Widget* widget);

/** Position relative to the alignment point. */
void widget_set_pos(Widget* widget, int32_t x, int32_t y);
void widget_set_pos_y(Widget* widget, int32_t y);
void widget_set_align(Widget* widget, Align align);

/** Any mode but Off also lets Short Up/Down scroll the widget (widget_input). */
void widget_set_scrollbar_mode(Widget* widget, WidgetScrollBarMode mode);

/** Background colour and opacity (0.0 to 1.0) of the main part. */
void widget_set_background_color(Widget* widget, Color color, float opacity);
void widget_set_padding(Widget* widget, int32_t left, int32_t right, int32_t top, int32_t bottom);

/** Sets, or clears with null, the widget's own input callback. */
void widget_set_input_feed_callback(Widget* widget, WidgetInputFeedCallback callback);

/** Offers one event to the widget and the Widgets below it; true when consumed. */
bool widget_input(Widget* widget, const InputEvent* event);

#ifdef __cplusplus
}
#endif
